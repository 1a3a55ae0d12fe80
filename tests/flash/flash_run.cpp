#include "tests/flash/flash_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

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

void FlashRun::ShrinkOutputPipe(int bytes) const {
  fcntl(outFd_, F_SETPIPE_SZ, bytes);
}

int FlashRun::WaitForExitUnread(int timeoutMs) {
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  pollfd watched{process, POLLIN, 0};
  const bool ended = process >= 0 && poll(&watched, 1, timeoutMs) > 0;
  if (process >= 0) close(process);
  if (!ended) return -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitStatus_;
}

void FlashRun::CloseOutput() {
  if (outFd_ >= 0) close(outFd_);
  outFd_ = -1;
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

TerminalRun::TerminalRun(const std::vector<std::string>& argv, unsigned short columns,
                         unsigned short rows) {
  int side = -1;
  winsize size{.ws_row = rows, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
  if (openpty(&terminal_, &side, nullptr, nullptr, &size) != 0) return;
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, side, STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, terminal_);
  if (posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(side);
}

TerminalRun::~TerminalRun() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (terminal_ >= 0) close(terminal_);
}

// False once the terminal has no writer left (it reads as EIO) or nothing came in time.
bool TerminalRun::ReadMore(int timeoutMs) {
  pollfd watched{terminal_, POLLIN, 0};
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
    if (left.count() <= 0 || !ReadMore(static_cast<int>(left.count()))) return done(written_);
  }
  return true;
}

const std::string& TerminalRun::WaitForEnd(int& status) {
  while (ReadMore(90'000)) {
  }
  int wait = 0;
  waitpid(pid_, &wait, 0);
  pid_ = -1;
  status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
  return written_;
}

void TerminalRun::Signal(int signal) const {
  kill(pid_, signal);
}

std::string RunOnTerminal(const std::vector<std::string>& argv) {
  TerminalRun run(argv, 200, 24);
  int status = 0;
  return run.WaitForEnd(status);
}

namespace {

// The members an event of the format has: name to type ("string", "integer", "number", "array",
// "object", "string or null"), and whether it must be there.
struct Member {
  std::string type;
  bool required = true;
};
using EventFormat = std::map<std::string, Member>;

// The README's table of events: "| `name` | required members | optional members | when |", and
// the row "| every event | ... |" whose members all events have.
std::map<std::string, EventFormat> DocumentedFormat() {
  std::ifstream readme(OVRIN_FLASH_README);
  const std::regex row(R"(^\| (`[a-z-]+`|every event) \|([^|]*)\|([^|]*)\|)");
  const std::regex member(R"(`([a-z_0-9]+)` (string or null|string|integer|number|array|object))");
  std::map<std::string, EventFormat> format;
  EventFormat common;
  for (std::string line; std::getline(readme, line);) {
    std::smatch cells;
    if (!std::regex_search(line, cells, row)) continue;
    const std::string name =
        cells[1].str() == "every event" ? "" : cells[1].str().substr(1, cells[1].length() - 2);
    EventFormat& members = name.empty() ? common : format[name];
    for (int column : {2, 3}) {
      const std::string text = cells[column].str();
      for (std::sregex_iterator at(text.begin(), text.end(), member), end; at != end; ++at) {
        members[(*at)[1].str()] = Member{(*at)[2].str(), column == 2};
      }
    }
  }
  for (auto& [name, members] : format) members.insert(common.begin(), common.end());
  return format;
}

bool HasType(const Json& value, const std::string& type) {
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  return value.is_string() || value.is_null();
}

}  // namespace

std::vector<std::string> FormatProblems(const Json& event) {
  static const std::map<std::string, EventFormat> format = DocumentedFormat();
  const std::string name = event.value("event", "");
  const auto known = format.find(name);
  if (known == format.end()) return {"no such event in the README: '" + name + "'"};
  std::vector<std::string> problems;
  for (const auto& [member, expected] : known->second) {
    if (!event.contains(member)) {
      if (expected.required) problems.push_back(name + ": no " + member);
    } else if (!HasType(event[member], expected.type)) {
      problems.push_back(name + ": " + member + " is not " + expected.type);
    }
  }
  for (const auto& [member, value] : event.items()) {
    if (!known->second.contains(member)) problems.push_back(name + ": undocumented " + member);
  }
  return problems;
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
