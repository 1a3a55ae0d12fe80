// What reads the output never holds the ports: a reader that goes away (| head), one that stops
// reading, and the log beside the display; and every JSON line of a run with faults follows the
// documented format.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "tests/flash/flash_run.h"
#include "tests/support/package_fixture.h"

namespace flashtest {
namespace {

using testsupport::DevsimChild;

// The SHA-256 of the file at `path` as sha256sum(1) gives it.
std::string Sha256Sum(const std::string& path) {
  std::FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
  char digest[65] = {};
  if (pipe == nullptr) return {};
  const std::size_t got = std::fread(digest, 1, 64, pipe);
  pclose(pipe);
  return std::string(digest, got);
}

class FlashOutputTest : public FlashDevicesTest {
 protected:
  std::vector<Json> LogEvents(const std::string& path) const {
    std::vector<Json> events;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) events.push_back(Json::parse(line));
    return events;
  }
};

// `| head`: the reader goes after a few lines. The ports go on to their verdicts, the exit status
// tells them, and a log beside it has everything.
TEST_F(FlashOutputTest, AReaderThatGoesAwayStopsNothing) {
  const testsupport::Bytes image = FramesImage(40, 254);
  const std::string package = WritePackage(folder_.PathOf(""), "kestrane", image);
  for (const bool logged : {false, true}) {
    SCOPED_TRACE(logged ? "with --log" : "alone");
    auto first = Device("first", {"--pace"});
    auto second = Device("second", {"--pace"});
    const std::string log = folder_.PathOf("station.jsonl");
    std::vector<std::string> args{package, first->PortPath(), second->PortPath()};
    if (logged) args.insert(args.begin(), {"--log", log});
    FlashRun run(args);
    ASSERT_FALSE(run.WaitForEvent(Named("frame")).is_null()) << run.Errors();
    run.CloseOutput();
    ASSERT_EQ(run.WaitForExit(), 0) << run.Errors();
    EXPECT_EQ(ImageOf("first"), image);
    EXPECT_EQ(ImageOf("second"), image);
    EXPECT_NE(run.Errors().find("standard output: Broken pipe"), std::string::npos) << run.Errors();
    if (!logged) continue;
    const std::vector<Json> events = LogEvents(log);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "summary");
    EXPECT_EQ(events.back()["exit"], 0);
    const auto lost = std::find_if(events.begin(), events.end(), [](const Json& e) {
      return e["event"] == "output-lost" && e["errno"] == "EPIPE";
    });
    ASSERT_NE(lost, events.end());
    EXPECT_EQ(FormatProblems(*lost), std::vector<std::string>{});
  }
}

// A reader that stops reading: no frame waits for it. The device takes the whole image while
// nothing is read, and the events are all there once reading resumes.
TEST_F(FlashOutputTest, AReaderThatStopsReadingNeverDelaysAFrame) {
  const testsupport::Bytes image = FramesImage(8000, 2);
  auto device = Device("device", {"--no-frame-log"});
  FlashRun run({WritePackage(folder_.PathOf(""), "kestrane", image), device->PortPath()});
  run.ShrinkOutputPipe(4096);
  EXPECT_NE(device->WaitForLog("transfer-end transfer=0 frames=8000 ", 0, 60'000),
            std::string::npos)
      << "the device did not get the image while the output was not read: " << device->Log();
  ASSERT_EQ(run.WaitForExit(), 0) << run.Errors();
  EXPECT_EQ(ImageOf("device"), image);
  EXPECT_EQ(run.EventsOf(device->PortPath(), "frame").size(), 8000u);
}

// SIGTERM acts at once, whatever the reader does.
TEST_F(FlashOutputTest, AStopActsWhileTheReaderIsStalled) {
  const testsupport::Bytes image = FramesImage(200, 254);
  auto device = Device("device", {"--pace"});
  FlashRun run({WritePackage(folder_.PathOf(""), "kestrane", image), device->PortPath()});
  run.ShrinkOutputPipe(4096);
  ASSERT_NE(device->WaitForLog("index=60 ", 0, 30'000), std::string::npos);
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExitUnread(10'000), 130);
  EXPECT_LT(ImageOf("device").size(), image.size());
}

TEST_F(FlashOutputTest, QuietShowsNothingButThePortsNotUpdated) {
  auto good = Device("good", {});
  auto bad = Device("bad", {"--garbage"});
  FlashRun run({"--quiet", WritePackage(folder_.PathOf(""), "kestrane", FramesImage(6, 32)),
                good->PortPath(), bad->PortPath()},
               /*json=*/false);
  ASSERT_EQ(run.WaitForExit(), 1);
  EXPECT_EQ(run.Text(), "");
  EXPECT_EQ(run.Errors(),
            "ovrin-flash: " + bad->PortPath() + ": failed: No Respond / Please Retry Again\n");
}

// Runs with every kind of step and end, a port name that is not UTF-8 among them: each line on
// standard output and in the log parses and follows the format README.md documents.
TEST_F(FlashOutputTest, EveryLineOfARunWithFaultsFollowsTheDocumentedFormat) {
  const testsupport::Bytes image = FramesImage(6, 32);
  const std::string comesBack = folder_.PathOf("comes-back");
  auto clean = Device("clean", {});
  auto refuses = Device("refuses", {"--refuse-frame", "2:2"});
  auto garbage = Device("garbage", {"--garbage", "--every-transfer"});
  auto replugged =
      Device("replugged", {"--hangup-at", "3", "--come-back", "300", "--link", comesBack});
  // Its announce reply comes too late and its reply to the one frame after a whole read period,
  // in a run of its own with a one-frame package.
  auto slow = Device("slow", {"--reply-delay", "5700"});
  const std::string strange = folder_.PathOf("port-\xff\xfe");
  std::filesystem::create_symlink(clean->PortPath(), strange);
  const std::string log = folder_.PathOf("run.jsonl");
  const std::string package = WritePackage(folder_.PathOf(""), "kestrane", image);
  FlashRun run({"--retries", "1", "--log", log, package, strange, refuses->PortPath(),
                garbage->PortPath(), comesBack});
  std::filesystem::create_directory(folder_.PathOf("one"));
  FlashRun slowRun(
      {WritePackage(folder_.PathOf("one"), "kestrane", FramesImage(1, 8)), slow->PortPath()});
  ASSERT_EQ(run.WaitForExit(), 1) << run.Errors();
  ASSERT_EQ(slowRun.WaitForExit(), 0) << slowRun.Errors();

  std::set<std::string> seen;
  for (const std::vector<Json>& events : {run.Events(), LogEvents(log), slowRun.Events()}) {
    ASSERT_FALSE(events.empty());
    for (const Json& event : events) {
      EXPECT_EQ(FormatProblems(event), std::vector<std::string>{}) << event;
      seen.insert(event.value("event", ""));
    }
    EXPECT_EQ(events.front()["event"], "run");
    EXPECT_EQ(events.back()["event"], "summary");
  }
  for (const char* name : {"run", "start", "announcing", "reopened", "frame", "resend", "waiting",
                           "retry", "end", "summary"}) {
    EXPECT_TRUE(seen.contains(name)) << name;
  }
  EXPECT_EQ(run.Events().front()["sha256"], Sha256Sum(package));
  // Times and speeds are rounded to the millisecond and read so: no number with a tail of binary
  // noise ("149372.11800000002").
  EXPECT_EQ(NumbersPastMilliseconds(run.Text()), std::vector<std::string>{});
  // Each byte that is not UTF-8 reads as U+FFFD.
  const std::string shown = strange.substr(0, strange.size() - 2) + "\ufffd\ufffd";
  EXPECT_EQ(run.EndOf(shown)["verdict"], "done");
}

}  // namespace
}  // namespace flashtest
