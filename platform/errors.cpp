/*
 * Maps errno values and Windows error codes both ways through one table whose rows each pair a
 * number, a code and a sentence. Every lookup scans the rows in order and takes the first match,
 * so row order decides which pairing wins where a number or code repeats; unmatched values fall
 * back to ERROR_GEN_FAILURE, EIO or strerror.
 */
#include "platform/errors.h"

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

struct ErrorRow {
  int posix;
  win::DWORD windows;
  const char* text;
};

// ENOENT maps to ERROR_FILE_NOT_FOUND through its first row, and that code maps back to ENOENT, so
// the ENOTDIR row serves only ENOTDIR to a code and its sentence; likewise ERROR_ACCESS_DENIED
// always reads back as EACCES.
constexpr ErrorRow kErrors[] = {
    {ENOENT, win::ERROR_FILE_NOT_FOUND, "No such file or directory"},
    {ENOENT, win::ERROR_PATH_NOT_FOUND, "No such file or directory"},
    {ENOENT, win::ERROR_INVALID_NAME, "No such file or directory"},
    {ENOTDIR, win::ERROR_FILE_NOT_FOUND, "Not a directory"},
    {EACCES, win::ERROR_ACCESS_DENIED, "Permission denied"},
    {EPERM, win::ERROR_ACCESS_DENIED, "Operation not permitted"},
    {EROFS, win::ERROR_ACCESS_DENIED, "Read-only file system"},
    {EISDIR, win::ERROR_ACCESS_DENIED, "Is a directory"},
    {EBUSY, win::ERROR_SHARING_VIOLATION, "Device or resource busy"},
    {EWOULDBLOCK, win::ERROR_SHARING_VIOLATION, "Resource temporarily unavailable"},
    {EIO, win::ERROR_DEVICE_NOT_CONNECTED, "Input/output error"},
    {ENXIO, win::ERROR_DEVICE_NOT_CONNECTED, "No such device or address"},
    {ENODEV, win::ERROR_DEVICE_NOT_CONNECTED, "No such device"},
    {EBADF, win::ERROR_INVALID_HANDLE, "Bad file descriptor"},
    {EINVAL, win::ERROR_INVALID_PARAMETER, "Invalid argument"},
    {ENOMEM, win::ERROR_NOT_ENOUGH_MEMORY, "Cannot allocate memory"},
    {EMFILE, win::ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
    {ENFILE, win::ERROR_TOO_MANY_OPEN_FILES, "Too many open files in system"},
    {ENOTTY, win::ERROR_NOT_SUPPORTED, "Inappropriate ioctl for device"},
    {EOPNOTSUPP, win::ERROR_NOT_SUPPORTED, "Operation not supported"},
    {EPIPE, win::ERROR_BROKEN_PIPE, "Broken pipe"},
    {EPIPE, win::ERROR_NO_DATA, "Broken pipe"},
    {ECANCELED, win::ERROR_OPERATION_ABORTED, "Operation canceled"},
};

}  // namespace

win::DWORD WinErrorFromErrno(int error) {
  for (const ErrorRow& row : kErrors) {
    if (row.posix == error) return row.windows;
  }
  return win::ERROR_GEN_FAILURE;
}

int ErrnoFromWinError(win::DWORD error) {
  for (const ErrorRow& row : kErrors) {
    if (row.windows == error) return row.posix;
  }
  return EIO;
}

// Every row for one number carries the same sentence, so the first hit serves.
const char* ErrorText(int error) {
  for (const ErrorRow& row : kErrors) {
    if (row.posix == error) return row.text;
  }
  return std::strerror(error);
}

}  // namespace platform
