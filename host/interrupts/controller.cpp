// The interrupt controller and interrupt level: interrupt lines raised by the device models, and
// the kernel's own host thread that serves them.
//
// Interrupt level runs the routines chained onto a due line (chain.cpp). A returned logical
// interrupt masks the line and signals the bound event; InterruptDone unmasks it (sysintr.cpp).
// SYSINTR_NOP leaves the line unmasked, so a line that stays asserted is served again. One
// routine runs at a time, and a library's CreateInstance, IOControl and DestroyInstance never
// run while one of its routines does.
#include <algorithm>
#include <chrono>
#include <thread>

#include "host/device.h"
#include "host/interrupts/chain.h"
#include "host/interrupts/kernel_state.h"
#include "platform/lasterror.h"

namespace vm {
namespace interrupts {
namespace {

// Consecutive runs of a line's chain that leave it asserted without signalling anything, after
// which the line is taken to be stuck and is masked until it drops.
constexpr uint32_t kStormRuns = 100000;

int NextDueLine(const InterruptKernel& k) {
  for (uint32_t line = 0; line < kInterruptLines; ++line)
    if (LineDue(k, line)) return static_cast<int>(line);
  return -1;
}

void InterruptThread() {
  SetThreadPrivileged(true);  // interrupt level is kernel mode
  InterruptKernel& k = K();
  std::unique_lock<std::mutex> g(k.lock);
  for (;;) {
    if (NextDueLine(k) < 0) {
      k.running = false;
      k.idle.notify_all();
      k.work.wait(g);
      continue;
    }
    k.running = true;
    // The chain is taken while holding the routine lock, so that no routine of it can be unchained
    // and unloaded before it has run.
    g.unlock();
    std::unique_lock<std::mutex> r(k.routineLock);
    g.lock();
    int line = NextDueLine(k);
    if (line < 0) continue;
    std::vector<std::shared_ptr<ChainedRoutine>> routines = RoutinesOn(k, uint32_t(line));
    g.unlock();

    DWORD result = RunChain(routines);
    r.unlock();

    g.lock();
    Line& l = k.lines[line];
    if (result != SYSINTR_NOP && result != SYSINTR_CHAIN) {
      LogicalInterrupt* s = result < SYSINTR_MAXIMUM ? &k.sysIntr[result] : nullptr;
      if (!s || !s->allocated) {
        ReportGuestError("interrupt routine on line %d returned SYSINTR %u, which is not allocated",
                         line, result);
      } else if (s->enabled && s->event) {
        l.maskedBy = result;
        l.runsStillAsserted = 0;
        s->event->Set();
        continue;
      }
    }
    if (l.asserted && ++l.runsStillAsserted >= kStormRuns) {
      ReportGuestError("interrupt line %d stays asserted and no routine signals it; masked", line);
      l.stuck = true;
    }
  }
}

// The interrupt controller as a register block: it shows the lines' state to a debugger probe,
// and its hardware reset at Boot is the kernel's: routines unchained, logical interrupts free.
// Created once per process, it also installs the logical-interrupt I/O controls and the
// interrupt calls' service-table slots.
// Modelled: the pending, mask and interrupt-pending registers of lines 0 to 63 (read only).
class InterruptController : public RegisterBlock {
 public:
  static constexpr uint32_t kICIP = 0x00, kICMR = 0x04, kICPR = 0x10;
  static constexpr uint32_t kICIP2 = 0x9C, kICMR2 = 0xA0, kICPR2 = 0xAC;

  const char* Name() const override { return "interrupt controller"; }
  uint32_t Base() const override { return 0x40D00000u; }
  uint32_t Size() const override { return 0x100; }

  InterruptController() {
    InstallSysIntrCalls();
    InstallChainCalls();
  }

  // Runs under the device lock, which a running interrupt routine may be waiting for: the routines
  // are unchained here and unloaded by the next kernel call that may wait for them.
  void Reset() override {
    InterruptKernel& k = K();
    std::lock_guard<std::mutex> g(k.lock);
    RetireChain(k);
    for (auto& s : k.sysIntr) s = LogicalInterrupt();
    for (auto& l : k.lines) {
      bool asserted = l.asserted;  // device models drive their lines across a reset
      l = Line();
      l.asserted = asserted;
    }
  }

  uint32_t Read(uint32_t offset, unsigned width) override {
    InterruptKernel& k = K();
    std::lock_guard<std::mutex> g(k.lock);
    uint32_t first = 0;
    switch (offset) {
      case kICIP2: case kICMR2: case kICPR2: first = 32; break;
      case kICIP: case kICMR: case kICPR: break;
      default:
        ReportGuestError("interrupt controller: register 0x%x not modelled", offset);
        return 0;
    }
    uint32_t value = 0;
    for (uint32_t i = 0; i < 32; ++i) {
      uint32_t line = first + i;
      bool bit;
      if (offset == kICPR || offset == kICPR2) {
        bit = k.lines[line].asserted;
      } else if (offset == kICMR || offset == kICMR2) {
        bit = LineEnabled(k, line) && !k.lines[line].maskedBy;
      } else {
        bit = LineDue(k, line);
      }
      if (bit) value |= 1u << i;
    }
    return value;
  }

  void Write(uint32_t offset, uint32_t value, unsigned width) override {
    ReportGuestError("interrupt controller: write of 0x%x to 0x%x; the kernel owns it", value,
                     offset);
  }
};

KV_REGISTER_BLOCK(InterruptController)

}  // namespace

InterruptKernel& K() {
  static InterruptKernel* kernel = new InterruptKernel();  // interrupt level outlives main's statics
  return *kernel;
}

bool LineEnabled(const InterruptKernel& k, uint32_t line) {
  for (DWORD s = SYSINTR_FIRMWARE; s < SYSINTR_MAXIMUM; ++s)
    if (k.sysIntr[s].allocated && k.sysIntr[s].enabled && k.sysIntr[s].irq == line) return true;
  return false;
}

bool LineDue(const InterruptKernel& k, uint32_t line) {
  const Line& l = k.lines[line];
  return l.asserted && !l.maskedBy && !l.stuck && LineEnabled(k, line);
}

void Unmask(InterruptKernel& k, DWORD sysIntr) {
  for (auto& l : k.lines)
    if (l.maskedBy == sysIntr) l.maskedBy = 0;
}

void Kick(InterruptKernel& k) {
  if (!k.threadStarted) {
    k.threadStarted = true;
    k.running = true;  // until the thread has looked at the lines
    std::thread(InterruptThread).detach();
  }
  k.work.notify_one();
}

bool MayCallInterruptKernel(const char* what) {
  if (ThreadPrivileged()) return true;
  ReportGuestError("%s from user mode refused", what);
  SetLastError(kErrorAccessDenied);
  return false;
}

}  // namespace interrupts

using interrupts::InterruptKernel;
using interrupts::K;

void SetInterruptLine(uint32_t line, bool asserted) {
  if (line >= kInterruptLines) {
    ReportGuestError("interrupt line %u does not exist", line);
    return;
  }
  InterruptKernel& k = K();
  std::lock_guard<std::mutex> g(k.lock);
  interrupts::Line& l = k.lines[line];
  // A level that stays as it was has nothing new for the interrupt thread: it looks at every
  // line before it waits, so only a change needs to wake it.
  if (l.asserted == asserted) return;
  l.asserted = asserted;
  if (!asserted) {
    l.runsStillAsserted = 0;
    l.stuck = false;
  }
  Kick(k);
}

bool WaitInterruptsIdle(uint32_t timeoutMs) {
  InterruptKernel& k = K();
  std::unique_lock<std::mutex> g(k.lock);
  if (!k.threadStarted) return interrupts::NextDueLine(k) < 0;
  return k.idle.wait_for(g, std::chrono::milliseconds(timeoutMs),
                         [&] { return !k.running && interrupts::NextDueLine(k) < 0; });
}

bool InterruptLineAsserted(uint32_t line) {
  InterruptKernel& k = K();
  std::lock_guard<std::mutex> g(k.lock);
  return line < kInterruptLines && k.lines[line].asserted;
}

bool InterruptLineMasked(uint32_t line) {
  InterruptKernel& k = K();
  std::lock_guard<std::mutex> g(k.lock);
  return line < kInterruptLines && k.lines[line].maskedBy != 0;
}

}  // namespace vm
