// Demo section "freq": the CPU frequency library Tempra: the frequencies of a few clock
// configurations, a frequency change read back on a PXA270, and a core voltage sweep through the
// power-management chip.
#include <cstdio>
#include <string>

#include "demo.h"
#include "freq/tempra.h"
#include "host/soc/freq_power.h"
#include "host/vmodule.h"

namespace {

void BootOn(uint32_t mainId, const demo::Options& opts) {
  vm::ModuleConfig c;
  c.mainId = mainId;
  c.clockConfig = 0x9;   // turbo and fast bus
  c.echoDebug = opts.echoDebug;
  vm::Boot(c);
}

double Mhz(DWORD hz) { return hz / 1e6; }

void ShowTable(uint32_t mainId, const char* module, const char* const names[7],
               const DWORD* words, int count, const demo::Options& opts) {
  BootOn(mainId, opts);
  std::printf("   %-10s", module);
  for (int i = 0; i < 7; ++i) std::printf(" %8s", names[i]);
  std::printf("  (MHz)\n");
  for (int w = 0; w < count; ++w) {
    DWORD f[7];
    CalcSystemFreq(words[w], &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
    std::printf("   0x%08X", words[w]);
    for (int i = 0; i < 7; ++i) std::printf(" %8.2f", Mhz(f[i]));
    std::printf("\n");
  }
}

int RunFreq(const demo::Options& opts) {
  int failures = 0;
  // With --cpu: the table of that module's generation, and the change and the voltage sweep only
  // on a PXA27x, which the library serves for them.
  bool pxa27x = !opts.cpu || opts.cpu->mainId == vm::kMainIdPxa270;
  bool pxa3xx = !opts.cpu || (!opts.cpu->tegra && opts.cpu->mainId != vm::kMainIdPxa270);
  if (opts.cpu && opts.cpu->tegra) {
    std::printf("   %s: the CPU frequency library serves XScale modules only\n", opts.cpu->label);
    return 0;
  }

  // Frequencies of words, on each generation (no register is touched).
  static const char* const k27Names[7] = {"core", "run", "bus", "memory", "SDRAM", "bus", "LCD"};
  static const DWORD k27Words[] = {
      8u | (2u << 5) | 0x200u | 0x400u | 0x800u,      // 104 MHz: L 8, 2N 2, turbo, fast bus, A
      16u | (4u << 5) | 0x200u | 0x400u | 0x800u,     // 416 MHz
      16u | (6u << 5) | 0x200u | 0x1000u,             // 624 MHz, bus at run / 2, SDCLK1 /2
      16u | (6u << 5) | 0x200u | 0x8000u | 0x400u,    // 624 MHz turbo halved by half-turbo
  };
  if (pxa27x) ShowTable(vm::kMainIdPxa270, "PXA270", k27Names, k27Words, 4, opts);
  static const char* const k3Names[7] = {"turbo", "run", "bus", "d-flash", "DMC", "static", "bus"};
  static const DWORD k3Words[] = {
      8u | (1u << 5) | (0u << 16) | (1u << 18) | (0u << 20) | (2u << 23) | (3u << 26),   // 104
      16u | (2u << 5) | (1u << 16) | (2u << 18) | (2u << 20) | (2u << 23) | (3u << 26),  // 416
      24u | (2u << 5) | (2u << 16) | (3u << 18) | (5u << 20) | (3u << 23) | (3u << 26),  // 624
      24u | (2u << 5) | (2u << 16) | (3u << 18) | (5u << 20) | (0u << 23) | (3u << 26),  // div. 0
  };
  if (pxa3xx) {
    const demo::Cpu* c = opts.cpu ? opts.cpu : demo::FindCpu("pxa320");
    ShowTable(c->mainId, c->label, k3Names, k3Words, 4, opts);
  }
  if (!pxa27x) return failures;

  // A frequency change on a PXA270, read back from the status registers.
  BootOn(vm::kMainIdPxa270, opts);
  DWORD before = GetFreq();
  DWORD wanted = 16u | (6u << 5) | 0x200u | 0x1000u;
  SetFreq(wanted);
  DWORD after = GetFreq();
  DWORD core = 0;
  CalcSystemFreq(after, &core, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::printf("   PXA270 GetFreq 0x%08X, SetFreq(0x%08X), GetFreq now 0x%08X: core %.0f MHz\n",
              before, wanted, after, Mhz(core));
  // SDCLK0 /2 (bit 13) is reported as the memory controller runs it; SetFreq does not set it.
  if ((after & ~0x2000u) != wanted) ++failures;

  // A core voltage sweep through the default chip at 0x14.
  std::printf("   SetVoltage: requested -> selected mV, byte the chip at 0x14 took, its voltage\n");
  for (DWORD mv : {0u, 700u, 710u, 1000u, 1234u, 1475u, 2000u}) {
    vm::PmicClearTransactions();
    DWORD selected = SetVoltage(mv);
    std::string got;
    for (const vm::PmicEvent& e : vm::PmicTransactions(vm::kPmicDefault))
      if (e.kind == vm::PmicEvent::Write) got += " " + std::to_string(e.value);
    uint32_t chip = vm::PmicCoreMillivolts(vm::kPmicDefault);
    std::printf("   %6u -> %4u mV, index%s, chip at %u mV\n", mv, selected,
                got.empty() ? " none" : got.c_str(), chip);
    if (chip != selected) ++failures;
  }
  return failures;
}

}  // namespace

KV_DEMO_SECTION(50, "freq", "CPU frequency library: frequency table, a change, a voltage sweep",
                RunFreq);
