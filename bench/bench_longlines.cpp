// SPDX-License-Identifier: MIT
// Long lines: a loopback peer sends one block of 1 MiB without line breaks to
// the real window (offscreen), in each display mode. Prints how long the block
// takes to reach the log and in how many "<R> " lines it lands, how long
// scrolling through it takes, and the longest event-loop stall while the
// window is resized with it in the log.
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Harness.h"

namespace {

using bench::Clock;

constexpr std::size_t kBlock = std::size_t{1} << 20;
constexpr int kTimeout = 30000;
constexpr int kResizeInterval = 40;  // ms between window sizes

struct Mode {
  const char* name;
  QRadioButton* TForm1::*radio;
};

struct Kind {
  const char* name;
  std::string data;
};

// Bytes of every value except zero, CR and LF: no mode breaks or cuts them.
std::string UnbrokenBytes() {
  std::string bytes = bench::RandomBytes(kBlock, 3);
  for (char& byte : bytes) {
    if (byte == '\0' || byte == '\r' || byte == '\n') byte = 'x';
  }
  return bytes;
}

// Printable ASCII without line breaks.
std::string Printable() {
  std::string text = bench::TextLines(kBlock, 4);
  for (char& byte : text) {
    if (byte == '\r' || byte == '\n') byte = ' ';
  }
  return text;
}

// Hiragana in UTF-8: three bytes and two cells a character.
std::string Japanese() {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> kana(0x3041, 0x3093);
  std::string text;
  while (text.size() + 3 <= kBlock) {
    const int c = kana(random);
    text.push_back(static_cast<char>(0xE0 | (c >> 12)));
    text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  text.resize(kBlock, 'x');
  return text;
}

double TimeMs(const std::function<void()>& action) {
  const auto start = Clock::now();
  action();
  return bench::Ms(Clock::now() - start);
}

void Key(TrafficLog& log, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QCoreApplication::sendEvent(&log, &press);
}

void WheelDown(TrafficLog& log) {
  const QPointF at(20, 20);
  QWheelEvent wheel(at, at, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(log.viewport(), &wheel);
}

struct Scrolls {
  double home = 0;
  double middle = 0;
  double wheel = 0;
  double pageDown = 0;
  double end = 0;
};

// Each scroll and the paint after it.
Scrolls TimeScrolls(TrafficLog& log) {
  Scrolls s;
  const auto painted = [&](const std::function<void()>& scroll) {
    return TimeMs([&] {
      scroll();
      log.viewport()->repaint();
    });
  };
  s.home = painted([&] { Key(log, Qt::Key_Home, Qt::ControlModifier); });
  s.middle = painted([&] {
    QScrollBar* bar = log.verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
  });
  s.wheel = painted([&] { WheelDown(log); });
  s.pageDown = painted([&] { Key(log, Qt::Key_PageDown); });
  s.end = painted([&] { Key(log, Qt::Key_End, Qt::ControlModifier); });
  return s;
}

// Resizes the window through a row of sizes, one every interval, while the
// event loop runs; returns the longest gap between its turns.
double ResizeStallMs(TForm1& form) {
  const QSize sizes[] = {{800, 600}, {300, 200}, {1200, 900}, {492, 300},
                         {640, 480}, {200, 400}, {1000, 300}, {492, 300}};
  bench::StallMeter stall;
  stall.Start();
  for (const QSize& size : sizes) {
    form.resize(size);
    const auto due = Clock::now() + std::chrono::milliseconds(kResizeInterval);
    bench::RunUntil([&] { return Clock::now() >= due; }, 2 * kResizeInterval);
  }
  stall.Stop();
  return stall.WorstGapMs();
}

struct Figures {
  double arrivalMs = 0;
  std::size_t lines = 0;
  std::size_t longest = 0;  // characters
  double worstReadMs = 0;
  double arrivalStallMs = 0;
  Scrolls scrolls;
  double resizeStallMs = 0;
};

// The characters of the longest line in lines first..last-1.
std::size_t LongestLine(const TrafficLog& log, std::int64_t first, std::int64_t last) {
  std::size_t longest = 0;
  for (std::int64_t line = first; line < last; ++line) {
    longest = std::max(longest, bench::CharactersIn(log, line, line + 1));
  }
  return longest;
}

Figures Run(const Kind& kind, const Mode& mode) {
  Figures f;
  auto [form, peer] = bench::ConnectedForm(mode.radio);
  if (!peer.IsOpen()) return f;
  const bench::ReadWatch watch(*form);
  const std::int64_t firstLine = form->Memo->LineCount();
  bench::StallMeter stall;
  stall.Start();
  bench::Sender sender(std::move(peer), kind.data);
  bench::RunUntil([&] { return watch.ended; }, kTimeout);
  stall.Stop();
  sender.Join();
  f.arrivalMs = watch.reads > 0 ? bench::Ms(watch.last - sender.Started()) : 0;
  f.arrivalStallMs = stall.WorstGapMs();
  f.lines = watch.reads;
  f.worstReadMs = watch.worstMs;
  f.longest = LongestLine(*form->Memo, firstLine, watch.lastLine);
  f.scrolls = TimeScrolls(*form->Memo);
  f.resizeStallMs = ResizeStallMs(*form);
  return f;
}

void Print(const Kind& kind, const Mode& mode, const Figures& f) {
  std::printf("%-9s %-6s %7.1f %5zu %8zu %8.1f %6.1f %6.2f %6.2f %6.2f %6.2f %6.2f %7.1f\n",
              kind.name, mode.name, f.arrivalMs, f.lines, f.longest, f.worstReadMs,
              f.arrivalStallMs, f.scrolls.home, f.scrolls.middle, f.scrolls.wheel,
              f.scrolls.pageDown, f.scrolls.end, f.resizeStallMs);
}

}  // namespace

int main(int argc, char** argv) {
  bench::UseOffscreenPlatform();
  QApplication app(argc, argv);
  const Kind kinds[] = {{"(none)", std::string()},
                        {"printable", Printable()},
                        {"bytes", UnbrokenBytes()},
                        {"japanese", Japanese()}};
  const Mode modes[] = {
      {"Normal", &TForm1::RadioNormal}, {"Text", &TForm1::RadioText}, {"Bin", &TForm1::RadioBin}};
  std::printf(
      "Long lines: one block of 1 MiB without line breaks from a loopback peer "
      "(offscreen)\n");
  std::printf("%-9s %-6s %7s %5s %8s %8s %6s %6s %6s %6s %6s %6s %7s\n", "data", "mode", "arrival",
              "lines", "longest", "read-max", "stall", "home", "middle", "wheel", "PgDn", "end",
              "resize");
  std::printf("%-9s %-6s %7s %5s %8s %8s %6s %34s %7s\n", "", "", "ms", "", "chars", "ms", "ms",
              "scroll + paint, ms", "stall");
  {
    // The first window of the process loads fonts and makes its backing store.
    const auto form = bench::ShowForm();
    std::printf("(first window of the process, resized the same way: %.1f ms stall)\n",
                ResizeStallMs(*form));
  }
  // Arguments, if any, pick kinds or modes by name ("bytes Text").
  const QStringList names = QCoreApplication::arguments().mid(1);
  for (const Kind& kind : kinds) {
    for (const Mode& mode : modes) {
      if (bench::Picked(names, kind.name, kinds) && bench::Picked(names, mode.name, modes)) {
        Print(kind, mode, Run(kind, mode));
      }
    }
  }
  std::printf(
      "\narrival: first byte sent .. last \"<R> \" line appended; lines: \"<R> \" lines the block "
      "landed in\n(one a read event); longest: characters of the longest; (none): no block, for "
      "comparison;\nstall: longest gap between event-loop turns while it arrived; resize stall: "
      "the same while the\nwindow took 8 sizes, %d ms apart.\n",
      kResizeInterval);
  return 0;
}
