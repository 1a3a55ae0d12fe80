// ovrin-comports list: the COM numbers as a technician looks for them, like the port list of a
// device manager.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <map>
#include <vector>

#include "tools/comports/commands.h"
#include "tools/comports/descriptor_text.h"
#include "tools/comports/table_store.h"
#include "tools/comports/usb_adapter.h"

namespace comports {

namespace {

using Row = std::array<std::string, 6>;

// Empty descriptor strings print as "-" so no cell is blank.
std::string OrDash(const std::string& text) {
  return text.empty() ? "-" : text;
}

// Two passes: the first takes each column's widest cell, measured with CharacterCount rather than
// bytes; the second pads every cell but the last to that width plus two spaces. With "COM" and
// "COM03" in column 0 the width is 5, so "COM" gets 5 - 3 + 2 = 4 spaces; the last column gets
// none, so lines carry no trailing blanks.
void PrintRows(const std::vector<Row>& rows, std::ostream& out) {
  std::array<std::size_t, 6> width{};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      width[i] = std::max(width[i], CharacterCount(row[i]));
    }
  }
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(width[i] - CharacterCount(row[i]) + 2, ' ');
    }
    out << line << '\n';
  }
}

// Joins with the separator between items; an empty list gives "".
std::string Listed(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

std::string UserName() {
  // The name of the real user, for the adduser advice; with no passwd entry the text "$USER" is
  // printed, which a shell expands when the command is pasted.
  const passwd* user = ::getpwuid(::getuid());
  return user ? user->pw_name : "$USER";
}

// The plugged-in ports that the caller may not open, by the group that may ("" when unknown).
std::map<std::string, std::vector<std::string>> Unopenable(const SystemPaths& paths,
                                                           const std::vector<UsbAdapter>& plugged) {
  // faccessat with AT_EACCESS checks read and write under the effective ids; only EACCES counts as
  // refused, so a node that vanished or failed otherwise is left out. The group comes from stat
  // and getgrgid; when either fails the port goes under "", which the map sorts first.
  std::map<std::string, std::vector<std::string>> byGroup;
  for (const UsbAdapter& adapter : plugged) {
    const std::filesystem::path path = paths.Dev() / adapter.node;
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0 || errno != EACCES) {
      continue;
    }
    struct stat status {};
    const group* owners = ::stat(path.c_str(), &status) == 0 ? ::getgrgid(status.st_gid) : nullptr;
    byGroup[owners ? owners->gr_name : ""].push_back("/dev/" + adapter.node);
  }
  return byGroup;
}

bool ReadsLine(const std::filesystem::path& path, const std::string& wanted) {
  std::ifstream in(path);
  std::string line;
  // Only the first line is searched; a missing or unreadable file gives false.
  return std::getline(in, line) && line.find(wanted) != std::string::npos;
}

// Whether udev (its control socket) or busybox mdev (a daemon, or the kernel's hotplug helper)
// is there to run the rule.
bool SomethingAppliesTheRule(const SystemPaths& paths) {
  // Errors are kept in `error` and not thrown: an unreadable /run or /proc counts as nothing
  // running, and a failed directory_iterator yields no entries.
  std::error_code error;
  if (std::filesystem::exists(paths.Run() / "udev/control", error)) return true;
  if (ReadsLine(paths.Proc() / "sys/kernel/hotplug", "mdev")) return true;
  for (const auto& process : std::filesystem::directory_iterator(paths.Proc(), error)) {
    // Entries of /proc that are not processes have no comm, so getline fails and they are skipped.
    std::ifstream in(process.path() / "comm");
    std::string name;
    if (std::getline(in, name) && (name == "mdev" || name == "systemd-udevd" || name == "udevd")) {
      return true;
    }
  }
  return false;
}

// One line per note, however many adapters it concerns.
void PrintNotes(const SystemPaths& paths, const ComTable& table,
                const std::vector<UsbAdapter>& plugged, const std::vector<UsbAdapter>& unnumbered,
                std::ostream& out) {
  std::vector<std::string> unlisted;
  for (const ComEntry& entry : table.Entries()) {
    if (entry.number > kLastListedNumber) unlisted.push_back(ComName(entry.number));
  }
  if (!unlisted.empty()) {
    out << Listed(unlisted, ", ") << ": not in the updater's dialog, which lists only COM01 to "
        << "COM16; `sudo ovrin-comports assign COM<n> DEVICE` gives an adapter a lower number.\n";
  }
  std::vector<std::string> nodes;
  for (const UsbAdapter& adapter : unnumbered) nodes.push_back("/dev/" + adapter.node);
  if (!nodes.empty()) {
    // The same nodes twice: comma-separated for reading, space-separated as udevadm arguments.
    out << Listed(nodes, ", ") << ": no COM number yet; the udev rule gives one at plug-in, "
        << "`sudo udevadm trigger --action=change " << Listed(nodes, " ") << "` now.\n";
  }
  // One line per group, in the map's order by group name.
  for (const auto& [group, unopenable] : Unopenable(paths, plugged)) {
    out << "You may not open " << Listed(unopenable, ", ");
    if (!group.empty()) {
      out << " (group " << group << "): join the group with `sudo adduser " << UserName() << ' '
          << group << "`, then log out and in again";
    }
    out << ".\n";
  }
  if (!SomethingAppliesTheRule(paths)) {
    out << "Nothing gives adapters their COM numbers: neither udev nor mdev is running. Install "
        << "udev (`sudo apt install udev`), or have mdev run `ovrin-comports hotplug --link` "
        << "(man ovrin-comports).\n";
  }
}

}  // namespace

int ListPorts(const SystemPaths& paths, std::ostream& out, std::ostream& err) {
  // Reads what is plugged in, then loads the table against it; a load problem goes to err but the
  // listing goes on, and the status is 0 whatever is found.
  const Present present = PresentNow(paths);
  const LoadedTable loaded = LoadTable(paths, present);
  if (!loaded.problem.empty()) err << "ovrin-comports: " << loaded.problem << '\n';
  std::map<int, std::string> pluggedAt;  // number -> node
  std::vector<UsbAdapter> unnumbered;
  for (const UsbAdapter& adapter : present.adapters) {
    // An adapter that matches an entry marks that number plugged at its current node; the rest
    // have no number.
    if (const ComEntry* entry = loaded.table.EntryFor(adapter, present)) {
      pluggedAt[entry->number] = adapter.node;
    } else {
      unnumbered.push_back(adapter);
    }
  }

  // The header is rows[0], so a size of 1 below means neither an entry nor an unnumbered adapter.
  std::vector<Row> rows{{"COM", "node", "maker", "product", "serial", "plugged in"}};
  for (const ComEntry& entry : loaded.table.Entries()) {
    const auto now = pluggedAt.find(entry.number);
    const bool isPlugged = now != pluggedAt.end();
    // A plugged entry shows the node the adapter has now, an unplugged one the node recorded in
    // the table.
    rows.push_back({ComName(entry.number), "/dev/" + (isPlugged ? now->second : entry.node),
                    OrDash(entry.maker), OrDash(entry.product), OrDash(entry.serial),
                    isPlugged ? "yes" : "no"});
  }
  for (const UsbAdapter& adapter : unnumbered) {
    rows.push_back({"none", "/dev/" + adapter.node, OrDash(adapter.maker), OrDash(adapter.product),
                    OrDash(adapter.serial), "yes, no COM number yet"});
  }
  if (rows.size() == 1) {
    out << "No USB serial adapter has a COM number yet: plug one in.\n";
  } else {
    PrintRows(rows, out);
  }
  // Notes follow even when nothing was listed, such as the one saying neither udev nor mdev runs.
  PrintNotes(paths, loaded.table, present.adapters, unnumbered, out);
  return 0;
}

}  // namespace comports
