/*
 * Runs and observes child processes for tests. ChildProcess starts a program with its stdout and
 * stderr piped back, unless told to inherit them, and collects that output as it is read. It reaps
 * the child into a cached status. Wait drains both pipes before waiting for the exit and kills the
 * child when the patience runs out. HoldingProcess forks a child that takes an exclusive flock on
 * a path and keeps it until the parent closes a pipe, and NobodyHolds probes whether such a lock
 * is free.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The pointers point into `words`, so that vector must outlive them and must not be resized; the
// final null ends argv or envp.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

int PollMs(milliseconds timeout) {
  // Negative time left becomes 0, a poll that returns at once, rather than -1, which poll takes as
  // waiting without limit.
  return static_cast<int>(std::max<milliseconds::rep>(timeout.count(), 0));
}

milliseconds Left(Clock::time_point deadline) {
  return std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
}

void CloseBoth(int (&ends)[2]) {
  for (int& end : ends) {
    if (end >= 0) close(end);
    end = -1;
  }
}

}  // namespace

// posix_spawn, which takes no lock of this threaded process; a fork only when the caller has steps
// for the child to take before the program starts.
ChildProcess::ChildProcess(std::vector<std::string> words, SpawnOptions options) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  const bool piped = !options.inheritOutput;
  // stderr is always piped when output is not inherited; stdout gets its own pipe only when
  // outputTo names no descriptor. On a failure both pairs are closed and no child is started.
  if (piped && (pipe2(err, O_CLOEXEC) != 0 || (!options.outputTo && pipe2(out, O_CLOEXEC) != 0))) {
    CloseBoth(out);
    CloseBoth(err);
    return;
  }
  const int outputTo = options.outputTo.value_or(out[1]);
  std::vector<char*> argv = Pointers(words);
  std::vector<std::string> environment = options.environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp = Pointers(environment);
  // An empty environment option still gives the child an empty environment; only an absent one
  // passes this process's environ.
  char** const programEnvironment = options.environment ? envp.data() : environ;
  if (options.inChild) {
    pid_ = fork();
    if (pid_ == 0) {
      // Exit code 126 marks a failed redirection and 127 a failed execve.
      if (piped && (dup2(outputTo, STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0))
        _exit(126);
      options.inChild();
      execve(argv[0], argv.data(), programEnvironment);
      _exit(127);
    }
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (piped) {
      posix_spawn_file_actions_adddup2(&actions, outputTo, STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    }
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), programEnvironment) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // The parent closes its write ends so that its reads see end of file once the child has closed
  // its copies.
  if (out[1] >= 0) close(out[1]);
  if (err[1] >= 0) close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
  // A failed fork or spawn leaves no child, so the read ends are closed too and pid_ becomes -1.
  if (pid_ <= 0) {
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
    outFd_ = errFd_ = -1;
    pid_ = -1;
  }
}

ChildProcess::~ChildProcess() {
  // A child still running when the object is destroyed is killed and reaped, so no zombie is left.
  if (pid_ > 0 && !status_) Reap(true);
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

void ChildProcess::Signal(int signal) const {
  if (pid_ > 0 && !status_) kill(pid_, signal);
}

bool ChildProcess::ReadOutputs(milliseconds timeout) {
  pollfd watched[] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (outFd_ < 0 && errFd_ < 0) return false;
  // Returns false on a timeout or poll error; poll ignores an entry whose descriptor is negative.
  if (poll(watched, 2, PollMs(timeout)) <= 0) return false;
  bool came = false;
  for (int i = 0; i < 2; ++i) {
    if (watched[i].revents == 0) continue;
    int& fd = i == 0 ? outFd_ : errFd_;
    char chunk[4096];
    const ssize_t count = read(fd, chunk, sizeof chunk);
    // End of file or a read error closes that pipe and marks it -1; Wait stops draining once both
    // pipes are -1.
    if (count <= 0) {
      close(fd);
      fd = -1;
      continue;
    }
    (i == 0 ? out_ : err_).append(chunk, static_cast<std::size_t>(count));
    came = true;
  }
  return came;
}

bool ChildProcess::ExitedWithin(milliseconds timeout) const {
  // glibc 2.36's pidfd_open lacks C linkage in C++.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (ended < 0) return true;  // no descriptor to wait on: waitpid waits instead
  pollfd watched{ended, POLLIN, 0};
  // The pidfd becomes readable when the process ends.
  const bool exited = poll(&watched, 1, PollMs(timeout)) == 1;
  close(ended);
  return exited;
}

int ChildProcess::Wait(milliseconds patience) {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  const Clock::time_point deadline = Clock::now() + patience;
  while ((outFd_ >= 0 || errFd_ >= 0) && Left(deadline).count() > 0) ReadOutputs(Left(deadline));
  // The child counts as in time only if both pipes reached end of file and it exited before the
  // deadline. Otherwise Reap sends SIGKILL first and -1 is returned.
  const bool inTime = outFd_ < 0 && errFd_ < 0 && ExitedWithin(Left(deadline));
  const int status = Reap(!inTime);
  // A child killed here is not reported as having exited by itself.
  exited_ = exited_ && inTime;
  return inTime ? status : -1;
}

void ChildProcess::CloseOutput() {
  if (outFd_ >= 0) close(outFd_);
  outFd_ = -1;
}

int ChildProcess::WaitUnread(milliseconds timeout) {
  if (status_) return *status_;
  // Unlike Wait, this leaves the pipes unread and only waits for the exit.
  if (pid_ <= 0 || !ExitedWithin(timeout)) return -1;
  return Reap(false);
}

Ended ChildProcess::Finish(milliseconds patience) {
  const int status = Wait(patience);
  return {status, exited_, out_, err_};
}

int ChildProcess::Reap(bool kill) {
  if (kill) ::kill(pid_, SIGKILL);
  int status = 0;
  // Retries waitpid only when a signal interrupted it.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exited_ = WIFEXITED(status);
  // A child ended by a signal gets 128 plus the signal number: SIGKILL (9) gives 137, while
  // exit(3) gives 3.
  status_ = exited_ ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *status_;
}

Ended RunToEnd(std::vector<std::string> words, SpawnOptions options, milliseconds patience) {
  return ChildProcess(std::move(words), std::move(options)).Finish(patience);
}

HoldingProcess::HoldingProcess(const std::string& path) {
  int ready[2];
  int release[2];
  // The ready pipe carries the child's one-byte answer; the release pipe is closed by the parent
  // to end the child.
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  if (pipe2(release, O_CLOEXEC) != 0) {
    CloseBoth(ready);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Only calls that are safe after a fork: the parent has threads. Its own copy of the release
    // end must go, or the parent's closing it would not be seen.
    close(release[1]);
    close(ready[0]);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // The child opens the path itself, so the flock belongs to its own open file description and
    // lasts until it exits.
    const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    if (write(ready[1], &held, 1) != 1) _exit(1);
    char ignored;
    // Blocks until every write end is closed; the parent's end is closed by Release.
    while (read(release[0], &ignored, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  releaseFd_ = release[1];
  char held = 'n';
  // holding_ is true only if the child reported 'y'; a failed fork, or a child that died before
  // answering, leaves it false.
  holding_ = pid_ > 0 && read(ready[0], &held, 1) == 1 && held == 'y';
  close(ready[0]);
}

HoldingProcess::~HoldingProcess() {
  Release();
}

void HoldingProcess::Release() {
  if (releaseFd_ >= 0) close(releaseFd_);
  releaseFd_ = -1;
  // Closing the write end first makes the child's read return 0 so that it exits, which lets this
  // waitpid return.
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
  holding_ = false;
}

bool NobodyHolds(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // A nonblocking lock that succeeds means nobody else held it; closing the descriptor then drops
  // the lock taken here.
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

}  // namespace testsupport
