#include "app/flash/port_job.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <mutex>
#include <utility>

#include "job/job_events.h"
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

// The worker's and the completion's side of the operator surface: the port's process shows
// nothing, since the job's events tell it everything it reports.
class QuietSurface : public job::OperatorSurface {
 public:
  void ShowOperatorMessage(const char*) override {}
  void EnableUpdateButton(bool) override {}
  void EnableBrowseButton(bool) override {}
  void SetProgressRange(std::uint32_t) override {}
  void SetProgressPosition(std::uint32_t) override {}
  void SetPercentText(const char*) override {}
};

// The loader's side of the operator surface: the first message it would show.
class RefusalSurface : public QuietSurface {
 public:
  void ShowOperatorMessage(const char* text) override {
    if (message.empty()) message = text;
  }

  std::string message;
};

// The job's events as the port's steps: taken up, the port opened again after an unanswered
// announce, each sending of a frame, each read period that ends with no reply, the completion;
// and a failure, which the port's own loop takes up once the worker has finished reporting it.
class PortJobEvents : public job::JobEvents {
 public:
  PortJobEvents(const LoadedImage& image, EventReport report)
      : image_(image), report_(std::move(report)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  PortJobEvents(const PortJobEvents&) = delete;
  PortJobEvents& operator=(const PortJobEvents&) = delete;

  int WakeFd() const { return wake_; }

  void JobTakenUp(std::int32_t, const char*) override {
    report_(MakeEvent(PortEvent::Kind::Announcing));
  }
  void PortOpened(const char*, job::PortOpening opening, bool) override {
    if (opening == job::PortOpening::Again) report_(MakeEvent(PortEvent::Kind::Reopened));
  }
  void SendingFrame(std::uint32_t index, std::uint32_t offset, std::uint32_t,
                    int sending) override {
    emptyPeriods_ = 0;
    if (sending > 1) {
      report_(MakeEvent(PortEvent::Kind::Resending, index + 1, 0, ++resends_));
    } else {
      report_(MakeEvent(PortEvent::Kind::Sending, index + 1, offset));
    }
  }
  void ReadPeriodEmpty() override {
    report_(MakeEvent(PortEvent::Kind::Waiting, 0, 0, ++emptyPeriods_));
  }
  void JobFailed(job::FailureCause cause) override {
    {
      std::lock_guard lock(mutex_);
      failure_ = job::FailureMessage(cause);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
  }
  // The port's verdict, told at once rather than after the completion's pause.
  void JobCompleted() override {
    report_(MakeEvent(PortEvent::Kind::Done, 0, image_.imageBytes, 0, job::kMsgUpdateSuccess));
  }

  // The operator message of a failure the worker has finished reporting, once.
  std::optional<std::string> TakeFailure() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof count);
    std::lock_guard lock(mutex_);
    return std::exchange(failure_, std::nullopt);
  }

 private:
  const LoadedImage& image_;
  EventReport report_;
  int wake_;
  std::mutex mutex_;
  std::optional<std::string> failure_;
  // Worker thread only.
  std::uint32_t resends_ = 0;
  std::uint32_t emptyPeriods_ = 0;
};

bool StartWorker(job::UpdateJob& job, job::OperatorSurface& surface, job::JobEvents& events) {
  return job::StartDetachedWorker(devlink::UpdateWorker, job, surface, events);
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
  // The loader's events are nobody's business here: a person running the command reads its
  // verdicts.
  job::JobEvents unheard;
  job::LoadResult result = job::LoadResult::Refused;
  try {
    result = job::LoadPackage(job, path, surface, unheard);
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
  // The port's process composes its job here, once: the worker holds the surface and the events
  // for the life of the process, and the service's job with them, so none is ever destroyed.
  auto* events = new PortJobEvents(image, report);
  auto* surface = new QuietSurface;
  auto* service = new job::JobService(job::TheUpdateJob(), *events, StartWorker);
  platform::InstallRuntime(platform::WithPortResolver(target.resolver));
  if (!service->Start(*surface)) {
    report(MakeEvent(PortEvent::Kind::Failed, 0, 0, 0, "the update service could not be started"));
    return PortEvent::Kind::Failed;
  }
  const auto handOver = [&] { service->HandOver(target.portIndex, *surface, [] {}); };

  handOver();
  std::optional<std::chrono::steady_clock::time_point> retryAt;
  for (int attempt = 0;;) {
    pollfd watched[] = {{stopFd, POLLIN, 0}, {events->WakeFd(), POLLIN, 0}};
    poll(watched, 2, kProgressTickMs);
    if (watched[0].revents != 0) {
      // As the dialog's close: the port closed under the worker, which then drops the job.
      service->ClosePort();
      service->End();
      report(MakeEvent(PortEvent::Kind::Interrupted));
      return PortEvent::Kind::Interrupted;
    }
    if (retryAt) {
      if (std::chrono::steady_clock::now() < *retryAt) continue;
      retryAt.reset();
      handOver();
    } else if (const std::optional<std::string> failure = events->TakeFailure()) {
      if (attempt == retries) {
        report(MakeEvent(PortEvent::Kind::Failed, 0, 0, 0, *failure));
        return PortEvent::Kind::Failed;
      }
      report(MakeEvent(PortEvent::Kind::Retrying, 0, 0, static_cast<std::uint32_t>(++attempt),
                       *failure));
      retryAt = std::chrono::steady_clock::now() + kRetryPause;
    } else if (service->Tick(*surface, [] {}).completed) {
      return PortEvent::Kind::Done;
    }
  }
}

}  // namespace flash
