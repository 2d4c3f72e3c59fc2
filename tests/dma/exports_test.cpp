// Ferrox exports its 21 functions and nothing else: no symbol of its copy of the board-support
// core leaves it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Runs nm on the library and collects the symbol names it prints. An empty set stands for failure,
// which can't equal the expected list.
std::set<std::string> DefinedDynamicSymbols(const char* library) {
  std::set<std::string> names;
  std::string cmd = std::string("nm -D --defined-only '") + library + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char address[64], type[8], name[400];
    // Each width is one less than its array, leaving room for the terminating zero; a line with
    // fewer than three fields is skipped.
    if (sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
  }
  // A failing nm exits non-zero, so names from a partial listing are dropped.
  if (pclose(p) != 0) names.clear();
  return names;
}

TEST(FerroxExports, ExactlyTheTwentyOneDmaFunctions) {
  const std::set<std::string> expected = {
      "DMAInit", "DMADeInit", "DMAAllocChannelEx", "DMAAllocChannel", "DMAReleaseChannel",
      "DMAReleaseDevice", "DMAGetChannelUsage", "DMASetChannelUsage", "DMAGetLibVersion",
      "DMAAllocBuffer", "DMAFreeBuffer", "DMACreateTransferDescriptors",
      "DMADestroyTransferDescriptors", "_DMAStartTransfer", "DMAStartTransferEx",
      "DMAStartShortTransfer", "DMAStartShortTransferEx", "DMAStopTransfer", "DMAWaitTransferEnd",
      "DMAGetLen", "DMAGetTrgSrcAdd"};
  // Set equality fails on a missing export as well as on an extra one.
  EXPECT_EQ(DefinedDynamicSymbols(KV_FERROX_LIBRARY), expected);
}

}  // namespace
