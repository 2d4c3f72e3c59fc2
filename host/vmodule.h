// The virtual module's control interface, for tests, the demo and users' applications on a
// desktop: choose the processor, the caller's privilege, the OS release and the OEM layer's
// service table; inject faults; step the module's clock; read the trace, the debug output and
// the module's physical memory and registers as a debugger probe sees them.
//
// Host code (C++17). The system's libraries never include this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#if defined(KV_HOST_BUILD)
#define KV_HOST_API __attribute__((visibility("default")))
#else
#define KV_HOST_API
#endif

namespace vm {

// Main ID register values of the module's processors.
constexpr uint32_t kMainIdPxa270 = 0x69054117;    // XScale, architecture 5TE, product 0x11 (17)
constexpr uint32_t kMainIdPxa300 = 0x69056887;    // product 8 (PXA300, code 8)
constexpr uint32_t kMainIdPxa310 = 0x69056897;    // product 9 (PXA310, code 9)
constexpr uint32_t kMainIdPxa320 = 0x69056827;    // product 2 (PXA320, code 2)
constexpr uint32_t kMainIdPxa3xxCode7 = 0x69056877;  // product 7 (a PXA3xx without clock layout)
constexpr uint32_t kMainIdTegra2 = 0x411FC090;    // Cortex-A9 r1p0 (code 0x411FC09)
constexpr uint32_t kMainIdTegra3 = 0x412FC099;    // Cortex-A9 r2p9 (code 0x412FC09)
constexpr uint32_t kMainIdCortexA9r3 = 0x413FC090;  // Cortex-A9 r3p0: no library serves it
constexpr uint32_t kMainIdUnknown = 0x410FB767;   // ARM1176: not recognised

struct ModuleConfig {
  // Name of the shared-memory segment that holds the module's physical memory and register
  // state; other processes attach to it by this name. Empty: the name in the environment
  // variable KV_MODULE_SEGMENT when it is set, otherwise a segment private to the process.
  std::string segmentName;
  uint32_t mainId = kMainIdPxa270;
  uint32_t clockConfig = 0;               // CP14 register 6 at reset
  uint32_t osMajor = 6, osMinor = 0, osBuild = 0;  // answered by the version query
  uint32_t ramBase = 0xA0000000u;         // the module's SDRAM, physical
  uint32_t ramSize = 64u << 20;
  uint32_t sramBase = 0x5C000000u;        // the processor's internal SRAM, physical (0 bytes: none)
  uint32_t sramSize = 0xC0000u;
  uint32_t physPoolOffset = 32u << 20;    // AllocPhysMem's pool inside the SDRAM
  uint32_t physPoolSize = 16u << 20;
  uint32_t serviceTableBytes = 200;       // bytes of the KernelServiceTable the OEM layer fills
  std::vector<int> missingSlots;          // KernelServiceTable slots the OEM layer leaves 0
  bool virtualTime = false;               // module time moves only when the test advances it
  bool echoDebug = false;                 // copy debug output to stderr as it is written
  // Record register accesses, gate requests and kernel calls in the trace (vm::Trace). A process
  // that attaches follows the setting of the one that booted; vm::SetTracing changes it for the
  // calling process.
  bool trace = true;
  // Record the outputs' waveforms from Boot on (host/waveform.h: vm::WriteVcd writes them).
  bool waveforms = false;
};

// Starts (or restarts) the module: hardware reset of every register model, empty physical
// memory, no reservations, a fresh trace. Threads start in user mode.
KV_HOST_API void Boot(const ModuleConfig& config);
// Attaches this process to a module that another process booted under segmentName.
KV_HOST_API bool Attach(const std::string& segmentName);
// Watches a module that another process booted, without changing anything its processes can
// see (a monitor does this): the segment is mapped read-only, and this process's module becomes
// a private copy of its device state, which the inspection calls below (and the models' own, such
// as vm::PwmOutput) then read; the module's memory is read in place. No lock of the module is
// ever taken. False, with the process's module as it was, when there is no such module.
KV_HOST_API bool Watch(const std::string& segmentName);
// Takes a fresh copy of the watched module's state. False when this process watches none, or the
// module is gone (its name was removed: the process that booted it ended or booted again); the
// last copy stays readable.
KV_HOST_API bool RefreshWatch();
KV_HOST_API bool Watching();
// Lets go of the module: releases this process's reservations, unmaps the segment and removes
// the name of a segment this process created (also done at exit). The next use boots afresh.
KV_HOST_API void Shutdown();
KV_HOST_API const ModuleConfig& Config();

// The calling thread's processor mode: user mode (CPSR mode 0x10) or a privileged mode (0x1F).
KV_HOST_API void SetThreadPrivileged(bool privileged);
KV_HOST_API bool ThreadPrivileged();

// Fault injection: the next `count` operations of a kind fail, after `skip` that succeed.
enum class Fault { Reserve, VirtualCopy, GateRequest, PhysAlloc, LoadLibrary };
KV_HOST_API void InjectFault(Fault fault, int skip = 0, int count = 1);
KV_HOST_API void ClearFaults();
// For the operation that may fail: whether this call is one of the injected failures (it counts
// the call against the plan).
KV_HOST_API bool ConsumeFault(Fault fault);

// The module's clock: monotonic host time, or virtual time the test advances.
KV_HOST_API uint64_t NowNs();
KV_HOST_API void AdvanceTime(uint64_t ns);

// What the module saw.
struct TraceEntry {
  enum Kind { RegisterRead, RegisterWrite, GateRequest, KernelCall } kind;
  uint32_t address = 0;   // physical register address; for a gate request its kind word
  uint32_t value = 0;     // value read or written; for a gate request its input size
  unsigned width = 32;    // access width in bits
  std::string detail;     // kernel call name and arguments, gate request words
};
// The trace keeps the last 2^18 entries since Boot or ClearTrace; older ones are dropped.
KV_HOST_API std::vector<TraceEntry> Trace();
// The same, and how many entries since Boot or ClearTrace were dropped before the oldest one
// returned (0: the trace is whole).
KV_HOST_API std::vector<TraceEntry> Trace(uint64_t* dropped);
KV_HOST_API uint64_t TraceDropped();
KV_HOST_API void ClearTrace();
// Tracing in this process (see ModuleConfig::trace); the next Boot or Attach sets it again.
KV_HOST_API void SetTracing(bool on);
KV_HOST_API bool Tracing();
KV_HOST_API std::string DebugOutput();   // all debug output since boot, as UTF-8
// The module's recent history, which every process attached to it sees: the last 256 trace
// entries and the last 16 KiB of debug output of all its processes, oldest first. A kernel
// call's or gate request's text is kept to its first 43 bytes; debug output may start in the
// middle of a character.
struct RecentTraceEntry : TraceEntry {
  uint32_t pid = 0;       // the process that made the access
};
KV_HOST_API std::vector<RecentTraceEntry> RecentTrace();
KV_HOST_API std::string RecentDebugOutput();
KV_HOST_API void ClearDebugOutput();
// Misuse by the code under test that the module reported (an access through no window, a
// privileged instruction in user mode, a register model's guest error), one line each.
KV_HOST_API std::vector<std::string> GuestErrors();
KV_HOST_API void ClearGuestErrors();

// The debugger probe's view: physical memory and registers, read and written without
// passing through a window and without entering the trace.
KV_HOST_API bool PhysRead(uint32_t physical, void* out, uint32_t size);
KV_HOST_API bool PhysWrite(uint32_t physical, const void* data, uint32_t size);
KV_HOST_API uint32_t PeekRegister(uint32_t physical);
KV_HOST_API void PokeRegister(uint32_t physical, uint32_t value);

// Number of live reservations in this process, and whether an address lies in one.
KV_HOST_API size_t ReservationCount();

}  // namespace vm
