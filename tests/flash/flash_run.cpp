#include "tests/flash/flash_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "tools/pkg/package_maker.h"

namespace flashtest {

namespace {

std::vector<std::string> FlashWords(const std::vector<std::string>& args, bool json) {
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
  for (std::size_t end; json_ && (end = out.find('\n', parsed_)) != std::string::npos;) {
    events_.push_back(
        Json::parse(out.substr(parsed_, end - parsed_)));  // throws on a line that is not JSON
    parsed_ = end + 1;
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
    if (left.count() <= 0 || (process_.OutFd() < 0 && process_.ErrFd() < 0)) return nullptr;
    ReadMore(static_cast<int>(left.count()));
  }
}

int FlashRun::WaitForExit(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (process_.OutFd() >= 0 || process_.ErrFd() >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    ReadMore(static_cast<int>(left.count()));
  }
  return process_.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now()));
}

void FlashRun::Signal(int signal) const {
  process_.Signal(signal);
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
  fcntl(terminal, F_SETFD, FD_CLOEXEC);
  testsupport::ChildProcess program(argv, {.outputTo = side});
  close(side);
  std::string screen;
  char chunk[4096];
  // A terminal whose last writer has gone reads as EIO.
  for (ssize_t count; (count = read(terminal, chunk, sizeof chunk)) > 0;) {
    screen.append(chunk, static_cast<std::size_t>(count));
  }
  close(terminal);
  program.Wait();
  return screen;
}

std::function<bool(const Json&)> Named(const std::string& event, const std::string& port) {
  return [event, port](const Json& e) {
    return e.value("event", "") == event && (port.empty() || e.value("port", "") == port);
  };
}

std::string WritePackage(const std::string& folder, const std::string& kind,
                         const testsupport::Bytes& image) {
  pkg::MakeOptions options;
  options.kind = pkg::FindPackageKind(kind);
  const std::string path = folder + "/" + kind + ".pkg";
  std::ofstream(path, std::ios::binary) << pkg::BuildPackage(options, image);
  return path;
}

testsupport::Bytes FramesImage(int count, std::uint16_t length) {
  std::vector<testsupport::Bytes> frames;
  for (int i = 0; i < count; ++i) {
    frames.push_back(testsupport::MakeFrame(length, static_cast<std::uint8_t>(i + 1)));
  }
  return testsupport::Join(frames);
}

const std::string& FreshLog(testsupport::DevsimChild& device) {
  device.WaitForLog("\x01", 0, 50);  // nothing logs this: reads what has come
  return device.Log();
}

}  // namespace flashtest
