// The job's debug strings, written from its events: the one place that writes them. Each goes to
// the debug output exactly as quoted, at its event, so that the output reads as it always has.
#pragma once

#include "job/job_events.h"

namespace job {

class DebugTextWriter : public JobEvents {
 public:
  void PackageRecognised(const PackageSignature& signature) override;
  void PackageLoaded(const std::string& path) override;
  void JobTakenUp(std::int32_t portIndex, const char* portName) override;
  void PortOpened(const char* portName, PortOpening opening, bool opened) override;
  void AnnounceEnded(std::uint32_t replyBytes, AnnounceAnswer answer) override;
  void SendingFrame(std::uint32_t index, std::uint32_t offset, std::uint32_t size,
                    int sending) override;
  void ReplyReceived(std::uint8_t reply, ReplyArrival arrival) override;
  void ReadPeriodEmpty() override;
  void ReadFailed(bool lineGivenUp) override;
  void FrameRefused(std::uint8_t reply, bool sentAgain) override;
  void ImageEnded(std::uint32_t offset, std::int32_t frameBytes) override;
  void FrameLoopLeft() override;
  void JobCompleted() override;
  void PackageClosed() override;
};

}  // namespace job
