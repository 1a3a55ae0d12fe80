// The application object: its title follows the executable's file name, the entry point runs
// InitInstance once and ends with the fixed exit code, and the updater started where no display
// can be reached says so.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/framework/win_app.h"

namespace ui {
namespace {

constexpr const char* kExpectedTitleVariable = "UI_TEST_EXPECTED_TITLE";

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
  QProcess copy;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(kExpectedTitleVariable, QStringLiteral("Tool"));
  copy.setProcessEnvironment(environment);
  copy.start(renamed, {QStringLiteral("--gtest_filter=AppTitle.*")});
  ASSERT_TRUE(copy.waitForFinished(60000));
  EXPECT_EQ(copy.exitCode(), 0) << copy.readAllStandardOutput().toStdString();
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
    std::optional<QString> display;
  } cases[] = {
      {"no display named", std::nullopt},
      {"a display with nothing there", QStringLiteral(":%1").arg(UnreachableDisplay())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
      environment.remove(QString::fromLatin1(name));
    }
    if (c.display) environment.insert(QStringLiteral("DISPLAY"), *c.display);
    QProcess updater;
    updater.setProcessEnvironment(environment);
    updater.start(QStringLiteral(OVRIN_UPDATE_PATH), {});
    ASSERT_TRUE(updater.waitForFinished(60000));
    EXPECT_EQ(updater.exitStatus(), QProcess::NormalExit);  // not an abort
    EXPECT_EQ(updater.exitCode(), 1);
    EXPECT_EQ(updater.readAllStandardError().toStdString(),
              "ovrin-update: no display can be reached; the updater needs a graphical session "
              "(ovrin-flash updates from a terminal)\n");
    EXPECT_TRUE(updater.readAllStandardOutput().isEmpty());
  }
}

}  // namespace
}  // namespace ui
