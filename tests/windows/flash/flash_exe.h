// ovrin-flash.exe run as a technician or a line controller runs it, from a Windows program under
// Wine, against the Linux simulators that scripts/wine/com-case puts on the case's COM ports.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/flash/flash_fixtures.h"

namespace wintest {

using flashtest::Json;
using flashtest::Named;

// What the simulator on COM<com> received in the latest transfer, as com-case keeps it; empty when
// it received nothing.
testsupport::Bytes ReceivedBy(int com);

// ovrin-flash.exe with `arguments` (UTF-8, given to it as the command line's UTF-16 words), its
// standard output and error read as they come. On the console of this program, when it has one.
class FlashExe {
 public:
  explicit FlashExe(const std::vector<std::string>& arguments);
  ~FlashExe();  // ended by force if it still runs
  FlashExe(const FlashExe&) = delete;
  FlashExe& operator=(const FlashExe&) = delete;

  // The first event so far or to come that `match` accepts (standard output read as JSON lines),
  // or null after `timeoutMs`.
  Json WaitForEvent(const std::function<bool(const Json&)>& match, int timeoutMs = 60'000);
  // Its exit status once it has ended and its outputs are closed; -1 after `timeoutMs`.
  int WaitForExit(int timeoutMs = 90'000);

  // Every line of standard output as JSON (a line that is not JSON fails the test).
  std::vector<Json> Events() const;
  std::string Out() const;
  std::string Err() const;
  // The latest "end" event of `port`, or null.
  Json EndOf(const std::string& port) const;
  std::vector<Json> EventsOf(const std::string& port, const std::string& event) const;

 private:
  void Read(void* pipe, std::string& into);

  void* process_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;      // guarded by mutex_
  std::string err_;      // guarded by mutex_
  int outputsOpen_ = 2;  // guarded by mutex_
  std::thread outReader_;
  std::thread errReader_;
};

}  // namespace wintest
