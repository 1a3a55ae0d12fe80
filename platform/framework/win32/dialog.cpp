// The Windows body of the dialogs: the system's dialog manager builds the window from the
// program's compiled template, and a dialog procedure hands every message to the dialog's message
// entry. What the dialog does not handle goes back to the dialog manager (DefDlgProcW), which is
// the framework's default handling here.
#include "platform/framework/dialog.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/framework/win_app.h"

// the system's headers, after every other include:
// clang-format off
#include "platform/framework/win32/user32_p.h"
// clang-format on

namespace framework {

using win32::Ours;
using win32::Sys;

namespace {

// The type of a dialog's initialisation data in the program's resources (the resource script's
// RT_DLGINIT): items of control id, message, length and bytes, ended by a control id 0. The data
// names CB_ADDSTRING by its 16-bit number.
constexpr WORD kDialogInitType = 240;
constexpr WORD kInitAddString = 0x0403;

// Messages whose result the dialog procedure returns itself; for every other one it returns TRUE
// with the result in DWLP_MSGRESULT.
bool ResultIsReturned(UINT message) {
  switch (message) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_INITDIALOG:
      return true;
    default:
      return false;
  }
}

// Where a window of `size` goes to stand centred over `over`, kept inside `area`.
POINT CentredIn(const RECT& over, const RECT& area, SIZE size) {
  LONG x = over.left + (over.right - over.left - size.cx) / 2;
  LONG y = over.top + (over.bottom - over.top - size.cy) / 2;
  x = std::max(area.left, std::min(x, area.right - size.cx));
  y = std::max(area.top, std::min(y, area.bottom - size.cy));
  return {x, y};
}

// A dialog with an owner stands centred over it, one without in the work area of its monitor; both
// stay within the work area.
void Centre(::HWND dialog, ::HWND owner) {
  RECT own{};
  ::GetWindowRect(dialog, &own);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(
      ::MonitorFromWindow(owner != nullptr ? owner : dialog, MONITOR_DEFAULTTOPRIMARY), &monitor);
  RECT over = monitor.rcWork;
  if (owner != nullptr && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
    ::GetWindowRect(owner, &over);
  }
  const POINT at = CentredIn(over, monitor.rcWork, {own.right - own.left, own.bottom - own.top});
  ::SetWindowPos(dialog, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The dialog's direct children in creation order, which is the template's.
std::vector<::HWND> Controls(::HWND dialog) {
  std::vector<::HWND> controls;
  for (::HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    controls.push_back(child);
  }
  return controls;
}

BOOL CALLBACK CloseOwnedBox(::HWND window, LPARAM owner) {
  if (::GetWindow(window, GW_OWNER) == reinterpret_cast<::HWND>(owner) &&
      ::IsWindowVisible(window)) {
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

}  // namespace

// The window of a template dialog: the system's handle while it exists, how it runs, and the one
// message that is to go to the dialog manager's own handling.
class DialogWindow {
 public:
  static INT_PTR CALLBACK Procedure(::HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) ::SetWindowLongPtrW(window, DWLP_USER, lParam);
    auto* dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(window, DWLP_USER));
    if (dialog == nullptr || !dialog->window_) return FALSE;
    DialogWindow& self = *dialog->window_;
    if (self.toDialogManager_) {
      self.toDialogManager_ = false;
      return FALSE;
    }
    if (message == win32::kForwardedCallMessage) {
      return Reply(window, message, win32::RunForwardedCall(window, wParam));
    }
    if (message == WM_INITDIALOG) self.Attach(*dialog, window);
    const LRESULT result = dialog->WindowProc({message, wParam, lParam});
    if (message == WM_INITDIALOG) Centre(window, ::GetWindow(window, GW_OWNER));
    if (message == WM_NCDESTROY) {
      ::SetWindowLongPtrW(window, DWLP_USER, 0);
      self.window_ = nullptr;
    }
    return Reply(window, message, result);
  }

  // The dialog manager's own handling of `message`, now: the dialog procedure lets the message it
  // is given next pass.
  LRESULT DialogManager(const Message& message) {
    if (window_ == nullptr) return 0;
    toDialogManager_ = true;
    const LRESULT result = ::DefDlgProcW(window_, message.message, message.wParam, message.lParam);
    toDialogManager_ = false;
    return result;
  }

  ::HWND window() const { return window_; }
  bool modal = false;
  DialogUnits units{0, 0};

 private:
  static INT_PTR Reply(::HWND window, UINT message, LRESULT result) {
    if (ResultIsReturned(message)) return result;
    ::SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
  }

  // Before the dialog's initialisation: the window known, its units, and its text labels fitted
  // to their texts now that every control stands.
  void Attach(CDialog& dialog, ::HWND window) {
    window_ = window;
    dialog.m_hWnd = Ours(window);
    units = win32::UnitsOf(window);
    for (const ::HWND control : Controls(window)) win32::FitStaticText(control);
  }

  ::HWND window_ = nullptr;
  bool toDialogManager_ = false;
};

void DialogWindowDeleter::operator()(DialogWindow* window) const {
  if (window->window() != nullptr) ::DestroyWindow(window->window());
  delete window;
}

INT_PTR CDialog::DoModal() {
  if (window_) return -1;
  window_.reset(new DialogWindow);
  window_->modal = true;
  result_ = -1;
  ended_ = false;
  const INT_PTR made =
      ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(template_.id), Sys(Owner()),
                        &DialogWindow::Procedure, reinterpret_cast<LPARAM>(this));
  const int result = made == -1 ? -1 : result_;
  DestroyWindow();
  return result;
}

BOOL CDialog::Create() {
  if (window_) return FALSE;
  window_.reset(new DialogWindow);
  result_ = -1;
  ended_ = false;
  const ::HWND window =
      ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(template_.id),
                           Sys(Owner()), &DialogWindow::Procedure, reinterpret_cast<LPARAM>(this));
  if (window == nullptr) {
    window_.reset();
    return FALSE;
  }
  if (!ended_) ::ShowWindow(window, SW_SHOW);
  return TRUE;
}

void CDialog::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  if (!window_ || window_->window() == nullptr) return;
  const ::HWND window = window_->window();
  // A box still open over the dialog (the worker's failure message, say) ends with it: its own
  // loop would otherwise keep the dialog's loop, and the program, from ending.
  ::EnumThreadWindows(::GetCurrentThreadId(), &CloseOwnedBox, reinterpret_cast<LPARAM>(window));
  if (window_->modal) {
    ::EndDialog(window, result);
  } else {
    ::ShowWindow(window, SW_HIDE);
  }
}

UINT_PTR CDialog::SetTimer(UINT_PTR id, UINT elapse, void* /*callback: none used*/) {
  if (!window_ || window_->window() == nullptr) return 0;
  // The period runs on the platform clock, as the worker's pauses do.
  return ::SetTimer(window_->window(), id, static_cast<::UINT>(platform::RealTimeoutMs(elapse)),
                    nullptr);
}

BOOL CDialog::KillTimer(UINT_PTR id) {
  return window_ && window_->window() != nullptr && ::KillTimer(window_->window(), id) ? TRUE
                                                                                       : FALSE;
}

CMenu* CDialog::GetSystemMenu(BOOL revert) {
  if (!window_ || window_->window() == nullptr) return nullptr;
  const ::HMENU menu = ::GetSystemMenu(window_->window(), revert);
  if (menu == nullptr) return nullptr;
  systemMenu_ = std::make_unique<CMenu>(reinterpret_cast<HMENU>(menu));
  return systemMenu_.get();
}

BOOL CDialog::IsIconic() const {
  return window_ && ::IsIconic(window_->window()) ? TRUE : FALSE;
}

void CDialog::GetClientRect(CRect* rect) const {
  *rect = {};
  RECT client{};
  if (window_ && ::GetClientRect(window_->window(), &client)) {
    *rect = {client.left, client.top, client.right, client.bottom};
  }
}

LRESULT CDialog::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window_ || window_->window() == nullptr) return 0;
  return ::SendMessageW(window_->window(), message, wParam, lParam);
}

LRESULT CDialog::DialogManagerDefault(const Message& message) {
  return window_ ? window_->DialogManager(message) : 0;
}

// The dialog's initialisation data in the program's resources, as the resource compiler wrote it.
void CDialog::AddInitialItems() {
  const ::HMODULE program = ::GetModuleHandleW(nullptr);
  const ::HRSRC found =
      ::FindResourceW(program, MAKEINTRESOURCEW(template_.id), MAKEINTRESOURCEW(kDialogInitType));
  if (found == nullptr) return;
  const auto* data =
      static_cast<const unsigned char*>(::LockResource(::LoadResource(program, found)));
  const DWORD size = ::SizeofResource(program, found);
  constexpr DWORD kItemHead = 8;  // control id, message (WORDs), length (DWORD)
  for (DWORD at = 0; data != nullptr && at + kItemHead <= size;) {
    WORD control = 0;
    WORD message = 0;
    ::DWORD length = 0;
    std::memcpy(&control, data + at, 2);
    std::memcpy(&message, data + at + 2, 2);
    std::memcpy(&length, data + at + 4, 4);
    at += kItemHead;
    if (control == 0 || length > size - at) break;
    if (message == kInitAddString) {
      const std::string text(reinterpret_cast<const char*>(data + at), length);
      CComboBox combo;
      combo.Attach(Ours(::GetDlgItem(window_->window(), control)));
      combo.AddString(text.c_str());  // the closing zero ends it
    }
    at += length;
  }
}

HWND CDialog::ControlWindow(std::size_t templateIndex) const {
  if (!window_ || window_->window() == nullptr) return nullptr;
  const std::vector<::HWND> controls = Controls(window_->window());
  return templateIndex < controls.size() ? Ours(controls[templateIndex]) : nullptr;
}

const DialogUnits& CDialog::Units() const {
  return window_->units;
}

}  // namespace framework
