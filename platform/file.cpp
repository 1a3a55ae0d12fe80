/*
 * Reads files through a descriptor kept in CFile, opening for reading only and turning each system
 * failure into a CFileException that carries the errno and the path. Open reports failure through
 * an optional out-pointer to a heap-allocated exception, while SeekFromBegin, Read and GetLength
 * throw.
 */
#include "platform/file.h"

#include <cerrno>

#include "platform/errors.h"
#include "platform/system_p.h"

namespace platform {

CFileException::CFileException(int osError, std::string fileName)
    : osError_(osError), fileName_(std::move(fileName)) {
  description_ = "An error occurred while accessing " +
                 (fileName_.empty() ? std::string("the file") : fileName_) + ".\n" +
                 ErrorText(osError_);
}

CFile::~CFile() {
  Close();
}

// Any file already open is closed first; an empty path fails as ENOENT without calling the system.
bool CFile::Open(const std::string& path, unsigned flags, CFileException** error) {
  Close();
  int fd = -1;
  const bool shareWithReaders = (flags & shareDenyWrite) != 0;
  const int osError =
      path.empty() ? ENOENT : detail::OpenFileForReading(path, shareWithReaders, fd);
  if (osError != 0) {
    // The caller owns the new exception.
    if (error != nullptr) *error = new CFileException(osError, path);
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

void CFile::Throw(int osError) const {
  throw CFileException(osError, path_);
}

void CFile::SeekToBegin() {
  SeekFromBegin(0);
}

std::uint64_t CFile::SeekFromBegin(std::int64_t offset) {
  if (offset < 0) Throw(EINVAL);
  std::uint64_t at = 0;
  if (const int osError = detail::SeekFile(fd_, static_cast<std::uint64_t>(offset), at)) {
    Throw(osError);
  }
  return at;
}

std::uint32_t CFile::Read(void* buffer, std::uint32_t count) {
  auto* out = static_cast<char*>(buffer);
  std::uint32_t total = 0;
  // Loops over short reads until `count` bytes have come or the file ends; a total below `count`
  // means the end was reached.
  while (total < count) {
    std::uint32_t got = 0;
    if (const int osError = detail::ReadFileSome(fd_, out + total, count - total, got)) {
      Throw(osError);
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

std::uint64_t CFile::GetLength() const {
  std::uint64_t length = 0;
  if (const int osError = detail::FileLength(fd_, length)) Throw(osError);
  return length;
}

void CFile::Close() {
  if (fd_ < 0) return;
  detail::CloseFile(fd_);  // releases the file to other openers
  fd_ = -1;
  path_.clear();
}

}  // namespace platform
