// The device: answers announces and frames on its line as the options say, keeps the image it
// received in a file, and logs every event on standard error. The line is a DevicePort, whose body
// is the system's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "tools/instruments/devsim/device_port.h"
#include "tools/instruments/devsim/fault_plan.h"
#include "tools/instruments/devsim/line_pacer.h"
#include "tools/instruments/devsim/options.h"
#include "tools/instruments/devsim/stream_parser.h"

namespace devsim {

class DeviceSimulator {
 public:
  explicit DeviceSimulator(const Options& options);
  DeviceSimulator(const DeviceSimulator&) = delete;
  DeviceSimulator& operator=(const DeviceSimulator&) = delete;
  ~DeviceSimulator();

  // Runs until a signal, a hang-up for good or the last transfer asked for; returns the exit
  // status.
  int Run();

 private:
  struct PendingReply {
    Nanos at;
    std::vector<std::uint8_t> bytes;
  };
  // A speed the device changes to once its line has carried the announce reply.
  struct SpeedChange {
    std::uint32_t to = 0;
    std::uint32_t back = 0;  // restored when the transfer ends
  };
  struct Transfer {
    bool active = false;
    bool sawFrame = false;
    std::uint32_t number = 0;
    std::uint32_t accepted = 0;
    std::uint64_t bytes = 0;
  };

  bool SetUp();
  bool OpenPort();
  void Step();
  void RunDue(Nanos now);
  std::optional<Nanos> NextDeadline(Nanos now) const;
  bool WantsInput(Nanos now) const;
  std::optional<Nanos> TransferIdleEnd() const;
  std::uint32_t PaceBaud() const;

  void OnInput(Nanos now);
  void RefreshLineSpeed();
  std::optional<Nanos> SpeedChangeDue() const;
  void ChangeSpeed();
  void RestoreSpeed();
  void DropPartial(const char* reason);
  void OnAnnounce(std::span<const std::uint8_t> bytes, Nanos arrival);
  void OnFrame(std::span<const std::uint8_t> bytes, Nanos arrival);
  void LogFrame(std::size_t size, const FrameVerdict& verdict,
                std::span<const std::uint8_t> reply) const;
  void StallIfDue();
  void HangUp();
  void ComeBack();

  void StartTransfer(const char* cause);
  void EndTransfer(const char* reason);
  void AppendImage(std::span<const std::uint8_t> frame);
  void ClearImage();

  void ScheduleReply(Nanos arrival, std::uint32_t delayMs, std::span<const std::uint8_t> bytes);
  void SendDueReplies(Nanos now);
  void WriteReply(std::span<const std::uint8_t> bytes);
  void Stop(int status);

  const Options& options_;
  FaultPlan faults_;
  DevicePort port_;
  StreamParser parser_;
  LinePacer received_;
  LinePacer sent_;
  std::deque<PendingReply> replies_;
  Transfer transfer_;
  std::uint32_t transfersStarted_ = 0;
  std::uint32_t transfersEnded_ = 0;
  std::uint32_t lineSpeed_ = 0;
  std::optional<SpeedChange> speedChange_;
  std::optional<std::uint32_t> speedToRestore_;
  Nanos lineQuietAt_ = 0;  // when the line has carried the last byte written
  Nanos lastActivity_ = 0;
  Nanos lastInput_ = 0;
  std::optional<Nanos> comeBackAt_;
  std::FILE* image_ = nullptr;
  bool stalled_ = false;
  bool stopping_ = false;
  int exitStatus_ = 0;
};

}  // namespace devsim
