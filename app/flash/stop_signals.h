// What ends the command from outside, all handled alike: on POSIX Ctrl+C (SIGINT), SIGTERM and the
// terminal closing (SIGHUP); on Windows Ctrl+C, Ctrl+Break and the console window closing. A
// reader of the output that goes away (SIGPIPE) ends nothing: the output that was lost is noted
// where it is written.
#pragma once

#include <cstdint>

#include "app/flash/wait.h"

namespace flash {

class StopSignals {
 public:
  // From now on the stop requests arrive only through Ready(); the ports' processes make their own.
  // On Windows the console's closing waits until this is destroyed, so that the command ends its
  // ports and writes its summary first (the system ends the process once the handler returns).
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Ready when a stop was asked for.
  Waitable Ready() const;
  // Whether a stop was asked for since the last call.
  bool Take();

 private:
  std::intptr_t native_ = -1;  // the signalfd, or the event the console's handler sets
};

}  // namespace flash
