#include "app/flash/json_display.h"

#include <cinttypes>

namespace flash {
namespace {

// The members of one object, written in order.
class JsonObject {
 public:
  explicit JsonObject(const char* event) { Add("event", std::string(event)); }
  JsonObject& Add(const char* name, const std::string& value) {
    return Raw(name, JsonString(value));
  }
  JsonObject& Add(const char* name, std::uint32_t value) {
    return Raw(name, std::to_string(value));
  }
  JsonObject& Add(const char* name, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return Raw(name, text);
  }
  JsonObject& Raw(const char* name, const std::string& json) {
    text_ += text_.empty() ? '{' : ',';
    text_ += JsonString(name);
    text_ += ':';
    text_ += json;
    return *this;
  }
  std::string Text() const { return text_ + "}"; }

 private:
  std::string text_;
};

JsonObject PortObject(const char* event, const PortStatus& port) {
  JsonObject object(event);
  object.Add("port", port.port).Add("t", port.Seconds(Clock::now()));
  return object;
}

JsonObject VerdictObject(const char* event, const PortStatus& port) {
  JsonObject object = PortObject(event, port);
  object.Add("verdict", std::string(VerdictName(port.verdict)))
      .Add("message", port.message)
      .Add("seconds", port.Seconds(Clock::now()))
      .Add("bytes", port.bytes)
      .Add("resends", port.resends);
  return object;
}

class JsonDisplay : public Display {
 public:
  explicit JsonDisplay(std::FILE* out) : out_(out) {}

  void PackageRefused(const std::string& path, const std::string& message) override {
    Write(JsonObject("refused").Add("package", path).Add("message", message));
  }
  void Watching(const std::string& folder) override {
    Write(JsonObject("watching").Add("folder", folder));
  }
  void PortStarted(const PortStatus& port) override {
    Write(PortObject("start", port)
              .Add("pid", static_cast<std::uint32_t>(port.pid))
              .Add("frames", port.frames)
              .Add("total", port.totalBytes));
  }
  void PortEvent(const PortStatus& port, const flash::PortEvent& event) override {
    switch (event.kind) {
      case PortEvent::Kind::Announcing:
        return Write(PortObject("announcing", port));
      case PortEvent::Kind::Reopened:
        return Write(PortObject("reopened", port));
      case PortEvent::Kind::Sending:
        return Write(PortObject("frame", port)
                         .Add("frame", port.frame)
                         .Add("frames", port.frames)
                         .Add("bytes", port.bytes)
                         .Add("total", port.totalBytes)
                         .Add("percent", port.Percent())
                         .Add("speed", port.BytesPerSecond(Clock::now())));
      case PortEvent::Kind::Resending:
        return Write(
            PortObject("resend", port).Add("frame", port.frame).Add("resends", port.resends));
      case PortEvent::Kind::Waiting:
        return Write(
            PortObject("waiting", port).Add("frame", port.frame).Add("periods", port.emptyPeriods));
      case PortEvent::Kind::Retrying:
        return Write(
            PortObject("retry", port).Add("attempt", port.attempt).Add("message", port.message));
      default:
        return;  // the end: PortEnded
    }
  }
  void PortEnded(const PortStatus& port) override { Write(VerdictObject("end", port)); }
  void Summary(const std::vector<PortStatus>& ports, int exitStatus) override {
    std::string list;
    std::string interrupted;
    for (const PortStatus& port : ports) {
      if (!list.empty()) list += ',';
      list += VerdictObject("port", port).Text();
      if (port.verdict == Verdict::Interrupted) {
        if (!interrupted.empty()) interrupted += ',';
        interrupted += JsonString(port.port);
      }
    }
    Write(JsonObject("summary")
              .Raw("ports", "[" + list + "]")
              .Raw("interrupted", "[" + interrupted + "]")
              .Add("exit", static_cast<std::uint32_t>(exitStatus)));
  }

 private:
  void Write(const JsonObject& object) {
    std::fprintf(out_, "%s\n", object.Text().c_str());
    std::fflush(out_);
  }

  std::FILE* out_;
};

}  // namespace

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\n':
        json += "\\n";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          json += escaped;
        } else {
          json += c;
        }
    }
  }
  json += '"';
  return json;
}

std::unique_ptr<Display> MakeJsonDisplay(std::FILE* out) {
  return std::make_unique<JsonDisplay>(out);
}

}  // namespace flash
