// The numbering: an adapter keeps its number, new ones get the lowest free from 3, and only a
// whole, consistent table is read back.
#include "tools/comports/com_table.h"

#include <gtest/gtest.h>

namespace comports {
namespace {

UsbAdapter Adapter(const std::string& serial, const std::string& node = "ttyUSB0") {
  return {node, "0403", "6001", serial, "1-1", "00", "FTDI", "FT232R USB UART"};
}

TEST(ComTable, AnAdapterKeepsItsNumberUnderAnyNodeName) {
  ComTable table;
  EXPECT_EQ(table.NumberFor(Adapter("A", "ttyUSB0")), 3);
  EXPECT_EQ(table.NumberFor(Adapter("B", "ttyUSB1")), 4);
  EXPECT_EQ(table.NumberFor(Adapter("A", "ttyUSB2")), 3);
  EXPECT_EQ(table.Find(3)->node, "ttyUSB2");
  EXPECT_EQ(table.Entries().size(), 2u);
}

TEST(ComTable, NewAdaptersGetTheLowestFreeNumberFromThreeAndAboveSixteen) {
  ComTable table;
  for (int i = 0; i < 15; ++i) table.NumberFor(Adapter("S" + std::to_string(i)));
  EXPECT_EQ(table.Find(kLastListedNumber + 1)->serial, "S14");
  ASSERT_TRUE(table.Forget(5));
  EXPECT_EQ(table.NumberFor(Adapter("new")), 5);
  EXPECT_EQ(table.NumberFor(Adapter("newer")), 18);
}

TEST(ComTable, IdentityIsTheSerialNumberElseTheUsbPortAndEachInterfaceCounts) {
  UsbAdapter plain = Adapter("");
  UsbAdapter otherPort = plain;
  otherPort.portPath = "1-2";
  UsbAdapter secondInterface = Adapter("A");
  secondInterface.interface = "01";
  UsbAdapter movedPort = Adapter("A");
  movedPort.portPath = "3-4.1";
  EXPECT_NE(plain.Identity(), otherPort.Identity());
  EXPECT_NE(Adapter("A").Identity(), secondInterface.Identity());
  EXPECT_EQ(Adapter("A").Identity(), movedPort.Identity());
}

TEST(ComTable, AssignMovesTheAdapterOnlyToAFreeNumber) {
  ComTable table;
  table.NumberFor(Adapter("A"));
  table.NumberFor(Adapter("B"));
  EXPECT_FALSE(table.Assign(3, Adapter("B")));
  EXPECT_TRUE(table.Assign(20, Adapter("B")));
  EXPECT_EQ(table.Find(4), nullptr);
  EXPECT_EQ(table.Find(20)->serial, "B");
  EXPECT_TRUE(table.Assign(3, Adapter("A")));
}

TEST(ComTable, FormatReadsBack) {
  ComTable table;
  table.NumberFor(Adapter("A"));
  table.Assign(17, Adapter(""));
  const std::optional<ComTable> read = ComTable::Parse(table.Format());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Format(), table.Format());
}

TEST(ComTable, DamagedTextIsNoTable) {
  const std::string header = "ovrin-comports table 1\n";
  const std::string line3 = "3\t0403:6001:serial:A:00\tttyUSB0\tFTDI\tFT232R\tA\n";
  const std::string line4 = "4\t0403:6001:serial:B:00\tttyUSB1\tFTDI\tFT232R\tB\n";
  for (const std::string& text : {
           std::string(),
           std::string("\x7f"
                       "ELF garbage\n"),
           header.substr(0, 10), header + line3.substr(0, 20),               // cut short
           header + line3 + "3\t0403:6001:serial:B:00\tttyUSB1\tF\tP\tB\n",  // one number twice
           header + line3 + "4\t0403:6001:serial:A:00\tttyUSB1\tF\tP\tA\n",  // one adapter twice
           header + "2\t0403:6001:serial:A:00\tttyS1\tF\tP\tA\n",            // the board's port
           header + "x3\t0403:6001:serial:A:00\tttyUSB0\tF\tP\tA\n",
           header + "3\t\tttyUSB0\tF\tP\tA\n",                    // no identity
           header + "3\t0403:6001:serial:A:00\tttyUSB0\tF\tP\n",  // a field short
       }) {
    EXPECT_FALSE(ComTable::Parse(text)) << text;
  }
  EXPECT_TRUE(ComTable::Parse(header + line4 + line3));
  EXPECT_TRUE(ComTable::Parse(header));
}

TEST(ComTable, ComNames) {
  EXPECT_EQ(ComName(3), "COM03");
  EXPECT_EQ(ComName(117), "COM117");
}

}  // namespace
}  // namespace comports
