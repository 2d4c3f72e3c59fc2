// A minimal library that compiles in the core, as every hardware library does, and reports its
// own instance of the core's state.
#include "core/core.h"

// Runs one gated operation (the processor identification) and reports this instance's gate
// state: the gate-ready flag, service table slot 2 and the address of the state record.
KV_EXPORT DWORD CoreProbe(DWORD* gateReady, DWORD* allocSlot, DWORD* stateAddress) {
  DWORD id = GetCpuId();
  *gateReady = CoreInstanceState().gateReady;
  *allocSlot = KernelServiceSlot(KERNEL_SERVICE_ALLOC_PHYS_MEM);
  *stateAddress = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&CoreInstanceState()));
  return id;
}
