// A program's own arguments as UTF-8, whichever system hands them over: on Windows the char
// arguments that main receives are in the ANSI code page, which cannot hold every file name (a
// package in a folder named 固件), so they are taken from the command line's UTF-16 words instead.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cli {

class ProgramArguments {
 public:
  // `argc` and `argv` as main received them.
  ProgramArguments(int argc, char** argv);
  ProgramArguments(const ProgramArguments&) = delete;
  ProgramArguments& operator=(const ProgramArguments&) = delete;

  const std::vector<std::string>& Words() const { return words_; }
  // As main's argc and argv, for the command-line frame.
  int Count() const { return static_cast<int>(words_.size()); }
  char** Values() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;  // into words_, then a null
};

// The file-system path that an argument names, its UTF-8 read as UTF-8 on every system (a path
// made from a std::string takes the ANSI code page on Windows).
std::filesystem::path PathArgument(const std::string& word);

// The system's own words of the program's command line, UTF-8 (system_arguments.cpp of posix/ and
// win32/): on POSIX `argv` as it is.
std::vector<std::string> SystemArguments(int argc, char** argv);

}  // namespace cli
