/*
 * Turns each display call into one compact JSON object on its own line and writes it to an
 * OutputStream, so software can follow the run as it goes. Every event begins with the same four
 * members from Event: schema, event name, wall-clock time and run id. Events about one port add
 * the port and its elapsed seconds through PortEventObject. The end event and the summary entries
 * share VerdictMembers, so both describe a verdict the same way. NewRunId and IsoTime make the run
 * id and the time stamps.
 */
#include "app/flash/json_display.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/flash/hex_text.h"
#include "app/flash/reasons.h"
#include "app/flash/system_random.h"
#include "job/device_type.h"
#include "platform/cli/command_line.h"

namespace flash {
namespace {

// Members in the order they are added, as the README lists them.
using Json = nlohmann::ordered_json;

// For example, 149.3724 s becomes llround(149372.4) = 149372, which divided by 1000 is 149.372.
constexpr double kMillisPerSecond = 1000;

// Seconds rounded to the millisecond, so that a line stays short.
double Seconds(double seconds) {
  // Divided, not multiplied by 0.001: the double nearest to the decimal, which prints as it reads
  // ("149372.118", not "149372.11800000002").
  return static_cast<double>(std::llround(seconds * kMillisPerSecond)) / kMillisPerSecond;
}

// Vendor and product are always written. Maker, name and serial appear only when not empty, and
// com only when a COM link reaches the adapter, so readers must treat those four as optional.
Json AdapterObject(const AdapterIdentity& adapter) {
  Json object{{"vendor", adapter.vendor}, {"product", adapter.product}};
  if (!adapter.maker.empty()) object["maker"] = adapter.maker;
  if (!adapter.name.empty()) object["name"] = adapter.name;
  if (!adapter.serial.empty()) object["serial"] = adapter.serial;
  if (adapter.comNumber) object["com"] = "COM" + std::to_string(*adapter.comNumber);
  return object;
}

// The cause of an end (or a retry), and for a port that did not open the errno and the reason.
void AddCause(Json& object, const PortStatus& port) {
  object["cause"] = CauseName(port.cause);
  // errno is added only for a failed open with a nonzero error; other causes never carry it, even
  // when osError is set.
  if (port.cause == Cause::OpenFailed && port.osError != 0) {
    object["errno"] = ErrnoName(port.osError);
  }
  if (!port.reason.empty()) object["reason"] = port.reason;
}

// Shared by a port's end event and its summary entry. Seconds are measured up to the moment of the
// call, so the two can differ slightly for the same port.
Json VerdictMembers(const PortStatus& port) {
  Json object{{"verdict", VerdictName(port.verdict)}};
  AddCause(object, port);
  object["message"] = port.message;
  object["seconds"] = Seconds(port.Seconds(Clock::now()));
  object["bytes"] = port.bytes;
  object["resends"] = port.resends;
  return object;
}

class JsonDisplay : public Display {
 public:
  // out_ is held by reference, so the stream must outlive the display.
  JsonDisplay(OutputStream& out, std::string runId) : out_(out), runId_(std::move(runId)) {}

  void RunStarted(const RunInfo& run) override {
    const LoadedImage& package = *run.package;
    Json event = Event("run");
    event["program"] = "ovrin-flash";
    event["version"] = cli::ProgramVersion();
    event["pid"] = static_cast<std::int64_t>(getpid());
    event["package"] = package.path;
    event["sha256"] = package.sha256;
    event["package_bytes"] = package.fileBytes;
    event["device_type"] = job::DeviceTypeName(package.deviceType);
    // frames is the number of frame offsets the package holds.
    event["frames"] = package.frameOffsets.size();
    event["total"] = package.imageBytes;
    // Only one of ports and watch is written, chosen by whether --watch was given; the options
    // refuse both together.
    if (run.watch.empty()) {
      event["ports"] = run.ports;
    } else {
      event["watch"] = run.watch;
    }
    event["retries"] = run.retries;
    event["stall_seconds"] = run.stallSeconds;
    Write(event);
  }
  void PackageRefused(const RefusalInfo& refused) override {
    Json event = Event("refused");
    event["package"] = refused.path;
    // sha256 is written as JSON null when the refusal has no digest, so the member is present in
    // every refused event.
    event["sha256"] = refused.refusal.sha256 ? Json(*refused.refusal.sha256) : Json(nullptr);
    event["message"] = refused.refusal.message;
    if (refused.refusal.osError) {
      event["cause"] = "open-failed";
      event["errno"] = ErrnoName(*refused.refusal.osError);
    }
    if (!refused.reason.empty()) event["reason"] = refused.reason;
    Write(event);
  }
  void Watching(const std::vector<std::string>& folders) override {
    Json event = Event("watching");
    event["folders"] = folders;
    Write(event);
  }
  void Skipped(const SkipInfo& skip) override {
    Json event = Event("skipped");
    event["port"] = skip.port;
    event["reason"] = skip.reason;
    event["other"] = skip.other;
    Write(event);
  }
  void PortStarted(const PortStatus& port) override {
    Json event = PortEventObject("start", port);
    event["pid"] = static_cast<std::int64_t>(port.pid);
    event["device"] = port.device;
    if (port.adapter) event["adapter"] = AdapterObject(*port.adapter);
    event["frames"] = port.frames;
    event["total"] = port.totalBytes;
    Write(event);
  }
  void PortEvent(const PortStatus& port, const flash::PortEvent& step) override {
    switch (step.kind) {
      case PortEvent::Kind::Announcing:
        return Write(PortEventObject("announcing", port));
      case PortEvent::Kind::Reopened:
        return Write(PortEventObject("reopened", port));
      case PortEvent::Kind::Sending: {
        Json event = PortEventObject("frame", port);
        event["frame"] = port.frame;
        event["frames"] = port.frames;
        event["bytes"] = port.bytes;
        event["total"] = port.totalBytes;
        // speed, in bytes per second, is rounded by Seconds to three decimals, just as times are.
        event["percent"] = port.Percent();
        event["speed"] = Seconds(port.BytesPerSecond(Clock::now()));
        return Write(event);
      }
      case PortEvent::Kind::Resending: {
        Json event = PortEventObject("resend", port);
        event["frame"] = port.frame;
        event["resends"] = port.resends;
        return Write(event);
      }
      case PortEvent::Kind::Waiting: {
        Json event = PortEventObject("waiting", port);
        event["frame"] = port.frame;
        event["periods"] = port.emptyPeriods;
        return Write(event);
      }
      case PortEvent::Kind::Retrying: {
        Json event = PortEventObject("retry", port);
        event["attempt"] = port.attempt;
        AddCause(event, port);
        event["message"] = port.message;
        return Write(event);
      }
      default:
        return;  // the end: PortEnded
    }
  }
  void PortEnded(const PortStatus& port) override {
    Json event = PortEventObject("end", port);
    // update appends the verdict members after port and t. None of their keys are the same, so
    // nothing from PortEventObject is overwritten.
    event.update(VerdictMembers(port));
    Write(event);
  }
  void OutputLost(const std::string& name, int osError) override {
    Json event = Event("output-lost");
    event["output"] = name;
    event["errno"] = ErrnoName(osError);
    Write(event);
  }
  void Summary(const std::vector<PortStatus>& ports, int exitStatus) override {
    Json list = Json::array();
    Json interrupted = Json::array();
    for (const PortStatus& port : ports) {
      Json entry{{"port", port.port}};
      entry.update(VerdictMembers(port));
      list.push_back(std::move(entry));
      // interrupted repeats the names of the interrupted ports, so a script need not scan the list
      // for them.
      if (port.verdict == Verdict::Interrupted) interrupted.push_back(port.port);
    }
    Json event = Event("summary");
    event["ports"] = std::move(list);
    event["interrupted"] = std::move(interrupted);
    event["exit"] = exitStatus;
    Write(event);
  }

 private:
  // Because Json keeps insertion order, these four members lead every line, in this order, before
  // anything the caller adds.
  Json Event(const char* name) const {
    return Json{{"schema", kJsonSchema},
                {"event", name},
                {"time", IsoTime(std::chrono::system_clock::now())},
                {"run", runId_}};
  }
  Json PortEventObject(const char* name, const PortStatus& port) const {
    Json event = Event(name);
    event["port"] = port.port;
    // t is the port's own elapsed seconds measured with Clock, while time is the wall-clock moment
    // from system_clock.
    event["t"] = Seconds(port.Seconds(Clock::now()));
    return event;
  }
  // A name that is not UTF-8 (a file or port name is any bytes) has each bad byte replaced by
  // U+FFFD, so that every line parses.
  void Write(const Json& event) {
    // An indent of -1 gives one line with no newline inside, and ensure_ascii false keeps valid
    // UTF-8 as it is. The newline added here ends the event, one per line.
    out_.Write(event.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n');
  }

  OutputStream& out_;
  const std::string runId_;
};

}  // namespace

std::string NewRunId() {
  std::array<std::uint8_t, 16> bytes{};
  // 16 bytes, which become 32 hexadecimal digits once written.
  if (!SystemRandomBytes(bytes)) {
    // No randomness from the system: the time and the process keep ids of this machine apart.
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    // The clock's count fills the first bytes and the pid the bytes after it; any bytes they leave
    // stay zero from the array's initializer.
    std::memcpy(bytes.data(), &now, sizeof now);
    const auto pid = static_cast<std::int64_t>(getpid());
    std::memcpy(bytes.data() + sizeof now, &pid, sizeof pid);
  }
  bytes[6] = static_cast<std::uint8_t>(0x40 | (bytes[6] & 0x0F));  // version 4: random
  bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3F));  // the RFC 4122 variant
  // The digits are cut as 0–7, 8–11, 12–15, 16–19 and the last 12, then joined by hyphens.
  const std::string hex = HexText(bytes);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
         hex.substr(16, 4) + '-' + hex.substr(20);
}

std::string IsoTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Flooring rather than truncating keeps times before the epoch on the right day and millisecond.
  const auto since = floor<milliseconds>(time.time_since_epoch());
  const sys_days day = floor<days>(sys_time<milliseconds>(since));
  const year_month_day date(day);
  // What is left after the day's start is the time of day, from 0 to just under 24 hours, which
  // hh_mm_ss splits into hours, minutes, seconds and milliseconds.
  const hh_mm_ss clock(sys_time<milliseconds>(since) - day);
  // 32 bytes hold a four-digit year's 24-character stamp and its terminator.
  char text[32];
  std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

std::unique_ptr<Display> MakeJsonDisplay(OutputStream& out, std::string runId) {
  return std::make_unique<JsonDisplay>(out, std::move(runId));
}

}  // namespace flash
