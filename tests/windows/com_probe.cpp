// Opens every COM port that Wine serves, COM1 to COM256, with the system's own calls, and holds
// them until its standard input ends: meanwhile tests/windows/no_host_serial_port looks at what
// the Wine processes hold open. Prints each port it could open.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/windows_p.h"  // the system's calls; last, as its macros require

int main() {
  std::vector<HANDLE> held;
  for (int n = 1; n <= 256; ++n) {
    const std::wstring name = L"\\\\.\\COM" + std::to_wstring(n);
    const HANDLE port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) continue;
    held.push_back(port);
    std::printf("opened COM%d\n", n);
  }
  std::printf("holding %zu ports\n", held.size());
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  for (const HANDLE port : held) CloseHandle(port);
  return 0;
}
