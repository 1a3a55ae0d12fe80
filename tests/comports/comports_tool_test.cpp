// ovrin-comports as udev, mdev and a technician run it, on a machine laid out in a temporary
// folder (--root): the numbers it prints, the links, the table, its output and exit statuses.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include "tests/comports/fake_system.h"
#include "tests/support/numbered.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tools/comports/com_table.h"

namespace comports::testing {
namespace {
namespace fs = std::filesystem;
using std::chrono::seconds;
using testsupport::ChildProcess;
using testsupport::Ended;
using testsupport::FileContents;
using testsupport::Numbered;
using testsupport::SpawnOptions;

// Binary mode writes "\r\n" exactly as given, so the line-ending tests see the bytes they chose.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Someone other than the owner of the test's files: nobody when the test runs as root.
void BecomeAnotherUser() {
  // Only root may change its ids, so otherwise this returns and the program runs as the test's own
  // user.
  if (::geteuid() != 0) return;
  constexpr id_t kNobody = 65534;
  // Groups are dropped and the group set while still root, since after setuid that right is gone;
  // on any failure the child exits with 126 so it never runs the program as root.
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(126);
}

// The table as it reads back: nothing when it is not whole and clean.
std::optional<ComTable> CleanTable(const std::string& text) {
  // Any damage at all gives nothing, so a test that asserts a clean table fails even when most
  // lines read.
  ParsedTable parsed = ComTable::Parse(text);
  if (!parsed.damage.empty()) return std::nullopt;
  return std::move(parsed.table);
}

// How the program runs: its environment, as whom, and what the child does before it starts the
// program (a umask, a mount namespace).
struct How {
  std::vector<std::string> environment{};
  bool asAnotherUser = false;
  // Runs in the child between fork and the program's start.
  std::function<void()> inChild{};
};

class ComportsTool : public ::testing::Test {
 protected:
  // The program on the machine in the temporary folder.
  std::unique_ptr<ChildProcess> Start(std::vector<std::string> args, How how = {}) {
    const std::string program = how.asAnotherUser ? ToolOthersCanRun() : OVRIN_COMPORTS_PATH;
    // "--root" and the temporary machine go straight after the program name, so every run acts on
    // the fake machine and this --root stands before the test's own arguments.
    args.insert(args.begin(), {program, "--root", system.Root().string()});
    SpawnOptions options{.environment = how.environment};
    // The caller's step runs first, while the child may still be root, since a mount namespace
    // needs root; only then does the child give up its ids.
    if (how.inChild || how.asAnotherUser) {
      // `how` is captured by value, because the child runs this after Start has returned.
      options.inChild = [how] {
        if (how.inChild) how.inChild();
        if (how.asAnotherUser) BecomeAnotherUser();
      };
    }
    return std::make_unique<ChildProcess>(std::move(args), std::move(options));
  }

  // Its result once it ends within `bound`; nothing (and it is killed) when it does not.
  static std::optional<Ended> WaitWithin(ChildProcess& started, seconds bound) {
    Ended result = started.Finish(bound);
    // Finish(bound) gives a negative status when the program did not end within the bound.
    return result.status >= 0 ? std::optional(std::move(result)) : std::nullopt;
  }

  Ended Run(std::vector<std::string> args, How how = {}) {
    // Finish without a bound waits for the end, however long it takes.
    return Start(std::move(args), std::move(how))->Finish();
  }

  // What udev runs: the rule passes %p, and ACTION is in the environment.
  Ended UdevAdds(const std::string& devpath, std::function<void()> inChild = {}) {
    // udev puts ACTION in the environment and passes the device path as the sole operand.
    return Run({"hotplug", devpath}, {.environment = {"ACTION=add"}, .inChild = inChild});
  }

  // What mdev runs: all in the environment, and the program makes the link.
  Ended Mdev(const std::string& action, const std::string& devpath) {
    // MDEV is the device path's last component: a DEVPATH ending in ttyUSB0 gives MDEV=ttyUSB0.
    return Run({"hotplug", "--link"},
               {.environment = {"ACTION=" + action, "DEVPATH=" + devpath,
                                "MDEV=" + fs::path(devpath).filename().string()}});
  }

  // The error_code form gives an empty path instead of throwing when /dev/com<n> is missing or not
  // a link.
  fs::path LinkTarget(int number) const {
    std::error_code error;
    return fs::read_symlink(system.Paths().Dev() / ("com" + std::to_string(number)), error);
  }

  // The build tree may lie in a folder only its owner may enter (a checkout in a private home):
  // another user runs a copy kept in the machine's folder, which everyone may enter.
  std::string ToolOthersCanRun() const {
    const fs::path copy = system.Root() / "bin/ovrin-comports";
    // The copy is made once per machine, then the folder and the copy are opened to all with 0755.
    if (!fs::exists(copy)) {
      fs::create_directories(copy.parent_path());
      fs::copy_file(OVRIN_COMPORTS_PATH, copy);
      const fs::perms everyone = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;
      fs::permissions(copy.parent_path(), everyone);
      fs::permissions(copy, everyone);
    }
    return copy.string();
  }

  // The fake machine under a temporary root; gtest builds a fresh fixture for each test, so each
  // test starts on an empty machine.
  FakeSystem system;
};

// --- numbers: one per adapter present, kept for each ------------------------------------------

// One event on the machine and what the program prints for it ("" for nothing).
struct Step {
  // kAgain runs hotplug again for a device already plugged in, as udev does on a "change" event.
  enum Kind { kPlug, kUnplug, kAgain } kind;
  AdapterSpec adapter;  // for kUnplug and kAgain (udev's "change"), only its node counts
  std::string printed;
};

// udev reads the number the program prints followed by a line end, so "3" is expected as "3\n".
Step Plug(AdapterSpec adapter, const std::string& number) {
  return {Step::kPlug, std::move(adapter), number + "\n"};
}
Step Unplug(const std::string& node) {
  return {Step::kUnplug, {.node = node}, ""};
}
Step Again(const std::string& node, const std::string& number) {
  return {Step::kAgain, {.node = node}, number + "\n"};
}

// Adapters that all carry one serial string, as low-cost bridge chips and clones do.
AdapterSpec LookAlike(const std::string& node, const std::string& port) {
  // One serial and one vendor and product for all, so only the USB port tells these adapters
  // apart.
  return {.node = node, .serial = "0001", .port = port, .vendorId = "1a86", .productId = "7523"};
}
// The ports of one multi-port adapter: one USB interface, one port number each.
AdapterSpec PortOfOne(const std::string& node, const std::string& portNumber) {
  // One serial for every port, each with its own port number.
  return {.node = node, .serial = "FT4X", .portNumber = portNumber};
}

struct NumberingCase {
  const char* name;
  std::vector<Step> steps;
};

class Numbering : public ComportsTool, public ::testing::WithParamInterface<NumberingCase> {};

TEST_P(Numbering, AdaptersPresentAtOnceNeverShareANumberAndEachKeepsItsOwn) {
  // Plug returns the device path that the hotplug runs and kAgain steps reuse.
  std::map<std::string, std::string> devpaths;  // of the adapters plugged in, by node
  for (const Step& step : GetParam().steps) {
    if (step.kind == Step::kUnplug) {
      system.Unplug(step.adapter.node);
      devpaths.erase(step.adapter.node);
      continue;
    }
    // kPlug records the new device path; kAgain runs hotplug again on the path already kept for
    // its node.
    if (step.kind == Step::kPlug) devpaths[step.adapter.node] = system.Plug(step.adapter);
    const Ended result = UdevAdds(devpaths[step.adapter.node]);
    EXPECT_EQ(result.out, step.printed) << step.adapter.node << ": " << result.err;
  }
  // list shows each adapter plugged in now with its own number.
  std::set<std::string> listed;
  const std::string list = Run({"list"}).out;
  // Each row is split into its number, its node and the rest; a plugged-in row ends in " yes", and
  // the header and note lines fail one of the checks below.
  for (std::istringstream rows(list); !rows.eof();) {
    std::string number, node, rest;
    rows >> number >> node;
    std::getline(rows, rest);
    // substr(5) drops "/dev/", so "/dev/ttyUSB0" is matched against the key "ttyUSB0".
    if (rest.ends_with(" yes") && node.starts_with("/dev/") && devpaths.contains(node.substr(5))) {
      listed.insert(number);
    }
  }
  // Every adapter plugged in now shows once with a distinct number, and none shows as "none".
  EXPECT_EQ(listed.size(), devpaths.size()) << list;
  EXPECT_FALSE(listed.contains("none")) << list;
}

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, Numbering,
    ::testing::Values(
        NumberingCase{"OneAdapterBackUnderAnotherNodeInAnotherPort",
                      {Plug({.node = "ttyUSB0"}, "3"), Unplug("ttyUSB0"),
                       Plug({.node = "ttyUSB1", .port = "1-4"}, "3"), Again("ttyUSB1", "3")}},
        NumberingCase{
            "OneSerialOnFourHubPortsBackInTheOtherOrder",
            {Plug(LookAlike("ttyUSB0", "1-1.1"), "3"), Plug(LookAlike("ttyUSB1", "1-1.2"), "4"),
             Plug(LookAlike("ttyUSB2", "1-1.3"), "5"), Plug(LookAlike("ttyUSB3", "1-1.4"), "6"),
             Again("ttyUSB0", "3"), Again("ttyUSB3", "6"), Unplug("ttyUSB0"), Unplug("ttyUSB1"),
             Unplug("ttyUSB2"), Unplug("ttyUSB3"), Plug(LookAlike("ttyUSB0", "1-1.4"), "6"),
             Plug(LookAlike("ttyUSB1", "1-1.3"), "5"), Plug(LookAlike("ttyUSB2", "1-1.2"), "4"),
             Plug(LookAlike("ttyUSB3", "1-1.1"), "3")}},
        NumberingCase{
            "ACopyOfAPluggedAdapter",
            {Plug({.node = "ttyUSB0"}, "3"), Plug({.node = "ttyUSB1", .port = "1-2"}, "4"),
             Again("ttyUSB0", "3"), Again("ttyUSB1", "4"), Unplug("ttyUSB1"),
             Plug({.node = "ttyUSB1", .port = "1-2"}, "4")}},
        NumberingCase{"FourPortsOfOneInterface",
                      {Plug(PortOfOne("ttyUSB0", "0"), "3"), Plug(PortOfOne("ttyUSB1", "1"), "4"),
                       Plug(PortOfOne("ttyUSB2", "2"), "5"), Plug(PortOfOne("ttyUSB3", "3"), "6"),
                       Again("ttyUSB2", "5")}}),
    [](const ::testing::TestParamInfo<NumberingCase>& param) { return param.param.name; });

// The two look-alikes first get 3 and 4 by port.
TEST_F(ComportsTool, AssignGivesEachOfTwoLookAlikesItsOwnNumberForGood) {
  const std::string first = system.Plug(LookAlike("ttyUSB0", "1-1"));
  const std::string second = system.Plug(LookAlike("ttyUSB1", "1-2"));
  UdevAdds(first);
  UdevAdds(second);
  const Ended list = Run({"list"});
  EXPECT_TRUE(Contains(list.out, "COM03  /dev/ttyUSB0")) << list.out;
  EXPECT_TRUE(Contains(list.out, "COM04  /dev/ttyUSB1")) << list.out;

  // Takes the number in the COM9 spelling and the node without /dev/; after the move the adapter
  // in port 1-2 answers 9 whichever node it gets.
  EXPECT_EQ(Run({"assign", "COM9", "ttyUSB1"}).status, 0);
  EXPECT_EQ(UdevAdds(first).out, "3\n");
  EXPECT_EQ(UdevAdds(second).out, "9\n");
  system.Unplug("ttyUSB0");
  system.Unplug("ttyUSB1");
  // Back in their own ports, the second first.
  EXPECT_EQ(UdevAdds(system.Plug(LookAlike("ttyUSB0", "1-2"))).out, "9\n");
  EXPECT_EQ(UdevAdds(system.Plug(LookAlike("ttyUSB1", "1-1"))).out, "3\n");
}

// An adapter with a serial keeps its number in another port under another node; one without a
// serial keeps its number only in its own port.
TEST_F(ComportsTool, AnAdapterKeepsItsNumberAcrossReplugsWhateverItsNode) {
  EXPECT_EQ(UdevAdds(system.Plug({.node = "ttyUSB0", .serial = "A"})).out, "3\n");
  EXPECT_EQ(UdevAdds(system.Plug({.node = "ttyUSB1", .serial = "B", .port = "1-2"})).out, "4\n");
  const std::string noSerial =
      system.Plug({.node = "ttyACM0", .serial = "", .port = "1-3", .productId = "0043"});
  EXPECT_EQ(UdevAdds(noSerial).out, "5\n");

  system.Unplug("ttyUSB0");
  system.Unplug("ttyACM0");
  // The first adapter comes back while its old node is still held, in another USB port.
  EXPECT_EQ(UdevAdds(system.Plug({.node = "ttyUSB2", .serial = "A", .port = "1-4"})).out, "3\n");
  EXPECT_EQ(
      UdevAdds(system.Plug({.node = "ttyACM1", .serial = "", .port = "1-3", .productId = "0043"}))
          .out,
      "5\n");
  system.Unplug("ttyACM1");
  // Without a serial number, another USB port is another adapter.
  const Ended moved =
      UdevAdds(system.Plug({.node = "ttyACM0", .serial = "", .port = "1-5", .productId = "0043"}));
  // The move is not an error: a new number and status 0.
  EXPECT_EQ(moved.out, "6\n");
  EXPECT_EQ(moved.status, 0);
}

TEST_F(ComportsTool, AboveSixteenTheNumberIsGivenWithANote) {
  // Fourteen adapters, each with its own serial and port, take 3 to 16.
  for (int i = 0; i < 14; ++i) {
    UdevAdds(system.Plug(
        {.node = Numbered("ttyUSB", i), .serial = std::to_string(i), .port = Numbered("1-", i)}));
  }
  const Ended seventeenth = UdevAdds(system.Plug({.node = "ttyUSB14", .serial = "X"}));
  EXPECT_EQ(seventeenth.status, 0);
  EXPECT_EQ(seventeenth.out, "17\n");
  // Seventeen is still given with status 0; only a note on standard error says why a technician
  // may not see it.
  EXPECT_TRUE(Contains(seventeenth.err, "COM17; the updater's dialog lists only COM01 to COM16"))
      << seventeenth.err;
}

// A /dev/com3 link to another node counts as taken, though the table has no entry for it.
TEST_F(ComportsTool, ANewAdapterSkipsNumbersLinkedToOtherPorts) {
  // A PCI serial card that a person linked as COM3.
  fs::create_symlink("ttyS4", system.Paths().Dev() / "com3");
  EXPECT_EQ(UdevAdds(system.Plug({.node = "ttyUSB0"})).out, "4\n");
}

TEST_F(ComportsTool, UnderMdevTheProgramMakesAndRemovesTheLink) {
  const std::string devpath = system.Plug({.node = "ttyUSB0"});
  // Under mdev the program makes the link itself, relative to /dev: com3 points at "ttyUSB0".
  EXPECT_EQ(Mdev("add", devpath).status, 0);
  EXPECT_EQ(LinkTarget(3), "ttyUSB0");

  EXPECT_EQ(Mdev("remove", devpath).status, 0);
  // symlink_status does not follow the link, so a link left dangling would still count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(system.Paths().Dev() / "com3")));

  system.Unplug("ttyUSB0");
  // The same spec under a new node gets 3 again and the link is made to point at ttyUSB1.
  EXPECT_EQ(Mdev("add", system.Plug({.node = "ttyUSB1"})).status, 0);
  EXPECT_EQ(LinkTarget(3), "ttyUSB1");
}

TEST_F(ComportsTool, AdaptersPluggedAtOnceNeverShareANumber) {
  constexpr int kAdapters = 12;
  std::vector<std::string> devpaths;
  for (int i = 0; i < kAdapters; ++i) {
    devpaths.push_back(system.Plug(
        {.node = Numbered("ttyUSB", i), .serial = Numbered("S", i), .port = Numbered("1-", i)}));
  }
  std::vector<std::unique_ptr<ChildProcess>> running;
  for (const std::string& devpath : devpaths) {
    // All twelve start before any is waited on, so their runs overlap and the table's writers must
    // take turns.
    running.push_back(Start({"hotplug", devpath}, {.environment = {"ACTION=add"}}));
  }
  std::set<std::string> numbers;
  for (const std::unique_ptr<ChildProcess>& started : running) {
    const Ended result = started->Finish();
    EXPECT_EQ(result.status, 0) << result.err;
    // Output includes the line end, so twelve distinct strings mean twelve distinct numbers.
    numbers.insert(result.out);
  }
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kAdapters));
  const std::optional<ComTable> table = CleanTable(system.ReadTable());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Entries().size(), static_cast<std::size_t>(kAdapters));
  // Numbers start at 3 with no gap, so twelve adapters take 3 to 14 and the last is 12 + 2.
  EXPECT_EQ(table->Entries().back().number, kAdapters + 2);
}

// --- the writers' lock: root's alone, and never waited on for long ----------------------------

// A local user takes every lock on the table they can reach (its folder, which writers once
// locked) and keeps it.
TEST_F(ComportsTool, ALocalUserCanNeitherStallAnAdapterNorOpenTheLock) {
  UdevAdds(system.Plug({.node = "ttyUSB0", .serial = "A"}));
  // The child writes one byte once it holds whatever locks it could take, so the parent starts the
  // program only after that.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  // The child only calls _exit, so it never returns into the test runner's own code.
  if (holder == 0) {
    BecomeAnotherUser();
    // Locks the table's folder, which writers once locked, whenever it can be opened.
    const int folder = ::open(system.Paths().TableDir().c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) ::flock(folder, LOCK_EX);
    const int lock = ::open(system.Paths().LockFile().c_str(), O_RDONLY);
    // 'y' means the lock file opened, 'n' that it was refused for permission, '?' any other
    // failure.
    const char opened = lock >= 0 ? 'y' : errno == EACCES ? 'n' : '?';
    if (lock >= 0) ::flock(lock, LOCK_EX);
    if (::write(ready[1], &opened, 1) != 1) _exit(1);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  char opened = 0;
  pollfd watch{ready[0], POLLIN, 0};
  // Waits up to 10 s for the child's byte rather than blocking for good.
  ASSERT_EQ(::poll(&watch, 1, 10'000), 1);
  ASSERT_EQ(::read(ready[0], &opened, 1), 1);
  ::close(ready[0]);

  const std::optional<Ended> answer =
      WaitWithin(*Start({"hotplug", system.Plug({.node = "ttyUSB1", .serial = "B", .port = "1-2"})},
                        {.environment = {"ACTION=add"}}),
                 seconds(30));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_TRUE(answer) << "the adapter had no answer after 30 s";
  // The new adapter gets its number even while the child holds the folder, so the folder's lock is
  // not the writers' lock.
  EXPECT_EQ(answer->out, "4\n") << answer->err;
  EXPECT_EQ(opened, 'n') << "another user could open the lock file";
  // lstat does not follow a link, so the lock file itself must be a regular file, mode 0600 and
  // owned by the test's user.
  struct stat lock {};
  ASSERT_EQ(::lstat(system.Paths().LockFile().c_str(), &lock), 0);
  EXPECT_TRUE(S_ISREG(lock.st_mode));
  // 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file type.
  EXPECT_EQ(lock.st_mode & 07777, 0600u);
  EXPECT_EQ(lock.st_uid, ::geteuid());
}

TEST_F(ComportsTool, ALinkPlantedAsTheLockIsRefusedNotFollowed) {
  fs::create_directories(system.Paths().TableDir());
  // Runs once with a link to an existing file and once with a link to nothing.
  for (const bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists ? "a link to a file" : "a link to nothing");
    const fs::path target = system.Root() / "target";
    // Each round starts with no target and a fresh link at the lock's path.
    fs::remove(target);
    if (targetExists) WriteFile(target, "someone's file\n");
    fs::remove(system.Paths().LockFile());
    fs::create_symlink(target, system.Paths().LockFile());

    const Ended refused = UdevAdds(system.Plug({.node = "ttyUSB0"}));
    // Unplugged at once, so the next round can plug ttyUSB0 again.
    system.Unplug("ttyUSB0");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(Contains(refused.err, "/var/lib/ovrin-comports/lock")) << refused.err;
    EXPECT_TRUE(fs::is_symlink(system.Paths().LockFile()));
    // With no target the program created none through the link; with one the file's text and mode
    // are unchanged.
    EXPECT_EQ(fs::exists(target), targetExists);
    if (targetExists) {
      EXPECT_EQ(FileContents(target), "someone's file\n");
      EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                    fs::perms::others_read);
    }
  }
}

// A writer that never lets go (a hung process of root's): the wait for the lock is bounded.
TEST_F(ComportsTool, WhileTheLockIsHeldAnAdapterGetsItsAnswerWithinSeconds) {
  const std::string known = system.Plug({.node = "ttyUSB0", .serial = "A"});
  UdevAdds(known);
  // O_CLOEXEC keeps the descriptor out of the programs started below, so only the test holds the
  // lock.
  const int lock = ::open(system.Paths().LockFile().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  // Started with the timer's signal blocked, as a parent may leave it.
  const auto blockAlarm = [] {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::sigprocmask(SIG_BLOCK, &alarm, nullptr);
  };
  const std::unique_ptr<ChildProcess> again =
      Start({"hotplug", known}, {.environment = {"ACTION=add"}, .inChild = blockAlarm});
  const std::unique_ptr<ChildProcess> newcomer =
      Start({"hotplug", system.Plug({.node = "ttyUSB1", .serial = "B", .port = "1-2"})},
            {.environment = {"ACTION=add"}});
  // Each is given 60 s; WaitWithin kills one that does not end.
  const std::optional<Ended> knownAnswer = WaitWithin(*again, seconds(60));
  const std::optional<Ended> newAnswer = WaitWithin(*newcomer, seconds(60));
  ::close(lock);
  ASSERT_TRUE(knownAnswer && newAnswer) << "no answer after 60 s";
  // The known adapter gets its number from the table without the lock, while the new one is
  // refused with status 1 and told the lock is held.
  EXPECT_EQ(knownAnswer->out, "3\n");
  EXPECT_EQ(knownAnswer->status, 0);
  EXPECT_EQ(newAnswer->out, "");
  EXPECT_EQ(newAnswer->status, 1);
  EXPECT_TRUE(Contains(newAnswer->err, "no COM number for /dev/ttyUSB1")) << newAnswer->err;
  EXPECT_TRUE(Contains(newAnswer->err, "held")) << newAnswer->err;
}

// --- a /var/lib that cannot be written ----------------------------------------------------------

// In the child only: its own mount namespace, where `folder` cannot be written.
void PrivateMounts() {
  // A mount namespace of its own, made recursively private, so the mounts below stay out of the
  // test's own view; exit 125 marks a failed set-up, distinct from 126.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    _exit(125);
  }
}

void ReadOnly(const fs::path& folder) {
  PrivateMounts();
  // A read-only bind takes two steps: bind the folder on itself, then remount that bind read-only.
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    _exit(125);
  }
}

// A small file system over the folder, holding what it held, filled to the last byte.
void Full(const fs::path& folder) {
  std::vector<std::pair<fs::path, std::string>> held;
  // The files are read before the tmpfs hides them and written back onto it; only the folder's
  // top-level entries are copied.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    held.emplace_back(entry.path(), FileContents(entry.path()));
  }
  PrivateMounts();
  // A 64 KiB tmpfs, small enough to fill in a few writes.
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) _exit(125);
  for (const auto& [path, bytes] : held) WriteFile(path, bytes);
  const int filler = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
  const std::string block(4096, 'x');
  // Writes 4 KiB blocks until a write fails or writes nothing, which leaves no space.
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  ::close(filler);
}

class UnwritableVarLib
    : public ComportsTool,
      public ::testing::WithParamInterface<std::pair<const char*, void (*)(const fs::path&)>> {};

TEST_P(UnwritableVarLib, AKnownAdapterKeepsItsNumberAndANewOneIsToldWhyNot) {
  // Both restrictions need their own mount namespace, so the test is skipped unless run as root.
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  UdevAdds(system.Plug({.node = "ttyUSB0", .serial = "A"}));
  system.Unplug("ttyUSB0");
  const std::string back = system.Plug({.node = "ttyUSB1", .serial = "A"});
  const std::string newcomer = system.Plug({.node = "ttyUSB2", .serial = "B", .port = "1-2"});
  // Read before the restricted runs, so the table can be shown unchanged afterwards.
  const std::string before = system.ReadTable();
  // Runs only in the child, so the namespace and the mounts end with it and the test still sees
  // the folder as it was.
  const auto restrict = [&] { GetParam().second(system.Paths().TableDir()); };

  // Adapter A, back under ttyUSB1, keeps 3 with status 0, and standard error notes that it keeps
  // COM03.
  const Ended known = UdevAdds(back, restrict);
  EXPECT_EQ(known.status, 0) << known.err;
  EXPECT_EQ(known.out, "3\n");
  EXPECT_TRUE(Contains(known.err, "/dev/ttyUSB1 keeps COM03")) << known.err;
  // The new adapter B gets no number and status 1, and the table keeps every byte.
  const Ended refused = UdevAdds(newcomer, restrict);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(Contains(refused.err, "no COM number for /dev/ttyUSB2")) << refused.err;
  EXPECT_EQ(system.ReadTable(), before);
}

INSTANTIATE_TEST_SUITE_P(Restrictions, UnwritableVarLib,
                         ::testing::Values(std::pair{"ReadOnly", &ReadOnly},
                                           std::pair{"Full", &Full}),
                         [](const auto& param) { return std::string(param.param.first); });

// --- the table on disk: read as it is, rebuilt only where damaged -----------------------------

// nullptr: no table at all.
class DamagedTable : public ComportsTool, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedTable, IsRebuiltFromTheLinksInDevAndNeverGivesOneNumberTwice) {
  // A null parameter writes no table; "" writes an empty file.
  if (GetParam()) system.WriteTable(GetParam());
  const std::string first = system.Plug({.node = "ttyUSB0", .serial = "A"});
  const std::string second = system.Plug({.node = "ttyUSB1", .serial = "B", .port = "1-2"});
  // udev made /dev/com3 for the second adapter before the table was lost.
  fs::create_symlink("ttyUSB1", system.Paths().Dev() / "com3");

  // /dev/com3 already points at ttyUSB1, so A, answered first, gets 4; B, answered next, gets 3
  // back from its link.
  const Ended added = UdevAdds(first);
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "4\n");
  EXPECT_EQ(UdevAdds(second).out, "3\n");
  const std::optional<ComTable> table = CleanTable(system.ReadTable());
  ASSERT_TRUE(table) << system.ReadTable();
  // The rebuilt table reads whole, with one entry per adapter.
  EXPECT_EQ(table->Entries().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Tables, DamagedTable,
                         ::testing::Values(nullptr, "", "\x01\x02garbage\n",
                                           "ovrin-comports table 1\n3\t0403:6001:ser",
                                           "ovrin-comports table 1\n"
                                           "3\t0403:6001:serial:A:00\tttyUSB0\tF\tP\tA\n"
                                           "3\t0403:6001:serial:B:00\tttyUSB1\tF\tP\tB\n"));

constexpr char kHeader[] = "ovrin-comports table 1";
// Entries at 5 and 7 leave 3, 4 and 6 free, so an answer of 7 can only come from reading line B.
constexpr char kLineA[] = "5\t0403:6001:serial:A:00\tttyUSB0\tFTDI\tFT232R USB UART\tA";
constexpr char kLineB[] = "7\t0403:6001:serial:B:00\tttyUSB1\tFTDI\tFT232R USB UART\tB";

TEST_F(ComportsTool, HarmlessVariationsOfTheTableAreReadAsTheyAre) {
  const std::string lines[] = {kHeader, kLineA, kLineB};
  const auto joined = [&](const std::string& end) {
    return lines[0] + end + lines[1] + end + lines[2];
  };
  // CRLF with and without a final line end, extra blank lines, no final line end, and a line of
  // one space.
  for (const std::string& text : {joined("\r\n") + "\r\n", joined("\n") + "\n\n", joined("\n"),
                                  joined("\r\n"), joined("\n") + "\n \n"}) {
    SCOPED_TRACE(text);
    system.WriteTable(text);
    // B, plugged in, gets 7 with nothing on standard error, and afterwards the table reads clean
    // with A still at 5.
    const Ended added = UdevAdds(system.Plug({.node = "ttyUSB0", .serial = "B"}));
    // Unplugged again, so each variant plugs ttyUSB0 anew.
    system.Unplug("ttyUSB0");
    EXPECT_EQ(added.out, "7\n");
    EXPECT_EQ(added.err, "");
    const std::optional<ComTable> table = CleanTable(system.ReadTable());
    ASSERT_TRUE(table);
    ASSERT_TRUE(table->Find(5));
    EXPECT_EQ(table->Find(5)->serial, "A");
  }
}

TEST_F(ComportsTool, DamageIsRebuiltLineByLineAndSaidOnStandardError) {
  system.WriteTable(std::string(kHeader) + "\n" + kLineA + "\n" +
                    "\x7f"
                    "ELF\x01\x02\n" +
                    "300\t0403:6001:serial:C:00\tttyUSB2\tF\tP\tC\n" + kLineB + "\n");
  // COM9's adapter is plugged in, and its entry is on none of the lines that survive.
  system.Plug({.node = "ttyUSB4", .serial = "D", .port = "1-4"});
  // D has no entry on any line that survives; its /dev/com9 link is all that says it holds 9.
  fs::create_symlink("ttyUSB4", system.Paths().Dev() / "com9");

  const Ended added = UdevAdds(system.Plug({.node = "ttyUSB0", .serial = "B"}));
  EXPECT_EQ(added.out, "7\n");
  EXPECT_EQ(added.status, 0);
  for (const char* said : {"is damaged", "line 3", "line 4", "COM09"}) {
    EXPECT_TRUE(Contains(added.err, said)) << said << " not in: " << added.err;
  }
  const std::optional<ComTable> table = CleanTable(system.ReadTable());
  ASSERT_TRUE(table) << system.ReadTable();
  std::vector<int> numbers;
  for (const ComEntry& entry : table->Entries()) numbers.push_back(entry.number);
  // The rebuilt table keeps A and B and adds D from its link, and A in another port still gets 5.
  EXPECT_EQ(numbers, (std::vector<int>{5, 7, 9}));
  EXPECT_EQ(UdevAdds(system.Plug({.node = "ttyUSB1", .serial = "A", .port = "1-2"})).out, "5\n");
}

TEST_F(ComportsTool, NumbersEndAtTheHighestComName) {
  std::string text = std::string(kHeader) + "\n";
  // Every number from kFirstAdapterNumber to 255 is given, one serial each.
  for (int number = kFirstAdapterNumber; number <= 255; ++number) {
    const std::string serial = Numbered("S", number);
    text += std::to_string(number) + "\t0403:6001:serial:" + serial + ":00\tttyUSB9\tF\tP\t" +
            serial + "\n";
  }
  system.WriteTable(text);
  const Ended refused = UdevAdds(system.Plug({.node = "ttyUSB0", .serial = "new"}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(Contains(refused.err, "COM03 to COM255 are all given")) << refused.err;
  // The table is compared byte for byte: a refused adapter leaves it untouched.
  EXPECT_TRUE(system.ReadTable() == text) << "the table changed";
}

// --- what a technician sees and types ----------------------------------------------------------

TEST_F(ComportsTool, ListShowsEveryNumberItsNodeAdapterAndWhetherPluggedIn) {
  // With no command the program lists, and with an empty table it prints only this sentence.
  EXPECT_EQ(Run({}).out, "No USB serial adapter has a COM number yet: plug one in.\n");
  UdevAdds(system.Plug({.node = "ttyUSB0", .serial = "A1"}));
  // An empty serial and maker show as "-".
  UdevAdds(system.Plug(
      {.node = "ttyUSB1", .serial = "", .port = "1-2", .maker = "", .product = "USB-Serial"}));
  system.Unplug("ttyUSB1");
  // Assign moves A from 3 to 17; the adapter without a serial keeps 4 though unplugged, and
  // ttyACM0, plugged in with no hotplug run, has no number yet.
  EXPECT_EQ(Run({"assign", "COM17", "/dev/ttyUSB0"}).status, 0);
  system.Plug({.node = "ttyACM0", .serial = "C3", .port = "1-3", .maker = "Maker"});

  const Ended list = Run({"list"});
  EXPECT_EQ(list.status, 0);
  // Each column is as wide as its widest cell plus two spaces: "/dev/ttyUSB1" is 12 characters, so
  // the node column is 14; numbered rows come in order, then unnumbered ones, then the notes.
  EXPECT_EQ(list.out,
            "COM    node          maker  product          serial  plugged in\n"
            "COM04  /dev/ttyUSB1  -      USB-Serial       -       no\n"
            "COM17  /dev/ttyUSB0  FTDI   FT232R USB UART  A1      yes\n"
            "none   /dev/ttyACM0  Maker  FT232R USB UART  C3      yes, no COM number yet\n"
            "COM17: not in the updater's dialog, which lists only COM01 to COM16; `sudo "
            "ovrin-comports assign COM<n> DEVICE` gives an adapter a lower number.\n"
            "/dev/ttyACM0: no COM number yet; the udev rule gives one at plug-in, `sudo udevadm "
            "trigger --action=change /dev/ttyACM0` now.\n");
  EXPECT_EQ(list.err, "");
}

TEST_F(ComportsTool, ANoteForManyAdaptersIsPrintedOnce) {
  for (int i = 0; i < 4; ++i) {
    system.Plug(
        {.node = Numbered("ttyUSB", i), .serial = std::to_string(i), .port = Numbered("1-", i)});
  }
  // Assign also gives a number to a plugged-in adapter that has none yet.
  Run({"assign", "COM20", "ttyUSB0"});
  Run({"assign", "COM21", "ttyUSB1"});
  const Ended list = Run({"list"});
  // Several numbers share one note, joined with ", ", and the nodes without a number share one
  // note and one udevadm command.
  EXPECT_TRUE(Contains(list.out,
                       "COM20, COM21: not in the updater's dialog, which lists only COM01 to "
                       "COM16;"))
      << list.out;
  EXPECT_TRUE(Contains(list.out,
                       "/dev/ttyUSB2, /dev/ttyUSB3: no COM number yet; the udev rule gives one at "
                       "plug-in, `sudo udevadm trigger --action=change /dev/ttyUSB2 /dev/ttyUSB3` "
                       "now.\n"))
      << list.out;
}

// Text from the adapter's descriptors, shown: every control and direction override escaped, and
// the columns as wide as their characters.
TEST_F(ComportsTool, ListShowsDescriptorTextEscapedInColumnsOfCharacters) {
  UdevAdds(system.Plug({.node = "ttyUSB0",
                        .serial = "\xc2\x9b"
                                  "31m",
                        .maker = "Evil\xe2\x80\xae"
                                 "exe.txt",
                        .product = "A\x1b]0;x\x07"}));
  UdevAdds(system.Plug({.node = "ttyUSB1",
                        .serial = "\xc3\x9c"
                                  "2",
                        .port = "1-2",
                        .maker = "M\xc3\xbcller",
                        .product = "\xce\xa9mega"}));
  // Widths count characters after escaping: the maker column is 17 wide plus two, so "Müller", 6
  // characters in 7 bytes, is followed by 13 spaces.
  EXPECT_EQ(Run({"list"}).out,
            "COM    node          maker              product        serial     plugged in\n"
            "COM03  /dev/ttyUSB0  Evil\\u202Eexe.txt  A\\x1B]0;x\\x07  \\u009B31m  yes\n"
            "COM04  /dev/ttyUSB1  M\xc3\xbcller             \xce\xa9mega          "
            "\xc3\x9c"
            "2         yes\n");
}

TEST_F(ComportsTool, ForgetAndAssignChangeTheTable) {
  UdevAdds(system.Plug({.node = "ttyUSB0", .serial = "A"}));
  UdevAdds(system.Plug({.node = "ttyUSB1", .serial = "B", .port = "1-2"}));
  // A link as a person makes it, absolute.
  fs::create_symlink("/dev/ttyUSB1", system.Paths().Dev() / "com4");

  // A number held by another adapter is refused with status 1.
  const Ended taken = Run({"assign", "COM3", "ttyUSB1"});
  EXPECT_EQ(taken.status, 1);
  EXPECT_TRUE(Contains(taken.err, "COM03 belongs to another adapter")) << taken.err;
  // The device may be named through an absolute link: /dev/com4 leads to ttyUSB1, which moves from
  // 4 to 7.
  EXPECT_EQ(Run({"assign", "COM7", "/dev/com4"}).status, 0);
  // COM04 is free, but its link still points at the adapter until it is plugged in again.
  EXPECT_EQ(UdevAdds(system.Plug({.node = "ttyUSB2", .serial = "C", .port = "1-3"})).out, "5\n");

  EXPECT_EQ(Run({"forget", "COM03"}).status, 0);
  // Forgetting a number nobody holds ends with status 1, and so does assigning to a node that is
  // not there.
  EXPECT_EQ(Run({"forget", "COM03"}).status, 1);
  EXPECT_EQ(Run({"assign", "COM5", "/dev/ttyUSB9"}).status, 1);
  system.Unplug("ttyUSB0");
  system.Unplug("ttyUSB1");
  // The freed 3 goes to the new adapter D, and B, back in its own port, keeps 7.
  EXPECT_EQ(UdevAdds(system.Plug({.node = "ttyUSB0", .serial = "D", .port = "1-4"})).out, "3\n");
  EXPECT_EQ(UdevAdds(system.Plug({.node = "ttyUSB3", .serial = "B", .port = "1-2"})).out, "7\n");
}

TEST_F(ComportsTool, AssignTakesTheDeviceInEverySpelling) {
  UdevAdds(system.Plug({.node = "ttyUSB0"}));
  fs::create_symlink("ttyUSB0", system.Paths().Dev() / "com3");
  // Incremented before use, so the six spellings take COM11 to COM16 in turn, each moving the same
  // adapter.
  int number = 10;
  // "com3", "COM3", "COM03" and "/dev/com3" reach ttyUSB0 through the link made above.
  for (const char* device : {"ttyUSB0", "/dev/ttyUSB0", "/dev/com3", "com3", "COM3", "COM03"}) {
    const Ended assigned = Run({"assign", "COM" + std::to_string(++number), device});
    EXPECT_EQ(assigned.status, 0) << device << ": " << assigned.err;
    EXPECT_TRUE(Contains(assigned.out, "COM" + std::to_string(number) + " is now /dev/ttyUSB0"))
        << device << ": " << assigned.out;
  }
}

TEST_F(ComportsTool, BadArgumentsGetTheUsageAndStatusTwo) {
  // An empty expected message only checks the usage; "--root" alone lacks its value, since Run's
  // own --root comes before it.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"bogus"}, "unknown command: bogus"},
      {{"list", "extra"}, ""},
      {{"forget"}, "missing COM<n>"},
      {{"forget", "COM0"}, "not a COM name"},
      {{"forget", "COM2"}, "the board's serial port"},
      {{"forget", "COM256"}, "not a COM name"},
      {{"forget", "ttyUSB0"}, "not a COM name"},
      {{"assign", "COM5"}, "missing DEVICE"},
      {{"assign", "5", "ttyUSB0"}, "not a COM name"},
      {{"assign", "COM5", "ttyUSB0", "x"}, ""},
      {{"assign", "COM5", ""}, "DEVICE '' names no port"},
      {{"hotplug"}, "hotplug needs DEVPATH"},
      {{"hotplug", ""}, "DEVPATH '' names no port"},
      {{"hotplug", "/devices/usb1/1-1/"}, "DEVPATH '/devices/usb1/1-1/' names no port"},
      {{"hotplug", "a", "b"}, ""},
      {{"hotplug", "--bogus", "x"}, "unknown option: --bogus"},
      {{"--root"}, ""},
  };
  for (const auto& [args, said] : cases) {
    // ACTION=add is set for every case, so the hotplug cases fail on their arguments alone.
    const Ended result = Run(args, {.environment = {"ACTION=add"}});
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_TRUE(Contains(result.err, "usage:")) << args[0];
    EXPECT_TRUE(Contains(result.err, said)) << said << " not in: " << result.err;
  }
}

TEST_F(ComportsTool, SomeoneElseMayNotChangeTheTableAndIsToldWhyAPortWillNotOpen) {
  UdevAdds(system.Plug({.node = "ttyUSB0"}));
  UdevAdds(system.Plug({.node = "ttyUSB1", .serial = "B", .port = "1-2"}));
  const std::string before = system.ReadTable();
  // The nodes as root keeps them: root:dialout 0660 elsewhere.
  fs::permissions(system.Paths().Dev() / "ttyUSB0", fs::perms::none);
  fs::permissions(system.Paths().Dev() / "ttyUSB1", fs::perms::none);

  for (const std::vector<std::string>& change :
       {std::vector<std::string>{"forget", "COM3"}, {"assign", "COM5", "ttyUSB0"}}) {
    const Ended refused = Run(change, {.asAnotherUser = true});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(
        Contains(refused.err, "only root changes COM numbers: sudo ovrin-comports " + change[0]))
        << refused.err;
  }
  EXPECT_EQ(system.ReadTable(), before);

  const Ended list = Run({"list"}, {.asAnotherUser = true});
  EXPECT_EQ(list.status, 0);
  // The fake nodes belong to the test's group, so that group's name is what list gives.
  const std::string group = ::getgrgid(::getegid())->gr_name;
  EXPECT_TRUE(Contains(list.out, "You may not open /dev/ttyUSB0, /dev/ttyUSB1 (group " + group +
                                     "): join the group with `sudo adduser "))
      << list.out;
}

TEST_F(ComportsTool, UnderAnyUmaskOthersReadTheNumbersAndAreToldWhenTheyCannot) {
  // The table is written under a umask of 077, yet another user still reads it with nothing on
  // standard error.
  UdevAdds(system.Plug({.node = "ttyUSB0"}), [] { ::umask(077); });
  const Ended list = Run({"list"}, {.asAnotherUser = true});
  EXPECT_TRUE(Contains(list.out, "COM03  /dev/ttyUSB0")) << list.out;
  EXPECT_EQ(list.err, "");

  // With the table's folder closed to others, list still ends with 0 and says on standard error
  // which table it could not read.
  fs::permissions(system.Paths().TableDir(), fs::perms::owner_all);
  const Ended unreadable = Run({"list"}, {.asAnotherUser = true});
  EXPECT_EQ(unreadable.status, 0);
  EXPECT_TRUE(
      Contains(unreadable.err, "cannot read the COM table /var/lib/ovrin-comports/comports"))
      << unreadable.err;
}

// What applies the udev rule on this machine, and whether list says that nothing does.
TEST_F(ComportsTool, ListSaysWhenNeitherUdevNorMdevIsThereToApplyTheRule) {
  struct Machine {
    const char* name;
    // udev shows as its control file, mdev as a process named mdev or as the kernel's hotplug
    // helper.
    std::vector<std::pair<std::string, std::string>> files;  // under the root: path, text
    bool said;
  };
  const Machine machines[] = {
      {"udev", {{"run/udev/control", ""}}, false},
      {"mdev as a daemon", {{"proc/412/comm", "mdev\n"}}, false},
      {"mdev as the kernel's hotplug helper", {{"proc/sys/kernel/hotplug", "/sbin/mdev\n"}}, false},
      {"neither", {{"proc/1/comm", "init\n"}, {"proc/sys/kernel/hotplug", "\n"}}, true},
  };
  for (const Machine& machine : machines) {
    SCOPED_TRACE(machine.name);
    // /run and /proc are cleared each round, so one machine's files do not count for the next.
    fs::remove_all(system.Root() / "run");
    fs::remove_all(system.Root() / "proc");
    for (const auto& [path, text] : machine.files) {
      fs::create_directories((system.Root() / path).parent_path());
      WriteFile(system.Root() / path, text);
    }
    const Ended list = Run({"list"});
    // The sentence must appear only for the machine with neither.
    EXPECT_EQ(Contains(list.out, "neither udev nor mdev is running"), machine.said) << list.out;
  }
}

}  // namespace
}  // namespace comports::testing
