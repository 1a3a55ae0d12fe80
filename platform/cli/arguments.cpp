/*
 * Keeps the UTF-8 words with a null-ended char* array pointing into them, and reads a word as a
 * UTF-8 path.
 */
#include "platform/cli/arguments.h"

namespace cli {

ProgramArguments::ProgramArguments(int argc, char** argv) : words_(SystemArguments(argc, argv)) {
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
}

std::filesystem::path PathArgument(const std::string& word) {
  return std::filesystem::path(std::u8string(word.begin(), word.end()));
}

}  // namespace cli
