// A job's events as the tests follow them, from whichever thread tells them: what the job did,
// counted, and the progress count as it stood at each pass over a frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "job/job_events.h"
#include "job/update_job.h"

namespace testsupport {

class EventLog : public job::JobEvents {
 public:
  explicit EventLog(const job::UpdateJob& job) : job_(job) {}

  void PackageLoaded(const std::string& path) override;
  void PortOpened(const char* portName, job::PortOpening opening, bool opened) override;
  void SendingFrame(std::uint32_t index, std::uint32_t offset, std::uint32_t size,
                    int sending) override;
  void FrameRefused(std::uint8_t reply, bool sentAgain) override;
  void ImageEnded(std::uint32_t offset, std::int32_t frameBytes) override;
  void FrameLoopLeft() override;

  // How often each has happened so far.
  struct Counts {
    std::size_t loads = 0;           // packages loaded
    std::size_t opens = 0;           // fresh opens of the port tried
    std::size_t reopens = 0;         // opens tried again after the announce
    std::size_t resendings = 0;      // refused frames sent again
    std::size_t frameLoopsLeft = 0;  // the worker out of its frame loop
  };
  Counts counts() const;
  // Waits until the worker has left its frame loop more than `seen` times.
  bool WaitForFrameLoopLeft(std::size_t seen, std::chrono::milliseconds timeout);
  // progressCount as it stood at each pass over a frame: every sending and the end of the image.
  std::vector<std::uint32_t> ProgressAtFramePasses() const;
  void Clear();

 private:
  void SampleProgress();

  const job::UpdateJob& job_;
  mutable std::mutex mutex_;
  std::condition_variable loopLeft_;
  Counts counts_;
  std::vector<std::uint32_t> progressAtFramePasses_;
};

}  // namespace testsupport
