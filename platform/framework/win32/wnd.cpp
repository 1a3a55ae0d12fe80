// The Windows body of the windows: the system's windows behind the handles, MessageBoxW for
// message boxes, the system menu, and painting with BeginPaint.
#include "platform/framework/wnd.h"

#include <algorithm>
#include <vector>

#include "platform/framework/label_fit.h"
#include "platform/framework/win_app.h"

// the system's headers, after every other include:
// clang-format off
#include "platform/framework/win32/user32_p.h"
// clang-format on

namespace framework {

using win32::Ours;
using win32::Sys;
using win32::Wide;

namespace {

// Always returns IDOK, whichever way the box was closed; a null caption takes the application's
// title, so every framework box carries the program's name.
int ShowBox(HWND owner, UINT type, const char* caption, const char* text) {
  const std::wstring title = Wide(caption != nullptr ? caption : AfxGetAppTitle().c_str());
  ::MessageBoxW(Sys(owner), Wide(text).c_str(), title.c_str(), type);
  return IDOK;
}

// Only static controls that show text can be fitted; the class name is compared
// case-insensitively, and a static whose type is SS_ICON is refused.
bool IsTextStatic(::HWND window) {
  wchar_t className[16] = {};
  ::GetClassNameW(window, className, 16);
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
  return ::lstrcmpiW(className, L"Static") == 0 && (style & SS_TYPEMASK) != SS_ICON;
}

// The rectangle of `window` in its parent's client pixels.
CRect PlaceInParent(::HWND window, ::HWND parent) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return {rect.left, rect.top, rect.right, rect.bottom};
}

// Measures the text as the label draws it: in the label's own font, on one line, and with "&"
// counted literally only when the label has SS_NOPREFIX.
int TextWidth(::HWND label) {
  const std::wstring text = win32::WindowText(label);
  const ::HDC dc = ::GetDC(label);
  const auto font = reinterpret_cast<::HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0));
  const ::HGDIOBJ previous = font != nullptr ? ::SelectObject(dc, font) : nullptr;
  RECT extent{};
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(label, GWL_STYLE));
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent,
              DT_CALCRECT | DT_SINGLELINE | ((style & SS_NOPREFIX) != 0 ? DT_NOPREFIX : 0));
  // The DC's former font is selected back before the DC is released.
  if (previous != nullptr) ::SelectObject(dc, previous);
  ::ReleaseDC(label, dc);
  return extent.right - extent.left;
}

}  // namespace

namespace win32 {

CString Utf8(std::wstring_view text) {
  return win::detail::Utf8Text(text);
}

std::wstring WindowText(::HWND window) {
  // One more than the length leaves room for the terminator; the resize keeps only what was
  // copied, so no trailing nulls remain.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

DialogUnits UnitsOf(::HWND dialog) {
  // Horizontal dialog units are quarters of the font's average character width and vertical ones
  // are eighths of its height, so a 4×8 rectangle maps to one character's width and height in
  // pixels.
  RECT base{0, 0, 4, 8};
  ::MapDialogRect(dialog, &base);
  return {base.right, base.bottom};
}

void FitStaticText(::HWND label) {
  const ::HWND window = ::GetParent(label);
  if (window == nullptr || !IsTextStatic(label)) return;
  // The visible siblings are the obstacles the label may not grow over; the client's right edge is
  // its outer limit.
  std::vector<CRect> others;
  for (::HWND other = ::GetWindow(window, GW_CHILD); other != nullptr;
       other = ::GetWindow(other, GW_HWNDNEXT)) {
    // The style, not IsWindowVisible: labels are fitted before the dialog is first shown.
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(other, GWL_STYLE));
    if (other != label && (style & WS_VISIBLE) != 0) others.push_back(PlaceInParent(other, window));
  }
  RECT client{};
  ::GetClientRect(window, &client);
  const auto exStyle = static_cast<DWORD>(::GetWindowLongPtrW(label, GWL_EXSTYLE));
  const CRect now = PlaceInParent(label, window);
  const LabelPlace place{now, TextWidth(label), (exStyle & WS_EX_RIGHT) != 0, client.right, others};
  const CRect fitted = FittedLabel(place, UnitsOf(window));
  // Only the horizontal edges are compared, because only they move when a label is fitted.
  if (fitted.left == now.left && fitted.right == now.right) return;
  // Without SWP_NOCOPYBITS the system keeps the old pixels where the text moved ("100" read
  // "000" after growing to the left).
  ::SetWindowPos(label, nullptr, fitted.left, fitted.top, fitted.Width(), fitted.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
}

}  // namespace win32

int GetSystemMetrics(int index) {
  return ::GetSystemMetrics(index);
}

HWND CWnd::GetSafeHwnd() const {
  // A handle whose window has been destroyed reads as null, so each member below does nothing once
  // its window is gone.
  return m_hWnd != nullptr && ::IsWindow(Sys(m_hWnd)) ? m_hWnd : nullptr;
}

BOOL CWnd::EnableWindow(BOOL enable) {
  if (GetSafeHwnd() == nullptr) return FALSE;
  // The system's EnableWindow answers nonzero when the window was disabled before, so TRUE means
  // it was disabled.
  return ::EnableWindow(Sys(m_hWnd), enable != FALSE) ? TRUE : FALSE;
}

void CWnd::SetWindowText(const char* text) {
  if (GetSafeHwnd() == nullptr) return;
  ::SetWindowTextW(Sys(m_hWnd), Wide(text).c_str());
  // The label is refitted after each change of text; a window that is not a text static is left as
  // it is.
  win32::FitStaticText(Sys(m_hWnd));
}

CString CWnd::GetWindowText() const {
  return GetSafeHwnd() == nullptr ? CString() : win32::Utf8(win32::WindowText(Sys(m_hWnd)));
}

int CWnd::MessageBox(const char* text, const char* caption, UINT /*type: MB_OK only*/) {
  return ShowBox(GetSafeHwnd(), MB_OK, caption, text);
}

void ReportFileException(const platform::CFileException& error, HWND owner) {
  ShowBox(owner, MB_OK | MB_ICONSTOP, nullptr, error.what());
}

int CComboBox::GetCurSel() const {
  // The control answers CB_ERR itself when nothing is selected.
  if (GetSafeHwnd() == nullptr) return CB_ERR;
  return static_cast<int>(::SendMessageW(Sys(m_hWnd), CB_GETCURSEL, 0, 0));
}

int CComboBox::AddString(const char* text) {
  if (GetSafeHwnd() == nullptr) return CB_ERR;
  // The wide copy must outlive the call: SendMessageW returns only after the control has taken the
  // string.
  const std::wstring wide = Wide(text);
  return static_cast<int>(
      ::SendMessageW(Sys(m_hWnd), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str())));
}

// PBM_SETRANGE32 takes ints, so each value goes through Scaled: a range 0..4,000,000,000 with
// position 3,000,000,000 reaches the bar as 0..2,000,000,000 and 1,500,000,000.
void CProgressCtrl::Apply() {
  if (GetSafeHwnd() == nullptr) return;
  ::SendMessageW(Sys(m_hWnd), PBM_SETRANGE32, static_cast<WPARAM>(Scaled(lower_)),
                 static_cast<LPARAM>(Scaled(upper_)));
  ::SendMessageW(Sys(m_hWnd), PBM_SETPOS, static_cast<WPARAM>(Scaled(position_)), 0);
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const char* text) {
  if (m_hMenu == nullptr) return FALSE;
  const std::wstring wide = Wide(text);
  // A separator is appended with no text.
  return ::AppendMenuW(Sys(m_hMenu), flags, id,
                       (flags & MF_SEPARATOR) != 0 ? nullptr : wide.c_str())
             ? TRUE
             : FALSE;
}

// EndPaint needs the same window and PAINTSTRUCT that BeginPaint filled, so they are kept together
// until the destructor.
struct CPaintDC::Painting {
  ::HWND window;
  PAINTSTRUCT paint;
};

CPaintDC::CPaintDC(CWnd* window) : painting_(std::make_unique<Painting>()) {
  painting_->window = Sys(window->GetSafeHwnd());
  // BeginPaint is paired with EndPaint in the destructor, so a CPaintDC must live only inside one
  // WM_PAINT handler.
  m_hDC = reinterpret_cast<HDC>(::BeginPaint(painting_->window, &painting_->paint));
}

CPaintDC::~CPaintDC() {
  ::EndPaint(painting_->window, &painting_->paint);
}

void CPaintDC::DrawIcon(int x, int y, HICON icon) {
  ::DrawIcon(Sys(m_hDC), x, y, Sys(icon));
}

}  // namespace framework
