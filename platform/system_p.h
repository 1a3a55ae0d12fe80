// Inside of the platform layer: what each system's folder (posix/, win32/) gives the shared files
// for diagnostics and the file object. Errors are errno values, as the one error table has them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::detail {

// Writes `text` to standard error whole, in one write where the system allows.
void WriteDebugText(std::string_view text);

// Opens the existing regular file at `path` (UTF-8) for reading, shared with nobody while it stays
// open, here or in another process, or with `shareWithReaders` with other readers that share; 0
// with the descriptor in `fd`, or the errno of the failure.
int OpenFileForReading(const std::string& path, bool shareWithReaders, int& fd);
// Each: 0 or the errno of the failure.
int SeekFile(int fd, std::uint64_t offset, std::uint64_t& at);
// Up to `count` bytes; `got` 0 at the end of the file. An interrupted read is issued again.
int ReadFileSome(int fd, void* buffer, std::uint32_t count, std::uint32_t& got);
int FileLength(int fd, std::uint64_t& length);
void CloseFile(int fd);

}  // namespace platform::detail
