#include "tools/comports/com_table.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/cli/values.h"

namespace comports {

namespace {

constexpr std::string_view kHeader = "ovrin-comports table 1";
constexpr std::size_t kFieldCount = 6;

std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    fields.emplace_back(line.substr(start, tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

std::optional<ComEntry> ParseEntry(std::string_view line) {
  const std::vector<std::string> fields = SplitFields(line);
  if (fields.size() != kFieldCount || fields[1].empty()) return std::nullopt;
  const std::optional<int> number = cli::ParseNumber<int>(fields[0], 1, kLastNumber);
  if (!number || *number < kFirstAdapterNumber) return std::nullopt;
  return ComEntry{*number, fields[1], fields[2], fields[3], fields[4], fields[5]};
}

ComEntry EntryOf(int number, const UsbAdapter& adapter) {
  return {number, adapter.Identity(), adapter.node, adapter.maker, adapter.product, adapter.serial};
}

}  // namespace

std::optional<ComTable> ComTable::Parse(std::string_view text) {
  if (!text.starts_with(kHeader) || !text.ends_with('\n')) return std::nullopt;
  ComTable table;
  std::size_t start = kHeader.size() + 1;
  if (text[kHeader.size()] != '\n') return std::nullopt;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::optional<ComEntry> entry = ParseEntry(text.substr(start, end - start));
    if (!entry || table.Find(entry->number) || table.FindIdentity(entry->identity)) {
      return std::nullopt;
    }
    table.Put(*entry);
    start = end + 1;
  }
  return table;
}

std::string ComTable::Format() const {
  std::ostringstream text;
  text << kHeader << '\n';
  for (const ComEntry& entry : entries_) {
    text << entry.number << '\t' << entry.identity << '\t' << entry.node << '\t' << entry.maker
         << '\t' << entry.product << '\t' << entry.serial << '\n';
  }
  return text.str();
}

int ComTable::NumberFor(const UsbAdapter& adapter, const std::set<int>& inUse) {
  const ComEntry* known = FindIdentity(adapter.Identity());
  const int number = known ? known->number : LowestFreeNumber(inUse);
  Forget(number);
  Put(EntryOf(number, adapter));
  return number;
}

bool ComTable::Assign(int number, const UsbAdapter& adapter) {
  const ComEntry* holder = Find(number);
  if (holder && holder->identity != adapter.Identity()) return false;
  std::erase_if(entries_,
                [&](const ComEntry& entry) { return entry.identity == adapter.Identity(); });
  Put(EntryOf(number, adapter));
  return true;
}

bool ComTable::Forget(int number) {
  return std::erase_if(entries_, [&](const ComEntry& entry) { return entry.number == number; }) > 0;
}

const ComEntry* ComTable::Find(int number) const {
  const auto at = std::find_if(entries_.begin(), entries_.end(),
                               [&](const ComEntry& entry) { return entry.number == number; });
  return at == entries_.end() ? nullptr : &*at;
}

const ComEntry* ComTable::FindIdentity(const std::string& identity) const {
  const auto at = std::find_if(entries_.begin(), entries_.end(),
                               [&](const ComEntry& entry) { return entry.identity == identity; });
  return at == entries_.end() ? nullptr : &*at;
}

int ComTable::LowestFreeNumber(const std::set<int>& inUse) const {
  int number = kFirstAdapterNumber;
  while (Find(number) || inUse.contains(number)) ++number;
  return number;
}

void ComTable::Put(ComEntry entry) {
  const auto at =
      std::lower_bound(entries_.begin(), entries_.end(), entry.number,
                       [](const ComEntry& held, int number) { return held.number < number; });
  entries_.insert(at, std::move(entry));
}

std::string ComName(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "COM%02d", number);
  return text;
}

}  // namespace comports
