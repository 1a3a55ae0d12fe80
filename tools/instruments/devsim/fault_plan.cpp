/*
 * Turns the fault options into answers, one transfer at a time: StartTransfer decides whether the
 * faults are armed and copies the per-frame faults into countdowns, then OnAnnounce, OnFrame and
 * StallsAt are asked as units arrive. Only OnFrame changes state, by using up countdowns, so
 * StartTransfer must come before it in each transfer.
 */
#include "tools/instruments/devsim/fault_plan.h"

namespace devsim {

const char* FrameAnswerName(FrameAnswer answer) {
  switch (answer) {
    case FrameAnswer::kAccept:
      return "accept";
    case FrameAnswer::kRefuse:
      return "refuse";
    case FrameAnswer::kGarbageByte:
      return "garbage";
    case FrameAnswer::kGarbageBurst:
      return "garbage-burst";
    case FrameAnswer::kSilent:
      return "silent";
    case FrameAnswer::kHangUp:
      return "hangup";
  }
  return "?";
}

FaultPlan::FaultPlan(const Options& options) : options_(options) {}

std::vector<FaultPlan::Countdown> FaultPlan::Arm(const std::vector<FrameFault>& faults) {
  std::vector<Countdown> countdowns;
  // Each countdown starts unused, so a fault K:N answers N arrivals of frame K before the frame
  // goes through.
  for (const auto& fault : faults) countdowns.push_back({fault.frame, fault.times, 0});
  return countdowns;
}

FaultPlan::Countdown* FaultPlan::Find(std::vector<Countdown>& countdowns, std::uint32_t frame) {
  for (auto& countdown : countdowns) {
    // Used-up entries are passed over, so two faults on one frame act one after the other.
    if (countdown.frame == frame && countdown.used < countdown.times) return &countdown;
  }
  return nullptr;
}

void FaultPlan::StartTransfer(std::uint32_t transferNumber) {
  armed_ = transferNumber == 0 || options_.everyTransfer;
  refusals_ = armed_ ? Arm(options_.refusals) : std::vector<Countdown>{};
  garbage_ = armed_ ? Arm(options_.garbageFrames) : std::vector<Countdown>{};
}

AnnounceAnswer FaultPlan::OnAnnounce() const {
  if (!armed_) return AnnounceAnswer::kAccept;
  if (options_.noAnnounceReply) return AnnounceAnswer::kNone;
  if (options_.garbageEverywhere) return AnnounceAnswer::kGarbage;
  return options_.refuseAnnounce ? AnnounceAnswer::kRefuse : AnnounceAnswer::kAccept;
}

FrameVerdict FaultPlan::OnFrame(std::uint32_t index) {
  if (!armed_) return {FrameAnswer::kAccept};
  // Checks go in priority order: hang-up, silence, garbage everywhere, per-frame garbage, then
  // refusals. For example, --garbage-frame 3 with --refuse-frame 3:2 answers frame 3 with garbage
  // 1 of 1, then refusals 1 of 2 and 2 of 2, then accepts it.
  if (options_.hangupAt == index) return {FrameAnswer::kHangUp};
  if (options_.silentFrom && index >= *options_.silentFrom) return {FrameAnswer::kSilent};
  if (options_.garbageEverywhere) return {FrameAnswer::kGarbageBurst};
  if (auto* countdown = Find(garbage_, index)) {
    ++countdown->used;
    return {FrameAnswer::kGarbageByte, countdown->used, countdown->times};
  }
  if (auto* countdown = Find(refusals_, index)) {
    ++countdown->used;
    return {FrameAnswer::kRefuse, countdown->used, countdown->times};
  }
  return {FrameAnswer::kAccept};
}

bool FaultPlan::StallsAt(std::uint32_t index) const {
  // Holds for every index from stallAt on, not only that one.
  return armed_ && options_.stallAt && index >= *options_.stallAt;
}

}  // namespace devsim
