// Outputs on Windows. A handle there cannot be made non-blocking for this process alone (a pipe's
// mode is shared with whoever else holds it, a console and a file have none), so each output has
// a writer thread that writes the queue as the reader takes it: the command only queues. A console
// is written in UTF-16 (WriteConsoleW), so that names read right whatever its code page; it gets
// the live display where it takes virtual-terminal sequences, plain lines where it does not.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "app/flash/output_stream.h"
#include "platform/errors.h"
// clang-format off
#include "platform/win32/windows_p.h"  // the system's calls; last, as its macros require
// clang-format on

namespace flash {
namespace {

// A reader this far behind has stopped reading: the rest is dropped rather than kept for ever.
constexpr std::size_t kMostQueuedBytes = 64u << 20;
// At the end, what is queued gets this long to go out; a reader that takes nothing in that time
// gets nothing more (the command is ending).
constexpr auto kLastWordsTime = std::chrono::milliseconds(500);

// UTF-8 as UTF-16; a byte that is not UTF-8 reads as U+FFFD.
std::wstring Utf16(const std::string& text) {
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

// What the command and the writer thread share; the thread keeps it for as long as it runs, so an
// output given up at the end while its reader still blocks the writer leaves nothing behind.
struct Shared {
  ::HANDLE handle = nullptr;
  bool owned = false;       // closed by the writer once it is done
  bool console = false;     // written in UTF-16
  ::HANDLE room = nullptr;  // set whenever the writer has written some or the output is lost
  std::mutex mutex;
  std::condition_variable changed;
  std::string queue;         // guarded by mutex
  std::size_t inFlight = 0;  // guarded by mutex: taken from the queue, being written
  bool ending = false;       // guarded by mutex: the command is done with the output
  std::atomic<int> lostWith{0};

  ~Shared() {
    if (owned) ::CloseHandle(handle);
    ::CloseHandle(room);
  }

  // Writes the whole of `text`; the errno value when the output fails, 0 otherwise.
  int WriteAll(const std::string& text) const {
    if (console) {
      const std::wstring wide = Utf16(text);
      for (std::size_t at = 0; at < wide.size();) {
        ::DWORD written = 0;
        if (!::WriteConsoleW(handle, wide.data() + at, static_cast<::DWORD>(wide.size() - at),
                             &written, nullptr)) {
          return platform::ErrnoFromWinError(::GetLastError());
        }
        at += written;
      }
      return 0;
    }
    for (std::size_t at = 0; at < text.size();) {
      ::DWORD written = 0;
      if (!::WriteFile(handle, text.data() + at, static_cast<::DWORD>(text.size() - at), &written,
                       nullptr)) {
        return platform::ErrnoFromWinError(::GetLastError());
      }
      at += written;
    }
    return 0;
  }

  void Lose(int error) {
    lostWith = error;
    queue.clear();
  }

  void WriterLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !queue.empty() || ending; });
      if (queue.empty() || lostWith != 0) return;
      const std::string chunk = std::exchange(queue, {});
      inFlight = chunk.size();
      lock.unlock();
      const int error = WriteAll(chunk);
      lock.lock();
      inFlight = 0;
      if (error != 0) Lose(error);
      changed.notify_all();
      ::SetEvent(room);
    }
  }
};

// The console's settings as the command found them, put back when it is done with it: output
// taken as virtual-terminal sequences, and the code page in which standard error's messages are
// read (UTF-8 while the command runs).
class ConsoleSettings {
 public:
  ConsoleSettings(::HANDLE console, ::DWORD mode)
      : console_(console), mode_(mode), codePage_(::GetConsoleOutputCP()) {
    ::SetConsoleOutputCP(CP_UTF8);
  }
  ~ConsoleSettings() {
    ::SetConsoleMode(console_, mode_);
    ::SetConsoleOutputCP(codePage_);
  }
  ConsoleSettings(const ConsoleSettings&) = delete;
  ConsoleSettings& operator=(const ConsoleSettings&) = delete;

  // Asks the console to take virtual-terminal sequences (Windows 10 and later do); whether it does.
  bool AskForSequences() const {
    return ::SetConsoleMode(console_, mode_ | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
  }

 private:
  const ::HANDLE console_;
  const ::DWORD mode_;
  const ::UINT codePage_;
};

class HandleStream final : public OutputStream {
 public:
  // `console`: the handle is a console's, whose settings are put back once the writer is done.
  HandleStream(::HANDLE handle, bool owned, std::unique_ptr<ConsoleSettings> console,
               std::string name)
      : console_(std::move(console)),
        terminal_(console_ && console_->AskForSequences()),
        shared_(std::make_shared<Shared>()),
        name_(std::move(name)) {
    shared_->handle = handle;
    shared_->owned = owned;
    shared_->console = console_ != nullptr;
    shared_->room = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    writer_ = std::thread([shared = shared_] { shared->WriterLoop(); });
  }
  // What is queued gets a moment to go out; then the writer is let go, with its share of the
  // output, if a reader still holds it up.
  ~HandleStream() override {
    std::unique_lock lock(shared_->mutex);
    shared_->ending = true;
    shared_->changed.notify_all();
    const bool done = shared_->changed.wait_for(lock, kLastWordsTime, [&] {
      return (shared_->queue.empty() && shared_->inFlight == 0) || shared_->lostWith != 0;
    });
    if (!done) shared_->Lose(EPIPE);
    lock.unlock();
    if (done) {
      writer_.join();
    } else {
      writer_.detach();
    }
  }
  HandleStream(const HandleStream&) = delete;
  HandleStream& operator=(const HandleStream&) = delete;

  void Write(const std::string& text) override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->lostWith != 0) return;
    if (shared_->queue.size() + shared_->inFlight + text.size() > kMostQueuedBytes) {
      shared_->Lose(ENOBUFS);
      return;
    }
    shared_->queue += text;
    shared_->changed.notify_all();
  }
  // The writer writes as the output takes it; nothing is left to push.
  void Flush() override {}
  std::size_t Queued() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->queue.size() + shared_->inFlight;
  }
  Waitable Room() const override { return {reinterpret_cast<std::intptr_t>(shared_->room), false}; }
  int LostWith() const override { return shared_->lostWith; }
  const std::string& Name() const override { return name_; }
  bool IsTerminal() const override { return terminal_; }
  std::pair<std::size_t, std::size_t> TerminalSize() const override {
    ::CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(shared_->handle, &info)) return {0, 0};
    return {static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1),
            static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1)};
  }

 private:
  const std::unique_ptr<ConsoleSettings> console_;  // put back last
  const bool terminal_;
  std::shared_ptr<Shared> shared_;
  std::thread writer_;
  const std::string name_;
};

}  // namespace

std::unique_ptr<OutputStream> StandardOutput() {
  const std::string name = "standard output";
  const ::HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::DWORD mode = 0;
  std::unique_ptr<ConsoleSettings> console;
  if (::GetConsoleMode(out, &mode)) console = std::make_unique<ConsoleSettings>(out, mode);
  return std::make_unique<HandleStream>(out, false, std::move(console), name);
}

std::unique_ptr<OutputStream> AppendToFile(const std::string& path) {
  const std::wstring wide = win::detail::WideText(path);
  const ::HANDLE file = wide.empty() ? kSystemInvalidHandle
                                     : ::CreateFileW(wide.c_str(), FILE_APPEND_DATA,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == kSystemInvalidHandle) {
    errno = wide.empty() ? ENOENT : platform::ErrnoFromWinError(::GetLastError());
    return nullptr;
  }
  return std::make_unique<HandleStream>(file, true, nullptr, path);
}

}  // namespace flash
