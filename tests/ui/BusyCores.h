// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// Keeps the machine's cores busy while it lives: one child process spinning
// for each, as other work on a loaded machine would. The children end with
// it, and with the test process if that dies first.
class BusyCores {
 public:
  explicit BusyCores(int count = 2) {
    const pid_t parent = ::getpid();
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) Spin(parent);
      if (pid > 0) children_.push_back(pid);
    }
  }
  ~BusyCores() {
    for (pid_t pid : children_) ::kill(pid, SIGKILL);
    for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;
  int Count() const { return static_cast<int>(children_.size()); }

 private:
  [[noreturn]] static void Spin(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);   // the test died before the line above
    for (;;) asm volatile("" ::: "memory");  // a loop the compiler keeps
  }
  std::vector<pid_t> children_;
};
