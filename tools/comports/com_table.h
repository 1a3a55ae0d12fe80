// The COM numbers given to USB serial adapters: one entry per adapter ever seen, kept until a
// person forgets it, as Windows keeps a COM number per adapter.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/comports/usb_adapter.h"

namespace comports {

// COM1 and COM2 stay with the board's ttyS0 and ttyS1.
constexpr int kFirstAdapterNumber = 3;
// The updater's dialog offers COM01 to COM16.
constexpr int kLastListedNumber = 16;
// Far beyond any machine's adapters; keeps a number's text short.
constexpr int kLastNumber = 9999;

struct ComEntry {
  int number = 0;
  std::string identity;
  std::string node;  // where the adapter was last seen, e.g. ttyUSB0
  std::string maker;
  std::string product;
  std::string serial;
};

class ComTable {
 public:
  // Nothing when the text is no whole, consistent table.
  static std::optional<ComTable> Parse(std::string_view text);
  std::string Format() const;

  // The adapter's number; an adapter seen for the first time gets the lowest number that neither
  // the table nor `inUse` holds. The entry takes the adapter's present node and names.
  int NumberFor(const UsbAdapter& adapter, const std::set<int>& inUse = {});
  // Gives `number` to the adapter, which leaves its old number. False when another adapter holds
  // `number`.
  bool Assign(int number, const UsbAdapter& adapter);
  bool Forget(int number);

  const ComEntry* Find(int number) const;
  const ComEntry* FindIdentity(const std::string& identity) const;
  // In the order of their numbers.
  const std::vector<ComEntry>& Entries() const { return entries_; }

 private:
  int LowestFreeNumber(const std::set<int>& inUse) const;
  void Put(ComEntry entry);

  std::vector<ComEntry> entries_;
};

// "COM03" for 3: the dialog's spelling.
std::string ComName(int number);

}  // namespace comports
