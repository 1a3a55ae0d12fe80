#include "app/flash/port_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

namespace flash {
namespace {

bool HasNumberAfter(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  const std::string_view digits = name.substr(prefix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsAdapterName(std::string_view name) {
  return HasNumberAfter(name, "com") || HasNumberAfter(name, "ttyUSB") ||
         HasNumberAfter(name, "ttyACM");
}

PortWatch::PortWatch(const std::string& folder) : folder_(folder) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Links are often made under another name and moved into place.
  if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    close(fd_);
    fd_ = -1;
  }
}

PortWatch::~PortWatch() {
  if (fd_ >= 0) close(fd_);
}

std::vector<std::string> PortWatch::TakeAppeared() {
  std::vector<std::string> appeared;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t length = read(fd_, buffer, sizeof buffer);
    if (length <= 0) return appeared;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && IsAdapterName(event->name)) {
        appeared.push_back(folder_ + "/" + event->name);
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace flash
