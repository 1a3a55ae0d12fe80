/*
 * Sets up the updater that end-to-end tests drive, and the helpers they read results through.
 * ComposeUpdater creates one ComposedUpdater per process, joining the update job, its event log
 * and the worker starter, and ProgramUpdater hands it out later. DialogOperator creates the dialog
 * on those parts and works it through a dialog driver, and it reports the dialog's view together
 * with job fields. DebugLog collects runtime debug text, ResolvePorts maps port names to device
 * paths, and LoggedFrames reads frame records from the simulator's log.
 */
#include "dialog_operator.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "app/update/updater_app.h"
#include "job/update_job.h"
#include "platform/framework/qt/handles.h"
#include "platform/runtime.h"

namespace e2e {
namespace {

// Created on first use and never deleted, so the worker it starts can run until the process ends.
ComposedUpdater* g_programUpdater = nullptr;

}  // namespace

ComposedUpdater::ComposedUpdater() : parts(job::TheUpdateJob(), events, app::StartUpdateWorker) {}

ComposedUpdater& ComposeUpdater() {
  // Only the first call creates the updater; later calls return the same one.
  if (g_programUpdater == nullptr) g_programUpdater = new ComposedUpdater;
  return *g_programUpdater;
}

ComposedUpdater& ProgramUpdater() {
  // The updater must already have been composed by the program's entry; otherwise the process
  // stops.
  if (g_programUpdater == nullptr) {
    std::fprintf(stderr, "the test program's entry did not compose the updater\n");
    std::abort();
  }
  return *g_programUpdater;
}

DebugLog::DebugLog(Echo echo)
    : runtime_(platform::WithDebugSink([this, echo](std::string_view text) {
        if (echo == Echo::ToStandardError && write(STDERR_FILENO, text.data(), text.size()) < 0) {
          return;
        }
        std::lock_guard lock(mutex_);
        strings_.emplace_back(text);
      })) {}

std::string DebugLog::All() {
  std::lock_guard lock(mutex_);
  std::string all;
  // Texts are joined in the order the sink received them.
  for (const auto& text : strings_) all += text;
  return all;
}

namespace {

QWidget* Created(ui::CUpdaterDialog& dialog) {
  // The window must exist before its widget can be fetched.
  dialog.Create();
  return framework::qt::DialogWidget(dialog);
}

}  // namespace

DialogOperator::DialogOperator(ComposedUpdater& updater)
    : job_(updater.parts.service.job()), dialog_(updater.parts), driver_(Created(dialog_)) {}

DialogOperator::~DialogOperator() {
  dialog_.DestroyWindow();
}

std::optional<ShownMessage> DialogOperator::NextMessage(int timeoutMs) {
  DialogState behind;
  const std::optional<instruments::ShownBox> shown =
      driver_.NextMessage(timeoutMs, [&](const instruments::ShownBox&) { behind = State(); });
  if (!shown) return std::nullopt;
  return ShownMessage{shown->text, shown->caption, shown->stopIcon, behind};
}

DialogState DialogOperator::State() const {
  const instruments::DialogView view = driver_.View();
  return {
      .updateEnabled = view.updateEnabled,
      .browseEnabled = view.browseEnabled,
      .percent = view.percent,
      .bar = view.bar,
      .packageLoaded = job_.packageLoaded,
      .portOpen = job_.portHandle.load() != 0,
  };
}

void ResolvePorts(const std::string& com1, const std::string& com2) {
  platform::InstallRuntime(
      platform::WithPortResolver([com1, com2](std::string_view name) -> std::string {
        if (name == "COM1") return com1;
        if (name == "COM2") return com2;
        return {};
      }));
}

const std::string& CurrentLog(testsupport::DevsimChild& simulator) {
  // Waits, with zero arguments, for a text that is never logged, so the log is read only after
  // what the simulator has written so far is taken in.
  simulator.WaitForLog("\x01 never logged", 0, 0);
  return simulator.Log();
}

std::vector<LoggedFrame> LoggedFrames(const std::string& log) {
  // For example, "frame transfer=0 index=3 size=128 speed=9600 …" yields {0, 3, 9600}. The size is
  // matched but not kept.
  static const std::regex kFrameLine(R"(^frame transfer=(\d+) index=(\d+) size=\d+ speed=(\d+) )");
  std::vector<LoggedFrame> frames;
  std::istringstream lines(log);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    // Lines that are not frame records are skipped.
    if (std::regex_search(line, match, kFrameLine)) {
      frames.push_back({std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3])});
    }
  }
  return frames;
}

}  // namespace e2e
