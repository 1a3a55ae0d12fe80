// Random bytes from the system's own source (getrandom on Linux, BCryptGenRandom on Windows): a
// run's id must differ from every other run's, on any machine.
#pragma once

#include <cstdint>
#include <span>

namespace flash {

// Fills `bytes`; false when the system gave none.
bool SystemRandomBytes(std::span<std::uint8_t> bytes);

}  // namespace flash
