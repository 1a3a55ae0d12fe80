// ovrin-flash over several simulated devices at once: each port's verdict and its cause, the
// images the devices took, the exit status, ports refused before the run, the bound on silence,
// Ctrl+C and its kin, a port process that crashes, is killed or hangs, --retries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/flash/supervisor.h"
#include "tests/flash/flash_run.h"
#include "tests/support/package_fixture.h"
#include "tests/support/temp_dir.h"

namespace flashtest {
namespace {

using testsupport::DevsimChild;

constexpr int kFrames = 12;
constexpr std::uint16_t kFrameLength = 64;
const std::string kNoRespond = " No Respond\n Please Retry Again";
const std::string kOpenComFailed = " Open COM Failed\n Please Retry Again";

class FlashCommandTest : public FlashDevicesTest {
 protected:
  std::string Package(const testsupport::Bytes& image) {
    return WritePackage(folder_.PathOf(""), "keyboard", image);
  }

  void StopsEveryPort(int stop);

  const testsupport::Bytes image_ = FramesImage(kFrames, kFrameLength);
};

// Cases that must wait out the protocol's own bounds (six read periods of 5.5 s, the least bound
// on silence): over 20 s each, labelled slow in CTest.
class FlashSlowTest : public FlashCommandTest {};

struct PortCase {
  std::string name;
  std::vector<std::string> faults;
  std::string verdict;
  std::string cause;
  std::string message;
  std::uint32_t resends;
};

TEST_F(FlashSlowTest, EachPortGetsItsOwnVerdictAndOnlyTheWholeImage) {
  const std::vector<PortCase> cases{
      {"clean", {}, "done", "done", " Update Success\n", 0},
      {"refuses-twice", {"--refuse-frame", "3:2"}, "done", "done", " Update Success\n", 2},
      {"garbage-once", {"--garbage-frame", "5:1"}, "done", "done", " Update Success\n", 1},
      {"no-announce-reply", {"--no-announce-reply"}, "done", "done", " Update Success\n", 0},
      {"refuses-for-good",
       {"--refuse-frame", "4:4"},
       "failed",
       "refused-four-times",
       kNoRespond,
       3},
      {"hangs-up", {"--hangup-at", "6"}, "failed", "port-gone", kNoRespond, 0},
      {"silent", {"--silent-from", "7"}, "failed", "no-response", kNoRespond, 0},
      {"talks-garbage", {"--garbage"}, "failed", "refused-four-times", kNoRespond, 3},
  };
  std::vector<std::unique_ptr<DevsimChild>> devices;
  std::vector<std::string> args{Package(image_)};
  for (const PortCase& c : cases) {
    devices.push_back(Device(c.name, c.faults));
    args.push_back(devices.back()->PortPath());
  }
  FlashRun run(args);
  ASSERT_EQ(run.WaitForExit(), 1) << run.Errors();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Json end = run.EndOf(devices[i]->PortPath());
    ASSERT_TRUE(end.is_object());
    EXPECT_EQ(end["verdict"], cases[i].verdict);
    EXPECT_EQ(end.value("cause", ""), cases[i].cause);
    EXPECT_EQ(end["message"], cases[i].message);
    EXPECT_EQ(end["resends"], cases[i].resends);
    if (cases[i].verdict == "done") {
      EXPECT_EQ(ImageOf(cases[i].name), image_);
      EXPECT_EQ(end["bytes"], image_.size());
      EXPECT_EQ(run.EventsOf(devices[i]->PortPath(), "frame").size(), kFrames);
    }
  }
  // The announce that found no answer was followed by the re-open.
  EXPECT_EQ(run.EventsOf(devices[3]->PortPath(), "reopened").size(), 1u);

  const Json summary = run.Events().back();
  ASSERT_EQ(summary["event"], "summary");
  EXPECT_EQ(summary["exit"], 1);
  EXPECT_EQ(summary["ports"].size(), cases.size());
  EXPECT_TRUE(summary["interrupted"].empty());
}

TEST_F(FlashCommandTest, AllPortsDoneExitsZero) {
  auto first = Device("first", {});
  auto second = Device("second", {"--refuse-frame", "0:1"});
  FlashRun run({Package(image_), first->PortPath(), second->PortPath()});
  ASSERT_EQ(run.WaitForExit(), 0) << run.Errors();
  EXPECT_EQ(ImageOf("first"), image_);
  EXPECT_EQ(ImageOf("second"), image_);
}

TEST_F(FlashCommandTest, PlainLinesTellEachPortsStepsAndEndWithTheSummary) {
  auto good = Device("good", {});
  auto bad = Device("bad", {"--garbage"});
  FlashRun run({Package(image_), good->PortPath(), bad->PortPath()}, /*json=*/false);
  ASSERT_EQ(run.WaitForExit(), 1) << run.Errors();
  for (const std::string& line :
       {good->PortPath() + ": announcing\n", good->PortPath() + ": sending frame 1 of 12",
        good->PortPath() + ": done (", bad->PortPath() + ": retrying frame 1 of 12 (1 resends)\n",
        bad->PortPath() + ": failed: No Respond / Please Retry Again (",
        std::string("1 of 2 updated; exit status 1\n")}) {
    EXPECT_NE(run.Text().find(line), std::string::npos) << line << "\n" << run.Text();
  }
}

// Whether `screen` draws a line for `port` (padded to the longest port's width) going on with
// `rest`.
bool DrawsLine(const std::string& screen, const std::string& port, const std::string& rest) {
  const std::string start = "\x1b[2K" + port;
  for (std::size_t at = screen.find(start); at != std::string::npos;
       at = screen.find(start, at + 1)) {
    const std::size_t padded = screen.find_first_not_of(' ', at + start.size());
    if (padded != std::string::npos && screen.compare(padded, rest.size(), rest) == 0) return true;
  }
  return false;
}

// On a terminal: one line per port drawn over and over, each with its bar, percentage, speed and
// state, then the summary.
TEST_F(FlashCommandTest, TerminalShowsALiveLinePerPort) {
  auto good = Device("good", {"--pace"});  // long enough to be seen sending
  auto bad = Device("bad", {"--garbage"});
  const std::string screen = RunOnTerminal(
      {OVRIN_FLASH_PATH, Package(FramesImage(30, 254)), good->PortPath(), bad->PortPath()});
  // The summary line and a line per port.
  EXPECT_NE(screen.find("\x1b[3A"), std::string::npos) << "the lines are never drawn over";
  EXPECT_TRUE(DrawsLine(screen, good->PortPath(), "[########################] 100%")) << screen;
  EXPECT_TRUE(DrawsLine(screen, bad->PortPath(),
                        "[........................]   0%          -  failed: No Respond / "
                        "Please Retry Again"))
      << screen;
  EXPECT_NE(screen.find(" kB/s  sending frame "), std::string::npos) << screen;
  EXPECT_NE(screen.find("1 of 2 updated; exit status 1"), std::string::npos) << screen;
}

struct RefusalCase {
  std::string kind;
  testsupport::Bytes image;
  std::string message;
};

TEST_F(FlashCommandTest, RefusedPackageEndsWithTheLoadersMessageBeforeAnyPortIsTouched) {
  const std::vector<RefusalCase> cases{
      {"morrisk", image_, " Not Support Morrisk Update\n"},
      // Frames that run past the image's end: a damaged package.
      {"keyboard", testsupport::Bytes{0x01, 0x00, 0xAA}, " File failed\n Please Retry Again"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.kind);
    auto device = Device("device", {});
    FlashRun run({WritePackage(folder_.PathOf(""), c.kind, c.image), device->PortPath()});
    EXPECT_EQ(run.WaitForExit(), 3);
    ASSERT_EQ(run.Events().size(), 1u);
    EXPECT_EQ(run.Events()[0]["event"], "refused");
    EXPECT_EQ(run.Events()[0]["message"], c.message);
    EXPECT_EQ(FreshLog(*device).find("transfer-start"), std::string::npos);
  }
  const std::string notAPackage = folder_.Write("notes.txt", "not a package");
  auto device = Device("device", {});
  FlashRun run({notAPackage, device->PortPath()});
  EXPECT_EQ(run.WaitForExit(), 3);
  ASSERT_EQ(run.Events().size(), 1u) << run.Errors();
  EXPECT_EQ(run.Events()[0]["message"], std::string(" Not Support File\n"));
  EXPECT_NE(run.Errors().find(": refused: Not Support File\n"), std::string::npos) << run.Errors();
}

TEST_F(FlashCommandTest, BadCommandLineIsRefusedWithTheUsage) {
  const std::string package = Package(image_);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{package},
                                             {package, "COM0"},
                                             {package, "ttyUSB0"},
                                             {package, "COM1", "COM1"},
                                             {package, "COM255", "com0255"},
                                             {"--retries", "-1", package, "COM255"},
                                             {"--watch", package, "COM255"},
                                             {"--watch", "COM3", package, "COM255"},
                                             {"--json", "--quiet", package, "COM255"}}) {
    FlashRun run(args);
    EXPECT_EQ(run.WaitForExit(), 2) << args.back();
    EXPECT_NE(run.Errors().find("usage:"), std::string::npos);
  }
}

// Names that reach one device, a port that is not there and a path that is no serial port are
// all refused before any port is opened: the device never hears a byte.
TEST_F(FlashCommandTest, PortsThatCannotBeRightAreRefusedBeforeAnyIsOpened) {
  auto device = Device("device", {});
  const std::string pts = device->PortPath();
  const std::string link = folder_.PathOf("station-1");
  std::filesystem::create_symlink(pts, link);
  const std::string root = folder_.PathOf("root");
  std::filesystem::create_directories(root + "/dev");
  std::filesystem::create_symlink(pts, root + "/dev/com3");
  const std::string notes = folder_.Write("notes.txt", "");
  const struct {
    std::vector<std::string> ports;
    std::string says;
  } cases[] = {
      {{link, pts}, "port given twice: " + link + " and " + pts + " reach the same device"},
      {{"/dev/" + pts.substr(5).insert(0, "/"), pts}, "reach the same device"},
      {{"--root", root, "COM3", root + "/dev/com3"}, "reach the same device"},
      {{"--root", root, "COM3", "COM03"}, "port given twice: COM03"},
      {{pts, folder_.PathOf("no-such-port")}, "no such port: " + folder_.PathOf("no-such-port")},
      {{"--root", root, "COM4"}, "no such port: COM4 (" + root + "/dev/ttyS3) does not exist"},
      {{pts, notes}, "not a serial port: " + notes + " is a regular file"},
      {{"/dev/null"}, "not a serial port: /dev/null is a mem device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args{Package(image_)};
    args.insert(args.end(), c.ports.begin(), c.ports.end());
    FlashRun run(args);
    EXPECT_EQ(run.WaitForExit(), 2) << run.Errors();
    EXPECT_NE(run.Errors().find(c.says), std::string::npos) << run.Errors();
    EXPECT_TRUE(run.Events().empty());
  }
  EXPECT_EQ(FreshLog(*device).find("speed from="), std::string::npos) << FreshLog(*device);
}

// A port that another program holds fails at its open; the verdict names the system's reason
// and what to do, beside the updater's own message.
TEST_F(FlashCommandTest, AnOpenFailureSaysWhy) {
  auto device = Device("device", {});
  const int holder = open(device->PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  FlashRun run({Package(image_), device->PortPath()});
  ASSERT_EQ(run.WaitForExit(), 1) << run.Errors();
  close(holder);
  const Json end = run.EndOf(device->PortPath());
  EXPECT_EQ(end["message"], kOpenComFailed);
  EXPECT_EQ(end.value("cause", ""), "open-failed");
  EXPECT_EQ(end.value("errno", ""), "EBUSY");
  EXPECT_NE(end.value("reason", "").find("another program holds " + device->PortPath()),
            std::string::npos)
      << end;
}

// The verdict comes when the device has the whole image, not after the dialog's pause.
TEST_F(FlashCommandTest, TheVerdictComesWhenTheDeviceHasTheWholeImage) {
  auto device = Device("device", {});
  FlashRun run({WritePackage(folder_.PathOf(""), "kestrane", image_), device->PortPath()});
  ASSERT_FALSE(run.WaitForEvent([](const Json& e) {
                    return e.value("event", "") == "frame" && e["frame"] == kFrames;
                  })
                   .is_null());
  const auto lastFrameSent = std::chrono::steady_clock::now();
  ASSERT_FALSE(run.WaitForEvent(Named("end", device->PortPath())).is_null());
  // The dialog's completion pauses 2 s; the last frame's exchange takes milliseconds.
  EXPECT_LT(std::chrono::steady_clock::now() - lastFrameSent, std::chrono::seconds(1));
  EXPECT_EQ(run.WaitForExit(), 0);
}

// The longest a device updated well is quiet is a Keyboard that does not answer the announce:
// its pause, the reply window and the pause before the re-open. A bound below it is refused with
// the reason; the least bound allowed never takes that device for hung.
TEST_F(FlashCommandTest, StallBoundIsNeverBelowTheProtocolsLongestQuietStretch) {
  auto device = Device("device", {"--no-announce-reply"});
  FlashRun refused({"--stall-seconds", "9", Package(image_), device->PortPath()});
  ASSERT_EQ(refused.WaitForExit(), 2);
  const std::string says = refused.Errors();
  const std::size_t at = says.find("--stall-seconds must be at least ");
  ASSERT_NE(at, std::string::npos) << says;
  const std::string least = says.substr(at + 33, says.find(':', at) - at - 33);
  EXPECT_NE(says.find("announce"), std::string::npos) << says;

  FlashRun run({"--stall-seconds", least, Package(image_), device->PortPath()});
  ASSERT_EQ(run.WaitForExit(), 0) << run.Errors();
  EXPECT_EQ(run.EndOf(device->PortPath())["verdict"], "done");
  EXPECT_EQ(run.EventsOf(device->PortPath(), "reopened").size(), 1u);
  EXPECT_EQ(ImageOf("device"), image_);
}

// Paced devices, so that the transfer lasts long enough to be interrupted in its middle.
constexpr int kLongFrames = 60;
constexpr std::uint16_t kLongFrameLength = 254;

// Ctrl+C, SIGTERM and the terminal closing (SIGHUP) all stop every port at once and end with
// the verdicts and the summary.
TEST_F(FlashCommandTest, StopSignalsStopEveryPortAndNameTheInterruptedOnes) {
  for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(stop));
    StopsEveryPort(stop);
  }
}

void FlashCommandTest::StopsEveryPort(int stop) {
  const testsupport::Bytes image = FramesImage(kLongFrames, kLongFrameLength);
  auto first = Device("first", {"--pace"});
  auto second = Device("second", {"--pace"});
  FlashRun run({Package(image), first->PortPath(), second->PortPath()});
  for (const auto* device : {first.get(), second.get()}) {
    ASSERT_FALSE(run.WaitForEvent([&](const Json& e) {
                      return Named("frame", device->PortPath())(e) && e["frame"] >= 5;
                    })
                     .is_null());
  }
  run.Signal(stop);
  ASSERT_EQ(run.WaitForExit(), 130) << run.Errors();

  const Json summary = run.Events().back();
  EXPECT_EQ(summary["interrupted"], Json::array({first->PortPath(), second->PortPath()}));
  for (auto* device : {first.get(), second.get()}) {
    EXPECT_EQ(run.EndOf(device->PortPath())["verdict"], "interrupted");
    EXPECT_EQ(run.EndOf(device->PortPath()).value("cause", ""), "interrupted");
    // A frame already on the line may still arrive; nothing is sent after it.
    const std::size_t frames =
        device->WaitForLog("reason=", 0, 3000) != std::string::npos
            ? std::count(FreshLog(*device).begin(), FreshLog(*device).end(), '\n')
            : 0;
    usleep(500'000);
    EXPECT_EQ(std::count(FreshLog(*device).begin(), FreshLog(*device).end(), '\n'), frames);
    EXPECT_LT(ImageOf(device == first.get() ? "first" : "second").size(), image.size());
  }
}

struct LostProcessCase {
  int signal;
  std::string verdict;
  std::string message;
};

// Whether the tty at `path` is in exclusive mode (TIOCEXCL), which outlives the descriptor that
// set it while anyone else holds the device open: the simulator does.
bool Exclusive(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int exclusive = -1;
  if (fd >= 0) ioctl(fd, TIOCGEXCL, &exclusive);
  if (fd >= 0) close(fd);
  return exclusive != 0;
}

// A crash by SIGABRT (a failed assertion): the sanitizers take SIGSEGV over and exit with a
// status of their own. kill -9 leaves no close behind. A stopped process is one that hangs, and
// the command ends it with SIGKILL. Whichever way, the port is left as it was found.
TEST_F(FlashSlowTest, CrashedKilledOrHungPortProcessEndsWithItsOwnVerdict) {
  const testsupport::Bytes image = FramesImage(kLongFrames, kLongFrameLength);
  const std::string least = std::to_string(flash::LeastStallSeconds());
  for (const LostProcessCase& c : {LostProcessCase{SIGABRT, "crashed", "signal ABRT"},
                                   LostProcessCase{SIGKILL, "crashed", "signal KILL"},
                                   LostProcessCase{SIGSTOP, "hung", "no sign of the port's job"}}) {
    SCOPED_TRACE(c.verdict + " " + c.message);
    auto lost = Device("lost", {"--pace"});
    auto healthy = Device("healthy", {"--pace"});
    FlashRun run({"--stall-seconds", least, Package(image), lost->PortPath(), healthy->PortPath()});
    const Json started = run.WaitForEvent(Named("start", lost->PortPath()));
    ASSERT_FALSE(run.WaitForEvent([&](const Json& e) {
                      return Named("frame", lost->PortPath())(e) && e["frame"] >= 3;
                    })
                     .is_null());
    kill(started["pid"].get<pid_t>(), c.signal);
    ASSERT_EQ(run.WaitForExit(), 1) << run.Errors();
    EXPECT_FALSE(Exclusive(lost->PortPath()));
    const Json end = run.EndOf(lost->PortPath());
    EXPECT_EQ(end["verdict"], c.verdict);
    EXPECT_EQ(end.value("cause", ""), c.verdict);
    EXPECT_NE(end["message"].get<std::string>().find(c.message), std::string::npos)
        << end << run.Errors();
    EXPECT_EQ(run.EndOf(healthy->PortPath())["verdict"], "done");
    EXPECT_EQ(ImageOf("healthy"), image);
  }
}

TEST_F(FlashCommandTest, RetriesStartTheFailedPortAgainOnTheLoadedImage) {
  for (const int retries : {0, 1}) {
    SCOPED_TRACE(retries);
    const std::string link = folder_.PathOf("port" + std::to_string(retries));
    // The device hangs up in the middle and its port comes back, as a replugged adapter does.
    auto device = Device("device", {"--hangup-at", "5", "--come-back", "300", "--link", link});
    FlashRun run({"--retries", std::to_string(retries), Package(image_), link});
    ASSERT_EQ(run.WaitForExit(), retries == 0 ? 1 : 0) << run.Errors();
    const std::vector<Json> retried = run.EventsOf(link, "retry");
    ASSERT_EQ(retried.size(), static_cast<std::size_t>(retries));
    if (retries > 0) {
      EXPECT_EQ(retried[0]["message"], kNoRespond);
      EXPECT_EQ(ImageOf("device"), image_);
    }
    EXPECT_EQ(run.EndOf(link)["verdict"], retries == 0 ? "failed" : "done");
  }
}

}  // namespace
}  // namespace flashtest
