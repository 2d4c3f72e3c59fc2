// Demo section "clock": the clock library on an XScale and a Tegra module.
#include <cstdio>
#include <string>

#include "clock/ticorra.h"
#include "demo.h"
#include "host/soc/clock_pwm.h"
#include "host/vmodule.h"

namespace {

void BootOn(uint32_t mainId, const demo::Options& opts) {
  vm::ModuleConfig c;
  c.mainId = mainId;
  c.echoDebug = opts.echoDebug;
  vm::Boot(c);
}

int RunClock(const demo::Options& opts) {
  int failures = 0;

  // XScale: which clocks run, a switch that reads back and one that does not, a wait.
  BootOn(vm::kMainIdPxa320, opts);
  std::string running;
  for (DWORD clock = 0; clock < 37; ++clock)
    if (ClkLibGetClockEnableStatus(clock)) running += " " + std::to_string(clock);
  std::printf("   PXA320 clocks running at boot:%s\n", running.empty() ? " none" : running.c_str());
  DWORD on = ClkLibSetClock(9, 1);
  std::printf("   ClkLibSetClock(9, 1) = %u, status now %u\n", on, ClkLibGetClockEnableStatus(9));
  vm::XscaleSetStuckClockBit(vm::kPxa3xxD0ckenA, 24, true);
  DWORD stuck = ClkLibSetClock(2, 1);
  std::printf("   with its enable bit stuck, ClkLibSetClock(2, 1) = %u after the bounded re-reads\n",
              stuck);
  uint64_t t0 = vm::NowNs();
  ClkLibWaitus(2000);
  double waited = (vm::NowNs() - t0) / 1000.0;
  std::printf("   ClkLibWaitus(2000) took %.0f us of module time\n", waited);
  if (on != 1 || stuck != 0 || waited < 2000) ++failures;
  ClkLibDeInit();

  // Tegra: frequencies from the PLLs, before and after choosing source and divider.
  BootOn(vm::kMainIdTegra2, opts);
  const struct {
    DWORD clock, low, high, mode;
  } changes[] = {{9, 1000000, 2000000, 0}, {12, 5000000, 6000000, 1},
                 {17, 20000000, 30000000, 0}, {41, 10000000, 10800000, 1}};
  for (const auto& c : changes) {
    ClkLibSetClock(c.clock, 1);
    DWORD before = ClkLibGetClockFrequency(c.clock);
    DWORD set = ClkLibSetClockFrequency(c.clock, c.low, c.high, c.mode);
    DWORD after = ClkLibGetClockFrequency(c.clock);
    std::printf("   Tegra 2 clock %2u: %10u Hz; asked %u..%u Hz in mode %u: %10u Hz\n", c.clock,
                before, c.low, c.high, c.mode, after);
    if (set != after || after < c.low || after > c.high) ++failures;
  }
  std::printf("   clock 26 has no default source: %u Hz\n", ClkLibGetClockFrequency(26));
  ClkLibDeInit();
  return failures;
}

}  // namespace

KV_DEMO_SECTION(20, "clock", "clock library: enables, read-back, waits, Tegra frequencies", RunClock);
