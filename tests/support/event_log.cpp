/*
 * Records a job's events for the tests under one mutex, since the worker thread reports them while
 * a test thread reads them. Loads, opens, reopens, resendings and frame-loop exits are counted,
 * and each frame sent and each image end samples the job's progressCount. FrameLoopLeft also wakes
 * WaitForFrameLoopLeft, so a test can block until the worker has left its loop.
 */
#include "tests/support/event_log.h"

namespace testsupport {

void EventLog::PackageLoaded(const std::string& /*path*/) {
  std::lock_guard lock(mutex_);
  ++counts_.loads;
}

void EventLog::PortOpened(const char* /*portName*/, job::PortOpening opening, bool /*opened*/) {
  std::lock_guard lock(mutex_);
  // A Fresh opening counts as an open and any other as a reopen; the opened flag is not consulted,
  // so failed attempts count too.
  ++(opening == job::PortOpening::Fresh ? counts_.opens : counts_.reopens);
}

void EventLog::SendingFrame(std::uint32_t /*index*/, std::uint32_t /*offset*/,
                            std::uint32_t /*size*/, int /*sending*/) {
  SampleProgress();
}

void EventLog::FrameRefused(std::uint8_t /*reply*/, bool sentAgain) {
  std::lock_guard lock(mutex_);
  if (sentAgain) ++counts_.resendings;
}

void EventLog::ImageEnded(std::uint32_t /*offset*/, std::int32_t /*frameBytes*/) {
  SampleProgress();
}

void EventLog::FrameLoopLeft() {
  {
    std::lock_guard lock(mutex_);
    ++counts_.frameLoopsLeft;
  }
  // Notifies after the lock is released; the predicate in WaitForFrameLoopLeft rechecks the count,
  // so no exit is missed.
  loopLeft_.notify_all();
}

void EventLog::SampleProgress() {
  std::lock_guard lock(mutex_);
  progressAtFramePasses_.push_back(job_.progressCount.load(std::memory_order_acquire));
}

EventLog::Counts EventLog::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

bool EventLog::WaitForFrameLoopLeft(std::size_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns false when the timeout passes first. Passing a `seen` taken from counts() before the
  // action makes it wait for the next exit.
  return loopLeft_.wait_for(lock, timeout, [&] { return counts_.frameLoopsLeft > seen; });
}

std::vector<std::uint32_t> EventLog::ProgressAtFramePasses() const {
  std::lock_guard lock(mutex_);
  return progressAtFramePasses_;
}

void EventLog::Clear() {
  std::lock_guard lock(mutex_);
  counts_ = {};
  progressAtFramePasses_.clear();
}

}  // namespace testsupport
