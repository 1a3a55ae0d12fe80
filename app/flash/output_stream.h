// Where the displays write: standard output or the log file, never waited on. What the output
// does not take at once is queued and written as it takes it (on POSIX through a non-blocking
// descriptor, on Windows by a writer thread of its own), so that a slow reader never holds the
// command (and through it the ports); a reader that has gone is noted once, and what was meant for
// it is dropped.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "app/flash/wait.h"

namespace flash {

class OutputStream {
 public:
  virtual ~OutputStream() = default;

  // Queues `text` and writes what the output takes now. Nothing once the output is lost.
  virtual void Write(const std::string& text) = 0;
  // Writes what the output takes of the queue now.
  virtual void Flush() = 0;
  // Bytes queued and not written yet.
  virtual std::size_t Queued() const = 0;
  // What to wait on while Queued() is above 0: ready when the output may take more (on Windows,
  // when its writer has written some), or has been lost.
  virtual Waitable Room() const = 0;
  // The errno value with which the output was lost (EPIPE: its reader has gone), 0 while it works.
  virtual int LostWith() const = 0;
  // What it writes to, for messages: "standard output", the log file's path.
  virtual const std::string& Name() const = 0;
  // Whether it is a terminal (the live display draws there).
  virtual bool IsTerminal() const = 0;
  // The terminal's columns and rows, 0 when unknown.
  virtual std::pair<std::size_t, std::size_t> TerminalSize() const = 0;
};

// Standard output, taken over.
std::unique_ptr<OutputStream> StandardOutput();
// The file at `path`, appended to (made when missing); nothing with errno set when it cannot be
// opened.
std::unique_ptr<OutputStream> AppendToFile(const std::string& path);

}  // namespace flash
