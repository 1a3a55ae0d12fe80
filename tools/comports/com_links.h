// The /dev/com<n> links to adapters' nodes, for systems where the program makes them itself
// (busybox mdev); under udev the rule makes them and udev removes them.
#pragma once

#include <map>
#include <string>

#include "tools/comports/com_table.h"
#include "tools/comports/system_paths.h"

namespace comports {

// Every /dev/com<n> symbolic link, by number, with the node name it points at.
std::map<int, std::string> ComLinks(const SystemPaths& paths);

// Points /dev/com<number> at /dev/<node> (replacing any link of that name at once) and removes
// other COM links to that node. Throws std::system_error.
void LinkComNumber(const SystemPaths& paths, int number, const std::string& node);

// Removes every COM link that points at /dev/<node>.
void UnlinkNode(const SystemPaths& paths, const std::string& node);

// The adapters plugged in now and the COM links.
Present PresentNow(const SystemPaths& paths);

}  // namespace comports
