// SPDX-License-Identifier: MIT
// Many clients: the real window (offscreen) listens in server mode; clients
// from a thread of this process connect to 127.0.0.1, each sends one line, and
// all leave. Prints the time of each phase, peak memory, and the descriptors
// open before and after. Arguments: client counts (default 1000 5000).
// With --churn: clients that come and go one after another, leaving by reset
// or by an orderly close, and what the server keeps of them (RSS growth);
// argument: the count (default 20000).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "SocketComponents.h"

namespace {

using bench::Clock;

// Clients waiting to be accepted at most, unless --burst: the pace of the
// figures taken when the backlog was 5 (bench_arrivals has clients that do
// not wait).
constexpr int kInFlight = 4;
constexpr int kTimeout = 60000;

// Counts the server's events; accepts are also signalled to the connecting
// thread, which waits for room in the backlog.
class ServerWatch {
 public:
  explicit ServerWatch(TForm1& form) {
    vx::TServerSocket& server = *form.ServerSocket;
    server.OnClientConnect = [this, &form](QObject* sender, vx::TCustomWinSocket* socket) {
      form.ServerSocketClientConnect(sender, socket);
      {
        const std::lock_guard lock(mutex);
        ++accepted;
      }
      room.notify_one();
    };
    server.OnClientRead = [this, &form](QObject* sender, vx::TCustomWinSocket* socket) {
      form.ClientSocketRead(sender, socket);
      ++reads;
    };
    server.OnClientDisconnect = [this, &form](QObject* sender, vx::TCustomWinSocket* socket) {
      form.ServerSocketClientDisconnect(sender, socket);
      ++disconnects;
    };
    server.OnClientError = [this, &form](QObject* sender, vx::TCustomWinSocket* socket,
                                         vx::TErrorEvent kind, int& code) {
      form.ClientSocketError(sender, socket, kind, code);
      ++errors;
    };
  }
  std::mutex mutex;
  std::condition_variable room;
  int accepted = 0;  // guarded by mutex
  int reads = 0;
  int disconnects = 0;
  int errors = 0;

  int Accepted() {
    const std::lock_guard lock(mutex);
    return accepted;
  }
};

// A blocking connection to 127.0.0.1:port; -1 when it cannot be made.
int ConnectClient(int port) {
  const sockaddr_in address = peer::Loopback(port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::perror("client");
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Opens `count` blocking connections to 127.0.0.1:port, never more than
// `inFlight` ahead of the server's accepts. Returns their descriptors.
std::vector<int> ConnectClients(int port, int count, int inFlight, ServerWatch& watch) {
  std::vector<int> fds;
  for (int started = 0; started < count; ++started) {
    {
      std::unique_lock lock(watch.mutex);
      watch.room.wait(lock, [&] { return started - watch.accepted < inFlight; });
    }
    const int fd = ConnectClient(port);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  return fds;
}

struct Phases {
  double connectMs = 0;
  double linesMs = 0;
  double leaveMs = 0;
  int clients = 0;
  int fdsBefore = 0;
  int fdsPeak = 0;
  int fdsAfter = 0;
  std::size_t peakRss = 0;
  std::size_t rssBefore = 0;
  std::size_t rssAfter = 0;
  bool logRight = false;
};

// Whether the log holds one Accepted, one "<R> " and one Disconnected line
// for each client, after the first line given.
bool LogRight(const TrafficLog& log, std::int64_t first, int clients) {
  int accepted = 0;
  int lines = 0;
  int left = 0;
  for (std::int64_t line = first; line < log.LineCount(); ++line) {
    const std::string_view text = log.Content().Line(line);
    accepted += text.starts_with("Accepted: 127.0.0.1:");
    lines += text.starts_with("<R> client ") && text.ends_with(" says hello\\r\\n");
    left += text.starts_with("Disconnected: ");
  }
  return accepted == clients && lines == clients && left == clients;
}

// Every client sends its line; waits until each has been logged.
bool SendLines(const std::vector<int>& fds, const ServerWatch& watch) {
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const std::string line = "client " + std::to_string(i) + " says hello\r\n";
    if (::send(fds[i], line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
      return false;
    }
  }
  const int count = static_cast<int>(fds.size());
  return bench::RunUntil([&] { return watch.reads >= count; }, kTimeout);
}

// Every client leaves; waits until the server's list is empty and the ended
// connections have been freed.
bool Leave(const std::vector<int>& fds, TForm1& form, const ServerWatch& watch) {
  for (const int fd : fds) ::close(fd);
  const int count = static_cast<int>(fds.size());
  const bool done = bench::RunUntil(
      [&] { return watch.disconnects >= count && form.ServerSocket->ActiveConnections() == 0; },
      kTimeout);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return done;
}

bool OpenServer(TForm1& form) {
  form.CheckMode->setChecked(true);
  form.EditPort->setText(QString::number(peer::FreePort()));
  form.ButtonConnect->click();
  return bench::RunUntil([&] { return form.ServerSocket->Active(); }, 5000);
}

Phases Run(int clients, int inFlight) {
  Phases phases;
  const auto form = bench::ShowForm();
  ServerWatch watch(*form);
  if (!OpenServer(*form)) return phases;
  const std::int64_t firstLine = form->Memo->LineCount();
  bench::ResetPeakResident();
  phases.rssBefore = bench::ResidentBytes();
  phases.fdsBefore = probe::OpenDescriptors();
  auto start = Clock::now();
  std::vector<int> fds;
  std::thread connector(
      [&] { fds = ConnectClients(form->ServerSocket->Port(), clients, inFlight, watch); });
  bench::RunUntil([&] { return watch.Accepted() >= clients; }, kTimeout);
  connector.join();
  phases.clients = watch.Accepted();
  phases.connectMs = bench::Ms(Clock::now() - start);
  phases.fdsPeak = probe::OpenDescriptors();
  start = Clock::now();
  const bool sent = SendLines(fds, watch);
  phases.linesMs = bench::Ms(Clock::now() - start);
  start = Clock::now();
  const bool left = Leave(fds, *form, watch);
  phases.leaveMs = bench::Ms(Clock::now() - start);
  phases.peakRss = bench::PeakResidentBytes();
  phases.rssAfter = bench::ResidentBytes();
  phases.fdsAfter = probe::OpenDescriptors();
  phases.logRight = sent && left && LogRight(*form->Memo, firstLine, clients);
  return phases;
}

void Print(int wanted, const Phases& p) {
  constexpr double kMiB = 1 << 20;
  std::printf("%7d %8d %9.0f %8.0f %8.0f %8.0f %8.1f %8.1f %8.1f %6d %6d %6d %5s\n", wanted,
              p.clients, p.connectMs, p.linesMs, p.leaveMs, p.connectMs + p.linesMs + p.leaveMs,
              double(p.peakRss) / kMiB, double(p.peakRss - std::min(p.rssBefore, p.peakRss)) / kMiB,
              double(p.rssAfter) / kMiB, p.fdsBefore, p.fdsPeak, p.fdsAfter,
              p.logRight ? "yes" : "NO");
}

// Clients that come and go one after another, as a port scanner's do.
struct Churn {
  int clients = 0;
  double ms = 0;
  std::size_t rssBefore = 0;
  std::size_t rssAfter = 0;
  int places = 0;  // the server's list at the end
  bool logRight = false;
};

// Each client connects, waits until accepted, and leaves: with a reset (an
// abortive close) or an orderly one. Returns how many came.
int ComeAndGo(int port, int count, bool reset, ServerWatch& watch) {
  for (int n = 0; n < count; ++n) {
    const int fd = ConnectClient(port);
    if (fd < 0) return n;
    {
      std::unique_lock lock(watch.mutex);
      watch.room.wait(lock, [&] { return watch.accepted > n; });
    }
    if (reset) {
      const linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(fd);
  }
  return count;
}

// One Accepted line for each client, and one Error line of kind Disconnect
// (reset) or one Disconnected line (orderly close).
bool ChurnLogRight(const TrafficLog& log, std::int64_t first, int clients, bool reset) {
  int accepted = 0;
  int ended = 0;
  for (std::int64_t line = first; line < log.LineCount(); ++line) {
    const std::string_view text = log.Content().Line(line);
    accepted += text.starts_with("Accepted: 127.0.0.1:");
    ended += reset ? text == "Error 104 Disconnect" : text.starts_with("Disconnected: ");
  }
  return accepted == clients && ended == clients;
}

Churn RunChurn(int clients, bool reset) {
  Churn churn;
  const auto form = bench::ShowForm();
  ServerWatch watch(*form);
  if (!OpenServer(*form)) return churn;
  const std::int64_t firstLine = form->Memo->LineCount();
  churn.rssBefore = bench::ResidentBytes();
  const auto start = Clock::now();
  int came = 0;
  std::thread comer([&] { came = ComeAndGo(form->ServerSocket->Port(), clients, reset, watch); });
  const auto ended = [&] {
    return reset ? watch.errors >= clients
                 : watch.disconnects >= clients && form->ServerSocket->ActiveConnections() == 0;
  };
  bench::RunUntil(ended, 10 * kTimeout);
  comer.join();
  churn.ms = bench::Ms(Clock::now() - start);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  churn.rssAfter = bench::ResidentBytes();
  churn.clients = came;
  churn.places = form->ServerSocket->ActiveConnections();
  churn.logRight = ended() && ChurnLogRight(*form->Memo, firstLine, clients, reset);
  return churn;
}

void PrintChurn(const char* leaving, const Churn& c) {
  constexpr double kMiB = 1 << 20;
  const double growth = double(c.rssAfter) - double(c.rssBefore);
  std::printf("%-8s %7d %8.0f %8.1f %8.1f %9.0f %7d %5s\n", leaving, c.clients, c.ms,
              double(c.rssAfter) / kMiB, growth / kMiB, growth / std::max(c.clients, 1), c.places,
              c.logRight ? "yes" : "NO");
}

void ChurnTable(int clients) {
  std::printf("Clients that come and go: each connects, is accepted and leaves before the next\n");
  std::printf("%-8s %7s %8s %8s %8s %9s %7s %5s\n", "leaving", "clients", "time", "after", "growth",
              "growth", "places", "log");
  std::printf("%-8s %7s %8s %8s %8s %9s %7s %5s\n", "by", "", "ms", "RSS MiB", "MiB", "B/client",
              "kept", "right");
  // The process's first window pays once for what every later one shares
  // (the log font's look-ups, the allocator's arenas): a smaller run first
  // keeps that out of the figures.
  RunChurn(clients / 10, false);
  PrintChurn("reset", RunChurn(clients, true));
  PrintChurn("close", RunChurn(clients, false));
  std::printf(
      "\ngrowth: resident memory after the last client's end was handled, less before the "
      "first came;\nit holds the log's lines too. places kept: the server's list at the end "
      "(a reset client keeps its place).\n");
}

}  // namespace

int main(int argc, char** argv) {
  vx::RaiseDescriptorLimit();
  bench::UseOffscreenPlatform();
  QApplication app(argc, argv);
  // Arguments: client counts; --burst connects them all at once.
  QStringList args = QCoreApplication::arguments().mid(1);
  const bool burst = args.removeAll(QStringLiteral("--burst")) > 0;
  if (args.removeAll(QStringLiteral("--churn")) > 0) {
    ChurnTable(args.isEmpty() ? 20000 : args.first().toInt());
    return 0;
  }
  const int inFlight = burst ? std::numeric_limits<int>::max() : kInFlight;
  std::vector<int> counts;
  for (const QString& arg : args) counts.push_back(arg.toInt());
  if (counts.empty()) counts = {1000, 5000};
  if (burst) {
    std::printf("Many clients: server mode, clients from 127.0.0.1, all at once\n");
  } else {
    std::printf(
        "Many clients: server mode, clients from 127.0.0.1, at most %d waiting to be "
        "accepted\n",
        kInFlight);
  }
  std::printf("%7s %8s %9s %8s %8s %8s %8s %8s %8s %6s %6s %6s %5s\n", "clients", "accepted",
              "connect", "lines", "leave", "total", "peak", "growth", "after", "fds", "fds", "fds",
              "log");
  std::printf("%7s %8s %9s %8s %8s %8s %8s %8s %8s %6s %6s %6s %5s\n", "", "", "ms", "ms", "ms",
              "ms", "RSS MiB", "MiB", "RSS MiB", "before", "peak", "after", "right");
  for (const int count : counts) Print(count, Run(count, inFlight));
  std::printf(
      "\nconnect: until the last client's Accepted line; lines: one line from each until "
      "all are logged;\nleave: all close until the server's list is empty and the "
      "connections are freed. fds: descriptors\nof the whole process (clients included) "
      "with the server open, with all connected, and at the end.\n");
  return 0;
}
