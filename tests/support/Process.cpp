// SPDX-License-Identifier: MIT
#include "Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <QTest>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace probe {

int OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    // Skips "." and "..", the entries that are not descriptors.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the directory's own descriptor
}

std::chrono::milliseconds CpuTime() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    // Rounds down to whole milliseconds: 1 s and 234567 us give 1234.
    return std::chrono::milliseconds(t.tv_sec * 1000 + t.tv_usec / 1000);
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Counts the CPU time of all the process's threads, not just the one that waits here.
std::chrono::milliseconds CpuTimeWhileIdle(std::chrono::milliseconds window) {
  const auto before = CpuTime();
  QTest::qWait(static_cast<int>(window.count()));
  return CpuTime() - before;
}

DescriptorsExhausted::DescriptorsExhausted(int spare) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  old_limit_ = limit.rlim_cur;
  int below = 0;
  // Walks up to free number spare + 1, which becomes the limit, as new descriptors take the lowest
  // free number. With 0 to 2 open and spare 1, it finds 3 and 4 free and sets the limit to 4,
  // leaving only 3 to use.
  for (int free = 0; free <= spare; ++below) {
    if (::fcntl(below, F_GETFD) < 0) ++free;
  }
  limit.rlim_cur = static_cast<rlim_t>(below - 1);
  if (::setrlimit(RLIMIT_NOFILE, &limit) < 0) {
    throw std::runtime_error(std::string("setrlimit: ") + std::strerror(errno));
  }
}

DescriptorsExhausted::~DescriptorsExhausted() {
  Restore();
}

void DescriptorsExhausted::Restore() {
  // Only the first call acts, so the destructor does nothing after an explicit Restore.
  if (std::exchange(restored_, true)) return;
  // Read again so that the hard limit is passed back unchanged.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(old_limit_);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace probe
