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
#include <map>
#include <vector>

#include "tools/comports/commands.h"
#include "tools/comports/table_store.h"
#include "tools/comports/usb_adapter.h"

namespace comports {

namespace {

using Row = std::array<std::string, 6>;

std::string OrDash(const std::string& text) {
  return text.empty() ? "-" : text;
}

void PrintRows(const std::vector<Row>& rows, std::ostream& out) {
  std::array<std::size_t, 6> width{};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
    }
    out << line << '\n';
  }
}

std::string UserName() {
  const passwd* user = ::getpwuid(::getuid());
  return user ? user->pw_name : "$USER";
}

// A plugged-in port that the caller may not open: why, and the fix.
void CheckAccess(const SystemPaths& paths, const std::string& node, std::ostream& out) {
  const std::filesystem::path path = paths.Dev() / node;
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0 || errno != EACCES) return;
  out << "/dev/" << node << ": you may not open it.";
  struct stat status {};
  const group* owners = ::stat(path.c_str(), &status) == 0 ? ::getgrgid(status.st_gid) : nullptr;
  if (owners) {
    out << " It belongs to group " << owners->gr_name << ": join it with `sudo adduser "
        << UserName() << ' ' << owners->gr_name << "`, then log out and in again.";
  }
  out << '\n';
}

void PrintNotes(const SystemPaths& paths, const LoadedTable& loaded,
                const std::map<std::string, std::string>& pluggedNodes, std::ostream& out) {
  if (loaded.state == TableState::Damaged) {
    out << "The COM table " << paths.Shown(paths.TableFile()).string()
        << " is damaged: shown as rebuilt from the links in /dev; the next adapter plugged in "
           "writes it anew.\n";
  }
  for (const ComEntry& entry : loaded.table.Entries()) {
    if (entry.number > kLastListedNumber) {
      out << ComName(entry.number) << ": the updater's dialog lists only COM01 to COM16; "
          << "`sudo ovrin-comports assign COM<n> /dev/" << entry.node
          << "` gives the adapter a lower number.\n";
    }
  }
  for (const auto& [identity, node] : pluggedNodes) {
    if (!loaded.table.FindIdentity(identity)) {
      out << "/dev/" << node << " gets its COM number from the udev rule when plugged in; "
          << "`sudo udevadm trigger --action=change /dev/" << node << "` gives it one now.\n";
    }
    CheckAccess(paths, node, out);
  }
}

}  // namespace

int ListPorts(const SystemPaths& paths, std::ostream& out) {
  const LoadedTable loaded = LoadTable(paths);
  const std::vector<UsbAdapter> plugged = PluggedAdapters(paths);
  std::map<std::string, std::string> pluggedNodes;  // identity -> node
  for (const UsbAdapter& adapter : plugged) pluggedNodes[adapter.Identity()] = adapter.node;

  std::vector<Row> rows{{"COM", "node", "maker", "product", "serial", "plugged in"}};
  for (const ComEntry& entry : loaded.table.Entries()) {
    const auto now = pluggedNodes.find(entry.identity);
    const bool isPlugged = now != pluggedNodes.end();
    rows.push_back({ComName(entry.number), "/dev/" + (isPlugged ? now->second : entry.node),
                    OrDash(entry.maker), OrDash(entry.product), OrDash(entry.serial),
                    isPlugged ? "yes" : "no"});
  }
  for (const UsbAdapter& adapter : plugged) {
    if (loaded.table.FindIdentity(adapter.Identity())) continue;
    rows.push_back({"none", "/dev/" + adapter.node, OrDash(adapter.maker), OrDash(adapter.product),
                    OrDash(adapter.serial), "yes, no COM number yet"});
  }
  if (rows.size() == 1) {
    out << "No USB serial adapter has a COM number yet: plug one in.\n";
  } else {
    PrintRows(rows, out);
  }
  PrintNotes(paths, loaded, pluggedNodes, out);
  return 0;
}

}  // namespace comports
