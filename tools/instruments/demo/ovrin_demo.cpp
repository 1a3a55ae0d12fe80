// ovrin-demo: the updater's own dialog with COM01 reaching the device simulator's port, so that a
// newcomer can run a complete update without a device and without root; --drive operates the
// dialog as a technician would (ovrin-demo --help).
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>

#include "app/update/updater_app.h"
#include "job/debug_text.h"
#include "job/operator_surface.h"
#include "platform/cli/command_line.h"
#include "platform/framework/qt/handles.h"
#include "platform/framework/wnd.h"
#include "platform/runtime.h"
#include "platform/serial.h"
#include "tools/instruments/dialog_driver/dialog_driver.h"

namespace {

struct DemoOptions {
  std::string portPath;
  std::string drivenPackage;  // empty: a person operates the dialog
};

DemoOptions g_options;

bool g_updateSucceeded = false;

// Operates the dialog the way a technician would: Browse to the package, COM01, Update, the final
// message read and answered; then, once the dialog is back in its opening condition (a failure
// leaves Browse disabled), closes it. Each step and each change of the percentage is printed.
void Drive(QWidget* dialog) {
  instruments::DialogDriver driver(dialog);
  std::printf("Browse: %s\n", g_options.drivenPackage.c_str());
  if (driver.Browse(g_options.drivenPackage)) {
    driver.SelectPort(0);
    std::printf("Port: %s\nUpdate\n", driver.PortText().toUtf8().constData());
    driver.PressUpdate();
    QString percent;  // as last printed
    const auto reportProgress = [&] {
      if (driver.Window() == nullptr || driver.View().percent == percent) return;
      percent = driver.View().percent;
      std::printf("Progress: %s %%\n", percent.toUtf8().constData());
    };
    driver.NextMessage(
        instruments::kMessagePatienceMs,
        [&](const instruments::ShownBox& box) {
          reportProgress();
          std::printf("Message: \"%s\"\n", box.text.toUtf8().constData());
          g_updateSucceeded = box.text == job::kMsgUpdateSuccess;
        },
        reportProgress);
    if (g_updateSucceeded) {
      driver.WaitUntil([&] {
        reportProgress();
        return driver.View().browseEnabled;
      });
    }
  }
  std::printf("Closing the dialog.\n");
  driver.CloseLater();
}

class CDemoApp : public app::CUpdaterApp {
 public:
  framework::BOOL InitInstance() override {
    if (!g_options.drivenPackage.empty()) {
      QTimer::singleShot(0, [this] {
        auto* dialog =
            m_pMainWnd != nullptr ? framework::qt::WidgetOf(m_pMainWnd->GetSafeHwnd()) : nullptr;
        if (dialog != nullptr) Drive(dialog);
      });
    }
    return CUpdaterApp::InitInstance();
  }
};

CDemoApp theApp;

const char kUsage[] =
    "usage: ovrin-demo --port PATH [--drive PACKAGE]\n"
    "       ovrin-demo --help | --version\n"
    "\n"
    "The updater's dialog with COM01 reaching PATH (the simulator's port); every other port is\n"
    "real.\n"
    "  --port PATH      where COM01 leads\n"
    "  --drive PACKAGE  operate the dialog as a technician would (Browse to PACKAGE, COM01,\n"
    "                   Update), print the progress and the final message, and exit with status\n"
    "                   0 only for a successful update\n"
    "--opt=VALUE is --opt VALUE. Bad arguments: this text and exit status 2.\n";

void ParseOptions(cli::CommandLine& line) {
  line.TakeOptions(
      {cli::Text("port", g_options.portPath), cli::Text("drive", g_options.drivenPackage)});
  line.ExpectDone();
  if (g_options.portPath.empty()) throw cli::UsageError("--port is needed");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each step shows as it happens, also in a pipe
  if (const std::optional<int> status =
          cli::ParseCommandLine(argc, argv, {"ovrin-demo", kUsage}, ParseOptions)) {
    return *status;
  }
  // The updater's own composition: the worker runs until the process ends, holding the surface
  // and the events it reports through, so they are never destroyed.
  job::JobEvents& events = *new job::DebugTextWriter;
  ui::DialogParts& parts =
      *new ui::DialogParts(job::TheUpdateJob(), events, app::StartUpdateWorker);
  // COM01 in the port list is COM1 to the worker: the simulator. Every other port is real.
  const int exitCode = app::RunUpdaterApp(
      theApp, argc, argv, platform::WithPortResolver([](std::string_view name) {
        return name == "COM1" ? g_options.portPath : win::DefaultPortResolver(name);
      }),
      parts);
  // A driven run tells its caller whether the update succeeded.
  return g_options.drivenPackage.empty() || g_updateSucceeded ? exitCode : 1;
}
