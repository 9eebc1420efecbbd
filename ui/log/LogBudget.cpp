// SPDX-License-Identifier: MIT
// The traffic log's default memory budget.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "LogBudget.h"
#include "TrafficLogText.h"

namespace {

// Kept free under a limit for the rest of the program: receive buffers (five
// times what a socket holds), the window, libraries mapping more later.
constexpr std::size_t kReserve = std::size_t{192} << 20;

// A field of /proc/self/status given in kB, in bytes.
std::size_t StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() &&
        line[field.size()] == ':') {
      return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
  }
  return 0;
}

// Half of what a limit leaves after the memory already in use and the
// reserve: the other half is room for a copy of the whole log.
std::size_t Fit(std::size_t budget, std::uint64_t limit, std::size_t used) {
  if (limit == RLIM_INFINITY) return budget;
  const std::uint64_t taken = std::uint64_t{used} + kReserve;
  const std::uint64_t room = limit > taken ? (limit - taken) / 2 : 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(budget, room));
}

std::uint64_t SoftLimit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0) return RLIM_INFINITY;
  return limit.rlim_cur;
}

}  // namespace

std::uint64_t CgroupMemoryLimit(const std::string& root, const std::string& self_cgroup) {
  std::ifstream self(self_cgroup);
  std::string line;
  std::uint64_t lowest = RLIM_INFINITY;
  while (std::getline(self, line)) {
    if (line.rfind("0::", 0) != 0) continue;
    for (std::string path = line.substr(3);; path = path.substr(0, path.rfind('/'))) {
      std::ifstream max(root + path + "/memory.max");
      std::string value;
      if (max >> value && value != "max")
        lowest = std::min<std::uint64_t>(lowest, std::stoull(value));
      if (path.empty() || path == "/") break;
    }
  }
  return lowest;
}

std::size_t LogBudgetIn(const std::string& root, const std::string& self_cgroup) {
  const auto pages = static_cast<std::size_t>(std::max(sysconf(_SC_PHYS_PAGES), 0L));
  const auto pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t budget = pages * pageSize / 4;
  budget = Fit(budget, SoftLimit(RLIMIT_AS), StatusBytes("VmSize"));
  budget = Fit(budget, SoftLimit(RLIMIT_DATA), StatusBytes("VmData"));
  return Fit(budget, CgroupMemoryLimit(root, self_cgroup), StatusBytes("VmRSS"));
}

std::size_t DefaultLogBudget() {
  return LogBudgetIn("/sys/fs/cgroup", "/proc/self/cgroup");
}
