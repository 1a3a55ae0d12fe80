// What happens to a job, told as it happens, to whoever follows it: a front end showing progress,
// a test, a benchmark, and the debug output, whose strings are written from these events and from
// nothing else (DebugTextWriter). The loader and the completion tell theirs on the UI thread, the
// worker on its own thread; a subscriber that keeps state guards it accordingly.
//
// Every method's default does nothing: a subscriber overrides what it follows, and JobEvents
// itself is the subscriber that follows nothing. Each event comes at its step of the job, in the
// same order as the job's calls on the operator surface.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "job/package_format.h"

namespace job {

// Why the port is opened.
enum class PortOpening {
  Fresh,  // at the start of a job that has no port open for it
  Again,  // after an unanswered (or, for a Joystick, skipped) announce and its pause
};

// What the device answered to the announce; only a reply of the full length carries an answer.
enum class AnnounceAnswer { None, Ack, Nack, Other };

// How a reply byte came: already waiting when the read was issued, or while the worker waited.
enum class ReplyArrival { AtOnce, AfterWaiting };

// Why a job failed.
enum class FailureCause {
  OpenFailed,        // the port could not be opened, or not opened again after the announce
  RefusedFourTimes,  // a frame was refused at its fourth sending
  Silent,            // no reply to a frame for six read periods once it had gone out
  StalledLine,       // as Silent, with the frame's write still under way: the line took no bytes
  LineFailed,        // two failed read completions for one reply: the line is dead
};

// The operator message that a failure shows.
const char* FailureMessage(FailureCause cause);

class JobEvents {
 public:
  virtual ~JobEvents() = default;

  // The loader, on the UI thread. The package file at `path` could not be opened, for the errno
  // value `osError` (the operator is told " Please Choice a Update File\n", without the reason).
  virtual void PackageNotOpened(const std::string& /*path*/, int /*osError*/) {}
  // The package's signature is known (a refused type's too).
  virtual void PackageRecognised(const PackageSignature& /*signature*/) {}
  // The package at `path` is loaded: its image decoded and its file held open.
  virtual void PackageLoaded(const std::string& /*path*/) {}

  // The worker, on its thread. It has taken the job up for the port list's `portIndex`, which
  // names `portName`.
  virtual void JobTakenUp(std::int32_t /*portIndex*/, const char* /*portName*/) {}
  // It tried to open `portName`; when `opened` is false, the open failure follows.
  virtual void PortOpened(const char* /*portName*/, PortOpening /*opening*/, bool /*opened*/) {}
  // Right after PortOpened with `opened` false: the system's reason, a Windows error code.
  virtual void PortNotOpened(const char* /*portName*/, std::uint32_t /*error*/) {}
  // The announce exchange ended with `replyBytes` read (0: no reply).
  virtual void AnnounceEnded(std::uint32_t /*replyBytes*/, AnnounceAnswer /*answer*/) {}
  // Frame `index` (from 0), at `offset` in the image and `size` bytes on the line, goes out for
  // the `sending`th time (1 to 4). Once the front end has ended, the job is dropped instead.
  virtual void SendingFrame(std::uint32_t /*index*/, std::uint32_t /*offset*/,
                            std::uint32_t /*size*/, int /*sending*/) {}
  // A one-byte reply came.
  virtual void ReplyReceived(std::uint8_t /*reply*/, ReplyArrival /*arrival*/) {}
  // A reply read ended empty: a whole read period passed without a byte.
  virtual void ReadPeriodEmpty() {}
  // A reply read completed as failed; at the second within one reply the line is given up.
  virtual void ReadFailed(bool /*lineGivenUp*/) {}
  // The device refused the frame with `reply`; `sentAgain` false: that was its fourth sending.
  virtual void FrameRefused(std::uint8_t /*reply*/, bool /*sentAgain*/) {}
  // The walk reached the end of the image at `offset`; the image is `frameBytes` long.
  virtual void ImageEnded(std::uint32_t /*offset*/, std::int32_t /*frameBytes*/) {}
  // The job failed: the operator has been told, and Update is enabled again.
  virtual void JobFailed(FailureCause /*cause*/) {}
  // The front end has ended, so the job is dropped where it stood: no port opened, nothing sent.
  virtual void JobDropped() {}
  // The worker is out of its frame loop (at the image's end, after a failure in it, or with the
  // job dropped) and goes back to waiting for a job.
  virtual void FrameLoopLeft() {}

  // The completion, on the UI thread: the count has reached the total with the worker out of its
  // frame loop, and the completion's steps begin.
  virtual void JobCompleted() {}
  // The completion has closed the package file.
  virtual void PackageClosed() {}
};

// Tells each of its subscribers every event, in the order they were given.
class JobEventsFanOut : public JobEvents {
 public:
  JobEventsFanOut(std::initializer_list<JobEvents*> subscribers) : subscribers_(subscribers) {}

  void PackageNotOpened(const std::string& path, int osError) override;
  void PackageRecognised(const PackageSignature& signature) override;
  void PackageLoaded(const std::string& path) override;
  void JobTakenUp(std::int32_t portIndex, const char* portName) override;
  void PortOpened(const char* portName, PortOpening opening, bool opened) override;
  void PortNotOpened(const char* portName, std::uint32_t error) override;
  void AnnounceEnded(std::uint32_t replyBytes, AnnounceAnswer answer) override;
  void SendingFrame(std::uint32_t index, std::uint32_t offset, std::uint32_t size,
                    int sending) override;
  void ReplyReceived(std::uint8_t reply, ReplyArrival arrival) override;
  void ReadPeriodEmpty() override;
  void ReadFailed(bool lineGivenUp) override;
  void FrameRefused(std::uint8_t reply, bool sentAgain) override;
  void ImageEnded(std::uint32_t offset, std::int32_t frameBytes) override;
  void JobFailed(FailureCause cause) override;
  void JobDropped() override;
  void FrameLoopLeft() override;
  void JobCompleted() override;
  void PackageClosed() override;

 private:
  template <class Call>
  void Each(const Call& call) {
    for (JobEvents* subscriber : subscribers_) call(*subscriber);
  }

  const std::vector<JobEvents*> subscribers_;
};

}  // namespace job
