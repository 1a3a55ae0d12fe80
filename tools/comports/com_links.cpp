/*
 * Reads and writes the /dev/com<n> symbolic links. ComLinks scans the device directory for them.
 * LinkComNumber first drops other numbers' links to the same node, then renames a freshly made
 * link over the target name. UnlinkNode drops every link to a node, and PresentNow pairs the links
 * with the adapters plugged in now.
 */
#include "tools/comports/com_links.h"

#include <system_error>

#include "platform/cli/values.h"

namespace comports {
namespace fs = std::filesystem;

std::map<int, std::string> ComLinks(const SystemPaths& paths) {
  std::map<int, std::string> links;
  std::error_code error;
  // A device directory that cannot be opened yields no links instead of an exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(paths.Dev(), error)) {
    const std::string name = entry.path().filename().string();
    const std::optional<int> number =
        name.starts_with("com") ? cli::ParseComName(name) : std::nullopt;
    // Names that do not parse as a COM name are skipped, and so are plain files or device nodes
    // called com<n>.
    if (!number || !entry.is_symlink(error)) continue;
    links[*number] = fs::read_symlink(entry.path(), error).filename().string();
  }
  return links;
}

void LinkComNumber(const SystemPaths& paths, int number, const std::string& node) {
  const std::string linkName = "com" + std::to_string(number);
  for (const auto& [held, target] : ComLinks(paths)) {
    if (target == node && held != number) fs::remove(paths.Dev() / ("com" + std::to_string(held)));
  }
  const fs::path temporary = paths.Dev() / ("." + linkName + ".new");
  fs::remove(temporary);
  fs::create_symlink(node, temporary);
  // The rename replaces an existing com<n> in one step, so the name is never left missing between
  // the old link and the new one.
  fs::rename(temporary, paths.Dev() / linkName);
}

void UnlinkNode(const SystemPaths& paths, const std::string& node) {
  std::error_code error;
  for (const auto& [number, target] : ComLinks(paths)) {
    if (target == node) fs::remove(paths.Dev() / ("com" + std::to_string(number)), error);
  }
}

Present PresentNow(const SystemPaths& paths) {
  return {PluggedAdapters(paths), ComLinks(paths)};
}

}  // namespace comports
