/*
 * Reads the case's set-up from the OVRIN_CASE_* environment variables, writes files into its
 * folder, detects Wine by an ntdll export, and sets or reads a COM port's line state through the
 * system's DCB calls. LeaveTerminalSettings and ReadLineSettings each open the port through
 * SystemPort, use it, and close it before returning.
 */
#include "tests/windows/com_case.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32/windows_p.h"  // the system's calls; last, as its macros require

namespace wintest {
namespace {

// An unset variable reads as empty, so CaseCom gives 0 and CasePorts gives an empty list.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The port with the system's own calls, closed when the value goes.
class SystemPort {
 public:
  explicit SystemPort(int com) {
    const std::wstring name = L"\\\\.\\COM" + std::to_wstring(com);
    // Share mode 0 opens the port exclusively, so the open fails while another handle holds the
    // port, and State then reports nothing.
    handle_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
  }
  ~SystemPort() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  SystemPort(const SystemPort&) = delete;
  SystemPort& operator=(const SystemPort&) = delete;

  std::optional<DCB> State() const {
    DCB dcb{};
    // DCBlength must be set before GetCommState is called; a port that failed to open yields
    // nullopt.
    dcb.DCBlength = sizeof dcb;
    if (handle_ == INVALID_HANDLE_VALUE || !GetCommState(handle_, &dcb)) return std::nullopt;
    return dcb;
  }
  bool SetState(DCB dcb) const { return SetCommState(handle_, &dcb) != FALSE; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

int CaseCom() {
  return std::atoi(Environment("OVRIN_CASE_COM").c_str());
}

std::vector<int> CasePorts() {
  std::vector<int> ports;
  std::istringstream words(Environment("OVRIN_CASE_PORTS"));
  // Reading stops at the first word that is not an integer, so "3 5 x 7" gives {3, 5}.
  for (int port; words >> port;) ports.push_back(port);
  return ports;
}

std::string CaseFolder() {
  return Environment("OVRIN_CASE_DIR");
}

bool WriteCaseFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string folder = CaseFolder();
  if (folder.empty()) return false;
  std::ofstream out(folder + "\\" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream's state after the write tells whether opening and writing both succeeded.
  return static_cast<bool>(out);
}

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool LeaveTerminalSettings(int com) {
  const SystemPort port(com);
  std::optional<DCB> dcb = port.State();
  if (!dcb) return false;
  // Starts from the port's current state, so any field not set below keeps its value.
  dcb->BaudRate = 1200;
  dcb->ByteSize = 7;
  dcb->Parity = EVENPARITY;
  dcb->StopBits = TWOSTOPBITS;
  dcb->fParity = TRUE;
  dcb->fOutX = TRUE;
  dcb->fInX = TRUE;
  dcb->fOutxCtsFlow = TRUE;
  dcb->fOutxDsrFlow = TRUE;
  dcb->fRtsControl = RTS_CONTROL_HANDSHAKE;
  dcb->XonChar = 0x11;
  dcb->XoffChar = 0x13;
  return port.SetState(*dcb);
}

std::optional<LineSettings> ReadLineSettings(int com) {
  const std::optional<DCB> dcb = SystemPort(com).State();
  if (!dcb) return std::nullopt;
  LineSettings settings;
  settings.baudRate = dcb->BaudRate;
  settings.byteSize = dcb->ByteSize;
  settings.parity = dcb->Parity;
  settings.stopBits = dcb->StopBits;
  settings.binary = dcb->fBinary != 0;
  settings.parityCheck = dcb->fParity != 0;
  settings.xonXoffOut = dcb->fOutX != 0;
  settings.xonXoffIn = dcb->fInX != 0;
  settings.ctsFlow = dcb->fOutxCtsFlow != 0;
  settings.dsrFlow = dcb->fOutxDsrFlow != 0;
  settings.rtsHandshake = dcb->fRtsControl == RTS_CONTROL_HANDSHAKE;
  return settings;
}

}  // namespace wintest
