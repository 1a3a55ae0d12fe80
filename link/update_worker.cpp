#include "link/update_worker.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "job/job_lifecycle.h"
#include "job/package_format.h"
#include "link/port_setup.h"
#include "link/reply_byte.h"
#include "platform/debug_output.h"
#include "platform/serial.h"

namespace devlink {
namespace {

constexpr std::uint8_t kFrameAccepted = 0x11;
constexpr int kMaxSendings = 4;  // the fourth refusal of one frame ends the job
constexpr std::uint32_t kEndPassFrameSize = 2;
constexpr std::uint32_t kEndPassProgress = 4;

// The part of frameBuffer that holds the image; never beyond the buffer.
std::uint32_t ImageBytes(const job::UpdateJob& job) {
  return static_cast<std::uint32_t>(std::clamp<std::int32_t>(
      job.frameBytes, 0, static_cast<std::int32_t>(job::kFrameBufferSize)));
}

void LeaveFrameLoop() {
  platform::OutputDebugStringA("Leave thread while");
}

void EndPass(job::UpdateJob& job, std::uint32_t offset) {
  job.progressCount.fetch_add(kEndPassProgress);
  platform::OutputDebugFormat("i %d frameSize %d \n", static_cast<int>(offset),
                              static_cast<int>(kEndPassFrameSize));
  platform::OutputDebugFormat("i %d isize %d \n", static_cast<int>(offset), job.frameBytes);
  LeaveFrameLoop();
  job.transferEnded.store(true, std::memory_order_release);
}

// The port stays open and the package loaded: Update retries on the same image.
void FailNoResponse(job::UpdateJob& job, job::OperatorSurface& dialog) {
  job::EndJobWithFailure(job, dialog, job::kMsgNoRespond);
  job.progressCount.store(0);
  LeaveFrameLoop();
}

// Writes the frame (not waited for) and reads the device's reply to it.
ReplyRead SendFrame(job::UpdateJob& job, std::uint32_t offset, std::uint32_t frameSize,
                    win::DWORD bitRate, std::uint8_t& reply) {
  const platform::Millis lineClearAt = LineClearTime(frameSize, bitRate);
  win::WriteFile(job.portHandle.load(), job.frameBuffer + offset, frameSize, &job.bytesWritten,
                 &job.writeOverlapped);
  return ReadReplyByte(job, reply, lineClearAt);
}

// Sends the image frame by frame; a frame that does not lie wholly within the image ends the walk
// as the end of the image does.
void RunFrameLoop(job::UpdateJob& job, job::OperatorSurface& dialog, win::DWORD bitRate) {
  job.progressCount.store(0);
  const std::uint32_t imageBytes = ImageBytes(job);
  std::uint32_t offset = 0;
  int refusals = 0;
  for (;;) {
    const std::optional<std::uint32_t> frameSize =
        job::FrameSizeAt(job.frameBuffer, imageBytes, offset);
    if (!frameSize) return EndPass(job, offset);
    platform::OutputDebugFormat("i %d frameSize %d \n", static_cast<int>(offset),
                                static_cast<int>(*frameSize));
    if (job::DropJobIfFrontEndEnded(job)) return LeaveFrameLoop();
    std::uint8_t reply = 0;
    switch (SendFrame(job, offset, *frameSize, bitRate, reply)) {
      case ReplyRead::Silent:
        return FailNoResponse(job, dialog);
      case ReplyRead::Failed:
        // A line whose reads fail (the device unplugged, the port gone) is dead for good: the
        // next job opens the port afresh instead of reusing this handle.
        job::ClosePort(job);
        return FailNoResponse(job, dialog);
      case ReplyRead::Byte:
        break;
    }
    if (reply == kFrameAccepted) {
      job.progressCount.fetch_add(job::FrameProgressChars(*frameSize));
      refusals = 0;
      offset += *frameSize;
    } else if (++refusals == kMaxSendings) {
      return FailNoResponse(job, dialog);
    } else {
      platform::OutputDebugStringA("\n\nfailed\n\n\n");
    }
  }
}

}  // namespace

void RunJobCycle(job::UpdateJob& job, job::OperatorSurface& dialog) {
  const std::int32_t portIndex = job::TakeJob(job);
  if (const std::optional<win::DWORD> bitRate = SetUpPort(job, dialog, portIndex)) {
    RunFrameLoop(job, dialog, *bitRate);
  }
}

void UpdateWorker(job::UpdateJob& job, job::OperatorSurface& dialog) {
  job.portHandle.store(0);
  for (;;) RunJobCycle(job, dialog);
}

}  // namespace devlink
