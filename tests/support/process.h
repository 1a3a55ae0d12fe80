// Programs that tests start: one way to spawn them, to read what they write, to wait for their end
// within a bound; and another process that holds a file locked.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

inline constexpr std::chrono::milliseconds kProgramPatience{60'000};

struct SpawnOptions {
  // The program's whole environment; this process's own when none is given.
  std::optional<std::vector<std::string>> environment{};
  // Where its standard output goes instead of a pipe of ours (a terminal's side, say); it keeps
  // its standard error on a pipe.
  std::optional<int> outputTo{};
  // Its standard output and error stay this process's own, with no pipes.
  bool inheritOutput = false;
  // Steps the child takes before the program starts (a umask, a namespace, another user): the
  // parent has threads, so only calls that are safe after a fork.
  std::function<void()> inChild{};
};

// How a program ended and what it wrote.
struct Ended {
  // Its exit status; 128 + the signal when a signal ended it; -1 when it did not start, or did
  // not end within the patience and was killed.
  int status = -1;
  bool exited = false;  // it ended by itself: not by a signal, not killed after the patience
  std::string out;
  std::string err;
};

// A program started as a child process, its standard output and error each on a pipe of ours.
// Whatever is still running when the object goes is killed and reaped.
class ChildProcess {
 public:
  // `words`: the program's path first, then its arguments.
  explicit ChildProcess(std::vector<std::string> words, SpawnOptions options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // The read ends of its outputs, -1 once read to their end (or never piped).
  int OutFd() const { return outFd_; }
  int ErrFd() const { return errFd_; }
  void Signal(int signal) const;

  // Reads what comes on its outputs within `timeout`; an output that has ended is closed. False
  // when nothing came.
  bool ReadOutputs(std::chrono::milliseconds timeout);
  // All it has written so far, as far as it has been read.
  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

  // Stops reading its standard output and closes our end, as `| head` does once it has enough.
  void CloseOutput();

  // Its status once it has ended (see Ended), its outputs read to their end first; -1 when that
  // takes longer than `patience`, and it is then killed.
  int Wait(std::chrono::milliseconds patience = kProgramPatience);
  // Its status once it has ended, its outputs left unread; -1 (and still running) after `timeout`.
  int WaitUnread(std::chrono::milliseconds timeout);
  // Waits as Wait does, and gives all it wrote.
  Ended Finish(std::chrono::milliseconds patience = kProgramPatience);

 private:
  bool ExitedWithin(std::chrono::milliseconds timeout) const;
  int Reap(bool kill);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::optional<int> status_;
  bool exited_ = false;
  std::string out_;
  std::string err_;
};

// Runs `words` to its end.
Ended RunToEnd(std::vector<std::string> words, SpawnOptions options = {},
               std::chrono::milliseconds patience = kProgramPatience);

// Another process holding `path` open and locked (flock), as a second program holds a port or a
// file, until released.
class HoldingProcess {
 public:
  explicit HoldingProcess(const std::string& path);
  ~HoldingProcess();
  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;

  bool Holds() const { return holding_; }
  void Release();

 private:
  pid_t pid_ = -1;
  int releaseFd_ = -1;
  bool holding_ = false;
};

// True when another opener could take `path` with an exclusive lock: nobody holds it.
bool NobodyHolds(const std::string& path);

}  // namespace testsupport
