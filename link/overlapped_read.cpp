/*
 * Starts an overlapped port read and reports whether it finished at once, is pending on the
 * overlapped record, or could not be started after repeated attempts.
 */
#include "link/overlapped_read.h"

#include "platform/serial.h"
#include "platform/win32_kernel.h"

namespace devlink {
namespace {

constexpr int kReadReissues = 3;

}  // namespace

ReadStart StartRead(win::HANDLE port, void* buffer, win::DWORD length, win::DWORD* read,
                    win::OVERLAPPED* overlapped) {
  // With issue running 0 to 3, the first call plus kReadReissues repeats makes four ReadFile calls
  // before Failed.
  for (int issue = 0; issue <= kReadReissues; ++issue) {
    if (win::ReadFile(port, buffer, length, read, overlapped)) return ReadStart::Completed;
    if (win::GetLastError() == win::ERROR_IO_PENDING) return ReadStart::Pending;
  }
  return ReadStart::Failed;
}

}  // namespace devlink
