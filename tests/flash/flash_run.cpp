#include "tests/flash/flash_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "tools/pkg/package_maker.h"

extern char** environ;

namespace flashtest {

FlashRun::FlashRun(const std::vector<std::string>& args, bool json) : json_(json) {
  std::vector<std::string> words{OVRIN_FLASH_PATH};
  if (json) words.emplace_back("--json");
  words.insert(words.end(), args.begin(), args.end());
  const devsimtest::SpawnedChild child = devsimtest::SpawnWithPipes(std::move(words));
  pid_ = child.pid;
  outFd_ = child.outFd;
  errFd_ = child.errFd;
}

FlashRun::~FlashRun() {
  if (exitStatus_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

// Reads what comes within `timeoutMs`; an output that has ended is closed and set to -1, which
// poll passes over.
void FlashRun::ReadMore(int timeoutMs) {
  pollfd watched[] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (poll(watched, 2, timeoutMs) <= 0) return;
  char chunk[4096];
  for (int i = 0; i < 2; ++i) {
    if (watched[i].revents == 0) continue;
    int& fd = i == 0 ? outFd_ : errFd_;
    const auto count = read(fd, chunk, sizeof chunk);
    if (count <= 0) {
      close(fd);
      fd = -1;
      continue;
    }
    (i == 0 ? pending_ : errors_).append(chunk, static_cast<std::size_t>(count));
  }
  for (std::size_t end; json_ && (end = pending_.find('\n')) != std::string::npos;) {
    events_.push_back(Json::parse(pending_.substr(0, end)));  // throws on a line that is not JSON
    pending_.erase(0, end + 1);
  }
}

Json FlashRun::WaitForEvent(const std::function<bool(const Json&)>& match, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (std::size_t next = 0;;) {
    for (; next < events_.size(); ++next) {
      if (match(events_[next])) return events_[next];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (outFd_ < 0 && errFd_ < 0)) return nullptr;
    ReadMore(static_cast<int>(left.count()));
  }
}

int FlashRun::WaitForExit(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (outFd_ >= 0 || errFd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    ReadMore(static_cast<int>(left.count()));
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitStatus_;
}

void FlashRun::Signal(int signal) const {
  kill(pid_, signal);
}

Json FlashRun::EndOf(const std::string& port) const {
  const std::vector<Json> ends = EventsOf(port, "end");
  return ends.empty() ? Json() : ends.back();
}

std::vector<Json> FlashRun::EventsOf(const std::string& port, const std::string& event) const {
  std::vector<Json> found;
  for (const Json& e : events_) {
    if (e.value("event", "") == event && e.value("port", "") == port) found.push_back(e);
  }
  return found;
}

std::string RunOnTerminal(const std::vector<std::string>& argv) {
  int terminal = -1;
  int side = -1;
  winsize size{.ws_row = 24, .ws_col = 200, .ws_xpixel = 0, .ws_ypixel = 0};
  if (openpty(&terminal, &side, nullptr, nullptr, &size) != 0) return {};
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, side, STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, terminal);
  pid_t pid = -1;
  posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(side);
  std::string screen;
  char chunk[4096];
  // A terminal whose last writer has gone reads as EIO.
  for (ssize_t count; (count = read(terminal, chunk, sizeof chunk)) > 0;) {
    screen.append(chunk, static_cast<std::size_t>(count));
  }
  close(terminal);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return screen;
}

std::function<bool(const Json&)> Named(const std::string& event, const std::string& port) {
  return [event, port](const Json& e) {
    return e.value("event", "") == event && (port.empty() || e.value("port", "") == port);
  };
}

std::string WritePackage(const std::string& folder, const std::string& kind,
                         const devsimtest::Bytes& image) {
  pkg::MakeOptions options;
  options.kind = pkg::FindPackageKind(kind);
  const std::string path = folder + "/" + kind + ".pkg";
  std::ofstream(path, std::ios::binary) << pkg::BuildPackage(options, image);
  return path;
}

devsimtest::Bytes FramesImage(int count, std::uint16_t length) {
  std::vector<devsimtest::Bytes> frames;
  for (int i = 0; i < count; ++i) {
    frames.push_back(devsimtest::MakeFrame(length, static_cast<std::uint8_t>(i + 1)));
  }
  return devsimtest::Join(frames);
}

const std::string& FreshLog(devsimtest::DevsimChild& device) {
  device.WaitForLog("\x01", 0, 50);  // nothing logs this: reads what has come
  return device.Log();
}

}  // namespace flashtest
