/*
 * Turns port statuses into text for people and builds three displays on it: plain lines for a file
 * or pipe, a quiet one that names only failures on standard error, and a fan-out that passes each
 * call to several displays. StateText, SpeedText and SummaryText are shared with the terminal
 * display, so both describe a port's state and the final table in the same words.
 */
#include "app/flash/text_display.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace flash {
namespace {

constexpr std::uint32_t kPlainPercentStep = 10;

std::string Format(const char* format, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Done shows only its name; other verdicts add the message on one line and the reason in
// parentheses, each only when it is not empty.
std::string VerdictText(const PortStatus& port) {
  std::string text = VerdictName(port.verdict);
  if (port.verdict == Verdict::Done) return text;
  const std::string message = OneLine(port.message);
  if (!message.empty()) text += ": " + message;
  if (!port.reason.empty()) text += " (" + port.reason + ")";
  return text;
}

// Ignores the run's events, so a display overrides only the ones it shows.
class AnyDisplay : public Display {
 public:
  void RunStarted(const RunInfo&) override {}
  void Watching(const std::vector<std::string>&) override {}
  void Skipped(const SkipInfo&) override {}
  void PortStarted(const PortStatus&) override {}
  void PortEvent(const PortStatus&, const flash::PortEvent&) override {}
  void PortEnded(const PortStatus&) override {}
  void Summary(const std::vector<PortStatus>&, int) override {}
};

// One line per event; the frames only at every tenth of the image.
class PlainDisplay : public AnyDisplay {
 public:
  explicit PlainDisplay(OutputStream& out) : out_(out) {}

  void Watching(const std::vector<std::string>& folders) override {
    out_.Write(WatchingText(folders));
  }
  void Skipped(const SkipInfo& skip) override {
    // Only these two reasons are printed; a skip with any other reason prints nothing.
    if (skip.reason == "same-device") {
      out_.Write(skip.port + ": not updated: the same device as " + skip.other +
                 ", which is being updated\n");
    } else if (skip.reason == "not-serial") {
      out_.Write(skip.port + ": not updated: not a serial port but " + skip.other + "\n");
    }
  }
  void PortStarted(const PortStatus& port) override {
    Print(port, Format("started, %u frames, %u bytes", port.frames, port.totalBytes));
  }
  void PortEvent(const PortStatus& port, const flash::PortEvent& event) override {
    // Sending frames are thinned to one per tenth of the image, so a file does not get a line per
    // frame.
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
    // Ends with the time, bytes and resends that the summary table also gives.
    Print(port, StateText(port) + Format(" (%.1f s, %u bytes, %u resends)",
                                         port.Seconds(Clock::now()), port.bytes, port.resends));
  }
  void Summary(const std::vector<PortStatus>& ports, int exitStatus) override {
    out_.Write(SummaryText(ports, exitStatus));
  }

 private:
  // The first frame, and the frame that reaches a further tenth of the image.
  bool CrossesStep(const PortStatus& port) {
    // The step is kept per port name: 0% to 9% is step 1 and 10% to 19% is step 2, so 0% prints,
    // 9% does not and 10% does. Frame 1 sets it back to 0, so a port that starts the update again
    // prints its first frame again.
    std::uint32_t& shown = shownStep_[port.port];
    const std::uint32_t step = port.Percent() / kPlainPercentStep + 1;
    if (port.frame == 1) shown = 0;
    if (step <= shown) return false;
    shown = step;
    return true;
  }

  void Print(const PortStatus& port, const std::string& text) {
    out_.Write(port.port + ": " + text + "\n");
  }

  OutputStream& out_;
  std::map<std::string, std::uint32_t> shownStep_;
};

class QuietDisplay : public AnyDisplay {
 public:
  void PortEnded(const PortStatus& port) override {
    if (port.verdict == Verdict::Done) return;
    // Written straight to standard error, not to an output the command keeps flowing.
    std::fprintf(stderr, "ovrin-flash: %s: %s\n", port.port.c_str(), VerdictText(port).c_str());
  }
};

class AllDisplays : public Display {
 public:
  // Takes ownership of the displays and calls them in the order given.
  explicit AllDisplays(std::vector<std::unique_ptr<Display>> displays)
      : displays_(std::move(displays)) {}

  void RunStarted(const RunInfo& run) override {
    Each([&](Display& d) { d.RunStarted(run); });
  }
  void PackageRefused(const RefusalInfo& refusal) override {
    Each([&](Display& d) { d.PackageRefused(refusal); });
  }
  void Watching(const std::vector<std::string>& folders) override {
    Each([&](Display& d) { d.Watching(folders); });
  }
  void Skipped(const SkipInfo& skip) override {
    Each([&](Display& d) { d.Skipped(skip); });
  }
  void PortStarted(const PortStatus& port) override {
    Each([&](Display& d) { d.PortStarted(port); });
  }
  void PortEvent(const PortStatus& port, const flash::PortEvent& event) override {
    Each([&](Display& d) { d.PortEvent(port, event); });
  }
  void PortEnded(const PortStatus& port) override {
    Each([&](Display& d) { d.PortEnded(port); });
  }
  void OutputLost(const std::string& name, int osError) override {
    Each([&](Display& d) { d.OutputLost(name, osError); });
  }
  void Summary(const std::vector<PortStatus>& ports, int exitStatus) override {
    Each([&](Display& d) { d.Summary(ports, exitStatus); });
  }
  int RefreshDueMs() const override {
    // Gives the soonest refresh any display asks for, or -1 when none does: displays due in 70 ms
    // and in -1 give 70.
    int due = -1;
    for (const auto& display : displays_) {
      const int ms = display->RefreshDueMs();
      if (ms >= 0) due = due < 0 ? ms : std::min(due, ms);
    }
    return due;
  }
  void Refresh() override {
    Each([](Display& d) { d.Refresh(); });
  }

 private:
  template <class Call>
  void Each(const Call& call) {
    for (const auto& display : displays_) call(*display);
  }

  std::vector<std::unique_ptr<Display>> displays_;
};

}  // namespace

// A running port is described by its last step; once it has a verdict, by that verdict.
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
    // Retrying shows the attempt number with the port's message and reason.
    case PortEvent::Kind::Retrying: {
      std::string text = Format("retrying the update (%u): ", port.attempt) + OneLine(port.message);
      if (!port.reason.empty()) text += " (" + port.reason + ")";
      return text;
    }
    // Any other step falls back to the verdict's name.
    default:
      return VerdictName(port.verdict);
  }
}

std::string SpeedText(double bytesPerSecond) {
  // A speed of zero or less shows "-"; 51200 bytes a second shows "51.2 kB/s".
  return bytesPerSecond <= 0 ? std::string("-") : Format("%.1f kB/s", bytesPerSecond / 1000);
}

std::string SummaryText(const std::vector<PortStatus>& ports, int exitStatus) {
  const Clock::time_point now = Clock::now();
  // The port column is as wide as the longest name in bytes, and never narrower than its "port"
  // header.
  std::size_t width = 4;
  for (const PortStatus& port : ports) width = std::max(width, port.port.size());
  const int portWidth = static_cast<int>(width);
  std::string text = Format("\n%-*s  %9s  %8s  %7s  %s\n", portWidth, "port", "time", "bytes",
                            "resends", "verdict");
  std::string interrupted;
  std::size_t done = 0;
  for (const PortStatus& port : ports) {
    text += Format("%-*s  %7.1f s  %8u  %7u  ", portWidth, port.port.c_str(), port.Seconds(now),
                   port.bytes, port.resends) +
            VerdictText(port) + "\n";
    // Interrupted ports are also listed together below the table.
    if (port.verdict == Verdict::Interrupted) {
      if (!interrupted.empty()) interrupted += ", ";
      interrupted += port.port;
    }
    if (port.verdict == Verdict::Done) ++done;
  }
  if (!interrupted.empty()) text += "interrupted: " + interrupted + "\n";
  return text + Format("%zu of %zu updated; exit status %d\n", done, ports.size(), exitStatus);
}

std::string WatchingText(const std::vector<std::string>& folders) {
  std::string list;
  // Folders are joined with ", ".
  for (const std::string& folder : folders) list += (list.empty() ? "" : ", ") + folder;
  return "watching " + list + " for adapters; Ctrl+C ends\n";
}

std::unique_ptr<Display> MakePlainDisplay(OutputStream& out) {
  return std::make_unique<PlainDisplay>(out);
}

std::unique_ptr<Display> MakeQuietDisplay() {
  return std::make_unique<QuietDisplay>();
}

std::unique_ptr<Display> AllOf(std::vector<std::unique_ptr<Display>> displays) {
  return std::make_unique<AllDisplays>(std::move(displays));
}

}  // namespace flash
