// The Windows body's door to the system's user interface: <windows.h> through the platform's one
// door (platform/win32/windows_p.h), the common controls and common dialogs, and the helpers the
// body's files share. Include it after every other include.
//
// The framework's handles are the system's own here (HWND, HMENU, HDC and HICON values), so they
// only change type. Names of the framework that the system's headers make A/W macros are freed
// again: the body calls the wide functions by their full names.
#pragma once

#include <string>
#include <string_view>

#include "platform/framework/dialog_units.h"
#include "platform/framework/types.h"
#include "platform/win32/windows_p.h"

// After <windows.h>, which they need.
// clang-format off
#include <commctrl.h>
#include <commdlg.h>
// clang-format on

#undef AppendMenu
#undef DefWindowProc
#undef GetWindowText
#undef LoadIcon
#undef MessageBox
#undef SendMessage
#undef SetDlgItemText
#undef SetWindowText

namespace framework::win32 {

inline ::HWND Sys(HWND window) {
  return reinterpret_cast<::HWND>(window);
}
inline HWND Ours(::HWND window) {
  return reinterpret_cast<HWND>(window);
}
inline ::HMENU Sys(HMENU menu) {
  return reinterpret_cast<::HMENU>(menu);
}
inline ::HDC Sys(HDC dc) {
  return reinterpret_cast<::HDC>(dc);
}
inline ::HICON Sys(HICON icon) {
  return reinterpret_cast<::HICON>(const_cast<IconObject*>(icon));
}
inline HICON Ours(::HICON icon) {
  return reinterpret_cast<HICON>(icon);
}

// UTF-8 (the framework's text) as the system's wide text, and back.
inline std::wstring Wide(const char* text) {
  return text == nullptr ? std::wstring() : win::detail::WideText(text);
}
CString Utf8(std::wstring_view text);

// A window's text, whole.
std::wstring WindowText(::HWND window);

// A dialog's units, as its dialog manager converts them (from the dialog's font).
DialogUnits UnitsOf(::HWND dialog);

// Fits a static text control to its text (platform/framework/label_fit.h) among the other
// controls of its dialog; an icon static is left as it is.
void FitStaticText(::HWND label);

// The message by which another thread's call reaches the UI thread (UiCallGate); wParam names the
// call. A framework dialog hands it to RunForwardedCall, which answers kForwardedCallRan once the
// call has run, 0 for a call that is not known.
inline constexpr UINT kForwardedCallMessage = WM_APP + 0x3F00;
inline constexpr LRESULT kForwardedCallRan = 1;
LRESULT RunForwardedCall(::HWND window, WPARAM call);

}  // namespace framework::win32
