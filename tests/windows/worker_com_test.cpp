// The worker, driven as the dialog drives it, on Windows against the device simulator on a Wine
// COM port (scripts/wine/com-case): the port list's item opens the system's COM port of its
// number, as the program's own resolver names it. Images the device must have received are written
// to the case's folder, where com-case compares them with what the simulator kept. The same cases
// run against the Linux simulator on a pseudo-terminal, and against the Windows simulator on a
// second COM port at the end of a null-modem cable (com-case --windows-devsim).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "job/update_job.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "tests/support/worker_harness.h"
#include "tests/windows/com_case.h"

namespace {

using job::JobState;
using testsupport::Bytes;

const std::string kNoRespond = "message: No Respond\n Please Retry Again";
const std::string kOpenComFailed = "message: Open COM Failed\n Please Retry Again";
const std::string kStillWait = "\nGot [2] len 0 Still Wait....\n";
// The six empty periods of 5500 ms each before " No Respond", on the platform clock.
constexpr platform::Millis kSilenceBeforeNoRespondMs = 6 * 5500;
// How much faster the worker's pauses and time-outs run where a case compresses them. A device on
// a real line changes its speed for a Keyboard's frames on the real clock, about 45 ms after its
// announce reply; the updater, which waits a second after the reply before it changes its own,
// must still come later on the compressed clock.
constexpr std::uint32_t kCompressedClock = 10;

class WorkerComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(com_, 0) << "run through scripts/wine/com-case";
    harness_.UseSystemPorts();
  }

  // A package (Keyboard unless said) of frames of these lengths; its image is the one the device
  // must receive.
  void UsePackage(const std::vector<std::uint16_t>& lengths, const std::string& kind = "keyboard") {
    harness_.UsePackage(kind, testsupport::FramesOfLengths(lengths));
    ASSERT_TRUE(wintest::WriteCaseFile("image.bin", harness_.image()));
  }

  void RunUpdate() { harness_.RunUpdate(com_ - 1); }

  // The port's name as the worker builds it and writes it to the debug output.
  std::string PortName() const { return (com_ <= 9 ? "COM" : "\\\\.\\COM") + std::to_string(com_); }

  std::vector<std::string> FirstTexts(std::size_t count) const {
    const std::vector<std::string> texts = harness_.texts();
    return {texts.begin(),
            texts.begin() + static_cast<std::ptrdiff_t>(std::min(count, texts.size()))};
  }

  void ExpectCompleteUpdate() {
    EXPECT_TRUE(harness_.surfaceCalls().empty());
    EXPECT_EQ(harness_.job().state.load(), JobState::Running);
    EXPECT_TRUE(harness_.job().transferEnded.load(std::memory_order_acquire));
    EXPECT_EQ(harness_.job().progressCount.load(), 2 * harness_.image().size() + 4);
  }

  const int com_ = wintest::CaseCom();
  testsupport::WorkerHarness harness_;
};

// On COM10 and above the worker names the port in the device namespace. The port was left in a
// terminal program's settings (XON/XOFF on), which would swallow every acknowledgement 0x11.
TEST_F(WorkerComTest, KeyboardUpdateDeliversTheImageWhateverThePortWasLeftIn) {
  ASSERT_TRUE(wintest::LeaveTerminalSettings(com_));
  std::vector<std::uint16_t> lengths;
  for (std::uint16_t i = 0; i < 20; ++i) lengths.push_back(static_cast<std::uint16_t>(200 + 7 * i));
  UsePackage(lengths);
  RunUpdate();

  EXPECT_EQ(FirstTexts(5), (std::vector<std::string>{"Start Go Go\n", PortName(), "\n",
                                                     "REopen COM port!!!!\n\n\n", "Got Ack\n"}));
  ExpectCompleteUpdate();
  harness_.Complete();
  EXPECT_EQ(harness_.job().portHandle.load(), 0u);
}

// A Kestrane is announced and updated at 57600 bit/s; no speed changes between the two.
TEST_F(WorkerComTest, KestraneUpdateRunsAtOneSpeedThroughout) {
  UsePackage({258, 258, 100}, "kestrane");
  RunUpdate();

  EXPECT_EQ(harness_.CountText("Got Ack\n"), 1u);
  EXPECT_EQ(harness_.CountText("Retry..."), 0u);
  ExpectCompleteUpdate();
}

TEST_F(WorkerComTest, FrameRefusedTwiceIsSentThreeTimesAndCountedOnce) {
  UsePackage({60, 60, 60});
  RunUpdate();

  ExpectCompleteUpdate();
  EXPECT_EQ(harness_.CountText("\n\nfailed\n\n\n"), 2u);
  EXPECT_EQ(harness_.progressAtFramePasses(),
            (std::vector<std::uint32_t>{0, 124, 124, 124, 248, 376}));
}

TEST_F(WorkerComTest, FourRefusalsFailTheJobAndTheRetryReusesTheOpenPort) {
  UsePackage({60, 60, 60});
  RunUpdate();
  EXPECT_EQ(harness_.surfaceCalls(), (std::vector<std::string>{kNoRespond, "update:on"}));
  EXPECT_EQ(harness_.job().state.load(), JobState::Idle);
  const win::HANDLE port = harness_.job().portHandle.load();
  EXPECT_NE(port, 0u);

  RunUpdate();
  EXPECT_EQ(harness_.CountText("REopen COM port!!!!\n\n\n"), 0u);
  EXPECT_EQ(harness_.job().portHandle.load(), port);
  ExpectCompleteUpdate();
}

// The simulator stays on the real clock; the worker's pauses and the port's time-outs run on a
// compressed one. Each empty period is a read that the time-outs end with nothing: under Wine too,
// where the system reports it as failed, it must not read as a hang-up.
TEST_F(WorkerComTest, SilentDeviceGivesNoRespondAfterSixEmptyPeriods) {
  platform::InstallRuntime(platform::WithClockScale(kCompressedClock));
  UsePackage({60, 60, 60});
  const platform::Millis start = platform::ClockNow();
  RunUpdate();

  EXPECT_EQ(harness_.surfaceCalls(), (std::vector<std::string>{kNoRespond, "update:on"}));
  EXPECT_EQ(harness_.CountText(kStillWait), 6u);
  EXPECT_EQ(harness_.CountText("\nNot Got \n"), 0u);
  EXPECT_GE(platform::ClockNow() - start, kSilenceBeforeNoRespondMs);
  EXPECT_EQ(harness_.job().state.load(), JobState::Idle);
  EXPECT_NE(harness_.job().portHandle.load(), 0u);
}

TEST_F(WorkerComTest, HangUpFailsTheReadsAtOnceAndClosesThePort) {
  UsePackage({100, 100, 100, 100, 100});
  RunUpdate();

  EXPECT_EQ(harness_.surfaceCalls(), (std::vector<std::string>{kNoRespond, "update:on"}));
  EXPECT_EQ(harness_.CountText("\nNot Got \n"), 2u);
  EXPECT_EQ(harness_.CountText("failnum>=2\n"), 1u);
  EXPECT_EQ(harness_.CountText(kStillWait), 0u);
  EXPECT_EQ(harness_.job().portHandle.load(), 0u);
}

// No reply to the announce: the port is closed, opened again after the pause, and the image goes
// out on the new handle. On the compressed clock, as the pauses are long.
TEST_F(WorkerComTest, NoAnnounceReplyReopensThePortAndDeliversTheImage) {
  platform::InstallRuntime(platform::WithClockScale(kCompressedClock));
  UsePackage({80, 80, 80});
  RunUpdate();

  EXPECT_EQ(harness_.CountText("Got Ack\n"), 0u);
  EXPECT_EQ(harness_.CountText("Retry..."), 1u);
  ExpectCompleteUpdate();
}

TEST_F(WorkerComTest, PortWithNoDeviceGivesTheOpenFailure) {
  UsePackage({40});
  RunUpdate();

  EXPECT_EQ(harness_.texts(), (std::vector<std::string>{"Start Go Go\n", PortName(), "\n",
                                                        "REopen COM port!!!!\n\n\n"}));
  EXPECT_EQ(harness_.surfaceCalls(), (std::vector<std::string>{kOpenComFailed, "update:on"}));
  EXPECT_EQ(harness_.job().state.load(), JobState::Idle);
  EXPECT_EQ(harness_.job().portHandle.load(), 0u);
}

}  // namespace
