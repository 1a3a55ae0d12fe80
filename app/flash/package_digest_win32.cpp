// SHA-256 through the system's own provider (BCrypt), which every Windows since Vista has.
#include <array>

#include "app/flash/hex_text.h"
#include "app/flash/package_digest.h"
// clang-format off
#include "platform/win32/windows_p.h"  // the system's calls; last, as its macros require
#include <bcrypt.h>
// clang-format on

namespace flash {
namespace {

constexpr std::uint32_t kChunkBytes = 64 * 1024;
constexpr std::size_t kDigestBytes = 32;

// The provider and the hash object, let go in reverse order whichever way the digest ends.
class Sha256 {
 public:
  Sha256() {
    if (BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&provider_, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      ::BCryptCreateHash(provider_, &hash_, nullptr, 0, nullptr, 0, 0);
    }
  }
  ~Sha256() {
    if (hash_ != nullptr) ::BCryptDestroyHash(hash_);
    if (provider_ != nullptr) ::BCryptCloseAlgorithmProvider(provider_, 0);
  }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool Ready() const { return hash_ != nullptr; }
  bool Add(char* bytes, std::uint32_t length) {
    return BCRYPT_SUCCESS(::BCryptHashData(hash_, reinterpret_cast<::PUCHAR>(bytes), length, 0));
  }
  bool Finish(std::array<std::uint8_t, kDigestBytes>& digest) {
    return BCRYPT_SUCCESS(::BCryptFinishHash(hash_, digest.data(), kDigestBytes, 0));
  }

 private:
  ::BCRYPT_ALG_HANDLE provider_ = nullptr;
  ::BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::optional<std::string> Sha256OfFile(platform::CFile& file) {
  Sha256 sha256;
  if (!sha256.Ready()) return std::nullopt;
  try {
    file.SeekToBegin();
    std::array<char, kChunkBytes> chunk;
    for (std::uint32_t got; (got = file.Read(chunk.data(), kChunkBytes)) > 0;) {
      if (!sha256.Add(chunk.data(), got)) return std::nullopt;
    }
  } catch (const platform::CFileException&) {
    return std::nullopt;
  }
  std::array<std::uint8_t, kDigestBytes> digest;
  if (!sha256.Finish(digest)) return std::nullopt;
  return HexText(digest);
}

}  // namespace flash
