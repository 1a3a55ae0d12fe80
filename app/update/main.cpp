// ovrin-update: the firmware updater. COM<n> reaches /dev/com<n> whenever that entry exists,
// else /dev/ttyS<n-1>.
#include "app/update/updater_app.h"
#include "job/debug_text.h"
#include "platform/runtime.h"

namespace {

// The process's application object, constructed before the entry point runs.
app::CUpdaterApp theApp;

}  // namespace

int main(int argc, char** argv) {
  // The worker runs until the process ends, holding the surface and the events it reports
  // through: they are made once, here, and never destroyed.
  job::JobEvents& events = *new job::DebugTextWriter;
  ui::DialogParts& parts =
      *new ui::DialogParts(job::TheUpdateJob(), events, app::StartUpdateWorker);
  return app::RunUpdaterApp(theApp, argc, argv, platform::Runtime{}, parts);
}
