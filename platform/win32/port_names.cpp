// The program's resolver on Windows: COM<n> is the system's own port of that number, always in the
// device namespace, which reaches COM10 and above too.
#include <string>

#include "platform/serial.h"
#include "platform/serial_p.h"

namespace win {

std::string DefaultPortResolver(std::string_view portName) {
  const auto number = detail::ComPortNumber(portName);
  return number ? "\\\\.\\COM" + std::to_string(*number) : std::string();
}

}  // namespace win
