// Outputs on POSIX. A pipe, FIFO or terminal is written through a descriptor of its own opened
// anew from /proc/self/fd with O_NONBLOCK, so that the flag never reaches the shell or the other
// programs that share the original; a regular file is written as it is (a disk always takes the
// bytes).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "app/flash/output_stream.h"

namespace flash {
namespace {

// A reader this far behind has stopped reading: the rest is dropped rather than kept for ever.
constexpr std::size_t kMostQueuedBytes = 64u << 20;

class DescriptorStream final : public OutputStream {
 public:
  DescriptorStream(int fd, bool owned, std::optional<int> flagsToRestore, std::string name)
      : fd_(fd), owned_(owned), flagsToRestore_(flagsToRestore), name_(std::move(name)) {}
  ~DescriptorStream() override {
    if (flagsToRestore_) fcntl(fd_, F_SETFL, *flagsToRestore_);
    if (owned_) close(fd_);
  }
  DescriptorStream(const DescriptorStream&) = delete;
  DescriptorStream& operator=(const DescriptorStream&) = delete;

  void Write(const std::string& text) override {
    if (lostWith_ != 0) return;
    if (Queued() + text.size() > kMostQueuedBytes) {
      Lose(ENOBUFS);
      return;
    }
    queue_ += text;
    Flush();
  }

  void Flush() override {
    while (lostWith_ == 0 && written_ < queue_.size()) {
      const ssize_t count = write(fd_, queue_.data() + written_, queue_.size() - written_);
      if (count > 0) {
        written_ += static_cast<std::size_t>(count);
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        Lose(count < 0 ? errno : EIO);
      }
    }
    if (written_ == queue_.size()) {
      queue_.clear();
      written_ = 0;
    } else if (written_ > queue_.size() / 2) {
      queue_.erase(0, written_);
      written_ = 0;
    }
  }

  std::size_t Queued() const override { return queue_.size() - written_; }
  Waitable Room() const override { return {fd_, true}; }
  int LostWith() const override { return lostWith_; }
  const std::string& Name() const override { return name_; }
  bool IsTerminal() const override { return isatty(fd_) == 1; }
  std::pair<std::size_t, std::size_t> TerminalSize() const override {
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) != 0) return {0, 0};
    return {size.ws_col, size.ws_row};
  }

 private:
  void Lose(int error) {
    lostWith_ = error;
    queue_.clear();
    written_ = 0;
  }

  const int fd_;
  const bool owned_;
  const std::optional<int> flagsToRestore_;
  const std::string name_;
  std::string queue_;
  std::size_t written_ = 0;
  int lostWith_ = 0;
};

}  // namespace

std::unique_ptr<OutputStream> StandardOutput() {
  constexpr int kOut = STDOUT_FILENO;
  const std::string name = "standard output";
  struct stat status {};
  if (fstat(kOut, &status) == 0 && S_ISREG(status.st_mode)) {
    return std::make_unique<DescriptorStream>(kOut, false, std::nullopt, name);
  }
  const int own = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (own >= 0) return std::make_unique<DescriptorStream>(own, true, std::nullopt, name);
  // A socket cannot be opened anew: its own flags are changed, and put back at the end.
  const int flags = fcntl(kOut, F_GETFL);
  if (flags >= 0) fcntl(kOut, F_SETFL, flags | O_NONBLOCK);
  return std::make_unique<DescriptorStream>(kOut, false,
                                            flags >= 0 ? std::optional(flags) : std::nullopt, name);
}

std::unique_ptr<OutputStream> AppendToFile(const std::string& path) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return nullptr;
  return std::make_unique<DescriptorStream>(fd, true, std::nullopt, path);
}

}  // namespace flash
