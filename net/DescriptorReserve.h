// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include "UniqueFd.h"

namespace vx {

// Descriptors that accepting clients leaves to the rest of the program: the
// window needs some to draw a new window (the error box) or resize one.
inline constexpr int kDescriptorsKeptFree = 8;

// Why: a server that hands every descriptor to its clients leaves the window
// none, and an error box that cannot be drawn is no box. So accepting goes on
// only while kDescriptorsKeptFree descriptors and one for the next client are
// free; the check is made by holding them here (the only way to know they can
// be had), and they are given back the moment accepting pauses.
//
// Caveat: the limit is the process's, not this object's. A thread that opens
// a file between Release() and the window's use of the descriptors (a host
// name lookup, a background sender) takes one of them; the reserve is best
// effort, not a promise.
class DescriptorReserve {
 public:
  // Holds the descriptors kept for the window, made as copies of `fd`, after
  // making sure one more is free for the next client. False, holding none,
  // when that many cannot be had.
  bool Hold(int fd);
  // Gives the held descriptors back to the rest of the program.
  void Release() { held_.clear(); }

  // Whether a client given descriptor `fd` took the last one the process may
  // open: the system hands out the lowest free number, so the number just
  // below the limit is the last.
  static bool TookLast(int fd);

 private:
  std::vector<UniqueFd> held_;
};

}  // namespace vx
