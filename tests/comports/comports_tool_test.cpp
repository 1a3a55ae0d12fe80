// ovrin-comports as udev, mdev and a technician run it, on a machine laid out in a temporary
// folder (--root): the numbers it prints, the links, the table, its output and exit statuses.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include "tests/comports/fake_system.h"
#include "tools/comports/com_table.h"

namespace comports::testing {
namespace {
namespace fs = std::filesystem;

struct ToolResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Someone other than the owner of the test's files: nobody when the test runs as root.
void BecomeAnotherUser() {
  if (::geteuid() != 0) return;
  constexpr id_t kNobody = 65534;
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(126);
}

class ComportsTool : public ::testing::Test {
 protected:
  struct Started {
    pid_t pid;
    fs::path out;
    fs::path err;
  };

  Started Start(std::vector<std::string> args, std::vector<std::string> environment = {},
                bool asAnotherUser = false) {
    args.insert(args.begin(), {OVRIN_COMPORTS_PATH, "--root", system.Root().string()});
    const fs::path runs = system.Root() / "runs";
    fs::create_directories(runs);
    const std::string name = std::to_string(runCount++);
    const Started started{0, runs / (name + ".out"), runs / (name + ".err")};
    std::vector<char*> argv, envp;
    for (std::string& arg : args) argv.push_back(arg.data());
    for (std::string& variable : environment) envp.push_back(variable.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out = ::open(started.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(started.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(126);
      if (asAnotherUser) BecomeAnotherUser();
      ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    return {pid, started.out, started.err};
  }

  static ToolResult Wait(const Started& started) {
    int status = 0;
    ::waitpid(started.pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(started.out),
            ReadFile(started.err)};
  }

  ToolResult Run(std::vector<std::string> args, std::vector<std::string> environment = {},
                 bool asAnotherUser = false) {
    return Wait(Start(std::move(args), std::move(environment), asAnotherUser));
  }

  // What udev runs: the rule passes %p, and ACTION is in the environment.
  ToolResult UdevAdds(const std::string& devpath) {
    return Run({"hotplug", devpath}, {"ACTION=add"});
  }

  // What mdev runs: all in the environment, and the program makes the link.
  ToolResult Mdev(const std::string& action, const std::string& devpath) {
    return Run({"hotplug", "--link"}, {"ACTION=" + action, "DEVPATH=" + devpath,
                                       "MDEV=" + fs::path(devpath).filename().string()});
  }

  fs::path LinkTarget(int number) const {
    std::error_code error;
    return fs::read_symlink(system.Paths().Dev() / ("com" + std::to_string(number)), error);
  }

  FakeSystem system;
  int runCount = 0;
};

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
  const ToolResult moved =
      UdevAdds(system.Plug({.node = "ttyACM0", .serial = "", .port = "1-5", .productId = "0043"}));
  EXPECT_EQ(moved.out, "6\n");
  EXPECT_EQ(moved.status, 0);
}

TEST_F(ComportsTool, AboveSixteenTheNumberIsGivenWithANote) {
  for (int i = 0; i < 14; ++i) {
    UdevAdds(system.Plug({.node = "ttyUSB" + std::to_string(i),
                          .serial = std::to_string(i),
                          .port = "1-" + std::to_string(i)}));
  }
  const ToolResult seventeenth = UdevAdds(system.Plug({.node = "ttyUSB14", .serial = "X"}));
  EXPECT_EQ(seventeenth.status, 0);
  EXPECT_EQ(seventeenth.out, "17\n");
  EXPECT_NE(seventeenth.err.find("COM17; the updater's dialog lists only COM01 to COM16"),
            std::string::npos)
      << seventeenth.err;
}

TEST_F(ComportsTool, ANewAdapterSkipsNumbersLinkedToOtherPorts) {
  // A PCI serial card that a person linked as COM3.
  fs::create_symlink("ttyS4", system.Paths().Dev() / "com3");
  EXPECT_EQ(UdevAdds(system.Plug({.node = "ttyUSB0"})).out, "4\n");
}

TEST_F(ComportsTool, UnderMdevTheProgramMakesAndRemovesTheLink) {
  const std::string devpath = system.Plug({.node = "ttyUSB0"});
  EXPECT_EQ(Mdev("add", devpath).status, 0);
  EXPECT_EQ(LinkTarget(3), "ttyUSB0");

  EXPECT_EQ(Mdev("remove", devpath).status, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(system.Paths().Dev() / "com3")));

  system.Unplug("ttyUSB0");
  EXPECT_EQ(Mdev("add", system.Plug({.node = "ttyUSB1"})).status, 0);
  EXPECT_EQ(LinkTarget(3), "ttyUSB1");
}

// nullptr: no table at all.
class DamagedTable : public ComportsTool, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedTable, IsRebuiltFromTheLinksInDevAndNeverGivesOneNumberTwice) {
  if (GetParam()) system.WriteTable(GetParam());
  const std::string first = system.Plug({.node = "ttyUSB0", .serial = "A"});
  const std::string second = system.Plug({.node = "ttyUSB1", .serial = "B", .port = "1-2"});
  // udev made /dev/com3 for the second adapter before the table was lost.
  fs::create_symlink("ttyUSB1", system.Paths().Dev() / "com3");

  const ToolResult added = UdevAdds(first);
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "4\n");
  EXPECT_EQ(UdevAdds(second).out, "3\n");
  const std::optional<ComTable> table = ComTable::Parse(system.ReadTable());
  ASSERT_TRUE(table) << system.ReadTable();
  EXPECT_EQ(table->Entries().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Tables, DamagedTable,
                         ::testing::Values(nullptr, "", "\x01\x02garbage\n",
                                           "ovrin-comports table 1\n3\t0403:6001:ser",
                                           "ovrin-comports table 1\n"
                                           "3\t0403:6001:serial:A:00\tttyUSB0\tF\tP\tA\n"
                                           "3\t0403:6001:serial:B:00\tttyUSB1\tF\tP\tB\n"));

TEST_F(ComportsTool, AdaptersPluggedAtOnceNeverShareANumber) {
  constexpr int kAdapters = 12;
  std::vector<std::string> devpaths;
  for (int i = 0; i < kAdapters; ++i) {
    devpaths.push_back(system.Plug({.node = "ttyUSB" + std::to_string(i),
                                    .serial = "S" + std::to_string(i),
                                    .port = "1-" + std::to_string(i)}));
  }
  std::vector<Started> running;
  for (const std::string& devpath : devpaths) {
    running.push_back(Start({"hotplug", devpath}, {"ACTION=add"}));
  }
  std::set<std::string> numbers;
  for (const Started& started : running) {
    const ToolResult result = Wait(started);
    EXPECT_EQ(result.status, 0) << result.err;
    numbers.insert(result.out);
  }
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kAdapters));
  const std::optional<ComTable> table = ComTable::Parse(system.ReadTable());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Entries().size(), static_cast<std::size_t>(kAdapters));
  EXPECT_EQ(table->Entries().back().number, kAdapters + 2);
}

TEST_F(ComportsTool, ListShowsEveryNumberItsNodeAdapterAndWhetherPluggedIn) {
  EXPECT_EQ(Run({}).out, "No USB serial adapter has a COM number yet: plug one in.\n");
  UdevAdds(system.Plug({.node = "ttyUSB0", .serial = "A1"}));
  UdevAdds(system.Plug(
      {.node = "ttyUSB1", .serial = "", .port = "1-2", .maker = "", .product = "USB-Serial"}));
  system.Unplug("ttyUSB1");
  EXPECT_EQ(Run({"assign", "COM17", "/dev/ttyUSB0"}).status, 0);
  system.Plug({.node = "ttyACM0", .serial = "C3", .port = "1-3", .maker = "Maker"});

  const ToolResult list = Run({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "COM    node          maker  product          serial  plugged in\n"
            "COM04  /dev/ttyUSB1  -      USB-Serial       -       no\n"
            "COM17  /dev/ttyUSB0  FTDI   FT232R USB UART  A1      yes\n"
            "none   /dev/ttyACM0  Maker  FT232R USB UART  C3      yes, no COM number yet\n"
            "COM17: the updater's dialog lists only COM01 to COM16; `sudo ovrin-comports "
            "assign COM<n> /dev/ttyUSB0` gives the adapter a lower number.\n"
            "/dev/ttyACM0 gets its COM number from the udev rule when plugged in; `sudo udevadm "
            "trigger --action=change /dev/ttyACM0` gives it one now.\n");
}

TEST_F(ComportsTool, ForgetAndAssignChangeTheTable) {
  UdevAdds(system.Plug({.node = "ttyUSB0", .serial = "A"}));
  UdevAdds(system.Plug({.node = "ttyUSB1", .serial = "B", .port = "1-2"}));
  // A link as a person makes it, absolute.
  fs::create_symlink("/dev/ttyUSB1", system.Paths().Dev() / "com4");

  const ToolResult taken = Run({"assign", "COM3", "ttyUSB1"});
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.err.find("COM03 belongs to another adapter"), std::string::npos) << taken.err;
  EXPECT_EQ(Run({"assign", "COM7", "/dev/com4"}).status, 0);
  // COM04 is free, but its link still points at the adapter until it is plugged in again.
  EXPECT_EQ(UdevAdds(system.Plug({.node = "ttyUSB2", .serial = "C", .port = "1-3"})).out, "5\n");

  EXPECT_EQ(Run({"forget", "COM03"}).status, 0);
  EXPECT_EQ(Run({"forget", "COM03"}).status, 1);
  EXPECT_EQ(Run({"assign", "COM5", "/dev/ttyUSB9"}).status, 1);
  system.Unplug("ttyUSB0");
  EXPECT_EQ(UdevAdds(system.Plug({.node = "ttyUSB0", .serial = "D", .port = "1-4"})).out, "3\n");
  EXPECT_EQ(UdevAdds(system.Plug({.node = "ttyUSB3", .serial = "B", .port = "1-2"})).out, "7\n");
}

TEST_F(ComportsTool, BadArgumentsGetTheUsageAndStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"bogus"},          {"list", "extra"},          {"forget"},
      {"forget", "COM0"}, {"forget", "COM2"},         {"forget", "ttyUSB0"},
      {"assign", "COM5"}, {"assign", "5", "ttyUSB0"}, {"assign", "COM5", "ttyUSB0", "x"},
      {"hotplug"},        {"hotplug", "a", "b"},      {"--root"},
  };
  for (const std::vector<std::string>& args : cases) {
    const ToolResult result = Run(args);
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_NE(result.err.find("usage:"), std::string::npos) << args[0];
  }
}

TEST_F(ComportsTool, SomeoneElseMayNotChangeTheTableAndIsToldWhyAPortWillNotOpen) {
  UdevAdds(system.Plug({.node = "ttyUSB0"}));
  const std::string before = system.ReadTable();
  // The table's folder and the node as root keeps them: the node root:dialout 0660 elsewhere.
  fs::permissions(system.Paths().TableDir(), fs::perms::owner_write, fs::perm_options::remove);
  fs::permissions(system.Paths().Dev() / "ttyUSB0", fs::perms::none);

  for (const std::vector<std::string>& change :
       {std::vector<std::string>{"forget", "COM3"}, {"assign", "COM5", "ttyUSB0"}}) {
    const ToolResult refused = Run(change, {}, true);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("only root changes COM numbers: sudo ovrin-comports " + change[0]),
              std::string::npos)
        << refused.err;
  }
  EXPECT_EQ(system.ReadTable(), before);

  const ToolResult list = Run({"list"}, {}, true);
  EXPECT_EQ(list.status, 0);
  const std::string group = ::getgrgid(::getegid())->gr_name;
  EXPECT_NE(list.out.find("/dev/ttyUSB0: you may not open it. It belongs to group " + group +
                          ": join it with `sudo adduser "),
            std::string::npos)
      << list.out;
}

}  // namespace
}  // namespace comports::testing
