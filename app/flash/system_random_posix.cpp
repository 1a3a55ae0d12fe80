/*
 * Fills the whole span from getrandom, asking again for whatever a short or interrupted call left
 * unfilled; any other failure returns false.
 */
#include <sys/random.h>

#include <cerrno>

#include "app/flash/system_random.h"

namespace flash {

bool SystemRandomBytes(std::span<std::uint8_t> bytes) {
  for (std::size_t got = 0; got < bytes.size();) {
    const ssize_t count = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (count < 0 && errno != EINTR) return false;
    if (count > 0) got += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace flash
