// The clock-control module's state record and the register helpers of its two halves.
#include "clock/clock_state.h"

#include "core/core.h"
#include "platform/registers.h"

namespace {

// Zero at load (no constructor runs): one instance per library.
ClkLibState g_clk;

// Longest single counter wait: well inside half the 32-bit range, so the signed comparison holds.
#define WAIT_CHUNK_COUNTS 0x40000000u

}  // namespace

ClkLibState& ClkLibInstanceState() { return g_clk; }

volatile ULONG* ClockWindow(DWORD physical) {
  return static_cast<volatile ULONG*>(MapRegisterWindow(physical));
}

volatile ULONG* ClockRegister(volatile ULONG* base, DWORD byteOffset) {
  return reinterpret_cast<volatile ULONG*>(reinterpret_cast<uintptr_t>(base) + byteOffset);
}

void ClockWaitCounts(volatile ULONG* counter, ULONGLONG counts, bool strictlyPast) {
  DWORD start = READ_REGISTER_ULONG(counter);
  for (;;) {
    DWORD step = counts > WAIT_CHUNK_COUNTS ? WAIT_CHUNK_COUNTS : static_cast<DWORD>(counts);
    counts -= step;
    if (strictlyPast) {
      DWORD target = start + step + 1u;
      while (static_cast<LONG>(target - READ_REGISTER_ULONG(counter)) > 0) {
      }
      start = target - 1u;
    } else {
      DWORD target = start + step;
      if (step != 0) {
        while (static_cast<LONG>(READ_REGISTER_ULONG(counter) - target) < 0) {
        }
      }
      start = target;
    }
    if (counts == 0) return;
  }
}
