// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

// Figures of this process, shared by the tests and the benchmarks.
namespace probe {

// Descriptors open now (from /proc/self/fd); -1 when they cannot be counted.
int OpenDescriptors();

// CPU time used so far, user and system.
std::chrono::milliseconds CpuTime();

}  // namespace probe
