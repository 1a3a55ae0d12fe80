/*
 * Blocks SIGINT, SIGTERM and SIGHUP so that they queue on a non-blocking signalfd instead of
 * ending the process, and ignores SIGPIPE so that a lost reader shows up as a write error.
 */
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <initializer_list>

#include "app/flash/stop_signals.h"

namespace flash {

StopSignals::StopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int stop : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, stop);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  signal(SIGPIPE, SIG_IGN);
  native_ = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopSignals::~StopSignals() {
  if (native_ >= 0) close(static_cast<int>(native_));
}

Waitable StopSignals::Ready() const {
  return {native_, false};
}

bool StopSignals::Take() {
  bool asked = false;
  signalfd_siginfo info;
  // Drains every queued record, so several stops since the last call count as one.
  while (read(static_cast<int>(native_), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    asked = true;
  return asked;
}

}  // namespace flash
