// The application object: its title follows the executable's file name, the entry point runs
// InitInstance once and ends with the fixed exit code, and the updater started where no display
// can be reached says so.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/win_app.h"
#include "tests/support/numbered.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace ui {
namespace {

constexpr const char* kExpectedTitleVariable = "UI_TEST_EXPECTED_TITLE";

// Programs are spawned, not started through QProcess: ThreadSanitizer takes QProcess's vfork for
// a fork of this multi-threaded process and stops it at the next thread a later test starts.
using testsupport::Ended;
using testsupport::RunToEnd;

TEST(AppTitle, IsTheExecutableFileNameWithoutItsExtension) {
  if (const char* expected = std::getenv(kExpectedTitleVariable)) {
    EXPECT_EQ(framework::ExecutableTitle(), expected);
    return;
  }
  // Run this very test again from a copy named Tool.exe.
  const testsupport::TempDir dir;
  const QString renamed = QString::fromStdString(dir.PathOf("Tool.exe"));
  ASSERT_TRUE(QFile::copy(QStringLiteral("/proc/self/exe"), renamed));
  ASSERT_TRUE(QFile::setPermissions(renamed, QFile::ReadOwner | QFile::ExeOwner));
  const Ended copy = RunToEnd({"/usr/bin/env", std::string(kExpectedTitleVariable) + "=Tool",
                               renamed.toStdString(), "--gtest_filter=AppTitle.*"});
  ASSERT_TRUE(copy.exited);
  EXPECT_EQ(copy.status, 0) << copy.out;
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
    const Ended updater = RunToEnd(words);
    EXPECT_TRUE(updater.exited);  // not an abort
    EXPECT_EQ(updater.status, 1);
    EXPECT_EQ(updater.err,
              "ovrin-update: no display can be reached; the updater needs a graphical session "
              "(ovrin-flash updates from a terminal)\n");
    EXPECT_EQ(updater.out, "");
  }
}

}  // namespace
}  // namespace ui
