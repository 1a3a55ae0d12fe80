#include "app/update/updater_app.h"

#include "ui/updater_dialog.h"

namespace app {

framework::BOOL CUpdaterApp::InitInstance() {
  ui::CUpdaterDialog dialog;
  m_pMainWnd = &dialog;
  dialog.DoModal();
  return framework::FALSE;
}

int RunUpdaterApp(int argc, char** argv, platform::Runtime runtime) {
  platform::InstallRuntime(std::move(runtime));
  return framework::AfxWinMain(argc, argv);
}

}  // namespace app
