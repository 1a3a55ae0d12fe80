// What a Windows test case learns from scripts/wine/com-case, and the system's own view of a COM
// port, for the tests that check what the platform layer leaves on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wintest {

// The COM number whose port leads to the case's simulator (OVRIN_CASE_COM), or 0.
int CaseCom();
// The COM numbers of the case's ports, its own first, in the order com-case was given them
// (OVRIN_CASE_PORTS).
std::vector<int> CasePorts();
// The case's own folder (OVRIN_CASE_DIR), in Windows form; empty outside com-case.
std::string CaseFolder();
// Writes `bytes` to the file `name` in the case's folder; false when it cannot.
bool WriteCaseFile(const std::string& name, const std::vector<std::uint8_t>& bytes);

// Wine, not Windows, runs the program; where the two answer differently, the tests accept Wine's
// answer only there, and say why.
bool RunningUnderWine();

// A port's settings as the system reports them.
struct LineSettings {
  unsigned long baudRate = 0;
  int byteSize = 0;
  int parity = 0;
  int stopBits = 0;
  bool binary = false;
  bool parityCheck = false;
  bool xonXoffOut = false;
  bool xonXoffIn = false;
  bool ctsFlow = false;
  bool dsrFlow = false;
  bool rtsHandshake = false;
};

// What a terminal program could leave on COM<com>: XON/XOFF both ways, CTS and DSR flow control,
// RTS handshaking, parity checked, 7 data bits, even parity, 2 stop bits at 1200 bit/s; set with
// the system's own calls. False when the port cannot be opened or set.
bool LeaveTerminalSettings(int com);
std::optional<LineSettings> ReadLineSettings(int com);

}  // namespace wintest
