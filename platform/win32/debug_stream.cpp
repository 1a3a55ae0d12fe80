// Debug strings on Windows: to standard error whole, as on Linux, and to the system debugger's
// output, where a technician's debug viewer shows them.
#include <algorithm>
#include <string>

#include "platform/system_p.h"
#include "platform/win32/windows_p.h"

namespace platform::detail {

void WriteDebugText(std::string_view text) {
  ::OutputDebugStringA(std::string(text).c_str());
  const ::HANDLE standardError = ::GetStdHandle(STD_ERROR_HANDLE);
  while (!text.empty()) {
    ::DWORD written = 0;
    const auto size = static_cast<::DWORD>(std::min<std::size_t>(text.size(), 0x40000000));
    if (!::WriteFile(standardError, text.data(), size, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace platform::detail
