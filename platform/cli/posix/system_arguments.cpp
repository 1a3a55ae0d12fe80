// POSIX hands the program its arguments as the bytes they are; file names are UTF-8 by custom.
#include "platform/cli/arguments.h"

namespace cli {

std::vector<std::string> SystemArguments(int argc, char** argv) {
  return {argv, argv + argc};
}

}  // namespace cli
