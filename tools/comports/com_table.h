// The COM numbers given to USB serial adapters: one entry per adapter ever seen, kept until a
// person forgets it, as Windows keeps a COM number per adapter. Two adapters present at the same
// moment never share a number.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/values.h"
#include "tools/comports/usb_adapter.h"

namespace comports {

// COM1 and COM2 stay with the board's ttyS0 and ttyS1.
constexpr int kFirstAdapterNumber = 3;
// The updater's dialog offers COM01 to COM16.
constexpr int kLastListedNumber = 16;
// The highest COM name any program reads, and so the highest number given.
constexpr int kLastNumber = cli::kLastComNumber;

struct ComEntry {
  int number = 0;
  std::string identity;  // the adapter's identity, or its port identity for a look-alike
  std::string node;      // where the adapter was last seen, e.g. ttyUSB0
  std::string maker;
  std::string product;
  std::string serial;
};

// What is plugged in now and where the COM links point: what tells apart adapters of one
// identity.
struct Present {
  std::vector<UsbAdapter> adapters;
  std::map<int, std::string> links;  // /dev/com<n>: the node it names
};

struct ParsedTable;

class ComTable {
 public:
  // Every entry on a line of its own that reads whole and clashes with no other line; line ends
  // in CR LF, blank lines and a missing last line end are read as they are.
  static ParsedTable Parse(std::string_view text);
  std::string Format() const;

  // The adapter's entry: the one kept for it in its USB port when there is one, else the one of
  // its identity, unless another adapter plugged in now holds that one.
  const ComEntry* EntryFor(const UsbAdapter& adapter, const Present& present) const;
  // The adapter's number; an adapter without an entry gets the lowest number that neither the
  // table holds nor a link names for another node, keyed by its identity, or by its port
  // identity when another adapter holds its identity. The entry takes the adapter's present node
  // and names. Nothing when every number is given.
  std::optional<int> NumberFor(const UsbAdapter& adapter, const Present& present);
  // Gives `number` to the adapter, which leaves its old number. False when another adapter holds
  // `number`.
  bool Assign(int number, const UsbAdapter& adapter, const Present& present);
  bool Forget(int number);

  const ComEntry* Find(int number) const;
  const ComEntry* FindIdentity(const std::string& identity) const;
  // In the order of their numbers.
  const std::vector<ComEntry>& Entries() const { return entries_; }

 private:
  bool HeldElsewhere(const ComEntry& entry, const std::string& node, const Present& present) const;
  std::string NewKey(const UsbAdapter& adapter) const;
  std::optional<int> LowestFreeNumber(const std::string& node, const Present& present) const;
  void Put(ComEntry entry);

  std::vector<ComEntry> entries_;
};

struct ParsedTable {
  ComTable table;
  std::vector<std::string> damage;  // what was not read, one note each ("line 4 is not an entry")
};

// "COM03" for 3: the dialog's spelling.
std::string ComName(int number);

}  // namespace comports
