// SPDX-License-Identifier: MIT
#include "News.h"

#include <QLocale>
#include <system_error>

#include "TrafficLogUtf8.h"

namespace {

QString Number(qint64 n) {
  return QLocale(QLocale::English, QLocale::UnitedStates).toString(n);
}

bool IsLineEnd(unsigned char c) {
  return c == '\r' || c == '\n';
}

bool IsText(unsigned char c) {
  return (c >= 0x20 && c <= 0x7E) || c == '\t' || IsLineEnd(c);
}

// Received bytes turned into words, phrase by phrase: text as it stands, a
// run of line ends as one pause, a run of other bytes as their count.
class Listening {
 public:
  Listening(codec::DisplayMode mode, qsizetype limit) : mode_(mode), limit_(limit) {}

  // Reads bytes until the words reach the limit; returns how many it read.
  std::size_t Read(std::string_view bytes);
  QString Words() {
    EndRun();
    while (text_.endsWith(u' ')) text_.chop(1);
    return text_;
  }

 private:
  void Add(const QString& words);
  // Spaces and tabs between words are one space; around a pause, none.
  void AddSpace();
  void EndRun();
  // Bytes of valid UTF-8 at the start of `rest` that Text mode shows as one
  // character, or 0.
  std::size_t CharacterAt(std::string_view rest) const;

  codec::DisplayMode mode_;
  qsizetype limit_;
  QString text_;
  bool pause_ = false;
  qint64 controls_ = 0;  // the current run of bytes that are not text
  qint64 others_ = 0;
};

std::size_t Listening::Read(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && text_.size() < limit_) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (IsLineEnd(c)) {
      EndRun();
      pause_ = !text_.isEmpty();
      ++i;
    } else if (c == ' ' || c == '\t') {
      AddSpace();
      ++i;
    } else if (IsText(c)) {
      Add(QString(QLatin1Char(static_cast<char>(c))));
      ++i;
    } else if (const std::size_t n = CharacterAt(bytes.substr(i)); n > 0) {
      Add(QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(n)));
      i += n;
    } else {
      ++(c < 0x20 || c == 0x7F ? controls_ : others_);
      ++i;
    }
  }
  return i;
}

void Listening::Add(const QString& words) {
  EndRun();
  if (pause_) {
    while (text_.endsWith(u' ')) text_.chop(1);
    text_ += QLatin1String(", ");
  }
  pause_ = false;
  text_ += words;
}

void Listening::AddSpace() {
  EndRun();
  if (!pause_ && !text_.isEmpty() && !text_.endsWith(u' ')) text_ += u' ';
}

// A run of bytes that are not text is said as one count between pauses.
void Listening::EndRun() {
  const qint64 run = controls_ + others_;
  if (run == 0) return;
  const QString words = others_ == 0 ? CountedWords(run, "control byte", "control bytes")
                                     : CountedWords(run, "byte not text", "bytes not text");
  controls_ = others_ = 0;
  while (text_.endsWith(u' ')) text_.chop(1);
  if (!text_.isEmpty()) text_ += QLatin1String(", ");
  text_ += words;
  pause_ = true;
}

std::size_t Listening::CharacterAt(std::string_view rest) const {
  if (mode_ != codec::DisplayMode::Text) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
  const logtext::Decoded decoded = logtext::DecodeUtf8(p, rest.size());
  return decoded.valid && decoded.code >= 0xA0 ? decoded.length : 0;
}

// How much of a cut block is left, in few words: exact below ten thousand
// bytes, else rounded to kilobytes or megabytes.
QString Left(std::size_t bytes) {
  const auto n = static_cast<qint64>(bytes);
  if (n < 10'000) return CountedWords(n, "more byte", "more bytes");
  if (n < 10'000'000) return Number((n + 500) / 1000) + QLatin1String(" kilobytes more");
  return Number((n + 500'000) / 1'000'000) + QLatin1String(" megabytes more");
}

bool OnlyLineEnds(std::string_view bytes) {
  for (const char c : bytes)
    if (!IsLineEnd(static_cast<unsigned char>(c))) return false;
  return true;
}

// The words for `bytes`, cut at `limit` characters with how much is left.
QString Words(std::string_view bytes, codec::DisplayMode mode, qsizetype limit) {
  Listening listening(mode, limit);
  const std::size_t read = listening.Read(bytes);
  QString words = listening.Words();
  const std::string_view rest = bytes.substr(read);
  if (!OnlyLineEnds(rest)) words += QLatin1String(", cut, ") + Left(rest.size());
  return words;
}

// Bin mode shows every byte as an escape: the listener hears the count and
// how much of it is text, and reads the bytes in the log when they matter;
// reading even a part of them out took longer than the block's time.
QString BinWords(std::string_view bytes) {
  qint64 text = 0;
  for (const char c : bytes) text += IsText(static_cast<unsigned char>(c)) ? 1 : 0;
  const auto size = static_cast<qint64>(bytes.size());
  const QString words = CountedWords(size, "byte", "bytes");
  if (size == 0) return words;
  if (text == 0) return words + QLatin1String(", none of it text");
  if (text == size) return words + QLatin1String(", all text");
  return words + QLatin1String(", ") + Number(text) + QLatin1String(" of them text");
}

QString ReceivedWords(const News& news) {
  if (news.mode == codec::DisplayMode::Bin) return BinWords(news.bytes);
  std::string_view shown = news.bytes;
  // Text mode shows a block up to its first zero byte.
  if (news.mode == codec::DisplayMode::Text) shown = shown.substr(0, shown.find('\0'));
  if (shown.empty()) return QStringLiteral("empty block");
  if (OnlyLineEnds(shown)) return QStringLiteral("empty line");
  return Words(shown, news.mode, kSpokenLimit);
}

QString ErrorWords(const News& news) {
  QString words = news.label + QLatin1String(" error");
  if (news.code == 0) return words;
  return words + QLatin1String(": ") +
         QString::fromLocal8Bit(std::generic_category().message(news.code));
}

QString ClientName(int client) {
  return QStringLiteral("Client ") + QString::number(client);
}

// Words of a line that may belong to one accepted connection.
QString FromClient(int client, const QString& words) {
  return client == News::kNoClient ? words : ClientName(client) + QLatin1String(": ") + words;
}

}  // namespace

QString CountedWords(qint64 n, const char* one, const char* many) {
  return Number(n) + u' ' + QLatin1String(n == 1 ? one : many);
}

QString SpokenText(const News& news) {
  switch (news.kind) {
    case News::Kind::ServerOpen:
      return QStringLiteral("Server open on port ") + QString::number(news.port);
    case News::Kind::ServerClosed:
      return QStringLiteral("Server closed on port ") + QString::number(news.port);
    case News::Kind::Connected:
      return QStringLiteral("Connected to ") + news.address + QLatin1String(" port ") +
             QString::number(news.port);
    case News::Kind::Accepted:
      return ClientName(news.client) + QLatin1String(" connected");
    case News::Kind::Disconnected:
      return news.client == News::kNoClient ? QStringLiteral("Disconnected")
                                            : ClientName(news.client) + QLatin1String(" left");
    case News::Kind::Error:
      return FromClient(news.client, ErrorWords(news));
    case News::Kind::Received:
      return FromClient(news.client, ReceivedWords(news));
  }
  return QString();
}
