// SPDX-License-Identifier: MIT
// Figures for the traffic log: how fast 64 KiB texts append, what a logged
// character costs in memory, and how long a paint and a resize take once the
// log holds a quarter of a gigabyte; how fast the storage appends once it is
// at its budget.
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Codec.h"
#include "TrafficLog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kLogSize = std::size_t{256} << 20;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double TimeMs(const std::function<void()>& action) {
  const auto start = Clock::now();
  action();
  return Milliseconds(Clock::now() - start);
}

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Printable text with a CR LF every 40 to 80 characters.
std::string TextLines(std::mt19937& random) {
  std::string text;
  std::uniform_int_distribution<int> printable(0x20, 0x7E);
  std::uniform_int_distribution<int> length(40, 80);
  while (text.size() < kBlock) {
    for (int n = length(random); n > 0; --n) text.push_back(static_cast<char>(printable(random)));
    text += "\r\n";
  }
  text.resize(kBlock);
  return text;
}

// Random bytes as the Normal mode shows them: escapes for control and high
// bytes, a CR LF after each LF, so lines are some hundreds of characters.
std::string NormalMode(std::mt19937& random) {
  std::string text;
  std::uniform_int_distribution<int> byte(0, 255);
  char hex[8];
  while (text.size() < kBlock) {
    const int b = byte(random);
    if (b == 0x0A) {
      text += "\\n\r\n";
    } else if (b >= 0x20 && b < 0x7F) {
      text.push_back(static_cast<char>(b));
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      text += hex;
    }
  }
  return text;
}

// Every byte as a hexadecimal escape: one long line per block.
std::string BinMode(std::mt19937& random) {
  std::string text;
  std::uniform_int_distribution<int> byte(0, 255);
  char hex[8];
  while (text.size() < kBlock) {
    std::snprintf(hex, sizeof hex, "\\x%02X", byte(random));
    text += hex;
  }
  return text;
}

// Japanese text (three UTF-8 bytes, two cells a character), CR LF every ~30.
std::string Japanese(std::mt19937& random) {
  std::string text;
  std::uniform_int_distribution<int> kana(0x3041, 0x3093);
  std::uniform_int_distribution<int> length(20, 40);
  while (text.size() < kBlock) {
    for (int n = length(random); n > 0; --n) {
      const int c = kana(random);
      text.push_back(static_cast<char>(0xE0 | (c >> 12)));
      text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    text += "\r\n";
  }
  return text;
}

struct Case {
  const char* name;
  std::function<std::string(std::mt19937&)> make;
};

std::vector<std::string> Blocks(const Case& c) {
  std::mt19937 random(1234);
  std::vector<std::string> blocks;
  for (int i = 0; i < 16; ++i) blocks.push_back(c.make(random));
  return blocks;
}

std::unique_ptr<TrafficLog> ShownLog() {
  auto log = std::make_unique<TrafficLog>();
  QFont font;
  font.setFamilies({QStringLiteral("IPAGothic")});
  font.setPixelSize(12);
  log->setFont(font);
  log->resize(492, 250);
  log->show();
  QCoreApplication::processEvents();
  return log;
}

// Appends blocks until the log holds size bytes; with turns, every append
// is followed by one turn of the event loop, which paints.
struct Run {
  double seconds = 0;
  double worstMs = 0;
  std::size_t bytes = 0;
};

Run AppendUntil(TrafficLog& log, const std::vector<std::string>& blocks, std::size_t size,
                bool turns, bool viaQString) {
  Run run;
  std::vector<QString> texts;
  if (viaQString) {
    for (const std::string& b : blocks)
      texts.push_back(QString::fromUtf8(b.data(), qsizetype(b.size())));
  }
  for (std::size_t i = 0; run.bytes < size; ++i) {
    const std::string& block = blocks[i % blocks.size()];
    const auto start = Clock::now();
    if (viaQString) {
      log.AppendLine(texts[i % texts.size()]);
    } else {
      log.AppendLineUtf8(block);
    }
    if (turns) QCoreApplication::processEvents();
    const auto spent = Clock::now() - start;
    run.seconds += Milliseconds(spent) / 1000;
    run.worstMs = std::max(run.worstMs, Milliseconds(spent));
    run.bytes += block.size();
  }
  return run;
}

double MegabytesPerSecond(const Run& run) {
  return double(run.bytes) / 1e6 / run.seconds;
}

// Paint, scroll, resize and select-all times on a full log.
void PrintViewTimes(TrafficLog& log) {
  const double paint = TimeMs([&] { log.viewport()->repaint(); });
  QScrollBar* bar = log.verticalScrollBar();
  const double middle = TimeMs([&] {
    bar->setValue(bar->maximum() / 2);
    log.viewport()->repaint();
  });
  bar->setValue(bar->maximum());
  const double narrower = TimeMs([&] { log.resize(455, 250); });
  const double wider = TimeMs([&] {
    log.resize(600, 300);
    log.viewport()->repaint();
  });
  std::printf("  paint at end %.2f ms, scroll to middle + paint %.2f ms\n", paint, middle);
  std::printf("  resize narrower %.2f ms, resize wider + paint %.2f ms (end kept: %s)\n", narrower,
              wider, bar->value() == bar->maximum() ? "yes" : "NO");
}

void BenchCase(const Case& c) {
  const std::vector<std::string> blocks = Blocks(c);
  std::printf("%s (64 KiB texts until %zu MiB)\n", c.name, kLogSize >> 20);
  {
    auto log = ShownLog();
    const Run bare = AppendUntil(*log, blocks, kLogSize, false, false);
    std::printf("  AppendLineUtf8 alone: %.0f MB/s, slowest append %.2f ms\n",
                MegabytesPerSecond(bare), bare.worstMs);
  }
  {
    auto log = ShownLog();
    const Run viaQString = AppendUntil(*log, blocks, kLogSize / 4, false, true);
    std::printf("  AppendLine (QString): %.0f MB/s\n", MegabytesPerSecond(viaQString));
  }
  const std::size_t before = ResidentBytes();
  auto log = ShownLog();
  const Run looped = AppendUntil(*log, blocks, kLogSize, true, false);
  const std::size_t grown = ResidentBytes() - before;
  const double chars = double(log->Text().size());  // counted once, at the end
  std::printf("  AppendLineUtf8 + event-loop turn: %.0f MB/s, slowest turn %.2f ms\n",
              MegabytesPerSecond(looped), looped.worstMs);
  std::printf("  %lld lines, %lld rows; memory per character: %.2f B held, %.2f B RSS growth\n",
              static_cast<long long>(log->LineCount()), static_cast<long long>(log->RowCount()),
              double(log->MemoryUsed()) / chars, double(grown) / chars);
  PrintViewTimes(*log);
}

// Lines of one mebibyte without a break.
void BenchMebibyteLines(const char* name, const std::string& unit) {
  std::string line;
  while (line.size() + unit.size() <= (std::size_t{1} << 20)) line += unit;
  auto log = ShownLog();
  double worst = 0;
  const double total = TimeMs([&] {
    for (int i = 0; i < 64; ++i) {
      worst = std::max(worst, TimeMs([&] {
                         log->AppendLineUtf8(line);
                         QCoreApplication::processEvents();
                       }));
    }
  });
  std::printf("1 MiB lines, %s (64 lines)\n", name);
  std::printf("  %.0f MB/s, slowest append + turn %.2f ms\n",
              64.0 * double(line.size()) / 1e3 / total, worst);
  PrintViewTimes(*log);
}

// Appends to the storage alone, at a budget of 64 MiB, eight times as much
// text as the budget holds; the rate counts the appends after the first
// release, when every new line needs memory that older lines held.
void BenchPastBudget(const char* name, std::size_t shortest, std::size_t longest) {
  constexpr std::size_t kBudget = std::size_t{64} << 20;
  std::mt19937 random(99);
  std::uniform_int_distribution<std::size_t> length(shortest, longest);
  std::string text(longest, '\0');
  for (char& c : text) c = static_cast<char>('0' + random() % 10);
  TrafficLogText log;
  log.SetBudget(kBudget);
  std::size_t appended = 0;
  while (log.ReleasedBytes() == 0) {
    const std::size_t size = length(random);
    log.Append(std::string_view(text).substr(0, size));
    appended += size;
  }
  std::size_t bytes = 0;
  const auto start = Clock::now();
  while (bytes < 8 * kBudget) {
    const std::size_t size = length(random);
    log.Append(std::string_view(text).substr(0, size));
    bytes += size;
  }
  const double seconds = Milliseconds(Clock::now() - start) / 1000;
  std::printf("Past a 64 MiB budget, %s: %.0f MB/s (first release after %zu MiB)\n", name,
              double(bytes) / 1e6 / seconds, appended >> 20);
}

// Memory per line of short peer lines, "<R> same" as a server logs its
// clients' short messages: with no client mark, from one client, and from
// three clients in turn, where every line starts a new run of marks.
void BenchMarks() {
  constexpr int kLines = 1 << 20;
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"no client mark", 0}, {"one client", 1}, {"three clients in turn", 3}};
  std::printf("Short peer lines (%d of \"<R> same\")\n", kLines);
  for (const auto& [name, clients] : cases) {
    TrafficLogText log;
    const std::size_t empty = log.MemoryUsed();
    const double ms = TimeMs([&, clients = clients] {
      for (int n = 0; n < kLines; ++n) {
        const std::uint32_t sender = clients ? 1 + static_cast<std::uint32_t>(n) % clients : 0;
        log.Append("<R> same", LineOrigin::Peer, {sender, 0});
      }
    });
    std::printf("  %s: %.2f B a line held, %.1f M lines/s\n", name,
                double(log.MemoryUsed() - empty) / kLines, kLines / ms / 1e3);
  }
}

// The storage alone taking 256 MiB of received blocks of 64 KiB as the
// window gives them: Text mode's rendered text, and Bin and Normal mode's
// blocks kept as their bytes; for text lines and random bytes. (Built
// against a log that keeps only text, it says so.)
template <typename Log = TrafficLogText>
void BenchReceived() {
  if constexpr (!requires(Log & log) { log.AppendBlock("", codec::DisplayMode::Bin); }) {
    std::printf("This log keeps no received blocks as bytes\n");
  } else {
    constexpr std::size_t kTotal = std::size_t{256} << 20;
    constexpr std::size_t kSize = std::size_t{64} << 10;
    std::mt19937 random(5);
    std::string lines;
    while (lines.size() < kSize) {
      for (int n = 20 + static_cast<int>(random() % 81); n > 0; --n)
        lines.push_back(static_cast<char>(0x20 + random() % 95));
      lines += "\r\n";
    }
    lines.resize(kSize);
    std::string bytes(kSize, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::printf("Received blocks of 64 KiB, 256 MiB, into the storage alone\n");
    for (const auto& [data, name] : {std::pair{&lines, "text"}, std::pair{&bytes, "random"}}) {
      for (const auto mode :
           {codec::DisplayMode::Normal, codec::DisplayMode::Text, codec::DisplayMode::Bin}) {
        Log log;
        const std::string text =
            "<R> " + codec::RenderReceivedBlock(*data, codec::DisplayMode::Text);
        const double ms = TimeMs([&] {
          for (std::size_t done = 0; done < kTotal; done += kSize) {
            if (mode == codec::DisplayMode::Text) {
              log.Append(text, LineOrigin::Peer);
            } else {
              log.AppendBlock(*data, mode);
            }
          }
        });
        static const char* const kModes[] = {"Text", "Bin", "Normal"};
        std::printf("  %-6s %-6s %6.0f MB/s, %5.2f ms/MiB, %lld lines, %.2f B/B\n", name,
                    kModes[static_cast<int>(mode)], double(kTotal) / 1e3 / ms,
                    ms / double(kTotal >> 20), static_cast<long long>(log.LineCount()),
                    double(log.MemoryUsed()) / double(kTotal));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const Case cases[] = {{"Text lines (CR LF every 40-80 characters)", TextLines},
                        {"Normal mode of random bytes", NormalMode},
                        {"Bin mode (one line a block)", BinMode},
                        {"Japanese lines", Japanese}};
  // "bench_log budget" runs only the appends past the budget; "bench_log
  // marks" only the short marked lines; "bench_log received" only received
  // blocks into the storage.
  const bool budgetOnly = argc > 1 && std::string_view(argv[1]) == "budget";
  if (argc > 1 && std::string_view(argv[1]) == "received") {
    BenchReceived();
    return 0;
  }
  BenchMarks();
  if (argc > 1 && std::string_view(argv[1]) == "marks") return 0;
  BenchPastBudget("lines of 256 KiB to 4 MiB, as Bin mode logs a flood", 256 << 10, 4 << 20);
  BenchPastBudget("lines of 40 to 400 bytes", 40, 400);
  if (budgetOnly) return 0;
  for (const Case& c : cases) BenchCase(c);
  BenchMebibyteLines("ASCII", "0123456789abcdef");
  BenchMebibyteLines("Japanese", "\xE3\x81\x82\xE3\x81\x84");
  return 0;
}
