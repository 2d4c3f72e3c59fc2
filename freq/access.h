// Shared inside the CPU frequency library: the generation of the processor the call runs on, and
// the registers reached through the board-support core's kept pages.
#ifndef KV_FREQ_ACCESS_H
#define KV_FREQ_ACCESS_H

#include "platform/types.h"

enum FreqGeneration { FREQ_UNSUPPORTED, FREQ_PXA27X, FREQ_PXA3XX };

// Identifies the processor afresh on every call: the library keeps no processor state.
FreqGeneration CurrentGeneration();

// Maps `count` registers into *out[i], in order, each through its uncached kept page; false at
// the first that cannot be mapped, after the message "<export> Error - cannot map the register
// at 0x...".
bool FreqRegisters(LPCWSTR exportName, const DWORD* physical, volatile ULONG** const* out,
                   DWORD count);

#endif
