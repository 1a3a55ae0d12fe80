// SHA-256 through OpenSSL's libcrypto, which every Linux system has.
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "app/flash/hex_text.h"
#include "app/flash/package_digest.h"

namespace flash {
namespace {

constexpr std::uint32_t kChunkBytes = 64 * 1024;

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<std::string> Sha256OfFile(platform::CFile& file) {
  // ContextFree frees the context on every return, including those from inside the try; a failed
  // allocation or init yields nothing.
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  try {
    // Rewinds first, so the digest covers the whole file wherever an earlier read left its
    // position.
    file.SeekToBegin();
    std::array<char, kChunkBytes> chunk;
    for (std::uint32_t got; (got = file.Read(chunk.data(), kChunkBytes)) > 0;) {
      if (EVP_DigestUpdate(context.get(), chunk.data(), got) != 1) return std::nullopt;
    }
  } catch (const platform::CFileException&) {
    return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // For SHA-256, length comes back as 32, so HexText yields 64 hexadecimal characters.
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
  return HexText(std::span(digest, length));
}

}  // namespace flash
