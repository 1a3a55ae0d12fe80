// The worker against a scripted device on a real pseudo-terminal, on a compressed clock: port
// setup, the announce exchange and the frame loop, with every text the operator and the debug
// output see.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "job/debug_text.h"
#include "job/update_job.h"
#include "link/announce.h"
#include "link/update_worker.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/serial.h"
#include "platform/win32_kernel.h"
#include "tests/support/event_log.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/recording_surface.h"
#include "tests/support/scripted_device.h"

namespace devlink {
namespace {

using job::DeviceType;
using job::JobState;
using testsupport::Bytes;
using testsupport::DeviceScript;
using testsupport::Received;
using testsupport::ScriptedDevice;

constexpr std::uint32_t kClockScale = 25;
thread_local bool t_isWorker = false;

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    job_->readOverlapped.hEvent = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
    job_->writeOverlapped.hEvent = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
    runtime_.emplace(platform::Runtime{
        .portResolver = [this](std::string_view name) { return Resolve(name); },
        .clockScale = kClockScale,
        .debugSink = [this](std::string_view text) { OnDebugText(text); },
        .sleepObserver =
            [this](platform::Millis ms) {
              if (!t_isWorker) return;
              {
                std::lock_guard lock(mutex_);
                pauses_.push_back(ms);
              }
              paused_.notify_all();
            },
        .portCustody = {},
    });
  }

  void TearDown() override {
    win::CloseHandle(job_->portHandle.exchange(0));
    win::CloseHandle(job_->readOverlapped.hEvent);
    win::CloseHandle(job_->writeOverlapped.hEvent);
    runtime_.reset();
  }

  // A port name that reaches `path`, for a test that plays the device itself.
  void AddPort(const std::string& portName, const std::string& path) {
    std::lock_guard lock(mutex_);
    ports_[portName] = path;
  }

  ScriptedDevice& AddDevice(const std::string& portName, DeviceScript script = {}) {
    auto device = std::make_unique<ScriptedDevice>(std::move(script));
    ScriptedDevice& added = *device;
    std::lock_guard lock(mutex_);
    ports_[portName] = added.portPath();
    devices_.push_back(std::move(device));
    return added;
  }

  // An image of frames with the given lengths L, each followed by L bytes of a pattern.
  void LoadFrames(const std::vector<std::uint16_t>& lengths) {
    std::int32_t at = 0;
    for (const std::uint16_t length : lengths) {
      job_->frameBuffer[at++] = static_cast<std::uint8_t>(length >> 8);
      job_->frameBuffer[at++] = static_cast<std::uint8_t>(length & 0xFF);
      for (std::uint16_t i = 0; i < length; ++i, ++at) {
        job_->frameBuffer[at] = static_cast<std::uint8_t>(at * 7 + 3);
      }
    }
    job_->frameBytes = at;
  }

  Bytes FrameAt(std::int32_t offset, std::size_t size) const {
    return Bytes(job_->frameBuffer + offset, job_->frameBuffer + offset + size);
  }

  // One job, as the Update command hands it over, run to its end on the worker thread.
  void RunJob(DeviceType type, std::int32_t portIndex) {
    HandOver(type, portIndex);
    StartWorker().join();
  }
  std::thread StartWorker() {
    return std::thread([this] {
      t_isWorker = true;
      RunJobCycle(*job_, surface_, events_);
    });
  }
  void HandOver(DeviceType type, std::int32_t portIndex) {
    job_->deviceType = type;
    job_->entryId = 1;
    job_->portIndex = portIndex;
    job_->transferEnded.store(false);
    job_->state.store(JobState::StartRequested, std::memory_order_release);
  }

  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::size_t CountText(const std::string& text) const {
    const auto all = texts();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
  }
  // The debug texts from the first one equal to `first` on, at most `count` of them.
  std::vector<std::string> TextsFrom(const std::string& first, std::size_t count = SIZE_MAX) const {
    const auto all = texts();
    const auto from = std::find(all.begin(), all.end(), first);
    const auto room = static_cast<std::size_t>(all.end() - from);
    return {from, from + static_cast<long>(std::min(count, room))};
  }
  std::vector<std::string> LastTexts(std::size_t count) const {
    const auto all = texts();
    return {all.end() - static_cast<long>(std::min(count, all.size())), all.end()};
  }
  std::vector<platform::Millis> pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }
  void WaitForPauses(std::size_t count) {
    std::unique_lock lock(mutex_);
    paused_.wait(lock, [&] { return pauses_.size() >= count; });
  }
  std::vector<std::uint32_t> progressAtFramePasses() const { return log_.ProgressAtFramePasses(); }
  // The port's second open (the re-open) finds no device.
  void FailSecondResolveOf(const std::string& portName) {
    std::lock_guard lock(mutex_);
    failSecondResolve_ = portName;
  }

  std::unique_ptr<job::UpdateJob> job_ = std::make_unique<job::UpdateJob>();
  testsupport::RecordingSurface surface_;
  // The debug texts are written from the job's events, as in the program.
  job::DebugTextWriter debugText_;
  testsupport::EventLog log_{*job_};
  job::JobEventsFanOut events_{&debugText_, &log_};

 private:
  void OnDebugText(std::string_view text) {
    std::lock_guard lock(mutex_);
    texts_.emplace_back(text);
  }

  std::string Resolve(std::string_view name) {
    std::lock_guard lock(mutex_);
    const auto port = ports_.find(std::string(name));
    if (port == ports_.end()) return "";
    if (name == failSecondResolve_ && ++resolveCount_[port->first] == 2) return "";
    return port->second;
  }

  mutable std::mutex mutex_;
  std::condition_variable paused_;
  std::vector<std::unique_ptr<ScriptedDevice>> devices_;
  std::map<std::string, std::string> ports_;
  std::map<std::string, int> resolveCount_;
  std::string failSecondResolve_;
  std::vector<std::string> texts_;
  std::vector<platform::Millis> pauses_;
  std::optional<platform::ScopedRuntime> runtime_;
};

DeviceScript FrameReplies(std::vector<Bytes> replies) {
  DeviceScript script;
  script.frameReplies = std::move(replies);
  return script;
}

std::vector<std::string> Calls(std::initializer_list<const char*> calls) {
  return {calls.begin(), calls.end()};
}

TEST_F(WorkerTest, TakesTheJobUpOnlyOnceItIsHandedOver) {
  ScriptedDevice& device = AddDevice("COM1");
  LoadFrames({10});
  std::thread worker = StartWorker();
  WaitForPauses(3);
  EXPECT_TRUE(texts().empty());
  EXPECT_TRUE(device.received().empty());
  HandOver(DeviceType::Keyboard, 0);
  worker.join();

  auto waits = pauses();
  ASSERT_GE(waits.size(), 4u);
  EXPECT_EQ(waits.back(), 2000);  // the Keyboard pause after the open
  waits.pop_back();
  for (const platform::Millis wait : waits) EXPECT_EQ(wait, 100);
  EXPECT_EQ(texts().front(), "Start Go Go\n");
  EXPECT_EQ(device.frames().size(), 1u);
}

TEST_F(WorkerTest, KeyboardUpdateAnnouncesAt9600AndTransfersAt57600) {
  ScriptedDevice& device = AddDevice("COM10");
  LoadFrames({100, 100, 50});
  RunJob(DeviceType::Keyboard, 9);

  const auto all = texts();
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 5),
            (std::vector<std::string>{"Start Go Go\n", "\\\\.\\COM10", "\n",
                                      "REopen COM port!!!!\n\n\n", "Got Ack\n"}));
  EXPECT_EQ(pauses(), std::vector<platform::Millis>{2000});
  const auto announces = device.announces();
  ASSERT_EQ(announces.size(), 1u);
  const AnnounceFrame expected = BuildAnnounceFrame(*job_);
  EXPECT_EQ(announces[0].bytes, Bytes(expected.begin(), expected.end()));
  EXPECT_EQ(announces[0].speed, B9600);

  const auto frames = device.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].bytes, FrameAt(0, 102));
  EXPECT_EQ(frames[1].bytes, FrameAt(102, 102));
  EXPECT_EQ(frames[2].bytes, FrameAt(204, 52));
  for (const Received& frame : frames) EXPECT_EQ(frame.speed, B57600);

  // The end pass adds its 4 before it writes, so 512 is only passed through.
  EXPECT_EQ(progressAtFramePasses(), (std::vector<std::uint32_t>{0, 204, 408, 516}));
  EXPECT_EQ(job_->progressCount.load(), 516u);
  EXPECT_EQ(TextsFrom("i 256 frameSize 2 \n"),
            (std::vector<std::string>{"i 256 frameSize 2 \n", "i 256 isize 256 \n",
                                      "Leave thread while"}));
  EXPECT_EQ(job_->state.load(), JobState::Running);
  EXPECT_TRUE(job_->transferEnded.load(std::memory_order_acquire));
  EXPECT_NE(job_->portHandle.load(), 0u);
  EXPECT_TRUE(surface_.calls().empty());
}

TEST_F(WorkerTest, JoystickIsNeverAnnouncedAndRunsOnAReopenedPortAt9600) {
  ScriptedDevice& device = AddDevice("COM1");
  LoadFrames({10});
  RunJob(DeviceType::Joystick, 0);

  EXPECT_TRUE(device.announces().empty());
  EXPECT_EQ(pauses(), std::vector<platform::Millis>{5000});
  EXPECT_EQ(TextsFrom("Retry...", 3), (std::vector<std::string>{"Retry...", "COM1", "\n"}));
  const auto frames = device.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].speed, B9600);
  EXPECT_EQ(job_->progressCount.load(), 28u);
}

struct AnnounceCase {
  const char* name;
  std::optional<Bytes> reply;
  platform::Millis delayMs;
  const char* codeText;  // "Got Ack\n", "Got Nack\n" or none
  bool reopened;
};

void PrintTo(const AnnounceCase& c, std::ostream* os) {
  *os << c.name;
}

class AnnounceReplyTest : public WorkerTest, public ::testing::WithParamInterface<AnnounceCase> {};

// Whether any reply came decides the re-open; what it says decides nothing.
TEST_P(AnnounceReplyTest, OnlyAMissingReplyReopensThePort) {
  const AnnounceCase& c = GetParam();
  ScriptedDevice& device = AddDevice("COM1", [&] {
    DeviceScript script;
    script.announceReply = c.reply;
    script.announceReplyDelayMs = c.delayMs;
    return script;
  }());
  LoadFrames({20});
  RunJob(DeviceType::Keyboard, 0);

  EXPECT_EQ(CountText("Got Ack\n"), c.codeText == std::string("Got Ack\n") ? 1u : 0u);
  EXPECT_EQ(CountText("Got Nack\n"), c.codeText == std::string("Got Nack\n") ? 1u : 0u);
  EXPECT_EQ(CountText("Retry..."), c.reopened ? 1u : 0u);
  EXPECT_EQ(pauses(), c.reopened ? (std::vector<platform::Millis>{2000, 5000})
                                 : (std::vector<platform::Millis>{2000}));
  EXPECT_EQ(device.announces().size(), 1u);
  // A late reply is dropped by the purge before the transfer: the frame's exchange is clean.
  const auto frames = device.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].speed, B57600);
  EXPECT_EQ(job_->progressCount.load(), 2u * 22 + 4);
  win::COMMTIMEOUTS timeouts;
  ASSERT_TRUE(win::GetCommTimeouts(job_->portHandle.load(), &timeouts));
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 1000u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 500u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 5000u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 500u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 5000u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, AnnounceReplyTest,
    ::testing::Values(AnnounceCase{"Ack", DeviceScript::AckReply(0x04), 0, "Got Ack\n", false},
                      AnnounceCase{"Refusal", DeviceScript::AckReply(0x05), 0, "Got Nack\n", false},
                      AnnounceCase{"OtherCode", DeviceScript::AckReply(0x33), 0, "", false},
                      AnnounceCase{"ThirteenBytes", Bytes(13, 0x04), 0, "", false},
                      AnnounceCase{"None", std::nullopt, 0, "", true},
                      AnnounceCase{"AfterTheWindow", DeviceScript::AckReply(0x04), 5500, "", true}),
    [](const ::testing::TestParamInfo<AnnounceCase>& tested) {
      return std::string(tested.param.name);
    });

TEST_F(WorkerTest, RefusedFrameIsSentAgainAndCountedOnce) {
  ScriptedDevice& device = AddDevice("COM1", FrameReplies({{0x05}, {0x05}, {0x11}}));
  LoadFrames({30});
  RunJob(DeviceType::Keyboard, 0);

  const auto frames = device.frames();
  ASSERT_EQ(frames.size(), 3u);
  for (const Received& frame : frames) EXPECT_EQ(frame.bytes, FrameAt(0, 32));
  EXPECT_EQ(CountText("\n\nfailed\n\n\n"), 2u);
  EXPECT_EQ(CountText("\nGot [2] len 1 0x5\n"), 2u);
  EXPECT_EQ(job_->progressCount.load(), 2u * 32 + 4);
  EXPECT_TRUE(surface_.calls().empty());
}

TEST_F(WorkerTest, ByteAlreadyThereCompletesAtOnceWithTheSameTextWhateverItIs) {
  // The device answers the first frame twice: the second byte is waiting when the next frame's
  // read is issued.
  ScriptedDevice& device = AddDevice("COM1", FrameReplies({{0x11, 0x42}}));
  LoadFrames({10, 10});
  RunJob(DeviceType::Keyboard, 0);

  EXPECT_EQ(CountText("\nGot [1] 0x11\n"), 1u);
  EXPECT_EQ(CountText("\n\nfailed\n\n\n"), 1u);  // 0x42 is a refusal all the same
  EXPECT_EQ(device.frames().size(), 3u);
  EXPECT_EQ(job_->progressCount.load(), 2u * 12 + 2u * 12 + 4);
}

TEST_F(WorkerTest, FourthRefusalEndsTheJobAndLeavesThePortOpenForTheSamePort) {
  ScriptedDevice& device =
      AddDevice("COM3", FrameReplies({{0x05}, {0x05}, {0x05}, {0x80}, {0x05}, {0x05}, {0x05}}));
  LoadFrames({40});
  job_->progressCount.store(1234);
  RunJob(DeviceType::Keyboard, 2);

  EXPECT_EQ(device.frames().size(), 4u);
  EXPECT_EQ(CountText("\n\nfailed\n\n\n"), 3u);
  EXPECT_EQ(CountText("\nGot [2] len 1 0xffffff80\n"), 1u);
  EXPECT_EQ(surface_.calls(), Calls({"message: No Respond\n Please Retry Again", "update:on"}));
  EXPECT_EQ(texts().back(), "Leave thread while");
  EXPECT_EQ(job_->state.load(), JobState::Idle);
  EXPECT_EQ(job_->progressCount.load(), 0u);
  EXPECT_FALSE(job_->transferEnded.load());
  const win::HANDLE port = job_->portHandle.load();
  ASSERT_NE(port, 0u);

  // The operator still selects COM3: the same handle, no fresh open and no pause; the resend
  // count starts again, so three more refusals are survived.
  const std::size_t reopensBefore = CountText("REopen COM port!!!!\n\n\n");
  RunJob(DeviceType::Keyboard, 2);
  EXPECT_EQ(CountText("REopen COM port!!!!\n\n\n"), reopensBefore);
  EXPECT_EQ(pauses(), std::vector<platform::Millis>{2000});
  EXPECT_EQ(job_->portHandle.load(), port);
  EXPECT_EQ(device.announces().size(), 2u);
  EXPECT_EQ(device.frames().size(), 8u);
  EXPECT_EQ(job_->progressCount.load(), 2u * 42 + 4);
  EXPECT_EQ(surface_.calls().size(), 2u);
}

// Waits until the line has been set to `speed` on the port side; false after 10 s. A
// pseudo-terminal tells nobody of a new speed, so it is looked at every millisecond.
bool AwaitLineSpeed(int device, speed_t speed) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  termios line{};
  while (tcgetattr(device, &line) == 0 && cfgetospeed(&line) != speed) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Reads up to the end of the announce frame; counts the bytes that came before it.
Bytes ReadUpToTheAnnounce(int device, std::size_t& before) {
  Bytes announce;
  std::uint8_t chunk[4096];
  while (announce.size() < kAnnounceFrameSize) {
    pollfd readable{device, POLLIN, 0};
    if (poll(&readable, 1, 10'000) != 1) break;  // the worker sent nothing more for 10 s
    const ssize_t got = read(device, chunk, sizeof chunk);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (announce.empty() && chunk[i] != 0xF0) {
        ++before;
      } else {
        announce.push_back(chunk[i]);
      }
    }
  }
  return announce;
}

// A device that stopped taking bytes leaves the tail of a frame queued in the port that the
// failed job keeps open. The next job's setup on that port drops it: otherwise it goes out after
// the purge, at the announce speed, ahead of the announce.
TEST_F(WorkerTest, SetupOfAReusedPortDropsTheTailOfTheFailedJobsFrame) {
  testsupport::PseudoTerminal device;
  AddPort("COM1", device.PortPath());
  const win::HANDLE port =
      win::CreateFileA("COM1", win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                       win::OPEN_EXISTING, win::FILE_FLAG_OVERLAPPED, 0);
  ASSERT_NE(port, win::INVALID_HANDLE_VALUE);
  job_->portHandle.store(port);
  job_->openPortIndex = 0;
  const Bytes tail(1 << 20, 0x55);  // far more than the line holds
  win::WriteFile(port, tail.data(), static_cast<win::DWORD>(tail.size()), &job_->bytesWritten,
                 &job_->writeOverlapped);
  ASSERT_FALSE(win::HasOverlappedIoCompleted(&job_->writeOverlapped));
  LoadFrames({});
  HandOver(DeviceType::Keyboard, 0);
  std::thread worker = StartWorker();

  // The device takes bytes again from the announce settings on.
  EXPECT_TRUE(AwaitLineSpeed(device.DeviceFd(), B9600));
  std::size_t tailBytes = 0;
  const Bytes announce = ReadUpToTheAnnounce(device.DeviceFd(), tailBytes);
  const Bytes reply = DeviceScript::AckReply();
  ASSERT_EQ(write(device.DeviceFd(), reply.data(), reply.size()),
            static_cast<ssize_t>(reply.size()));
  worker.join();
  device.HangUp();

  const AnnounceFrame expected = BuildAnnounceFrame(*job_);
  EXPECT_EQ(announce, Bytes(expected.begin(), expected.end()));
  // At most what the line held before the purge, never the whole tail.
  EXPECT_LT(tailBytes, tail.size() / 2);
  EXPECT_EQ(CountText("Got Ack\n"), 1u);
}

TEST_F(WorkerTest, AnotherSelectedPortAfterAFailureClosesTheOpenOneAndOpensTheChosen) {
  ScriptedDevice& first = AddDevice("COM3", FrameReplies({{0x05}, {0x05}, {0x05}, {0x05}}));
  ScriptedDevice& second = AddDevice("COM5");
  LoadFrames({40});
  RunJob(DeviceType::Keyboard, 2);
  const win::HANDLE failedPort = job_->portHandle.load();
  ASSERT_NE(failedPort, 0u);

  RunJob(DeviceType::Keyboard, 4);
  EXPECT_EQ(CountText("REopen COM port!!!!\n\n\n"), 2u);
  EXPECT_EQ(pauses(), (std::vector<platform::Millis>{2000, 2000}));
  win::DCB settings;
  EXPECT_FALSE(win::GetCommState(failedPort, &settings));  // closed
  EXPECT_EQ(first.announces().size(), 1u);
  EXPECT_EQ(first.frames().size(), 4u);
  EXPECT_EQ(second.announces().size(), 1u);
  EXPECT_EQ(second.frames().size(), 1u);
  EXPECT_EQ(job_->progressCount.load(), 2u * 42 + 4);
}

TEST_F(WorkerTest, SilentDeviceIsGivenUpAfterSixEmptyPeriods) {
  ScriptedDevice& device = AddDevice("COM1", FrameReplies({{}}));
  LoadFrames({10});
  RunJob(DeviceType::Keyboard, 0);

  EXPECT_EQ(device.frames().size(), 1u);
  EXPECT_EQ(CountText("\nGot [2] len 0 Still Wait....\n"), 6u);
  EXPECT_EQ(CountText("\nNot Got \n"), 0u);
  EXPECT_EQ(surface_.calls(), Calls({"message: No Respond\n Please Retry Again", "update:on"}));
  EXPECT_EQ(texts().back(), "Leave thread while");
  EXPECT_EQ(job_->state.load(), JobState::Idle);
  EXPECT_NE(job_->portHandle.load(), 0u);
}

TEST_F(WorkerTest, SilenceWhileALongFrameIsStillGoingOutDoesNotCount) {
  // The device reads nothing for eight periods once the frame starts to arrive: the write stays
  // under way (a pseudo-terminal holds far less than 64 KB), then the frame is accepted.
  ScriptedDevice& device = AddDevice("COM1", [] {
    DeviceScript script;
    script.stallAtFrame = 0;
    script.stallMs = 8 * 5500;
    return script;
  }());
  LoadFrames({65535});
  RunJob(DeviceType::Joystick, 0);

  EXPECT_GE(CountText("\nGot [2] len 0 Still Wait....\n"), 6u);
  ASSERT_EQ(device.frames().size(), 1u);
  EXPECT_EQ(device.frames()[0].bytes, FrameAt(0, 65537));
  EXPECT_TRUE(surface_.calls().empty());
  EXPECT_EQ(job_->progressCount.load(), 2u * 65537 + 4);
}

// A device that stops draining the line holds the frame's write for its own time-out (500 ms a
// byte: hours for a long frame); the silence then counts from the moment the frame would have
// left at the line's speed, plus one period.
TEST_F(WorkerTest, DeviceThatStopsDrainingTheLineIsGivenUpInLineTime) {
  struct Case {
    DeviceType type;
    platform::Millis bitRate;
  };
  constexpr platform::Millis kFrameBytes = 65537;
  // The give-up comes about 40 s after the frame would have left the line (the margin, six empty
  // periods of 5.5 s and the one the frame's end falls into); the bound is coarse, and still
  // hours below the write's own time-out.
  constexpr platform::Millis kAfterTheLineMs = 80'000;
  for (const Case& c : {Case{DeviceType::Kestrane, 57600}, Case{DeviceType::Joystick, 9600}}) {
    SCOPED_TRACE(c.bitRate);
    AddDevice("COM1", [] {
      DeviceScript script;
      script.stallAtFrame = 0;
      script.stallMs = 10 * 3600 * 1000;  // never reads again while the test runs
      return script;
    }());
    LoadFrames({65535});
    const std::size_t callsBefore = surface_.calls().size();
    const platform::Millis bound = kFrameBytes * 10 * 1000 / c.bitRate + kAfterTheLineMs;
    const platform::Millis start = platform::ClockNow();
    HandOver(c.type, 0);
    std::thread worker = StartWorker();
    const bool gaveUp =
        surface_.WaitForCalls(callsBefore + 2, std::chrono::milliseconds(2 * bound / kClockScale));
    const platform::Millis took = platform::ClockNow() - start;
    if (!gaveUp) win::CloseHandle(job_->portHandle.exchange(0));  // ends the worker's wait
    worker.join();

    EXPECT_TRUE(gaveUp) << "still waiting after " << took << " ms of clock time";
    EXPECT_LT(took, bound);
    const auto calls = surface_.calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(callsBefore), calls.end()),
              Calls({"message: No Respond\n Please Retry Again", "update:on"}));
    EXPECT_EQ(job_->state.load(), JobState::Idle);
    win::CloseHandle(job_->portHandle.exchange(0));
  }
}

TEST_F(WorkerTest, HangUpGivesTwoFailedCompletionsAndTheNoResponseFailure) {
  DeviceScript script;
  script.hangUpAtFrame = 0;
  AddDevice("COM1", script);
  LoadFrames({10, 10});
  RunJob(DeviceType::Keyboard, 0);

  EXPECT_EQ(CountText("\nNot Got \n"), 2u);
  EXPECT_EQ(CountText("failnum>=2\n"), 1u);
  EXPECT_EQ(TextsFrom("failnum>=2\n"),
            (std::vector<std::string>{"failnum>=2\n", "Leave thread while"}));
  EXPECT_EQ(surface_.calls(), Calls({"message: No Respond\n Please Retry Again", "update:on"}));
  EXPECT_EQ(job_->progressCount.load(), 0u);
}

// A line that hung up is dead for good: the worker closes it instead of keeping it for the next
// job, which opens the port afresh once the device is back and announces to it as usual.
TEST_F(WorkerTest, PortThatHungUpIsClosedAndOpenedAfreshWhenTheDeviceIsBack) {
  DeviceScript script;
  script.hangUpAtFrame = 0;
  AddDevice("COM1", script);
  LoadFrames({10});
  RunJob(DeviceType::Keyboard, 0);
  EXPECT_EQ(surface_.calls(), Calls({"message: No Respond\n Please Retry Again", "update:on"}));
  EXPECT_EQ(job_->state.load(), JobState::Idle);
  EXPECT_EQ(job_->portHandle.load(), 0u);

  ScriptedDevice& back = AddDevice("COM1");
  RunJob(DeviceType::Keyboard, 0);
  EXPECT_EQ(CountText("REopen COM port!!!!\n\n\n"), 2u);
  EXPECT_EQ(CountText("Retry..."), 0u);
  EXPECT_EQ(pauses(), (std::vector<platform::Millis>{2000, 2000}));
  const auto announces = back.announces();
  ASSERT_EQ(announces.size(), 1u);
  EXPECT_EQ(announces[0].speed, B9600);
  const auto frames = back.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes, FrameAt(0, 12));
  EXPECT_EQ(frames[0].speed, B57600);
  EXPECT_EQ(job_->progressCount.load(), 2u * 12 + 4);
  EXPECT_EQ(surface_.calls().size(), 2u);
}

TEST_F(WorkerTest, PortClosedByTheDialogMidExchangeEndsTheJobCleanly) {
  DeviceScript script = FrameReplies({{}});
  script.onFrame = [this](std::size_t) { win::CloseHandle(job_->portHandle.exchange(0)); };
  AddDevice("COM1", script);
  LoadFrames({10});
  RunJob(DeviceType::Keyboard, 0);

  EXPECT_EQ(CountText("failnum>=2\n"), 1u);
  EXPECT_EQ(surface_.calls(), Calls({"message: No Respond\n Please Retry Again", "update:on"}));
  EXPECT_EQ(job_->portHandle.load(), 0u);
}

// The walk ends at the end of the image, and at a frame that the image does not hold whole: that
// frame is never sent and nothing beyond the image is read.
TEST_F(WorkerTest, WalkEndsWhereTheImageEnds) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> lengths;
    std::int32_t frameBytes;
    std::size_t framesSent;
    std::vector<std::string> endPass;
    std::uint32_t progress;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 0, 0, {"i 0 frameSize 2 \n", "i 0 isize 0 \n", "Leave thread while"}, 4},
      {"lone byte", {10}, 1, 0, {"i 0 frameSize 2 \n", "i 0 isize 1 \n", "Leave thread while"}, 4},
      {"second frame runs past",
       {10, 10},
       17,
       1,
       {"i 12 frameSize 2 \n", "i 12 isize 17 \n", "Leave thread while"},
       2 * 12 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDevice& device = AddDevice("COM1");
    LoadFrames(c.lengths);
    job_->frameBytes = c.frameBytes;
    RunJob(DeviceType::Keyboard, 0);

    EXPECT_EQ(device.frames().size(), c.framesSent);
    EXPECT_EQ(LastTexts(3), c.endPass);
    EXPECT_EQ(job_->progressCount.load(), c.progress);
    EXPECT_TRUE(job_->transferEnded.load());
    win::CloseHandle(job_->portHandle.exchange(0));
  }
}

struct SpeedCase {
  DeviceType type;
  speed_t announce;
  speed_t transfer;
};

TEST_F(WorkerTest, LineSpeedsFollowTheDeviceFamily) {
  const std::vector<SpeedCase> cases = {
      {DeviceType::Kestrane, B57600, B57600},
      {DeviceType::ReaderA, B9600, B9600},
      {DeviceType::ReaderB, B9600, B9600},
  };
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    ScriptedDevice& device = AddDevice("COM1");
    LoadFrames({10});
    RunJob(c.type, 0);

    const auto announces = device.announces();
    ASSERT_EQ(announces.size(), 1u);
    const AnnounceFrame expected = BuildAnnounceFrame(*job_);
    EXPECT_EQ(announces[0].bytes, Bytes(expected.begin(), expected.end()));
    EXPECT_EQ(announces[0].speed, c.announce);
    const auto frames = device.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].speed, c.transfer);
    win::CloseHandle(job_->portHandle.exchange(0));
  }
}

TEST_F(WorkerTest, OpenFailureReportsAndLeavesNoPort) {
  struct Case {
    std::int32_t portIndex;
    const char* name;
  };
  // No selection names COM0; COM4 is not mapped to any device.
  for (const Case& c : {Case{-1, "\\\\.\\COM0"}, Case{3, "COM4"}}) {
    SCOPED_TRACE(c.name);
    job_->progressCount.store(77);
    const std::size_t before = texts().size();
    const std::size_t callsBefore = surface_.calls().size();
    RunJob(DeviceType::Keyboard, c.portIndex);

    const auto all = texts();
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
        (std::vector<std::string>{"Start Go Go\n", c.name, "\n", "REopen COM port!!!!\n\n\n"}));
    const auto calls = surface_.calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(callsBefore), calls.end()),
              Calls({"message: Open COM Failed\n Please Retry Again", "update:on"}));
    EXPECT_EQ(job_->state.load(), JobState::Idle);
    EXPECT_EQ(job_->portHandle.load(), 0u);
    EXPECT_EQ(job_->progressCount.load(), 77u);
  }
}

TEST_F(WorkerTest, PortHeldElsewhereGivesTheOpenFailure) {
  AddDevice("COM1");
  const win::HANDLE holder =
      win::CreateFileA("COM1", win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                       win::OPEN_EXISTING, win::FILE_FLAG_OVERLAPPED, 0);
  ASSERT_NE(holder, win::INVALID_HANDLE_VALUE);
  LoadFrames({10});
  RunJob(DeviceType::Keyboard, 0);
  win::CloseHandle(holder);

  EXPECT_EQ(surface_.calls(),
            Calls({"message: Open COM Failed\n Please Retry Again", "update:on"}));
  EXPECT_EQ(job_->state.load(), JobState::Idle);
  EXPECT_EQ(job_->portHandle.load(), 0u);
}

TEST_F(WorkerTest, FailedReopenTakesTheOpenFailurePath) {
  AddDevice("COM2");
  FailSecondResolveOf("COM2");
  LoadFrames({10});
  RunJob(DeviceType::Joystick, 1);

  EXPECT_EQ(TextsFrom("Retry..."), (std::vector<std::string>{"Retry...", "COM2", "\n"}));
  EXPECT_EQ(surface_.calls(),
            Calls({"message: Open COM Failed\n Please Retry Again", "update:on"}));
  EXPECT_EQ(job_->state.load(), JobState::Idle);
  EXPECT_EQ(job_->portHandle.load(), 0u);
}

}  // namespace
}  // namespace devlink
