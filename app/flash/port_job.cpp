#include "app/flash/port_job.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <utility>

#include "job/job_service.h"
#include "job/operator_surface.h"
#include "job/package_format.h"
#include "job/package_loader.h"
#include "job/update_job.h"
#include "link/update_worker.h"
#include "platform/cli/values.h"
#include "platform/runtime.h"
#include "platform/win32_kernel.h"

namespace flash {
namespace {

// How often the count is looked at for the end of a transfer, as the dialog's progress timer
// does (more often, so that a port's verdict does not lag the device by a second).
constexpr int kProgressTickMs = 100;
// Between a failure and the job started again, as long as an operator takes to dismiss the
// message and press Update: time for an adapter that dropped off the bus to come back.
constexpr auto kRetryPause = std::chrono::seconds(1);

// The loader's side of the operator surface: the first message it would show.
class RefusalSurface : public job::OperatorSurface {
 public:
  void ShowOperatorMessage(const char* text) override {
    if (message.empty()) message = text;
  }
  void EnableUpdateButton(bool) override {}
  void EnableBrowseButton(bool) override {}
  void SetProgressRange(std::uint32_t) override {}
  void SetProgressPosition(std::uint32_t) override {}
  void SetPercentText(const char*) override {}

  std::string message;
};

// The worker's side of the operator surface. A failure is complete once the worker makes Update
// available again after its message, which is when an operator could press Update again.
class PortSurface : public job::OperatorSurface {
 public:
  PortSurface() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  PortSurface(const PortSurface&) = delete;
  PortSurface& operator=(const PortSurface&) = delete;

  int WakeFd() const { return wake_; }

  void ShowOperatorMessage(const char* text) override {
    std::lock_guard lock(mutex_);
    message_ = text;
  }
  void EnableUpdateButton(bool enabled) override {
    if (!enabled) return;
    {
      std::lock_guard lock(mutex_);
      updateEnabled_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
  }
  void EnableBrowseButton(bool) override {}
  void SetProgressRange(std::uint32_t) override {}
  void SetProgressPosition(std::uint32_t) override {}
  void SetPercentText(const char*) override {}

  // The message of a failure the worker has finished reporting, once.
  std::optional<std::string> TakeFailure() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof count);
    std::lock_guard lock(mutex_);
    if (!updateEnabled_) return std::nullopt;
    updateEnabled_ = false;
    return std::exchange(message_, {});
  }

 private:
  int wake_;
  std::mutex mutex_;
  std::string message_;
  bool updateEnabled_ = false;
};

// The worker's diagnostics, read as the steps of the job: it writes one as it takes a job up, on
// the re-open after an unanswered announce, before every sending of a frame ("i <offset>
// frameSize <size>") and at each read period that ends with no reply.
class ProgressReader {
 public:
  ProgressReader(const LoadedImage& image, EventReport report)
      : image_(image), report_(std::move(report)) {}

  void OnText(std::string_view text) {
    if (text == "Start Go Go\n") {
      lastOffset_.reset();
      report_(MakeEvent(PortEvent::Kind::Announcing));
    } else if (text.starts_with("Retry...")) {
      report_(MakeEvent(PortEvent::Kind::Reopened));
    } else if (text.starts_with("i ") && text.find(" frameSize ") != std::string_view::npos) {
      OnFramePass(text.substr(2));
    } else if (text.find("Still Wait") != std::string_view::npos) {
      report_(MakeEvent(PortEvent::Kind::Waiting, 0, 0, ++emptyPeriods_));
    }
  }

 private:
  void OnFramePass(std::string_view text) {
    std::uint32_t offset = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), offset).ec != std::errc()) return;
    const auto& offsets = image_.frameOffsets;
    const auto found = std::lower_bound(offsets.begin(), offsets.end(), offset);
    if (found == offsets.end() || *found != offset) return;  // the pass at the end of the image
    emptyPeriods_ = 0;
    const auto frame = static_cast<std::uint32_t>(found - offsets.begin()) + 1;
    if (lastOffset_ == offset) {
      report_(MakeEvent(PortEvent::Kind::Resending, frame, 0, ++resends_));
    } else {
      report_(MakeEvent(PortEvent::Kind::Sending, frame, offset));
    }
    lastOffset_ = offset;
  }

  const LoadedImage& image_;
  EventReport report_;
  std::optional<std::uint32_t> lastOffset_;
  std::uint32_t resends_ = 0;
  std::uint32_t emptyPeriods_ = 0;
};

// The front end's side of the operator surface: the completion's " Update Success\n" is the
// port's verdict, told at once rather than after the completion's pause.
class CompletionSurface : public job::OperatorSurface {
 public:
  CompletionSurface(const LoadedImage& image, const EventReport& report)
      : image_(image), report_(report) {}
  void ShowOperatorMessage(const char* text) override {
    report_(MakeEvent(PortEvent::Kind::Done, 0, image_.imageBytes, 0, text));
  }
  void EnableUpdateButton(bool) override {}
  void EnableBrowseButton(bool) override {}
  void SetProgressRange(std::uint32_t) override {}
  void SetProgressPosition(std::uint32_t) override {}
  void SetPercentText(const char*) override {}

 private:
  const LoadedImage& image_;
  const EventReport& report_;
};

bool StartWorker(job::UpdateJob& job, job::OperatorSurface& surface) {
  return job::StartDetachedWorker(devlink::UpdateWorker, job, surface);
}

std::vector<std::uint32_t> FrameOffsets(const job::UpdateJob& job) {
  std::vector<std::uint32_t> offsets;
  const auto imageBytes = static_cast<std::uint32_t>(job.frameBytes);
  std::uint32_t offset = 0;
  while (const auto size = job::FrameSizeAt(job.frameBuffer, imageBytes, offset)) {
    offsets.push_back(offset);
    offset += *size;
  }
  return offsets;
}

}  // namespace

std::variant<LoadedImage, std::string> LoadPackageForPorts(const std::string& path) {
  job::UpdateJob& job = job::TheUpdateJob();
  RefusalSurface surface;
  // The loader's diagnostics are the worker's business; a person running the command reads
  // its verdicts.
  platform::InstallRuntime(platform::WithDebugSink([](std::string_view) {}));
  job::LoadResult result = job::LoadResult::Refused;
  try {
    result = job::LoadPackage(job, path, surface);
  } catch (const platform::CFileException& error) {
    return std::string(error.what());
  }
  if (result == job::LoadResult::Refused) return surface.message;
  return LoadedImage{.deviceType = job.deviceType,
                     .imageBytes = static_cast<std::uint32_t>(job.frameBytes),
                     .frameOffsets = FrameOffsets(job)};
}

std::optional<PortTarget> TargetFor(std::string_view port, const win::PortResolver& comResolver) {
  if (const std::optional<int> number = cli::ParseComName(port)) {
    return PortTarget{.portIndex = *number - 1, .resolver = comResolver};
  }
  if (!port.starts_with("/")) return std::nullopt;
  return PortTarget{.portIndex = 0, .resolver = [path = std::string(port)](std::string_view name) {
                      return name == "COM1" ? path : std::string();
                    }};
}

std::string PortName(std::string_view port) {
  const std::optional<int> number = cli::ParseComName(port);
  return number ? "COM" + std::to_string(*number) : std::string(port);
}

PortEvent::Kind RunPortJob(const LoadedImage& image, const PortTarget& target, int retries,
                           int stopFd, const EventReport& report) {
  // The worker holds them for the life of the process, as it holds the dialog's surface.
  auto* reader = new ProgressReader(image, report);
  auto* surface = new PortSurface;
  platform::InstallRuntime({.portResolver = target.resolver,
                            .debugSink = [reader](std::string_view text) { reader->OnText(text); },
                            .sleepObserver = {}});
  job::JobService& service = job::TheJobService();
  if (!service.Start(*surface, StartWorker)) {
    report(MakeEvent(PortEvent::Kind::Failed, 0, 0, 0, "the update service could not be started"));
    return PortEvent::Kind::Failed;
  }
  CompletionSurface completion(image, report);
  const auto handOver = [&] { service.HandOver(target.portIndex, completion, [] {}); };

  handOver();
  std::optional<std::chrono::steady_clock::time_point> retryAt;
  for (int attempt = 0;;) {
    pollfd watched[] = {{stopFd, POLLIN, 0}, {surface->WakeFd(), POLLIN, 0}};
    poll(watched, 2, kProgressTickMs);
    if (watched[0].revents != 0) {
      // As the dialog's close: the port closed under the worker, which then drops the job.
      service.ClosePort();
      service.End();
      report(MakeEvent(PortEvent::Kind::Interrupted));
      return PortEvent::Kind::Interrupted;
    }
    if (retryAt) {
      if (std::chrono::steady_clock::now() < *retryAt) continue;
      retryAt.reset();
      handOver();
    } else if (const std::optional<std::string> failure = surface->TakeFailure()) {
      if (attempt == retries) {
        report(MakeEvent(PortEvent::Kind::Failed, 0, 0, 0, *failure));
        return PortEvent::Kind::Failed;
      }
      report(MakeEvent(PortEvent::Kind::Retrying, 0, 0, static_cast<std::uint32_t>(++attempt),
                       *failure));
      retryAt = std::chrono::steady_clock::now() + kRetryPause;
    } else if (service.Tick(completion, [] {}).completed) {
      return PortEvent::Kind::Done;
    }
  }
}

}  // namespace flash
