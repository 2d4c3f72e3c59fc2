// The processor as the calling thread sees it: its status word (user mode unless the test makes
// the thread privileged), the main ID register and CP14 register 6 (clock configuration). The
// privileged instructions report a guest error from user mode and have no effect there.
#include <mutex>

#include "host/kernel/kernel.h"
#include "host/oem.h"
#include "host/soc/soc_internal.h"
#include "platform/cpu.h"

namespace vm {
namespace kernel {
namespace {

thread_local uint32_t t_cpsr = ARM_MODE_USER;

bool ValidMode(uint32_t mode) {
  switch (mode) {
    case 0x10:  // user
    case 0x11:  // FIQ
    case 0x12:  // IRQ
    case 0x13:  // supervisor
    case 0x17:  // abort
    case 0x1B:  // undefined
    case 0x1F:  // system
      return true;
    default:
      return false;
  }
}

struct ClockHook {
  std::mutex lock;
  ClockConfigHandler handler = nullptr;
};
ClockHook& Hook() {
  static ClockHook* h = new ClockHook();
  return *h;
}

}  // namespace

bool CallerPrivileged() { return (t_cpsr & 0xFu) != 0; }

bool RequirePrivilege(const char* what) {
  if (CallerPrivileged()) return true;
  ReportGuestError("%s in user mode", what);
  return false;
}

uint32_t SwapCpsr(uint32_t cpsr) {
  uint32_t old = t_cpsr;
  t_cpsr = cpsr;
  return old;
}

void ResetThreadCpu() { t_cpsr = ARM_MODE_USER; }

}  // namespace kernel

using namespace kernel;

void SetThreadPrivileged(bool privileged) {
  t_cpsr = (t_cpsr & ~ARM_MODE_MASK) | (privileged ? ARM_MODE_SYSTEM : ARM_MODE_USER);
}

bool ThreadPrivileged() { return CallerPrivileged(); }

void SetClockConfigHandler(ClockConfigHandler handler) {
  auto& h = Hook();
  std::lock_guard<std::mutex> g(h.lock);
  h.handler = handler;
}

}  // namespace vm

DWORD ArmReadCpsr(void) { return vm::kernel::t_cpsr; }

void ArmWriteCpsrControl(DWORD value) {
  using namespace vm::kernel;
  if (!RequirePrivilege("status control write (MSR CPSR_c)")) return;
  if (!ValidMode(value & ARM_MODE_MASK)) {
    vm::ReportGuestError("status control write of 0x%02x: mode 0x%02x is not a processor mode",
                         value & 0xFFu, value & ARM_MODE_MASK);
    return;
  }
  // The control field: mode bits and the IRQ and FIQ masks; the Thumb bit is not written here.
  const uint32_t field = ARM_MODE_MASK | ARM_CPSR_IRQ_MASK | 0x40u;
  uint32_t old = t_cpsr;
  t_cpsr = (t_cpsr & ~field) | (value & field);
  // The trace shows where the IRQ mask starts and ends among the register accesses.
  if ((old ^ t_cpsr) & ARM_CPSR_IRQ_MASK)
    TraceKernelCall(t_cpsr, "%s", (t_cpsr & ARM_CPSR_IRQ_MASK) ? "IRQ masked" : "IRQ unmasked");
}

DWORD ArmReadMainId(void) {
  using namespace vm::kernel;
  if (!RequirePrivilege("main ID read (MRC p15, c0)")) return 0;
  return Header()->mainId;
}

DWORD ArmReadClockConfig(void) {
  using namespace vm::kernel;
  if (!RequirePrivilege("clock configuration read (MRC p14, c6)")) return 0;
  DWORD value;
  {
    StateLock lock;
    value = Header()->clockConfig;
  }
  TraceKernelCall(value, "ArmReadClockConfig() = 0x%08x", value);
  return value;
}

void ArmWriteClockConfig(DWORD value) {
  using namespace vm::kernel;
  if (!RequirePrivilege("clock configuration write (MCR p14, c6)")) return;
  TraceKernelCall(value, "ArmWriteClockConfig(0x%08x)", value);
  // The clock manager starts the change the value asks for; the register keeps what it answers
  // (the frequency-change bit reads back clear once the change is done).
  DWORD held = vm::soc::ClockConfigWritten(value);
  {
    StateLock lock;
    Header()->clockConfig = held;
  }
  vm::ClockConfigHandler handler;
  {
    auto& h = Hook();
    std::lock_guard<std::mutex> g(h.lock);
    handler = h.handler;
  }
  // The clock manager model follows a frequency change (its status follows its request).
  if (handler) handler(value);
}
