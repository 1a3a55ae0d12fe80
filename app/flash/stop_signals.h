// What ends the command from outside: Ctrl+C (SIGINT), SIGTERM, and the terminal closing (SIGHUP),
// all handled alike. A reader of the output that goes away (SIGPIPE) ends nothing: the output that
// was lost is noted where it is written.
#pragma once

namespace flash {

class StopSignals {
 public:
  // From now on the stop signals arrive only through Fd(); the ports' processes inherit that and
  // make their own.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Readable when a stop was asked for.
  int Fd() const { return fd_; }
  // Whether a stop was asked for since the last call.
  bool Take();

 private:
  int fd_ = -1;
};

}  // namespace flash
