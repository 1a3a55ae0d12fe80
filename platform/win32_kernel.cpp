/*
 * Implements the Windows-shaped kernel calls on POSIX. A process-wide table maps ever-increasing
 * integer handles to shared kernel objects. Each thread keeps its own last error, and events are
 * eventfd counters waited on with poll against the platform clock. Lookups return a shared
 * reference, so a concurrent close that drops the table entry does not free an object another call
 * is still using. CloseHandle ends an object's operations while its handle is still valid, then
 * removes the handle and closes the object.
 */
#include "platform/win32_kernel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/kernel_object_p.h"
#include "platform/system_calls_p.h"

namespace win {
namespace detail {
namespace {

// Each thread reads only the codes its own calls set, which is what GetLastError promises.
thread_local DWORD t_lastError = ERROR_SUCCESS;

class HandleTable {
 public:
  HANDLE Add(std::shared_ptr<KernelObject> object) {
    std::lock_guard lock(mutex_);
    // The post-increment hands out 1, then 2, and so on. So 0 never names an object, and a handle
    // that was closed is never given out again.
    const HANDLE handle = nextHandle_++;
    objects_.emplace(handle, std::move(object));
    return handle;
  }

  std::shared_ptr<KernelObject> Find(HANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
  }

  // Returns null when the handle is unknown or another thread already took it. CloseHandle reports
  // that case as ERROR_INVALID_HANDLE.
  std::shared_ptr<KernelObject> Take(HANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(handle);
    if (it == objects_.end()) return nullptr;
    auto object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  std::mutex mutex_;
  HANDLE nextHandle_ = 1;
  std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> objects_;
};

// Never destroyed: objects still open at exit (a port with its I/O thread) are left to the end of
// the process instead of being torn down under threads that may still use them.
HandleTable& Table() {
  static auto* table = new HandleTable;
  return *table;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  return Table().Add(std::move(object));
}
std::shared_ptr<KernelObject> FindObject(HANDLE handle) {
  return Table().Find(handle);
}
std::shared_ptr<KernelObject> TakeHandle(HANDLE handle) {
  return Table().Take(handle);
}

BOOL Fail(DWORD error) {
  t_lastError = error;
  return FALSE;
}

std::shared_ptr<Event> Event::Make(bool manualReset, bool initialState) {
  // The counter starts at 1 for a signalled event. EFD_NONBLOCK makes a read of a zero counter
  // fail at once instead of blocking, which Consume relies on.
  const int fd = eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::shared_ptr<Event>(new Event(fd, manualReset));
}

Event::~Event() {
  close(fd_);
}

void Event::Set() {
  const std::uint64_t one = 1;
  // Only fails when the counter is saturated, which leaves the event signalled anyway.
  [[maybe_unused]] const ssize_t ignored = write(fd_, &one, sizeof one);
}

void Event::Reset() {
  Consume();
}

// One read of an eventfd returns the whole counter and zeroes it, so a single Consume unsignals
// the event however many Sets came before. It returns false when the counter was already zero.
bool Event::Consume() {
  std::uint64_t count = 0;
  return read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

bool Event::Wait(platform::Millis ms) {
  // A negative ms waits without limit. For example, ms=100 at clock 5000 sets the deadline to
  // 5100. If poll wakes at 5060, the next pass gives poll the remaining 40 platform milliseconds,
  // converted to real time.
  const bool forever = ms < 0;
  const platform::Millis deadline = forever ? 0 : platform::ClockNow() + ms;
  for (;;) {
    const platform::Millis left =
        forever ? 0 : std::max<platform::Millis>(0, deadline - platform::ClockNow());
    pollfd fds{fd_, POLLIN, 0};
    const int ready = poll(&fds, 1, forever ? -1 : platform::RealTimeoutMs(left));
    // An auto-reset event counts as taken only if this waiter's read wins the counter. A
    // manual-reset event leaves the counter set for other waiters.
    if (ready > 0 && (manualReset_ || Consume())) return true;
    // A timed-out poll ends the wait only once no time is left. A poll that returned early loops
    // with the remainder.
    if (ready == 0 && !forever && left == 0) return false;
    if (ready < 0 && errno != EINTR) return false;
    // Interrupted, woken a little before the deadline, or another waiter took the signal.
  }
}

}  // namespace detail

DWORD GetLastError() {
  return detail::t_lastError;
}
void SetLastError(DWORD error) {
  detail::t_lastError = error;
}

HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, const char*) {
  auto event = detail::Event::Make(manualReset != FALSE, initialState != FALSE);
  if (!event) {
    detail::Fail(platform::WinErrorFromErrno(errno));
    return 0;
  }
  return detail::AddHandle(std::move(event));
}

BOOL SetEvent(HANDLE event) {
  const auto object = detail::FindAs<detail::Event>(event);
  if (!object) return detail::Fail(ERROR_INVALID_HANDLE);
  object->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  const auto object = detail::FindAs<detail::Event>(event);
  if (!object) return detail::Fail(ERROR_INVALID_HANDLE);
  object->Reset();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE event, DWORD milliseconds) {
  const auto object = detail::FindAs<detail::Event>(event);
  if (!object) {
    detail::Fail(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // INFINITE becomes -1, the value that makes Event::Wait wait without limit.
  const platform::Millis ms = milliseconds == INFINITE ? -1 : platform::Millis{milliseconds};
  return object->Wait(ms) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE object) {
  const auto found = detail::FindObject(object);
  if (!found) return detail::Fail(ERROR_INVALID_HANDLE);
  // Operations are ended while the handle can still be found, so their records are written before
  // any call on the handle starts failing.
  found->EndOperations();
  const auto taken = detail::TakeHandle(object);
  if (!taken) return detail::Fail(ERROR_INVALID_HANDLE);  // another thread's close came first
  detail::sys::HandleTaken(object);
  taken->Close();
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  platform::ClockSleep(platform::Millis{milliseconds});
}

}  // namespace win
