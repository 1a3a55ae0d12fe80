// An operator surface that records what job code asks of it, from whichever thread asks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "job/operator_surface.h"

namespace testsupport {

// Each call as one text: "message:<text>", "update:on", "update:off", "browse:on", "browse:off",
// "range:<upper>", "position:<position>", "percent:<text>".
class RecordingSurface : public job::OperatorSurface {
 public:
  void ShowOperatorMessage(const char* text) override;
  void EnableUpdateButton(bool enabled) override;
  void EnableBrowseButton(bool enabled) override;
  void SetProgressRange(std::uint32_t upper) override;
  void SetProgressPosition(std::uint32_t position) override;
  void SetPercentText(const char* text) override;

  // A step of the test's own among the calls ("timer").
  void Record(std::string call);
  std::vector<std::string> calls() const;
  void Clear();
  // False when fewer than `count` calls have come within `timeout` of real time.
  bool WaitForCalls(std::size_t count, std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable called_;
  std::vector<std::string> calls_;
};

}  // namespace testsupport
