/*
 * Starts the update worker detached and runs the application: RunUpdaterApp stores the dialog
 * parts and installs the runtime before the framework runs, and InitInstance builds the modal
 * dialog from those parts.
 */
#include "app/update/updater_app.h"

#include <utility>

#include "link/update_worker.h"

namespace app {

bool StartUpdateWorker(job::UpdateJob& job, job::OperatorSurface& surface, job::JobEvents& events) {
  return job::StartDetachedWorker(devlink::UpdateWorker, job, surface, events);
}

framework::BOOL CUpdaterApp::InitInstance() {
  if (parts_ == nullptr) return framework::FALSE;
  ui::CUpdaterDialog dialog(*parts_);
  m_pMainWnd = &dialog;
  dialog.DoModal();
  return framework::FALSE;
}

framework::CString CUpdaterApp::NoDisplayText() const {
  return Title() +
         ": no display can be reached; the updater needs a graphical session (ovrin-flash "
         "updates from a terminal)";
}

int RunUpdaterApp(CUpdaterApp& app, int argc, char** argv, platform::Runtime runtime,
                  ui::DialogParts& parts) {
  // Must be set before the framework runs the application; without it InitInstance returns FALSE
  // and shows no dialog.
  app.parts_ = &parts;
  platform::InstallRuntime(std::move(runtime));
  return framework::AfxWinMain(argc, argv);
}

}  // namespace app
