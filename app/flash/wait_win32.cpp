// Waits on the system's event objects. The sources of one wait share a handful of events (every
// port's pipe reader sets the same one), far below the 64 a wait can take.
#include <algorithm>
#include <cstdint>

#include "app/flash/wait.h"
// clang-format off
#include "platform/win32/windows_p.h"  // the system's calls; last, as its macros require
// clang-format on

namespace flash {
namespace {

::HANDLE Handle(std::intptr_t native) {
  return reinterpret_cast<::HANDLE>(native);
}

}  // namespace

std::vector<bool> WaitForAny(const std::vector<Waitable>& sources, int timeoutMs) {
  std::vector<::HANDLE> handles;
  for (const Waitable& source : sources) {
    const ::HANDLE handle = Handle(source.native);
    if (std::find(handles.begin(), handles.end(), handle) == handles.end()) {
      handles.push_back(handle);
    }
  }
  const auto count =
      static_cast<::DWORD>(std::min<std::size_t>(handles.size(), MAXIMUM_WAIT_OBJECTS));
  const ::DWORD woken = ::WaitForMultipleObjects(
      count, handles.data(), FALSE, timeoutMs < 0 ? INFINITE : static_cast<::DWORD>(timeoutMs));
  // The wait takes the signal of the one event it reports; the others that are set are taken too,
  // so that every ready source is told at once.
  std::vector<::HANDLE> set;
  for (::DWORD i = 0; i < handles.size(); ++i) {
    if ((woken < WAIT_OBJECT_0 + count && i == woken - WAIT_OBJECT_0) ||
        ::WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) {
      set.push_back(handles[i]);
    }
  }
  std::vector<bool> ready;
  ready.reserve(sources.size());
  for (const Waitable& source : sources) {
    ready.push_back(std::find(set.begin(), set.end(), Handle(source.native)) != set.end());
  }
  return ready;
}

Wakeup::Wakeup()
    : native_(reinterpret_cast<std::intptr_t>(::CreateEventW(nullptr, FALSE, FALSE, nullptr))) {}

Wakeup::~Wakeup() {
  ::CloseHandle(Handle(native_));
}

void Wakeup::Set() {
  ::SetEvent(Handle(native_));
}

void Wakeup::Clear() {
  ::ResetEvent(Handle(native_));
}

}  // namespace flash
