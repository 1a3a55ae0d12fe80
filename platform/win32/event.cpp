// Events on the system's event objects.
#include <cstdint>

#include "platform/kernel_object_p.h"
#include "platform/win32/windows_p.h"

namespace win::detail {
namespace {

::HANDLE Native(std::uintptr_t native) {
  return reinterpret_cast<::HANDLE>(native);
}

}  // namespace

std::shared_ptr<Event> Event::Make(bool manualReset, bool initialState) {
  const ::HANDLE event = ::CreateEventW(nullptr, manualReset, initialState, nullptr);
  if (event == nullptr) {
    Fail(::GetLastError());
    return nullptr;
  }
  return std::shared_ptr<Event>(new Event(reinterpret_cast<std::uintptr_t>(event), manualReset));
}

Event::~Event() {
  ::CloseHandle(Native(native_));
}

void Event::Set() {
  ::SetEvent(Native(native_));
}

void Event::Reset() {
  ::ResetEvent(Native(native_));
}

// The system's wait takes an auto-reset event's signal itself.
Event::RealWait Event::WaitReal(int realMs) {
  const ::DWORD timeout = realMs < 0 ? INFINITE : static_cast<::DWORD>(realMs);
  switch (::WaitForSingleObject(Native(native_), timeout)) {
    case WAIT_OBJECT_0:
      return RealWait::Signalled;
    case WAIT_TIMEOUT:
      return RealWait::NotYet;
    default:
      return RealWait::Failed;
  }
}

// Nothing holds a close on Windows.
void HandleTaken(HANDLE) {}

}  // namespace win::detail
