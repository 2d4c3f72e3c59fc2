// Logical interrupts (SYSINTR): handed out and taken back by the OEM layer's I/O controls, bound
// to an event by InterruptInitialize, acknowledged by InterruptDone (which unmasks the line the
// logical interrupt masked) and unbound by InterruptDisable.
#include "host/interrupts/kernel_state.h"
#include "host/oem.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"
#include "platform/sync.h"

namespace vm {
namespace interrupts {
namespace {

// Accepts two request forms: 12 bytes starting with SYSINTR_UNDEFINED and with the line in the
// third word (the middle word is not read), or 4 bytes holding just the line. The lowest free
// number from SYSINTR_FIRMWARE up is handed out. Nothing looks for an earlier request, so asking
// twice for one line gives two numbers.
BOOL RequestSysIntr(uint32_t, void* in, DWORD inSize, void* out, DWORD outSize,
                    DWORD* bytesReturned) {
  if (bytesReturned) *bytesReturned = 0;
  const DWORD* words = static_cast<const DWORD*>(in);
  DWORD irq;
  if (words && inSize == 12 && words[0] == SYSINTR_UNDEFINED) {
    irq = words[2];
  } else if (words && inSize == 4) {
    irq = words[0];
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Checking the line here keeps every stored irq a valid index into the kernel's lines: 127
  // passes, 128 fails.
  if (!out || outSize < 4 || irq >= kInterruptLines) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  InterruptKernel& k = K();
  std::lock_guard<std::mutex> g(k.lock);
  for (DWORD s = SYSINTR_FIRMWARE; s < SYSINTR_MAXIMUM; ++s) {
    if (k.sysIntr[s].allocated) continue;
    k.sysIntr[s] = LogicalInterrupt();
    k.sysIntr[s].allocated = true;
    k.sysIntr[s].irq = irq;
    *static_cast<DWORD*>(out) = s;
    if (bytesReturned) *bytesReturned = 4;
    return TRUE;
  }
  // Every number is taken. The output is left unwritten and the returned byte count stays 0.
  SetLastError(kErrorGenFailure);
  return FALSE;
}

BOOL ReleaseSysIntr(uint32_t, void* in, DWORD inSize, void*, DWORD, DWORD* bytesReturned) {
  if (bytesReturned) *bytesReturned = 0;
  if (!in || inSize != 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD s = *static_cast<const DWORD*>(in);
  InterruptKernel& k = K();
  std::lock_guard<std::mutex> g(k.lock);
  // The range tests come first because the last test indexes sysIntr with s. Numbers below
  // SYSINTR_FIRMWARE cannot be released through this call.
  if (s < SYSINTR_FIRMWARE || s >= SYSINTR_MAXIMUM || !k.sysIntr[s].allocated) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  k.sysIntr[s] = LogicalInterrupt();
  // The holder may never call InterruptDone for a number it gave back, so a line it left masked is
  // freed here.
  Unmask(k, s);
  Kick(k);
  return TRUE;
}

// KernelServiceTable slots of the logical-interrupt calls, and the kernel-mode routines behind
// them.
constexpr int kSlotInterruptDisable = 21, kSlotInterruptDone = 22, kSlotInterruptInitialize = 23;
DWORD KernelInterruptDisable(DWORD sysIntr) {
  InterruptDisable(sysIntr);
  return 0;
}
DWORD KernelInterruptDone(DWORD sysIntr) {
  InterruptDone(sysIntr);
  return 0;
}
DWORD KernelInterruptInitialize(DWORD sysIntr, DWORD event, DWORD data, DWORD size) {
  return InterruptInitialize(sysIntr, Ptr<void>(event), Ptr<void>(data), size);
}

}  // namespace

void InstallSysIntrCalls() {
  RegisterIoControl(IOCTL_HAL_REQUEST_SYSINTR, RequestSysIntr);
  RegisterIoControl(IOCTL_HAL_RELEASE_SYSINTR, ReleaseSysIntr);
  SetServiceSlot(kSlotInterruptDisable, Routine(&KernelInterruptDisable));
  SetServiceSlot(kSlotInterruptDone, Routine(&KernelInterruptDone));
  SetServiceSlot(kSlotInterruptInitialize, Routine(&KernelInterruptInitialize));
}

}  // namespace interrupts
}  // namespace vm

BOOL InterruptInitialize(DWORD sysIntr, HANDLE event, LPVOID, DWORD) {
  using namespace vm::interrupts;
  InterruptKernel& k = K();
  if (!MayCallInterruptKernel("InterruptInitialize")) return FALSE;
  // The record shares ownership of the event, so the object lives at least as long as the binding.
  auto e = vm::LookupEvent(event);
  std::lock_guard<std::mutex> g(k.lock);
  // An enabled number is refused, so rebinding to another event needs InterruptDisable first.
  if (sysIntr >= SYSINTR_MAXIMUM || !k.sysIntr[sysIntr].allocated || !e ||
      k.sysIntr[sysIntr].enabled) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  k.sysIntr[sysIntr].event = e;
  k.sysIntr[sysIntr].enabled = true;
  Unmask(k, sysIntr);
  // A line asserted before it was enabled can become due now, and interrupt level has to be woken
  // to see it.
  Kick(k);
  return TRUE;
}

void InterruptDone(DWORD sysIntr) {
  using namespace vm::interrupts;
  InterruptKernel& k = K();
  if (!MayCallInterruptKernel("InterruptDone")) return;
  std::lock_guard<std::mutex> g(k.lock);
  // If the device still asserts the line, unmasking makes it due again and its chain runs once
  // more.
  Unmask(k, sysIntr);
  Kick(k);
}

void InterruptDisable(DWORD sysIntr) {
  using namespace vm::interrupts;
  InterruptKernel& k = K();
  if (!MayCallInterruptKernel("InterruptDisable")) return;
  std::lock_guard<std::mutex> g(k.lock);
  if (sysIntr >= SYSINTR_MAXIMUM || !k.sysIntr[sysIntr].allocated) return;
  // The number stays allocated and keeps its irq, so InterruptInitialize can bind it again without
  // a new request.
  k.sysIntr[sysIntr].enabled = false;
  k.sysIntr[sysIntr].event.reset();
  Unmask(k, sysIntr);
  Kick(k);
}
