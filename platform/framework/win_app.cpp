/*
 * Keeps the process's one application object reachable: each constructor registers itself, and a
 * destructor unregisters only if it is still the one registered.
 */
#include "platform/framework/win_app.h"

namespace framework {
namespace {

CWinApp* g_app = nullptr;

}  // namespace

CWinApp::CWinApp() : title_(ExecutableTitle()) {
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() {
  return g_app;
}

CString CWinApp::NoDisplayText() const {
  return Title() + ": no display can be reached; this program needs a graphical session";
}

CString AfxGetAppTitle() {
  return g_app != nullptr ? g_app->Title() : ExecutableTitle();
}

// "archive.tar.gz" gives "archive.tar"; ".profile" has its only dot at 0 and stays whole.
CString FileTitle(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  if (dot != std::string_view::npos && dot != 0) fileName = fileName.substr(0, dot);
  return CString(fileName);
}

}  // namespace framework
