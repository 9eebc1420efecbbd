// SPDX-License-Identifier: MIT
// Fuzzes DecodeSendLine against the literal decoder and its length bound.
#include <cstdint>

#include "Codec.h"
#include "Reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto bytes = codec::DecodeSendLine(line);
  if (bytes) FUZZ_CHECK(bytes->size() <= line.size());
  FUZZ_CHECK(bytes == reference::Decode(line));
  return 0;
}
