// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <string_view>

#include "Codec.h"

// What the window tells the announcer of a news line, in parts rather than
// as the log's text: the announcer writes its own words for listening.
struct News {
  enum class Kind { ServerOpen, ServerClosed, Connected, Accepted, Disconnected, Error, Received };
  // Client mode, or a line that belongs to no accepted connection.
  static constexpr int kNoClient = -1;

  Kind kind = Kind::Received;
  // The accepted connection's place in the server's list (the number the
  // send line is addressed by), or kNoClient.
  int client = kNoClient;
  // Received: the block exactly as it arrived, valid only during the call
  // that hands the news over, and the display mode it was rendered in.
  std::string_view bytes{};
  codec::DisplayMode mode = codec::DisplayMode::Normal;
  // Connected: the peer's address and port. ServerOpen, ServerClosed: the port.
  QString address{};
  int port = 0;
  // Error: the kind's label as the log writes it and the system's error code.
  QString label{};
  int code = 0;
};

// The words an announcement says for a news line: short, with no escapes, a
// line end read as a pause, bytes that are not text counted instead of
// spelled out, and a long block cut with how much of it is left.
QString SpokenText(const News& news);

// "1 more line", "1,999 more lines": a count as a listener hears it, in
// English with its digits grouped.
QString CountedWords(qint64 n, const char* one, const char* many);

// How long a received block's words may run before they are cut, in characters.
inline constexpr qsizetype kSpokenLimit = 60;
