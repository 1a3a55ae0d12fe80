/*
 * Runs the flash program as a child process and collects its standard output and error for the
 * tests. The constructor connects both streams to pipes and starts one reader thread per pipe.
 * Each reader appends its chunks under `mutex_`, signals `changed_` and, when its pipe ends,
 * lowers `outputsOpen_`. The wait methods sleep on that condition; the other accessors read
 * snapshots of the collected text.
 */
#include "tests/windows/flash/flash_exe.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/cli/arguments.h"
#include "tests/windows/com_case.h"
// clang-format off
#include "platform/win32/windows_p.h"  // the system's calls; last, as its macros require
// clang-format on

namespace wintest {
namespace {

// `word` in quotes, as CommandLineToArgvW reads it back: the tests' words hold no quote and do not
// end with a backslash.
void AppendQuoted(std::wstring& line, const std::wstring& word) {
  line += L" \"" + word + L"\"";
}

::HANDLE AsHandle(void* handle) {
  return static_cast<::HANDLE>(handle);
}

}  // namespace

testsupport::Bytes ReceivedBy(int com) {
  const std::vector<int> ports = CasePorts();
  // Only the case's first port uses the plain name; with ports {3, 4}, COM4 reads
  // "received-com4.bin".
  const std::string name = !ports.empty() && ports.front() == com
                               ? "received.bin"
                               : "received-com" + std::to_string(com) + ".bin";
  std::ifstream in(cli::PathArgument(CaseFolder() + "\\" + name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

FlashExe::FlashExe(const std::vector<std::string>& arguments) {
  // The program path is also the first quoted word, so the child's argv[0] is its own path.
  const std::wstring program = win::detail::WideText(OVRIN_FLASH_EXE);
  std::wstring line = L"\"" + program + L"\"";
  for (const std::string& argument : arguments) {
    AppendQuoted(line, win::detail::WideText(argument));
  }
  ::SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  ::HANDLE outRead = nullptr;
  ::HANDLE outWrite = nullptr;
  ::HANDLE errRead = nullptr;
  ::HANDLE errWrite = nullptr;
  ::CreatePipe(&outRead, &outWrite, &inherited, 0);
  ::CreatePipe(&errRead, &errWrite, &inherited, 0);
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  ::STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Standard input is not redirected.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  ::PROCESS_INFORMATION made{};
  if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &made)) {
    ::CloseHandle(made.hThread);
    // On a failed start `process_` stays null, so WaitForExit returns -1 and the destructor skips
    // the termination.
    process_ = made.hProcess;
  }
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  outReader_ = std::thread([this, outRead] { Read(outRead, out_); });
  errReader_ = std::thread([this, errRead] { Read(errRead, err_); });
}

FlashExe::~FlashExe() {
  if (process_ != nullptr) {
    ::TerminateProcess(AsHandle(process_), 1);
    ::WaitForSingleObject(AsHandle(process_), INFINITE);
    ::CloseHandle(AsHandle(process_));
  }
  // The joins return only after both pipes end, which termination brings about.
  outReader_.join();
  errReader_.join();
}

void FlashExe::Read(void* pipe, std::string& into) {
  char chunk[4096];
  ::DWORD got = 0;
  // A zero-byte read or a failed read, as when the writer closes, ends the loop.
  while (::ReadFile(AsHandle(pipe), chunk, sizeof chunk, &got, nullptr) && got > 0) {
    std::lock_guard lock(mutex_);
    into.append(chunk, got);
    changed_.notify_all();
  }
  ::CloseHandle(AsHandle(pipe));
  std::lock_guard lock(mutex_);
  // Reaching zero tells both waits that no more output will come.
  --outputsOpen_;
  changed_.notify_all();
}

Json FlashExe::WaitForEvent(const std::function<bool(const Json&)>& match, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(mutex_);
  // `parsed` survives each wait, so every complete line is parsed once. A trailing partial line
  // waits for its newline.
  for (std::size_t parsed = 0;;) {
    for (std::size_t end; (end = out_.find('\n', parsed)) != std::string::npos; parsed = end + 1) {
      const Json event = Json::parse(out_.substr(parsed, end - parsed), nullptr, false);
      if (!event.is_discarded() && match(event)) return event;
    }
    // With both outputs closed, no later line can match.
    if (outputsOpen_ == 0 || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      return nullptr;
    }
  }
}

int FlashExe::WaitForExit(int timeoutMs) {
  if (process_ == nullptr) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return outputsOpen_ == 0; })) return -1;
  }
  // Output closed does not prove the process has ended, so this waits on the handle itself.
  if (::WaitForSingleObject(AsHandle(process_), INFINITE) != WAIT_OBJECT_0) return -1;
  ::DWORD code = 0;
  ::GetExitCodeProcess(AsHandle(process_), &code);
  ::CloseHandle(AsHandle(process_));
  // Cleared so the destructor neither terminates nor closes the handle again.
  process_ = nullptr;
  return static_cast<int>(code);
}

std::vector<Json> FlashExe::Events() const {
  std::vector<Json> events;
  std::istringstream lines(Out());
  // Parsing here can throw, so a line that is not JSON fails the caller.
  for (std::string line; std::getline(lines, line);) events.push_back(Json::parse(line));
  return events;
}

std::string FlashExe::Out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string FlashExe::Err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

Json FlashExe::EndOf(const std::string& port) const {
  return flashtest::EndOf(Events(), port);
}

std::vector<Json> FlashExe::EventsOf(const std::string& port, const std::string& event) const {
  return flashtest::EventsOf(Events(), port, event);
}

}  // namespace wintest
