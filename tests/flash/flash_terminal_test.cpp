// The live display on a real station's terminal: more ports than rows, a long by-id name, an
// 80-column window. It fits: nothing wraps, nothing it draws over scrolls away, and every line
// keeps its percentage and state.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/flash/flash_run.h"
#include "tests/flash/screen.h"
#include "tests/support/package_fixture.h"

namespace flashtest {
namespace {

using testsupport::DevsimChild;

constexpr std::size_t kColumns = 80;
constexpr std::size_t kRows = 10;
constexpr int kPorts = 12;

bool IsLiveLine(const std::string& line) {
  return line.find("] ") != std::string::npos &&
         (line.find("[#") != std::string::npos || line.find("[.") != std::string::npos);
}

TEST(FlashTerminalTest, TheLiveDisplayFitsTheTerminal) {
  testsupport::TempDir folder;
  std::vector<std::unique_ptr<DevsimChild>> devices;
  std::vector<std::string> args{OVRIN_FLASH_PATH,
                                WritePackage(folder.PathOf(""), "kestrane", FramesImage(30, 254))};
  for (int i = 0; i < kPorts; ++i) {
    devices.push_back(std::make_unique<DevsimChild>(std::vector<std::string>{"--pace"}));
    args.push_back(devices.back()->PortPath());
  }
  const std::filesystem::path byId = std::filesystem::path(folder.PathOf("serial")) / "by-id";
  std::filesystem::create_directories(byId);
  const std::string longName = (byId / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string();
  ASSERT_GE(longName.size(), 61u);
  std::filesystem::create_symlink(devices.front()->PortPath(), longName);
  args[2] = longName;

  TerminalRun run(args, kColumns, kRows);
  int status = -1;
  const std::string written = run.WaitForEnd(status);
  EXPECT_EQ(status, 0) << written;

  // Drawing by drawing (each ends by clearing what is below it), as a person watches it.
  Screen screen(kColumns, kRows);
  bool longNameSeenWithItsState = false;
  for (std::size_t from = 0, end; (end = written.find("\x1b[J", from)) != std::string::npos;
       from = end + 3) {
    screen.Feed(written.substr(from, end + 3 - from));
    for (const std::string& row : screen.Rows()) {
      if (row.find("-if00-port0 ") != std::string::npos && row.find('%') != std::string::npos &&
          row.find("frame") != std::string::npos) {
        longNameSeenWithItsState = true;
      }
    }
  }
  EXPECT_TRUE(longNameSeenWithItsState) << written;
  EXPECT_EQ(screen.Wraps(), 0u);
  EXPECT_EQ(screen.MovesAboveTop(), 0u);
  EXPECT_EQ(screen.UnknownSequences(), 0u);
  // Then the summary table, which may wrap: it is written once, below everything.
  screen.Feed(written.substr(written.rfind("\x1b[J") + 3));
  for (const std::string& line : screen.Scrolled()) EXPECT_FALSE(IsLiveLine(line)) << line;
  // What stays: the summary table, every port in it.
  std::string rest;
  for (const std::string& line : screen.Scrolled()) rest += line + "\n";
  for (const std::string& row : screen.Rows()) rest += row + "\n";
  EXPECT_NE(rest.find("12 of 12 updated; exit status 0"), std::string::npos) << rest;
}

}  // namespace
}  // namespace flashtest
