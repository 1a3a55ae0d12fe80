#include "app/flash/system_random.h"
// clang-format off
#include "platform/win32/windows_p.h"  // the system's calls; last, as its macros require
#include <bcrypt.h>
// clang-format on

namespace flash {

bool SystemRandomBytes(std::span<std::uint8_t> bytes) {
  return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data(), static_cast<::ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace flash
