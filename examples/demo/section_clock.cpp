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

// XScale: which clocks run, a switch that reads back and one that does not, a wait.
int RunXscale(const demo::Cpu& cpu, const demo::Options& opts) {
  int failures = 0;
  BootOn(cpu.mainId, opts);
  std::string running;
  for (DWORD clock = 0; clock < 37; ++clock)
    if (ClkLibGetClockEnableStatus(clock)) running += " " + std::to_string(clock);
  std::printf("   %s clocks running at boot:%s\n", cpu.label, running.empty() ? " none" : running.c_str());
  DWORD on = ClkLibSetClock(9, 1);
  std::printf("   ClkLibSetClock(9, 1) = %u, status now %u\n", on, ClkLibGetClockEnableStatus(9));
  // Clock 2's enable bit: CKEN bit 2 on the PXA27x, D0CKEN_A bit 24 on the PXA3xx.
  if (cpu.mainId == vm::kMainIdPxa270)
    vm::XscaleSetStuckClockBit(vm::kPxa27xCken, 2, true);
  else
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
  return failures;
}

// Tegra: frequencies from the PLLs, before and after choosing source and divider.
int RunTegra(const demo::Cpu& cpu, const demo::Options& opts) {
  int failures = 0;
  BootOn(cpu.mainId, opts);
  const struct {
    DWORD clock, low, high, mode;
  } changes[] = {{9, 1000000, 2000000, 0}, {12, 5000000, 6000000, 1},
                 {17, 20000000, 30000000, 0}, {41, 10000000, 10800000, 1}};
  for (const auto& c : changes) {
    ClkLibSetClock(c.clock, 1);
    DWORD before = ClkLibGetClockFrequency(c.clock);
    DWORD set = ClkLibSetClockFrequency(c.clock, c.low, c.high, c.mode);
    DWORD after = ClkLibGetClockFrequency(c.clock);
    std::printf("   %s clock %2u: %10u Hz; asked %u..%u Hz in mode %u: %10u Hz\n", cpu.label,
                c.clock, before, c.low, c.high, c.mode, after);
    if (set != after || after < c.low || after > c.high) ++failures;
  }
  std::printf("   clock 26 has no default source: %u Hz\n", ClkLibGetClockFrequency(26));
  ClkLibDeInit();
  return failures;
}

int RunClock(const demo::Options& opts) {
  int failures = 0;
  for (const auto& cpu : demo::ModulesFor(opts, {"pxa320", "tegra2"}))
    failures += cpu.tegra ? RunTegra(cpu, opts) : RunXscale(cpu, opts);
  return failures;
}

}  // namespace

KV_DEMO_SECTION(20, "clock", "clock library: enables, read-back, waits, Tegra frequencies", RunClock);
