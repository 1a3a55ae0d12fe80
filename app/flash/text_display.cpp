#include "app/flash/text_display.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <map>
#include <string>

namespace flash {
namespace {

constexpr int kRedrawMs = 100;
constexpr std::size_t kDefaultColumns = 80;
constexpr std::size_t kBarWidth = 24;
constexpr std::uint32_t kPlainPercentStep = 10;

std::string Format(const char* format, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

std::string VerdictText(const PortStatus& port) {
  const std::string message = OneLine(port.message);
  return message.empty() || port.verdict == Verdict::Done
             ? VerdictName(port.verdict)
             : std::string(VerdictName(port.verdict)) + ": " + message;
}

void PrintSummary(std::FILE* out, const std::vector<PortStatus>& ports, int exitStatus) {
  const Clock::time_point now = Clock::now();
  std::size_t width = 4;
  for (const PortStatus& port : ports) width = std::max(width, port.port.size());
  const int portWidth = static_cast<int>(width);
  std::fprintf(out, "\n%-*s  %9s  %8s  %7s  %s\n", portWidth, "port", "time", "bytes", "resends",
               "verdict");
  std::string interrupted;
  std::size_t done = 0;
  for (const PortStatus& port : ports) {
    std::fprintf(out, "%-*s  %7.1f s  %8u  %7u  %s\n", portWidth, port.port.c_str(),
                 port.Seconds(now), port.bytes, port.resends, VerdictText(port).c_str());
    if (port.verdict == Verdict::Interrupted) {
      if (!interrupted.empty()) interrupted += ", ";
      interrupted += port.port;
    }
    if (port.verdict == Verdict::Done) ++done;
  }
  if (!interrupted.empty()) std::fprintf(out, "interrupted: %s\n", interrupted.c_str());
  std::fprintf(out, "%zu of %zu updated; exit status %d\n", done, ports.size(), exitStatus);
  std::fflush(out);
}

void PrintWatching(std::FILE* out, const std::string& folder) {
  std::fprintf(out, "watching %s for adapters; Ctrl+C ends\n", folder.c_str());
  std::fflush(out);
}

// One line per event; the frames only at every tenth of the image.
class PlainDisplay : public Display {
 public:
  explicit PlainDisplay(std::FILE* out) : out_(out) {}

  void Watching(const std::string& folder) override { PrintWatching(out_, folder); }
  void PortStarted(const PortStatus& port) override {
    Print(port, Format("started, %u frames, %u bytes", port.frames, port.totalBytes));
  }
  void PortEvent(const PortStatus& port, const flash::PortEvent& event) override {
    if (event.kind == PortEvent::Kind::Sending && !CrossesStep(port)) return;
    if (IsFinal(event.kind)) return;  // PortEnded says it
    std::string text = StateText(port);
    if (event.kind == PortEvent::Kind::Sending) {
      text += Format(" (%u%%, %s)", port.Percent(),
                     SpeedText(port.BytesPerSecond(Clock::now())).c_str());
    }
    Print(port, text);
  }
  void PortEnded(const PortStatus& port) override {
    Print(port, Format("%s (%.1f s, %u bytes, %u resends)", StateText(port).c_str(),
                       port.Seconds(Clock::now()), port.bytes, port.resends));
  }
  void Summary(const std::vector<PortStatus>& ports, int exitStatus) override {
    PrintSummary(out_, ports, exitStatus);
  }

 private:
  // The first frame, and the frame that reaches a further tenth of the image.
  bool CrossesStep(const PortStatus& port) {
    std::uint32_t& shown = shownStep_[port.port];
    const std::uint32_t step = port.Percent() / kPlainPercentStep + 1;
    if (port.frame == 1) shown = 0;
    if (step <= shown) return false;
    shown = step;
    return true;
  }

  void Print(const PortStatus& port, const std::string& text) {
    std::fprintf(out_, "%s: %s\n", port.port.c_str(), text.c_str());
    std::fflush(out_);
  }

  std::FILE* out_;
  std::map<std::string, std::uint32_t> shownStep_;
};

// One live line per port, drawn again at most every kRedrawMs while anything changed.
class TerminalDisplay : public Display {
 public:
  explicit TerminalDisplay(std::FILE* out) : out_(out) {}

  void Watching(const std::string& folder) override { PrintWatching(out_, folder); }
  void PortStarted(const PortStatus& port) override { Changed(port); }
  void PortEvent(const PortStatus& port, const flash::PortEvent&) override { Changed(port); }
  void PortEnded(const PortStatus& port) override {
    Changed(port);
    Draw();
  }
  void Summary(const std::vector<PortStatus>& ports, int exitStatus) override {
    Draw();
    PrintSummary(out_, ports, exitStatus);
  }
  int RefreshDueMs() const override {
    if (!dirty_) return -1;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - drawn_);
    return static_cast<int>(std::max<std::int64_t>(0, kRedrawMs - since.count()));
  }
  void Refresh() override {
    if (RefreshDueMs() == 0) Draw();
  }

 private:
  void Changed(const PortStatus& port) {
    const auto known = std::find_if(lines_.begin(), lines_.end(), [&](const PortStatus& line) {
      return line.port == port.port && line.pid == port.pid;
    });
    if (known == lines_.end()) {
      lines_.push_back(port);
    } else {
      *known = port;
    }
    dirty_ = true;
  }

  void Draw() {
    const Clock::time_point now = Clock::now();
    if (drawnLines_ > 0) std::fprintf(out_, "\x1b[%zuA", drawnLines_);
    std::size_t width = 4;
    for (const PortStatus& port : lines_) width = std::max(width, port.port.size());
    // A line longer than the terminal would wrap, and the lines drawn over would be wrong.
    const std::size_t columns = TerminalColumns();
    for (const PortStatus& port : lines_) {
      const std::size_t filled = kBarWidth * port.Percent() / 100;
      const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '.');
      std::string line = Format(
          "%-*s [%s] %3u%% %10s  %s", static_cast<int>(width), port.port.c_str(), bar.c_str(),
          port.Percent(), SpeedText(port.BytesPerSecond(now)).c_str(), StateText(port).c_str());
      if (line.size() >= columns) line.resize(columns - 1);
      std::fprintf(out_, "\r\x1b[2K%s\n", line.c_str());
    }
    std::fflush(out_);
    drawnLines_ = lines_.size();
    drawn_ = now;
    dirty_ = false;
  }

  std::size_t TerminalColumns() const {
    winsize size{};
    const bool known = ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 1;
    return known ? size.ws_col : kDefaultColumns;
  }

  std::FILE* out_;
  std::vector<PortStatus> lines_;
  std::size_t drawnLines_ = 0;
  Clock::time_point drawn_{};
  bool dirty_ = false;
};

}  // namespace

std::string StateText(const PortStatus& port) {
  if (port.verdict != Verdict::Running) return VerdictText(port);
  switch (port.step) {
    case PortEvent::Kind::Announcing:
      return "announcing";
    case PortEvent::Kind::Reopened:
      return "announcing (no answer; port opened again)";
    case PortEvent::Kind::Sending:
      return Format("sending frame %u of %u", port.frame, port.frames);
    case PortEvent::Kind::Resending:
      return Format("retrying frame %u of %u (%u resends)", port.frame, port.frames, port.resends);
    case PortEvent::Kind::Waiting:
      return Format("frame %u of %u: no reply for %u read periods", port.frame, port.frames,
                    port.emptyPeriods);
    case PortEvent::Kind::Retrying:
      return Format("retrying the update (%u): ", port.attempt) + OneLine(port.message);
    default:
      return VerdictName(port.verdict);
  }
}

std::string SpeedText(double bytesPerSecond) {
  return bytesPerSecond <= 0 ? std::string("-") : Format("%.1f kB/s", bytesPerSecond / 1000);
}

std::unique_ptr<Display> MakePlainDisplay(std::FILE* out) {
  return std::make_unique<PlainDisplay>(out);
}

std::unique_ptr<Display> MakeTerminalDisplay(std::FILE* out) {
  return std::make_unique<TerminalDisplay>(out);
}

}  // namespace flash
