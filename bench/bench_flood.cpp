// SPDX-License-Identifier: MIT
// Flood ingest: a loopback peer sends 64 MiB as fast as it can to the real
// window (offscreen), once per display mode and kind of data. Prints the rate
// from the first byte sent to the last "<R> " line appended, the longest gap
// between event-loop turns and the longest paint, memory per logged character
// and per received byte, how long posted key and wheel events wait while the
// flood runs, and the same 64 MiB read by socat into /dev/null as the ceiling.
//
// "bench_flood budget <MiB> [<budget MiB>]" floods instead that many MiB of
// random bytes in Bin mode (four bytes of log text each), made while they are
// sent, past the log's memory budget (the default one, or the one given):
// peak RSS against the budget, rate over the whole flood and from the first
// release on, longest stall, the Released: line and whether the log still
// ends with the flood's end. Run it also under a limit:
// prlimit --as=2147483648 bench_flood budget 768.
//
// bench/compare.py runs this program of two builds in turns and prints the
// figures side by side with their ratios.
#include <fcntl.h>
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
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "Harness.h"
#include "SocketComponents.h"

namespace {

using bench::Clock;

constexpr std::size_t kFloodBytes = std::size_t{64} << 20;
constexpr int kProbeInterval = 20;  // ms between posted inputs
constexpr int kTimeout = 60000;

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
  std::size_t reads = 0;
  double worstReadMs = 0;
  double worstStallMs = 0;
  double worstPaintMs = 0;
  std::size_t peakRss = 0;
  std::size_t rssGrowth = 0;
  std::size_t characters = 0;
  std::size_t logMemory = 0;
  const char* verified = "n/a";
  Latencies pageUp, end, wheel;
};

// Runs the event loop while the sender floods the window, with the stall meter
// and the input prober running.
void RunFlood(TForm1& form, peer::Connection peer, const std::string& data,
              const bench::ReadWatch& watch, Figures& figures) {
  bench::StallMeter stall;
  InputProber prober(*form.Memo);
  const PaintMeter paint(*form.Memo->viewport());
  stall.Start();
  prober.Start();
  bench::Sender sender(std::move(peer), data);
  if (!bench::RunUntil([&] { return watch.ended; }, kTimeout)) {
    std::fprintf(stderr, "the flood did not end in time\n");
  }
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

Figures Flood(const Kind& kind, const Mode& mode) {
  Figures figures;
  auto [form, peer] = bench::ConnectedForm(mode.radio);
  if (!peer.IsOpen()) return figures;
  const bench::ReadWatch watch(*form);
  const std::int64_t firstLine = form->Memo->LineCount();
  bench::ResetPeakResident();
  const std::size_t before = bench::ResidentBytes();
  RunFlood(*form, std::move(peer), kind.data, watch, figures);
  figures.peakRss = bench::PeakResidentBytes();
  figures.rssGrowth = figures.peakRss - std::min(before, figures.peakRss);
  figures.reads = watch.reads;
  figures.worstReadMs = watch.worstMs;
  figures.characters = bench::CharactersIn(*form->Memo, firstLine, watch.lastLine);
  figures.logMemory = form->Memo->MemoryUsed();
  if (const auto expected = ExpectedLogBytes(kind.data, mode.mode, watch.reads)) {
    const bool same = *expected == bench::BytesIn(*form->Memo, firstLine, watch.lastLine);
    figures.verified = same ? "yes" : "NO";
  }
  return figures;
}

// The same data read by socat into /dev/null, a mebibyte a read: the time
// from the first byte sent to socat's exit.
double SocatMbps(const std::string& data) {
  const peer::Listener listener;
  QProcess socat;
  socat.start(
      QStringLiteral("socat"),
      {QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("1048576"),
       QStringLiteral("TCP:127.0.0.1:%1").arg(listener.Port()), QStringLiteral("OPEN:/dev/null")});
  peer::Connection peer;
  bench::RunUntil([&] { return (peer = listener.Accept()).IsOpen(); }, 5000);
  if (!peer.IsOpen()) return 0;
  bench::Sender sender(std::move(peer), data);
  socat.waitForFinished(kTimeout);
  const auto end = Clock::now();
  sender.Join();
  if (socat.exitStatus() != QProcess::NormalExit || socat.exitCode() != 0) return 0;
  return bench::MegabytesPerSecond(data.size(), end - sender.Started());
}

// The best of three socat runs.
double CeilingMbps(const std::string& data) {
  double best = 0;
  for (int run = 0; run < 3; ++run) best = std::max(best, SocatMbps(data));
  return best;
}

constexpr double kMiB = 1 << 20;
// Below this many characters the log's fixed reserve (a text chunk, a block of
// line records) outweighs its text, and a per-character figure says nothing.
constexpr std::size_t kFewCharacters = std::size_t{1} << 20;

void PrintIngestHeader() {
  std::printf("%-6s %-6s %6s %6s %5s %8s %8s %9s %8s %8s %10s %7s %7s %6s %6s %5s\n", "data",
              "mode", "MB/s", "of-max", "reads", "read-max", "stall", "paint-max", "peak-RSS",
              "growth", "characters", "RSS/ch", "log/ch", "RSS/B", "log/B", "exact");
}

void PrintIngestRow(const Kind& kind, const Mode& mode, const Figures& f, double ceiling) {
  std::printf("%-6s %-6s %6.0f %5.1f%% %5zu %6.1fms %6.1fms %7.1fms %5.0fMiB %5.0fMiB %10zu ",
              kind.name, mode.name, f.mbps, 100 * f.mbps / ceiling, f.reads, f.worstReadMs,
              f.worstStallMs, f.worstPaintMs, double(f.peakRss) / kMiB, double(f.rssGrowth) / kMiB,
              f.characters);
  if (f.characters < kFewCharacters) {
    std::printf("%7s %7s ", "-", "-");
  } else {
    std::printf("%6.2fB %6.2fB ", double(f.rssGrowth) / double(f.characters),
                double(f.logMemory) / double(f.characters));
  }
  const double received = double(kind.data.size());
  std::printf("%5.2fB %5.2fB %5s\n", double(f.rssGrowth) / received, double(f.logMemory) / received,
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

void PrintLegend() {
  std::printf(
      "\nMB/s: 64 MiB / (first byte sent .. last \"<R> \" line appended); of-max: of the "
      "ceiling.\nread-max: longest read event; stall: longest gap between event-loop "
      "turns (1 ms timer);\npaint-max: longest paint of the log (a first paint of "
      "characters the font lacks waits for\nfallback fonts). peak-RSS, growth: peak "
      "resident size, and its growth over the flood;\nRSS/ch: growth per logged "
      "character; log/ch: the log's own memory per character (\"-\" for\nlogs under 1 Mi "
      "characters); RSS/B, log/B: the same per received byte.\nexact: the lines hold "
      "exactly what the data renders to (n/a where zero bytes cut the text).\n");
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
    bytes += text.Line(line).size() + 1;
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
void CheckBudgetLog(const TrafficLogText& text, std::uint64_t before, std::size_t reads,
                    std::size_t size, const std::string& tail) {
  const std::int64_t last = text.LineCount() - 3;
  const std::string_view closing = text.Line(last + 1);
  const std::uint64_t expected =
      before + 5 * std::uint64_t{reads} + 4 * std::uint64_t{size} + closing.size() + 2;
  const std::uint64_t logged = text.ReleasedBytes() + LogBytes(text, text.ReleasedBytes() ? 1 : 0);
  const std::string_view lastRead = text.Line(last);
  const std::size_t shown =
      std::min(tail.size(), lastRead.size() > 4 ? (lastRead.size() - 4) / 4 : 0);
  const std::string wanted = BinText(std::string_view(tail).substr(tail.size() - shown));
  std::printf("  line 0: \"%.*s\"\n", static_cast<int>(text.Line(0).size()), text.Line(0).data());
  std::printf("  released + kept = logged: %s (%llu + %llu of %llu)\n",
              logged == expected ? "yes" : "NO",
              static_cast<unsigned long long>(text.ReleasedBytes()),
              static_cast<unsigned long long>(logged - text.ReleasedBytes()),
              static_cast<unsigned long long>(expected));
  std::printf("  ends with the flood's last bytes: %s; closing line \"%.*s\"\n",
              lastRead.ends_with(wanted) && !wanted.empty() ? "yes" : "NO",
              static_cast<int>(closing.size()), closing.data());
}

// Notes the first read after which the log had released lines: when it
// ended, and how many bytes of the flood had been received by then.
// CPU time the calling thread has used.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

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
  const std::size_t rssBefore = bench::ResidentBytes();
  bench::ResetPeakResident();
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
  const Kind kinds[] = {{"random", bench::RandomBytes(kFloodBytes, 1)},
                        {"text", bench::TextLines(kFloodBytes, 2)}};
  const Mode modes[] = {{"Normal", &TForm1::RadioNormal, codec::DisplayMode::Normal},
                        {"Text", &TForm1::RadioText, codec::DisplayMode::Text},
                        {"Bin", &TForm1::RadioBin, codec::DisplayMode::Bin}};
  // Arguments, if any, pick kinds or modes by name ("random Bin").
  const QStringList names = QCoreApplication::arguments().mid(1);
  std::vector<Run> runs;
  std::printf("Flood ingest: 64 MiB from a loopback peer to the window's client (offscreen)\n");
  std::printf("Goals: Normal, Text >= 100 MB/s; Bin >= 50 MB/s; stall <= 50 ms; <= 4 B/char\n");
  for (const Kind& kind : kinds) {
    if (!bench::Picked(names, kind.name, kinds)) continue;
    const double ceiling = CeilingMbps(kind.data);
    std::printf("\nceiling for %s data, socat -b 1048576 into /dev/null, best of 3: %.0f MB/s\n",
                kind.name, ceiling);
    PrintIngestHeader();
    for (const Mode& mode : modes) {
      if (!bench::Picked(names, mode.name, modes)) continue;
      runs.push_back({&kind, &mode, Flood(kind, mode)});
      PrintIngestRow(kind, mode, runs.back().figures, ceiling);
    }
  }
  PrintInputTable(runs);
  PrintLegend();
  return 0;
}
