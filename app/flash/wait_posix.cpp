// Waits on poll(2); wake-ups on eventfd.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "app/flash/wait.h"

namespace flash {

// Makes one pollfd per source, in order, so each answer lines up with its source. Any returned
// event counts, so an error or a hang-up on a descriptor wakes the waiter as well as data or room.
std::vector<bool> WaitForAny(const std::vector<Waitable>& sources, int timeoutMs) {
  std::vector<pollfd> watched;
  watched.reserve(sources.size());
  for (const Waitable& source : sources) {
    watched.push_back({static_cast<int>(source.native),
                       static_cast<short>(source.forRoom ? POLLOUT : POLLIN), 0});
  }
  poll(watched.data(), watched.size(), timeoutMs);
  std::vector<bool> ready;
  ready.reserve(watched.size());
  for (const pollfd& entry : watched) ready.push_back(entry.revents != 0);
  return ready;
}

// Non-blocking, so Clear on a wake-up that was not set returns at once instead of blocking.
Wakeup::Wakeup() : native_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
  close(static_cast<int>(native_));
}

void Wakeup::Set() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(static_cast<int>(native_), &one, sizeof one);
}

// One read takes the whole counter back to zero, however many times Set was called.
void Wakeup::Clear() {
  std::uint64_t count = 0;
  [[maybe_unused]] const auto read = ::read(static_cast<int>(native_), &count, sizeof count);
}

}  // namespace flash
