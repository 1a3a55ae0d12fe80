/*
 * Keeps the latest status of each port's process and redraws them as one block in place. Each
 * event updates the kept line and marks the block dirty, and the command calls Refresh, which
 * draws at most every 100 ms and only once the output has taken the previous drawing. Each drawing
 * moves the cursor back up over the block drawn last, clears and rewrites every line, then clears
 * what lies below. Summary erases the block before the final table is written, so the table never
 * sits under stale lines.
 */
#include "app/flash/terminal_display.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/flash/text_display.h"

namespace flash {
namespace {

constexpr int kRedrawMs = 100;
constexpr std::size_t kDefaultColumns = 80;
constexpr std::size_t kDefaultRows = 24;
constexpr std::size_t kWidestBar = 24;
constexpr std::size_t kNarrowestBar = 8;
constexpr std::size_t kNarrowestName = 12;
constexpr std::size_t kNarrowestState = 24;
// " [", "] ", "100%", "  ", a speed of 9 and "  " around it: what a line holds besides its name,
// bar and state.
constexpr std::size_t kLineFrame = 2 + 2 + 4 + 2 + 9 + 2;
const std::string kEllipsis = "\u2026";

std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// The UTF-8 characters of `text`, each whole; a byte that starts none is '?'.
std::vector<std::string> Characters(const std::string& text) {
  std::vector<std::string> characters;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    bool whole = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      whole = (static_cast<unsigned char>(text[i + k]) >> 6) == 0x2;
    }
    const bool printable = length != 1 || (lead >= 0x20 && lead != 0x7F);
    characters.push_back(whole && printable ? text.substr(i, length) : std::string("?"));
    i += whole ? length : 1;
  }
  return characters;
}

// Pads by characters, not bytes, so a name holding multi-byte characters lines up; text already at
// least `columns` wide is left as it is.
std::string Padded(const std::string& text, std::size_t columns) {
  const std::size_t shown = Characters(text).size();
  return shown >= columns ? text : text + std::string(columns - shown, ' ');
}

class TerminalDisplay : public Display {
 public:
  TerminalDisplay(OutputStream& out, bool watching) : out_(out), watching_(watching) {}

  void RunStarted(const RunInfo&) override {}
  void Watching(const std::vector<std::string>& folders) override {
    out_.Write(WatchingText(folders));
  }
  void Skipped(const SkipInfo&) override {}
  void PortStarted(const PortStatus& port) override { Changed(port); }
  void PortEvent(const PortStatus& port, const flash::PortEvent&) override { Changed(port); }
  void PortEnded(const PortStatus& port) override {
    Changed(port);
    Draw();
  }
  void Summary(const std::vector<PortStatus>& ports, int exitStatus) override {
    // The table says everything the live lines said: they are taken away first.
    Erase();
    out_.Write(SummaryText(ports, exitStatus));
  }
  int RefreshDueMs() const override {
    // While the terminal has not taken the last drawing, the command waits for it to make room.
    if (!dirty_ || out_.Queued() > 0) return -1;
    // Otherwise this is the time left until 100 ms after the last drawing: a drawing 30 ms ago
    // gives 70, and the result is 0 once a drawing is due.
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - drawn_);
    return static_cast<int>(std::max<std::int64_t>(0, kRedrawMs - since.count()));
  }
  void Refresh() override {
    if (RefreshDueMs() == 0) Draw();
  }

 private:
  // Lines are keyed by port and pid, so a new process on the same port gets a line of its own.
  void Changed(const PortStatus& port) {
    const auto known = std::find_if(ports_.begin(), ports_.end(), [&](const PortStatus& line) {
      return line.port == port.port && line.pid == port.pid;
    });
    if (known == ports_.end()) {
      ports_.push_back(port);
    } else {
      *known = port;
    }
    dirty_ = true;
  }

  // Active ports in the order they started, then those that ended without success (latest
  // first), then, unless watching, those that are done.
  std::vector<const PortStatus*> Shown() const {
    std::vector<const PortStatus*> shown;
    for (const PortStatus& port : ports_) {
      if (port.verdict == Verdict::Running) shown.push_back(&port);
    }
    // Walked backwards so the latest failures come first.
    for (auto port = ports_.rbegin(); port != ports_.rend(); ++port) {
      if (port->verdict != Verdict::Running && port->verdict != Verdict::Done) {
        shown.push_back(&*port);
      }
    }
    if (!watching_) {
      for (const PortStatus& port : ports_) {
        if (port.verdict == Verdict::Done) shown.push_back(&port);
      }
    }
    return shown;
  }

  std::string SummaryLine(std::size_t hidden) const {
    std::size_t active = 0;
    std::size_t done = 0;
    std::size_t failed = 0;
    for (const PortStatus& port : ports_) {
      if (port.verdict == Verdict::Running) {
        ++active;
      } else if (port.verdict == Verdict::Done) {
        ++done;
      } else {
        ++failed;
      }
    }
    std::string line =
        Format("ovrin-flash: %zu updating, %zu done, %zu not updated", active, done, failed);
    if (hidden > 0) line += Format(" (%zu not shown)", hidden);
    return line;
  }

  std::string PortLine(const PortStatus& port, std::size_t nameWidth, std::size_t barWidth,
                       std::size_t columns, Clock::time_point now) const {
    // Bar cells follow the percentage, rounded down: 22 cells at 45% fill 9.
    const std::size_t filled = barWidth * port.Percent() / 100;
    const std::string bar = std::string(filled, '#') + std::string(barWidth - filled, '.');
    std::string line =
        Padded(FitText(port.port, nameWidth, true), nameWidth) + " [" + bar + "] " +
        Format("%3u%%  %9s  ", port.Percent(), SpeedText(port.BytesPerSecond(now)).c_str()) +
        StateText(port);
    return FitText(line, columns, false);
  }

  void Draw() {
    if (out_.Queued() > 0) return;  // the terminal has not taken the last drawing yet
    const auto [knownColumns, knownRows] = out_.TerminalSize();
    // The last column stays free (a line that fills it wraps on some terminals), and so does the
    // last row (the cursor waits below the block).
    const std::size_t columns = (knownColumns > 1 ? knownColumns : kDefaultColumns) - 1;
    const std::size_t rows = (knownRows > 1 ? knownRows : kDefaultRows) - 1;
    const std::vector<const PortStatus*> shown = Shown();
    const std::size_t room = rows - 1;  // below the summary line
    const std::size_t lines = std::min(shown.size(), room);

    // Names count as at least 4 characters wide in the reckoning below, and only the lines that
    // will be drawn count.
    std::size_t longest = 4;
    for (std::size_t i = 0; i < lines; ++i) {
      longest = std::max(longest, Characters(shown[i]->port).size());
    }
    // This is the room left for name and bar once the frame and the narrowest state are kept. For
    // example, 80 columns leave 79, so 79 - 21 - 24 = 34; a longest name of 12 then gives a bar of
    // 22 and a name width of 12, while a name of 40 gives the narrowest bar of 8 and a name width
    // of 26.
    const std::size_t spare = columns > kLineFrame + kNarrowestState
                                  ? columns - kLineFrame - kNarrowestState
                                  : kNarrowestName + kNarrowestBar;
    const std::size_t barWidth =
        std::clamp<std::size_t>(spare - std::min(spare, longest), kNarrowestBar, kWidestBar);
    const std::size_t nameWidth = std::clamp<std::size_t>(
        std::min(longest, spare > barWidth ? spare - barWidth : 0), kNarrowestName, longest);

    std::string drawing = Erasing();
    const Clock::time_point now = Clock::now();
    // Each line is cleared before it is written, so a shorter line leaves nothing of the old one;
    // the summary counts the ports that found no room.
    drawing += "\x1b[2K" + FitText(SummaryLine(shown.size() - lines), columns, false) + "\n";
    for (std::size_t i = 0; i < lines; ++i) {
      drawing += "\x1b[2K" + PortLine(*shown[i], nameWidth, barWidth, columns, now) + "\n";
    }
    // Clears below the block, removing the lines left over when it shrank.
    drawing += "\x1b[J";
    out_.Write(drawing);
    // The summary line counts too, so the next drawing moves up over it.
    drawnLines_ = lines + 1;
    drawn_ = now;
    dirty_ = false;
  }

  // Back to the first line of the block drawn last.
  std::string Erasing() const {
    // Every drawn line ends with a newline, so the cursor waits at the start of the line below the
    // block and moves up drawnLines_ lines.
    return drawnLines_ > 0 ? Format("\r\x1b[%zuA", drawnLines_) : std::string("\r");
  }

  void Erase() {
    if (drawnLines_ == 0) return;
    out_.Write(Erasing() + "\x1b[J");
    drawnLines_ = 0;
  }

  OutputStream& out_;
  const bool watching_;
  std::vector<PortStatus> ports_;
  std::size_t drawnLines_ = 0;
  Clock::time_point drawn_{};
  bool dirty_ = false;
};

}  // namespace

// The ellipsis takes one of the columns: "abcde" in 3 columns gives "…de" from the left and "ab…"
// otherwise, and zero columns give an empty string.
std::string FitText(const std::string& text, std::size_t columns, bool fromLeft) {
  const std::vector<std::string> characters = Characters(text);
  std::string fitted;
  if (characters.size() <= columns) {
    for (const std::string& c : characters) fitted += c;
    return fitted;
  }
  if (columns == 0) return fitted;
  const std::size_t kept = columns - 1;
  if (fromLeft) {
    fitted = kEllipsis;
    for (std::size_t i = characters.size() - kept; i < characters.size(); ++i) {
      fitted += characters[i];
    }
    return fitted;
  }
  for (std::size_t i = 0; i < kept; ++i) fitted += characters[i];
  return fitted + kEllipsis;
}

std::unique_ptr<Display> MakeTerminalDisplay(OutputStream& out, bool watching) {
  return std::make_unique<TerminalDisplay>(out, watching);
}

}  // namespace flash
