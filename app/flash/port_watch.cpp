/*
 * Reports names created in or moved into a set of folders, through one non-blocking inotify
 * descriptor. A folder that does not exist yet is watched through its nearest existing ancestor.
 * When a directory appears along that way, FolderAppeared arms a deeper watch and reports what the
 * wanted folder already holds. watched_ maps each watch descriptor back to its path, and
 * TakeAppeared drains the descriptor until a read returns nothing.
 */
#include "app/flash/port_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

namespace flash {
namespace {

// IN_ONLYDIR makes the watch fail on anything but a directory, and Arm then climbs to the parent.
constexpr std::uint32_t kAppearing = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

bool IsWithin(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // True when outer is a leading run of inner's components: /dev is within /dev/serial/by-path,
  // and a path is within itself.
  const auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end();
}

}  // namespace

PortWatch::PortWatch(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watching_ = fd_ >= 0 && std::all_of(folders_.begin(), folders_.end(),
                                      [this](const auto& folder) { return Arm(folder); });
}

PortWatch::~PortWatch() {
  if (fd_ >= 0) close(fd_);
}

bool PortWatch::Arm(const std::filesystem::path& folder) {
  for (std::filesystem::path at = folder;; at = at.parent_path()) {
    const int wd = inotify_add_watch(fd_, at.c_str(), kAppearing);
    if (wd >= 0) {
      watched_[wd] = at;
      return true;
    }
    // The root is its own parent, so the climb ends there when not even the root can be watched.
    if (at == at.parent_path()) return false;
  }
}

// A folder on the way to a watched one (or the watched one itself) has appeared: watch deeper,
// and take what the watched folder already holds, which may have come before the watch.
void PortWatch::FolderAppeared(const std::filesystem::path& folder,
                               std::vector<Appeared>& appeared) {
  for (const std::filesystem::path& wanted : folders_) {
    if (!IsWithin(wanted, folder)) continue;
    Arm(wanted);
    std::error_code error;
    if (!std::filesystem::is_directory(wanted, error)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(wanted, error)) {
      appeared.push_back({wanted, entry.path().filename().string()});
    }
  }
}

std::vector<PortWatch::Appeared> PortWatch::TakeAppeared() {
  std::vector<Appeared> appeared;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t length = read(fd_, buffer, sizeof buffer);
    if (length <= 0) return appeared;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Each record is the fixed header followed by len bytes of padded name, and the next record
      // starts right after it.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const auto watched = watched_.find(event->wd);
      if (event->len == 0 || watched == watched_.end()) continue;
      const std::filesystem::path folder = watched->second;
      const std::string name = event->name;
      if (std::find(folders_.begin(), folders_.end(), folder) != folders_.end()) {
        appeared.push_back({folder, name});
      }
      if ((event->mask & IN_ISDIR) != 0) FolderAppeared(folder / name, appeared);
    }
  }
}

}  // namespace flash
