// The Windows body of the open-file dialog: the system's common dialog, with wide paths.
#include "platform/framework/file_dialog.h"

#include <string>

#include "platform/framework/wnd.h"

// the system's headers, after every other include:
// clang-format off
#include "platform/framework/win32/user32_p.h"
// clang-format on

namespace framework {

namespace {

// Room for the longest path the system's file calls take.
constexpr DWORD kPathRoom = 32768;

}  // namespace

CFileDialog::CFileDialog(BOOL /*openFileDialog*/, const char* /*defaultExtension*/,
                         const char* /*fileName*/, DWORD flags, const char* /*filter*/,
                         CWnd* parent)
    : parent_(parent), flags_(flags) {}

INT_PTR CFileDialog::DoModal() {
  std::wstring path(kPathRoom, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = parent_ != nullptr ? win32::Sys(parent_->GetSafeHwnd()) : nullptr;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = kPathRoom;
  dialog.Flags = OFN_EXPLORER | flags_;
  if (!::GetOpenFileNameW(&dialog)) return IDCANCEL;
  pathName_ = win32::Utf8(path.c_str());
  return IDOK;
}

}  // namespace framework
