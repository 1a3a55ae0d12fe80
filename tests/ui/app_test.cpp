// The application object: its title follows the executable's file name, the entry point runs
// InitInstance once and ends with the fixed exit code, and the updater started where no display
// can be reached says so.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/win_app.h"
#include "tests/support/devsim_child.h"
#include "tests/support/numbered.h"

namespace ui {
namespace {

constexpr const char* kExpectedTitleVariable = "UI_TEST_EXPECTED_TITLE";
constexpr auto kProgramPatience = std::chrono::seconds(60);

// How a program run to its end ended, and what it wrote.
struct Ran {
  bool exited = false;  // false: ended by a signal, or stopped after the patience ran out
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `words` (env(1) first, to set the program's environment) to its end. Spawned, not started
// through QProcess: ThreadSanitizer takes QProcess's vfork for a fork of this multi-threaded
// process and stops it at the next thread a later test starts.
Ran RunToEnd(std::vector<std::string> words) {
  const devsimtest::SpawnedChild child = devsimtest::SpawnWithPipes(std::move(words));
  Ran ran;
  const auto deadline = std::chrono::steady_clock::now() + kProgramPatience;
  std::vector<pollfd> open{{child.outFd, POLLIN, 0}, {child.errFd, POLLIN, 0}};
  while (child.pid > 0 && !open.empty() && std::chrono::steady_clock::now() < deadline) {
    poll(open.data(), open.size(), 100);
    for (auto fd = open.begin(); fd != open.end();) {
      char buffer[4096];
      const ssize_t length = fd->revents != 0 ? read(fd->fd, buffer, sizeof buffer) : -1;
      if (length > 0) (fd->fd == child.outFd ? ran.out : ran.err).append(buffer, length);
      fd = length == 0 ? open.erase(fd) : fd + 1;
    }
  }
  if (!open.empty() && child.pid > 0) kill(child.pid, SIGKILL);
  int status = 0;
  if (child.pid > 0) waitpid(child.pid, &status, 0);
  ran.exited = child.pid > 0 && open.empty() && WIFEXITED(status);
  ran.exitCode = ran.exited ? WEXITSTATUS(status) : -1;
  close(child.outFd);
  close(child.errFd);
  return ran;
}

TEST(AppTitle, IsTheExecutableFileNameWithoutItsExtension) {
  if (const char* expected = std::getenv(kExpectedTitleVariable)) {
    EXPECT_EQ(framework::ExecutableTitle(), expected);
    return;
  }
  // Run this very test again from a copy named Tool.exe.
  QTemporaryDir dir;
  const QString renamed = QDir(dir.path()).filePath(QStringLiteral("Tool.exe"));
  ASSERT_TRUE(QFile::copy(QStringLiteral("/proc/self/exe"), renamed));
  ASSERT_TRUE(QFile::setPermissions(renamed, QFile::ReadOwner | QFile::ExeOwner));
  const Ran copy = RunToEnd({"/usr/bin/env", std::string(kExpectedTitleVariable) + "=Tool",
                             renamed.toStdString(), "--gtest_filter=AppTitle.*"});
  ASSERT_TRUE(copy.exited);
  EXPECT_EQ(copy.exitCode, 0) << copy.out;
}

class ProbeApp : public framework::CWinApp {
 public:
  int initialised = 0;
  framework::BOOL InitInstance() override {
    ++initialised;
    return framework::FALSE;
  }
};

TEST(AppEntry, RunsInitInstanceOnceAndEndsWithTheFixedCode) {
  ProbeApp app;
  EXPECT_EQ(framework::AfxGetApp(), &app);
  EXPECT_EQ(app.Title(), framework::ExecutableTitle());
  char name[] = "ignored";
  char option[] = "--any-option";
  char* argv[] = {name, option, nullptr};
  EXPECT_EQ(framework::AfxWinMain(2, argv), 0);
  EXPECT_EQ(app.initialised, 1);
}

// A display number at which no X server listens: neither its socket file nor its abstract socket.
int UnreachableDisplay() {
  std::ifstream table("/proc/net/unix");
  const std::string sockets{std::istreambuf_iterator<char>(table), {}};
  for (int number = 97;; ++number) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    if (!std::filesystem::exists(socket) && sockets.find(socket + '\n') == std::string::npos) {
      return number;
    }
  }
}

TEST(AppStart, WhereNoDisplayCanBeReachedTheUpdaterSaysSoInOneLineAndEndsWithOne) {
  const struct {
    const char* where;
    std::optional<std::string> display;
  } cases[] = {
      {"no display named", std::nullopt},
      {"a display with nothing there", testsupport::Numbered(":", UnreachableDisplay())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    std::vector<std::string> words{"/usr/bin/env", "-u", "QT_QPA_PLATFORM", "-u",
                                   "DISPLAY",      "-u", "WAYLAND_DISPLAY"};
    if (c.display) words.push_back("DISPLAY=" + *c.display);
    words.push_back(OVRIN_UPDATE_PATH);
    const Ran updater = RunToEnd(words);
    EXPECT_TRUE(updater.exited);  // not an abort
    EXPECT_EQ(updater.exitCode, 1);
    EXPECT_EQ(updater.err,
              "ovrin-update: no display can be reached; the updater needs a graphical session "
              "(ovrin-flash updates from a terminal)\n");
    EXPECT_EQ(updater.out, "");
  }
}

}  // namespace
}  // namespace ui
