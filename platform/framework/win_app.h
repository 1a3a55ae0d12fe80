// The application object: one per process, registered when it is constructed. Its title, the
// caption of every message box, is the executable's file name without its extension.
#pragma once

#include <string_view>

#include "platform/framework/types.h"

namespace framework {

class CWnd;

class CWinApp {
 public:
  CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;
  virtual ~CWinApp();

  // Runs the program's interactive life; FALSE ends the application.
  virtual BOOL InitInstance() { return FALSE; }
  // Its result is the process exit code.
  virtual int ExitInstance() { return 0; }
  // The one line that the entry point writes, before it ends the process with status 1, when the
  // program cannot show a window because no display can be reached.
  virtual CString NoDisplayText() const;

  const CString& Title() const { return title_; }

  CWnd* m_pMainWnd = nullptr;

 private:
  CString title_;
};

CWinApp* AfxGetApp();
// The application's title; with no application object, the same name worked out afresh.
CString AfxGetAppTitle();
// The executable's file name without its extension.
CString ExecutableTitle();
// `fileName` (no folder) without its extension; a name that starts with its only dot keeps it.
CString FileTitle(std::string_view fileName);

// The entry point: runs the registered application object (on Qt, on a Qt application of its own,
// made here unless the caller made one). The command line is not read. Returns the exit code.
// Where no display can be reached, it writes the application's NoDisplayText and ends the process
// with kExitNoDisplay.
int AfxWinMain(int argc, char** argv);

inline constexpr int kExitNoDisplay = 1;

}  // namespace framework
