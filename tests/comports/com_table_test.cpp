// The numbering: an adapter keeps its number, new ones get the lowest free from 3 up to the
// highest COM name, and a table on disk is read line by line; descriptor text is escaped.
#include "tools/comports/com_table.h"

#include <gtest/gtest.h>

#include "tests/support/numbered.h"
#include "tools/comports/descriptor_text.h"

namespace comports {
namespace {

// Only the serial and the node vary here; every other field is fixed, so two calls with one serial
// describe one adapter plugged in twice.
UsbAdapter Adapter(const std::string& serial, const std::string& node = "ttyUSB0") {
  return {node, "0403", "6001", serial, "1-1", "00", "FTDI", "FT232R USB UART", "0"};
}

using testsupport::Numbered;

// Nothing plugged in, no links: every adapter is its own.
const Present kNothing;

// The first adapter gets 3 and the second 4; A seen again under ttyUSB2 keeps 3, and its entry now
// records the new node instead of adding a third entry.
TEST(ComTable, AnAdapterKeepsItsNumberUnderAnyNodeName) {
  ComTable table;
  EXPECT_EQ(table.NumberFor(Adapter("A", "ttyUSB0"), kNothing), 3);
  EXPECT_EQ(table.NumberFor(Adapter("B", "ttyUSB1"), kNothing), 4);
  EXPECT_EQ(table.NumberFor(Adapter("A", "ttyUSB2"), kNothing), 3);
  EXPECT_EQ(table.Find(3)->node, "ttyUSB2");
  EXPECT_EQ(table.Entries().size(), 2u);
}

TEST(ComTable, NewAdaptersGetTheLowestFreeNumberFromThreeToTheHighestComName) {
  ComTable table;
  // Fifteen adapters take 3 to 17 in turn, so S14, the fifteenth, lands on 17, which is
  // kLastListedNumber + 1.
  for (int i = 0; i < 15; ++i) table.NumberFor(Adapter(Numbered("S", i)), kNothing);
  EXPECT_EQ(table.Find(kLastListedNumber + 1)->serial, "S14");
  // Forgetting 5 leaves a gap; the next new adapter fills it rather than taking 18, and only the
  // one after takes 18.
  ASSERT_TRUE(table.Forget(5));
  EXPECT_EQ(table.NumberFor(Adapter("new"), kNothing), 5);
  EXPECT_EQ(table.NumberFor(Adapter("newer"), kNothing), 18);
  // Fills 19 to kLastNumber; the expected serial "T255" ties kLastNumber to 255.
  for (int i = 19; i <= kLastNumber; ++i) table.NumberFor(Adapter(Numbered("T", i)), kNothing);
  EXPECT_EQ(table.Find(kLastNumber)->serial, "T255");
  // With every number given, a new adapter gets none and is not recorded either.
  EXPECT_EQ(table.NumberFor(Adapter("one too many"), kNothing), std::nullopt);
  EXPECT_EQ(table.FindIdentity(Adapter("one too many").Identity()), nullptr);
  // A full table still formats into text that reads back with no damage.
  EXPECT_TRUE(ComTable::Parse(table.Format()).damage.empty());
}

// Without a serial the USB port path tells adapters apart; with one the interface and the port
// number still count, but the USB port does not, so the adapter moved to 3-4.1 keeps its identity
// and only its port identity changes.
TEST(ComTable, IdentityIsTheSerialNumberElseTheUsbPortAndEachInterfaceAndPortCounts) {
  UsbAdapter plain = Adapter("");
  UsbAdapter otherPort = plain;
  otherPort.portPath = "1-2";
  UsbAdapter secondInterface = Adapter("A");
  secondInterface.interface = "01";
  UsbAdapter secondPort = Adapter("A");
  secondPort.portNumber = "1";
  UsbAdapter movedPort = Adapter("A");
  movedPort.portPath = "3-4.1";
  EXPECT_NE(plain.Identity(), otherPort.Identity());
  EXPECT_NE(Adapter("A").Identity(), secondInterface.Identity());
  EXPECT_NE(Adapter("A").Identity(), secondPort.Identity());
  EXPECT_EQ(Adapter("A").Identity(), movedPort.Identity());
  EXPECT_NE(Adapter("A").PortIdentity(), movedPort.PortIdentity());
  // Tables written before port numbers counted name the first port as they did.
  EXPECT_EQ(Adapter("A").Identity(), "0403:6001:serial:A:00");
  // No serial string spells another adapter's identity or port identity.
  EXPECT_NE(Adapter("A:00@1-1").Identity(), Adapter("A").PortIdentity());
  // No serial spells the identity of the second port of serial A, so a serial containing
  // separators cannot take another adapter's number.
  EXPECT_NE(Adapter("A:00.1").Identity(), secondPort.Identity());
}

// Assign refuses a number that another adapter holds; moving B to 20 frees 4, and A may be
// assigned the number it already has.
TEST(ComTable, AssignMovesTheAdapterOnlyToAFreeNumber) {
  ComTable table;
  table.NumberFor(Adapter("A"), kNothing);
  table.NumberFor(Adapter("B"), kNothing);
  EXPECT_FALSE(table.Assign(3, Adapter("B"), kNothing));
  EXPECT_TRUE(table.Assign(20, Adapter("B"), kNothing));
  EXPECT_EQ(table.Find(4), nullptr);
  EXPECT_EQ(table.Find(20)->serial, "B");
  EXPECT_TRUE(table.Assign(3, Adapter("A"), kNothing));
}

TEST(ComTable, FormatReadsBack) {
  ComTable table;
  table.NumberFor(Adapter("A"), kNothing);
  // Assign also records an adapter that is not in the table yet, here one without a serial at 17.
  table.Assign(17, Adapter(""), kNothing);
  // Formatting what was read gives the very same text, so nothing is lost or reordered in the
  // round trip.
  const ParsedTable read = ComTable::Parse(table.Format());
  EXPECT_TRUE(read.damage.empty());
  EXPECT_EQ(read.table.Format(), table.Format());
}

// A table is this header line, then one line per entry of six tab-separated fields: the number,
// the identity, the node, two descriptor texts and the serial.
const std::string kHeader = "ovrin-comports table 1\n";
const std::string kLine3 = "3\t0403:6001:serial:A:00\tttyUSB0\tFTDI\tFT232R\tA\n";
const std::string kLine4 = "4\t0403:6001:serial:B:00\tttyUSB1\tFTDI\tFT232R\tB\n";

// Entries come out in number order: the text that lists 4 before 3 still reads as {3, 4}.
std::vector<int> Numbers(const ComTable& table) {
  std::vector<int> numbers;
  for (const ComEntry& entry : table.Entries()) numbers.push_back(entry.number);
  return numbers;
}

TEST(ComTable, HarmlessVariationsReadAsTheyAre) {
  // Puts "\r" before the line's final "\n".
  const auto crlf = [](std::string line) { return line.insert(line.size() - 1, "\r"); };
  for (const std::string& text : {
           kHeader + kLine4 + kLine3,
           crlf(kHeader) + crlf(kLine3) + crlf(kLine4),
           kHeader + kLine3 + kLine4 + "\n\n",
           kHeader + kLine3 + kLine4.substr(0, kLine4.size() - 1),  // no last line end
           kHeader + kLine3 + "\n" + kLine4,
       }) {
    const ParsedTable parsed = ComTable::Parse(text);
    EXPECT_TRUE(parsed.damage.empty()) << text << parsed.damage.front();
    EXPECT_EQ(Numbers(parsed.table), (std::vector<int>{3, 4})) << text;
  }
  // A header alone is a whole, empty table.
  EXPECT_TRUE(ComTable::Parse(kHeader).damage.empty());
}

TEST(ComTable, DamageLosesOnlyTheLinesThatDoNotRead) {
  struct Case {
    std::string text;
    std::vector<int> kept;
    std::string said;
  };
  const Case cases[] = {
      {"", {}, "no header"},
      {"\x7f"
       "ELF garbage\n",
       {},
       "no header"},
      {kHeader.substr(0, 10), {}, "no header"},
      {kLine3 + kLine4, {3, 4}, "no header"},
      {kHeader + kLine3 + kLine4.substr(0, 20), {3}, "line 3 is not an entry"},
      {kHeader + kLine3 + "3\t0403:6001:serial:C:00\tttyUSB2\tF\tP\tC\n" + kLine4,
       {4},
       "line 2 clashes"},  // one number twice
      {kHeader + kLine3 + "5\t0403:6001:serial:A:00\tttyUSB1\tF\tP\tA\n" + kLine4,
       {4},
       "line 2 clashes"},  // one adapter twice
      {kHeader + "2\t0403:6001:serial:A:00\tttyS1\tF\tP\tA\n" + kLine4,
       {4},
       "line 2 is not"},  // the board's port
      {kHeader + "256\t0403:6001:serial:A:00\tttyUSB0\tF\tP\tA\n" + kLine4,
       {4},
       "line 2 is not"},  // past the highest COM name
      {kHeader + "x3\t0403:6001:serial:A:00\tttyUSB0\tF\tP\tA\n" + kLine4, {4}, "line 2 is not"},
      {kHeader + "3\t\tttyUSB0\tF\tP\tA\n" + kLine4, {4}, "line 2 is not"},  // no identity
      {kHeader + "3\t0403:6001:serial:A:00\tttyUSB0\tF\tP\n" + kLine4,
       {4},
       "line 2 is not"},  // a field short
  };
  for (const Case& c : cases) {
    const ParsedTable parsed = ComTable::Parse(c.text);
    EXPECT_EQ(Numbers(parsed.table), c.kept) << c.text;
    ASSERT_FALSE(parsed.damage.empty()) << c.text;
    EXPECT_TRUE(parsed.damage.front().starts_with(c.said)) << parsed.damage.front();
  }
}

// Numbers below 10 are padded to two digits; larger ones are written as they are.
TEST(ComTable, ComNames) {
  EXPECT_EQ(ComName(3), "COM03");
  EXPECT_EQ(ComName(117), "COM117");
}

TEST(DescriptorText, EveryControlAndDirectionOverrideIsEscapedAndColumnsCountCharacters) {
  struct Case {
    std::string sent;
    std::string shown;
    std::size_t columns;
  };
  const Case cases[] = {
      {"FT232R USB UART", "FT232R USB UART", 15},
      {"  padded ", "padded", 6},
      {"tab\there\nline", "tab\\x09here\\x0Aline", 19},
      {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F", 15},
      {"\xc2\x9b"
       "31m\xc2\x85",
       "\\u009B31m\\u0085", 15},  // C1: CSI, NEL
      {"evil\xe2\x80\xae"
       "txt.exe\xe2\x81\xa6x\xe2\x80\x8f",
       "evil\\u202Etxt.exe\\u2066x\\u200F", 30},  // RLO, LRI, RLM
      {"line\xe2\x80\xa8sep", "line\\u2028sep", 13},
      {"M\xc3\xbcller \xce\xa9 \xe6\x97\xa5 \xf0\x9f\x94\x8c",
       "M\xc3\xbcller \xce\xa9 \xe6\x97\xa5 \xf0\x9f\x94\x8c", 12},
      {"bad\xff\xc3", "bad\\xFF\\xC3", 11},                       // not UTF-8, cut short
      {"\xc0\xaf\xed\xa0\x80", "\\xC0\\xAF\\xED\\xA0\\x80", 20},  // overlong, surrogate
      {"\\u202E and \\x1B", "\\u202E and \\x1B", 15},             // escaped text stays as it is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapedText(c.sent), c.shown);
    // A backslash is not escaped itself, so escaping shown text again changes nothing, as the last
    // case shows.
    EXPECT_EQ(EscapedText(c.shown), c.shown);
    EXPECT_EQ(CharacterCount(c.shown), c.columns) << c.shown;
  }
}

}  // namespace
}  // namespace comports
