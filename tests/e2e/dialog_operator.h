// The updater's dialog, its real worker and the device simulator, operated as a technician would:
// Browse through the file dialog, a port from the list, Update, and the message boxes answered.
#pragma once

#include <QString>
#include <QWidget>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "job/debug_text.h"
#include "job/job_events.h"
#include "platform/runtime.h"
#include "tests/support/devsim_child.h"
#include "tests/support/event_log.h"
#include "tests/support/process.h"
#include "tools/instruments/dialog_driver/dialog_driver.h"
#include "ui/updater_dialog.h"

// Readable texts in the expectations' reports.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace e2e {

using instruments::kMessagePatienceMs;
inline constexpr int kPatienceMs = instruments::kDriverPatienceMs;

// What the operator sees of the dialog, and what the job holds.
struct DialogState {
  bool updateEnabled = false;
  bool browseEnabled = false;
  QString percent;
  int bar = 0;
  std::int32_t packageLoaded = 0;
  bool portOpen = false;  // the job holds a port handle
};

// A message box as shown, with the dialog behind it at that moment.
struct ShownMessage {
  QString text;
  QString caption;
  bool stopIcon = false;
  DialogState behind;
};

// The updater as a test program composes it, once, at its entry: the dialog parts over the
// process's job record with the real worker behind them, and the job's events written as debug
// strings and logged for the tests to follow. The worker runs until the process ends, holding the
// parts and the events, so the composition is never destroyed.
struct ComposedUpdater {
  job::DebugTextWriter debugText;
  testsupport::EventLog log{job::TheUpdateJob()};
  job::JobEventsFanOut events{&debugText, &log};
  ui::DialogParts parts;

  ComposedUpdater();
};

// Composes the test program's updater; its entry calls it once.
ComposedUpdater& ComposeUpdater();
// The composition that the program's entry made.
ComposedUpdater& ProgramUpdater();

// The updater's debug strings, collected from every thread while it lives.
class DebugLog {
 public:
  // A process of its own also keeps them on standard error, for whoever reads its output.
  enum class Echo { None, ToStandardError };
  explicit DebugLog(Echo echo = Echo::None);
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  std::string All();

 private:
  std::mutex mutex_;
  std::vector<std::string> strings_;
  const platform::ScopedRuntime runtime_;  // last: its sink goes before the members it uses
};

// The real dialog with the real worker (started once per process), shown without a modal loop and
// operated through the dialog driver; what it shows is read together with the job's state.
class DialogOperator {
 public:
  explicit DialogOperator(ComposedUpdater& updater);
  ~DialogOperator();
  DialogOperator(const DialogOperator&) = delete;
  DialogOperator& operator=(const DialogOperator&) = delete;

  bool Browse(const std::string& path) { return driver_.Browse(path); }
  void SelectPort(int index) { driver_.SelectPort(index); }
  void PressUpdate() { driver_.PressUpdate(); }
  // The next message box, recorded with the dialog behind it, then dismissed with OK.
  std::optional<ShownMessage> NextMessage(int timeoutMs = kMessagePatienceMs);
  bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = kPatienceMs) {
    return driver_.WaitUntil(condition, timeoutMs);
  }

  DialogState State() const;
  QWidget* Window() const { return driver_.Window(); }

 private:
  const job::UpdateJob& job_;
  ui::CUpdaterDialog dialog_;
  instruments::DialogDriver driver_;
};

// COM1 (the list's COM01) and COM2 (COM02) name these device paths; every other port is none.
void ResolvePorts(const std::string& com1, const std::string& com2 = {});

using testsupport::HoldingProcess;
using testsupport::NobodyHolds;

// The simulator's log, with whatever it has written so far read in.
const std::string& CurrentLog(testsupport::DevsimChild& simulator);

// One "frame ..." line of the simulator's log.
struct LoggedFrame {
  int transfer = -1;
  int index = -1;
  int speed = 0;  // the line speed the updater had set
};
std::vector<LoggedFrame> LoggedFrames(const std::string& log);

}  // namespace e2e
