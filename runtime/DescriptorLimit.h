// SPDX-License-Identifier: MIT
#pragma once

namespace vx {

// A server with thousands of clients needs a descriptor each: raises this
// process's soft descriptor limit to the hard limit. Does nothing when the
// limit cannot be read or is already the hard limit.
void RaiseDescriptorLimit();

}  // namespace vx
