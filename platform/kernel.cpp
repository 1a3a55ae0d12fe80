// The handle table, the per-thread error code and the event calls: this layer's own on every
// system, so that handles are never reused and every wait runs on the platform clock.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/kernel_object_p.h"
#include "platform/win32_kernel.h"

namespace win {
namespace detail {
namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

class HandleTable {
 public:
  HANDLE Add(std::shared_ptr<KernelObject> object) {
    std::lock_guard lock(mutex_);
    const HANDLE handle = nextHandle_++;
    objects_.emplace(handle, std::move(object));
    return handle;
  }

  std::shared_ptr<KernelObject> Find(HANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
  }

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

bool Event::Wait(platform::Millis ms) {
  const bool forever = ms < 0;
  const platform::Millis deadline = forever ? 0 : platform::ClockNow() + ms;
  for (;;) {
    const platform::Millis left =
        forever ? 0 : std::max<platform::Millis>(0, deadline - platform::ClockNow());
    switch (WaitReal(forever ? -1 : platform::RealTimeoutMs(left))) {
      case RealWait::Signalled:
        return true;
      case RealWait::Failed:
        return false;
      case RealWait::NotYet:
        if (!forever && left == 0) return false;
        break;  // woken a little before the deadline, interrupted, or another waiter was first
    }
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
  return event ? detail::AddHandle(std::move(event)) : 0;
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
  const platform::Millis ms = milliseconds == INFINITE ? -1 : platform::Millis{milliseconds};
  return object->Wait(ms) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE object) {
  const auto found = detail::FindObject(object);
  if (!found) return detail::Fail(ERROR_INVALID_HANDLE);
  found->EndOperations();
  const auto taken = detail::TakeHandle(object);
  if (!taken) return detail::Fail(ERROR_INVALID_HANDLE);  // another thread's close came first
  detail::HandleTaken(object);
  taken->Close();
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  platform::ClockSleep(platform::Millis{milliseconds});
}

}  // namespace win
