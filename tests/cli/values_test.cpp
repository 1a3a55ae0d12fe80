// Numbers and COM names as the options and operands of every program take them.
#include "platform/cli/values.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace cli {
namespace {

// Only an optional minus and decimal digits read as a number; leading zeros are allowed, so "007"
// is 7, while spaces, "+", hex, exponents, fractions and values past int's range are refused.
TEST(Values, NumbersAreWholeDecimalWordsWithinTheirRange) {
  EXPECT_EQ(ParseNumber<int>("0"), 0);
  EXPECT_EQ(ParseNumber<int>("007"), 7);
  EXPECT_EQ(ParseNumber<int>("-5"), -5);
  EXPECT_EQ(ParseNumber<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(ParseNumber<int>("9", 0, 9), 9);
  for (const char* bad : {"", " 7", "7 ", "+7", "0x10", "1e3", "7a", "1.0", "99999999999"}) {
    EXPECT_EQ(ParseNumber<int>(bad), std::nullopt) << bad;
  }
  // An unsigned type refuses "-1" instead of wrapping it, and 4294967296 is one past the largest
  // uint32_t.
  EXPECT_EQ(ParseNumber<std::uint32_t>("-1"), std::nullopt);
  EXPECT_EQ(ParseNumber<std::uint32_t>("4294967296"), std::nullopt);
  // Both bounds are inclusive: 9 is taken for 0 to 9, while 10 is refused, and so is 0 when the
  // lowest is 1.
  EXPECT_EQ(ParseNumber<int>("10", 0, 9), std::nullopt);
  EXPECT_EQ(ParseNumber<int>("0", 1, 9), std::nullopt);

  EXPECT_EQ(NumberArgument<int>("3", "--retries", 0, 10), 3);
  try {
    // A word that does not read throws a UsageError naming the option and its range, so the frame
    // ends with the usage.
    NumberArgument<int>("3x", "--retries", 0, 10);
    ADD_FAILURE() << "3x taken as a number";
  } catch (const UsageError& error) {
    EXPECT_STREQ(error.what(), "--retries needs a whole number from 0 to 10, not '3x'");
  }
}

TEST(Values, ComNamesAsATechnicianWritesThem) {
  // The prefix is read in any case and the number may have leading zeros; the number must run from
  // 1 to 255.
  const std::pair<const char*, int> accepted[] = {
      {"COM3", 3}, {"com3", 3},   {"COM03", 3},    {"com03", 3},   {"Com3", 3},
      {"COM1", 1}, {"COM17", 17}, {"COM255", 255}, {"COM0003", 3},
  };
  for (const auto& [name, number] : accepted) EXPECT_EQ(ParseComName(name), number) << name;
  for (const char* bad :
       {"", "COM", "COM0", "COM00", "COMx", "COMX", "COM3a", "COM3 ", "COM 3", "COM-3", "COM+3",
        "COM256", "COM99999999999", "TTY3", "3", "CON3", "/dev/ttyS2"}) {
    EXPECT_EQ(ParseComName(bad), std::nullopt) << bad;
  }

  EXPECT_EQ(ComNameArgument("com7"), 7);
  try {
    ComNameArgument("COM0");
    ADD_FAILURE() << "COM0 taken as a COM name";
  } catch (const UsageError& error) {
    EXPECT_STREQ(error.what(), "not a COM name: 'COM0' (COM<n>, n from 1 to 255)");
  }
}

}  // namespace
}  // namespace cli
