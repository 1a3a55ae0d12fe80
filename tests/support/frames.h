// Frames as the device expects them, for tests on every system.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// A frame: the 16-bit length, most significant byte first, then `length` bytes of a pattern.
Bytes MakeFrame(std::uint16_t length, std::uint8_t seed = 1);
Bytes Join(const std::vector<Bytes>& parts);

}  // namespace testsupport
