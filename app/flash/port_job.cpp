#include "app/flash/port_job.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "app/flash/package_digest.h"
#include "app/flash/wait.h"
#include "job/job_events.h"
#include "job/job_service.h"
#include "job/operator_surface.h"
#include "job/package_format.h"
#include "job/package_loader.h"
#include "job/update_job.h"
#include "link/update_worker.h"
#include "platform/cli/values.h"
#include "platform/errors.h"
#include "platform/runtime.h"
#include "platform/win32_kernel.h"

namespace flash {
namespace {

// How often the count is looked at for the end of a transfer when nothing wakes the loop sooner:
// the worker's leaving its frame loop does, so that a port's verdict does not lag the device. It
// tells that a moment before it marks the transfer ended; while the count is whole and the mark
// not yet there, the loop looks again at once.
constexpr int kProgressTickMs = 100;
constexpr int kEndingTickMs = 1;
// Between a failure and the job started again, as long as an operator takes to dismiss the
// message and press Update: time for an adapter that dropped off the bus to come back.
constexpr auto kRetryPause = std::chrono::seconds(1);

// The loader's side: the first message it would show, and why the file did not open.
class LoaderWatch : public job::SilentOperatorSurface, public job::JobEvents {
 public:
  void ShowOperatorMessage(const char* text) override {
    if (message.empty()) message = text;
  }
  void PackageNotOpened(const std::string&, int error) override { osError = error; }

  std::string message;
  std::optional<int> osError;
};

Cause CauseOf(job::FailureCause cause) {
  switch (cause) {
    case job::FailureCause::OpenFailed:
      return Cause::OpenFailed;
    case job::FailureCause::RefusedFourTimes:
      return Cause::RefusedFourTimes;
    case job::FailureCause::LineFailed:
      return Cause::PortGone;
    case job::FailureCause::StalledLine:
      return Cause::StalledLine;
    case job::FailureCause::Silent:
      break;
  }
  return Cause::NoResponse;
}

// A failure the worker has finished reporting.
struct Failure {
  std::string message;
  Cause cause = Cause::NoResponse;
  int osError = 0;
};

// The job's events as the port's steps: taken up, the port opened again after an unanswered
// announce, each sending of a frame, each read period that ends with no reply; and a failure or
// the worker out of its frame loop, which wake the port's own loop to take them up at once.
class PortJobEvents : public job::JobEvents {
 public:
  explicit PortJobEvents(EventReport report) : report_(std::move(report)) {}
  PortJobEvents(const PortJobEvents&) = delete;
  PortJobEvents& operator=(const PortJobEvents&) = delete;

  Waitable Woken() const { return wake_.Ready(); }

  void JobTakenUp(std::int32_t, const char*) override {
    report_(MakeEvent(PortEvent::Kind::Announcing));
  }
  void PortOpened(const char*, job::PortOpening opening, bool opened) override {
    if (opened && opening == job::PortOpening::Again) {
      report_(MakeEvent(PortEvent::Kind::Reopened));
    }
  }
  void PortNotOpened(const char*, std::uint32_t error) override {
    openError_ = platform::ErrnoFromWinError(error);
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
      failure_ = Failure{.message = job::FailureMessage(cause),
                         .cause = CauseOf(cause),
                         .osError = cause == job::FailureCause::OpenFailed ? openError_ : 0};
    }
    wake_.Set();
  }
  void FrameLoopLeft() override { wake_.Set(); }

  // A failure the worker has finished reporting, once.
  std::optional<Failure> TakeFailure() {
    wake_.Clear();
    std::lock_guard lock(mutex_);
    return std::exchange(failure_, std::nullopt);
  }

 private:
  EventReport report_;
  Wakeup wake_;
  std::mutex mutex_;
  std::optional<Failure> failure_;
  // Worker thread only.
  std::uint32_t resends_ = 0;
  std::uint32_t emptyPeriods_ = 0;
  int openError_ = 0;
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

// The digest of a refused package, when it can be read at all.
std::optional<std::string> Sha256OfPath(const std::string& path) {
  platform::CFile file;
  if (!file.Open(path, platform::CFile::modeRead | platform::CFile::shareDenyWrite)) {
    return std::nullopt;
  }
  return Sha256OfFile(file);
}

}  // namespace

std::variant<LoadedImage, PackageRefusal> LoadPackageForPorts(const std::string& path) {
  job::UpdateJob& job = job::TheUpdateJob();
  LoaderWatch loader;
  job::LoadResult result = job::LoadResult::Refused;
  try {
    result = job::LoadPackage(job, path, loader, loader, platform::CFile::shareDenyWrite);
  } catch (const platform::CFileException& error) {
    return PackageRefusal{
        .message = error.what(), .osError = std::nullopt, .sha256 = Sha256OfPath(path)};
  }
  if (result == job::LoadResult::Refused) {
    return PackageRefusal{.message = loader.message,
                          .osError = loader.osError,
                          .sha256 = loader.osError ? std::nullopt : Sha256OfPath(path)};
  }
  return LoadedImage{.path = path,
                     .sha256 = Sha256OfFile(job.packageFile).value_or(""),
                     .fileBytes = job.packageFile.GetLength(),
                     .deviceType = job.deviceType,
                     .imageBytes = static_cast<std::uint32_t>(job.frameBytes),
                     .frameOffsets = FrameOffsets(job)};
}

std::optional<PortTarget> TargetFor(std::string_view port, const win::PortResolver& comResolver) {
  if (const std::optional<int> number = cli::ParseComName(port)) {
    const std::string name = "COM" + std::to_string(*number);
    return PortTarget{
        .portIndex = *number - 1, .resolver = comResolver, .devicePath = comResolver(name)};
  }
  if (!port.starts_with("/")) return std::nullopt;
  const std::string path(port);
  return PortTarget{
      .portIndex = 0,
      .resolver = [path](std::string_view name) { return name == "COM1" ? path : std::string(); },
      .devicePath = path};
}

std::string PortName(std::string_view port) {
  const std::optional<int> number = cli::ParseComName(port);
  return number ? "COM" + std::to_string(*number) : std::string(port);
}

PortEvent::Kind RunPortJob(const LoadedImage& image, const PortTarget& target, int retries,
                           const std::vector<Waitable>& stops, const EventReport& report) {
  // The port's process composes its job here, once: the worker holds the surface and the events
  // for the life of the process, and the service's job with them, so none is ever destroyed. No
  // message box to dismiss: the completion releases the port and the job at once.
  auto* events = new PortJobEvents(report);
  // The port's process shows nothing: the job's events tell it everything it reports.
  auto* surface = new job::SilentOperatorSurface;
  auto* service =
      new job::JobService(job::TheUpdateJob(), *events, StartWorker, job::CompletionPause::None);
  if (!service->Start(*surface)) {
    report(MakeEvent(PortEvent::Kind::Failed, 0, 0, 0, "the update service could not be started",
                     Cause::Crashed));
    return PortEvent::Kind::Failed;
  }
  const auto handOver = [&] { service->HandOver(target.portIndex, *surface, [] {}); };

  handOver();
  // When the job starts again after a failure; kNoRetry while none is due.
  constexpr auto kNoRetry = std::chrono::steady_clock::time_point::max();
  auto retryAt = kNoRetry;
  int tickMs = kProgressTickMs;
  // The stop requests, then the job's events.
  std::vector<Waitable> watched = stops;
  watched.push_back(events->Woken());
  for (int attempt = 0;;) {
    const std::vector<bool> ready = WaitForAny(watched, tickMs);
    tickMs = kProgressTickMs;
    if (std::find(ready.begin(), ready.end() - 1, true) != ready.end() - 1) {
      // As the dialog's close: the port closed under the worker, which then drops the job.
      service->ClosePort();
      service->End();
      report(MakeEvent(PortEvent::Kind::Interrupted, 0, 0, 0, {}, Cause::Interrupted));
      return PortEvent::Kind::Interrupted;
    }
    if (retryAt != kNoRetry) {
      if (std::chrono::steady_clock::now() < retryAt) continue;
      retryAt = kNoRetry;
      handOver();
    } else if (const std::optional<Failure> failure = events->TakeFailure()) {
      if (attempt == retries) {
        report(MakeEvent(PortEvent::Kind::Failed, 0, 0, 0, failure->message, failure->cause,
                         failure->osError));
        return PortEvent::Kind::Failed;
      }
      report(MakeEvent(PortEvent::Kind::Retrying, 0, 0, static_cast<std::uint32_t>(++attempt),
                       failure->message, failure->cause, failure->osError));
      retryAt = std::chrono::steady_clock::now() + kRetryPause;
    } else if (const job::Progress progress = service->Tick(*surface, [] {}); progress.completed) {
      // The completion has closed the port: the device is free for whoever comes next.
      report(MakeEvent(PortEvent::Kind::Done, 0, image.imageBytes, 0, job::kMsgUpdateSuccess,
                       Cause::Done));
      return PortEvent::Kind::Done;
    } else if (progress.count >= progress.total) {
      tickMs = kEndingTickMs;
    }
  }
}

}  // namespace flash
