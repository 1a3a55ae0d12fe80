/*
 * Plays the device on one thread: Run polls the device side and an eventfd that the destructor
 * signals to stop. Read bytes gather in pending_, TakeMessage cuts whole announces and frames off
 * its front, Record logs each with the line's output speed under the mutex, and OnAnnounce and
 * OnFrame schedule the script's replies, which WriteDueReplies writes when due.
 */
#include "tests/support/scripted_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace testsupport {
namespace {

constexpr std::uint8_t kAnnounceStart = 0xF0;
constexpr std::size_t kAnnounceSize = 30;
constexpr std::size_t kReplySize = 14;
constexpr std::size_t kReplyCode = 9;
constexpr std::uint8_t kAccept = 0x11;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Clock milliseconds as real nanoseconds from now.
std::int64_t DueNs(platform::Millis clockMs) {
  return NowNs() + std::int64_t{platform::RealTimeoutMs(clockMs)} * 1'000'000;
}

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

}  // namespace

Bytes DeviceScript::AckReply(std::uint8_t code) {
  Bytes reply(kReplySize, 0x00);
  reply[kReplyCode] = code;
  return reply;
}

ScriptedDevice::ScriptedDevice(DeviceScript script) : script_(std::move(script)) {
  portSide_ = ::open(line_.PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  Require(portSide_ >= 0, "open port side");
  stop_ = eventfd(0, EFD_CLOEXEC);
  Require(stop_ >= 0, "eventfd");
  thread_ = std::thread([this] { Run(); });
}

ScriptedDevice::~ScriptedDevice() {
  const std::uint64_t one = 1;
  // Makes the eventfd readable, so Run's poll returns through fds[0] and join doesn't block.
  [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
  thread_.join();
  HangUp();
  ::close(portSide_);
  ::close(stop_);
}

std::vector<Received> ScriptedDevice::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<Received> ScriptedDevice::frames() const {
  std::vector<Received> result = received();
  std::erase_if(result, [](const Received& r) { return r.kind != Received::Kind::Frame; });
  return result;
}

std::vector<Received> ScriptedDevice::announces() const {
  std::vector<Received> result = received();
  std::erase_if(result, [](const Received& r) { return r.kind != Received::Kind::Announce; });
  return result;
}

void ScriptedDevice::Run() {
  for (;;) {
    // Poll ignores a negative fd, so while stalled nothing is read and only stop or a due time
    // wakes the loop.
    pollfd fds[2] = {{stop_, POLLIN, 0}, {stalled_ ? -1 : line_.DeviceFd(), POLLIN, 0}};
    ::poll(fds, 2, PollTimeoutMs());
    if (fds[0].revents != 0) return;
    if (stalled_ && NowNs() >= stallEndNs_) stalled_ = false;
    WriteDueReplies();
    if ((fds[1].revents & POLLIN) != 0) Consume();
  }
}

int ScriptedDevice::PollTimeoutMs() const {
  std::int64_t due = stalled_ ? stallEndNs_ : INT64_MAX;
  for (const Scheduled& reply : replies_) due = std::min(due, reply.dueNs);
  if (due == INT64_MAX) return -1;
  // Rounded up so the poll doesn't wake before the due time: 1.2 ms left gives 2; past due gives
  // 0; nothing due and no stall gives -1, no timeout.
  return static_cast<int>(std::max<std::int64_t>(0, (due - NowNs() + 999'999) / 1'000'000));
}

void ScriptedDevice::WriteDueReplies() {
  const std::int64_t now = NowNs();
  for (auto it = replies_.begin(); it != replies_.end();) {
    if (it->dueNs > now) {
      ++it;
      continue;
    }
    // After a hang-up the device side is -1 and due replies are dropped unwritten.
    if (line_.DeviceFd() >= 0) {
      [[maybe_unused]] const ssize_t n =
          ::write(line_.DeviceFd(), it->bytes.data(), it->bytes.size());
    }
    it = replies_.erase(it);
  }
}

void ScriptedDevice::Consume() {
  std::uint8_t chunk[4096];
  const ssize_t n = ::read(line_.DeviceFd(), chunk, sizeof chunk);
  if (n <= 0) return;
  pending_.insert(pending_.end(), chunk, chunk + n);
  // Once a frame hangs up the line, no more messages are taken; the rest stays in pending_.
  while (line_.DeviceFd() >= 0 && TakeMessage()) {
  }
  // The stall begins only while bytes of frame stallAtFrame wait unfinished, and stallEndNs_ stays
  // non-zero afterwards, so it happens once.
  if (script_.stallAtFrame == framesSeen_ && !pending_.empty() && stallEndNs_ == 0) {
    stalled_ = true;
    stallEndNs_ = DueNs(script_.stallMs);
  }
}

// Takes one whole announce or frame off the front of what has come, if there is one.
bool ScriptedDevice::TakeMessage() {
  if (pending_.empty()) return false;
  if (pending_[0] == kAnnounceStart) {
    if (pending_.size() < kAnnounceSize) return false;
    OnAnnounce();
    return true;
  }
  if (pending_.size() < 2) return false;
  // A big-endian two-byte length of what follows: 0x01 0x00 means 256 + 2 = 258 bytes in all.
  const std::size_t size = (std::size_t{pending_[0]} << 8 | pending_[1]) + 2;
  if (pending_.size() < size) return false;
  Record(Received::Kind::Frame, size);
  OnFrame();
  return true;
}

void ScriptedDevice::OnAnnounce() {
  Record(Received::Kind::Announce, kAnnounceSize);
  if (script_.announceReply) Reply(*script_.announceReply, script_.announceReplyDelayMs);
}

void ScriptedDevice::OnFrame() {
  const std::size_t frame = framesSeen_++;
  if (script_.onFrame) script_.onFrame(frame);
  // A hang-up replaces this frame's reply; the frame is already logged.
  if (script_.hangUpAtFrame == frame) return HangUp();
  // Beyond the list each frame gets the one byte 0x11; an empty entry schedules nothing, since
  // Reply skips empty bytes.
  Reply(frame < script_.frameReplies.size() ? script_.frameReplies[frame] : Bytes{kAccept},
        script_.turnaroundMs);
}

void ScriptedDevice::Reply(const Bytes& bytes, platform::Millis delayMs) {
  if (!bytes.empty()) replies_.push_back({DueNs(delayMs), bytes});
}

void ScriptedDevice::HangUp() {
  line_.HangUp();
}

void ScriptedDevice::Record(Received::Kind kind, std::size_t size) {
  termios line{};
  ::tcgetattr(line_.DeviceFd(), &line);
  std::lock_guard lock(mutex_);
  received_.push_back({kind, Bytes(pending_.begin(), pending_.begin() + static_cast<long>(size)),
                       cfgetospeed(&line)});
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(size));
}

}  // namespace testsupport
