// Events on eventfd: signalled while the counter is non-zero.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/errors.h"
#include "platform/kernel_object_p.h"

namespace win::detail {
namespace {

int Fd(std::uintptr_t native) {
  return static_cast<int>(native);
}

// Takes the signal; false when another waiter took it first.
bool Consume(int fd) {
  std::uint64_t count = 0;
  return read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

}  // namespace

std::shared_ptr<Event> Event::Make(bool manualReset, bool initialState) {
  const int fd = eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    Fail(platform::WinErrorFromErrno(errno));
    return nullptr;
  }
  return std::shared_ptr<Event>(new Event(static_cast<std::uintptr_t>(fd), manualReset));
}

Event::~Event() {
  close(Fd(native_));
}

void Event::Set() {
  const std::uint64_t one = 1;
  // Only fails when the counter is saturated, which leaves the event signalled anyway.
  [[maybe_unused]] const ssize_t ignored = write(Fd(native_), &one, sizeof one);
}

void Event::Reset() {
  Consume(Fd(native_));
}

Event::RealWait Event::WaitReal(int realMs) {
  pollfd fds{Fd(native_), POLLIN, 0};
  const int ready = poll(&fds, 1, realMs);
  if (ready > 0)
    return manualReset_ || Consume(Fd(native_)) ? RealWait::Signalled : RealWait::NotYet;
  return ready == 0 || errno == EINTR ? RealWait::NotYet : RealWait::Failed;
}

}  // namespace win::detail
