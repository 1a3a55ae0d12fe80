// The COM table on disk: one small file that only ovrin-comports writes. Writers hold a lock on
// its folder, so two adapters plugged at once never get one number; every write replaces the
// file whole, so a reader never sees half a table.
#pragma once

#include <string>

#include "tools/comports/com_table.h"
#include "tools/comports/system_paths.h"

namespace comports {

enum class TableState { Read, Missing, Damaged };

struct LoadedTable {
  ComTable table;
  TableState state = TableState::Read;
};

// The table; a missing or damaged one is rebuilt from the COM links in /dev that point at an
// adapter plugged in now.
LoadedTable LoadTable(const SystemPaths& paths);

// Replaces the file with `table` (a temporary file renamed over it). Throws std::system_error.
void SaveTable(const SystemPaths& paths, const ComTable& table);

// The writers' lock, held for its life. Creates the table's folder when missing. Throws
// std::system_error.
class TableLock {
 public:
  explicit TableLock(const SystemPaths& paths);
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  int fd_;
};

}  // namespace comports

namespace comports {

// Loads the table under the writers' lock, lets `change` alter it and saves it when it changed
// (a missing or damaged table is always saved). Returns what `change` returns.
template <typename Change>
auto ChangeTable(const SystemPaths& paths, Change change) {
  TableLock lock(paths);
  LoadedTable loaded = LoadTable(paths);
  const std::string before = loaded.state == TableState::Read ? loaded.table.Format() : "";
  auto result = change(loaded.table);
  if (loaded.table.Format() != before) SaveTable(paths, loaded.table);
  return result;
}

}  // namespace comports
