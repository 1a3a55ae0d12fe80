// ovrin-update: the firmware updater. COM<n> reaches /dev/com<n> whenever that entry exists,
// else /dev/ttyS<n-1>.
#include "platform/runtime.h"
#include "app/update/updater_app.h"

namespace {

// The process's application object, constructed before the entry point runs.
app::CUpdaterApp theApp;

}  // namespace

int main(int argc, char** argv) {
  return app::RunUpdaterApp(argc, argv, platform::Runtime{});
}
