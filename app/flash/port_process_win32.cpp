// Port processes on Windows: the command starts its own program again per port, with an internal
// option, and hands it three handles and nothing else (PROC_THREAD_ATTRIBUTE_HANDLE_LIST, and each
// handle inheritable only while its process is made): the write end of an anonymous pipe for its
// event lines, a manual-reset event that asks it to stop, and the command's own process, whose
// end stops it as a stop request does. A reader thread per port takes the lines in as they come,
// so that the port's process never waits on the command, and wakes the command through one event
// that all ports share.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/flash/port_process.h"
#include "platform/cli/values.h"
#include "platform/errors.h"
#include "platform/runtime.h"
// clang-format off
#include "platform/win32/windows_p.h"  // the system's calls; last, as its macros require
// clang-format on

namespace flash {
namespace {

// The internal option that makes the program a port's process:
//   --port-process CHANNEL STOP COMMAND PORT_INDEX RETRIES SHA256 DEVICE PACKAGE
constexpr const char* kPortProcessOption = "--port-process";
constexpr std::size_t kPortProcessWords = 10;
// The exit code of a port's process ended by force.
constexpr ::UINT kEndedByForce = ERROR_PROCESS_ABORTED;
// Exit codes from here up are the system's exception codes (0xC0000005: access violation).
constexpr ::DWORD kFirstExceptionCode = 0xC0000000;

std::intptr_t Native(::HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// Set by every port's reader when lines or the end of a pipe came: the command then looks at
// every port, which costs a lock each.
::HANDLE MessagesArrived() {
  static const ::HANDLE arrived = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return arrived;
}

// `word` quoted as the system's command-line parser (CommandLineToArgvW) reads it back.
void AppendQuoted(std::wstring& line, const std::wstring& word) {
  line += L" \"";
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

std::wstring HandleWord(::HANDLE handle) {
  return std::to_wstring(static_cast<unsigned long long>(Native(handle)));
}

}  // namespace

// The command's side of a port's process: its process, the event that asks it to stop, and the
// lines its pipe brought, taken in by a thread of their own.
struct PortChannel {
  PortChannel(::HANDLE processHandle, ::HANDLE stopEvent, ::HANDLE pipe)
      : process(processHandle), stop(stopEvent), pipe_(pipe), reader_([this] { ReadLines(); }) {}
  ~PortChannel() {
    reader_.join();
    ::CloseHandle(pipe_);
    ::CloseHandle(stop);
    ::CloseHandle(process);
  }
  PortChannel(const PortChannel&) = delete;
  PortChannel& operator=(const PortChannel&) = delete;

  // The events that came since the last call; `ended` once the pipe has closed and all are taken.
  std::vector<PortMessage> Take(bool& ended) {
    std::lock_guard lock(mutex_);
    ended = ended_;
    return std::exchange(messages_, {});
  }

  const ::HANDLE process;
  const ::HANDLE stop;

 private:
  // Until the process ends (the system closes its end of the pipe): each whole line an event.
  void ReadLines() {
    std::string pending;
    char chunk[4096];
    ::DWORD got = 0;
    while (::ReadFile(pipe_, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      pending.append(chunk, got);
      std::vector<PortMessage> decoded;
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        if (const std::optional<PortEvent> event = DecodePortEvent(pending.substr(0, end))) {
          decoded.emplace_back(*event);
        }
        pending.erase(0, end + 1);
      }
      std::lock_guard lock(mutex_);
      for (PortMessage& message : decoded) messages_.push_back(std::move(message));
      ::SetEvent(MessagesArrived());
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    ::SetEvent(MessagesArrived());
  }

  const ::HANDLE pipe_;
  std::mutex mutex_;
  std::vector<PortMessage> messages_;  // guarded by mutex_
  bool ended_ = false;                 // guarded by mutex_
  std::thread reader_;
};

namespace {

// The handles a port's process inherits, inheritable only for as long as it is being made (the
// command makes its processes one at a time, on one thread), and listed, so that it gets no other.
class Inheritance {
 public:
  explicit Inheritance(std::vector<::HANDLE> handles) : handles_(std::move(handles)) {
    for (const ::HANDLE handle : handles_) {
      ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    ::SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<::LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ready_ =
        ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
        ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(::HANDLE), nullptr, nullptr);
  }
  ~Inheritance() {
    if (ready_) ::DeleteProcThreadAttributeList(list_);
    for (const ::HANDLE handle : handles_) ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  }
  Inheritance(const Inheritance&) = delete;
  Inheritance& operator=(const Inheritance&) = delete;

  ::LPPROC_THREAD_ATTRIBUTE_LIST List() const { return ready_ ? list_ : nullptr; }

 private:
  std::vector<::HANDLE> handles_;
  std::vector<char> storage_;
  ::LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ready_ = false;
};

// Closes what it holds unless it is let go.
class OwnedHandles {
 public:
  ~OwnedHandles() {
    for (const ::HANDLE handle : handles_) {
      if (handle != nullptr && handle != kSystemInvalidHandle) ::CloseHandle(handle);
    }
  }
  ::HANDLE Add(::HANDLE handle) {
    handles_.push_back(handle);
    return handle;
  }
  void LetGo(::HANDLE handle) { std::erase(handles_, handle); }

 private:
  std::vector<::HANDLE> handles_;
};

std::optional<PortProcess> Fail() {
  errno = platform::ErrnoFromWinError(::GetLastError());
  return std::nullopt;
}

// The port's process, from its command line on.

std::atomic<::HANDLE> g_stopEvent{nullptr};

// Ctrl+C, Ctrl+Break and the console closing reach every process of the console, this one too:
// they stop its job as the command's request does. For a closing console the system ends the
// process once the handler returns; the handler holds on, and the process ends by itself once its
// port is closed.
BOOL WINAPI OnConsoleControl(::DWORD type) {
  const bool ending = type == CTRL_CLOSE_EVENT || type == CTRL_SHUTDOWN_EVENT;
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && !ending) return FALSE;
  ::SetEvent(g_stopEvent.load());
  if (ending) ::Sleep(INFINITE);
  return TRUE;
}

::HANDLE HandleFrom(const std::string& word) {
  const std::optional<unsigned long long> value = cli::ParseNumber<unsigned long long>(word);
  return value ? reinterpret_cast<::HANDLE>(static_cast<std::intptr_t>(*value)) : nullptr;
}

// Writes each event as one line, whole, from the worker's thread and the job's alike; a command
// that is gone takes nothing more, and the job goes on to its end.
class EventPipe {
 public:
  explicit EventPipe(::HANDLE pipe) : pipe_(pipe) {}

  void Send(const PortEvent& event) {
    const std::string line = EncodePortEvent(event) + '\n';
    std::lock_guard lock(mutex_);
    ::DWORD written = 0;
    ::WriteFile(pipe_, line.data(), static_cast<::DWORD>(line.size()), &written, nullptr);
  }

 private:
  const ::HANDLE pipe_;
  std::mutex mutex_;
};

[[noreturn]] void RunInPortProcess(const std::vector<std::string>& words) {
  const ::HANDLE channel = HandleFrom(words[2]);
  const ::HANDLE stop = HandleFrom(words[3]);
  const ::HANDLE command = HandleFrom(words[4]);
  g_stopEvent = stop;
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  const std::optional<int> portIndex = cli::ParseNumber<int>(words[5], 0, cli::kLastComNumber - 1);
  const std::optional<int> retries = cli::ParseNumber<int>(words[6], 0);
  const std::string& sha256 = words[7];
  const std::string& devicePath = words[8];
  const std::string& package = words[9];
  if (!portIndex || !retries || channel == nullptr || stop == nullptr || command == nullptr) {
    std::_Exit(kPortFailed);
  }
  const auto loaded = LoadPackageForPorts(package);
  const LoadedImage* image = std::get_if<LoadedImage>(&loaded);
  if (image == nullptr || image->sha256 != sha256) {
    std::fprintf(stderr, "ovrin-flash: %s: the package %s is no longer the one the run loaded\n",
                 devicePath.c_str(), package.c_str());
    std::_Exit(kPortFailed);
  }
  // The worker names the port COM<index + 1>: it leads to the device the command chose.
  const std::string name = "COM" + std::to_string(*portIndex + 1);
  const PortTarget target{.portIndex = *portIndex,
                          .resolver =
                              [name, devicePath](std::string_view asked) {
                                return asked == name ? devicePath : std::string();
                              },
                          .devicePath = devicePath};
  platform::InstallRuntime(platform::WithPortResolver(target.resolver));
  auto* pipe = new EventPipe(channel);  // the worker may report until the process ends
  const PortEvent::Kind end = RunPortJob(
      *image, target, *retries, {Waitable{Native(stop), false}, Waitable{Native(command), false}},
      [pipe](const PortEvent& event) { pipe->Send(event); });
  // The worker thread is still about: no static destructors under it.
  std::_Exit(PortExitStatus(end));
}

}  // namespace

Waitable MessagesFrom(const PortProcess&) {
  return {Native(MessagesArrived()), false};
}

std::optional<PortProcess> StartPortProcess(const LoadedImage& image, const PortTarget& target,
                                            int retries, const std::vector<Waitable>&) {
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const ::DWORD length =
        ::GetModuleFileNameW(nullptr, program.data(), static_cast<::DWORD>(program.size()));
    if (length == 0) return Fail();
    if (length < program.size()) {
      program.resize(length);
      break;
    }
    program.resize(2 * program.size());
  }
  OwnedHandles handles;
  ::HANDLE pipeRead = nullptr;
  ::HANDLE pipeWrite = nullptr;
  if (!::CreatePipe(&pipeRead, &pipeWrite, nullptr, 0)) return Fail();
  handles.Add(pipeRead);
  handles.Add(pipeWrite);
  const ::HANDLE stop = handles.Add(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ::HANDLE command = nullptr;
  if (stop == nullptr ||
      !::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(),
                         &command, SYNCHRONIZE, FALSE, 0)) {
    return Fail();
  }
  handles.Add(command);
  // Its messages (a package that changed under the run) go where the command's go.
  ::HANDLE errors = nullptr;
  const ::HANDLE ownErrors = ::GetStdHandle(STD_ERROR_HANDLE);
  if (ownErrors != nullptr && ownErrors != kSystemInvalidHandle) {
    ::DuplicateHandle(::GetCurrentProcess(), ownErrors, ::GetCurrentProcess(), &errors, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    handles.Add(errors);
  }

  std::wstring line = L"\"" + program + L"\" " + win::detail::WideText(kPortProcessOption) + L" " +
                      HandleWord(pipeWrite) + L" " + HandleWord(stop) + L" " + HandleWord(command) +
                      L" " + std::to_wstring(target.portIndex) + L" " + std::to_wstring(retries);
  AppendQuoted(line, win::detail::WideText(image.sha256));
  AppendQuoted(line, win::detail::WideText(target.devicePath));
  AppendQuoted(line, win::detail::WideText(image.path));

  std::vector<::HANDLE> inherited{pipeWrite, stop, command};
  if (errors != nullptr) inherited.push_back(errors);
  const Inheritance inheritance(inherited);
  ::STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdError = errors;
  startup.lpAttributeList = inheritance.List();
  ::PROCESS_INFORMATION made{};
  if (startup.lpAttributeList == nullptr ||
      !::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &made)) {
    return Fail();
  }
  ::CloseHandle(made.hThread);
  handles.LetGo(pipeRead);
  handles.LetGo(stop);
  return PortProcess{.pid = static_cast<pid_t>(made.dwProcessId),
                     .channel = std::make_shared<PortChannel>(made.hProcess, stop, pipeRead)};
}

std::optional<int> RunAsPortProcess(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2 || arguments[1] != kPortProcessOption) return std::nullopt;
  if (arguments.size() != kPortProcessWords) return kPortFailed;
  RunInPortProcess(arguments);
}

std::vector<PortMessage> ReadPortMessages(PortProcess& process, bool& ended) {
  return process.channel->Take(ended);
}

void AskToStop(const PortProcess& process) {
  ::SetEvent(process.channel->stop);
}

void EndByForce(const PortProcess& process) {
  ::TerminateProcess(process.channel->process, kEndedByForce);
}

PortProcessEnd AwaitEnd(PortProcess& process) {
  ::WaitForSingleObject(process.channel->process, INFINITE);
  ::DWORD code = 0;
  ::GetExitCodeProcess(process.channel->process, &code);
  process.channel.reset();
  char how[64];
  if (code >= kFirstExceptionCode) {
    std::snprintf(how, sizeof how, "ended by exception 0x%08lX", code);
  } else {
    std::snprintf(how, sizeof how, "ended with status %lu", code);
  }
  // Stopped before it could report: by the command's request, or by a Ctrl+C that came before
  // its handler was there.
  return {.stoppedAsAsked = code == kPortInterrupted || code == STATUS_CONTROL_C_EXIT, .how = how};
}

// The system gives a port back when the process that held it ends, whichever way: nothing is
// ever held here.
void HeldPort::Take(const PortTaken&) {}
void HeldPort::Release() {}
void HeldPort::GiveBack() {}

}  // namespace flash
