// SPDX-License-Identifier: MIT
// The storage of the traffic log on its own: what a release of old lines
// takes, and that released memory is written again.
#include <QTest>
#include <cstdio>
#include <string>
#include <vector>

#include "TrafficLogText.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kKiB = std::size_t{1} << 10;
// A budget of 4 MiB holds one block of line records (576 KiB) and thirteen
// chunks of 256 KiB; a chunk holds 256 lines of 1 KiB.
constexpr std::size_t kBudget = 4 * kMiB;
constexpr std::size_t kChunk = 256 * kKiB;
constexpr int kLinesPerChunk = 256;
constexpr int kFullLog = 13 * kLinesPerChunk;

// Line n of a numbered log: its number in six digits, then filler, 1 KiB in all.
std::string NumberedLine(int n) {
  char number[8];
  std::snprintf(number, sizeof number, "%06d", n);
  return std::string(number) + std::string(kKiB - 6, static_cast<char>('a' + n % 26));
}

std::string Released(std::uint64_t bytes) {
  return "Released: " + std::to_string(bytes) + " bytes of earlier log";
}

// Appends numbered lines first..end-1.
void AppendNumbered(TrafficLogText& text, int first, int end) {
  for (int n = first; n < end; ++n) text.Append(NumberedLine(n));
}

// A log at the small budget with its releases added up.
struct Log {
  Log() {
    text.SetBudget(kBudget);
    text.OnRelease([this](LogRelease release) {
      releasedLines += release.lines;
      releasedRows += release.rows;
    });
  }
  TrafficLogText text;
  std::int64_t releasedLines = 0;
  std::int64_t releasedRows = 0;
};

// Whether the text starts inside one of the first `chunks` chunks of the log
// as it was when `starts` were taken (the first line of each chunk).
bool InsideChunks(const char* text, const std::vector<const char*>& starts) {
  for (const char* start : starts) {
    if (text >= start && text < start + kChunk) return true;
  }
  return false;
}

std::vector<const char*> ChunkStarts(const TrafficLogText& text, int lines) {
  std::vector<const char*> starts;
  for (int line = 0; line < lines; line += kLinesPerChunk) starts.push_back(text.Line(line).data());
  return starts;
}

}  // namespace

class LogTextTest : public QObject {
  Q_OBJECT

 private slots:
  void releaseTakesWhatTheLineNeeds_data();
  void releaseTakesWhatTheLineNeeds();
  void newLinesGoWhereReleasedOnesWere();
  void clearKeepsTheMemoryForNewLines();
  void lowerBudgetFreesSpareMemoryFirst();
  void lineBreaksAndAsciiAtEveryPlace();
  void cellsOfLines_data();
  void cellsOfLines();
  void blockKeptAsBytesReadsAsRendered_data();
  void blockKeptAsBytesReadsAsRendered();
  void longLinesPastTheBudget_data();
  void longLinesPastTheBudget();
  void marksOfABlocksLines_data();
  void marksOfABlocksLines();
  void marksStayWithTheirLinesThroughReleases();
};

// Thirteen full chunks at a budget that has no room for one more, then one line
// more. The "a line in a new chunk" row:
//
//   Before:  chunks [0: lines 0-255][1: 256-511] ... [12: 3072-3327]   full
//            line 0 "000000aa…", line 3327 "003327…"
//   After:   chunks [1: 256-511] ... [12: 3072-3327][0's memory: 3328]
//            line 0 "Released: 262400 bytes of earlier log" (256 lines of 1 KiB
//            and their line ends), line 1 "000256…", line 3073 the new line
//
// A line longer than a chunk needs the room of two: chunks 0 and 1 go, and
// line 1 is "000512…". A line that still fits in chunk 12 releases nothing.
void LogTextTest::releaseTakesWhatTheLineNeeds_data() {
  QTest::addColumn<int>("before");         // numbered lines appended first
  QTest::addColumn<QByteArray>("line");    // then this line
  QTest::addColumn<int>("releasedLines");  // lines of the chunks released
  QTest::addColumn<int>("firstKept");      // the number of the first line kept
  const QByteArray kana = QByteArray("\xE3\x81\x82");
  QTest::newRow("a line in a new chunk")
      << kFullLog << QByteArray(kKiB, 'x') << kLinesPerChunk << kLinesPerChunk;
  QTest::newRow("a line longer than a chunk")
      << kFullLog << QByteArray(600 * kKiB, 'x') << 2 * kLinesPerChunk << 2 * kLinesPerChunk;
  // Room is reserved for U+FFFD at every byte, three times the line.
  QTest::newRow("a Japanese line of 90 KiB")
      << kFullLog << kana.repeated(30 * kKiB) << kLinesPerChunk << kLinesPerChunk;
  QTest::newRow("a line that fits in the last chunk")
      << kFullLog - 1 << QByteArray(kKiB, 'x') << 0 << 0;
  QTest::newRow("an empty line") << kFullLog << QByteArray() << 0 << 0;
}

void LogTextTest::releaseTakesWhatTheLineNeeds() {
  QFETCH(int, before);
  QFETCH(QByteArray, line);
  QFETCH(int, releasedLines);
  QFETCH(int, firstKept);
  Log log;
  AppendNumbered(log.text, 0, before);
  QCOMPARE(log.releasedLines, 0);
  QCOMPARE(log.text.LineCount(), before);
  const std::int64_t rowsBefore = log.text.RowCount();
  log.text.Append({line.constData(), static_cast<std::size_t>(line.size())});
  const int header = releasedLines > 0 ? 1 : 0;
  // Kept lines move down by the lines released, less the "Released: " line.
  QCOMPARE(log.releasedLines, releasedLines - header);
  QVERIFY(log.text.MemoryUsed() <= kBudget);
  QCOMPARE(log.text.LineCount(), header + before - releasedLines + 1);
  QCOMPARE(log.text.Line(log.text.LineCount() - 1),
           std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
  QCOMPARE(std::string(log.text.Line(header)), NumberedLine(firstKept));
  if (releasedLines == 0) return;
  QCOMPARE(std::string(log.text.Line(0)), Released(std::uint64_t{kKiB + 1} * releasedLines));
  // Each 1 KiB line takes 13 rows of 80 cells; the "Released: " line one.
  QCOMPARE(log.text.FirstRow(1), 1);
  QCOMPARE(log.releasedRows,
           rowsBefore + log.text.RowsOf(log.text.LineCount() - 1) - log.text.RowCount());
  QCOMPARE(log.releasedRows, 13 * releasedLines - 1);
  QCOMPARE(log.text.LineOfRow(1 + 13), 2);
}

// A log flooded with three times its budget writes every line after the
// first release into memory its released lines held.
void LogTextTest::newLinesGoWhereReleasedOnesWere() {
  Log log;
  AppendNumbered(log.text, 0, kFullLog);
  const std::vector<const char*> starts = ChunkStarts(log.text, kFullLog);
  const std::size_t memory = log.text.MemoryUsed();
  for (int n = kFullLog; n < 3 * kFullLog; ++n) {
    log.text.Append(NumberedLine(n));
    const std::string_view last = log.text.Line(log.text.LineCount() - 1);
    QVERIFY2(InsideChunks(last.data(), starts), qPrintable(QString::number(n)));
  }
  QCOMPARE(log.text.MemoryUsed(), memory);
  QCOMPARE(log.text.SpareMemory(), std::size_t{0});
  QCOMPARE(std::string(log.text.Line(0)), Released(std::uint64_t{kKiB + 1} * 2 * kFullLog));
  QCOMPARE(std::string(log.text.Line(1)), NumberedLine(2 * kFullLog));
}

// Before:  chunks [0: lines 0-255] ... [12: 3072-3327]      spare: -
// Clear:   no lines                                        spare: the chunks, the block
// After the same lines again: chunks in the same memory    spare: -
void LogTextTest::clearKeepsTheMemoryForNewLines() {
  Log log;
  AppendNumbered(log.text, 0, kFullLog);
  const std::vector<const char*> starts = ChunkStarts(log.text, kFullLog);
  const std::size_t memory = log.text.MemoryUsed();
  log.text.Clear();
  QCOMPARE(log.text.LineCount(), 0);
  QCOMPARE(log.text.RowCount(), 0);
  QCOMPARE(log.text.MemoryUsed(), memory);
  QCOMPARE(log.text.SpareMemory(), memory - sizeof(TrafficLogText));
  AppendNumbered(log.text, 0, kFullLog);
  QCOMPARE(log.releasedLines, 0);
  QCOMPARE(log.text.MemoryUsed(), memory);
  QCOMPARE(log.text.SpareMemory(), std::size_t{0});
  for (int line = 0; line < kFullLog; line += kLinesPerChunk / 4) {
    QVERIFY(InsideChunks(log.text.Line(line).data(), starts));
    QCOMPARE(std::string(log.text.Line(line)), NumberedLine(line));
  }
}

// Spare memory goes before any line does.
void LogTextTest::lowerBudgetFreesSpareMemoryFirst() {
  Log log;
  log.text.SetBudget(8 * kMiB);
  AppendNumbered(log.text, 0, 2 * kFullLog);
  log.text.Clear();
  AppendNumbered(log.text, 0, kLinesPerChunk);
  QVERIFY(log.text.SpareMemory() >= 4 * kMiB);
  log.text.SetBudget(kBudget);
  QVERIFY(log.text.MemoryUsed() <= kBudget);
  QCOMPARE(log.releasedLines, 0);
  QCOMPARE(log.text.LineCount(), kLinesPerChunk);
}

// A line break (CR LF, CR, LF) and a non-ASCII character at every place
// around the sixteen bytes the scan takes a step: the lines split where the
// break is, and a line is ASCII exactly when it holds no such character.
void LogTextTest::lineBreaksAndAsciiAtEveryPlace() {
  for (const std::string_view lineBreak : {"\r\n", "\r", "\n"}) {
    for (std::size_t breakAt = 0; breakAt < 40; ++breakAt) {
      for (std::size_t wideAt = 0; wideAt < 42; wideAt += 5) {
        if (breakAt == wideAt + 1) continue;  // not inside the character
        std::string text(44, 'a');
        text.replace(wideAt, 2, "\xC3\xA9");
        text.insert(breakAt, lineBreak);
        TrafficLogText log;
        log.Append(text);
        const std::string first = text.substr(0, breakAt);
        const std::string second = text.substr(breakAt + lineBreak.size());
        const QString where = QStringLiteral("break at %1, wide at %2").arg(breakAt).arg(wideAt);
        QVERIFY2(log.LineCount() == 2, qPrintable(where));
        QVERIFY2(log.Line(0) == first && log.Line(1) == second, qPrintable(where));
        QVERIFY2(log.IsAscii(0) == (first.find('\xC3') == std::string::npos), qPrintable(where));
        QVERIFY2(log.IsAscii(1) == (second.find('\xC3') == std::string::npos), qPrintable(where));
      }
    }
  }
}

// Where a cell of a line starts: a byte a cell in ASCII, wide characters two
// cells, U+FFFD for a byte that is not UTF-8.
void LogTextTest::cellsOfLines_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<int>("cell");
  QTest::addColumn<int>("byte");
  QTest::addColumn<int>("startCell");
  QTest::newRow("ASCII") << QByteArray("abcdef") << 4 << 4 << 4;
  QTest::newRow("ASCII past its end") << QByteArray("abc") << 9 << 3 << 3;
  QTest::newRow("after a wide character") << QByteArray("\xE3\x81\x82xy") << 3 << 4 << 3;
  QTest::newRow("inside a wide character") << QByteArray("\xE3\x81\x82xy") << 1 << 3 << 2;
  QTest::newRow("after an ill-formed byte") << QByteArray("\xFFxy") << 2 << 4 << 2;
  QTest::newRow("accented letter") << QByteArray("e\xC3\xA9z") << 2 << 3 << 2;
}

void LogTextTest::cellsOfLines() {
  QFETCH(QByteArray, line);
  QFETCH(int, cell);
  QFETCH(int, byte);
  QFETCH(int, startCell);
  TrafficLogText text;
  text.Append({line.constData(), static_cast<std::size_t>(line.size())});
  const LogCell found = text.CellAt(0, cell);
  QCOMPARE(found.byte, byte);
  QCOMPARE(found.cell, startCell);
}

// A block kept as its bytes reads as the text it renders to, appended as
// UTF-8: its lines, their sizes, origins, marks, rows and cells, the text
// copied, and the releases it makes, counted in rendered bytes. It never
// takes more memory. (A block that needs a chunk of its own in one form only
// releases differently, by design: it takes a quarter of the room in Bin.)
void LogTextTest::blockKeptAsBytesReadsAsRendered_data() {
  QTest::addColumn<int>("before");  // numbered lines appended first
  QTest::addColumn<int>("mode");
  QTest::addColumn<QByteArray>("block");
  const int bin = static_cast<int>(codec::DisplayMode::Bin);
  const int normal = static_cast<int>(codec::DisplayMode::Normal);
  const QByteArray bytes("a\x00\xFF\t\r\n\nz\x7F\x80 ~\n", 13);
  QTest::newRow("an empty block, Bin") << 0 << bin << QByteArray();
  QTest::newRow("an empty block, Normal") << 0 << normal << QByteArray();
  QTest::newRow("all kinds of bytes, Bin") << 3 << bin << bytes;
  QTest::newRow("all kinds of bytes, Normal") << 3 << normal << bytes;
  QTest::newRow("LF alone, Normal") << 3 << normal << QByteArray("\n");
  QTest::newRow("a line of many rows, Normal") << 3 << normal << QByteArray(5000, '\x01');
  QTest::newRow("a block in a new chunk, Bin") << kFullLog << bin << QByteArray(kKiB, 'x');
  QTest::newRow("lines into a new chunk, Normal")
      << kFullLog - 1 << normal << QByteArray("0123456789\n").repeated(300);
  // Its escapes add more characters than a line record holds.
  QTest::newRow("six MiB of zero bytes, Normal")
      << 0 << normal << QByteArray(6 * static_cast<int>(kMiB) + 100, '\0');
}

void LogTextTest::blockKeptAsBytesReadsAsRendered() {
  QFETCH(int, before);
  QFETCH(int, mode);
  QFETCH(QByteArray, block);
  const auto displayMode = static_cast<codec::DisplayMode>(mode);
  const std::string_view bytes(block.constData(), static_cast<std::size_t>(block.size()));
  const std::string rendered =
      std::string(TrafficLogText::kBlockPrefix) + codec::RenderReceivedBlock(bytes, displayMode);
  const LineMark mark{2, 0};
  Log copied;
  Log kept;
  for (Log* log : {&copied, &kept}) {
    log->text.SetColumns(37);
    AppendNumbered(log->text, 0, before);
  }
  copied.text.Append(rendered, LineOrigin::Peer, mark);
  QVERIFY(kept.text.AppendBlock(bytes, displayMode, mark));
  kept.text.Append("after");
  copied.text.Append("after");
  QCOMPARE(kept.text.LineCount(), copied.text.LineCount());
  QCOMPARE(kept.text.RowCount(), copied.text.RowCount());
  QCOMPARE(kept.text.ReleasedBytes(), copied.text.ReleasedBytes());
  QCOMPARE(kept.releasedLines, copied.releasedLines);
  QCOMPARE(kept.releasedRows, copied.releasedRows);
  QVERIFY(kept.text.MemoryUsed() <= copied.text.MemoryUsed());
  for (std::int64_t n = 0; n < copied.text.LineCount(); ++n) {
    QCOMPARE(kept.text.Line(n), copied.text.Line(n));
    QCOMPARE(kept.text.LineSize(n), copied.text.Line(n).size());
    QCOMPARE(kept.text.IsAscii(n), copied.text.IsAscii(n));
    QCOMPARE(kept.text.FromPeer(n), copied.text.FromPeer(n));
    QVERIFY(kept.text.Mark(n) == copied.text.Mark(n));
    QCOMPARE(kept.text.FirstRow(n), copied.text.FirstRow(n));
    QCOMPARE(kept.text.LineOfRow(copied.text.FirstRow(n)), n);
    QCOMPARE(kept.text.CellAt(n, 40).byte, copied.text.CellAt(n, 40).byte);
    const std::size_t size = copied.text.LineSize(n);
    for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, 3},
                                   {2, 9},
                                   {5, size},
                                   {size / 2, size / 2 + 37},
                                   {size - std::min<std::size_t>(size, 11), size + 5}}) {
      const std::string_view part = kept.text.LinePart(n, from, to);
      QCOMPARE(part, copied.text.Line(n).substr(std::min(from, size), to - std::min(from, to)));
    }
  }
  kept.text.SetColumns(80);
  copied.text.SetColumns(80);
  const std::int64_t last = copied.text.LineCount() - 1;
  QCOMPARE(kept.text.LineOfRow(kept.text.RowCount() - 1), last);
  QCOMPARE(kept.text.FirstRow(last), copied.text.FirstRow(last));
  const LogPosition from{std::max<std::int64_t>(last - 3, 0), 1};
  QCOMPARE(kept.text.Text(from, kept.text.End()), copied.text.Text(from, copied.text.End()));
}

// Lines that leave the end of each chunk unused, three times the budget of
// them: the chunks are cut short and their memory written again. The log
// stays within its budget, keeps every line it shows whole and counts every
// byte it released.
void LogTextTest::longLinesPastTheBudget_data() {
  QTest::addColumn<QList<int>>("sizes");  // line lengths in KiB, in turn
  QTest::newRow("100 KiB lines, two to a chunk") << QList<int>{100};
  QTest::newRow("200 KiB lines, one to a chunk") << QList<int>{200};
  QTest::newRow("short and long lines in turn") << QList<int>{3, 250, 1, 90};
  QTest::newRow("a chunk of its own now and then") << QList<int>{100, 100, 300};
}

void LogTextTest::longLinesPastTheBudget() {
  QFETCH(QList<int>, sizes);
  Log log;
  std::uint64_t appended = 0;
  for (int n = 0; appended < 3 * kBudget; ++n) {
    const std::size_t size = static_cast<std::size_t>(sizes[n % sizes.size()]) * kKiB;
    const std::string line =
        NumberedLine(n).substr(0, 6) + std::string(size - 6, static_cast<char>('a' + n % 26));
    log.text.Append(line, LineOrigin::Peer);
    appended += size + 1;
    QVERIFY2(log.text.MemoryUsed() <= kBudget, qPrintable(QString::number(n)));
    QCOMPARE(std::string(log.text.Line(log.text.LineCount() - 1)), line);
  }
  QVERIFY(log.text.ReleasedBytes() > 0);
  std::uint64_t kept = 0;
  for (std::int64_t n = 1; n < log.text.LineCount(); ++n) {
    const std::string_view line = log.text.Line(n);
    QCOMPARE(line.substr(6).find_first_not_of(line[6]), std::string_view::npos);
    kept += line.size() + 1;
  }
  QCOMPARE(log.text.ReleasedBytes() + kept, appended);
  QCOMPARE(std::string(log.text.Line(0)), Released(log.text.ReleasedBytes()));
}

Q_DECLARE_METATYPE(LineMark)

// A block's client is marked on every line it breaks into; the bytes cut
// off only on its last line, where the text stops.
void LogTextTest::marksOfABlocksLines_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<LineMark>("mark");
  QTest::addColumn<QList<LineMark>>("expected");
  QTest::newRow("no mark") << QByteArray("<R> a\r\nb") << LineMark{} << QList<LineMark>{{}, {}};
  QTest::newRow("a client's block of three lines")
      << QByteArray("<R> a\r\nb\nc") << LineMark{3, 0} << QList<LineMark>{{3, 0}, {3, 0}, {3, 0}};
  QTest::newRow("a client's cut block")
      << QByteArray("<R> a\rb") << LineMark{2, 9} << QList<LineMark>{{2, 0}, {2, 9}};
  QTest::newRow("a cut block from the one server")
      << QByteArray("<R> ab") << LineMark{0, 1} << QList<LineMark>{{0, 1}};
  QTest::newRow("a block that ends in a line break")
      << QByteArray("<R> a\r\n") << LineMark{1, 4} << QList<LineMark>{{1, 0}, {1, 4}};
}

void LogTextTest::marksOfABlocksLines() {
  QFETCH(QByteArray, text);
  QFETCH(LineMark, mark);
  QFETCH(QList<LineMark>, expected);
  TrafficLogText log;
  log.Append("Accepted: 127.0.0.1:5");
  log.Append({text.constData(), static_cast<std::size_t>(text.size())}, LineOrigin::Peer, mark);
  log.Append("<L> x");
  QCOMPARE(log.LineCount(), expected.size() + 2);
  QVERIFY(log.Mark(0).Empty());
  for (qsizetype n = 0; n < expected.size(); ++n) {
    const LineMark got = log.Mark(1 + n);
    QVERIFY2(got == expected[n],
             qPrintable(QStringLiteral("line %1: %2 %3").arg(n + 1).arg(got.sender).arg(got.cut)));
  }
  QVERIFY(log.Mark(log.LineCount() - 1).Empty());
}

// A log flooded with three times its budget of lines from four clients (one
// of them unmarked), as text and as blocks kept as their bytes, some cut:
// every kept line has the mark it was written with, the marks stay within
// the budget, and a cleared log starts again with no marks.
void LogTextTest::marksStayWithTheirLinesThroughReleases() {
  const auto markOf = [](int n) {
    return LineMark{static_cast<std::uint32_t>(n % 4),
                    n % 3 == 0 ? static_cast<std::uint32_t>(n) : 0};
  };
  Log log;
  for (int n = 0; n < 3 * kFullLog; ++n) {
    const std::string line = NumberedLine(n);
    if (n % 2) {
      log.text.Append(line, LineOrigin::Peer, markOf(n));
    } else {
      QVERIFY(log.text.AppendBlock(line, codec::DisplayMode::Normal, markOf(n)));
    }
    QVERIFY2(log.text.MemoryUsed() <= kBudget, qPrintable(QString::number(n)));
  }
  QVERIFY(log.text.ReleasedBytes() > 0);
  QVERIFY(log.text.Mark(0).Empty());
  for (std::int64_t line = 1; line < log.text.LineCount(); ++line) {
    std::string_view text = log.text.Line(line);
    if (text.starts_with(TrafficLogText::kBlockPrefix)) text.remove_prefix(4);
    const int n = std::stoi(std::string(text.substr(0, 6)));
    QVERIFY2(log.text.Mark(line) == markOf(n), qPrintable(QString::number(n)));
  }
  log.text.Clear();
  log.text.Append("one", LineOrigin::Peer, {7, 0});
  log.text.Append("two", LineOrigin::Peer);
  QVERIFY(log.text.Mark(0) == (LineMark{7, 0}));
  QVERIFY(log.text.Mark(1).Empty());
}

QTEST_APPLESS_MAIN(LogTextTest)
#include "tst_log_text.moc"
