// ovrin-flash as a child process, its JSON stream read and parsed line by line.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/devsim_child.h"
#include "tests/support/process.h"

namespace flashtest {

using Json = nlohmann::json;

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

// Runs `argv` with its output on a pseudo-terminal; everything it wrote, once it has ended.
std::string RunOnTerminal(const std::vector<std::string>& argv);

// A match for events named `event` (of `port`, when given).
std::function<bool(const Json&)> Named(const std::string& event, const std::string& port = "");

// A package of `kind` holding `image`, written in `folder`.
std::string WritePackage(const std::string& folder, const std::string& kind,
                         const testsupport::Bytes& image);
// `count` frames of `length` data bytes, each with its own pattern.
testsupport::Bytes FramesImage(int count, std::uint16_t length);

// The simulator's log read up to now.
const std::string& FreshLog(testsupport::DevsimChild& device);

}  // namespace flashtest
