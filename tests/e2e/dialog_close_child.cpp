#include "dialog_close_child.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "app/update/updater_app.h"
#include "dialog_operator.h"
#include "job/operator_surface.h"
#include "job/update_job.h"
#include "platform/framework/qt/handles.h"
#include "tests/support/process.h"
#include "tools/instruments/dialog_driver/dialog_driver.h"

namespace e2e {
namespace {

// Exit statuses of the closing process that name what did not hold.
constexpr int kStageNotReached = 10;
constexpr int kPortLeftOpen = 11;
constexpr int kPortStillHeld = 12;
constexpr int kWorkerNotBack = 13;
constexpr int kMessageOutlivedTheDialog = 14;
constexpr int kWorkerRanOn = 15;

constexpr int kScriptTickMs = 20;
constexpr int kStagePatienceMs = 60000;
// How long a message box may stay up once the dialog that owns it has been closed.
constexpr int kMessagePatienceAfterCloseMs = 3000;
// The Keyboard pause after opening the port, then a second into the three-second reply window.
constexpr int kIntoAnnounceMs = 3000;
// A second and a half into the five-second pause before a Joystick's port is opened again.
constexpr int kIntoReopenPauseMs = 1500;

constexpr std::array<std::pair<CloseStage, std::string_view>, 6> kStageNames{{
    {CloseStage::Idle, "idle"},
    {CloseStage::Announce, "announce"},
    {CloseStage::ReopenPause, "reopen-pause"},
    {CloseStage::Transfer, "transfer"},
    {CloseStage::WorkerMessage, "worker-message"},
    {CloseStage::SuccessMessage, "success-message"},
}};

std::string_view NameOf(CloseStage stage) {
  for (const auto& [s, name] : kStageNames) {
    if (s == stage) return name;
  }
  return {};
}

std::optional<CloseStage> StageNamed(std::string_view name) {
  for (const auto& [stage, n] : kStageNames) {
    if (n == name) return stage;
  }
  return std::nullopt;
}

// What the closing process found out while its dialog ran.
struct ClosingOutcome {
  bool stageReached = false;
  bool messageOutlivedTheDialog = false;
  std::size_t leftLoopBeforeClose = 0;
};

// The dialog up to the stage, operated through the dialog driver, then closed as the window
// manager's close button closes it.
class ClosingScript {
 public:
  ClosingScript(QWidget* dialog, CloseStage stage, const testsupport::EventLog& log,
                ClosingOutcome& outcome)
      : driver_(dialog), stage_(stage), log_(log), outcome_(outcome) {}

  void Run(const std::string& package) {
    if (driver_.Browse(package, LeftMs())) {
      driver_.SelectPort(0);
      if (stage_ != CloseStage::Idle) driver_.PressUpdate();
      outcome_.stageReached = StageReached();
    }
    if (!outcome_.stageReached) std::fprintf(stderr, "closing process: stage not reached\n");
    if (!closing_) CloseDialog();
  }

 private:
  bool StageReached() {
    switch (stage_) {
      case CloseStage::Idle:
        return true;
      case CloseStage::Announce:
        return PortOpenedThenFor(kIntoAnnounceMs);
      case CloseStage::ReopenPause:
        return PortOpenedThenFor(kIntoReopenPauseMs);
      case CloseStage::Transfer:
        return driver_.WaitUntil(
            [this] {
              const QString percent = driver_.View().percent;
              return percent != "0" && percent != "100";
            },
            LeftMs());
      case CloseStage::WorkerMessage:
        return ClosedBehindTheMessage(job::kMsgNoRespond);
      case CloseStage::SuccessMessage:
        return ClosedBehindTheMessage(job::kMsgUpdateSuccess);
    }
    return false;
  }

  // The job has opened the port, and `ms` more have passed.
  bool PortOpenedThenFor(int ms) {
    if (!driver_.WaitUntil([this] { return log_.counts().opens > 0; }, LeftMs())) {
      return false;
    }
    driver_.WaitUntil([] { return false; }, ms);
    return true;
  }

  // The dialog is closed while the box saying `text` is up, and the box is left there; any other
  // box is answered with OK.
  bool ClosedBehindTheMessage(const char* text) {
    bool shown = false;
    const auto awaited = [text](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (box == nullptr || box->text() == text) return box != nullptr;
      std::fprintf(stderr, "closing process: unexpected message \"%s\"\n",
                   box->text().toUtf8().constData());
      box->button(QMessageBox::Ok)->click();
      return false;
    };
    auto closeBehind = instruments::OnNextModal(awaited, [&](QWidget*) {
      shown = true;
      CloseDialog();
    });
    return driver_.WaitUntil([&] { return shown; }, LeftMs());
  }

  // What is left of the patience for reaching the stage.
  int LeftMs() const {
    return static_cast<int>(std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ -
                                                              std::chrono::steady_clock::now())
            .count(),
        0));
  }

  void CloseDialog() {
    closing_ = true;
    outcome_.leftLoopBeforeClose = log_.counts().frameLoopsLeft;
    driver_.CloseLater();
    QTimer::singleShot(kMessagePatienceAfterCloseMs, qApp,
                       [&outcome = outcome_] { DismissLingeringMessage(outcome); });
  }

  // A message box that is still up once its dialog has been closed holds the process; the
  // operator would have to answer it.
  static void DismissLingeringMessage(ClosingOutcome& outcome) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    outcome.messageOutlivedTheDialog = true;
    std::fprintf(stderr, "closing process: \"%s\" still shown after the dialog was closed\n",
                 box->text().toUtf8().constData());
    box->button(QMessageBox::Ok)->click();
  }

  instruments::DialogDriver driver_;
  CloseStage stage_;
  const testsupport::EventLog& log_;
  ClosingOutcome& outcome_;
  const std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStagePatienceMs);
  bool closing_ = false;
};

class CClosingApp : public app::CUpdaterApp {
 public:
  CClosingApp(CloseStage stage, std::string package, const testsupport::EventLog& log,
              ClosingOutcome& outcome)
      : stage_(stage), package_(std::move(package)), log_(log), outcome_(outcome) {}

  framework::BOOL InitInstance() override {
    QTimer::singleShot(0, [this] {
      if (m_pMainWnd == nullptr) return;
      ClosingScript(framework::qt::WidgetOf(m_pMainWnd->GetSafeHwnd()), stage_, log_, outcome_)
          .Run(package_);
    });
    return CUpdaterApp::InitInstance();
  }

 private:
  CloseStage stage_;
  std::string package_;
  const testsupport::EventLog& log_;
  ClosingOutcome& outcome_;
};

// The worker is at work when the dialog closes in these stages: it must come back from its
// calls on the dialog (which no longer exists) and leave its frame loop.
bool WorkerActiveAt(CloseStage stage) {
  return stage == CloseStage::Transfer || stage == CloseStage::WorkerMessage;
}

// Closed during the pause before a re-open, the worker must drop the job rather than open the port
// once the pause is over: it either gives the job up (Idle) or, wrongly, opens the port again.
bool WorkerDroppedTheJob(const testsupport::EventLog& log) {
  const job::UpdateJob& job = job::TheUpdateJob();
  for (int waited = 0; waited < kPatienceMs; waited += kScriptTickMs) {
    if (log.counts().reopens > 0) return false;
    if (job.state.load(std::memory_order_acquire) == job::JobState::Idle) return true;
    QThread::msleep(kScriptTickMs);
  }
  return false;
}

}  // namespace

ClosingRun RunClosingProcess(CloseStage stage, const std::string& portPath,
                             const std::string& packagePath) {
  const testsupport::Ended ended = testsupport::RunToEnd(
      {"/proc/self/exe", kCloseChildFlag, std::string(NameOf(stage)), portPath, packagePath}, {},
      std::chrono::milliseconds(kStagePatienceMs + kPatienceMs));
  return {ended.status, ended.out + ended.err};
}

int ClosingProcessMain(int argc, char** argv) {
  const std::optional<CloseStage> stage = argc == 5 ? StageNamed(argv[2]) : std::nullopt;
  if (!stage) return 2;
  const std::string portPath = argv[3];
  const DebugLog debug(DebugLog::Echo::ToStandardError);
  ComposedUpdater& updater = ComposeUpdater();
  ClosingOutcome outcome;
  CClosingApp app(*stage, argv[4], updater.log, outcome);
  const int exitCode = app::RunUpdaterApp(
      app, argc, argv, platform::WithPortResolver([portPath](std::string_view name) {
        return name == "COM1" ? portPath : std::string();
      }),
      updater.parts);
  if (!outcome.stageReached) return kStageNotReached;
  if (outcome.messageOutlivedTheDialog) return kMessageOutlivedTheDialog;
  if (*stage == CloseStage::ReopenPause && !WorkerDroppedTheJob(updater.log)) return kWorkerRanOn;
  if (job::TheUpdateJob().portHandle.load() != 0) return kPortLeftOpen;
  if (!NobodyHolds(portPath)) return kPortStillHeld;
  if (WorkerActiveAt(*stage) &&
      !updater.log.WaitForFrameLoopLeft(outcome.leftLoopBeforeClose,
                                        std::chrono::milliseconds(kPatienceMs))) {
    return kWorkerNotBack;
  }
  return exitCode;
}

}  // namespace e2e
