// The file object on every system: paths are UTF-8 whatever the system's own text, and a failure
// reads the same on both.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/package_fixture.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// A UTF-8 path as the file object takes it.
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

class FileTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
};

TEST_F(FileTest, PackageInAFolderNamedInChineseOpensAndReads) {
  const std::filesystem::path folder = std::filesystem::path(dir.PathOf("")) / u8"固件";
  std::filesystem::create_directory(folder);
  const std::filesystem::path file = folder / u8"更新.pkg";
  std::ofstream(file, std::ios::binary) << "FIRMWARE";

  CFile package;
  CFileException* error = nullptr;
  ASSERT_TRUE(package.Open(Utf8(file), CFile::modeRead, &error))
      << (error != nullptr ? error->what() : "");
  EXPECT_EQ(package.GetLength(), 8u);
  char bytes[16] = {};
  EXPECT_EQ(package.Read(bytes, sizeof bytes), 8u);
  EXPECT_EQ(std::string(bytes), "FIRMWARE");
  EXPECT_EQ(package.GetFilePath(), Utf8(file));
}

// The stop-icon box's sentence names the file and the reason in the same words on both systems.
TEST_F(FileTest, FailuresReadTheSameOnEverySystem) {
  const std::string held = dir.Write("held.pkg", "HELD");
  CFile holder;
  ASSERT_TRUE(holder.Open(held, CFile::modeRead));
  const std::string folder = dir.PathOf("folder");
  std::filesystem::create_directory(folder);

  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir.PathOf("missing.pkg"), "No such file or directory"},
      {folder, "Is a directory"},
      {held, "Device or resource busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CFile file;
    CFileException* error = nullptr;
    ASSERT_FALSE(file.Open(c.path, CFile::modeRead, &error));
    ASSERT_NE(error, nullptr);
    const std::unique_ptr<CFileException> owned(error);
    EXPECT_EQ(std::string(owned->what()),
              "An error occurred while accessing " + c.path + ".\n" + c.reason);
  }
}

// The dialog's package is shared with nobody; readers that share (ovrin-flash, ovrin-pkg inspect)
// open one package side by side, and none of them while it is held with no sharing.
TEST_F(FileTest, ReadersThatShareOpenTogetherAndNoOneElse) {
  const std::string path = dir.Write("shared.pkg", "SHARED");
  constexpr unsigned kAlone = CFile::modeRead;
  constexpr unsigned kShared = CFile::modeRead | CFile::shareDenyWrite;
  const struct {
    unsigned first;
    unsigned second;
    bool opens;
  } cases[] = {
      {kShared, kShared, true},
      {kShared, kAlone, false},
      {kAlone, kShared, false},
      {kAlone, kAlone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    CFile holder;
    ASSERT_TRUE(holder.Open(path, c.first));
    CFile second;
    CFileException* error = nullptr;
    EXPECT_EQ(second.Open(path, c.second, &error), c.opens);
    const std::unique_ptr<CFileException> owned(error);
    if (!c.opens) {
      ASSERT_NE(owned, nullptr);
      EXPECT_EQ(owned->osError(), EBUSY);
    }
  }
  // Once the holder is gone, the file opens with no sharing again.
  CFile alone;
  EXPECT_TRUE(alone.Open(path, kAlone));
}

}  // namespace
}  // namespace platform
