/*
 * Writes text to standard error until all of it is out, retrying writes that a signal interrupted.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/system_p.h"

namespace platform::detail {

void WriteDebugText(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A failed or zero-byte write drops the rest of the text rather than looping on it.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace platform::detail
