// ovrin-demo: the updater's own dialog with COM01 reaching the device simulator's port, so that a
// newcomer can run a complete update without a device and without root; --drive operates the
// dialog as a technician would (ovrin-demo --help).
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>

#include "app/update/updater_app.h"
#include "job/debug_text.h"
#include "platform/cli/command_line.h"
#include "platform/framework/qt/handles.h"
#include "platform/framework/wnd.h"
#include "platform/runtime.h"
#include "platform/serial.h"
#include "ui/resource.h"

namespace {

struct DemoOptions {
  std::string portPath;
  std::string drivenPackage;  // empty: a person operates the dialog
};

DemoOptions g_options;

template <class T>
T* Control(QWidget* dialog, int id) {
  return dialog->findChild<T*>(QString::number(id));
}

bool g_updateSucceeded = false;

// Operates the dialog the way a technician would, one step per tick of a 100 ms timer: Browse to
// the package, choose COM01 once the path shows, press Update, answer the final message.
class OperatorScript : public QObject {
 public:
  explicit OperatorScript(QWidget* dialog) : dialog_(dialog) {
    connect(&tick_, &QTimer::timeout, this, [this] { Step(); });
    tick_.start(100);
  }

 private:
  enum class Stage { Browse, ChoosingFile, Update, Transfer, Resetting };

  void Step() {
    ReportProgress();
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != dialog_) {
      Answer(modal);
      return;
    }
    switch (stage_) {
      case Stage::Browse:
        std::printf("Browse: %s\n", g_options.drivenPackage.c_str());
        stage_ = Stage::ChoosingFile;
        ClickLater(ui::IDC_BROWSE);
        break;
      case Stage::ChoosingFile:
        if (Control<QLineEdit>(dialog_, ui::IDC_FILE_PATH)->text().isEmpty()) break;
        stage_ = Stage::Update;
        [[fallthrough]];
      case Stage::Update: {
        auto* ports = Control<QComboBox>(dialog_, ui::IDC_COM_PORT);
        ports->setCurrentIndex(0);
        std::printf("Port: %s\nUpdate\n", ports->currentText().toUtf8().constData());
        stage_ = Stage::Transfer;
        ClickLater(ui::IDC_UPDATE);
        break;
      }
      case Stage::Transfer:
        break;
      case Stage::Resetting:
        // Success returns the dialog to its opening condition; a failure leaves Browse disabled.
        if (!g_updateSucceeded || Control<QAbstractButton>(dialog_, ui::IDC_BROWSE)->isEnabled()) {
          std::printf("Closing the dialog.\n");
          tick_.stop();
          dialog_->close();
        }
        break;
    }
  }

  void Answer(QWidget* modal) {
    if (auto* files = qobject_cast<QFileDialog*>(modal)) {
      // Typed into the file name box, as a person would; the dialog's own selection is not taken
      // while that box has the focus.
      files->findChild<QLineEdit*>("fileNameEdit")
          ->setText(QString::fromStdString(g_options.drivenPackage));
      QTimer::singleShot(0, files, [files] { static_cast<QDialog*>(files)->accept(); });
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      std::printf("Message: \"%s\"\n", box->text().toUtf8().constData());
      g_updateSucceeded = box->text() == " Update Success\n";
      stage_ = Stage::Resetting;
      box->button(QMessageBox::Ok)->click();
    }
  }

  // A click that opens a modal window runs its own loop; clicking from outside this tick keeps
  // the tick timer free to answer that window.
  void ClickLater(int id) {
    QTimer::singleShot(0, this, [this, id] { Control<QAbstractButton>(dialog_, id)->click(); });
  }

  void ReportProgress() {
    const QString percent = Control<QLabel>(dialog_, ui::IDC_PERCENT)->text();
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    std::printf("Progress: %s %%\n", percent.toUtf8().constData());
  }

  QWidget* dialog_;
  QTimer tick_;
  QString lastPercent_;
  Stage stage_ = Stage::Browse;
};

class CDemoApp : public app::CUpdaterApp {
 public:
  framework::BOOL InitInstance() override {
    if (!g_options.drivenPackage.empty()) {
      QTimer::singleShot(0, [this] {
        auto* dialog =
            m_pMainWnd != nullptr ? framework::qt::WidgetOf(m_pMainWnd->GetSafeHwnd()) : nullptr;
        if (dialog != nullptr) new OperatorScript(dialog);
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
