// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>

// Figures of this process, shared by the tests and the benchmarks.
namespace probe {

// Descriptors open now (from /proc/self/fd); -1 when they cannot be counted.
int OpenDescriptors();

// CPU time used so far, user and system.
std::chrono::milliseconds CpuTime();

// Process time spent while the event loop runs for `window` doing nothing else.
std::chrono::milliseconds CpuTimeWhileIdle(std::chrono::milliseconds window);

// Lowers the soft descriptor limit so that only `spare` new descriptors can
// be made; restores the old limit when it goes.
class DescriptorsExhausted {
 public:
  explicit DescriptorsExhausted(int spare = 0);
  ~DescriptorsExhausted();
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;
  void Restore();

 private:
  std::uint64_t old_limit_;
  bool restored_ = false;
};

}  // namespace probe
