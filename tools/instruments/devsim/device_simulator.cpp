#include "tools/instruments/devsim/device_simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "tools/instruments/devsim/announce_check.h"
#include "tools/instruments/devsim/device_log.h"

namespace devsim {
namespace {

constexpr Nanos kNanosPerMs = 1'000'000;
// A partial frame that sees no byte for this long is given up: the updater has moved on.
constexpr Nanos kPartialFrameGap = 1000 * kNanosPerMs;
// While pacing, read no further ahead of the line than this, so that the port pushes back on the
// updater's writes roughly as a real line does; read again once half of it has gone by.
constexpr Nanos kPaceLookAhead = 20 * kNanosPerMs;
constexpr Nanos kPaceRefill = kPaceLookAhead / 2;
constexpr std::size_t kReadChunk = 128 * 1024;
// A timed wake-up comes tens of microseconds late; the last stretch before a deadline is spent
// polling instead, so that a paced reply leaves when the line allows and not later.
constexpr Nanos kPollAheadOfDeadline = 100'000;
// A device changes its speed once its reply has crossed the line, and this much later, for the
// adapter's own buffers. The updater changes its own speed no sooner than a second after the
// reply (its read of the reply waits that long for more).
constexpr Nanos kSpeedChangeMargin = 30 * kNanosPerMs;

// The speed a device takes for its transfer once announced: the Keyboard hears its announce at
// 9600 bit/s and its frames at 57600; every other device stays at the speed of its announce.
std::optional<std::uint32_t> TransferSpeed(const char* variant) {
  if (std::strcmp(variant, "Keyboard") == 0) return 57600;
  return std::nullopt;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return "none";
  std::string text;
  for (const auto byte : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", byte);
    text += pair;
  }
  return text;
}

// A size as the log's %llu takes it, the same on every system's C library.
unsigned long long ForLog(std::size_t size) {
  return size;
}

}  // namespace

DeviceSimulator::DeviceSimulator(const Options& options)
    : options_(options), faults_(options), port_(options) {}

DeviceSimulator::~DeviceSimulator() {
  if (image_ != nullptr) std::fclose(image_);
}

int DeviceSimulator::Run() {
  if (!SetUp()) return 1;
  while (!stopping_) Step();
  port_.Close();
  return exitStatus_;
}

bool DeviceSimulator::SetUp() {
  if (!port_.Prepare()) return false;
  if (!options_.imageOut.empty()) {
    ClearImage();
    if (image_ == nullptr) return false;
  }
  return OpenPort();
}

bool DeviceSimulator::OpenPort() {
  if (!port_.Open()) return false;
  received_ = LinePacer{};
  sent_ = LinePacer{};
  lineSpeed_ = port_.LineSpeed();
  std::printf("%s\n", port_.Name().c_str());
  std::fflush(stdout);
  Log("port path=%s speed=%u", port_.Name().c_str(), lineSpeed_);
  return true;
}

void DeviceSimulator::Stop(int status) {
  stopping_ = true;
  exitStatus_ = std::max(exitStatus_, status);
}

void DeviceSimulator::Step() {
  RunDue(Now());
  if (stopping_) return;
  const Nanos now = Now();
  const Wake wake = port_.Wait(port_.IsOpen() && WantsInput(now), NextDeadline(now));
  switch (wake.kind) {
    case Wake::Kind::kDeadline:
      break;
    case Wake::Kind::kInput:
      OnInput(Now());
      break;
    case Wake::Kind::kStop:
      Log("exit signal=%s", wake.detail.c_str());
      Stop(0);
      break;
    case Wake::Kind::kFailure:
      Log("error port %s", wake.detail.c_str());
      Stop(1);
      break;
  }
}

void DeviceSimulator::RunDue(Nanos now) {
  SendDueReplies(now);
  if (parser_.Pending() > 0 && now >= lastInput_ + kPartialFrameGap) DropPartial("quiet");
  if (const auto idleEnd = TransferIdleEnd(); idleEnd && now >= *idleEnd) EndTransfer("idle");
  if (const auto due = SpeedChangeDue(); due && now >= *due) ChangeSpeed();
  if (comeBackAt_ && now >= *comeBackAt_) ComeBack();
}

std::optional<Nanos> DeviceSimulator::NextDeadline(Nanos now) const {
  std::optional<Nanos> next;
  const auto consider = [&next](Nanos at) { next = next ? std::min(*next, at) : at; };
  if (!replies_.empty()) consider(replies_.front().at - kPollAheadOfDeadline);
  if (parser_.Pending() > 0) consider(lastInput_ + kPartialFrameGap);
  if (const auto idleEnd = TransferIdleEnd()) consider(*idleEnd);
  if (const auto due = SpeedChangeDue()) consider(*due);
  if (comeBackAt_) consider(*comeBackAt_);
  if (port_.IsOpen() && !stalled_ && !WantsInput(now)) {
    consider(received_.FreeAt() - kPaceRefill);
  }
  return next;
}

std::optional<Nanos> DeviceSimulator::TransferIdleEnd() const {
  // A frame on its way (bytes held, or a reply due) keeps the transfer going, however slow the
  // line; so does a transfer that has had its announce but no frame yet (the updater may be
  // re-opening the port).
  if (!transfer_.active || !transfer_.sawFrame || !replies_.empty() || parser_.Pending() > 0) {
    return std::nullopt;
  }
  return std::max(lastActivity_, lastInput_) + options_.idleMs * kNanosPerMs;
}

std::uint32_t DeviceSimulator::PaceBaud() const {
  return options_.pace ? options_.forcedBaud.value_or(lineSpeed_) : 0;
}

bool DeviceSimulator::WantsInput(Nanos now) const {
  if (stalled_) return false;
  return PaceBaud() == 0 || received_.FreeAt() <= now + kPaceRefill;
}

void DeviceSimulator::OnInput(Nanos now) {
  RefreshLineSpeed();
  const std::uint32_t baud = PaceBaud();
  const std::size_t room =
      baud == 0 ? kReadChunk
                : std::clamp<std::size_t>(received_.BytesBy(now, now + kPaceLookAhead, baud), 1,
                                          kReadChunk);
  const auto count = port_.Read(parser_.Space(room));
  if (!count) {
    Stop(1);
    return;
  }
  if (*count == 0) return;
  parser_.Commit(*count);
  lastInput_ = now;
  if (baud != 0) received_.Carry(now, *count, baud);
  while (port_.IsOpen() && !stopping_) {
    const auto unit = parser_.Next();
    if (!unit) break;
    const Nanos arrival = baud == 0 ? now : received_.ArrivalBefore(parser_.Pending());
    switch (unit->kind) {
      case UnitKind::kAnnounce:
        OnAnnounce(unit->bytes, arrival);
        break;
      case UnitKind::kRejectedAnnounce:
        Log("announce-rejected reason=%s speed=%u", AnnounceCheckName(unit->check), lineSpeed_);
        break;
      case UnitKind::kFrame:
        OnFrame(unit->bytes, arrival);
        break;
    }
  }
  StallIfDue();
}

// Only mid-frame: the updater's write is under way when the line stops.
void DeviceSimulator::StallIfDue() {
  if (stalled_ || !transfer_.active || parser_.Pending() == 0 ||
      !faults_.StallsAt(transfer_.accepted)) {
    return;
  }
  stalled_ = port_.SuspendLine();
  Log("stall transfer=%u index=%u held=%llu speed=%u%s", transfer_.number, transfer_.accepted,
      ForLog(parser_.Pending()), lineSpeed_, stalled_ ? "" : " error=suspend-failed");
}

void DeviceSimulator::RefreshLineSpeed() {
  const std::uint32_t speed = port_.LineSpeed();
  if (speed == lineSpeed_) return;
  Log("speed from=%u to=%u", lineSpeed_, speed);
  lineSpeed_ = speed;
  // The updater purges its port when it changes speed; bytes half-received belong to nothing.
  DropPartial("speed-change");
}

// Due once every reply has gone and the line has carried it.
std::optional<Nanos> DeviceSimulator::SpeedChangeDue() const {
  if (!speedChange_ || !replies_.empty()) return std::nullopt;
  return lineQuietAt_ + kSpeedChangeMargin;
}

void DeviceSimulator::ChangeSpeed() {
  port_.SetDeviceSpeed(speedChange_->to);
  speedToRestore_ = speedChange_->back;
  speedChange_.reset();
  RefreshLineSpeed();
}

void DeviceSimulator::RestoreSpeed() {
  speedChange_.reset();
  if (!speedToRestore_) return;
  port_.SetDeviceSpeed(*speedToRestore_);
  speedToRestore_.reset();
  RefreshLineSpeed();
}

void DeviceSimulator::DropPartial(const char* reason) {
  const std::size_t dropped = parser_.Discard();
  if (dropped > 0) Log("partial dropped=%llu reason=%s", ForLog(dropped), reason);
}

void DeviceSimulator::OnAnnounce(std::span<const std::uint8_t> bytes, Nanos arrival) {
  if (transfer_.active) EndTransfer("announce");
  if (stopping_) return;
  StartTransfer("announce");
  const AnnounceBytes frame(bytes.data(), kAnnounceSize);
  const char* variant = AnnounceVariant(frame);
  const std::string text =
      std::strcmp(variant, "Kestrane") == 0 ? " text=" + AnnounceText(frame) : "";
  std::vector<std::uint8_t> reply;
  const char* fault = "";
  switch (faults_.OnAnnounce()) {
    case AnnounceAnswer::kAccept: {
      const auto accepted = BuildAnnounceReply(frame, kAnnounceAccepted);
      reply.assign(accepted.begin(), accepted.end());
      break;
    }
    case AnnounceAnswer::kRefuse: {
      const auto refused = BuildAnnounceReply(frame, kAnnounceRefused);
      reply.assign(refused.begin(), refused.end());
      fault = " fault=refuse";
      break;
    }
    case AnnounceAnswer::kGarbage:
      reply.assign(std::begin(kNoiseBytes), std::end(kNoiseBytes));
      fault = " fault=garbage";
      break;
    case AnnounceAnswer::kNone:
      fault = " fault=no-reply";
      break;
  }
  const std::string code = reply.size() == kReplySize ? Hex({&reply[9], 1}) : Hex(reply);
  Log("announce transfer=%u variant=%s%s speed=%u reply=%s%s", transfer_.number, variant,
      text.c_str(), lineSpeed_, code.c_str(), fault);
  ScheduleReply(arrival, options_.replyDelayMs + options_.announceDelayMs + options_.turnaroundMs,
                reply);
  const auto transferSpeed = TransferSpeed(variant);
  if (transferSpeed && *transferSpeed != lineSpeed_) {
    speedChange_ = SpeedChange{*transferSpeed, lineSpeed_};
  }
}

void DeviceSimulator::OnFrame(std::span<const std::uint8_t> bytes, Nanos arrival) {
  if (!transfer_.active) StartTransfer("frame");
  transfer_.sawFrame = true;
  lastActivity_ = std::max(arrival, Now());
  const FrameVerdict verdict = faults_.OnFrame(transfer_.accepted);
  std::vector<std::uint8_t> reply;
  switch (verdict.answer) {
    case FrameAnswer::kAccept:
      AppendImage(bytes);
      reply = {kFrameAccepted};
      break;
    case FrameAnswer::kRefuse:
      reply = {kFrameRefused};
      break;
    case FrameAnswer::kGarbageByte:
      reply = {kNoiseBytes[(verdict.attempt - 1) % std::size(kNoiseBytes)]};
      break;
    case FrameAnswer::kGarbageBurst:
      reply.assign(std::begin(kNoiseBytes), std::end(kNoiseBytes));
      break;
    case FrameAnswer::kSilent:
      break;
    case FrameAnswer::kHangUp:
      LogFrame(bytes.size(), verdict, {});
      HangUp();
      return;
  }
  // Logged before the reply goes out, so that whoever has the reply finds the line written.
  LogFrame(bytes.size(), verdict, reply);
  if (verdict.answer == FrameAnswer::kAccept) ++transfer_.accepted;
  ScheduleReply(arrival, options_.replyDelayMs + options_.turnaroundMs, reply);
}

void DeviceSimulator::LogFrame(std::size_t size, const FrameVerdict& verdict,
                               std::span<const std::uint8_t> reply) const {
  if (verdict.answer == FrameAnswer::kAccept) {
    if (options_.frameLog) {
      Log("frame transfer=%u index=%u size=%llu speed=%u reply=%s", transfer_.number,
          transfer_.accepted, ForLog(size), lineSpeed_, Hex(reply).c_str());
    }
    return;
  }
  char attempt[32] = "";
  if (verdict.of != 0)
    std::snprintf(attempt, sizeof attempt, " attempt=%u/%u", verdict.attempt, verdict.of);
  Log("frame transfer=%u index=%u size=%llu speed=%u reply=%s fault=%s%s", transfer_.number,
      transfer_.accepted, ForLog(size), lineSpeed_, Hex(reply).c_str(),
      FrameAnswerName(verdict.answer), attempt);
}

void DeviceSimulator::HangUp() {
  Log("hangup transfer=%u index=%u speed=%u path=%s", transfer_.number, transfer_.accepted,
      lineSpeed_, port_.Name().c_str());
  EndTransfer("hangup");
  port_.Close();
  parser_.Discard();
  replies_.clear();
  if (options_.comeBackMs) {
    comeBackAt_ = Now() + *options_.comeBackMs * kNanosPerMs;
  } else {
    Log("exit reason=hangup");
    Stop(0);
  }
}

void DeviceSimulator::ComeBack() {
  comeBackAt_.reset();
  if (!OpenPort()) Stop(1);
}

void DeviceSimulator::StartTransfer(const char* cause) {
  transfer_ = Transfer{.active = true, .number = transfersStarted_++};
  faults_.StartTransfer(transfer_.number);
  ClearImage();
  Log("transfer-start transfer=%u by=%s", transfer_.number, cause);
}

void DeviceSimulator::EndTransfer(const char* reason) {
  if (!transfer_.active) return;
  transfer_.active = false;
  ++transfersEnded_;
  Log("transfer-end transfer=%u frames=%u bytes=%llu reason=%s", transfer_.number,
      transfer_.accepted, static_cast<unsigned long long>(transfer_.bytes), reason);
  RestoreSpeed();
  if (options_.exitAfterTransfers && transfersEnded_ >= *options_.exitAfterTransfers) {
    Log("exit transfers=%u", transfersEnded_);
    Stop(0);
  }
}

// Written through before the frame's acknowledgement goes out.
void DeviceSimulator::AppendImage(std::span<const std::uint8_t> frame) {
  if (image_ != nullptr && (std::fwrite(frame.data(), 1, frame.size(), image_) != frame.size() ||
                            std::fflush(image_) != 0)) {
    Log("error image-out errno=%s", std::strerror(errno));
    Stop(1);
  }
  transfer_.bytes += frame.size();
}

// Empties the file (made afresh) for the transfer that starts.
void DeviceSimulator::ClearImage() {
  if (options_.imageOut.empty()) return;
  if (image_ != nullptr) std::fclose(image_);
  image_ = std::fopen(options_.imageOut.c_str(), "wb");
  if (image_ == nullptr) {
    Log("error image-out=%s errno=%s", options_.imageOut.c_str(), std::strerror(errno));
    Stop(1);
  }
}

void DeviceSimulator::ScheduleReply(Nanos arrival, std::uint32_t delayMs,
                                    std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::uint32_t baud = PaceBaud();
  if (baud == 0 && delayMs == 0 && replies_.empty()) {
    WriteReply(bytes);
    return;
  }
  Nanos start = arrival + delayMs * kNanosPerMs;
  if (!replies_.empty()) start = std::max(start, replies_.back().at);
  if (baud == 0) {
    replies_.push_back({start, {bytes.begin(), bytes.end()}});
    return;
  }
  // Each byte is handed over when it has crossed the line, one byte time after the one before.
  for (const auto byte : bytes) replies_.push_back({sent_.Carry(start, 1, baud), {byte}});
}

void DeviceSimulator::SendDueReplies(Nanos now) {
  while (!replies_.empty() && replies_.front().at <= now && port_.IsOpen()) {
    WriteReply(replies_.front().bytes);
    replies_.pop_front();
  }
}

void DeviceSimulator::WriteReply(std::span<const std::uint8_t> bytes) {
  if (const auto failure = port_.Write(bytes)) {
    Log("reply-dropped bytes=%llu errno=%s", ForLog(bytes.size()), failure->c_str());
  }
  lastActivity_ = Now();
  if (lineSpeed_ != 0) {
    lineQuietAt_ = std::max(lineQuietAt_, lastActivity_) +
                   static_cast<Nanos>(bytes.size()) * ByteTime(lineSpeed_);
  }
}

}  // namespace devsim
