// ovrin-comports hotplug: run for each USB serial port that appears or goes, by the udev rule
// (which makes the link from the number printed) or by busybox mdev (--link: the program makes
// the link itself).
#include <syslog.h>

#include <set>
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

// Numbers whose /dev/com<n> points at another node: a port a person linked by hand, or an adapter
// forgotten while still plugged in. A new adapter does not take them.
std::set<int> LinkedElsewhere(const SystemPaths& paths, const std::string& node) {
  std::set<int> numbers;
  for (const auto& [number, target] : ComLinks(paths)) {
    if (target != node) numbers.insert(number);
  }
  return numbers;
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
  try {
    const int number = ChangeTable(paths, [&](ComTable& table) {
      return table.NumberFor(*adapter, LinkedElsewhere(paths, event.node));
    });
    if (event.makeLink) LinkComNumber(paths, number, event.node);
    out << number << '\n';
    if (number > kLastListedNumber) {
      Notice("/dev/" + event.node + " is " + ComName(number) +
                 "; the updater's dialog lists only COM01 to COM16",
             err);
    }
    return 0;
  } catch (const std::system_error& failure) {
    Notice(std::string("no COM number for /dev/") + event.node + ": " + failure.what(), err);
    return kFailedStatus;
  }
}

}  // namespace comports
