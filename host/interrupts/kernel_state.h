// The interrupt kernel's state, shared by its three parts inside the host library: the
// interrupt controller with interrupt level (controller.cpp), the chain of installable
// interrupt routines (chain.cpp, chain.h) and the logical interrupts (sysintr.cpp).
//
// Lock order: `routineLock` (held while a routine library's code runs) before `lock` (the rest
// of the state).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/interrupts/interrupts.h"
#include "host/sync/waitable.h"
#include "platform/interrupts.h"
#include "platform/types.h"

namespace vm {
namespace interrupts {

constexpr DWORD kErrorAccessDenied = 5;
constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorNotSupported = 50;
constexpr DWORD kErrorProcNotFound = 127;

struct ChainedRoutine;  // chain.h

struct LogicalInterrupt {
  bool allocated = false;
  bool enabled = false;  // InterruptInitialize done, no InterruptDisable since
  uint32_t irq = 0;
  std::shared_ptr<Event> event;
};

struct Line {
  bool asserted = false;
  DWORD maskedBy = 0;    // the SYSINTR whose InterruptDone unmasks the line
  uint32_t runsStillAsserted = 0;
  bool stuck = false;
};

struct InterruptKernel {
  std::mutex routineLock;  // held while a library's code runs; taken before `lock`
  std::mutex lock;
  std::condition_variable work;
  std::condition_variable idle;
  std::vector<std::shared_ptr<ChainedRoutine>> chain;  // in chaining order, all lines
  std::vector<std::shared_ptr<ChainedRoutine>> retired;  // unchained at Boot, not yet unloaded
  LogicalInterrupt sysIntr[SYSINTR_MAXIMUM];
  Line lines[kInterruptLines];
  bool running = false;  // the interrupt thread is running a chain
  bool threadStarted = false;
  std::string libraryDirectory;
};

// The one state record of the process (never destroyed: interrupt level outlives main's statics).
InterruptKernel& K();

// Whether a line is bound to an enabled logical interrupt; whether it is due (asserted, enabled,
// not masked, not stuck). Called with `lock` held.
bool LineEnabled(const InterruptKernel& k, uint32_t line);
bool LineDue(const InterruptKernel& k, uint32_t line);
// Unmasks the lines that `sysIntr` masked. Called with `lock` held.
void Unmask(InterruptKernel& k, DWORD sysIntr);
// Wakes interrupt level (starting its thread the first time) to look at the lines again.
// Called with `lock` held.
void Kick(InterruptKernel& k);

// Only kernel-mode code may load routines into the kernel, call them, or bind and acknowledge
// logical interrupts; an application goes through the privileged-call gate. False, with a guest
// error and last error 5, for a call from user mode.
bool MayCallInterruptKernel(const char* what);

// The interrupt calls' slots in the OEM layer's service table, installed with the controller.
void InstallChainCalls();
void InstallSysIntrCalls();

// A service-table routine takes and returns 32-bit words.
template <class F>
uint32_t Routine(F* f) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f));
}
template <class T>
T* Ptr(DWORD word) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(word));
}

}  // namespace interrupts
}  // namespace vm
