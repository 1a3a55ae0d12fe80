// The serial layer's system calls as the tests link them: plain calls unless a test asks for a
// failure, an emulated serial driver or a held close; the line's flushes and closes are logged.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fake_sys {

// The next `count` reads of a line, on any port, fail with `error` without reaching the device.
void FailNextLineReads(int error, int count);
// Every poll fails with `error` until this is called with 0.
void FailPolls(int error);
// The next change of a line's settings fails with `error`.
void FailNextSetAttributes(int error);

// Lines answer TIOCGSERIAL with these flags and keep what TIOCSSERIAL sets, as a UART driver
// does; nothing: both are refused, as on a pseudo-terminal (the start of every test).
void EmulateSerialDriver(std::optional<int> flags);
int SerialDriverFlags();

// The flushes and closes of lines since the last call, in order: "flush input", "flush output",
// "flush both", "close".
std::vector<std::string> TakeLineCalls();

// The next CloseHandle stops once it has taken its handle out of the table, until ReleaseClose.
void HoldNextCloseAfterTake();
void AwaitCloseHeld();
void ReleaseClose();

// Undoes all of the above.
void Reset();

}  // namespace fake_sys
