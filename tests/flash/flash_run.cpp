/*
 * Runs ovrin-flash as a child process and turns its standard output into parsed JSON events as
 * they arrive, and runs any program on a pseudo-terminal, keeping all it writes. Every FlashRun
 * wait goes through ReadMore, which reads both outputs and parses each whole line past `parsed_`,
 * so `events_` only grows and EndOf and EventsOf see only what has been read. TerminalRun holds
 * the master side of a pty whose other side is the child's standard output; reading stops once
 * that side has no writer left.
 */
#include "tests/flash/flash_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

namespace flashtest {

namespace {

std::vector<std::string> FlashWords(const std::vector<std::string>& args, bool json) {
  // The program path comes first, then --json, then the test's arguments.
  std::vector<std::string> words{OVRIN_FLASH_PATH};
  if (json) words.emplace_back("--json");
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

}  // namespace

FlashRun::FlashRun(const std::vector<std::string>& args, bool json)
    : process_(FlashWords(args, json)), json_(json) {}

FlashRun::~FlashRun() = default;

// Reads what comes within `timeoutMs`, and takes each whole line of JSON output as an event.
void FlashRun::ReadMore(int timeoutMs) {
  process_.ReadOutputs(std::chrono::milliseconds(timeoutMs));
  const std::string& out = process_.Out();
  // With json off nothing is parsed. A partial last line waits for the next call: from "a\nb", "a"
  // is parsed, `parsed_` becomes 2 and "b" stays.
  for (std::size_t end; json_ && (end = out.find('\n', parsed_)) != std::string::npos;) {
    events_.push_back(
        Json::parse(out.substr(parsed_, end - parsed_)));  // throws on a line that is not JSON
    parsed_ = end + 1;
  }
}

Json FlashRun::WaitForEvent(const std::function<bool(const Json&)>& match, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Each call scans from the first event, so an event an earlier call returned can be returned
  // again.
  for (std::size_t next = 0;;) {
    for (; next < events_.size(); ++next) {
      if (match(events_[next])) return events_[next];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Both descriptors closed means all output has been read and no event can still come.
    if (left.count() <= 0 || (process_.OutFd() < 0 && process_.ErrFd() < 0)) return nullptr;
    ReadMore(static_cast<int>(left.count()));
  }
}

int FlashRun::WaitForExit(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Output is drained before the wait, so no event is lost and the child never blocks on a full
  // pipe.
  while (process_.OutFd() >= 0 || process_.ErrFd() >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Gives up without reaping the child.
    if (left.count() <= 0) return -1;
    ReadMore(static_cast<int>(left.count()));
  }
  return process_.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now()));
}

void FlashRun::Signal(int signal) const {
  process_.Signal(signal);
}

void FlashRun::ShrinkOutputPipe(int bytes) const {
  // The result is ignored; if the size cannot be set, the pipe keeps its old size.
  fcntl(process_.OutFd(), F_SETPIPE_SZ, bytes);
}

int FlashRun::WaitForExitUnread(int timeoutMs) {
  // Nothing is read, so `events_` and the output text stay as they were.
  return process_.WaitUnread(std::chrono::milliseconds(timeoutMs));
}

void FlashRun::CloseOutput() {
  process_.CloseOutput();
}

Json FlashRun::EndOf(const std::string& port) const {
  return flashtest::EndOf(events_, port);
}

std::vector<Json> FlashRun::EventsOf(const std::string& port, const std::string& event) const {
  return flashtest::EventsOf(events_, port, event);
}

TerminalRun::TerminalRun(const std::vector<std::string>& argv, unsigned short columns,
                         unsigned short rows) {
  // The slave side, handed to the child as its standard output.
  int side = -1;
  // The size the child sees as its terminal: `columns` by `rows`.
  winsize size{.ws_row = rows, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
  // On failure `terminal_` stays -1 and no program starts: Signal does nothing and WaitForEnd
  // reports -1.
  if (openpty(&terminal_, &side, nullptr, nullptr, &size) != 0) return;
  // Keeps the master side out of the spawned program.
  fcntl(terminal_, F_SETFD, FD_CLOEXEC);
  program_ = std::make_unique<testsupport::ChildProcess>(
      argv, testsupport::SpawnOptions{.outputTo = side});
  // After this the child holds the only copy of the slave side, so once it exits, reading the
  // master ends.
  close(side);
}

TerminalRun::~TerminalRun() {
  program_.reset();  // killed and reaped if it is still running
  if (terminal_ >= 0) close(terminal_);
}

// False once the terminal has no writer left (it reads as EIO) or nothing came in time.
bool TerminalRun::ReadMore(int timeoutMs) {
  pollfd watched{terminal_, POLLIN, 0};
  // Each call does at most one read of up to 4096 bytes.
  if (poll(&watched, 1, timeoutMs) <= 0) return false;
  char chunk[4096];
  const ssize_t count = read(terminal_, chunk, sizeof chunk);
  if (count <= 0) return false;
  written_.append(chunk, static_cast<std::size_t>(count));
  return true;
}

bool TerminalRun::WaitFor(const std::function<bool(const std::string&)>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done(written_)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // On timeout or end of output, one last check of `done` decides the result.
    if (left.count() <= 0 || !ReadMore(static_cast<int>(left.count()))) return done(written_);
  }
  return true;
}

const std::string& TerminalRun::WaitForEnd(int& status) {
  // Reads until the terminal ends or nothing comes for 90 seconds.
  while (ReadMore(90'000)) {
  }
  status = program_ ? program_->Wait() : -1;
  return written_;
}

void TerminalRun::Signal(int signal) const {
  if (program_) program_->Signal(signal);
}

std::string RunOnTerminal(const std::vector<std::string>& argv) {
  TerminalRun run(argv, 200, 24);
  int status = 0;
  return run.WaitForEnd(status);
}

const std::string& FreshLog(testsupport::DevsimChild& device) {
  device.WaitForLog("\x01", 0, 50);  // nothing logs this: reads what has come
  return device.Log();
}

}  // namespace flashtest
