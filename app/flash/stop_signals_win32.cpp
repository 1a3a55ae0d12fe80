// Stop requests from the console: Ctrl+C, Ctrl+Break, the console window closing and the system
// shutting down. The system calls the handler on a thread of its own; for a closing console or a
// shutdown it ends the process as soon as the handler returns, so the handler holds on until the
// command has stopped its ports and written its summary (or the system's patience runs out).
#include <atomic>

#include "app/flash/stop_signals.h"
#include "app/flash/stop_signals_win32_p.h"
// clang-format off
#include "platform/win32/windows_p.h"  // the system's calls; last, as its macros require
// clang-format on

namespace flash {
namespace {

std::atomic<bool> g_asked{false};
::HANDLE g_askedEvent = nullptr;  // auto-reset: the command waits on it
::HANDLE g_finished = nullptr;    // manual-reset: the command no longer needs the process

}  // namespace

namespace detail {

BOOL WINAPI OnConsoleControl(::DWORD type) {
  const bool ending = type == CTRL_CLOSE_EVENT || type == CTRL_SHUTDOWN_EVENT;
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && !ending) return FALSE;
  g_asked = true;
  ::SetEvent(g_askedEvent);
  if (ending) ::WaitForSingleObject(g_finished, INFINITE);
  return TRUE;
}

}  // namespace detail

StopSignals::StopSignals() {
  g_askedEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  native_ = reinterpret_cast<std::intptr_t>(g_askedEvent);
  ::SetConsoleCtrlHandler(detail::OnConsoleControl, TRUE);
}

// The handler stays: a request from now on finds the command finished and lets the process end.
StopSignals::~StopSignals() {
  ::SetEvent(g_finished);
}

Waitable StopSignals::Ready() const {
  return {native_, false};
}

bool StopSignals::Take() {
  return g_asked.exchange(false);
}

}  // namespace flash
