/*
 * Builds device frames from a deterministic byte pattern and joins byte sequences for tests.
 */
#include "tests/support/frames.h"

namespace testsupport {

Bytes MakeFrame(std::uint16_t length, std::uint8_t seed) {
  // A length of 300 gives the prefix bytes 0x01, 0x2C.
  Bytes frame{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
  std::uint32_t state = seed;
  for (std::uint32_t i = 0; i < length; ++i) {
    state = state * 1103515245u + 12345u;
    // Each byte is bits 16 to 23 of a state advanced by a fixed multiply and add, so equal seeds
    // and lengths give equal frames.
    frame.push_back(static_cast<std::uint8_t>(state >> 16));
  }
  return frame;
}

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

}  // namespace testsupport
