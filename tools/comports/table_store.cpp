#include "tools/comports/table_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tools/comports/com_links.h"

namespace comports {
namespace fs = std::filesystem;

namespace {

std::system_error SystemError(const std::string& what, const fs::path& path) {
  return {errno, std::generic_category(), what + " " + path.string()};
}

ComTable RebuildFromLinks(const SystemPaths& paths) {
  ComTable table;
  for (const auto& [number, node] : ComLinks(paths)) {
    const std::optional<UsbAdapter> adapter = ReadAdapter(paths, node);
    if (number < kFirstAdapterNumber || !adapter) continue;
    // Two links to one adapter: it keeps the lower number.
    if (table.FindIdentity(adapter->Identity())) continue;
    table.Assign(number, *adapter);
  }
  return table;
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

void MakeTableDir(const SystemPaths& paths) {
  std::error_code error;
  fs::create_directories(paths.TableDir().parent_path(), error);
  // Only root writes the table: the folder is not writable by others, whatever the umask.
  if (::mkdir(paths.TableDir().c_str(), 0755) != 0 && errno != EEXIST) {
    throw SystemError("cannot make", paths.Shown(paths.TableDir()));
  }
}

}  // namespace

LoadedTable LoadTable(const SystemPaths& paths) {
  std::ifstream in(paths.TableFile(), std::ios::binary);
  if (!in) return {RebuildFromLinks(paths), TableState::Missing};
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (std::optional<ComTable> table = ComTable::Parse(text)) return {std::move(*table)};
  return {RebuildFromLinks(paths), TableState::Damaged};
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
  MakeTableDir(paths);
  fd_ = ::open(paths.TableDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw SystemError("cannot open", paths.Shown(paths.TableDir()));
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const std::system_error failure = SystemError("cannot lock", paths.Shown(paths.TableDir()));
    ::close(fd_);
    throw failure;
  }
}

TableLock::~TableLock() {
  ::close(fd_);
}

}  // namespace comports
