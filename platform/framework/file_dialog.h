// The open-file dialog: every file listed (no filter), the chosen file's full path afterwards.
#pragma once

#include "platform/framework/types.h"

namespace framework {

class CWnd;

class CFileDialog {
 public:
  // Only the open mode is offered; the default extension, initial name and filter are unused
  // here (the system's defaults stand) and must be null. `flags` are OFN_ flags beyond the
  // framework's own (the Windows body's system dialog takes them; the Qt one has no read-only box).
  CFileDialog(BOOL openFileDialog, const char* defaultExtension = nullptr,
              const char* fileName = nullptr, DWORD flags = OFN_HIDEREADONLY,
              const char* filter = nullptr, CWnd* parent = nullptr);
  // IDOK once a file is chosen, IDCANCEL otherwise. The parent is disabled meanwhile.
  INT_PTR DoModal();
  CString GetPathName() const { return pathName_; }

 private:
  CWnd* parent_;
  DWORD flags_;
  CString pathName_;
};

}  // namespace framework
