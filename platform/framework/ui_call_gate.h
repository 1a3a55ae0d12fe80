// Calls from other threads into a window, carried out on the UI thread. The caller waits until
// the call is done, so a message box still holds it until the operator dismisses it. Once the
// window is gone, calls return at once without running, and callers already waiting are let go.
#pragma once

#include <functional>
#include <memory>

#include "platform/framework/types.h"

namespace framework {

class UiCallGate {
 public:
  UiCallGate();
  UiCallGate(const UiCallGate&) = delete;
  UiCallGate& operator=(const UiCallGate&) = delete;
  ~UiCallGate();

  // Opens the gate onto `window`, a framework dialog of the UI thread (UI thread only); it closes
  // by itself when that window is gone.
  void Open(HWND window);
  void Close();
  // Runs `call` on the window's thread (at once when that is the calling thread) and waits for
  // it. False, without running it, when the gate is closed or closes before the call's turn.
  bool Run(const std::function<void()>& call);

 private:
  struct State;  // the body's
  std::unique_ptr<State> state_;
};

}  // namespace framework
