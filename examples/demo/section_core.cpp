// The board-support core on each processor kind, for a user-mode and a privileged caller:
// identification, a register window, a kept page, physical memory, and the gate traffic it took.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "demo.h"
#include "host/vmodule.h"
#include "platform/kernel.h"
#include "platform/registers.h"

namespace {

// Runs the same board-support calls on several processor kinds, each as a user-mode and as a
// privileged caller, and reports how many went through the gate. Boot gives each run a fresh
// module and an empty core state, so the trace that GateSummary reads belongs to that run alone.
// RunOne identifies the processor, maps a register window, keeps a page, and allocates and frees
// physical memory, adding up what failed. RunCore ends with a module lacking one kernel service,
// where the allocation is expected to fail.
struct Processor {
  const char* name;
  uint32_t mainId;
  uint32_t registerBlock;  // a block to open a window on
  uint32_t timer;          // a page to keep
};

// The unknown processor borrows the PXA270's addresses, so its windows are tried even though its
// class may not be recognised.
const Processor kProcessors[] = {
    {"PXA270", vm::kMainIdPxa270, 0x41300000, 0x40A00010},
    {"PXA320", vm::kMainIdPxa320, 0x41340000, 0x40A00010},
    {"Tegra 2", vm::kMainIdTegra2, 0x60006000, 0x60005010},
    {"Tegra 3", vm::kMainIdTegra3, 0x60006000, 0x60005010},
    {"ARM1176 (unknown)", vm::kMainIdUnknown, 0x41300000, 0x40A00010},
};

const char* ClassName(DWORD c) {
  return c == CPU_CLASS_XSCALE ? "XScale" : c == CPU_CLASS_TEGRA ? "Tegra" : "not recognised";
}

void Boot(uint32_t mainId, bool privileged, const demo::Options& opts,
          const std::vector<int>& missingSlots = {}) {
  vm::ModuleConfig config;
  config.mainId = mainId;
  config.echoDebug = opts.echoDebug;
  config.missingSlots = missingSlots;
  vm::Boot(config);
  // The core's state outlives a module boot, so without this reset a run would start with what the
  // previous processor left in it.
  std::memset(&CoreInstanceState(), 0, sizeof(CoreState));  // the core as at library load
  vm::SetThreadPrivileged(privileged);
}

// What the module saw: gate requests by kind, and the reservations (windows) made.
std::string GateSummary() {
  // Indexed by the request's kind, which the trace holds in address; the text below prints them in
  // the order 2, 0, 1.
  unsigned kinds[3] = {0, 0, 0};
  unsigned windows = 0;
  for (const auto& e : vm::Trace()) {
    if (e.kind == vm::TraceEntry::GateRequest && e.address < 3) ++kinds[e.address];
    // A reservation counts only if its traced result is not null, so failed VirtualAlloc calls are
    // left out.
    if (e.kind == vm::TraceEntry::KernelCall && e.detail.rfind("VirtualAlloc(", 0) == 0 &&
        e.detail.find("= 0x00000000") == std::string::npos)
      ++windows;
  }
  char text[160];
  if (kinds[0] + kinds[1] + kinds[2] == 0)
    std::snprintf(text, sizeof(text), "no gate requests (all done directly)");
  else
    std::snprintf(text, sizeof(text), "%u table fetch, %u kernel-mode calls, %u mapping copies",
                  kinds[2], kinds[0], kinds[1]);
  std::string summary = text;
  // The buffer can be reused because summary already holds a copy of the first part.
  std::snprintf(text, sizeof(text), "; %u windows mapped, %zu still held (the kept page)", windows,
                vm::ReservationCount());
  return summary + text;
}

int RunOne(const Processor& p, bool privileged, const demo::Options& opts) {
  Boot(p.mainId, privileged, opts);
  int failures = 0;
  std::printf("   %s (main ID 0x%08X), %s caller\n", p.name, p.mainId,
              privileged ? "privileged" : "user-mode");

  DWORD code = GetCpuId();
  DWORD cls = GetCpuClass();
  // Both formats take the same three arguments; only the base of the code changes, decimal below
  // 0x40 and hex from there on.
  std::printf(code < 0x40 ? "     processor: code %u, class %u (%s)\n"
                          : "     processor: code 0x%X, class %u (%s)\n",
              code, cls, ClassName(cls));

  auto* reg = static_cast<volatile ULONG*>(MapRegisterWindow(p.registerBlock));
  if (reg) {
    std::printf("     register window: 0x%08X -> %p, first register reads 0x%08X\n",
                p.registerBlock, static_cast<void*>(const_cast<ULONG*>(reg)),
                READ_REGISTER_ULONG(reg));
  } else {
    std::printf("     register window: 0x%08X could not be mapped\n", p.registerBlock);
    ++failures;
  }

  LPVOID page = MapPhysicalPage(p.timer, 0);
  // Asking twice for the same address must give the same pointer, which shows that the page is
  // kept and not mapped anew.
  LPVOID again = MapPhysicalPage(p.timer, 0);
  std::printf("     kept page: 0x%08X -> %p, asked again: %s\n", p.timer, page,
              page && page == again ? "the same window" : "a different answer");
  if (!page || page != again) ++failures;

  DWORD phys = 0;
  LPVOID mem = AllocPhysMemCompat(0x2000, PAGE_READWRITE, 0, 0, &phys);
  if (mem) {
    std::memset(mem, 0xA5, 0x2000);
    unsigned char seen[0x2000];
    // The pattern is written through the virtual address and read back through the physical one,
    // so a match at both ends of the 8 KB shows that phys really names this block.
    bool same =
        vm::PhysRead(phys, seen, sizeof(seen)) && seen[0] == 0xA5 && seen[sizeof(seen) - 1] == 0xA5;
    BOOL freed = FreePhysMemCompat(mem);
    std::printf("     physical memory: 8 KB at 0x%08X through %p, %s, %s\n", phys, mem,
                same ? "read back at its physical address" : "NOT seen at its physical address",
                freed ? "freed" : "NOT freed");
    if (!same || !freed) ++failures;
  } else {
    std::printf("     physical memory: allocation failed\n");
    ++failures;
  }
  // Must come before the summary, which reports the windows still held and expects just the kept
  // page.
  if (reg) UnmapRegisterWindow(const_cast<ULONG*>(reg));

  std::printf("     gate: %s\n", GateSummary().c_str());
  return failures;
}

int RunCore(const demo::Options& opts) {
  int failures = 0;
  std::vector<Processor> processors(std::begin(kProcessors), std::end(kProcessors));
  if (opts.cpu) {
    // The module on the command line: its clock block and its free-running counter.
    bool pxa27x = opts.cpu->mainId == vm::kMainIdPxa270;
    // A module chosen on the command line replaces the whole table, so only its two runs take
    // place.
    processors = {{opts.cpu->label, opts.cpu->mainId,
                   opts.cpu->tegra ? 0x60006000u : pxa27x ? 0x41300000u : 0x41340000u,
                   opts.cpu->tegra ? 0x60005010u : 0x40A00010u}};
  }
  for (const auto& p : processors)
    for (bool privileged : {false, true}) failures += RunOne(p, privileged, opts);

  // An OEM image whose service table lacks the kernel's allocation routine.
  uint32_t module = opts.cpu ? opts.cpu->mainId : vm::kMainIdTegra2;
  // Booting again also clears the core's state, so nothing learned from a complete service table
  // is carried into this case.
  Boot(module, false, opts, {KERNEL_SERVICE_ALLOC_PHYS_MEM});
  DWORD phys = 0;
  LPVOID mem = AllocPhysMemCompat(0x1000, PAGE_READWRITE, 0, 0, &phys);
  // Trailing line ends are stripped below so that the message fits inside the quotes.
  std::string message = vm::DebugOutput();
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  std::printf("   %s, user-mode caller, OEM image without service slot 2\n",
              opts.cpu ? opts.cpu->label : "Tegra 2");
  std::printf("     physical memory: %s; debug output: \"%s\"\n",
              mem ? "allocated (unexpected)" : "none", message.c_str());
  // Here success means no memory and some debug output; an allocation that works, or a silent
  // failure, counts against the section.
  if (mem || message.empty()) ++failures;
  vm::SetThreadPrivileged(false);
  return failures ? 1 : 0;
}

}  // namespace

KV_DEMO_SECTION(10, "core", "processor identification, the privileged-call gate, windows, memory",
                RunCore);
