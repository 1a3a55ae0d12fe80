/*
 * Maps each failure cause to its operator message and forwards every job event to a fixed list of
 * subscribers. Each forwarding method wraps its call in a lambda and hands it to Each, which runs
 * it on every subscriber in list order, on the caller's thread, before returning. Subscribers
 * therefore see events in the same order, and on the same thread, as the code that raised them.
 */
#include "job/job_events.h"

#include "job/operator_surface.h"

namespace job {

const char* FailureMessage(FailureCause cause) {
  // Only OpenFailed gets the open-port message; RefusedFourTimes, Silent, StalledLine and
  // LineFailed all show the no-response one.
  return cause == FailureCause::OpenFailed ? kMsgOpenComFailed : kMsgNoRespond;
}

void JobEventsFanOut::PackageNotOpened(const std::string& path, int osError) {
  // The lambda captures the arguments by reference, so each subscriber sees the caller's own path
  // and error number, and only for the length of this call.
  Each([&](JobEvents& e) { e.PackageNotOpened(path, osError); });
}

void JobEventsFanOut::PackageRecognised(const PackageSignature& signature) {
  Each([&](JobEvents& e) { e.PackageRecognised(signature); });
}

void JobEventsFanOut::PackageLoaded(const std::string& path) {
  Each([&](JobEvents& e) { e.PackageLoaded(path); });
}

void JobEventsFanOut::JobTakenUp(std::int32_t portIndex, const char* portName) {
  Each([&](JobEvents& e) { e.JobTakenUp(portIndex, portName); });
}

// The opening kind and outcome pass through unchanged; the system's reason for a failed open comes
// as a separate PortNotOpened call.
void JobEventsFanOut::PortOpened(const char* portName, PortOpening opening, bool opened) {
  Each([&](JobEvents& e) { e.PortOpened(portName, opening, opened); });
}

void JobEventsFanOut::PortNotOpened(const char* portName, std::uint32_t error) {
  Each([&](JobEvents& e) { e.PortNotOpened(portName, error); });
}

void JobEventsFanOut::AnnounceEnded(std::uint32_t replyBytes, AnnounceAnswer answer) {
  Each([&](JobEvents& e) { e.AnnounceEnded(replyBytes, answer); });
}

void JobEventsFanOut::SendingFrame(std::uint32_t index, std::uint32_t offset, std::uint32_t size,
                                   int sending) {
  Each([&](JobEvents& e) { e.SendingFrame(index, offset, size, sending); });
}

void JobEventsFanOut::ReplyReceived(std::uint8_t reply, ReplyArrival arrival) {
  Each([&](JobEvents& e) { e.ReplyReceived(reply, arrival); });
}

void JobEventsFanOut::ReadPeriodEmpty() {
  Each([](JobEvents& e) { e.ReadPeriodEmpty(); });
}

void JobEventsFanOut::ReadFailed(bool lineGivenUp) {
  Each([&](JobEvents& e) { e.ReadFailed(lineGivenUp); });
}

void JobEventsFanOut::FrameRefused(std::uint8_t reply, bool sentAgain) {
  Each([&](JobEvents& e) { e.FrameRefused(reply, sentAgain); });
}

void JobEventsFanOut::ImageEnded(std::uint32_t offset, std::int32_t frameBytes) {
  Each([&](JobEvents& e) { e.ImageEnded(offset, frameBytes); });
}

void JobEventsFanOut::JobFailed(FailureCause cause) {
  Each([&](JobEvents& e) { e.JobFailed(cause); });
}

void JobEventsFanOut::JobDropped() {
  Each([](JobEvents& e) { e.JobDropped(); });
}

void JobEventsFanOut::FrameLoopLeft() {
  Each([](JobEvents& e) { e.FrameLoopLeft(); });
}

void JobEventsFanOut::JobCompleted() {
  // Raised before the progress timer is stopped or anything is closed, so subscribers still see
  // the job as it stood.
  Each([](JobEvents& e) { e.JobCompleted(); });
}

void JobEventsFanOut::PackageClosed() {
  Each([](JobEvents& e) { e.PackageClosed(); });
}

}  // namespace job
