// Package files on Windows: wide paths, so that a folder named in any script opens, and no sharing
// (share mode 0) or sharing with readers only (FILE_SHARE_READ), which the system holds against
// every other opener. The handle becomes a C
// runtime descriptor, so that the file object keeps one shape on both systems.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/errors.h"
#include "platform/system_p.h"
#include "platform/win32/windows_p.h"

namespace platform::detail {
namespace {

int LastErrno() {
  return ErrnoFromWinError(::GetLastError());
}

}  // namespace

int OpenFileForReading(const std::string& path, bool shareWithReaders, int& fd) {
  const std::wstring wide = win::detail::WideText(path);
  if (wide.empty()) return ENOENT;
  const ::DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastErrno();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
  const ::DWORD share = shareWithReaders ? FILE_SHARE_READ : 0;
  const ::HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == kSystemInvalidHandle) return LastErrno();
  // Only files on a disk qualify: not a console, a pipe or a port.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return EINVAL;
  }
  const int opened = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (opened < 0) {
    ::CloseHandle(file);
    return EMFILE;
  }
  fd = opened;
  return 0;
}

int SeekFile(int fd, std::uint64_t offset, std::uint64_t& at) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return EINVAL;
  const __int64 reached = _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET);
  if (reached < 0) return errno;
  at = static_cast<std::uint64_t>(reached);
  return 0;
}

int ReadFileSome(int fd, void* buffer, std::uint32_t count, std::uint32_t& got) {
  const int n = _read(fd, buffer, count > INT_MAX ? INT_MAX : count);
  if (n < 0) return errno;
  got = static_cast<std::uint32_t>(n);
  return 0;
}

int FileLength(int fd, std::uint64_t& length) {
  const __int64 size = _filelengthi64(fd);
  if (size < 0) return errno;
  length = static_cast<std::uint64_t>(size);
  return 0;
}

void CloseFile(int fd) {
  _close(fd);  // closes the system's handle, and with it gives the file back to other openers
}

}  // namespace platform::detail
