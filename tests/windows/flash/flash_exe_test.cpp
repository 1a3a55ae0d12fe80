// ovrin-flash.exe under Wine, against the Linux ovrin-devsim on several COM ports at once
// (scripts/wine/com-case starts one per port, each with its own faults; CMakeLists.txt says which
// port has which): verdicts and causes, the JSON stream against the documented format, exit
// statuses, Ctrl+C and Ctrl+Break, a killed port process, a package in a folder with a non-ASCII
// name. A silent device is left to the Linux tests: the command runs on the real clock, and its
// six read periods would add 36 s here for what the Windows build does not change.
#include "tests/windows/flash/flash_exe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <sstream>

#include "app/flash/stop_signals.h"
#include "app/flash/stop_signals_win32_p.h"
#include "platform/cli/arguments.h"
#include "tests/windows/com_case.h"
// clang-format off
#include "platform/win32/windows_p.h"  // the system's calls; last, as its macros require
// clang-format on

namespace wintest {
namespace {

using flashtest::FormatProblems;
using flashtest::FramesImage;
using flashtest::WritePackage;

const std::string kNoRespond = " No Respond\n Please Retry Again";

class FlashExeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()) << "run through scripts/wine/com-case"; }

  std::string Port(std::size_t i) const { return "COM" + std::to_string(ports_.at(i)); }
  std::string In(const std::string& name) const { return folder_ + "\\" + name; }

  const std::vector<int> ports_ = CasePorts();
  const std::string folder_ = CaseFolder();
};

// What is wrong with the JSON lines `text`: each line against the documented format, and every
// number rounded to the millisecond as the format writes it.
std::vector<std::string> StreamProblems(const std::string& text) {
  std::vector<std::string> problems;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const Json event = Json::parse(line, nullptr, false);
    if (event.is_discarded()) {
      problems.push_back("not JSON: " + line);
      continue;
    }
    for (const std::string& problem : FormatProblems(event)) problems.push_back(problem);
  }
  for (const std::string& number : flashtest::NumbersPastMilliseconds(text)) {
    problems.push_back("a number past the millisecond: " + number);
  }
  return problems;
}

std::string FileText(const std::string& path) {
  std::ifstream in(cli::PathArgument(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Ports (CMakeLists.txt): a clean device, one that refuses the first frame four times, one that
// does not answer the announce, one that refuses the second frame twice. Each gets its own
// verdict and cause; the stream and the log beside it follow the format.
TEST_F(FlashExeTest, EachPortGetsItsOwnVerdictAndCause) {
  ASSERT_EQ(ports_.size(), 4u);
  const testsupport::Bytes image = FramesImage(6, 32);
  const std::string package = WritePackage(folder_, "kestrane", image);
  const std::string log = In("station.jsonl");
  FlashExe run({"--json", "--log", log, package, Port(0), Port(1), Port(2), Port(3)});
  ASSERT_EQ(run.WaitForExit(), 1) << run.Err();

  const struct {
    std::size_t port;
    const char* verdict;
    const char* cause;
    bool image;
  } expected[] = {
      {0, "done", "done", true},
      {1, "failed", "refused-four-times", false},
      {2, "done", "done", true},
      {3, "done", "done", true},
  };
  for (const auto& port : expected) {
    SCOPED_TRACE(Port(port.port));
    const Json end = run.EndOf(Port(port.port));
    EXPECT_EQ(end["verdict"], port.verdict);
    EXPECT_EQ(end["cause"], port.cause);
    if (port.image) {
      EXPECT_EQ(ReceivedBy(ports_[port.port]), image);
    }
    const std::vector<Json> starts = run.EventsOf(Port(port.port), "start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["device"], "\\\\.\\" + Port(port.port));
    // What ovrin-comports knows of USB adapters is Linux's: no adapter on Windows.
    EXPECT_FALSE(starts[0].contains("adapter"));
  }
  EXPECT_EQ(run.EndOf(Port(1))["message"], kNoRespond);
  EXPECT_EQ(run.EventsOf(Port(2), "reopened").size(), 1u);
  EXPECT_EQ(run.EndOf(Port(3))["resends"], 2);

  EXPECT_EQ(StreamProblems(run.Out()), std::vector<std::string>{});
  const std::vector<Json> events = run.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["event"], "run");
  EXPECT_EQ(events.front()["program"], "ovrin-flash");
  EXPECT_TRUE(
      std::regex_match(events.front()["sha256"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(events.back()["event"], "summary");
  EXPECT_EQ(events.back()["exit"], 1);
  // The log holds the same events, one line each.
  const std::string logged = FileText(log);
  EXPECT_EQ(StreamProblems(logged), std::vector<std::string>{});
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), static_cast<long>(events.size()));
}

// A package and a log in a folder named 固件: the command line reaches the program as UTF-16,
// and the files open with wide names.
TEST_F(FlashExeTest, PackageInAFolderWithANonAsciiName) {
  const std::string folder = In("\xe5\x9b\xba\xe4\xbb\xb6");  // 固件
  ASSERT_TRUE(::CreateDirectoryW(win::detail::WideText(folder).c_str(), nullptr));
  const testsupport::Bytes image = FramesImage(8, 64);
  const std::string package = WritePackage(folder, "kestrane", image);
  const std::string log = folder + "\\run.jsonl";
  FlashExe run({"--json", "--log", log, package, Port(0)});
  ASSERT_EQ(run.WaitForExit(), 0) << run.Err();
  EXPECT_EQ(run.Events().front()["package"], package);
  EXPECT_EQ(run.EndOf(Port(0))["verdict"], "done");
  EXPECT_EQ(ReceivedBy(ports_[0]), image);
  EXPECT_EQ(StreamProblems(FileText(log)), std::vector<std::string>{});
}

// No device: bad command lines (status 2, the reason on standard error) and refused packages
// (status 3, the refused event), before any port is touched. COM255 leads nowhere in the guard.
TEST_F(FlashExeTest, CommandLinesAndPackagesThatAreRefused) {
  const std::string package = WritePackage(folder_, "kestrane", FramesImage(2, 16));
  const std::string notAPackage = In("notes.pkg");
  std::ofstream(cli::PathArgument(notAPackage)) << "not a package\n";
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* error;
  } cases[] = {
      {{"--watch", "COM255", package}, 2, "--watch is not available on Windows yet"},
      {{"--stall-seconds", "5", package, "COM255"}, 2, "--stall-seconds must be at least"},
      {{package, "COM300"}, 2, "not a port: COM300"},
      {{package, "COM255", "com0255"}, 2, "port given twice"},
      {{"--quiet", "--json", package, "COM255"}, 2, "exclude each other"},
      {{"--json", notAPackage, "COM255"}, 3, "refused: Not Support File"},
      {{"--json", In("missing.pkg"), "COM255"}, 3, "there is no file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments[1]);
    FlashExe run(c.arguments);
    EXPECT_EQ(run.WaitForExit(), c.status);
    EXPECT_NE(run.Err().find(c.error), std::string::npos) << run.Err();
    if (c.status != 3) continue;
    const std::vector<Json> events = run.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "refused");
    EXPECT_EQ(FormatProblems(events[0]), std::vector<std::string>{});
  }
}

// A port that does not exist. Windows has no COM255 here and the command refuses it before the
// run (status 2). Wine's mount manager defines every COM number up to 256 whatever it leads to,
// so there the name passes and its open fails at run time: the port's verdict says why.
TEST_F(FlashExeTest, APortThatDoesNotExist) {
  FlashExe run({"--json", WritePackage(folder_, "kestrane", FramesImage(2, 16)), "COM255"});
  if (!RunningUnderWine()) {
    EXPECT_EQ(run.WaitForExit(), 2);
    EXPECT_NE(run.Err().find("no such port: COM255"), std::string::npos) << run.Err();
    return;
  }
  EXPECT_EQ(run.WaitForExit(), 1);
  const Json end = run.EndOf("COM255");
  EXPECT_EQ(end["cause"], "open-failed");
  EXPECT_EQ(end["errno"], "ENOENT");
  EXPECT_NE(end.value("reason", "").find("does not exist"), std::string::npos) << end;
}

// Ctrl+C and Ctrl+Break reach every process of the console (the command's and its ports'): every
// port is stopped at once, its verdict is interrupted, the summary names them and the exit status
// is 130. Two paced devices, each interrupted mid-image. Wine 8 sends a console's processes Ctrl+C
// but refuses to send Ctrl+Break (GenerateConsoleCtrlEvent fails); there the handler's answer to
// Ctrl+Break is left to ConsoleControlEventsAreStopRequests.
TEST_F(FlashExeTest, CtrlCAndCtrlBreakStopEveryPortAndNameThem) {
  ASSERT_EQ(ports_.size(), 2u);
  // A console of this program's own, which the command shares; this program lets the events pass.
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole());
  ::SetConsoleCtrlHandler([](::DWORD) -> BOOL { return TRUE; }, TRUE);
  const testsupport::Bytes image = FramesImage(100, 254);
  const std::string package = WritePackage(folder_, "kestrane", image);
  for (const ::DWORD stop : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    if (stop == CTRL_BREAK_EVENT && RunningUnderWine()) continue;
    SCOPED_TRACE(stop == CTRL_C_EVENT ? "Ctrl+C" : "Ctrl+Break");
    FlashExe run({"--json", package, Port(0), Port(1)});
    for (std::size_t i = 0; i < 2; ++i) {
      ASSERT_FALSE(run.WaitForEvent([&](const Json& e) {
                        return Named("frame", Port(i))(e) && e["frame"].get<int>() >= 5;
                      })
                       .is_null())
          << run.Err();
    }
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(stop, 0));
    ASSERT_EQ(run.WaitForExit(), 130) << run.Err();
    const Json summary = run.Events().back();
    EXPECT_EQ(summary["interrupted"], Json::array({Port(0), Port(1)}));
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(run.EndOf(Port(i))["verdict"], "interrupted");
      EXPECT_LT(ReceivedBy(ports_[i]).size(), image.size());
    }
  }
}

// A port process killed mid-image: the port's verdict is crashed, and the system, which closes a
// dead process's handles, has given the port back, so that the next run updates the device. (Wine
// lets a second program open a port that one holds, which Windows refuses; there the second run
// shows that the device takes an update again.)
TEST_F(FlashExeTest, AKilledPortProcessLeavesThePortFree) {
  const testsupport::Bytes image = FramesImage(60, 254);
  const std::string package = WritePackage(folder_, "kestrane", image);
  {
    FlashExe run({"--json", package, Port(0)});
    const Json start = run.WaitForEvent(Named("start", Port(0)));
    ASSERT_FALSE(start.is_null()) << run.Err();
    ASSERT_FALSE(run.WaitForEvent([&](const Json& e) {
                      return Named("frame", Port(0))(e) && e["frame"].get<int>() >= 5;
                    })
                     .is_null());
    const ::HANDLE port =
        ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, start["pid"].get<::DWORD>());
    ASSERT_NE(port, nullptr);
    ::TerminateProcess(port, 9);
    ::CloseHandle(port);
    ASSERT_EQ(run.WaitForExit(), 1) << run.Err();
    const Json end = run.EndOf(Port(0));
    EXPECT_EQ(end["verdict"], "crashed");
    EXPECT_EQ(end["message"], "the port's process ended with status 9 before a verdict");
    EXPECT_LT(ReceivedBy(ports_[0]).size(), image.size());
  }
  FlashExe again({"--json", package, Port(0)});
  ASSERT_EQ(again.WaitForExit(), 0) << again.Err();
  EXPECT_EQ(ReceivedBy(ports_[0]), image);
}

// The command's console handler, called as the system calls it. Ctrl+C, Ctrl+Break, the console
// closing and a shutdown are stop requests; for the last two the system ends the process as soon
// as the handler returns, so the handler holds on until the command is done with its ports and its
// summary (its StopSignals gone). A user logging off is no request of this console's: it may be
// another user's session.
TEST(FlashConsoleControlTest, ConsoleControlEventsAreStopRequests) {
  for (const ::DWORD type : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    flash::StopSignals stops;
    EXPECT_TRUE(flash::detail::OnConsoleControl(type));
    EXPECT_TRUE(flash::WaitForAny({stops.Ready()}, 0)[0]) << type;
    EXPECT_TRUE(stops.Take());
    EXPECT_FALSE(stops.Take());
  }
  for (const ::DWORD type : {CTRL_CLOSE_EVENT, CTRL_SHUTDOWN_EVENT}) {
    auto stops = std::make_unique<flash::StopSignals>();
    std::future<int> handled =
        std::async(std::launch::async, [type] { return flash::detail::OnConsoleControl(type); });
    // Not ASSERT: the handler ends only once `stops` is gone, below.
    EXPECT_TRUE(flash::WaitForAny({stops->Ready()}, 10'000)[0]) << type;
    EXPECT_TRUE(stops->Take());
    EXPECT_EQ(handled.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the handler let the system end the process before the command was done";
    stops.reset();
    EXPECT_TRUE(handled.get());
  }
  const flash::StopSignals stops;
  EXPECT_FALSE(flash::detail::OnConsoleControl(CTRL_LOGOFF_EVENT));
}

}  // namespace
}  // namespace wintest
