/*
 * Runs the simulator as a child process and drives the updater's side of its port with plain POSIX
 * calls. DevsimChild starts the program with --exit-with-parent and the test's switches, and reads
 * the first output line as the port path. After that it hands out later lines and searches the
 * log, both read through ChildProcess. PortEnd opens a port path nonblocking and raw, then sends
 * or receives bytes, waiting in poll for no longer than a timeout.
 */
#include "tests/support/devsim_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tests/support/temp_dir.h"

namespace testsupport {
namespace {

std::vector<std::string> DevsimWords(const std::vector<std::string>& switches) {
  std::vector<std::string> words{OVRIN_DEVSIM_PATH, "--exit-with-parent"};
  words.insert(words.end(), switches.begin(), switches.end());
  return words;
}

}  // namespace

DevsimChild::DevsimChild(const std::vector<std::string>& switches)
    : process_(DevsimWords(switches)) {
  // Blocks until the simulator prints its first line or the patience runs out; in the second case
  // portPath_ is empty.
  portPath_ = NextOutputLine();
}

DevsimChild::~DevsimChild() {
  Terminate();
}

std::string DevsimChild::NextOutputLine(int timeoutMs) {
  // Searches only past outputTaken_, so lines already handed out are not returned again.
  const auto lineEnd = [this] { return process_.Out().find('\n', outputTaken_); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Stops reading when a whole line is in, when the output pipe has closed, or at the deadline; a
  // partial line stays for the next call.
  while (lineEnd() == std::string::npos && process_.OutFd() >= 0 &&
         std::chrono::steady_clock::now() < deadline) {
    process_.ReadOutputs(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
  }
  const std::size_t end = lineEnd();
  if (end == std::string::npos) return {};
  std::string line = process_.Out().substr(outputTaken_, end - outputTaken_);
  // Skips the newline too: output "a\nb\n" yields "a", then "b".
  outputTaken_ = end + 1;
  return line;
}

std::size_t DevsimChild::WaitForLog(std::string_view text, std::size_t from, int timeoutMs) {
  // The timeout bounds each wait for new output, not the whole search: it gives up only after
  // timeoutMs pass with nothing arriving on either pipe.
  while (process_.Err().find(text, from) == std::string::npos) {
    if (!process_.ReadOutputs(std::chrono::milliseconds(timeoutMs))) return std::string::npos;
  }
  // Returns the index just past the match, which can be passed back as `from` to find the next
  // occurrence.
  return process_.Err().find(text, from) + text.size();
}

int DevsimChild::Terminate() {
  process_.Signal(SIGTERM);
  return process_.Wait(std::chrono::milliseconds(kPatienceMs));
}

int DevsimChild::WaitForExit(int timeoutMs) {
  return process_.Wait(std::chrono::milliseconds(timeoutMs));
}

PortEnd::PortEnd(const std::string& path, speed_t speed) {
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Settings are applied only when the open succeeded; IsOpen reports which case applies.
  if (fd_ >= 0) SetSpeed(speed);
}

PortEnd::~PortEnd() {
  if (fd_ >= 0) close(fd_);
}

void PortEnd::SetSpeed(speed_t speed) {
  termios settings{};
  tcgetattr(fd_, &settings);
  // tcgetattr runs first, so cfmakeraw edits the line's current settings, switching off echo, line
  // editing and character translation.
  cfmakeraw(&settings);
  cfsetspeed(&settings, speed);
  tcsetattr(fd_, TCSANOW, &settings);
}

bool PortEnd::Send(std::span<const std::uint8_t> bytes) {
  pollfd watched{fd_, POLLOUT, 0};
  // A short write keeps the rest of the span. EAGAIN on the nonblocking descriptor waits for room
  // for up to kPatienceMs; any other error, or a poll timeout, gives up.
  while (!bytes.empty()) {
    const auto count = write(fd_, bytes.data(), bytes.size());
    if (count > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(count));
    } else if (count < 0 && errno != EAGAIN) {
      return false;
    } else if (poll(&watched, 1, kPatienceMs) <= 0) {
      return false;
    }
  }
  return true;
}

Bytes PortEnd::Receive(std::size_t count, int timeoutMs) {
  Bytes received;
  pollfd watched{fd_, POLLIN, 0};
  // Ends when the line stays quiet for timeoutMs, on a hang-up without data, or on end of file or
  // an error from read.
  while (received.size() < count && poll(&watched, 1, timeoutMs) > 0 &&
         (watched.revents & POLLIN) != 0) {
    std::uint8_t chunk[256];
    // Reads at most what is still wanted, in chunks of up to 256 bytes, so it never returns more
    // than `count`.
    const auto got = read(fd_, chunk, std::min(sizeof chunk, count - received.size()));
    if (got <= 0) break;
    received.insert(received.end(), chunk, chunk + got);
  }
  return received;
}

Bytes ReadFile(const std::string& path) {
  const std::string contents = FileContents(path);
  return {contents.begin(), contents.end()};
}

}  // namespace testsupport
