// SPDX-License-Identifier: MIT
// Figures for what a screen reader asks of the traffic log: once the log
// holds a gigabyte, how long building the offset index takes, and how long
// a range of 200 characters, a line and a word take to answer; and what
// the accessibility events cost an append.
#include <QAccessible>
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "TrafficLog.h"
#include "TrafficLogAccessible.h"
#include "TrafficLogEvents.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kLogSize = std::size_t{1} << 30;
constexpr int kQueries = 2000;

double Microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Fills `text` with printable lines of 40 to 80 characters; every eighth
// block Japanese. (Filled in place: g++ 12 warns falsely of the move of a
// returned string here.)
void FillBlock(std::string& text, std::mt19937& random, bool japanese) {
  std::uniform_int_distribution<int> printable(0x20, 0x7E);
  std::uniform_int_distribution<int> kana(0x3041, 0x3093);
  std::uniform_int_distribution<int> length(40, 80);
  while (text.size() < kBlock) {
    QString line;
    for (int n = length(random); n > 0; --n) {
      line += QChar(static_cast<char16_t>(japanese ? kana(random) : printable(random)));
    }
    text += line.toStdString();
    text += "\r\n";
  }
}

struct Figures {
  double median;
  double worst;
};

template <class Query>
Figures Time(Query query) {
  std::vector<double> times;
  std::mt19937 random(99);
  for (int i = 0; i < kQueries; ++i) {
    const auto start = Clock::now();
    query(random);
    times.push_back(Microseconds(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

void Print(const char* what, Figures figures) {
  std::printf("%-44s median %8.1f us   worst %8.1f us\n", what, figures.median, figures.worst);
}

void NoListener(QAccessibleEvent*) {}

// Appends `count` blocks and returns the time per block in microseconds.
double AppendBlocks(TrafficLog& log, const std::vector<std::string>& blocks, std::size_t count) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) log.AppendLineUtf8(blocks[i % blocks.size()]);
  return Microseconds(Clock::now() - start) / double(count);
}

// What growing the index costs an append: the log's text alone against the
// text and its index, over 256 MiB of blocks.
void IndexShare(const std::vector<std::string>& blocks) {
  const std::size_t count = (std::size_t{256} << 20) / kBlock;
  double alone = 0;
  double indexed = 0;
  for (const bool index : {false, true, false, true}) {
    TrafficLogText text;
    TrafficLogOffsets offsets;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
      text.Append(blocks[i % blocks.size()]);
      if (index) offsets.Extend(text);
    }
    (index ? indexed : alone) += Microseconds(Clock::now() - start) / double(count) / 2;
  }
  std::printf("text append %.1f us per block, with the index %.1f us (ratio %.2f)\n", alone,
              indexed, indexed / alone);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TrafficLogAccessible::Install();
  std::mt19937 random(1234);
  std::vector<std::string> blocks(16);
  for (std::size_t i = 0; i < blocks.size(); ++i) FillBlock(blocks[i], random, i % 8 == 7);

  TrafficLog log;
  const double quiet = AppendBlocks(log, blocks, kLogSize / kBlock);
  std::printf("log: %.0f MiB in %lld lines; append %.1f us per 64 KiB block\n",
              double(kLogSize) / (1 << 20), static_cast<long long>(log.LineCount()), quiet);

  // Without a screen reader the appends left the index alone: the first
  // query builds it.
  QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&log)->textInterface();
  const auto start = Clock::now();
  const int count = text->characterCount();
  std::printf("first query builds the index: %.1f ms, %.1f MiB, %d characters\n",
              Microseconds(Clock::now() - start) / 1000,
              double(log.Offsets().MemoryUsed()) / (1 << 20), count);
  IndexShare(blocks);

  std::uniform_int_distribution<int> offset(0, count - 200);
  Print("text(offset, offset + 200)", Time([&](std::mt19937& r) {
          const int at = offset(r);
          if (text->text(at, at + 200).size() != 200) std::abort();
        }));
  int from = 0;
  int to = 0;
  Print("textAtOffset(line)", Time([&](std::mt19937& r) {
          text->textAtOffset(offset(r), QAccessible::LineBoundary, &from, &to);
        }));
  Print("textAtOffset(word)", Time([&](std::mt19937& r) {
          text->textAtOffset(offset(r), QAccessible::WordBoundary, &from, &to);
        }));
  Print("textAfterOffset(char)", Time([&](std::mt19937& r) {
          text->textAfterOffset(offset(r), QAccessible::CharBoundary, &from, &to);
        }));

  // With a listener, each append also extends the index and builds the
  // text of its insert event.
  logevents::SetListener(&NoListener);
  const double told = AppendBlocks(log, blocks, 1024);
  logevents::SetListener(nullptr);
  const double again = AppendBlocks(log, blocks, 1024);
  std::printf("append with events: %.1f us per block, without: %.1f us (ratio %.2f)\n", told, again,
              told / again);
  return 0;
}
