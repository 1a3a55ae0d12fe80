// Where the displays write: standard output or the log file, never waited on. What the descriptor
// does not take at once is queued and written as it takes it, so that a slow reader never holds
// the command (and through it the ports); a reader that has gone is noted once, and what was meant
// for it is dropped.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace flash {

class OutputStream {
 public:
  virtual ~OutputStream() = default;

  // Queues `text` and writes what the descriptor takes now. Nothing once the output is lost.
  virtual void Write(const std::string& text) = 0;
  // Writes what the descriptor takes of the queue now.
  virtual void Flush() = 0;
  // Bytes queued and not written yet.
  virtual std::size_t Queued() const = 0;
  // The descriptor to wait on for room while Queued() is above 0.
  virtual int Fd() const = 0;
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
