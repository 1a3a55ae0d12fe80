// The small pieces of ovrin-flash whose mistakes would garble what a person or a script reads, or
// send firmware where nobody said.
#include <gtest/gtest.h>

#include "app/flash/port_event.h"
#include "app/flash/port_status.h"
#include "app/flash/terminal_display.h"
#include "app/flash/watch_selection.h"
#include "platform/cli/values.h"

namespace flash {
namespace {

// Expected: leading spaces dropped from each line, lines joined with " / ", blank lines and the
// trailing newline dropped, so "\n \n" yields "".
TEST(FlashPartsTest, OperatorMessagesReadOnOneLineAsTheBoxShowsThem) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {" No Respond\n Please Retry Again", "No Respond / Please Retry Again"},
      {" Update Success\n", "Update Success"},
      {" Not Support File\n", "Not Support File"},
      {"plain", "plain"},
      {"", ""},
      {"\n \n", ""},
  };
  for (const auto& [message, line] : cases) EXPECT_EQ(OneLine(message), line) << message;
}

TEST(FlashPartsTest, EventsCrossTheChannelWhole) {
  // Each kind is encoded and decoded back; the message with a real newline beside a literal
  // backslash and "\n" text checks that escaping keeps them apart.
  const std::vector<PortEvent> events{
      MakeEvent(PortEvent::Kind::Sending, 12, 3072),
      MakeEvent(PortEvent::Kind::Resending, 4, 0, 3),
      MakeEvent(PortEvent::Kind::Retrying, 0, 0, 2, " Open COM Failed\n Please Retry Again",
                Cause::OpenFailed, 13),
      MakeEvent(PortEvent::Kind::Failed, 0, 0, 0, "back\\slash\nand \\n text", Cause::StalledLine),
      MakeEvent(PortEvent::Kind::Interrupted, 0, 0, 0, {}, Cause::Interrupted),
  };
  for (const PortEvent& event : events) {
    const std::string line = EncodePortEvent(event);
    // The channel carries one event per line, so a newline inside a message must be escaped.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(DecodePortEvent(line), event) << line;
  }
  // Too few fields, a field that is not a number, an unknown kind and an out-of-range value: each
  // must decode to nothing.
  for (const char* line : {"", "sending", "sending 1 2", "sending x 2 3 0 0 ", "unknown 1 2 3 0 0 ",
                           "failed 0 0 0 99 0 "}) {
    EXPECT_FALSE(DecodePortEvent(line)) << line;
  }
}

// A name too long for its column keeps its end, where device paths differ; a line keeps its
// start. Nothing is ever wider than asked, whatever bytes a name holds.
TEST(FlashPartsTest, TextFitsItsColumns) {
  // fromLeft cuts the start and keeps the end, with "…" taking one column: 16 columns give "…"
  // plus the last 15 characters. Otherwise the start is kept: "sending f…" is 10 columns. Bytes
  // that are not UTF-8 show as "?".
  const struct {
    std::string text;
    std::size_t columns;
    bool fromLeft;
    std::string fitted;
  } cases[] = {
      {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", 16, true, "\u2026232R-if00-port0"},
      {"sending frame 3 of 200", 10, false, "sending f\u2026"},
      {"COM3", 16, true, "COM3"},
      {"\xff\xfeport", 6, true, "??port"},
      {"\u56fa\u4ef6/ttyUSB0", 8, true, "\u2026ttyUSB0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FitText(c.text, c.columns, c.fromLeft), c.fitted) << c.text;
}

TEST(FlashPartsTest, WatchTakesComNumbersUsbIdsAndPathPatterns) {
  // With root "/r" the selection looks under /r/dev and /r/sys, never at the real system.
  comports::SystemPaths paths{.root = "/r"};
  const WatchSelection selection(
      [] {
        std::vector<WatchItem> items;
        // The three forms together: a COM range plus a listed COM name, a USB vendor:product id,
        // and a path glob.
        for (const char* what : {"COM3-COM5,com9", "0403:6001", "/dev/serial/by-path/*usb-0:2.*"}) {
          for (const WatchItem& item : ParseWatch(what)) items.push_back(item);
        }
        return items;
      }(),
      paths);
  const struct {
    std::string folder;
    std::string name;
    std::optional<std::string> port;
  } cases[] = {
      {"/r/dev", "com3", "COM3"},
      {"/r/dev", "com5", "COM5"},
      {"/r/dev", "com9", "COM9"},
      {"/r/dev", "com6", std::nullopt},
      {"/r/dev", "com03", std::nullopt},    // not a link ovrin-comports makes
      {"/r/dev", "ttyACM5", std::nullopt},  // no adapter of that id under /r/sys
      {"/r/dev/serial/by-path", "pci-0000:00:14.0-usb-0:2.3:1.0-port0",
       "/r/dev/serial/by-path/pci-0000:00:14.0-usb-0:2.3:1.0-port0"},
      {"/r/dev/serial/by-path", "pci-0000:00:14.0-usb-0:1.3:1.0-port0", std::nullopt},
      {"/r/dev/serial/by-id", "pci-0000:00:14.0-usb-0:2.3:1.0-port0", std::nullopt},
  };
  for (const auto& c : cases) {
    // A /dev link of a watched COM number yields the COM name, a glob match the full path,
    // anything else nullopt.
    EXPECT_EQ(selection.PortFor(c.folder, c.name), c.port) << c.folder << "/" << c.name;
  }
  // Each of these must be refused with a UsageError: empty, a bare device name, a reversed range,
  // a short id, a wildcard in a folder part, a trailing slash, a path outside /dev and a trailing
  // comma.
  for (const char* bad : {"", "ttyUSB0", "COM5-COM3", "403:6001", "/dev/*/by-path/x", "/dev/",
                          "/tmp/firmware.pkg", "COM3,"}) {
    EXPECT_THROW(ParseWatch(bad), cli::UsageError) << bad;
  }
}

}  // namespace
}  // namespace flash
