// SPDX-License-Identifier: MIT
// Clients arriving faster than one loop turn accepts them: the real window
// (offscreen) listens in server mode while a thread of this process connects
// clients to 127.0.0.1 without waiting for the window, each sending one line
// at once. Two ways of arriving: one after another as fast as a client can
// ("sequential"), and in groups that connect all at once ("burst"). Prints
// the time until every line is in the log, or how many made it when the
// deadline passed. Arguments: client count (default 1000), group size for
// the burst (default 50), deadline in seconds (default 200).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "DescriptorLimit.h"
#include "Harness.h"
#include "Peer.h"
#include "SocketComponents.h"

namespace {

using bench::Clock;

std::string LineOf(int client) {
  return "client " + std::to_string(client) + " says hello\r\n";
}

// Starts `count` non-blocking connects at once, waits until each has
// finished, then sends each client's line. Returns the descriptors.
std::vector<int> ConnectGroup(int port, int first, int count) {
  const sockaddr_in address = peer::Loopback(port);
  std::vector<pollfd> waiting;
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (result != 0 && errno != EINPROGRESS) std::perror("connect");
    waiting.push_back({fd, POLLOUT, 0});
  }
  for (pollfd& entry : waiting) {
    while (::poll(&entry, 1, 60000) == 0) {
    }
  }
  std::vector<int> fds;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    const std::string line = LineOf(first + static_cast<int>(i));
    if (::send(waiting[i].fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) std::perror("send");
    fds.push_back(waiting[i].fd);
  }
  return fds;
}

// One client after another: a blocking connect, then its line.
std::vector<int> ConnectOneByOne(int port, int count) {
  const sockaddr_in address = peer::Loopback(port);
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      std::perror("client");
      if (fd >= 0) ::close(fd);
      break;
    }
    const std::string line = LineOf(i);
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) std::perror("send");
    fds.push_back(fd);
  }
  return fds;
}

// Counts the clients' lines in the log from line `from` on, remembering
// where it stopped.
class LineCounter {
 public:
  LineCounter(const TrafficLog& log, std::int64_t from) : log_(log), next_(from) {}
  int Count() {
    for (; next_ < log_.LineCount(); ++next_) {
      const std::string_view text = log_.Content().Line(next_);
      lines_ += text.starts_with("<R> client ") && text.ends_with(" says hello\\r\\n");
    }
    return lines_;
  }

 private:
  const TrafficLog& log_;
  std::int64_t next_;
  int lines_ = 0;
};

struct Result {
  double ms = 0;
  int logged = 0;
};

Result Run(int clients, int group, int deadlineMs) {
  const auto form = bench::ShowForm();
  form->CheckMode->setChecked(true);
  const int port = peer::FreePort();
  form->EditPort->setText(QString::number(port));
  form->ButtonConnect->click();
  LineCounter counter(*form->Memo, form->Memo->LineCount());
  std::vector<int> fds;
  const auto start = Clock::now();
  std::thread connector([&] {
    if (group <= 0) {
      fds = ConnectOneByOne(port, clients);
      return;
    }
    for (int first = 0; first < clients; first += group) {
      const auto some = ConnectGroup(port, first, std::min(group, clients - first));
      fds.insert(fds.end(), some.begin(), some.end());
    }
  });
  bench::RunUntil([&] { return counter.Count() >= clients; }, deadlineMs);
  Result result{bench::Ms(Clock::now() - start), counter.Count()};
  connector.join();
  for (const int fd : fds) ::close(fd);
  bench::RunUntil([&] { return form->ServerSocket->ActiveConnections() == 0; }, 60000);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  vx::RaiseDescriptorLimit();
  bench::UseOffscreenPlatform();
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments().mid(1);
  const int clients = args.size() > 0 ? args[0].toInt() : 1000;
  const int group = args.size() > 1 ? args[1].toInt() : 50;
  const int deadline = (args.size() > 2 ? args[2].toInt() : 200) * 1000;
  std::printf("Clients arriving without waiting for the window: %d clients, each sends one line\n",
              clients);
  std::printf("%-28s %10s %8s\n", "arrival", "ms", "logged");
  const Result sequential = Run(clients, 0, deadline);
  std::printf("%-28s %10.0f %8d\n", "one after another", sequential.ms, sequential.logged);
  const Result burst = Run(clients, group, deadline);
  const std::string name = std::to_string(group) + " at a time";
  std::printf("%-28s %10.0f %8d\n", name.c_str(), burst.ms, burst.logged);
  std::printf(
      "\nms: from the first connect until every client's line is in the log (or the deadline);\n"
      "logged: clients whose line is in the log.\n");
  return 0;
}
