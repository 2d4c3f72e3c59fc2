// The chain of installable interrupt routines (inside the host library): each routine is a
// library's handler loaded by LoadIntChainHandler onto a line; interrupt level runs a due line's
// routines in chaining order until one returns something other than SYSINTR_CHAIN.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/handles.h"
#include "host/interrupts/kernel_state.h"
#include "platform/interrupts.h"

namespace vm {
namespace interrupts {

struct ChainedRoutine : HandleObject {
  const char* TypeName() const override { return "interrupt routine"; }
  uint32_t irq = 0;
  HMODULE module = nullptr;     // from the host's loader
  PFN_ISR_DESTROY_INSTANCE destroy = nullptr;
  PFN_ISR_IOCONTROL ioControl = nullptr;
  PFN_ISR_HANDLER handler = nullptr;
  DWORD instance = 0;
  HANDLE handle = nullptr;
};

// The routines chained onto `line`, in chaining order. Called with `lock` held.
std::vector<std::shared_ptr<ChainedRoutine>> RoutinesOn(const InterruptKernel& k, uint32_t line);

// Runs routines in order until one returns something other than SYSINTR_CHAIN, and returns that
// (SYSINTR_CHAIN when all did). Called at interrupt level with `routineLock` held.
DWORD RunChain(const std::vector<std::shared_ptr<ChainedRoutine>>& routines);

// Unchains every routine at the interrupt controller's reset; the next kernel call that may wait
// for a running routine unloads them. Called with `lock` held.
void RetireChain(InterruptKernel& k);

}  // namespace interrupts
}  // namespace vm
