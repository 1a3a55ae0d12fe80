// ovrin-devsim run as the updater meets it: a child process behind a real pseudo-terminal.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/devsim_child.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/temp_dir.h"

namespace testsupport {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The three announces as a job sends them, one per variant; AnnounceCase points at them, and
// Keyboard's is what Announce sends when none is given.
const Bytes kKeyboardAnnounce = {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x88,
                                 0x10, 0x46, 0x69, 0x72, 0x6D, 0x77, 0x61, 0x72, 0x65, 0x55,
                                 0x70, 0x64, 0x61, 0x74, 0x65, 0x41, 0x50, 0xF6, 0x5A, 0xF2};
const Bytes kReaderAAnnounce = {0xF0, 0xFF, 0x00, 0xFF, 0xFF, 0x88, 0x14, 0x46, 0x69, 0x72,
                                0x6D, 0x77, 0x61, 0x72, 0x65, 0x55, 0x70, 0x64, 0x61, 0x74,
                                0x65, 0x41, 0x50, 0x20, 0x20, 0x20, 0x20, 0x19, 0xBC, 0xF2};
const Bytes kReaderBAnnounce = {0xF0, 0xAA, 0xAA, 0xFF, 0xFF, 0x88, 0x14, 0x46, 0x69, 0x72,
                                0x6D, 0x77, 0x61, 0x72, 0x65, 0x55, 0x70, 0x64, 0x61, 0x74,
                                0x65, 0x41, 0x50, 0x20, 0x20, 0x20, 0x20, 0x60, 0x65, 0xF2};

class DevsimProcessTest : public ::testing::Test {
 protected:
  // Runs only when the test started a child; Terminate gives its exit status, and the log is
  // printed on failure.
  void TearDown() override {
    // Ending cleanly on SIGTERM also shows that nothing went wrong inside it meanwhile.
    if (child_) {
      EXPECT_EQ(child_->Terminate(), 0) << child_->Log();
    }
  }

  // Starts the simulator, keeping the image it receives in this test's directory.
  DevsimChild& Start(std::vector<std::string> switches) {
    // --image-out goes ahead of the test's own switches, so each child writes its image into this
    // test's folder, where ReadFile compares it with the frames sent.
    switches.insert(switches.begin(), {"--image-out", ImagePath()});
    child_ = std::make_unique<DevsimChild>(switches);
    // An empty port path means the child never reported a port, as BadArgumentsTest expects for a
    // rejected command line.
    EXPECT_FALSE(child_->PortPath().empty());
    return *child_;
  }

  std::string ImagePath() const { return dir_.PathOf("image.bin"); }

  // The announce at 9600 bit/s and its answer, as a Keyboard job makes it.
  Bytes Announce(PortEnd& port, const Bytes& announce = kKeyboardAnnounce) {
    // The speed is set before sending because the announce is exchanged at 9600, which the log
    // checks as speed=9600.
    port.SetSpeed(B9600);
    EXPECT_TRUE(port.Send(announce));
    return port.Receive(14);
  }

  // Sends each frame and collects the one-byte answer it gets.
  Bytes SendFrames(PortEnd& port, const std::vector<Bytes>& frames) {
    Bytes answers;
    for (const auto& frame : frames) {
      EXPECT_TRUE(port.Send(frame));
      const Bytes answer = port.Receive(1);
      // 0xEE stands for no answer, keeping one entry per frame so an ElementsAre check shows which
      // frame went unanswered instead of shifting the rest.
      answers.push_back(answer.empty() ? 0xEE : answer[0]);
    }
    return answers;
  }

  const testsupport::TempDir dir_;
  // Declared after dir_, so it is destroyed before the folder holding its image; Start replaces
  // it, destroying any earlier DevsimChild.
  std::unique_ptr<DevsimChild> child_;
};

struct AnnounceCase {
  const char* name;
  std::vector<std::string> switches;
  const Bytes* announce;
  const char* variant;
  std::uint8_t code;
  // Prints only the name, so failures show the case rather than the announce bytes.
  friend void PrintTo(const AnnounceCase& c, std::ostream* out) { *out << c.name; }
};

class AnnounceAnswerTest : public DevsimProcessTest,
                           public ::testing::WithParamInterface<AnnounceCase> {};

TEST_P(AnnounceAnswerTest, RepliesWithFourteenBytesCarryingTheCode) {
  auto& device = Start(GetParam().switches);
  PortEnd port(device.PortPath());
  const Bytes reply = Announce(port, *GetParam().announce);
  ASSERT_EQ(reply.size(), 14u);
  EXPECT_EQ(reply[9], GetParam().code);
  char code[3];
  // The code is printed as two upper-case hex digits to match the log, so 0x04 becomes 04; the
  // buffer holds those two and the terminating zero.
  std::snprintf(code, sizeof code, "%02X", GetParam().code);
  EXPECT_NE(device.WaitForLog(std::string("announce transfer=0 variant=") + GetParam().variant +
                              " speed=9600 reply=" + code),
            std::string::npos)
      << device.Log();
}

// The same Keyboard announce with --refuse-announce turns the code from 0x04 to 0x05; each case's
// name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Variants, AnnounceAnswerTest,
    ::testing::Values(AnnounceCase{"Keyboard", {}, &kKeyboardAnnounce, "Keyboard", 0x04},
                      AnnounceCase{"ReaderA", {}, &kReaderAAnnounce, "ReaderA", 0x04},
                      AnnounceCase{"ReaderB", {}, &kReaderBAnnounce, "ReaderB", 0x04},
                      AnnounceCase{
                          "Refused", {"--refuse-announce"}, &kKeyboardAnnounce, "Keyboard", 0x05}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(DevsimProcessTest, AnnounceWithBadCrcGetsNoReply) {
  auto& device = Start({});
  PortEnd port(device.PortPath());
  Bytes corrupt = kKeyboardAnnounce;
  // Flipping the low bit of byte 28 spoils the CRC, as announce_check_test shows for that byte.
  corrupt[28] ^= 0x01;
  ASSERT_TRUE(port.Send(corrupt));
  EXPECT_NE(device.WaitForLog("announce-rejected reason=crc speed=9600"), std::string::npos);
  // Had the bad one been answered, its reply would come before this one's.
  const Bytes reply = Announce(port);
  ASSERT_EQ(reply.size(), 14u);
  EXPECT_EQ(reply[0], 0xF0);
  EXPECT_EQ(reply[9], 0x04);
}

TEST_F(DevsimProcessTest, AcknowledgesWholeFramesAndKeepsTheImage) {
  auto& device = Start({});
  PortEnd port(device.PortPath());
  ASSERT_EQ(Announce(port).size(), 14u);
  // Frames after the announce go at 57600, and the log must show that change as from=9600
  // to=57600.
  port.SetSpeed(B57600);
  // The longest frame, the shortest, and one whose first byte is the announce's start byte with
  // the announce's end byte where an announce would end.
  Bytes startsLikeAnnounce = MakeFrame(0xF0FF, 7);
  startsLikeAnnounce[29] = 0xF2;
  const std::vector<Bytes> frames = {MakeFrame(256), MakeFrame(0), MakeFrame(0xFFFF, 3),
                                     startsLikeAnnounce, MakeFrame(3)};
  EXPECT_THAT(SendFrames(port, frames), ElementsAre(0x11, 0x11, 0x11, 0x11, 0x11));
  EXPECT_EQ(ReadFile(ImagePath()), Join(frames));
  // Index 2 is MakeFrame(0xFFFF, 3); the logged size is two more than the first argument, so 65535
  // + 2 = 65537 here, as 10 + 2 = 12 elsewhere.
  EXPECT_NE(device.WaitForLog("frame transfer=0 index=2 size=65537 speed=57600 reply=11"),
            std::string::npos)
      << device.Log();
  EXPECT_THAT(device.Log(), HasSubstr("speed from=9600 to=57600"));
}

struct RepeatCase {
  const char* name;
  std::vector<std::string> switches;
  Bytes answers;  // to frame 0 sent until accepted, then to frame 1
  friend void PrintTo(const RepeatCase& c, std::ostream* out) { *out << c.name; }
};

class RepeatedFrameTest : public DevsimProcessTest,
                          public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RepeatedFrameTest, AnswersEachSendingUntilAcceptedAndCountsTheFrameOnce) {
  auto& device = Start(GetParam().switches);
  PortEnd port(device.PortPath(), B57600);
  const std::vector<Bytes> frames = {MakeFrame(100, 1), MakeFrame(50, 2)};
  Bytes answers;
  for (const auto& frame : frames) {
    std::uint8_t answer = 0;
    // Each frame is resent up to five times, stopping at the first 0x11; every answer is kept, so
    // refusals show up in order.
    for (int sending = 0; sending < 5 && answer != 0x11; ++sending) {
      answer = SendFrames(port, {frame})[0];
      answers.push_back(answer);
    }
  }
  EXPECT_EQ(answers, GetParam().answers);
  // However often a frame was sent, the image holds each frame once, in order.
  EXPECT_EQ(ReadFile(ImagePath()), Join(frames));
}

// The =1:1 case gives the value after an equals sign, the others as the next argument; each case
// lists the answers expected across both frames.
INSTANTIATE_TEST_SUITE_P(
    Faults, RepeatedFrameTest,
    ::testing::Values(
        RepeatCase{"Plain", {}, {0x11, 0x11}},
        RepeatCase{"Delayed", {"--reply-delay", "20"}, {0x11, 0x11}},
        RepeatCase{"RefusedTwice", {"--refuse-frame", "0:2"}, {0x05, 0x05, 0x11, 0x11}},
        RepeatCase{"SecondRefused", {"--refuse-frame=1:1"}, {0x11, 0x05, 0x11}},
        RepeatCase{"GarbageTwice", {"--garbage-frame", "0:2"}, {0xE3, 0x00, 0x11, 0x11}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(DevsimProcessTest, GarbageAnswersEverythingWithNoiseAndAcceptsNothing) {
  auto& device = Start({"--garbage"});
  PortEnd port(device.PortPath());
  // The same fixed noise answers both the announce and the frame, and nothing reaches the image
  // file.
  const Bytes noise = {0xE3, 0x00, 0x7F, 0x80, 0xFF, 0x5A, 0x0D};
  ASSERT_TRUE(port.Send(kKeyboardAnnounce));
  EXPECT_EQ(port.Receive(noise.size()), noise);
  ASSERT_TRUE(port.Send(MakeFrame(8)));
  EXPECT_EQ(port.Receive(noise.size()), noise);
  EXPECT_TRUE(ReadFile(ImagePath()).empty());
}

TEST_F(DevsimProcessTest, SilentFromFrameReadsOnButAnswersNothing) {
  auto& device = Start({"--silent-from", "1"});
  PortEnd port(device.PortPath(), B57600);
  EXPECT_THAT(SendFrames(port, {MakeFrame(10)}), ElementsAre(0x11));
  ASSERT_TRUE(port.Send(MakeFrame(20)));
  auto seen =
      device.WaitForLog("frame transfer=0 index=1 size=22 speed=57600 reply=none fault=silent");
  ASSERT_NE(seen, std::string::npos) << device.Log();
  ASSERT_TRUE(port.Send(MakeFrame(20)));
  // Searching from seen skips the first sending's line, so this match can only be the resent
  // frame, which keeps index 1 while unanswered.
  EXPECT_NE(device.WaitForLog("index=1 size=22 speed=57600 reply=none fault=silent", seen),
            std::string::npos);
  // A stray acknowledgement would come before the announce's reply.
  const Bytes reply = Announce(port);
  ASSERT_EQ(reply.size(), 14u);
  EXPECT_EQ(reply[0], 0xF0);
}

TEST_F(DevsimProcessTest, NoAnnounceReplyThenFramesOnTheReopenedPort) {
  auto& device = Start({"--no-announce-reply"});
  const std::vector<Bytes> frames = {MakeFrame(30, 4), MakeFrame(40, 5)};
  {
    // This port lives only inside the block, so it is closed before the reopen; the frames then go
    // through at 57600 with no new announce.
    PortEnd port(device.PortPath());
    ASSERT_TRUE(port.Send(kKeyboardAnnounce));
    EXPECT_NE(device.WaitForLog("reply=none fault=no-reply"), std::string::npos);
  }
  PortEnd reopened(device.PortPath(), B57600);
  ASSERT_TRUE(reopened.IsOpen());
  EXPECT_THAT(SendFrames(reopened, frames), ElementsAre(0x11, 0x11));
  EXPECT_EQ(ReadFile(ImagePath()), Join(frames));
}

// Waits up to kPatienceMs for POLLHUP, then confirms the hang-up by a write failing with EIO, as a
// pseudo-terminal side does once its other side is gone; a timeout or no POLLHUP returns false.
bool HungUp(const PortEnd& port) {
  pollfd watched{port.Fd(), POLLIN, 0};
  if (poll(&watched, 1, kPatienceMs) <= 0 || (watched.revents & POLLHUP) == 0) return false;
  const std::uint8_t byte = 0;
  return write(port.Fd(), &byte, 1) < 0 && errno == EIO;
}

TEST_F(DevsimProcessTest, HangUpAtFrameThenThePortComesBackBehindTheLink) {
  const std::string link = dir_.PathOf("com1");
  // With --link the child keeps a symlink at its port; after hanging up at frame 1 and --come-back
  // 20 it prints the new port path as its next output line and moves the link there.
  auto& device = Start({"--hangup-at", "1", "--come-back", "20", "--link", link});
  const auto firstPath = std::filesystem::read_symlink(link);
  EXPECT_EQ(firstPath, device.PortPath());
  {
    PortEnd port(link, B57600);
    EXPECT_THAT(SendFrames(port, {MakeFrame(10)}), ElementsAre(0x11));
    ASSERT_TRUE(port.Send(MakeFrame(20)));
    EXPECT_TRUE(HungUp(port));
    EXPECT_NE(device.WaitForLog("hangup transfer=0 index=1"), std::string::npos);
  }
  const std::string secondPath = device.NextOutputLine();
  ASSERT_FALSE(secondPath.empty());
  EXPECT_EQ(std::filesystem::read_symlink(link), secondPath);
  PortEnd port(link);
  const Bytes reply = Announce(port);
  ASSERT_EQ(reply.size(), 14u);
  port.SetSpeed(B57600);
  // The hang-up was the first transfer's fault; the retry goes through.
  EXPECT_THAT(SendFrames(port, {MakeFrame(10), MakeFrame(20)}), ElementsAre(0x11, 0x11));
  EXPECT_EQ(ReadFile(ImagePath()), Join({MakeFrame(10), MakeFrame(20)}));
  EXPECT_EQ(device.Terminate(), 0);
  // Terminate also removes the link.
  EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST_F(DevsimProcessTest, HangUpWithoutComeBackEndsTheSimulator) {
  // Without --come-back, a hang-up at frame 0 ends the child by itself, with status 0.
  auto& device = Start({"--hangup-at", "0"});
  PortEnd port(device.PortPath(), B57600);
  ASSERT_TRUE(port.Send(MakeFrame(10)));
  EXPECT_TRUE(HungUp(port));
  EXPECT_EQ(device.WaitForExit(), 0);
}

TEST_F(DevsimProcessTest, EndsByItselfAfterTheTransfersAskedFor) {
  // After one transfer and 20 ms of quiet the child exits alone; bytes=12 is the single
  // MakeFrame(10) frame.
  auto& device = Start({"--exit-after-transfers", "1", "--idle-ms", "20"});
  PortEnd port(device.PortPath(), B57600);
  EXPECT_THAT(SendFrames(port, {MakeFrame(10)}), ElementsAre(0x11));
  EXPECT_EQ(device.WaitForExit(), 0);
  EXPECT_THAT(device.Log(), HasSubstr("transfer-end transfer=0 frames=1 bytes=12 reason=idle"));
}

TEST_F(DevsimProcessTest, PartialFrameIsDroppedAfterAQuietSecond) {
  auto& device = Start({});
  PortEnd port(device.PortPath(), B57600);
  const Bytes frame = MakeFrame(100);
  // Only the first 40 bytes go out; after they are dropped, the whole frame is accepted and the
  // image holds it alone, without the dropped part.
  ASSERT_TRUE(port.Send(std::span(frame).first(40)));
  EXPECT_NE(device.WaitForLog("partial dropped=40 reason=quiet"), std::string::npos);
  EXPECT_THAT(SendFrames(port, {frame}), ElementsAre(0x11));
  EXPECT_EQ(ReadFile(ImagePath()), frame);
}

TEST_F(DevsimProcessTest, PacedLineDeliversEveryFrameAndASlowFrameKeepsTheTransfer) {
  // The second frame takes about 104 ms on the line, longer than the idle time: its bytes on the
  // way must keep the transfer going, or the image would restart with it.
  auto& device = Start({"--pace", "--turnaround", "1", "--idle-ms", "50"});
  PortEnd port(device.PortPath());
  ASSERT_EQ(Announce(port).size(), 14u);
  port.SetSpeed(B57600);
  // MakeFrame(600, 1) is 602 bytes; at ten line bits a byte, 6020 bits at 57600 bit/s take about
  // 104 ms, over the 50 ms idle time.
  const std::vector<Bytes> frames = {MakeFrame(1, 2), MakeFrame(600, 1)};
  EXPECT_THAT(SendFrames(port, frames), ElementsAre(0x11, 0x11));
  EXPECT_EQ(ReadFile(ImagePath()), Join(frames));
  EXPECT_EQ(device.Terminate(), 0);
  EXPECT_THAT(device.Log(), Not(HasSubstr("transfer-start transfer=1")));
}

// A pseudo-terminal made by the test, as the rig makes one for a virtual machine's line: its
// device side is handed to the simulator, its port side stays with whoever opened it.
class HeldLine : public testsupport::PseudoTerminal {
 public:
  HeldLine() : PseudoTerminal(DeviceSide::Inherited) {}
  // Passes the device side's descriptor number, so the child serves this line rather than making
  // its own, as the PortPath check shows.
  std::vector<std::string> Switches() const { return {"--device-fd", std::to_string(DeviceFd())}; }
};

// Whether one byte written to the port is taken within `timeoutMs`.
bool TakesAByte(const PortEnd& port, int timeoutMs) {
  pollfd watched{port.Fd(), POLLOUT, 0};
  const std::uint8_t byte = 0;
  // Polling first makes a held-back line return false after the timeout instead of blocking the
  // test in write.
  return poll(&watched, 1, timeoutMs) > 0 && write(port.Fd(), &byte, 1) == 1;
}

TEST_F(DevsimProcessTest, ServesALineThatAnotherProgramHoldsAndLeavesItUp) {
  HeldLine line;
  PortEnd port(line.PortPath());
  ASSERT_TRUE(port.IsOpen());
  // Bytes from before the simulator started belong to no transfer.
  ASSERT_TRUE(port.Send(MakeFrame(5)));
  auto& device = Start(line.Switches());
  EXPECT_EQ(device.PortPath(), line.PortPath());
  ASSERT_EQ(Announce(port).size(), 14u);
  port.SetSpeed(B57600);
  EXPECT_THAT(SendFrames(port, {MakeFrame(10)}), ElementsAre(0x11));
  EXPECT_EQ(device.Terminate(), 0);
  EXPECT_THAT(device.Log(), HasSubstr("announce transfer=0 variant=Keyboard speed=9600 reply=04"));
  EXPECT_THAT(device.Log(), HasSubstr("frame transfer=0 index=0 size=12 speed=57600 reply=11"));
  // No hang-up: the next simulator on the same line answers the next update.
  ASSERT_TRUE(TakesAByte(port, kPatienceMs));
  Start(line.Switches());
  EXPECT_EQ(Announce(port).size(), 14u);
}

TEST_F(DevsimProcessTest, StallStopsTheLineMidFrameUntilTheSimulatorEnds) {
  HeldLine line;
  PortEnd port(line.PortPath(), B57600);
  auto switches = line.Switches();
  // --stall-at 1 stops in frame 1; the log then shows the 30 bytes held.
  switches.insert(switches.end(), {"--stall-at", "1"});
  auto& device = Start(switches);
  EXPECT_THAT(SendFrames(port, {MakeFrame(10)}), ElementsAre(0x11));
  const Bytes frame = MakeFrame(100);
  ASSERT_TRUE(port.Send(std::span(frame).first(30)));
  EXPECT_NE(device.WaitForLog("stall transfer=0 index=1 held=30 speed=57600"), std::string::npos)
      << device.Log();
  // For 200 ms the port takes no byte while the stall holds the line; once the child ends, writes
  // go through again.
  EXPECT_FALSE(TakesAByte(port, 200));
  EXPECT_EQ(device.Terminate(), 0);
  EXPECT_TRUE(TakesAByte(port, kPatienceMs));
}

class BadArgumentsTest : public ::testing::TestWithParam<std::vector<std::string>> {};

// Each parameter is a whole command line, and every one must end with status 2, the usage text and
// no reported port.
TEST_P(BadArgumentsTest, ExitWithStatusTwoAndTheUsage) {
  DevsimChild device(GetParam());
  EXPECT_EQ(device.WaitForExit(), 2);
  EXPECT_THAT(device.Log(), HasSubstr("usage: ovrin-devsim"));
  EXPECT_TRUE(device.PortPath().empty());
}

// The rejected lines include --device-fd together with --hangup-at, and a stray word with no
// switch.
INSTANTIATE_TEST_SUITE_P(CommandLines, BadArgumentsTest,
                         ::testing::Values(std::vector<std::string>{"--no-such-switch"},
                                           std::vector<std::string>{"--refuse-frame", "3"},
                                           std::vector<std::string>{"--refuse-frame", "3:0"},
                                           std::vector<std::string>{"--silent-from", "x"},
                                           std::vector<std::string>{"--hangup-at"},
                                           std::vector<std::string>{"--come-back", "100"},
                                           std::vector<std::string>{"--baud", "9600"},
                                           std::vector<std::string>{"--com", "COM255"},
                                           std::vector<std::string>{"--idle-ms", "0"},
                                           std::vector<std::string>{"--stall-at", "-1"},
                                           std::vector<std::string>{"--device-fd", "3",
                                                                    "--hangup-at", "1"},
                                           std::vector<std::string>{"stray"}));

}  // namespace
}  // namespace testsupport
