// Starting a program that this tree built, from a test. When the tests run on an emulator
// (KV_EMULATOR_ARGV: the build's CMAKE_CROSSCOMPILING_EMULATOR, set by kv_host_code), the program
// is one for the emulated machine too, and the emulator starts it.
#pragma once

#include <string>
#include <vector>

namespace test {

// The words that start `program` with `args`: the emulator's first, if there is one.
inline std::vector<std::string> ProgramArgv(const std::string& program,
                                            const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv;
#ifdef KV_EMULATOR_ARGV
  for (const char* word : {KV_EMULATOR_ARGV}) argv.push_back(word);
#endif
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The same as one shell command: every word in single quotes.
inline std::string ProgramCommand(const std::string& program,
                                  const std::vector<std::string>& args = {}) {
  std::string cmd;
  for (const std::string& word : ProgramArgv(program, args)) {
    if (!cmd.empty()) cmd += ' ';
    cmd += '\'';
    for (char c : word) {
      if (c == '\'') cmd += "'\\''";
      else cmd += c;
    }
    cmd += '\'';
  }
  return cmd;
}

}  // namespace test
