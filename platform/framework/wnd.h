// Windows of the framework: the base window over a window handle, message boxes, the system menu,
// painting, and the controls that dialogs bind (static text, combo box, progress bar).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/file.h"
#include "platform/framework/icon.h"
#include "platform/framework/types.h"

namespace framework {

class CWnd {
 public:
  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  virtual ~CWnd() = default;

  // The window's handle, or null once the window is gone.
  HWND GetSafeHwnd() const;
  bool IsAttached() const { return GetSafeHwnd() != nullptr; }
  void Attach(HWND window) { m_hWnd = window; }

  BOOL EnableWindow(BOOL enable = TRUE);
  // Static text that does not fit its label makes the label grow (to the left when the text is
  // aligned right), so that no text is clipped.
  void SetWindowText(const char* text);
  CString GetWindowText() const;

  // A modal box with the text exactly as given, plain, with one OK button and no icon, owned by
  // this window; the caption is the application title unless one is given. Returns IDOK.
  int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK);

 protected:
  HWND m_hWnd = nullptr;
};

// The framework's stop-icon box describing a file-layer error, owned by `owner`.
void ReportFileException(const platform::CFileException& error, HWND owner);

class CStatic : public CWnd {};

class CComboBox : public CWnd {
 public:
  // 0-based index of the selected item, CB_ERR when none is.
  int GetCurSel() const;
  int AddString(const char* text);
};

// A progress bar with a 32-bit unsigned range and position; a position outside the range is
// kept at its nearest end. The bar draws in int steps, so values above INT_MAX are halved on
// their way to it.
class CProgressCtrl : public CWnd {
 public:
  void SetRange32(std::uint32_t lower, std::uint32_t upper);
  std::uint32_t SetPos(std::uint32_t position);  // returns the previous position
  std::uint32_t GetPos() const { return position_; }

 private:
  // What the bar's window is given for `value`.
  int Scaled(std::uint32_t value) const;
  std::uint32_t Clamped(std::uint32_t value) const;
  // Hands the range and position to the bar's window.
  void Apply();
  std::uint32_t lower_ = 0;
  std::uint32_t upper_ = 100;
  std::uint32_t position_ = 0;
};

// A window's menu; the system menu of a dialog is one. Its commands reach the dialog's
// WM_SYSCOMMAND handling.
class CMenu {
 public:
  explicit CMenu(HMENU menu) : m_hMenu(menu) {}
  // MF_SEPARATOR, or MF_STRING with a command id and a text ("&" marks the access key).
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = nullptr);
  HMENU GetSafeHmenu() const { return m_hMenu; }

 private:
  HMENU m_hMenu;
};

// Painting inside a WM_PAINT handler.
class CPaintDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  HDC GetSafeHdc() const { return m_hDC; }
  void DrawIcon(int x, int y, HICON icon);

 private:
  struct Painting;  // the body's
  std::unique_ptr<Painting> painting_;
  HDC m_hDC = nullptr;
};

}  // namespace framework
