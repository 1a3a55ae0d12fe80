// The parts of ovrin-flash that each system gives its own body, checked alike on both: the
// package's SHA-256 (libcrypto on Linux, BCrypt on Windows) against the standard's vectors, and
// run ids from the system's randomness.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/flash/json_display.h"
#include "app/flash/package_digest.h"
#include "tests/support/temp_dir.h"

namespace flash {
namespace {

TEST(FlashSystemTest, PackageDigestIsTheStandardSha256) {
  const testsupport::TempDir folder;
  const struct {
    std::string bytes;
    const char* digest;
  } vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // Longer than one chunk of the file's reads.
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& vector : vectors) {
    platform::CFile file;
    ASSERT_TRUE(file.Open(folder.Write("bytes", vector.bytes), platform::CFile::modeRead));
    EXPECT_EQ(Sha256OfFile(file), vector.digest) << vector.bytes.size() << " bytes";
  }
}

TEST(FlashSystemTest, RunIdsAreRandomVersion4Uuids) {
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    const std::string id = NewRunId();
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
}

}  // namespace
}  // namespace flash
