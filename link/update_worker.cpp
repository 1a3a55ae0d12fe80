#include "link/update_worker.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "job/job_lifecycle.h"
#include "job/package_format.h"
#include "link/port_setup.h"
#include "link/reply_byte.h"
#include "platform/serial.h"

namespace devlink {
namespace {

using job::FailureCause;

constexpr std::uint8_t kFrameAccepted = 0x11;
constexpr int kMaxSendings = 4;  // the fourth refusal of one frame ends the job
constexpr std::uint32_t kEndPassProgress = 4;

// The part of frameBuffer that holds the image; never beyond the buffer.
std::uint32_t ImageBytes(const job::UpdateJob& job) {
  return static_cast<std::uint32_t>(std::clamp<std::int32_t>(
      job.frameBytes, 0, static_cast<std::int32_t>(job::kFrameBufferSize)));
}

void EndPass(job::UpdateJob& job, job::JobEvents& events, std::uint32_t offset) {
  job.progressCount.fetch_add(kEndPassProgress);
  events.ImageEnded(offset, job.frameBytes);
  events.FrameLoopLeft();
  job.transferEnded.store(true, std::memory_order_release);
}

// The port stays open and the package loaded: Update retries on the same image.
void FailNoResponse(job::UpdateJob& job, job::OperatorSurface& dialog, job::JobEvents& events,
                    FailureCause cause) {
  job::EndJobWithFailure(job, dialog, job::FailureMessage(cause));
  job.progressCount.store(0);
  events.JobFailed(cause);
  events.FrameLoopLeft();
}

// Writes the frame (not waited for) and reads the device's reply to it.
ReplyRead SendFrame(job::UpdateJob& job, job::JobEvents& events, std::uint32_t offset,
                    std::uint32_t frameSize, win::DWORD bitRate, std::uint8_t& reply) {
  const platform::Millis lineClearAt = LineClearTime(frameSize, bitRate);
  win::WriteFile(job.portHandle.load(), job.frameBuffer + offset, frameSize, &job.bytesWritten,
                 &job.writeOverlapped);
  return ReadReplyByte(job, events, reply, lineClearAt);
}

// Sends the image frame by frame; a frame that does not lie wholly within the image ends the walk
// as the end of the image does.
void RunFrameLoop(job::UpdateJob& job, job::OperatorSurface& dialog, job::JobEvents& events,
                  win::DWORD bitRate) {
  job.progressCount.store(0);
  const std::uint32_t imageBytes = ImageBytes(job);
  std::uint32_t offset = 0;
  std::uint32_t frame = 0;
  int refusals = 0;
  for (;;) {
    const std::optional<std::uint32_t> frameSize =
        job::FrameSizeAt(job.frameBuffer, imageBytes, offset);
    if (!frameSize) return EndPass(job, events, offset);
    events.SendingFrame(frame, offset, *frameSize, refusals + 1);
    if (job::DropJobIfFrontEndEnded(job, events)) return events.FrameLoopLeft();
    std::uint8_t reply = 0;
    switch (SendFrame(job, events, offset, *frameSize, bitRate, reply)) {
      case ReplyRead::Silent:
        // Silence with the frame still going out: the device stopped taking bytes.
        return FailNoResponse(job, dialog, events,
                              win::HasOverlappedIoCompleted(&job.writeOverlapped)
                                  ? FailureCause::Silent
                                  : FailureCause::StalledLine);
      case ReplyRead::Failed:
        // A line whose reads fail (the device unplugged, the port gone) is dead for good: the
        // next job opens the port afresh instead of reusing this handle.
        job::ClosePort(job);
        return FailNoResponse(job, dialog, events, FailureCause::LineFailed);
      case ReplyRead::Byte:
        break;
    }
    if (reply == kFrameAccepted) {
      job.progressCount.fetch_add(job::FrameProgressChars(*frameSize));
      refusals = 0;
      offset += *frameSize;
      ++frame;
      continue;
    }
    const bool sentAgain = ++refusals < kMaxSendings;
    events.FrameRefused(reply, sentAgain);
    if (!sentAgain) return FailNoResponse(job, dialog, events, FailureCause::RefusedFourTimes);
  }
}

}  // namespace

void RunJobCycle(job::UpdateJob& job, job::OperatorSurface& dialog, job::JobEvents& events) {
  const std::int32_t portIndex = job::TakeJob(job);
  const PortName name = MakePortName(portIndex);
  events.JobTakenUp(portIndex, name.data());
  if (const std::optional<win::DWORD> bitRate = SetUpPort(job, dialog, events, name, portIndex)) {
    RunFrameLoop(job, dialog, events, *bitRate);
  }
}

void UpdateWorker(job::UpdateJob& job, job::OperatorSurface& dialog, job::JobEvents& events) {
  job.portHandle.store(0);
  for (;;) RunJobCycle(job, dialog, events);
}

}  // namespace devlink
