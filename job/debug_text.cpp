#include "job/debug_text.h"

#include "platform/debug_output.h"

namespace job {
namespace {

using platform::OutputDebugFormat;
using platform::OutputDebugStringA;

// The end of the image is told as a pass over a frame of 2 bytes, a bare length prefix.
constexpr int kEndPassFrameSize = 2;
// A reply read asks for one byte, so one that delivers reads exactly one and one that ends
// empty reads none.
constexpr int kReplyBytesRead = 1;
constexpr int kEmptyReadBytes = 0;

}  // namespace

void DebugTextWriter::PackageRecognised(const PackageSignature& signature) {
  OutputDebugStringA(signature.recognitionText);
}

void DebugTextWriter::PackageLoaded(const std::string& path) {
  OutputDebugStringA("Open File");
  OutputDebugStringA(path.c_str());
  OutputDebugStringA("\n");
}

void DebugTextWriter::JobTakenUp(std::int32_t /*portIndex*/, const char* portName) {
  OutputDebugStringA("Start Go Go\n");
  OutputDebugStringA(portName);
  OutputDebugStringA("\n");
}

void DebugTextWriter::PortOpened(const char* portName, PortOpening opening, bool /*opened*/) {
  if (opening == PortOpening::Fresh) {
    OutputDebugStringA("REopen COM port!!!!\n\n\n");
    return;
  }
  OutputDebugStringA("Retry...");
  OutputDebugStringA(portName);
  OutputDebugStringA("\n");
}

void DebugTextWriter::AnnounceEnded(std::uint32_t /*replyBytes*/, AnnounceAnswer answer) {
  if (answer == AnnounceAnswer::Ack) OutputDebugStringA("Got Ack\n");
  if (answer == AnnounceAnswer::Nack) OutputDebugStringA("Got Nack\n");
}

void DebugTextWriter::SendingFrame(std::uint32_t /*index*/, std::uint32_t offset,
                                   std::uint32_t size, int /*sending*/) {
  OutputDebugFormat("i %d frameSize %d \n", static_cast<int>(offset), static_cast<int>(size));
}

void DebugTextWriter::ReplyReceived(std::uint8_t reply, ReplyArrival arrival) {
  if (arrival == ReplyArrival::AtOnce) {
    OutputDebugStringA("\nGot [1] 0x11\n");  // the same text whatever the byte is
    return;
  }
  OutputDebugFormat("\nGot [2] len %d 0x%x\n", kReplyBytesRead,
                    static_cast<unsigned>(static_cast<std::int8_t>(reply)));
}

void DebugTextWriter::ReadPeriodEmpty() {
  OutputDebugFormat("\nGot [2] len %d Still Wait....\n", kEmptyReadBytes);
}

void DebugTextWriter::ReadFailed(bool lineGivenUp) {
  OutputDebugStringA("\nNot Got \n");
  if (lineGivenUp) OutputDebugStringA("failnum>=2\n");
}

void DebugTextWriter::FrameRefused(std::uint8_t /*reply*/, bool sentAgain) {
  if (sentAgain) OutputDebugStringA("\n\nfailed\n\n\n");
}

void DebugTextWriter::ImageEnded(std::uint32_t offset, std::int32_t frameBytes) {
  OutputDebugFormat("i %d frameSize %d \n", static_cast<int>(offset), kEndPassFrameSize);
  OutputDebugFormat("i %d isize %d \n", static_cast<int>(offset), frameBytes);
}

void DebugTextWriter::FrameLoopLeft() {
  OutputDebugStringA("Leave thread while");
}

void DebugTextWriter::JobCompleted() {
  OutputDebugStringA("Done the updrade!!\n");
}

void DebugTextWriter::PackageClosed() {
  OutputDebugStringA("Close File");
}

}  // namespace job
