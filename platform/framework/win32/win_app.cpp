// The Windows body of the application: the title from the program's own file name, the entry with
// the common controls registered.
#include "platform/framework/win_app.h"

#include <string>

// the system's headers, after every other include:
// clang-format off
#include "platform/framework/win32/user32_p.h"
// clang-format on

namespace framework {

CString ExecutableTitle() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<::DWORD>(path.size())));
  const auto separator = path.find_last_of(L"\\/");
  const std::wstring file = separator == std::wstring::npos ? path : path.substr(separator + 1);
  return FileTitle(win32::Utf8(file));
}

int AfxWinMain(int /*argc: the command line is not read*/, char** /*argv*/) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS;
  ::InitCommonControlsEx(&controls);
  if (app->InitInstance() != FALSE) {
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return app->ExitInstance();
}

}  // namespace framework
