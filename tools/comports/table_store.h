// The COM table on disk: one small file that only ovrin-comports writes. Writers hold a lock that
// only root may open, so two adapters plugged at once never get one number and no other user can
// stop them; every write replaces the file whole, so a reader never sees half a table.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <system_error>

#include "tools/comports/com_links.h"
#include "tools/comports/com_table.h"
#include "tools/comports/system_paths.h"

namespace comports {

enum class TableState { Read, Missing, Damaged, Unreadable };

struct LoadedTable {
  ComTable table;
  TableState state = TableState::Read;
  std::string problem;  // what was wrong and what was rebuilt, for standard error; "" when read
};

// The table; what a missing, damaged or unreadable table lacks is rebuilt from the COM links in
// /dev that point at an adapter plugged in now. A damaged table keeps every line that reads.
LoadedTable LoadTable(const SystemPaths& paths, const Present& present);

// Replaces the file with `table` (a temporary file renamed over it). Throws std::system_error.
void SaveTable(const SystemPaths& paths, const ComTable& table);

// How long a writer waits for another: each holds the lock for milliseconds.
constexpr std::chrono::seconds kLockPatience{5};

// The writers' lock, held for its life: root's file in the table's folder (both made when
// missing), never a link. Throws std::system_error, also when another process has held it for
// kLockPatience.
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

// Loads the table under the writers' lock, lets `change` alter it (given the table and what is
// plugged in now) and saves it when it changed (a missing or damaged table is always saved).
// What was wrong with the table goes to `err`. Returns what `change` returns. Throws
// std::system_error.
template <typename Change>
auto ChangeTable(const SystemPaths& paths, std::ostream& err, Change change) {
  TableLock lock(paths);
  const Present present = PresentNow(paths);
  LoadedTable loaded = LoadTable(paths, present);
  if (loaded.state == TableState::Unreadable) {
    throw std::system_error(std::make_error_code(std::errc::io_error), loaded.problem);
  }
  if (!loaded.problem.empty()) err << "ovrin-comports: " << loaded.problem << '\n';
  const std::string before = loaded.state == TableState::Read ? loaded.table.Format() : "";
  auto result = change(loaded.table, present);
  if (loaded.table.Format() != before) SaveTable(paths, loaded.table);
  return result;
}

}  // namespace comports
