// What a person or a script sees of the ports' jobs: live lines on a terminal, plain lines one
// per event otherwise, or one JSON object per event (README.md in this folder).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/flash/port_status.h"

namespace flash {

class Display {
 public:
  virtual ~Display() = default;
  // The command has said it on standard error already; a stream for scripts says it too.
  virtual void PackageRefused(const std::string& /*path*/, const std::string& /*message*/) {}
  // Adapters that appear in `folder` are updated from now on.
  virtual void Watching(const std::string& folder) = 0;
  virtual void PortStarted(const PortStatus& port) = 0;
  // `port` already holds the event.
  virtual void PortEvent(const PortStatus& port, const flash::PortEvent& event) = 0;
  // The port's verdict is in `port`.
  virtual void PortEnded(const PortStatus& port) = 0;
  virtual void Summary(const std::vector<PortStatus>& ports, int exitStatus) = 0;
  // Milliseconds until the display wants Refresh, -1 for never.
  virtual int RefreshDueMs() const { return -1; }
  virtual void Refresh() {}
};

}  // namespace flash
