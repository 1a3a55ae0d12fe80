/*
 * Drives another process's Win32 windows from a test and reports what it sees. Updater starts the
 * program, ends it when the object goes, and finds its windows: WaitUntil repeats OwnedWindowsOf,
 * one EnumWindows pass per try, until a window with the wanted title and owner appears. The other
 * functions read what that window shows: text through messages with a time limit, so a hung window
 * gives an empty string instead of stalling the test; children, message boxes, the system menu and
 * the screen pixels under the window, saved as a BMP; and whether each static's text fits and
 * stands clear of the other controls.
 */
#include "tests/windows/dialog/technician.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace wintest {
namespace {

constexpr UINT kReplyLimitMs = 5000;  // a window that does not answer in this time has hung

// The filter and the result of one EnumWindows pass, handed to CollectOwned by address through its
// LPARAM.
struct Search {
  DWORD processId;
  HWND owner;
  std::vector<HWND> found;
};

// Runs once for each top-level window. It keeps visible windows of the process whose owner is
// exactly `owner`, so a null owner keeps only unowned windows. Returning TRUE lets the enumeration
// go on to the last window.
BOOL CALLBACK CollectOwned(HWND window, LPARAM state) {
  auto& search = *reinterpret_cast<Search*>(state);
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  if (processId == search.processId && IsWindowVisible(window) &&
      GetWindow(window, GW_OWNER) == search.owner) {
    search.found.push_back(window);
  }
  return TRUE;
}

// Depth first: a child is added before its own descendants. Class names are compared without
// regard to case.
void CollectDescendants(HWND window, const std::wstring& className, std::vector<HWND>& found) {
  for (HWND child : ChildrenOf(window)) {
    if (_wcsicmp(ClassOf(child).c_str(), className.c_str()) == 0) found.push_back(child);
    CollectDescendants(child, className, found);
  }
}

// The screenshots' folder, made when first needed.
std::wstring ScreenshotFolder() {
  const std::wstring folder = OVRIN_SCREENSHOTS_DIR;
  // The call fails when the folder already exists, and its result is ignored, so every call after
  // the first does no harm.
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

RECT RectInWindow(HWND control, HWND window) {
  RECT rect = ScreenRectOf(control);
  // The two POINTs are the rectangle's corners, moved from screen coordinates to the window's
  // client coordinates.
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

bool Touch(const RECT& a, const RECT& b) {
  // The comparisons are strict, so rectangles that only share an edge do not touch: a.right 10 and
  // b.left 10 give false.
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

std::string Describe(const RECT& rect) {
  return "x " + std::to_string(rect.left) + ".." + std::to_string(rect.right) + ", y " +
         std::to_string(rect.top) + ".." + std::to_string(rect.bottom);
}

}  // namespace

// The condition is tested before the deadline, so a limit of 0 still checks it once and returns
// true when it already holds.
bool WaitUntil(const std::function<bool()>& condition, Millis limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(Millis(10));
  }
  return true;
}

Updater::Updater(const std::wstring& program) {
  // The path alone, quoted, as the command line. CreateProcessW may write into this buffer, which
  // is why a mutable copy is passed.
  std::wstring commandLine = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &started)) {
    // process_ stays null, so Started() is false and the destructor does nothing.
    return;
  }
  CloseHandle(started.hThread);
  process_ = started.hProcess;
  processId_ = started.dwProcessId;
}

Updater::~Updater() {
  if (process_ == nullptr) return;
  // Ended(0) only polls. A process that still runs is ended with exit code 1 and given up to 5 s
  // to go before its handle is closed.
  if (!Ended(Millis(0))) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 5000);
  }
  CloseHandle(process_);
}

bool Updater::Ended(Millis limit) const {
  return process_ != nullptr &&
         WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

HWND Updater::WaitForWindow(const std::wstring& title, HWND owner, Millis limit) const {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        // Every try enumerates the windows again. When several windows match, the last one found
        // wins.
        for (HWND window : OwnedWindows(owner)) {
          if (TextOf(window) == title) found = window;
        }
        return found != nullptr;
      },
      limit);
  return found;
}

std::vector<HWND> Updater::OwnedWindows(HWND owner) const {
  return OwnedWindowsOf(processId_, owner);
}

std::vector<HWND> OwnedWindowsOf(DWORD processId, HWND owner) {
  Search search{processId, owner, {}};
  EnumWindows(&CollectOwned, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring TextOf(HWND window) {
  // SMTO_ABORTIFHUNG with kReplyLimitMs: if the window is hung or the call fails, the result is an
  // empty string.
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kReplyLimitMs,
                           &length)) {
    return {};
  }
  // One more character for the terminator. `copied` does not count it, so a length of 5 gives a
  // buffer of 6 that is trimmed back to 5.
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                      SMTO_ABORTIFHUNG, kReplyLimitMs, &copied);
  text.resize(copied);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  // Class names of 64 characters or more are cut to 63.
  GetClassNameW(window, name, 64);
  return name;
}

std::vector<HWND> ChildrenOf(HWND window) {
  std::vector<HWND> children;
  // GW_HWNDNEXT walks the sibling list from the first child to the last.
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

std::vector<HWND> DescendantsOf(HWND window, const std::wstring& className) {
  std::vector<HWND> found;
  CollectDescendants(window, className, found);
  return found;
}

RECT ScreenRectOf(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

MessageBoxSeen ReadMessageBox(HWND box) {
  MessageBoxSeen seen;
  seen.window = box;
  seen.caption = TextOf(box);
  seen.owner = GetWindow(box, GW_OWNER);
  // The id of the message box's text static, as the header states.
  const HWND text = GetDlgItem(box, 0xFFFF);
  seen.text = TextOf(text);
  const RECT textPlace = ScreenRectOf(text);
  for (HWND child : ChildrenOf(box)) {
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE));
    // Hidden children count neither as buttons nor as the icon.
    if ((style & WS_VISIBLE) == 0) continue;
    if (_wcsicmp(ClassOf(child).c_str(), L"Button") == 0) ++seen.buttons;
    // An icon stands beside the text. (Wine keeps an empty icon static under the text of a box
    // that has none, where Windows makes none; neither shows a picture.)
    if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON &&
        ScreenRectOf(child).right <= textPlace.left) {
      seen.icon = true;
    }
  }
  return seen;
}

std::vector<MenuItemSeen> SystemMenuOf(HWND window) {
  std::vector<MenuItemSeen> items;
  // FALSE reads the window's current menu without resetting it. A null menu leaves the loop at
  // once, so the result is empty.
  const HMENU menu = GetSystemMenu(window, FALSE);
  for (int i = 0; menu != nullptr && i < GetMenuItemCount(menu); ++i) {
    MenuItemSeen item;
    item.id = GetMenuItemID(menu, i);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    item.separator = (info.fType & MFT_SEPARATOR) != 0;
    wchar_t text[128] = {};
    // Read by position, like GetMenuItemInfoW above. Texts longer than 127 characters are cut.
    GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    item.text = text;
    items.push_back(item);
  }
  return items;
}

bool SaveScreenshot(HWND window, const std::string& name) {
  // Painted now, frame and controls, before the display is read.
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
  const RECT area = ScreenRectOf(window);
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;  // rows bottom up, as a BMP file keeps them
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  void* bits = nullptr;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP picture = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                           DIB_RGB_COLORS, &bits, nullptr, 0);
  // The screen DC is needed only to create the DIB. A second one is taken for the copy.
  ReleaseDC(nullptr, screen);
  if (picture == nullptr) {
    DeleteDC(memory);
    return false;
  }
  const HGDIOBJ previous = SelectObject(memory, picture);
  const HDC shown = GetDC(nullptr);
  const bool printed =
      BitBlt(memory, 0, 0, width, height, shown, area.left, area.top, SRCCOPY) != FALSE;
  ReleaseDC(nullptr, shown);
  // BitBlt may still be queued. Flushing makes sure `bits` holds the copied pixels before they are
  // written out.
  GdiFlush();
  // BMP rows are padded to a multiple of 4 bytes: a width of 101 gives 303 bytes, rounded up to
  // 304.
  const DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  header.biSizeImage = rowBytes * static_cast<DWORD>(height);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  // The pixels follow straight after the two headers.
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = file.bfOffBits + header.biSizeImage;
  std::ofstream out(std::filesystem::path(ScreenshotFolder()) / (name + ".bmp"),
                    std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(static_cast<const char*>(bits), static_cast<std::streamsize>(header.biSizeImage));
  SelectObject(memory, previous);
  DeleteObject(picture);
  DeleteDC(memory);
  // True only when the screen copy succeeded and every write to the file did too.
  return printed && static_cast<bool>(out);
}

std::vector<std::string> StaticTextProblems(HWND window, const std::wstring& face, int points) {
  std::vector<std::string> problems;
  const HDC dc = GetDC(window);
  // A negative height asks for the character height in pixels: 10 points at 96 dpi gives
  // MulDiv(10, 96, 72) = 13, so -13.
  const HFONT font =
      CreateFontW(-MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE,
                  FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                  DEFAULT_QUALITY, DEFAULT_PITCH, face.c_str());
  const HGDIOBJ previous = SelectObject(dc, font);
  const std::vector<HWND> controls = ChildrenOf(window);
  for (HWND label : controls) {
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(label, GWL_STYLE));
    // Only statics that are not icons are measured. Every visible control, statics included, still
    // counts as a neighbour below.
    if (_wcsicmp(ClassOf(label).c_str(), L"Static") != 0 || (style & SS_TYPEMASK) == SS_ICON) {
      continue;
    }
    const std::wstring text = TextOf(label);
    const RECT place = RectInWindow(label, window);
    RECT extent{};
    // DT_CALCRECT measures on one line without drawing. The & prefix is dropped from the width
    // unless the static has SS_NOPREFIX.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent,
              DT_CALCRECT | DT_SINGLELINE | ((style & SS_NOPREFIX) != 0 ? DT_NOPREFIX : 0));
    const std::string name = '"' + Narrow(text) + "\" at " + Describe(place);
    if (extent.right > place.right - place.left || extent.bottom > place.bottom - place.top) {
      problems.push_back(name + " needs " + std::to_string(extent.right) + " x " +
                         std::to_string(extent.bottom) + " px");
    }
    for (HWND other : controls) {
      const auto otherStyle = static_cast<DWORD>(GetWindowLongPtrW(other, GWL_STYLE));
      // A hidden control cannot be touched, but the label itself is checked even when it is
      // hidden.
      if (other == label || (otherStyle & WS_VISIBLE) == 0) continue;
      const RECT area = RectInWindow(other, window);
      // Two statics that overlap are reported twice, once from each side.
      if (Touch(place, area)) {
        problems.push_back(name + " touches " + Narrow(ClassOf(other)) + " \"" +
                           Narrow(TextOf(other)) + "\" at " + Describe(area));
      }
    }
  }
  SelectObject(dc, previous);
  DeleteObject(font);
  ReleaseDC(window, dc);
  return problems;
}

std::string Narrow(const std::wstring& text) {
  // An empty input would make the size query return 0, so it is answered here.
  if (text.empty()) return {};
  // The first call, with no buffer, returns the number of bytes needed. The second call fills
  // exactly that many.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length,
                      nullptr, nullptr);
  return narrow;
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  // The same two steps as in Narrow, counted in wide characters.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

}  // namespace wintest
