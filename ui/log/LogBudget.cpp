// SPDX-License-Identifier: MIT
// The traffic log's default memory budget.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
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

// The limit a cgroup's memory file holds; RLIM_INFINITY for none: "max"
// (v2), the largest multiple of the page size that v1 writes for no limit,
// or anything that is not a number of bytes.
std::uint64_t LimitIn(const std::string& file) {
  constexpr std::uint64_t kNoMachineHasThisMuch = std::uint64_t{1} << 62;
  std::ifstream in(file);
  std::string value;
  if (!(in >> value)) return RLIM_INFINITY;
  std::uint64_t bytes = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, bytes);
  if (error != std::errc{} || stop != end || bytes >= kNoMachineHasThisMuch) return RLIM_INFINITY;
  return bytes;
}

// The lowest limit in `file` of the cgroup at `path` (absolute in the
// hierarchy mounted at `mount`) and of the cgroups above it.
std::uint64_t LowestOnPath(const std::string& mount, std::string path, const std::string& file) {
  if (path.empty() || path.front() != '/') return RLIM_INFINITY;
  std::uint64_t lowest = RLIM_INFINITY;
  for (;; path.erase(path.rfind('/'))) {
    lowest = std::min(lowest, LimitIn(mount + path + "/" + file));
    if (path.empty()) return lowest;
  }
}

// Whether `name` is one of a v1 hierarchy's comma-separated controllers.
bool HasController(const std::string& controllers, const std::string& name) {
  std::istringstream list(controllers);
  std::string controller;
  while (std::getline(list, controller, ','))
    if (controller == name) return true;
  return false;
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
    // hierarchy-ID:controller-list:cgroup-path
    const std::size_t first = line.find(':');
    if (first == std::string::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string hierarchy = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (hierarchy == "0" && controllers.empty()) {
      lowest = std::min(lowest, LowestOnPath(root, path, "memory.max"));
    } else if (HasController(controllers, "memory")) {
      lowest = std::min(lowest, LowestOnPath(root + "/memory", path, "memory.limit_in_bytes"));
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
