/*
 * Turns each operator-surface call into one text appended under a mutex; reads, Clear and
 * WaitForCalls take the same mutex, so any thread's calls land in one ordered list.
 */
#include "tests/support/recording_surface.h"

namespace testsupport {

void RecordingSurface::ShowOperatorMessage(const char* text) {
  Record(std::string("message:") + text);
}

void RecordingSurface::EnableUpdateButton(bool enabled) {
  Record(enabled ? "update:on" : "update:off");
}

void RecordingSurface::EnableBrowseButton(bool enabled) {
  Record(enabled ? "browse:on" : "browse:off");
}

void RecordingSurface::SetProgressRange(std::uint32_t upper) {
  Record("range:" + std::to_string(upper));
}

void RecordingSurface::SetProgressPosition(std::uint32_t position) {
  Record("position:" + std::to_string(position));
}

void RecordingSurface::SetPercentText(const char* text) {
  Record(std::string("percent:") + text);
}

void RecordingSurface::Record(std::string call) {
  {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once.
  called_.notify_all();
}

std::vector<std::string> RecordingSurface::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingSurface::Clear() {
  const std::lock_guard lock(mutex_);
  calls_.clear();
}

bool RecordingSurface::WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Calls recorded before the wait began count too: the predicate is checked first, then on each
  // wake.
  return called_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

}  // namespace testsupport
