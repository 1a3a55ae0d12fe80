// The small pieces of ovrin-flash whose mistakes would garble what a person or a script reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/flash/json_display.h"
#include "app/flash/port_event.h"
#include "app/flash/port_status.h"
#include "app/flash/port_watch.h"

namespace flash {
namespace {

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

TEST(FlashPartsTest, EventsCrossThePipeWhole) {
  const std::vector<PortEvent> events{
      MakeEvent(PortEvent::Kind::Sending, 12, 3072),
      MakeEvent(PortEvent::Kind::Resending, 4, 0, 3),
      MakeEvent(PortEvent::Kind::Retrying, 0, 0, 2, " No Respond\n Please Retry Again"),
      MakeEvent(PortEvent::Kind::Failed, 0, 0, 0, "back\\slash\nand \\n text"),
      MakeEvent(PortEvent::Kind::Interrupted),
  };
  for (const PortEvent& event : events) {
    const std::string line = EncodePortEvent(event);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(DecodePortEvent(line), event) << line;
  }
  for (const char* line : {"", "sending", "sending 1 2", "sending x 2 3 ", "unknown 1 2 3 "}) {
    EXPECT_FALSE(DecodePortEvent(line)) << line;
  }
}

TEST(FlashPartsTest, JsonStringsParseBackToTheText) {
  const std::vector<std::string> texts{"plain", " No Respond\n Please Retry Again",
                                       "quote \" and \\", std::string("tab\tbell\a\x01", 11)};
  for (const std::string& text : texts) {
    EXPECT_EQ(nlohmann::json::parse(JsonString(text)), text);
  }
}

TEST(FlashPartsTest, OnlySerialAdaptersAreWatched) {
  for (const char* name : {"com1", "com12", "ttyUSB0", "ttyUSB15", "ttyACM3"}) {
    EXPECT_TRUE(IsAdapterName(name)) << name;
  }
  for (const char* name : {"com", "ttyUSB", "ttyUSB0.new", "ttyS0", "COM1", "console", "ttyACMx"}) {
    EXPECT_FALSE(IsAdapterName(name)) << name;
  }
}

}  // namespace
}  // namespace flash
