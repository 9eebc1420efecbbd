// SPDX-License-Identifier: MIT
// Flood ingest: a loopback peer sends 256 MiB (or --mib N) as fast as it can
// to the real window (offscreen), once per display mode and kind of data.
// Prints the rate from the first byte sent to the last "<R> " line appended,
// its ratio to socat reading the same data from the same kind of sender into
// /dev/null (with its default 8 KiB buffer and with a 1 MiB one), the longest
// gap between event-loop turns and the longest paint, the memory the flood
// added (the log's own and the process's peak resident size) per logged
// character and per received byte, and how long posted key and wheel events
// wait while the flood runs. Socat runs take turns with the window's floods,
// so that both meet the same load of a shared machine.
//
// "bench_flood budget <MiB> [<budget MiB>]" floods instead that many MiB of
// random bytes in Bin mode, made while they are sent, past the log's memory
// budget (the default one, or the one given): peak RSS against the budget,
// rate over the whole flood and from the first release on, longest stall, the
// Released: line, whether the log still ends with the flood's end, and the
// history it keeps: the received bytes its lines still show. Run it also
// under a limit: prlimit --as=2147483648 bench_flood budget 768.
//
// bench/compare.py runs this program of two builds in turns and prints the
// figures side by side with their ratios.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPointingDevice>
#include <QProcess>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "Harness.h"
#include "SocketComponents.h"

namespace {

using bench::Clock;

constexpr int kProbeInterval = 20;  // ms between posted inputs

// CPU time the calling thread has used.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// CPU time of the children that have ended and been waited for.
double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Milliseconds of CPU per MiB of `bytes`.
double MsPerMiB(double seconds, std::size_t bytes) {
  return bytes ? 1000 * seconds / (double(bytes) / double(1 << 20)) : 0;
}

struct Mode {
  const char* name;
  QRadioButton* TForm1::*radio;
  codec::DisplayMode mode;
};

struct Kind {
  const char* name;
  std::string data;
};

struct Latencies {
  std::vector<double> ms;
  int moved = 0;  // inputs after which the log showed an earlier row

  double Median() const {
    if (ms.empty()) return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
  double Worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// Marks the end of one posted input; it arrives once the input has been handled.
class Marker : public QEvent {
 public:
  Marker(Latencies* input, Clock::time_point at) : QEvent(QEvent::User), kind(input), posted(at) {}
  Latencies* kind;
  Clock::time_point posted;
};

// A thread of its own posts to the log, every interval, a key or wheel event
// as the window system would deliver one, then a marker: input arrives at any
// moment, also while a read event is being handled. Cycles through PageUp,
// Ctrl+End and a wheel turn upwards; an input "moved" the view when the scroll
// bar went below its end while it was handled.
class InputProber : public QObject {
 public:
  explicit InputProber(TrafficLog& log)
      : log_(log),
        keyboard_(QInputDevice::primaryKeyboard()),
        mouse_(QPointingDevice::primaryPointingDevice()) {
    log_.installEventFilter(this);
    log_.viewport()->installEventFilter(this);
    QScrollBar* bar = log_.verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
      if (handling_ && value < bar->maximum()) moved_ = true;
    });
  }
  ~InputProber() override { Stop(); }
  void Start() {
    running_ = true;
    thread_ = std::thread([this] { PostInputs(); });
  }
  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  Latencies pageUp, end, wheel;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::Wheel) handling_ = true;
    return false;
  }
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) return QObject::event(event);
    const auto* marker = static_cast<Marker*>(event);
    marker->kind->ms.push_back(bench::Ms(Clock::now() - marker->posted));
    marker->kind->moved += moved_;
    handling_ = moved_ = false;
    return true;
  }

 private:
  void PostInputs() {
    std::unique_lock lock(mutex_);
    for (int step = 0; !wake_.wait_for(lock, std::chrono::milliseconds(kProbeInterval),
                                       [this] { return !running_; });
         ++step) {
      const auto posted = Clock::now();
      QCoreApplication::postEvent(this, new Marker(PostInput(step % 3), posted));
    }
  }

  Latencies* PostInput(int step) {
    if (step == 2) {
      const QPointF at(20, 20);
      QCoreApplication::postEvent(
          log_.viewport(),
          new QWheelEvent(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false, Qt::MouseEventNotSynthesized, mouse_));
      return &wheel;
    }
    const int key = step == 0 ? Qt::Key_PageUp : Qt::Key_End;
    const auto modifiers = step == 0 ? Qt::NoModifier : Qt::ControlModifier;
    for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QCoreApplication::postEvent(
          &log_, new QKeyEvent(type, key, modifiers, 0, 0, 0, QString(), false, 1, keyboard_));
    }
    return step == 0 ? &pageUp : &end;
  }

  TrafficLog& log_;
  const QInputDevice* keyboard_;
  const QPointingDevice* mouse_;
  bool handling_ = false;
  bool moved_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
};

// The longest paint of the log's view while it runs.
class PaintMeter : public QObject {
 public:
  explicit PaintMeter(QWidget& view) : view_(view) { view_.installEventFilter(this); }
  ~PaintMeter() override { view_.removeEventFilter(this); }
  double WorstMs() const { return worst_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Paint || painting_) return false;
    painting_ = true;
    const auto start = Clock::now();
    QCoreApplication::sendEvent(&view_, event);
    worst_ = std::max(worst_, bench::Ms(Clock::now() - start));
    painting_ = false;
    return true;
  }

 private:
  QWidget& view_;
  bool painting_ = false;
  double worst_ = 0;
};

// Characters a byte leaves in the log in Normal mode; the CR LF written after
// "\n" only breaks the line.
std::size_t NormalCharacters(unsigned char byte) {
  if (byte == '\t' || byte == '\n' || byte == '\r') return 2;
  return byte >= 0x20 && byte <= 0x7E ? 1 : 4;
}

// The bytes the "<R> " lines must hold in all, when it can be told without
// knowing how the reads divided the data.
std::optional<std::size_t> ExpectedLogBytes(const std::string& data, codec::DisplayMode mode,
                                            std::size_t reads) {
  std::size_t bytes = 4 * reads;
  if (mode == codec::DisplayMode::Bin) return bytes + 4 * data.size();
  if (mode == codec::DisplayMode::Normal) {
    for (const char c : data) bytes += NormalCharacters(static_cast<unsigned char>(c));
    return bytes;
  }
  for (const char c : data) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0 || byte >= 0x80) return std::nullopt;  // cut at a zero; not UTF-8
    bytes += byte != '\r' && byte != '\n';
  }
  return bytes;
}

struct Figures {
  double mbps = 0;
  // The window's thread's CPU time per MiB: steadier than the rate on a
  // machine that others load.
  double cpuMsPerMiB = 0;
  bool ended = false;
  std::size_t reads = 0;
  double worstReadMs = 0;
  double worstStallMs = 0;
  double worstPaintMs = 0;
  std::size_t peakRss = 0;
  // Peak resident size less the resident size before the flood.
  std::size_t rssGrowth = 0;
  // The log's MemoryUsed() after the flood less before it.
  std::size_t logGrowth = 0;
  std::size_t characters = 0;
  const char* verified = "n/a";
  Latencies pageUp, end, wheel;
};

// Time allowed for a flood of `bytes`: a minute, and a second more for each MiB.
int TimeoutMs(std::size_t bytes) {
  return 60000 + static_cast<int>(std::min<std::size_t>(bytes >> 20, 3600) * 1000);
}

// Runs the event loop while the sender floods the window, with the stall meter
// and the input prober running.
void RunFlood(TForm1& form, peer::Connection peer, const std::string& data,
              const bench::ReadWatch& watch, Figures& figures) {
  bench::StallMeter stall;
  InputProber prober(*form.Memo);
  const PaintMeter paint(*form.Memo->viewport());
  stall.Start();
  prober.Start();
  const double cpu = ThreadCpuSeconds();
  bench::Sender sender(std::move(peer), data);
  figures.ended = bench::RunUntil([&] { return watch.ended; }, TimeoutMs(data.size()));
  figures.cpuMsPerMiB = MsPerMiB(ThreadCpuSeconds() - cpu, data.size());
  if (!figures.ended) std::fprintf(stderr, "the flood did not end in time\n");
  stall.Stop();
  prober.Stop();
  sender.Join();
  figures.mbps = bench::MegabytesPerSecond(data.size(), watch.last - sender.Started());
  figures.worstStallMs = stall.WorstGapMs();
  figures.worstPaintMs = paint.WorstMs();
  figures.pageUp = prober.pageUp;
  figures.end = prober.end;
  figures.wheel = prober.wheel;
}

// Whether the log's lines hold exactly what the data renders to: "n/a" where
// that cannot be told, "released" where the log let lines go.
const char* Verify(const TrafficLog& log, const Kind& kind, const Mode& mode,
                   const bench::ReadWatch& watch, std::int64_t firstLine) {
  if (log.Content().ReleasedBytes() > 0) return "released";
  const auto expected = ExpectedLogBytes(kind.data, mode.mode, watch.reads);
  if (!expected) return "n/a";
  return *expected == bench::BytesIn(log, firstLine, watch.lastLine) ? "yes" : "NO";
}

// One flood into a new window. Memory is measured from just before the flood:
// the heap's free pages given back first, so that what earlier floods freed
// is not reused unseen, and the peak brought down to the resident size.
Figures Flood(const Kind& kind, const Mode& mode) {
  Figures figures;
  auto [form, peer] = bench::ConnectedForm(mode.radio);
  if (!peer.IsOpen()) return figures;
  const bench::ReadWatch watch(*form);
  const std::int64_t firstLine = form->Memo->LineCount();
  const std::size_t logBefore = form->Memo->MemoryUsed();
  bench::ReturnFreeHeap();
  if (!bench::ResetPeakResident()) std::fprintf(stderr, "the peak RSS could not be reset\n");
  const std::size_t before = bench::ResidentBytes();
  RunFlood(*form, std::move(peer), kind.data, watch, figures);
  figures.peakRss = bench::PeakResidentBytes();
  figures.rssGrowth = figures.peakRss - std::min(before, figures.peakRss);
  const std::size_t logAfter = form->Memo->MemoryUsed();
  figures.logGrowth = logAfter - std::min(logBefore, logAfter);
  figures.reads = watch.reads;
  figures.worstReadMs = watch.worstMs;
  figures.verified = figures.ended ? Verify(*form->Memo, kind, mode, watch, firstLine) : "TIMEOUT";
  if (form->Memo->Content().ReleasedBytes() == 0)
    figures.characters = bench::CharactersIn(*form->Memo, firstLine, watch.lastLine);
  return figures;
}

struct SocatRun {
  double mbps = 0;
  double cpuMsPerMiB = 0;
};

// The same data read by socat into /dev/null, with its default buffer (8 KiB)
// or a 1 MiB one, from the same kind of sender as the window's: the rate from
// the first byte sent to socat's exit, and socat's CPU time.
SocatRun Socat(const std::string& data, bool bigBuffer) {
  const peer::Listener listener;
  QStringList arguments{QStringLiteral("-u")};
  if (bigBuffer) arguments << QStringLiteral("-b") << QStringLiteral("1048576");
  arguments << QStringLiteral("TCP:127.0.0.1:%1").arg(listener.Port())
            << QStringLiteral("OPEN:/dev/null");
  const double cpu = ChildrenCpuSeconds();
  QProcess socat;
  socat.start(QStringLiteral("socat"), arguments);
  peer::Connection peer;
  bench::RunUntil([&] { return (peer = listener.Accept()).IsOpen(); }, 5000);
  if (!peer.IsOpen()) return {};
  bench::Sender sender(std::move(peer), data);
  socat.waitForFinished(TimeoutMs(data.size()));
  const auto end = Clock::now();
  sender.Join();
  if (socat.exitStatus() != QProcess::NormalExit || socat.exitCode() != 0) return {};
  return {bench::MegabytesPerSecond(data.size(), end - sender.Started()),
          MsPerMiB(ChildrenCpuSeconds() - cpu, data.size())};
}

// The best socat runs seen: with the default buffer, and with -b 1048576.
struct Ceilings {
  SocatRun small;
  SocatRun big;
  void Measure(const std::string& data) {
    Keep(small, Socat(data, false));
    Keep(big, Socat(data, true));
  }
  static void Keep(SocatRun& best, const SocatRun& run) {
    best.mbps = std::max(best.mbps, run.mbps);
    if (run.mbps > 0 && (best.cpuMsPerMiB == 0 || run.cpuMsPerMiB < best.cpuMsPerMiB))
      best.cpuMsPerMiB = run.cpuMsPerMiB;
  }
};

constexpr double kMiB = 1 << 20;
constexpr int kSocatRuns = 3;
// Below this many characters the log's fixed reserve (a text chunk, a block of
// line records) outweighs its text, and a per-character figure says nothing.
constexpr std::size_t kFewCharacters = std::size_t{1} << 20;

void PrintIngestHeader(const Kind& kind, const Ceilings& ceilings) {
  std::printf(
      "\n%s data, socat into /dev/null, best of %d: default buffer (8 KiB) %.0f MB/s, "
      "-b 1048576 %.0f MB/s; socat's CPU %.2f and %.2f ms/MiB\n",
      kind.name, kSocatRuns, ceilings.small.mbps, ceilings.big.mbps, ceilings.small.cpuMsPerMiB,
      ceilings.big.cpuMsPerMiB);
  std::printf("%-6s %-6s %6s %5s %5s %7s %6s %8s %8s %9s %8s %8s %10s %7s %7s %6s %6s %5s\n",
              "data", "mode", "MB/s", "x8K", "x1M", "cpu/MiB", "reads", "read-max", "stall",
              "paint-max", "peak-RSS", "growth", "characters", "RSS/ch", "log/ch", "RSS/B", "log/B",
              "exact");
}

double Ratio(double value, double to) {
  return to > 0 ? value / to : 0;
}

void PrintIngestRow(const Kind& kind, const Mode& mode, const Figures& f, const Ceilings& c) {
  std::printf(
      "%-6s %-6s %6.0f %4.2fx %4.2fx %5.2fms %6zu %6.1fms %6.1fms %7.1fms %5.0fMiB %5.0fMiB %10zu ",
      kind.name, mode.name, f.mbps, Ratio(f.mbps, c.small.mbps), Ratio(f.mbps, c.big.mbps),
      f.cpuMsPerMiB, f.reads, f.worstReadMs, f.worstStallMs, f.worstPaintMs,
      double(f.peakRss) / kMiB, double(f.rssGrowth) / kMiB, f.characters);
  if (f.characters < kFewCharacters) {
    std::printf("%7s %7s ", "-", "-");
  } else {
    std::printf("%6.2fB %6.2fB ", double(f.rssGrowth) / double(f.characters),
                double(f.logGrowth) / double(f.characters));
  }
  const double received = double(kind.data.size());
  std::printf("%5.2fB %5.2fB %5s\n", double(f.rssGrowth) / received, double(f.logGrowth) / received,
              f.verified);
}

void PrintInputRow(const Kind& kind, const Mode& mode, const Figures& f) {
  const auto cell = [](const Latencies& l, bool moves) {
    std::printf("  %5.1f %5.1f ", l.Median(), l.Worst());
    if (moves) {
      std::printf("%3d/%-3zu", l.moved, l.ms.size());
    } else {
      std::printf("%3s/%-3zu", "-", l.ms.size());
    }
  };
  std::printf("%-6s %-6s", kind.name, mode.name);
  cell(f.pageUp, true);
  cell(f.end, false);
  cell(f.wheel, true);
  std::printf("\n");
}

struct Run {
  const Kind* kind;
  const Mode* mode;
  Figures figures;
};

void PrintInputTable(const std::vector<Run>& runs) {
  std::printf(
      "\nInput during the flood, posted every %d ms from another thread (ms: median, "
      "worst; inputs that moved the view / inputs)\n",
      kProbeInterval);
  std::printf("%-13s  %-19s  %-19s  %-19s\n", "", "PageUp", "Ctrl+End", "wheel up");
  for (const Run& run : runs) PrintInputRow(*run.kind, *run.mode, run.figures);
}

void PrintLegend(std::size_t mib) {
  std::printf(
      "\nMB/s: %zu MiB / (first byte sent .. last \"<R> \" line appended); x8K, x1M: that "
      "rate\nover socat's best with its default 8 KiB buffer and with -b 1048576. cpu/MiB: "
      "the window's\nthread's CPU time per MiB received (socat's: its least of the runs). A "
      "log that grows\nby a byte per received byte is bound by the rate of newly mapped "
      "memory above.\n"
      "read-max: longest read event; stall: longest gap between event-loop turns (1 ms "
      "timer);\npaint-max: longest paint of the log (a first paint of characters the font "
      "lacks waits for\nfallback fonts). peak-RSS: peak resident size during the flood; "
      "growth: peak-RSS less the\nresident size just before it (the heap's free pages "
      "given back first). RSS/ch, log/ch:\nthat growth, and the growth of the log's own "
      "memory (MemoryUsed, spare included), per\nlogged character (\"-\" for logs under "
      "1 Mi characters); RSS/B, log/B: the same per\nreceived byte. exact: the lines hold "
      "exactly what the data renders to (n/a where zero\nbytes cut the text; \"released\" "
      "where the log let lines go).\n",
      mib);
}

// Sends size random bytes, made a mebibyte at a time as they are sent, from a
// thread of its own, then closes the socket; keeps the last bytes sent.
class StreamSender {
 public:
  StreamSender(peer::Connection peer, std::size_t size)
      : started_(Clock::now()), peer_(std::move(peer)) {
    ::fcntl(peer_.fd(), F_SETFL, ::fcntl(peer_.fd(), F_GETFL) & ~O_NONBLOCK);
    thread_ = std::thread([this, size] { Send(peer_.fd(), size); });
  }
  ~StreamSender() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  Clock::time_point Started() const { return started_; }
  const std::string& Tail() const { return tail_; }

 private:
  void Send(int fd, std::size_t size) {
    std::mt19937_64 random(7);
    std::string piece(std::size_t{1} << 20, '\0');
    for (std::size_t left = size; left > 0;) {
      piece.resize(std::min(left, std::size_t{1} << 20));
      for (std::size_t at = 0; at + 8 <= piece.size(); at += 8) {
        const std::uint64_t word = random();
        std::memcpy(piece.data() + at, &word, 8);
      }
      for (std::size_t sent = 0; sent < piece.size();) {
        const ssize_t n = ::send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
      left -= piece.size();
    }
    tail_ = piece.substr(piece.size() - std::min<std::size_t>(piece.size(), 64));
    peer_.Close();
  }
  Clock::time_point started_;
  peer::Connection peer_;
  std::thread thread_;
  std::string tail_;
};

// Bytes of log text from a line to the end, a line end counted as one.
std::uint64_t LogBytes(const TrafficLogText& text, std::int64_t from) {
  std::uint64_t bytes = 0;
  for (std::int64_t line = from; line < text.LineCount(); ++line)
    bytes += bench::LineLength(text, line) + 1;
  return bytes;
}

std::string BinText(std::string_view bytes) {
  std::string text;
  char hex[8];
  for (const char c : bytes) {
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
    text += hex;
  }
  return text;
}

// Whether the log holds every byte of the flood or says how many it
// released: released + kept is what was logged, and the last "<R> " line
// (before the Disconnected line and its empty line) ends with the flood's end.
// Lines are copied where they are held past another Line() call, which may
// render its line into the same place.
void CheckBudgetLog(const TrafficLogText& text, std::uint64_t before, std::size_t reads,
                    std::size_t size, const std::string& tail) {
  const std::int64_t last = text.LineCount() - 3;
  const std::string closing(text.Line(last + 1));
  const std::uint64_t expected =
      before + 5 * std::uint64_t{reads} + 4 * std::uint64_t{size} + closing.size() + 2;
  const std::uint64_t logged = text.ReleasedBytes() + LogBytes(text, text.ReleasedBytes() ? 1 : 0);
  const std::string lastRead(text.Line(last));
  const std::string first(text.Line(0));
  const std::size_t shown =
      std::min(tail.size(), lastRead.size() > 4 ? (lastRead.size() - 4) / 4 : 0);
  const std::string wanted = BinText(std::string_view(tail).substr(tail.size() - shown));
  std::printf("  line 0: \"%s\"\n", first.c_str());
  std::printf("  released + kept = logged: %s (%llu + %llu of %llu)\n",
              logged == expected ? "yes" : "NO",
              static_cast<unsigned long long>(text.ReleasedBytes()),
              static_cast<unsigned long long>(logged - text.ReleasedBytes()),
              static_cast<unsigned long long>(expected));
  std::printf("  ends with the flood's last bytes: %s; closing line \"%s\"\n",
              lastRead.ends_with(wanted) && !wanted.empty() ? "yes" : "NO", closing.c_str());
}

// The received bytes the log's kept lines still show: in Bin mode a block's
// line is "<R> " and four characters a byte. Counted from the text the lines
// give, however the log stores it.
struct History {
  std::uint64_t bytes = 0;
  std::int64_t lines = 0;
  // Whether every "<R> " line had whole four-character escapes.
  bool whole = true;
};

History ShownHistory(const TrafficLogText& text) {
  History history;
  for (std::int64_t line = 0; line < text.LineCount(); ++line) {
    if (!text.Line(line).starts_with("<R> ")) continue;
    const std::size_t size = bench::LineLength(text, line);
    history.bytes += (size - 4) / 4;
    history.whole = history.whole && (size - 4) % 4 == 0;
    ++history.lines;
  }
  return history;
}

void PrintHistory(const TrafficLogText& text) {
  const History history = ShownHistory(text);
  const double shown = double(history.bytes) / kMiB;
  std::printf(
      "  history: %.1f MiB of received bytes still shown (%.3f MiB per MiB of budget; "
      "%lld \"<R> \" lines%s)\n",
      shown, shown / (double(text.Budget()) / kMiB), static_cast<long long>(history.lines),
      history.whole ? "" : ", some NOT whole");
}

// Notes the first read after which the log had released lines: when it
// ended, and how many bytes of the flood had been received by then.
class FirstRelease {
 public:
  FirstRelease(TForm1& form, std::uint64_t before) : text_(form.Memo->Content()), before_(before) {
    const auto read = form.ClientSocket->OnRead;
    form.ClientSocket->OnRead = [this, read](QObject* sender, vx::TCustomWinSocket* socket) {
      read(sender, socket);
      ++reads_;
      if (!seen && text_.ReleasedBytes() > 0) Note();
      cpuEnd = ThreadCpuSeconds();
    };
  }
  bool seen = false;
  Clock::time_point at;
  std::uint64_t received = 0;
  // The window's thread's CPU time at the first release and the last read.
  double cpuAt = 0;
  double cpuEnd = 0;

 private:
  // A read of n bytes adds "<R> ", 4 n characters and a line end.
  void Note() {
    seen = true;
    at = Clock::now();
    cpuAt = ThreadCpuSeconds();
    const std::uint64_t logged = text_.ReleasedBytes() + LogBytes(text_, 1);
    received = (logged - before_ - 5 * reads_) / 4;
  }
  const TrafficLogText& text_;
  std::uint64_t before_;
  std::uint64_t reads_ = 0;
};

void PrintPastBudget(const FirstRelease& release, std::size_t size, Clock::time_point last) {
  if (!release.seen) {
    std::printf("  past the budget: no release\n");
    return;
  }
  const double mib = double(size - release.received) / kMiB;
  std::printf("  past the budget: %.0f MB/s (from the first release, after %.0f MiB, on)\n",
              bench::MegabytesPerSecond(size - release.received, last - release.at),
              double(release.received) / kMiB);
  std::printf("  past the budget: window thread CPU %.2f ms per MiB received\n",
              1000 * (release.cpuEnd - release.cpuAt) / mib);
}

void BudgetFlood(std::size_t mib, std::size_t budgetMiB) {
  auto [form, peer] = bench::ConnectedForm(&TForm1::RadioBin);
  if (!peer.IsOpen()) return;
  if (budgetMiB > 0) form->Memo->SetBudget(budgetMiB << 20);
  const TrafficLogText& text = form->Memo->Content();
  const bench::ReadWatch watch(*form);
  const std::uint64_t before = LogBytes(text, 0);
  const FirstRelease release(*form, before);
  bench::ReturnFreeHeap();
  if (!bench::ResetPeakResident()) std::fprintf(stderr, "the peak RSS could not be reset\n");
  const std::size_t rssBefore = bench::ResidentBytes();
  bench::StallMeter stall;
  stall.Start();
  StreamSender sender(std::move(peer), mib << 20);
  if (!bench::RunUntil([&] { return watch.ended; }, 3600 * 1000)) std::printf("  did not end\n");
  stall.Stop();
  sender.Join();
  const double budget = double(text.Budget()) / kMiB;
  std::printf("Budget flood: %zu MiB of random bytes in Bin mode, log budget %.0f MiB\n", mib,
              budget);
  std::printf("  %.0f MB/s, %zu reads, longest read %.1f ms, longest stall %.1f ms\n",
              bench::MegabytesPerSecond(mib << 20, watch.last - sender.Started()), watch.reads,
              watch.worstMs, stall.WorstGapMs());
  PrintPastBudget(release, mib << 20, watch.last);
  const double peak = double(bench::PeakResidentBytes()) / kMiB;
  std::printf(
      "  peak RSS %.0f MiB (before the flood %.0f MiB; growth %.0f MiB of a %.0f MiB budget: %s)\n",
      peak, double(rssBefore) / kMiB, peak - double(rssBefore) / kMiB, budget,
      peak - double(rssBefore) / kMiB <= budget ? "within" : "ABOVE");
  std::printf("  log memory at the end %.0f MiB\n", double(form->Memo->MemoryUsed()) / kMiB);
  CheckBudgetLog(text, before, watch.reads, mib << 20, sender.Tail());
  PrintHistory(text);
}

// How fast this machine writes `bytes` of newly mapped memory, a quarter MiB
// (about a read's worth) at a time: what a log pays as it grows, whatever it
// stores. With 4 KiB pages, or with the huge pages MADV_HUGEPAGE asks for.
double FreshMemoryMbps(std::size_t bytes, bool huge) {
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return 0;
  if (huge) ::madvise(mapped, bytes, MADV_HUGEPAGE);
  constexpr std::size_t kPiece = std::size_t{256} << 10;
  const auto start = Clock::now();
  for (std::size_t at = 0; at < bytes; at += kPiece)
    std::memset(static_cast<char*>(mapped) + at, 'x', std::min(kPiece, bytes - at));
  const double mbps = bench::MegabytesPerSecond(bytes, Clock::now() - start);
  ::munmap(mapped, bytes);
  return mbps;
}

// The ingest table's arguments: "--mib N" sets the flood's size; names, if
// any, pick kinds or modes ("random Bin").
struct Options {
  std::size_t mib = 256;
  QStringList names;
};

Options ParseOptions() {
  Options options;
  const QStringList arguments = QCoreApplication::arguments().mid(1);
  for (qsizetype at = 0; at < arguments.size(); ++at) {
    if (arguments[at] == QLatin1String("--mib") && at + 1 < arguments.size()) {
      options.mib = std::max<std::size_t>(1, arguments[++at].toULongLong());
    } else {
      options.names << arguments[at];
    }
  }
  return options;
}

// Floods the window once per picked mode, socat's runs taking turns with them.
void IngestKind(const Kind& kind, const std::vector<const Mode*>& modes, std::vector<Run>& runs) {
  Ceilings ceilings;
  const std::size_t first = runs.size();
  const std::size_t turns = std::max<std::size_t>(kSocatRuns, modes.size());
  for (std::size_t turn = 0; turn < turns; ++turn) {
    if (turn < kSocatRuns) ceilings.Measure(kind.data);
    if (turn < modes.size()) runs.push_back({&kind, modes[turn], Flood(kind, *modes[turn])});
  }
  PrintIngestHeader(kind, ceilings);
  for (std::size_t run = first; run < runs.size(); ++run)
    PrintIngestRow(kind, *runs[run].mode, runs[run].figures, ceilings);
  std::fflush(stdout);
}

void Ingest(const Options& options) {
  const std::size_t bytes = options.mib << 20;
  const Kind kinds[] = {{"random", bench::RandomBytes(bytes, 1)},
                        {"text", bench::TextLines(bytes, 2)}};
  static const Mode modes[] = {{"Normal", &TForm1::RadioNormal, codec::DisplayMode::Normal},
                               {"Text", &TForm1::RadioText, codec::DisplayMode::Text},
                               {"Bin", &TForm1::RadioBin, codec::DisplayMode::Bin}};
  std::vector<const Mode*> picked;
  for (const Mode& mode : modes)
    if (bench::Picked(options.names, mode.name, modes)) picked.push_back(&mode);
  std::printf("Flood ingest: %zu MiB from a loopback peer to the window's client (offscreen)\n",
              options.mib);
  std::printf(
      "Goals: every mode >= 1.00x socat with its default buffer (x8K); <= 1.2 B of memory per "
      "received byte\n(log/B and RSS/B); stall <= 50 ms\n");
  std::printf(
      "Memory newly mapped, %zu MiB written: %.0f MB/s with 4 KiB pages, %.0f MB/s with "
      "MADV_HUGEPAGE\n",
      options.mib, FreshMemoryMbps(bytes, false), FreshMemoryMbps(bytes, true));
  std::vector<Run> runs;
  for (const Kind& kind : kinds)
    if (bench::Picked(options.names, kind.name, kinds)) IngestKind(kind, picked, runs);
  PrintInputTable(runs);
  PrintLegend(options.mib);
}

}  // namespace

int main(int argc, char** argv) {
  vx::RaiseDescriptorLimit();
  bench::UseOffscreenPlatform();
  QApplication app(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "budget") {
    BudgetFlood(argc > 2 ? std::stoul(argv[2]) : 4096, argc > 3 ? std::stoul(argv[3]) : 0);
    return 0;
  }
  Ingest(ParseOptions());
  return 0;
}
