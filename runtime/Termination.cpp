// SPDX-License-Identifier: MIT
#include "Termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <utility>

namespace vx {
namespace {

int wake_fd = -1;  // the write end of a pipe the event loop watches

extern "C" void WakeOnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_fd, &byte, 1);
  errno = saved;
}

// Sends `signal` to WakeOnSignal, unless the process was started with it
// ignored and `keepIgnored`.
void Catch(int signal, bool keepIgnored) {
  struct sigaction current {};
  if (keepIgnored && ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = WakeOnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void OnTerminationRequest(QObject* context, std::function<void()> quit) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  wake_fd = ends[1];
  auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [read_end = ends[0], quit = std::move(quit)] {
                     char drained[16];
                     while (::read(read_end, drained, sizeof drained) > 0) {
                     }
                     quit();
                   });
  Catch(SIGTERM, false);
  Catch(SIGINT, true);
  Catch(SIGHUP, true);
}

}  // namespace vx
