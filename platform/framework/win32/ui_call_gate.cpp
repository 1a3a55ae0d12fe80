// The Windows body of the call gate: another thread's call reaches the UI thread as a message sent
// to the dialog (SendMessageW), which whatever message loop the UI thread is in (the dialog's, a
// message box's, the file dialog's) delivers; the sender waits in the system until it has run, and
// is let go at once when the window is gone. The message names the call by a number the gate gave
// it, never by an address, so that a message from elsewhere runs nothing.
#include "platform/framework/ui_call_gate.h"

#include <cstdint>
#include <map>
#include <mutex>

// the system's headers, after every other include:
// clang-format off
#include "platform/framework/win32/user32_p.h"
// clang-format on

namespace framework {
namespace win32 {
namespace {

constexpr const wchar_t* kGateProperty = L"ovrin.framework.UiCallGate";

}  // namespace

// The calls waiting at a gate, and the window it is open onto, which carries it as a property.
struct ForwardedCalls {
  // UI thread: runs the call numbered `number`, if it is one waiting at this gate.
  LRESULT RunPending(WPARAM number) {
    const std::function<void()>* call = nullptr;
    {
      std::lock_guard lock(mutex);
      const auto found = pending.find(number);
      if (found == pending.end()) return 0;
      call = found->second;
    }
    (*call)();  // its caller waits in SendMessageW until this returns
    return win32::kForwardedCallRan;
  }

  std::mutex mutex;
  ::HWND window = nullptr;
  std::map<WPARAM, const std::function<void()>*> pending;
  WPARAM lastNumber = 0;
};

LRESULT RunForwardedCall(::HWND window, WPARAM call) {
  auto* calls = static_cast<ForwardedCalls*>(::GetPropW(window, kGateProperty));
  return calls != nullptr ? calls->RunPending(call) : 0;
}

}  // namespace win32

struct UiCallGate::State : win32::ForwardedCalls {};

UiCallGate::UiCallGate() : state_(std::make_unique<State>()) {}

UiCallGate::~UiCallGate() {
  Close();
}

void UiCallGate::Open(HWND window) {
  Close();
  const ::HWND system = win32::Sys(window);
  if (!::IsWindow(system)) return;
  std::lock_guard lock(state_->mutex);
  state_->window = system;
  ::SetPropW(system, win32::kGateProperty, static_cast<win32::ForwardedCalls*>(state_.get()));
}

void UiCallGate::Close() {
  std::lock_guard lock(state_->mutex);
  if (state_->window == nullptr) return;
  if (::GetPropW(state_->window, win32::kGateProperty) ==
      static_cast<win32::ForwardedCalls*>(state_.get())) {
    ::RemovePropW(state_->window, win32::kGateProperty);
  }
  state_->window = nullptr;
}

bool UiCallGate::Run(const std::function<void()>& call) {
  std::unique_lock lock(state_->mutex);
  const ::HWND window = state_->window;
  if (window == nullptr || !::IsWindow(window)) return false;
  if (::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId()) {
    lock.unlock();
    call();
    return true;
  }
  const WPARAM number = ++state_->lastNumber;
  state_->pending[number] = &call;
  lock.unlock();
  const LRESULT ran = ::SendMessageW(window, win32::kForwardedCallMessage, number, 0);
  lock.lock();
  state_->pending.erase(number);
  return ran == win32::kForwardedCallRan;
}

}  // namespace framework
