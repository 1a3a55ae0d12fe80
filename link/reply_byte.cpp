#include "link/reply_byte.h"

#include <algorithm>

#include "link/overlapped_read.h"
#include "link/protocol_timing.h"
#include "platform/serial.h"
#include "platform/win32_kernel.h"

namespace devlink {
namespace {

constexpr int kMaxFailedReads = 2;                      // within one ReadReplyByte call
constexpr platform::Millis kBitsOnTheLinePerByte = 10;  // start bit, 8 data bits, stop bit

// Waits for the pending reply read; it ends by its byte, empty by the time-outs, or failed.
ReplyRead AwaitRead(job::UpdateJob& job, win::HANDLE port) {
  win::WaitForSingleObject(job.readOverlapped.hEvent, win::INFINITE);
  if (!win::GetOverlappedResult(port, &job.readOverlapped, &job.bytesRead, win::FALSE)) {
    return ReplyRead::Failed;
  }
  return job.bytesRead == 0 ? ReplyRead::Silent : ReplyRead::Byte;
}

}  // namespace

platform::Millis LineClearTime(std::uint32_t frameSize, win::DWORD bitRate) {
  const platform::Millis lineMs = platform::Millis{frameSize} * kBitsOnTheLinePerByte * 1000 /
                                  std::max<platform::Millis>(bitRate, 1);
  return platform::ClockNow() + lineMs + kEmptyReadPeriodMs;
}

ReplyRead ReadReplyByte(job::UpdateJob& job, job::JobEvents& events, std::uint8_t& reply,
                        platform::Millis lineClearAt) {
  const win::HANDLE port = job.portHandle.load();
  int failedReads = 0;
  int emptyPeriods = 0;
  reply = 0;
  for (;;) {
    // Silence counts only once the frame has gone out: a long frame at a low speed takes more
    // than one period to leave. It has gone out when its write has ended, or when the line
    // would have carried it by the end of the period.
    const bool writeEnded = win::HasOverlappedIoCompleted(&job.writeOverlapped);
    const ReadStart start =
        StartRead(port, job.replyBuffer, 1, &job.bytesRead, &job.readOverlapped);
    if (start == ReadStart::Completed) {
      reply = job.replyBuffer[0];
      events.ReplyReceived(reply, job::ReplyArrival::AtOnce);
      return ReplyRead::Byte;
    }
    const ReplyRead end = start == ReadStart::Pending ? AwaitRead(job, port) : ReplyRead::Failed;
    if (end == ReplyRead::Byte) {
      reply = job.replyBuffer[0];
      events.ReplyReceived(reply, job::ReplyArrival::AfterWaiting);
      return ReplyRead::Byte;
    }
    if (end == ReplyRead::Silent) {
      events.ReadPeriodEmpty();
      const bool frameGoneOut = writeEnded || platform::ClockNow() >= lineClearAt;
      if (frameGoneOut && ++emptyPeriods == kMaxEmptyPeriods) return ReplyRead::Silent;
      continue;
    }
    const bool lineGivenUp = ++failedReads == kMaxFailedReads;
    events.ReadFailed(lineGivenUp);
    if (lineGivenUp) return ReplyRead::Failed;
  }
}

}  // namespace devlink
