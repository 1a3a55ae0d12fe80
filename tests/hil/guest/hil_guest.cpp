// The rig's program inside the virtual machine: the worker driven as the dialog drives it (the
// harness of the end-to-end tests), the dialog itself operated as a technician would, and the
// port opened as the updater opens it, against a real kernel driver. It reports what the operator
// is told and what it saw, one "hil ..." line each, for the rig on the host to check next to the
// device's log.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "job/update_job.h"
#include "platform/cli/values.h"
#include "platform/runtime.h"
#include "platform/serial.h"
#include "platform/win32_kernel.h"
#include "tests/e2e/dialog_operator.h"
#include "tests/support/process.h"
#include "tests/support/worker_harness.h"
#include "ui/resource.h"

namespace hil {
namespace {

using Clock = std::chrono::steady_clock;
using Args = std::vector<std::string>;

// The unprivileged account of a Debian system.
constexpr uid_t kNobody = 65534;
// Longest wait for an adapter to come back after a replug; it takes about half a second.
constexpr auto kReplugPatience = std::chrono::seconds(30);
// Longest wait for the rig's cue on standard input.
constexpr int kCuePatienceMs = 120'000;

const Clock::time_point kStart = Clock::now();

long MsSince(Clock::time_point from) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

// One line per fact, written whole, so the rig never sees two interleaved.
void Report(const std::string& fact) {
  const std::string line = "hil " + fact + " t=" + std::to_string(MsSince(kStart)) + "\n";
  [[maybe_unused]] const auto written = write(STDOUT_FILENO, line.data(), line.size());
}

// A message's line breaks kept visible on one line.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

testsupport::Bytes Image(int frames, int size) {
  return testsupport::FramesOfLengths(std::vector<std::uint16_t>(static_cast<std::size_t>(frames),
                                                                 static_cast<std::uint16_t>(size)));
}

// What the operator was told by the latest job, the outcome, and whether the port was let go.
void ReportJob(testsupport::WorkerHarness& harness, long ms) {
  for (const std::string& call : harness.surfaceCalls()) Report("told=\"" + Escaped(call) + "\"");
  const bool complete = harness.surfaceCalls().empty() &&
                        harness.job().transferEnded.load(std::memory_order_acquire) &&
                        harness.job().progressCount.load() == 2 * harness.image().size() + 4;
  Report(std::string("outcome=") + (complete ? "complete" : "failed") +
         " ms=" + std::to_string(ms) +
         " port-closed=" + (harness.job().portHandle.load() == 0 ? "yes" : "no"));
  if (complete) harness.Complete();
}

// Runs the job; gives up (ending the process) when the worker has not come back in time.
void RunJob(testsupport::WorkerHarness& harness, int giveUpMs) {
  const auto started = Clock::now();
  auto cycle = std::async(std::launch::async, [&harness] { harness.RunUpdate(0); });
  if (cycle.wait_for(std::chrono::milliseconds(giveUpMs)) != std::future_status::ready) {
    Report("outcome=gave-up ms=" + std::to_string(MsSince(started)));
    std::fflush(nullptr);
    _exit(3);
  }
  ReportJob(harness, MsSince(started));
}

std::vector<std::string> UsbSerialNodes() {
  std::vector<std::string> nodes;
  for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
    if (entry.path().filename().string().starts_with("ttyUSB")) nodes.push_back(entry.path());
  }
  return nodes;
}

// Waits until `done` holds, woken by each node or link made, renamed or removed in /dev.
bool WaitInDev(const std::function<bool()>& done) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 ||
      inotify_add_watch(watch, "/dev", IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
    return false;
  }
  const auto deadline = Clock::now() + kReplugPatience;
  bool held = done();
  while (!held && Clock::now() < deadline) {
    pollfd watched{watch, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (poll(&watched, 1, static_cast<int>(std::max<long>(left.count(), 0))) > 0) {
      char events[4096];
      [[maybe_unused]] const auto count = read(watch, events, sizeof events);
    }
    held = done();
  }
  close(watch);
  return held;
}

// update PORT KIND FRAMES SIZE GIVE_UP_MS [replug]
int Update(const Args& args) {
  if (args.size() < 5) return 2;
  testsupport::WorkerHarness harness;
  harness.MapPort("COM1", args[0]);
  harness.UsePackage(args[1], Image(cli::NumberArgument(args[2], "FRAMES", 0),
                                    cli::NumberArgument(args[3], "SIZE", 0)));
  const int giveUpMs = cli::NumberArgument(args[4], "GIVE_UP_MS", 0);
  RunJob(harness, giveUpMs);
  if (args.size() < 6 || args[5] != "replug") return 0;
  // The adapter was pulled: wait for its node to go, tell the rig, and take whichever node it
  // comes back as.
  if (!WaitInDev([] { return UsbSerialNodes().empty(); })) {
    Report("replug=node-stayed");
    return 1;
  }
  Report("unplugged");
  std::string node;
  if (!WaitInDev([&node] {
        const auto nodes = UsbSerialNodes();
        if (!nodes.empty()) node = nodes.front();
        return !nodes.empty();
      })) {
    Report("replug=no-node");
    return 1;
  }
  Report("replugged node=" + node);
  harness.MapPort("COM1", node);
  RunJob(harness, giveUpMs);
  return 0;
}

// Whether the rig's cue (a line on standard input) has come; it is taken off the input.
bool CueTaken() {
  pollfd watched{STDIN_FILENO, POLLIN, 0};
  if (poll(&watched, 1, 0) <= 0) return false;
  char line[64];
  return read(STDIN_FILENO, line, sizeof line) > 0;
}

// dialog-close-on-cue PORT PACKAGE: the updater's dialog on the offscreen platform, operated as a
// technician would (Browse, COM01, Update) with COM01 on PORT; once the rig says so on standard
// input, the dialog is closed as the window's close button closes it.
int DialogCloseOnCue(const Args& args) {
  if (args.size() < 2) return 2;
  int argc = 1;
  char name[] = "hil_guest";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  e2e::ResolvePorts(args[0]);
  Clock::time_point cued;
  {
    e2e::DialogOperator dialog(e2e::ComposeUpdater());
    if (!dialog.Browse(args[1])) {
      Report("browse=failed");
      return 1;
    }
    dialog.SelectPort(0);
    dialog.PressUpdate();
    Report("waiting-for-cue");
    if (!dialog.WaitUntil(CueTaken, kCuePatienceMs)) {
      Report("cue=missing");
      return 1;
    }
    cued = Clock::now();
    dialog.Window()->close();
    Report("dialog-closed ms=" + std::to_string(MsSince(cued)));
  }
  Report("ended ms=" + std::to_string(MsSince(cued)));
  return 0;
}

// What a /dev path is now: the node a link names, "none" when nothing is there, or "node".
std::string LinkTarget(const std::string& path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(path, error);
  if (!error) return target.filename().string();
  return std::filesystem::exists(std::filesystem::symlink_status(path)) ? "node" : "none";
}

// Whether PATH is now what `wanted` says: a link naming that node, "any" link, or "none".
bool LinkIs(const std::string& path, const std::string& wanted) {
  const std::string target = LinkTarget(path);
  return wanted == "any" ? target != "none" && target != "node" : target == wanted;
}

// wait-link PATH NODE|any|none: waits until the link PATH names NODE (with "any", any node), or
// for "none" until nothing is at PATH (a link or a node gone).
int WaitLink(const Args& args) {
  if (args.size() < 2) return 2;
  Report("watching " + args[0]);
  const bool reached = WaitInDev([&args] { return LinkIs(args[0], args[1]); });
  Report("link=" + args[0] + " target=" + LinkTarget(args[0]) + (reached ? "" : " waited-out"));
  return reached ? 0 : 1;
}

// dialog PACKAGE COM<nn>: the updater's dialog on the offscreen platform, operated as a
// technician would (Browse, the port chosen by its name in the list, Update), with the
// updater's own COM name resolution; reports where the port led and what the operator is told.
int DialogUpdate(const Args& args) {
  if (args.size() < 2) return 2;
  const std::string& portName = args[1];
  const int number = cli::ComNameArgument(portName);
  int argc = 1;
  char name[] = "hil_guest";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  // No resolver installed: COM names lead where the updater's own resolution takes them.
  e2e::DialogOperator dialog(e2e::ComposeUpdater());
  if (!dialog.Browse(args[0])) {
    Report("browse=failed");
    return 1;
  }
  dialog.SelectPort(number - 1);
  const auto* ports = dialog.Window()->findChild<QComboBox*>(QString::number(ui::IDC_COM_PORT));
  const std::string path = win::DefaultPortResolver("COM" + std::to_string(number));
  Report("chosen=" + ports->currentText().toStdString() + " path=" + path +
         " node=" + LinkTarget(path));
  dialog.PressUpdate();
  const std::optional<e2e::ShownMessage> message = dialog.NextMessage();
  Report("told=\"" + (message ? Escaped(message->text.toStdString()) : "none") + "\"");
  return message ? 0 : 1;
}

win::HANDLE OpenAsTheUpdater(const std::string& path) {
  platform::InstallRuntime(platform::WithPortResolver(
      [path](std::string_view name) { return name == "COM1" ? path : std::string(); }));
  return win::CreateFileA("COM1", win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                          win::OPEN_EXISTING, win::FILE_FLAG_OVERLAPPED, 0);
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  return std::getline(in, line) ? line : "none";
}

// The driver's low-latency flag and, for a USB adapter, its latency timer in milliseconds.
std::string LatencyState(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename();
  std::string state =
      "latency_timer=" + ReadFirstLine("/sys/class/tty/" + name + "/device/latency_timer");
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  serial_struct serial{};
  const bool read = fd >= 0 && ioctl(fd, TIOCGSERIAL, &serial) == 0;
  if (fd >= 0) close(fd);
  state += " low_latency=" +
           (read ? std::to_string((serial.flags & ASYNC_LOW_LATENCY) != 0 ? 1 : 0) : "none");
  return state;
}

// Puts the port back to the driver's defaults (low latency off, FTDI latency timer 16 ms), so
// that what an earlier program left cannot pass for what the updater does.
void ResetLatency(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename();
  std::ofstream("/sys/class/tty/" + name + "/device/latency_timer") << "16\n";
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  serial_struct serial{};
  if (fd >= 0 && ioctl(fd, TIOCGSERIAL, &serial) == 0) {
    serial.flags &= ~ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
  }
  if (fd >= 0) close(fd);
}

// low-latency PORT: the port's latency while the updater holds it, and after it let go.
int LowLatency(const Args& args) {
  if (args.empty()) return 2;
  ResetLatency(args[0]);
  Report("before " + LatencyState(args[0]));
  const win::HANDLE port = OpenAsTheUpdater(args[0]);
  if (port == win::INVALID_HANDLE_VALUE) {
    Report("open=failed error=" + std::to_string(win::GetLastError()));
    return 1;
  }
  Report("open " + LatencyState(args[0]));
  win::CloseHandle(port);
  Report("closed " + LatencyState(args[0]));
  return 0;
}

// Runs this program again with `args` and waits for it; it reports on this one's output.
int RunSelf(Args args) {
  args.insert(args.begin(), "/proc/self/exe");
  return testsupport::RunToEnd(std::move(args), {.inheritOutput = true}).status;
}

// second-opener PATH as-nobody|as-updater|plain: one more program reaching for the port.
int SecondOpener(const Args& args) {
  if (args.size() < 2) return 2;
  const std::string& path = args[0];
  const std::string& how = args[1];
  if (how == "as-updater") {
    const win::HANDLE port = OpenAsTheUpdater(path);
    Report("second-opener=root-updater " +
           (port == win::INVALID_HANDLE_VALUE
                ? "refused error=" + std::to_string(win::GetLastError())
                : std::string("opened")));
    return 0;
  }
  if (how == "as-nobody" && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
    Report("second-opener=nobody setuid-failed");
    return 1;
  }
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  const int openError = errno;
  std::string fact = "second-opener=" + std::string(how == "as-nobody" ? "nobody" : "root-plain") +
                     (fd >= 0 ? " opened" : std::string(" errno=") + strerrorname_np(openError));
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    fact += std::string(" flock=") + strerrorname_np(errno);
  }
  if (fd >= 0) close(fd);
  Report(fact);
  return 0;
}

// exclusive PORT: while the updater holds the port, a non-root program, a second updater run by
// root, and a root program that takes no lock each reach for it.
int Exclusive(const Args& args) {
  if (args.empty()) return 2;
  const std::string& path = args[0];
  // Open to everyone, so that only the port being held can keep the non-root program out.
  chmod(path.c_str(), 0666);
  const win::HANDLE port = OpenAsTheUpdater(path);
  if (port == win::INVALID_HANDLE_VALUE) {
    Report("open=failed error=" + std::to_string(win::GetLastError()));
    return 1;
  }
  for (const char* how : {"as-nobody", "as-updater", "plain"})
    RunSelf({"second-opener", path, how});
  win::CloseHandle(port);
  return 0;
}

const std::map<std::string, std::function<int(const Args&)>> kCommands = {
    {"update", Update},
    {"dialog-close-on-cue", DialogCloseOnCue},
    {"dialog", DialogUpdate},
    {"wait-link", WaitLink},
    {"low-latency", LowLatency},
    {"exclusive", Exclusive},
    {"second-opener", SecondOpener},
};

}  // namespace
}  // namespace hil

int main(int argc, char** argv) {
  const auto command = argc > 1 ? hil::kCommands.find(argv[1]) : hil::kCommands.end();
  if (command == hil::kCommands.end()) {
    std::fprintf(stderr,
                 "usage: hil_guest update PORT KIND FRAMES SIZE GIVE_UP_MS [replug]\n"
                 "       hil_guest dialog-close-on-cue PORT PACKAGE\n"
                 "       hil_guest dialog PACKAGE COM<nn>\n"
                 "       hil_guest wait-link PATH NODE|any|none\n"
                 "       hil_guest low-latency PORT\n"
                 "       hil_guest exclusive PORT\n");
    return 2;
  }
  try {
    const int status = command->second(hil::Args(argv + 2, argv + argc));
    if (status == 2) std::fprintf(stderr, "hil_guest %s: missing arguments\n", argv[1]);
    return status;
  } catch (const std::exception& error) {  // a bad number or COM name, a package not made
    std::fprintf(stderr, "hil_guest %s: %s\n", argv[1], error.what());
    return 2;
  }
}
