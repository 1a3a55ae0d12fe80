// --watch on Windows: not yet. On Linux the command follows adapters as udev makes their nodes
// and links under /dev (inotify, /dev/serial/by-path, the /dev/com<n> links of ovrin-comports);
// Windows announces COM ports another way (device interface notifications), which is not built
// yet. Every selection is refused at the command line with that reason, so the watch below it
// never watches anything.
#include "app/flash/port_watch.h"
#include "app/flash/watch_selection.h"
#include "platform/cli/values.h"

namespace flash {

std::vector<WatchItem> ParseWatch(const std::string&) {
  throw cli::UsageError(
      "--watch is not available on Windows yet: it follows adapters as Linux's udev adds them "
      "under /dev; on Windows give the COM ports to update instead (ovrin-flash firmware.pkg "
      "COM3 COM4)");
}

WatchSelection::WatchSelection(std::vector<WatchItem> items, comports::SystemPaths paths)
    : items_(std::move(items)), paths_(std::move(paths)) {}

std::vector<std::filesystem::path> WatchSelection::Folders() const {
  return {};
}

std::optional<std::string> WatchSelection::PortFor(const std::filesystem::path&,
                                                   const std::string&) const {
  return std::nullopt;
}

PortWatch::PortWatch(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}

PortWatch::~PortWatch() = default;

std::vector<PortWatch::Appeared> PortWatch::TakeAppeared() {
  return {};
}

}  // namespace flash
