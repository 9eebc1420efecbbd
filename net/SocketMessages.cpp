// SPDX-License-Identifier: MIT
#include "SocketMessages.h"

#include <netdb.h>

#include <cstring>

namespace vx {
namespace {

// Builds the errors of the socket layer with their Japanese texts; the functions return them and
// leave the throwing to the caller. ApiError and LookupError share Template, which combines
// operation, system text and code, so ApiError("bind", 98) starts with 'bind' and ends with (98).
// The others use fixed sentences of their own.
ESocketError Template(const QString& text, int code, const char* operation) {
  // One pass, so a '%' in the system's text is never taken for a placeholder.
  return ESocketError(QStringLiteral("'%3' API でWindows ソケットエラー: %1 (%2)")
                          .arg(text, QString::number(code), QString::fromLatin1(operation)));
}

}  // namespace

ESocketError ApiError(const char* operation, int code) {
  return Template(QString::fromLocal8Bit(std::strerror(code)), code, operation);
}

ESocketError LookupError(int lookup_code, int system_code) {
  const char* operation = "ASync Lookup";
  // EAI_SYSTEM only says that errno holds the cause, so the saved errno supplies both text and
  // number.
  if (lookup_code == EAI_SYSTEM) return ApiError(operation, system_code);
  return Template(QString::fromLocal8Bit(gai_strerror(lookup_code)), lookup_code, operation);
}

ESocketError AsyncError(int code) {
  return ESocketError(QStringLiteral("非同期ソケットエラー %1").arg(code));
}

ESocketError NoAddressError() {
  return ESocketError(QStringLiteral("アドレスが指定されていません"));
}

ESocketError NoSocketError() {
  return ESocketError(QStringLiteral("新しいソケットを作成できません"));
}

ESocketError InUseError() {
  return ESocketError(QStringLiteral("使用中のソケットの値は変更できません"));
}

EListError ConnectionIndexError(int index) {
  return EListError(QStringLiteral("接続番号 %1 の接続はありません").arg(index));
}

}  // namespace vx
