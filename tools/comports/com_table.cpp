/*
 * Keeps the COM table as a vector of entries sorted by number, and reads and writes its text form:
 * a header line, then one tab-separated line per entry. Lookups go by number or by identity
 * string. NumberFor and Assign rely on EntryFor to recognise an adapter and on NewKey to key a new
 * one. They drop old entries by erasing them and insert through Put, which keeps the number order.
 */
#include "tools/comports/com_table.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tools/comports/descriptor_text.h"

namespace comports {

namespace {

constexpr std::string_view kHeader = "ovrin-comports table 1";
// Number, identity, node, maker, product and serial, in the order Format writes them.
constexpr std::size_t kFieldCount = 6;

// Every separator splits, so "a\t\tb" gives three parts with an empty middle one, and empty text
// gives one empty part. A trailing newline therefore yields a final empty line, which Parse skips
// as blank.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Text is escaped as it is read, so that a table written before every control was escaped shows
// none either.
std::optional<ComEntry> ParseEntry(std::string_view line) {
  const std::vector<std::string_view> fields = Split(line, '\t');
  if (fields.size() != kFieldCount || fields[1].empty()) return std::nullopt;
  // Numbers outside kFirstAdapterNumber to kLastNumber, such as 1 or 2, make the line no entry.
  const std::optional<int> number = cli::ParseNumber(fields[0], kFirstAdapterNumber, kLastNumber);
  if (!number) return std::nullopt;
  return ComEntry{*number,
                  EscapedText(fields[1]),
                  EscapedText(fields[2]),
                  EscapedText(fields[3]),
                  EscapedText(fields[4]),
                  EscapedText(fields[5])};
}

ComEntry EntryOf(int number, const std::string& key, const UsbAdapter& adapter) {
  return {number, key, adapter.node, adapter.maker, adapter.product, adapter.serial};
}

}  // namespace

ParsedTable ComTable::Parse(std::string_view text) {
  ParsedTable parsed;
  std::vector<std::pair<std::size_t, ComEntry>> read;  // with their line numbers
  std::map<int, int> numbers;
  std::map<std::string, int> identities;
  const std::vector<std::string_view> lines = Split(text, '\n');
  for (std::size_t index = 0; index < lines.size(); ++index) {
    std::string_view line = lines[index];
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The header is accepted only on the first line; anywhere else it fails ParseEntry and is
    // noted as damage. A first line that is not the header is noted and then still tried as an
    // entry.
    if (index == 0 && line == kHeader) continue;
    if (index == 0) parsed.damage.push_back("no header");
    if (IsBlank(line)) continue;
    if (std::optional<ComEntry> entry = ParseEntry(line)) {
      ++numbers[entry->number];
      ++identities[entry->identity];
      read.emplace_back(index + 1, std::move(*entry));
    } else {
      parsed.damage.push_back("line " + std::to_string(index + 1) + " is not an entry");
    }
  }
  // Of two lines that give one number or one adapter, neither can be believed.
  for (auto& [line, entry] : read) {
    // Counting first and filtering second drops every line of a clash, not only the later ones.
    // For example, two lines for number 5 both become damage, and number 5 is left free.
    if (numbers[entry.number] > 1 || identities[entry.identity] > 1) {
      parsed.damage.push_back("line " + std::to_string(line) + " clashes with another");
    } else {
      parsed.table.Put(std::move(entry));
    }
  }
  return parsed;
}

std::string ComTable::Format() const {
  std::ostringstream text;
  text << kHeader << '\n';
  // Put keeps entries_ in number order, so the text comes out sorted; fields are written as held,
  // already escaped when parsed.
  for (const ComEntry& entry : entries_) {
    text << entry.number << '\t' << entry.identity << '\t' << entry.node << '\t' << entry.maker
         << '\t' << entry.product << '\t' << entry.serial << '\n';
  }
  return text.str();
}

const ComEntry* ComTable::EntryFor(const UsbAdapter& adapter, const Present& present) const {
  // An entry keyed by this adapter's port identity is returned without the holder check.
  if (const ComEntry* own = FindIdentity(adapter.PortIdentity())) return own;
  const ComEntry* shared = FindIdentity(adapter.Identity());
  // When a look-alike at the entry's node or link holds the shared entry, nullptr is returned.
  // NumberFor then keys this adapter by its port identity through NewKey.
  return shared && !HeldElsewhere(*shared, adapter.node, present) ? shared : nullptr;
}

// The holder is an adapter of the entry's identity, plugged in at the node the entry last saw or
// its COM link names, that has no entry of its own port.
bool ComTable::HeldElsewhere(const ComEntry& entry, const std::string& node,
                             const Present& present) const {
  const auto link = present.links.find(entry.number);
  return std::any_of(
      present.adapters.begin(), present.adapters.end(), [&](const UsbAdapter& other) {
        const bool atItsNode =
            other.node == entry.node || (link != present.links.end() && link->second == other.node);
        return other.node != node && atItsNode && other.Identity() == entry.identity &&
               !FindIdentity(other.PortIdentity());
      });
}

// An adapter whose identity another one holds is told apart by its USB port.
std::string ComTable::NewKey(const UsbAdapter& adapter) const {
  return FindIdentity(adapter.Identity()) ? adapter.PortIdentity() : adapter.Identity();
}

std::optional<int> ComTable::NumberFor(const UsbAdapter& adapter, const Present& present) {
  if (const ComEntry* known = EntryFor(adapter, present)) {
    // The number and key are copied before Forget, which erases the entry that `known` points at.
    const int number = known->number;
    const std::string key = known->identity;
    Forget(number);
    // Putting the entry back refreshes node, maker, product and serial to what the adapter reports
    // now, under the old number and key.
    Put(EntryOf(number, key, adapter));
    return number;
  }
  // Passing the adapter's own node lets a number whose link already names this node count as free.
  const std::optional<int> number = LowestFreeNumber(adapter.node, present);
  if (number) Put(EntryOf(*number, NewKey(adapter), adapter));
  return number;
}

bool ComTable::Assign(int number, const UsbAdapter& adapter, const Present& present) {
  const ComEntry* own = EntryFor(adapter, present);
  const std::string key = own ? own->identity : NewKey(adapter);
  const ComEntry* holder = Find(number);
  // The number can be given only when it is free or already held under the same key; for example,
  // assigning an adapter its own number succeeds.
  if (holder && holder->identity != key) return false;
  // Erasing by key removes the adapter's old number before the new entry goes in, so one key never
  // has two entries.
  std::erase_if(entries_, [&](const ComEntry& entry) { return entry.identity == key; });
  Put(EntryOf(number, key, adapter));
  return true;
}

bool ComTable::Forget(int number) {
  // erase_if returns how many entries went, so the result is true only when the number had an
  // entry.
  return std::erase_if(entries_, [&](const ComEntry& entry) { return entry.number == number; }) > 0;
}

const ComEntry* ComTable::Find(int number) const {
  const auto at = std::find_if(entries_.begin(), entries_.end(),
                               [&](const ComEntry& entry) { return entry.number == number; });
  // The pointer points into entries_, so any Put, Forget or Assign can invalidate it.
  return at == entries_.end() ? nullptr : &*at;
}

const ComEntry* ComTable::FindIdentity(const std::string& identity) const {
  const auto at = std::find_if(entries_.begin(), entries_.end(),
                               [&](const ComEntry& entry) { return entry.identity == identity; });
  return at == entries_.end() ? nullptr : &*at;
}

// A number whose /dev/com<n> points at another node is not free: a port a person linked by hand,
// or an adapter forgotten while still plugged in.
std::optional<int> ComTable::LowestFreeNumber(const std::string& node,
                                              const Present& present) const {
  // The scan runs upward from kFirstAdapterNumber. For example, with 3 held and /dev/com4 naming
  // another node, the answer is 5.
  for (int number = kFirstAdapterNumber; number <= kLastNumber; ++number) {
    const auto link = present.links.find(number);
    if (!Find(number) && (link == present.links.end() || link->second == node)) return number;
  }
  return std::nullopt;
}

void ComTable::Put(ComEntry entry) {
  // Inserting before the first entry whose number is equal or higher keeps entries_ in number
  // order, which Format and Entries rely on.
  const auto at =
      std::lower_bound(entries_.begin(), entries_.end(), entry.number,
                       [](const ComEntry& held, int number) { return held.number < number; });
  entries_.insert(at, std::move(entry));
}

std::string ComName(int number) {
  char text[16];
  // %02d pads one digit, so 3 gives "COM03" and 12 gives "COM12"; the 16-byte buffer fits "COM"
  // with any int.
  std::snprintf(text, sizeof text, "COM%02d", number);
  return text;
}

}  // namespace comports
