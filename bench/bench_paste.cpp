// SPDX-License-Identifier: MIT
// A 50 MB line pasted into the send field of the real window (offscreen),
// then sent to a loopback peer that reads as fast as it can. Prints how long
// the paste takes until the field answers the next key, the peak memory
// against the text's size, how long the send takes until the field is empty
// again, and the bytes that reached the peer.
#include <fcntl.h>
#include <sys/socket.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <thread>

#include "Harness.h"

namespace {

using bench::Clock;

constexpr qsizetype kPaste = 50'000'000;

// Printable ASCII with an escape now and then: what a payload pasted by
// hand looks like. Returns the text and the bytes it decodes to.
std::pair<QString, QByteArray> Payload() {
  QByteArray typed;
  QByteArray bytes;
  typed.reserve(kPaste);
  bytes.reserve(kPaste);
  for (int n = 0; typed.size() < kPaste; ++n) {
    const QByteArray word = "word" + QByteArray::number(n % 1000) + ' ';
    typed += word;
    bytes += word;
    if (n % 64 == 0) {
      typed += "\\r\\n";
      bytes += "\r\n";
    }
  }
  return {QString::fromLatin1(typed), bytes};
}

// Reads everything from `fd` on a thread of its own until the end.
class Drain {
 public:
  explicit Drain(int fd)
      : thread_([this, fd] {
          ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
          char block[1 << 16];
          for (;;) {
            const ssize_t got = ::recv(fd, block, sizeof block, 0);
            if (got <= 0) break;
            received += got;
          }
        }) {}
  ~Drain() { thread_.join(); }
  std::atomic<qsizetype> received{0};

 private:
  std::thread thread_;
};

// Time until a key sent after `action` has been handled: how long the field
// took to answer.
double AnswerMs(QWidget* field, const std::function<void()>& action) {
  const Clock::time_point start = Clock::now();
  action();
  QTest::keyClick(field, Qt::Key_End);
  QCoreApplication::processEvents();
  return bench::Ms(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  bench::UseOffscreenPlatform();
  QApplication app(argc, argv);
  bench::Connected c = bench::ConnectedForm(&TForm1::RadioNormal);
  if (!c.peer.IsOpen()) return 1;
  const auto [text, bytes] = Payload();
  QGuiApplication::clipboard()->setText(text);
  TEdit* field = c.form->Edit;
  field->setFocus();
  const std::size_t before = bench::ResidentBytes();
  bench::ResetPeakResident();
  const double pasteMs =
      AnswerMs(field, [&] { QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier); });
  const std::size_t peak = bench::PeakResidentBytes();
  const bool whole = field->text() == text;
  Drain drain(c.peer.fd());
  const double sendMs = AnswerMs(field, [&] { QTest::keyClick(field, Qt::Key_Return); });
  const bool arrived = bench::RunUntil([&] { return drain.received >= bytes.size(); }, 60000);
  c.form->ButtonConnect->click();  // the peer's end of stream ends the drain
  bench::RunUntil([] { return false; }, 200);
  const double textMb = double(kPaste) / 1e6;
  std::printf("paste of %.0f MB: field answers after %.0f ms (goal < 1000), text %s\n", textMb,
              pasteMs, whole ? "whole" : "CUT");
  std::printf("peak memory over the start: %.0f MB = %.2f x the text (goal <= 3), undo %s\n",
              double(peak - before) / 1e6, double(peak - before) / double(kPaste),
              field->isUndoAvailable() ? "KEPT" : "none");
  std::printf("send: field answers after %.0f ms; peer got %lld of %lld bytes%s\n", sendMs,
              static_cast<long long>(drain.received), static_cast<long long>(bytes.size()),
              arrived ? "" : " (timed out)");
  return whole && arrived ? 0 : 1;
}
