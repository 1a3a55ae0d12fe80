// ovrin-flash as a child process, its JSON stream read and parsed line by line.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/flash/flash_fixtures.h"
#include "tests/support/devsim_child.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace flashtest {

class FlashRun {
 public:
  // ovrin-flash --json ARGS..., or without --json when `json` is false (its output then kept
  // as text).
  explicit FlashRun(const std::vector<std::string>& args, bool json = true);
  ~FlashRun();
  FlashRun(const FlashRun&) = delete;
  FlashRun& operator=(const FlashRun&) = delete;

  // The first event so far or to come that `match` accepts, or null after `timeoutMs`.
  Json WaitForEvent(const std::function<bool(const Json&)>& match, int timeoutMs = 60'000);
  // Its exit status once it has ended (all of its output read), -1 after `timeoutMs`.
  int WaitForExit(int timeoutMs = 90'000);
  void Signal(int signal) const;

  // Stops reading standard output and closes our end, as `| head` does once it has enough.
  void CloseOutput();
  // Makes the pipe of its standard output hold only `bytes`, so that a reader that stops reading
  // is felt at once.
  void ShrinkOutputPipe(int bytes) const;
  // Its exit status once it has ended, without reading its output; -1 after `timeoutMs`.
  int WaitForExitUnread(int timeoutMs);
  pid_t Pid() const { return process_.Pid(); }

  const std::vector<Json>& Events() const { return events_; }
  const std::string& Errors() const { return process_.Err(); }
  const std::string& Text() const { return process_.Out(); }
  // The "end" event of `port` (the latest one when it ran more than once), or null.
  Json EndOf(const std::string& port) const;
  std::vector<Json> EventsOf(const std::string& port, const std::string& event) const;

 private:
  void ReadMore(int timeoutMs);

  testsupport::ChildProcess process_;
  bool json_;
  std::size_t parsed_ = 0;  // how much of its output has been taken as events
  std::vector<Json> events_;
};

// A program with its standard output on a pseudo-terminal of `columns` x `rows`, as a person runs
// it; what it writes is kept as it comes.
class TerminalRun {
 public:
  TerminalRun(const std::vector<std::string>& argv, unsigned short columns, unsigned short rows);
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Reads until `done` holds for what was written so far; false after `timeoutMs`.
  bool WaitFor(const std::function<bool(const std::string&)>& done, int timeoutMs = 60'000);
  // Everything it wrote, once it has ended; its exit status in `status`.
  const std::string& WaitForEnd(int& status);
  void Signal(int signal) const;
  const std::string& Written() const { return written_; }

 private:
  bool ReadMore(int timeoutMs);

  int terminal_ = -1;
  std::unique_ptr<testsupport::ChildProcess> program_;
  std::string written_;
};

// A test's folder, and simulated devices that keep there the image they took.
class FlashDevicesTest : public ::testing::Test {
 protected:
  std::unique_ptr<testsupport::DevsimChild> Device(const std::string& name,
                                                   std::vector<std::string> switches) {
    switches.insert(switches.end(), {"--image-out", folder_.PathOf(name + ".img")});
    return std::make_unique<testsupport::DevsimChild>(switches);
  }
  testsupport::Bytes ImageOf(const std::string& name) const {
    return testsupport::ReadFile(folder_.PathOf(name + ".img"));
  }

  testsupport::TempDir folder_;
};

// Runs `argv` with its output on a pseudo-terminal; everything it wrote, once it has ended.
std::string RunOnTerminal(const std::vector<std::string>& argv);

// The simulator's log read up to now.
const std::string& FreshLog(testsupport::DevsimChild& device);

}  // namespace flashtest
