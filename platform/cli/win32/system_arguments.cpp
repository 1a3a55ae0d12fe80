// The command line's UTF-16 words (GetCommandLineW, split by CommandLineToArgvW), as UTF-8.
#include "platform/cli/arguments.h"
// clang-format off
#include "platform/win32/windows_p.h"  // the system's calls; last, as its macros require
#include <shellapi.h>
// clang-format on

namespace cli {

std::vector<std::string> SystemArguments(int argc, char** argv) {
  int count = 0;
  ::LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(win::detail::Utf8Text(words[i]));
  ::LocalFree(words);
  return arguments;
}

}  // namespace cli
