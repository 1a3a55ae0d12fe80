// The program's resolver on POSIX: the COM number's alias in /dev, else the UART of that number.
#include "platform/serial.h"

namespace win {

std::string DefaultPortResolver(std::string_view portName) {
  static const PortResolver resolve = DeviceFolderResolver("/dev");
  return resolve(portName);
}

}  // namespace win
