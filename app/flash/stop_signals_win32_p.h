// The command's console control handler (stop_signals_win32.cpp), for the tests that deliver the
// events a test cannot make the console send (Ctrl+Break under Wine, the console closing).
#pragma once

namespace flash::detail {

// What the system calls with a CTRL_*_EVENT: nonzero when the event is taken as a stop request.
// For the console closing or the system shutting down it returns only once the StopSignals of
// the command is gone.
int OnConsoleControl(unsigned long type);

}  // namespace flash::detail
