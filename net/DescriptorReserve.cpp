// SPDX-License-Identifier: MIT
#include "DescriptorReserve.h"

#include <fcntl.h>

#include "Posix.h"

namespace vx {

bool DescriptorReserve::Hold(int fd) {
  while (static_cast<int>(held_.size()) <= kDescriptorsKeptFree) {
    UniqueFd spare(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!spare) {
      held_.clear();
      return false;
    }
    held_.push_back(std::move(spare));
  }
  held_.pop_back();  // the one for the next client
  return true;
}

bool DescriptorReserve::TookLast(int fd) {
  return fd >= OpenFileLimit() - 1;
}

}  // namespace vx
