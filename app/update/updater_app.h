// The application object and the program's entry. The program defines the one static
// CUpdaterApp and, at its entry, composes what the dialog works with (the job service over the
// process's job record, the worker surface, the events) and the runtime (where the COM names
// lead); RunUpdaterApp runs the application with them, so that the updater, the demo and the
// tests compose the same dialog.
#pragma once

#include "job/job_events.h"
#include "job/job_service.h"
#include "platform/framework/win_app.h"
#include "platform/runtime.h"
#include "ui/updater_dialog.h"

namespace app {

// Starts devlink::UpdateWorker on a thread of its own: the updater's worker.
bool StartUpdateWorker(job::UpdateJob& job, job::OperatorSurface& surface, job::JobEvents& events);

class CUpdaterApp : public framework::CWinApp {
 public:
  ~CUpdaterApp() override = default;
  // Runs the main dialog, made with the parts RunUpdaterApp gave, modally; FALSE in every case,
  // which ends the application.
  framework::BOOL InitInstance() override;
  // Where no display can be reached: the updater needs one, and the other front end does not.
  framework::CString NoDisplayText() const override;

 private:
  friend int RunUpdaterApp(CUpdaterApp& app, int argc, char** argv, platform::Runtime runtime,
                           ui::DialogParts& parts);
  ui::DialogParts* parts_ = nullptr;
};

// Installs `runtime` and runs `app` (the process's CUpdaterApp) with `parts`. The command line has
// no effect; the exit code is fixed (0), or 1 where no display can be reached.
int RunUpdaterApp(CUpdaterApp& app, int argc, char** argv, platform::Runtime runtime,
                  ui::DialogParts& parts);

}  // namespace app
