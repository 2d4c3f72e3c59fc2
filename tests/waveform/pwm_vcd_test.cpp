// The PWM outputs' waveforms as a VCD file: period and high time of each output at each duty the
// library sets, within one count of the clock that drives it; flat outputs where the duty is 0 or
// full and once the outputs are stopped. The expected figures come from the library's rules
// (XScale: 13 MHz counts, prescale = divider, period and duty in counts; Tegra: 256 steps of
// `divider` counts of the PWM clock), not from the model.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "host/soc/clock_pwm.h"
#include "host/vmodule.h"
#include "host/waveform.h"
#include "pwm/pwm.h"
#include "vcd_reader.h"

namespace {

constexpr uint64_t kStepNs = 1000000;
constexpr int kSteps = 3;
const DWORD kPercent[kSteps][4] = {{10, 25, 50, 90}, {0, 33, 66, 100}, {75, 1, 100, 50}};

struct Module {
  const char* name;
  uint32_t mainId;
  bool tegra;
  DWORD divider[4];
  DWORD period[4];   // XScale only
};

const Module kModules[] = {
    {"PXA320", vm::kMainIdPxa320, false, {1, 2, 3, 4}, {100, 100, 50, 200}},
    {"PXA270", vm::kMainIdPxa270, false, {4, 1, 64, 2}, {1000, 37, 8, 100}},
    {"Tegra2", vm::kMainIdTegra2, true, {10, 1, 33, 7}, {0, 0, 0, 0}},
};

void PrintTo(const Module& m, std::ostream* os) { *os << m.name; }

struct Expected {
  double tickNs;              // one count of the driving clock
  double periodNs, highNs;
  bool flat;
  int level;                  // when flat
};

Expected Expect(const Module& m, int n, DWORD percent) {
  Expected e{};
  if (m.tegra) {
    double clock = double(vm::TegraPwmClockHz());
    e.tickNs = 1e9 / clock;
    DWORD duty = percent * 256 / 100;
    e.periodNs = 256.0 * m.divider[n] * e.tickNs;
    e.highNs = double(duty) * m.divider[n] * e.tickNs;
    e.flat = duty == 0 || duty >= 256;
    e.level = duty == 0 ? 0 : 1;
  } else {
    e.tickNs = 1e9 / 13e6;
    DWORD counts = percent * m.period[n] / 100;
    if (counts) --counts;
    e.periodNs = double(m.divider[n]) * m.period[n] * e.tickNs;
    e.highNs = double(m.divider[n]) * counts * e.tickNs;
    e.flat = counts == 0 || counts >= m.period[n];
    e.level = counts == 0 ? 0 : 1;
  }
  return e;
}

// The value of a signal at `at` (its last change at or before it).
std::string ValueAt(const wt::VcdSignal& s, uint64_t at) {
  std::string v = "x";
  for (const auto& c : s.changes) {
    if (c.at > at) break;
    v = c.value;
  }
  return v;
}

class PwmVcd : public ::testing::TestWithParam<Module> {
 protected:
  void TearDown() override {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  std::string path_;
};

TEST_P(PwmVcd, EdgesFollowEachDutyAndStopFlat) {
  const Module& m = GetParam();
  vm::ModuleConfig c;
  c.mainId = m.mainId;
  c.virtualTime = true;
  c.waveforms = true;
  vm::Boot(c);
  vm::SetCounterReadStep(1000);   // the library's busy waits end on virtual time

  for (DWORD n = 0; n < 4; ++n) InitPWM(n, m.divider[n], m.period[n]);
  uint64_t stepStart[kSteps];
  for (int s = 0; s < kSteps; ++s) {
    for (DWORD n = 0; n < 4; ++n) SetPWMDutyPercentage(n, kPercent[s][n]);
    stepStart[s] = vm::NowNs();
    vm::AdvanceTime(kStepNs);
  }
  for (DWORD n = 0; n < 4; ++n) DeInitPWM(n);
  uint64_t stopped = vm::NowNs();
  vm::AdvanceTime(kStepNs);
  uint64_t end = vm::NowNs();

  char tmpl[] = "/tmp/kv-pwm-vcd-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  path_ = tmpl;
  std::string error;
  ASSERT_TRUE(vm::WriteVcd(path_, 0, end, &error)) << error;

  wt::Vcd vcd;
  ASSERT_TRUE(wt::ReadVcd(path_, &vcd, &error)) << error;   // timestamps strictly increasing
  EXPECT_EQ(vcd.timescale, "1ns");
  ASSERT_FALSE(vcd.timestamps.empty());
  EXPECT_EQ(vcd.timestamps.front(), 0u);
  EXPECT_EQ(vcd.timestamps.back(), end);

  for (int n = 0; n < 4; ++n) {
    const wt::VcdSignal* sig = vcd.Find("pwm.out" + std::to_string(n));
    ASSERT_NE(sig, nullptr) << "pwm.out" << n;
    EXPECT_EQ(sig->width, 1u);
    for (int s = 0; s < kSteps; ++s) {
      SCOPED_TRACE(std::string(m.name) + " output " + std::to_string(n) + " step " +
                   std::to_string(s) + " (" + std::to_string(kPercent[s][n]) + " %)");
      Expected e = Expect(m, n, kPercent[s][n]);
      uint64_t from = stepStart[s], to = from + kStepNs;
      std::vector<uint64_t> rises, falls;
      for (const auto& ch : sig->changes) {
        if (ch.at <= from || ch.at >= to) continue;
        (ch.value == "1" ? rises : falls).push_back(ch.at);
      }
      std::string first = ValueAt(*sig, from);
      if (e.flat) {
        EXPECT_TRUE(rises.empty() && falls.empty())
            << rises.size() + falls.size() << " edges in a flat output";
        EXPECT_EQ(first, std::to_string(e.level));
        continue;
      }
      EXPECT_EQ(first, "1");                 // a new setting starts a period
      rises.insert(rises.begin(), from);
      ASSERT_GE(rises.size(), 3u) << "fewer than two whole periods";
      for (size_t k = 1; k < rises.size(); ++k)
        EXPECT_NEAR(double(rises[k] - rises[k - 1]), e.periodNs, e.tickNs) << "period " << k;
      size_t checked = 0;
      for (size_t k = 0; k < rises.size(); ++k) {
        auto fall = std::upper_bound(falls.begin(), falls.end(), rises[k]);
        if (fall == falls.end()) break;
        if (k + 1 < rises.size()) ASSERT_LT(*fall, rises[k + 1]) << "no fall in period " << k;
        EXPECT_NEAR(double(*fall - rises[k]), e.highNs, e.tickNs) << "high time " << k;
        ++checked;
      }
      EXPECT_GE(checked, rises.size() - 1);
    }
    // Stopped: low, without a single edge, to the end of the span.
    EXPECT_EQ(ValueAt(*sig, stopped), "0");
    for (const auto& ch : sig->changes) EXPECT_LE(ch.at, stopped) << "an edge after the stop";
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, PwmVcd, ::testing::ValuesIn(kModules),
                         [](const ::testing::TestParamInfo<Module>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
