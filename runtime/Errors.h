// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <stdexcept>

namespace vx {

// An error raised by our own code (socket layer, integer conversion).
// The message is the user's text, shown in the error box.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// A text that is not an integer.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A failure of the socket layer.
class ESocketError : public Exception {
 public:
  using Exception::Exception;
};

// An index outside a list (a connection number with no connection).
class EListError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace vx
