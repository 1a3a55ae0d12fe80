// Each port's job runs in a process of its own, forked from the command once the package is
// loaded, so that it holds its own job record with the image already in it (the package is read
// once, and the image's pages are shared until written). The command never starts a thread, so a
// fork without exec is safe. Its events reach the command through a pipe, one line each.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

#include "app/flash/port_job.h"

namespace flash {

struct PortProcess {
  pid_t pid = -1;
  int eventFd = -1;  // the read end of its event pipe, non-blocking
};

// Exit statuses of a port's process.
inline constexpr int kPortDone = 0;
inline constexpr int kPortFailed = 1;
inline constexpr int kPortInterrupted = 3;

// Starts the port's process. `commandFds` are the command's own descriptors, which the port's
// process closes. SIGINT or SIGTERM (or the command's end) stops it cleanly. Nothing when no
// process could be made.
std::optional<PortProcess> StartPortProcess(const LoadedImage& image, const PortTarget& target,
                                            int retries, const std::vector<int>& commandFds);

}  // namespace flash
