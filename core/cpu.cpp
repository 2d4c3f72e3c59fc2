// Processor mode, the privileged-call gate and processor identification.
#include "platform/cpu.h"

#include <string.h>

#include "core/core.h"
#include "platform/kernel.h"

namespace {

// Zero at load (no constructor runs): one instance per library.
CoreState g_core;

DWORD Address(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

typedef DWORD (*KernelFunction2)(DWORD, DWORD);

// The coprocessor access routines, shaped for the trampoline's two-argument call. Each is one
// instruction on the module; they are kept in a section of their own.
#define CORE_COPROC_SECTION __attribute__((section(".text.kvcoproc"), noinline))
CORE_COPROC_SECTION DWORD CoprocReadMainId(DWORD, DWORD) { return ArmReadMainId(); }
CORE_COPROC_SECTION DWORD CoprocReadClockConfig(DWORD, DWORD) { return ArmReadClockConfig(); }
CORE_COPROC_SECTION DWORD CoprocWriteClockConfig(DWORD value, DWORD) {
  ArmWriteClockConfig(value);
  return 0;
}

// A coprocessor access: directly when privileged, otherwise through the trampoline in kernel mode.
DWORD CoprocAccess(KernelFunction2 routine, DWORD argument) {
  if (IsPrivilegedMode()) return routine(argument, 0);
  OpenKernelGate();
  KernelCallRecord inner;
  inner.function = Address(reinterpret_cast<const void*>(routine));
  inner.argument0 = argument;
  inner.argument1 = 0;
  return RunInKernel(Address(reinterpret_cast<const void*>(&KernelCallTrampoline)),
                     Address(&inner));
}

}  // namespace

CoreState& CoreInstanceState() { return g_core; }

DWORD IsPrivilegedMode() { return ArmReadCpsr() & 0xFu; }

DWORD InitKernelGate() {
  // Fetch into a scratch table and keep only the bytes the OEM layer says it filled, so slots it
  // does not provide stay 0 and a failed fetch leaves the table zero.
  KernelServiceTable fetched;
  memset(&fetched, 0, sizeof(fetched));
  DWORD request = GATE_REQUEST_TABLE;
  DWORD returned = 0;
  KernelIoControl(IOCTL_KALVERO_PRIVILEGED_CALL, &request, sizeof(request), &fetched,
                  sizeof(fetched), &returned);
  DWORD keep = returned < sizeof(fetched) ? returned : static_cast<DWORD>(sizeof(fetched));
  memcpy(&g_core.serviceTable, &fetched, keep);
  return returned != 0;
}

void OpenKernelGate() {
  if (g_core.gateReady == 0) {
    InitKernelGate();
    g_core.gateReady = 1;  // whatever the fetch returned: it is never retried
  }
}

DWORD KernelGateCall(DWORD* request, DWORD requestBytes) {
  DWORD out = 0;
  if (request == NULL || requestBytes < GATE_CALL_BYTES(0) || request[1] == 0) return 0;
  KernelIoControl(IOCTL_KALVERO_PRIVILEGED_CALL, request, requestBytes, &out, sizeof(out), NULL);
  return out;
}

DWORD RunInKernel(DWORD function, DWORD argument) {
  DWORD request[3] = {GATE_REQUEST_CALL, function, argument};
  return KernelGateCall(request, sizeof(request));
}

DWORD KernelCallTrampoline(DWORD innerRecord) {
  const KernelCallRecord* inner = reinterpret_cast<const KernelCallRecord*>(innerRecord);
  KernelFunction2 function = reinterpret_cast<KernelFunction2>(inner->function);
  return function(inner->argument0, inner->argument1);
}

DWORD KernelServiceSlot(DWORD slot) {
  return slot < KERNEL_SERVICE_SLOTS ? g_core.serviceTable.slot[slot] : 0;
}

DWORD ReadMainIdRegister() { return CoprocAccess(&CoprocReadMainId, 0); }

DWORD ReadClockConfigRegister() { return CoprocAccess(&CoprocReadClockConfig, 0); }

void WriteClockConfigRegister(DWORD value) { CoprocAccess(&CoprocWriteClockConfig, value); }

DWORD GetCpuId() {
  DWORD v = ReadMainIdRegister() >> 4;
  // Architecture field 5 (ARMv5TE): an XScale, identified by its product number.
  if ((v & 0xF000u) == 0x5000u) return v & 0x3Fu;
  return v;
}

DWORD GetCpuClass() {
  switch (GetCpuId()) {
    case 2:
    case 7:
    case 8:
    case 9:
    case CPU_ID_PXA27X:
      return CPU_CLASS_XSCALE;
    case CPU_ID_TEGRA2:
    case CPU_ID_TEGRA3:
      return CPU_CLASS_TEGRA;
    default:
      return CPU_CLASS_UNKNOWN;
  }
}

// The IRQ mask is changed by writing the status word's control field; in user mode the processor
// ignores that write, so it is not attempted.
DWORD DisableInterrupts() {
  DWORD status = ArmReadCpsr();
  if (status & 0xFu) ArmWriteCpsrControl((status | ARM_CPSR_IRQ_MASK) & 0xFFu);
  return ArmReadCpsr();
}

DWORD EnableInterrupts() {
  DWORD status = ArmReadCpsr();
  if (status & 0xFu) ArmWriteCpsrControl((status & ~ARM_CPSR_IRQ_MASK) & 0xFFu);
  return ArmReadCpsr();
}
