// ovrin-comports hotplug: run for each USB serial port that appears or goes, by the udev rule
// (which makes the link from the number printed) or by busybox mdev (--link: the program makes
// the link itself).
#include <syslog.h>

#include <optional>
#include <system_error>

#include "tools/comports/com_links.h"
#include "tools/comports/commands.h"
#include "tools/comports/table_store.h"
#include "tools/comports/usb_adapter.h"

namespace comports {

namespace {

// udev keeps a helper's standard error to its debug log: a technician finds this in the system
// log instead.
void Notice(const std::string& text, std::ostream& err) {
  err << "ovrin-comports: " << text << '\n';
  ::syslog(LOG_NOTICE, "%s", text.c_str());
}

// The adapter's number from the table. A number the table cannot record (no lock, no room, a
// read-only /var) is given only when the adapter had it already: a new number that is not kept
// could go to another adapter next. Nothing when the adapter gets none; why is on `err`.
std::optional<int> NumberOf(const SystemPaths& paths, const UsbAdapter& adapter,
                            std::ostream& err) {
  std::string unrecorded;  // why the table cannot be written this time
  std::optional<TableLock> lock;
  try {
    lock.emplace(paths);
  } catch (const std::system_error& failure) {
    unrecorded = failure.what();
  }
  const Present present = PresentNow(paths);
  LoadedTable loaded = LoadTable(paths, present);
  if (!loaded.problem.empty()) Notice(loaded.problem, err);
  if (loaded.state == TableState::Unreadable && unrecorded.empty()) unrecorded = loaded.problem;
  const bool known = loaded.table.EntryFor(adapter, present) != nullptr;
  const std::string before = loaded.state == TableState::Read ? loaded.table.Format() : "";
  const std::optional<int> number = loaded.table.NumberFor(adapter, present);
  if (!number) {
    Notice("no COM number for /dev/" + adapter.node + ": " + ComName(kFirstAdapterNumber) + " to " +
               ComName(kLastNumber) +
               " are all given; `sudo ovrin-comports forget COM<n>` frees one",
           err);
    return std::nullopt;
  }
  if (unrecorded.empty() && loaded.table.Format() != before) {
    try {
      SaveTable(paths, loaded.table);
    } catch (const std::system_error& failure) {
      unrecorded = failure.what();
    }
  }
  if (unrecorded.empty()) return number;
  if (!known) {
    Notice("no COM number for /dev/" + adapter.node + ": " + unrecorded, err);
    return std::nullopt;
  }
  Notice(
      "/dev/" + adapter.node + " keeps " + ComName(*number) + " (not recorded: " + unrecorded + ")",
      err);
  return number;
}

}  // namespace

int Hotplug(const SystemPaths& paths, const HotplugEvent& event, std::ostream& out,
            std::ostream& err) {
  if (event.action == "remove") {
    if (event.makeLink) UnlinkNode(paths, event.node);
    return 0;
  }
  const std::optional<UsbAdapter> adapter = ReadAdapter(paths, event.node);
  if (!adapter) {
    Notice(event.node + " is no USB serial adapter", err);
    return kFailedStatus;
  }
  const std::optional<int> number = NumberOf(paths, *adapter, err);
  if (!number) return kFailedStatus;
  try {
    if (event.makeLink) LinkComNumber(paths, *number, event.node);
  } catch (const std::system_error& failure) {
    Notice(std::string("no COM link for /dev/") + event.node + ": " + failure.what(), err);
    return kFailedStatus;
  }
  out << *number << '\n';
  if (*number > kLastListedNumber) {
    Notice("/dev/" + event.node + " is " + ComName(*number) +
               "; the updater's dialog lists only COM01 to COM16",
           err);
  }
  return 0;
}

}  // namespace comports
