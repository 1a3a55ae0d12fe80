// ovrin-update.exe operated from another Win32 program, as a technician operates it: the dialog
// found by its title, the port list, the buttons, the open-file dialog's edit, the progress bar,
// message boxes read through their text static (id 0xFFFF), the system menu read across processes;
// and what the tests look at besides: pictures of the windows as the display shows them (kept as
// BMP files) and the text of every static measured with the system's GDI at the dialog's font.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/windows_p.h"  // the system's calls; last, as its macros require

// After <windows.h>, which it needs.
// clang-format off
#include <commctrl.h>
// clang-format on

namespace wintest {

using Millis = std::chrono::milliseconds;

// Polls `condition` every 10 ms until it holds or `limit` has passed; true when it held.
bool WaitUntil(const std::function<bool()>& condition, Millis limit);

// The updater, started by the test from its file (its command line is the file name alone) and
// ended, if it still runs, when the value goes.
class Updater {
 public:
  explicit Updater(const std::wstring& program);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  bool Started() const { return process_ != nullptr; }
  DWORD ProcessId() const { return processId_; }
  // True once the process has ended, waiting up to `limit`.
  bool Ended(Millis limit) const;
  // A top-level window of the process with this title, owned by `owner` (nullptr: by none),
  // waiting up to `limit` for it to be shown; nullptr when none came.
  HWND WaitForWindow(const std::wstring& title, HWND owner, Millis limit) const;
  // Every visible top-level window of the process owned by `owner`.
  std::vector<HWND> OwnedWindows(HWND owner) const;

 private:
  HANDLE process_ = nullptr;
  DWORD processId_ = 0;
};

// Every visible top-level window of the process `processId` owned by `owner` (nullptr: by none).
std::vector<HWND> OwnedWindowsOf(DWORD processId, HWND owner);

// A window's text (WM_GETTEXT, wide), or the title of a top-level window.
std::wstring TextOf(HWND window);
std::wstring ClassOf(HWND window);
// The window's direct children, in creation (template) order.
std::vector<HWND> ChildrenOf(HWND window);
// Every descendant of `window` of the class, depth first.
std::vector<HWND> DescendantsOf(HWND window, const std::wstring& className);
RECT ScreenRectOf(HWND window);

// A message box as the operator sees it.
struct MessageBoxSeen {
  HWND window = nullptr;
  std::wstring caption;
  std::wstring text;  // its text static's (id 0xFFFF)
  int buttons = 0;    // push buttons
  bool icon = false;  // a static showing an icon
  HWND owner = nullptr;
};
MessageBoxSeen ReadMessageBox(HWND box);

struct MenuItemSeen {
  UINT id = 0;  // 0 for a separator
  bool separator = false;
  std::wstring text;
};
std::vector<MenuItemSeen> SystemMenuOf(HWND window);

// A picture of the window, frame included, as the display shows it (copied from the screen: Wine's
// PrintWindow draws nothing of another process's window, where Windows draws it), written as a
// 24-bit BMP file named `name`.bmp in the screenshots' folder; false when it could not be written.
bool SaveScreenshot(HWND window, const std::string& name);

// What is wrong with the window's static texts at the given face and size: each one whose text is
// wider or taller than its rectangle, or whose rectangle touches another control. One sentence
// each; empty when every text stands whole and clear.
std::vector<std::string> StaticTextProblems(HWND window, const std::wstring& face, int points);

// `text` in UTF-8, for the tests' reports, and UTF-8 text as the system's.
std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);

}  // namespace wintest
