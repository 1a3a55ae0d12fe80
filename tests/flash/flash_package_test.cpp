// One package on a station: runs and inspections read it side by side, nothing changes it while
// it is loaded, and a package that cannot be opened is refused with the system's reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/file.h"
#include "tests/flash/flash_run.h"
#include "tests/support/package_fixture.h"

extern char** environ;

namespace flashtest {
namespace {

using testsupport::DevsimChild;

// Runs ovrin-pkg with `words`; its exit status.
int RunPkg(std::vector<std::string> words) {
  words.insert(words.begin(), OVRIN_PKG_PATH);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (spawned == 0) waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FlashPackageTest : public ::testing::Test {
 protected:
  testsupport::TempDir folder_;
};

// A second station (or a re-run) and an inspection use the package while a run has it loaded.
TEST_F(FlashPackageTest, RunsAndInspectionsShareOnePackage) {
  const testsupport::Bytes image = FramesImage(60, 254);
  const std::string package = WritePackage(folder_.PathOf(""), "kestrane", image);
  DevsimChild slow({"--pace", "--image-out", folder_.PathOf("slow.img")});
  DevsimChild quick({"--image-out", folder_.PathOf("quick.img")});
  FlashRun first({package, slow.PortPath()});
  ASSERT_FALSE(first.WaitForEvent(Named("frame", slow.PortPath())).is_null()) << first.Errors();

  FlashRun second({package, quick.PortPath()});
  EXPECT_EQ(second.WaitForExit(), 0) << second.Errors();
  EXPECT_EQ(testsupport::ReadFile(folder_.PathOf("quick.img")), image);
  EXPECT_EQ(RunPkg({"inspect", package}), 0);
  EXPECT_EQ(first.WaitForExit(), 0) << first.Errors();
}

// ovrin-pkg make over a package in use writes a new file and renames it into place: whoever has
// the old one open reads it whole and unchanged.
TEST_F(FlashPackageTest, AWriterNeverChangesAPackageInUse) {
  const std::string package = WritePackage(folder_.PathOf(""), "kestrane", FramesImage(4, 16));
  const std::string before = folder_.Write("before.pkg", "");
  std::filesystem::copy_file(package, before, std::filesystem::copy_options::overwrite_existing);
  platform::CFile loaded;
  ASSERT_TRUE(loaded.Open(package, platform::CFile::modeRead | platform::CFile::shareDenyWrite));

  ASSERT_EQ(RunPkg({"make", "--type", "keyboard", "--frames", "9:100", package}), 0);
  std::string held(loaded.GetLength(), '\0');
  loaded.SeekToBegin();
  held.resize(loaded.Read(held.data(), static_cast<std::uint32_t>(held.size())));
  const testsupport::Bytes old = testsupport::ReadFile(before);
  EXPECT_EQ(held, std::string(old.begin(), old.end()));
  EXPECT_NE(testsupport::ReadFile(package), old);
}

// " Please Choice a Update File" is the dialog's whole message for every such failure; the
// command adds what the system said and what it means.
TEST_F(FlashPackageTest, APackageThatCannotBeOpenedIsRefusedWithTheReason) {
  DevsimChild device({});
  const std::string held = WritePackage(folder_.PathOf(""), "keyboard", FramesImage(2, 8));
  platform::CFile dialog;  // the dialog's loaded package: shared with nobody
  ASSERT_TRUE(dialog.Open(held, platform::CFile::modeRead));
  const std::string fifo = folder_.PathOf("fifo.pkg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string errnoName;
    std::string reason;
  } cases[] = {
      {folder_.PathOf("missing.pkg"), "ENOENT", "No such file or directory"},
      {folder_.PathOf(""), "EISDIR", "a folder, not a package file"},
      {fifo, "EINVAL", "is a FIFO"},
      {held, "EBUSY", "another program holds it with no sharing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FlashRun run({c.path, device.PortPath()});
    EXPECT_EQ(run.WaitForExit(), 3);
    ASSERT_EQ(run.Events().size(), 1u) << run.Errors();
    const Json refused = run.Events()[0];
    EXPECT_EQ(refused["message"], " Please Choice a Update File\n");
    EXPECT_EQ(refused.value("cause", ""), "open-failed");
    EXPECT_EQ(refused.value("errno", ""), c.errnoName);
    EXPECT_NE(refused.value("reason", "").find(c.reason), std::string::npos) << refused;
    EXPECT_NE(run.Errors().find("refused: Please Choice a Update File ("), std::string::npos)
        << run.Errors();
    EXPECT_NE(run.Errors().find(c.reason), std::string::npos) << run.Errors();
  }
  EXPECT_EQ(FreshLog(device).find("speed from="), std::string::npos);
}

}  // namespace
}  // namespace flashtest
