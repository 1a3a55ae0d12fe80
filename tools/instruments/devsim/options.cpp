/*
 * Defines the help text and the option table that fill an Options from the command line.
 * ParseOptions hands the table to TakeOptions. Each entry either writes into its field or, for the
 * frame faults, appends to a list through its own parser. ParseOptions then checks the one
 * combination that does not depend on the platform. The platform checks are left to
 * CheckPortOptions, which main calls after ParseOptions.
 */
#include "tools/instruments/devsim/options.h"

#include <string_view>

namespace devsim {
namespace {

using cli::UsageError;

// Shown by --help and after bad arguments. Each option listed here has an entry in the table in
// ParseOptions, so an option added to one must be added to the other. The options it calls
// unavailable on Windows are refused there by CheckPortOptions.
const char kUsage[] =
    "usage: ovrin-devsim [options]\n"
    "\n"
    "Plays the device on a new pseudo-terminal, or on Windows on the COM port given with --com.\n"
    "The first line of standard output is the path of the port side (on Windows the port's\n"
    "name, once it is open); one line follows for every port made after a hang-up. Events are\n"
    "logged on standard error, one line each. SIGTERM or SIGINT (on Windows Ctrl+C or\n"
    "Ctrl+Break) ends it with status 0.\n"
    "\n"
    "A transfer starts with an announce, or with a frame when none is under way, and ends when\n"
    "no frame has come for --idle-ms after the last frame or reply, at a hang-up, or at the next\n"
    "announce. Frames are counted from 0 within a transfer. Faults act on the first transfer\n"
    "only, unless --every-transfer is given.\n"
    "\n"
    "Windows:\n"
    "  --com COM<n>             serve the COM port COM<n> (needed there), which a null-modem\n"
    "                           cable joins to the updater's port. Such a line carries no speed:\n"
    "                           the device listens at --baud N (default 9600), changes to 57600\n"
    "                           after a Keyboard announce, once its reply is out, and goes back\n"
    "                           when the transfer ends. --link, --device-fd, --hangup-at,\n"
    "                           --come-back, --stall-at, --pace and --exit-with-parent are not\n"
    "                           available there\n"
    "\n"
    "Output:\n"
    "  --image-out FILE         keep FILE equal to the frames accepted in the latest transfer,\n"
    "                           length bytes included\n"
    "  --link PATH              keep the symbolic link PATH pointing at the current port\n"
    "  --no-frame-log           log no line per frame (other events are still logged)\n"
    "  --exit-with-parent       end (as on SIGTERM) when the process that started it ends\n"
    "  --device-fd FD           serve the pseudo-terminal whose device side is the inherited\n"
    "                           descriptor FD instead of making one; whoever made it keeps it,\n"
    "                           so the line outlives the simulator (a virtual machine opens its\n"
    "                           port side); bytes already waiting on it are dropped at start\n"
    "\n"
    "Faults:\n"
    "  --no-announce-reply      read the announce and answer nothing\n"
    "  --refuse-announce        answer the announce with code 0x05 instead of 0x04\n"
    "  --refuse-frame K:N       answer frame K with 0x05 N times, then accept it (repeatable)\n"
    "  --garbage-frame K[:N]    answer frame K with one garbage byte N times (default 1),\n"
    "                           then accept it (repeatable)\n"
    "  --garbage                answer the announce and every frame with a burst of garbage\n"
    "                           bytes, accepting nothing\n"
    "  --silent-from K          answer nothing from frame K on, but go on reading\n"
    "  --hangup-at K            hang up (close the port) when frame K has arrived\n"
    "  --come-back MS           with --hangup-at: make a new port MS ms after the hang-up\n"
    "  --stall-at K             stop reading once frame K has begun to arrive, as a device that\n"
    "                           stopped reading with its buffers full: the port side's output is\n"
    "                           suspended until the simulator ends\n"
    "  --every-transfer         re-arm the faults at the start of every transfer\n"
    "\n"
    "Timing:\n"
    "  --reply-delay MS         delay every reply, the announce reply included\n"
    "  --announce-delay MS      delay the announce reply (on top of --reply-delay)\n"
    "  --turnaround MS          time between the last byte received and the reply (default 0)\n"
    "  --pace                   emulate the line: bytes arrive no faster than the line speed\n"
    "                           allows (10 bits a byte) and replies take their line time\n"
    "  --baud N                 with --pace: pace at N bit/s instead of the speed set on the "
    "port;\n"
    "                           on Windows: the speed to listen at for the announce\n"
    "  --idle-ms MS             quiet time that ends a transfer (default 1000)\n"
    "  --exit-after-transfers N exit with status 0 once N transfers have ended\n"
    "\n"
    "  --help, -h               show this text\n"
    "  --version                show the program's version\n"
    "\n"
    "--opt=VALUE is --opt VALUE. Bad arguments: this text and exit status 2.\n";

// "K:N", or "K" alone when a default count is allowed; N from 1.
std::optional<FrameFault> ParseFrameFault(std::string_view text,
                                          std::optional<std::uint32_t> defaultTimes) {
  // Without a colon, substr(0, npos) is the whole text, so "7" parses as frame 7.
  const auto colon = text.find(':');
  const auto frame = cli::ParseNumber<std::uint32_t>(text.substr(0, colon));
  if (!frame) return std::nullopt;
  if (colon == std::string_view::npos) {
    // Only --garbage-frame has a default count (1), so "--refuse-frame 7" is refused while
    // "--garbage-frame 7" gives frame 7 once.
    if (!defaultTimes) return std::nullopt;
    return FrameFault{*frame, *defaultTimes};
  }
  // The count follows the colon: "7:3" gives frame 7, three times.
  const auto times = cli::ParseNumber<std::uint32_t>(text.substr(colon + 1), 1);
  if (!times) return std::nullopt;
  return FrameFault{*frame, *times};
}

cli::Option FrameFaultOption(std::string name, std::vector<FrameFault>& faults,
                             std::optional<std::uint32_t> defaultTimes) {
  // Built before `name` is moved into cli::Value, which would leave it empty for the error
  // message.
  std::string what = "--" + name;
  return cli::Value(std::move(name),
                    [&faults, defaultTimes, what = std::move(what)](const std::string& text) {
                      const std::optional<FrameFault> fault = ParseFrameFault(text, defaultTimes);
                      if (!fault)
                        throw UsageError(what + " needs K:N (frame, times), not '" + text + "'");
                      // Each occurrence appends, which makes the option repeatable. Duplicates for
                      // one frame are all kept, and the fault plan uses them one after another.
                      faults.push_back(*fault);
                    });
}

// The system's own line checks the rest (CheckPortOptions).
void CheckCombinations(const Options& options) {
  // A come-back only follows a hang-up, so on its own it would never act.
  if (options.comeBackMs && !options.hangupAt) throw UsageError("--come-back needs --hangup-at");
}

}  // namespace

// Name and help text handed to cli::ParseCommandLine in main.
const cli::Program kProgram{"ovrin-devsim", kUsage};

// Options starts from its declared defaults, so an option that is not given leaves its field as
// declared.
Options ParseOptions(cli::CommandLine& line) {
  Options options;
  // --no-frame-log takes a lambda because it clears frameLog, which defaults to true, where the
  // other switches set their field. --refuse-frame has no default count and --garbage-frame has a
  // default of 1.
  line.TakeOptions({
      cli::Text("image-out", options.imageOut),
      cli::Text("link", options.linkPath),
      cli::Switch("no-frame-log", [&] { options.frameLog = false; }),
      cli::Switch("exit-with-parent", options.exitWithParent),
      cli::Switch("no-announce-reply", options.noAnnounceReply),
      cli::Switch("refuse-announce", options.refuseAnnounce),
      FrameFaultOption("refuse-frame", options.refusals, std::nullopt),
      FrameFaultOption("garbage-frame", options.garbageFrames, 1),
      cli::Switch("garbage", options.garbageEverywhere),
      cli::Number("silent-from", options.silentFrom),
      cli::Number("hangup-at", options.hangupAt),
      cli::Number("come-back", options.comeBackMs),
      cli::Number("stall-at", options.stallAt),
      cli::Number("device-fd", options.deviceFd, 0),
      cli::Value("com",
                 [&](const std::string& text) { options.comNumber = cli::ComNameArgument(text); }),
      cli::Switch("every-transfer", options.everyTransfer),
      cli::Number("reply-delay", options.replyDelayMs),
      cli::Number("announce-delay", options.announceDelayMs),
      cli::Number("turnaround", options.turnaroundMs),
      cli::Switch("pace", options.pace),
      cli::Number("baud", options.forcedBaud, 1),
      cli::Number("idle-ms", options.idleMs, 1),
      cli::Number("exit-after-transfers", options.exitAfterTransfers, 1),
  });
  line.ExpectDone();
  // Runs after every option has been taken, so it sees the whole set whatever their order on the
  // line.
  CheckCombinations(options);
  return options;
}

}  // namespace devsim
