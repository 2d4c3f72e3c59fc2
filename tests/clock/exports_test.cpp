// The clock library and the PWM library export their own functions and nothing else: no symbol
// of the board-support core or of the PWM library's hidden clock-control module leaves them.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

std::set<std::string> DefinedDynamicSymbols(const char* library) {
  std::set<std::string> names;
  std::string cmd = std::string("nm -D --defined-only '") + library + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char address[64], type[8], name[400];
    if (sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
  }
  if (pclose(p) != 0) names.clear();
  return names;
}

TEST(DeliverableExports, TicorraExportsItsSixteenNames) {
  const std::set<std::string> expected = {
      "CLKGetLibVersion", "ClkLibDeInit", "ClkLibGetClockEnableStatus", "ClkLibGetClockFrequency",
      "ClkLibGetLibVersion", "ClkLibInit", "ClkLibSetClock", "ClkLibSetClockEx",
      "ClkLibSetClockFrequency", "ClkLibWaitus", "DeInitClkLib", "GetClkEn", "InitClkLib",
      "SetClk", "SetClkEx", "Waitus"};
  EXPECT_EQ(DefinedDynamicSymbols(KV_TICORRA_LIBRARY), expected);
}

TEST(DeliverableExports, PulvanoExportsOnlyThePwmFunctions) {
  const std::set<std::string> expected = {"InitPWM", "DeInitPWM", "SetPWMDuty",
                                          "SetPWMDutyPercentage", "PWMGetLibVersion"};
  EXPECT_EQ(DefinedDynamicSymbols(KV_PULVANO_LIBRARY), expected);
}

}  // namespace
