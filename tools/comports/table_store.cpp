#include "tools/comports/table_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace comports {
namespace fs = std::filesystem;

namespace {

std::system_error SystemError(const std::string& what, const fs::path& path, int error = errno) {
  return {error, std::generic_category(), what + " " + path.string()};
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text.empty() ? "nothing" : text;
}

// Gives the adapters plugged in now the numbers their COM links name, where the table has
// neither the number nor an entry for the adapter (two links to one adapter: it keeps the lower
// number). Returns the numbers taken.
std::vector<std::string> TakeBackFromLinks(ComTable& table, const Present& present) {
  std::vector<std::string> taken;
  for (const auto& [number, node] : present.links) {
    const auto adapter =
        std::find_if(present.adapters.begin(), present.adapters.end(),
                     [&](const UsbAdapter& plugged) { return plugged.node == node; });
    if (number < kFirstAdapterNumber || adapter == present.adapters.end() || table.Find(number) ||
        table.EntryFor(*adapter, present)) {
      continue;
    }
    table.Assign(number, *adapter, present);
    taken.push_back(ComName(number));
  }
  return taken;
}

// The whole file; nothing, with errno, when it cannot be read.
std::optional<std::string> ReadWhole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  ssize_t count;
  while ((count = ::read(fd, buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR)) {
    if (count > 0) bytes.append(buffer, static_cast<std::size_t>(count));
  }
  const int error = errno;
  ::close(fd);
  errno = error;
  return count == 0 ? std::optional(bytes) : std::nullopt;
}

bool WriteWhole(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// The table's folder, made when missing: root's, and readable by everyone whatever the umask
// of whoever made it.
int OpenTableDir(const SystemPaths& paths) {
  std::error_code error;
  fs::create_directories(paths.TableDir().parent_path(), error);
  if (::mkdir(paths.TableDir().c_str(), 0755) != 0 && errno != EEXIST) {
    throw SystemError("cannot make", paths.Shown(paths.TableDir()));
  }
  const int fd = ::open(paths.TableDir().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw SystemError("cannot open", paths.Shown(paths.TableDir()));
  struct stat status {};
  if (::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() &&
      (status.st_mode & 07777) != 0755) {
    ::fchmod(fd, 0755);  // on a read-only file system it stays as it is, and nothing is written
  }
  return fd;
}

void Interrupt(int) {}

// Waits for the lock at most `patience`. flock has no time-out: a timer interrupts its wait at
// the deadline, and again every tenth of a second after, in case the first signal came just
// before the wait began.
bool LockWithin(int fd, std::chrono::seconds patience) {
  struct sigaction interrupt {};
  interrupt.sa_handler = Interrupt;  // no SA_RESTART: the wait ends with EINTR
  struct sigaction before {};
  ::sigaction(SIGALRM, &interrupt, &before);
  // Whoever started the program may have blocked the signal.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigset_t blocked;
  ::sigprocmask(SIG_UNBLOCK, &alarm, &blocked);
  const itimerval timer{{0, 100'000}, {static_cast<time_t>(patience.count()), 0}};
  itimerval previous{};
  ::setitimer(ITIMER_REAL, &timer, &previous);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  int result;
  while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR &&
         std::chrono::steady_clock::now() < deadline) {
  }
  const int error = errno;
  ::setitimer(ITIMER_REAL, &previous, nullptr);
  ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
  ::sigaction(SIGALRM, &before, nullptr);
  errno = error;
  return result == 0;
}

}  // namespace

LoadedTable LoadTable(const SystemPaths& paths, const Present& present) {
  const std::string shown = paths.Shown(paths.TableFile()).string();
  LoadedTable loaded;
  const std::optional<std::string> text = ReadWhole(paths.TableFile());
  if (!text) {
    const int error = errno;
    loaded.state = error == ENOENT ? TableState::Missing : TableState::Unreadable;
    TakeBackFromLinks(loaded.table, present);
    if (loaded.state == TableState::Unreadable) {
      loaded.problem = "cannot read the COM table " + shown + " (" + std::strerror(error) +
                       "): numbers taken from the links in /dev";
    }
    return loaded;
  }
  ParsedTable parsed = ComTable::Parse(*text);
  loaded.table = std::move(parsed.table);
  if (parsed.damage.empty()) return loaded;
  loaded.state = TableState::Damaged;
  std::vector<std::string> kept;
  for (const ComEntry& entry : loaded.table.Entries()) kept.push_back(ComName(entry.number));
  const std::vector<std::string> taken = TakeBackFromLinks(loaded.table, present);
  loaded.problem = "the COM table " + shown + " is damaged (" + Joined(parsed.damage, "; ") +
                   "): kept " + Joined(kept, ", ") +
                   "; taken from the links in /dev: " + Joined(taken, ", ");
  return loaded;
}

void SaveTable(const SystemPaths& paths, const ComTable& table) {
  std::string temporary = (paths.TableDir() / ".comports.XXXXXX").string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw SystemError("cannot write in", paths.Shown(paths.TableDir()));
  // The table is for everyone to read, like the links it describes.
  bool saved = WriteWhole(fd, table.Format()) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  saved = ::close(fd) == 0 && saved;
  saved = saved && ::rename(temporary.c_str(), paths.TableFile().c_str()) == 0;
  if (!saved) {
    const std::system_error failure = SystemError("cannot write", paths.Shown(paths.TableFile()));
    ::unlink(temporary.c_str());
    throw failure;
  }
}

TableLock::TableLock(const SystemPaths& paths) {
  const fs::path shown = paths.Shown(paths.LockFile());
  const int folder = OpenTableDir(paths);
  fd_ = ::openat(folder, paths.LockFile().filename().c_str(),
                 O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  const int error = errno;
  ::close(folder);
  if (fd_ < 0 && error == ELOOP) {
    throw std::system_error(error, std::generic_category(),
                            "refused " + shown.string() + ": a link, not the lock file");
  }
  if (fd_ < 0) throw SystemError("cannot open", shown, error);
  struct stat status {};
  if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    ::close(fd_);
    throw std::system_error(EEXIST, std::generic_category(),
                            "refused " + shown.string() + ": not root's lock file");
  }
  // Made under a umask that left less, or changed by hand: only root opens it.
  if ((status.st_mode & 07777) != 0600) ::fchmod(fd_, 0600);
  if (!LockWithin(fd_, kLockPatience)) {
    const int lockError = errno;
    ::close(fd_);
    if (lockError != EINTR) throw SystemError("cannot lock", shown, lockError);
    throw std::system_error(ETIMEDOUT, std::generic_category(),
                            "cannot lock " + shown.string() + ": held by another process for " +
                                std::to_string(kLockPatience.count()) + " s");
  }
}

TableLock::~TableLock() {
  ::close(fd_);
}

}  // namespace comports
