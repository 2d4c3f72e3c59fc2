// The processor generation and register access of the CPU frequency library.
#include "freq/access.h"

#include "core/core.h"
#include "platform/kernel.h"

// Several processor codes share one register layout, so callers branch on the generation; an
// unlisted code gives FREQ_UNSUPPORTED, which they handle without mapping anything.
FreqGeneration CurrentGeneration() {
  switch (GetCpuId()) {
    case CPU_ID_PXA27X:
      return FREQ_PXA27X;
    case 2:
    case 7:
    case 8:
    case 9:
      return FREQ_PXA3XX;
    default:
      return FREQ_UNSUPPORTED;
  }
}

namespace {

volatile ULONG* FreqRegister(LPCWSTR exportName, DWORD physical) {
  volatile ULONG* reg = static_cast<volatile ULONG*>(MapPhysicalPage(physical, 0));
  if (reg == NULL)
    NKDbgPrintfW(TEXT("%s Error - cannot map the register at 0x%08X\n\r"), exportName, physical);
  return reg;
}

}  // namespace

// Stops at the first failure: that output is NULL and the later ones keep whatever they held, so
// callers use none of them after false.
bool FreqRegisters(LPCWSTR exportName, const DWORD* physical, volatile ULONG** const* out,
                   DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    *out[i] = FreqRegister(exportName, physical[i]);
    if (*out[i] == NULL) return false;
  }
  return true;
}
