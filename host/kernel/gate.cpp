// The OEM layer: the kernel I/O control, its privileged-call gate and the KernelServiceTable.
//
// Kind 0 runs a routine of the calling process with its thread in system mode for the call;
// kind 1 performs a virtual copy in kernel mode on the caller's behalf; kind 2 hands out the
// table of kernel-mode routines. Other I/O control codes go to the host subsystem that
// registered them.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "host/kernel/kernel.h"
#include "host/oem.h"
#include "platform/cpu.h"
#include "platform/gate.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"

namespace vm {
namespace kernel {
namespace {

// The kernel's own routines behind slots 2 and 17: they take and return 32-bit words.
DWORD KernelAllocPhysMem(DWORD size, DWORD protect, DWORD alignmentMask, DWORD flags, DWORD physOut) {
  return DWORD(uintptr_t(AllocPhysMem(size, protect, alignmentMask, flags,
                                      reinterpret_cast<PDWORD>(uintptr_t(physOut)))));
}

DWORD KernelFreePhysMem(DWORD kernelAddress) {
  return DWORD(FreePhysMem(reinterpret_cast<LPVOID>(uintptr_t(kernelAddress))));
}

// One lock guards both the I/O control handlers and the service slots. The two memory routines are
// in place from construction; the other slots hold 0 until SetServiceSlot fills them.
struct Oem {
  std::mutex lock;
  std::map<uint32_t, IoControlHandler> controls;
  uint32_t slots[KERNEL_SERVICE_SLOTS] = {};
  Oem() {
    slots[KERNEL_SERVICE_ALLOC_PHYS_MEM] = DWORD(uintptr_t(&KernelAllocPhysMem));
    slots[KERNEL_SERVICE_FREE_PHYS_MEM] = DWORD(uintptr_t(&KernelFreePhysMem));
  }
};

Oem& TheOem() {
  // Allocated once and never deleted, so calls made while static objects are being destroyed at
  // exit still find it.
  static Oem* o = new Oem();
  return *o;
}

// Reports the reason as a guest error, sets the last error and returns FALSE, so a caller can
// reject a request in one return statement. A format that uses fewer than two values ignores the
// rest.
BOOL Malformed(const char* format, uint32_t a = 0, uint32_t b = 0) {
  char why[160];
  std::snprintf(why, sizeof why, format, a, b);
  ReportGuestError("privileged-call gate: %s", why);
  SetLastError(kErrorInvalidParameter);
  return FALSE;
}

// Calls a routine with n 32-bit arguments (cdecl, as the module's routines are called).
DWORD CallRoutine(uint32_t address, uint32_t n, const uint32_t* a) {
  void* f = reinterpret_cast<void*>(uintptr_t(address));
  typedef DWORD (*F0)();
  typedef DWORD (*F1)(DWORD);
  typedef DWORD (*F2)(DWORD, DWORD);
  typedef DWORD (*F3)(DWORD, DWORD, DWORD);
  typedef DWORD (*F4)(DWORD, DWORD, DWORD, DWORD);
  typedef DWORD (*F5)(DWORD, DWORD, DWORD, DWORD, DWORD);
  typedef DWORD (*F6)(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD);
  typedef DWORD (*F7)(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD);
  typedef DWORD (*F8)(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD);
  switch (n) {
    case 0: return reinterpret_cast<F0>(f)();
    case 1: return reinterpret_cast<F1>(f)(a[0]);
    case 2: return reinterpret_cast<F2>(f)(a[0], a[1]);
    case 3: return reinterpret_cast<F3>(f)(a[0], a[1], a[2]);
    case 4: return reinterpret_cast<F4>(f)(a[0], a[1], a[2], a[3]);
    case 5: return reinterpret_cast<F5>(f)(a[0], a[1], a[2], a[3], a[4]);
    case 6: return reinterpret_cast<F6>(f)(a[0], a[1], a[2], a[3], a[4], a[5]);
    case 7: return reinterpret_cast<F7>(f)(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    // Eight arguments. The last one, a[7], is w[9] of the request, the final word that
    // KernelIoControl copies.
    default: return reinterpret_cast<F8>(f)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
  }
}

BOOL GateCall(const uint32_t* w, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned) {
  if (inSize < GATE_CALL_BYTES(0) || inSize > GATE_CALL_BYTES(GATE_CALL_MAX_ARGS))
    return Malformed("kind 0 request of %u bytes", inSize);
  if (!out || outSize < GATE_OUTPUT_BYTES)
    return Malformed("kind 0 request with a %u-byte output", out ? outSize : 0);
  uint32_t function = w[1];
  Dl_info info;
  // dladdr succeeds only for an address within a loaded object, so a stray number is reported
  // instead of jumped to. The details it fills in are not used.
  if (function == 0 || !dladdr(reinterpret_cast<void*>(uintptr_t(function)), &info))
    return Malformed("kind 0 call of 0x%08x, which is no loaded code", function);
  // The argument count comes from the size alone. After the two words for kind and address, a
  // 20-byte request leaves 12 bytes, so n is 3.
  uint32_t n = (inSize - GATE_CALL_BYTES(0)) / 4;
  uint32_t cpsr = ArmReadCpsr();
  // Only the mode bits change: user mode 0x10 becomes system mode 0x1F, and the interrupt mask
  // bits stay as they were. The status word belongs to the thread, so other threads gain no
  // privilege.
  SwapCpsr((cpsr & ~ARM_MODE_MASK) | ARM_MODE_SYSTEM);  // kernel mode for the call
  DWORD result = CallRoutine(function, n, w + 2);
  // Puts back the whole saved word, which also undoes any mode or IRQ mask change the routine made
  // and left behind.
  SwapCpsr(cpsr);
  std::memcpy(out, &result, 4);
  if (bytesReturned) *bytesReturned = 4;
  // TRUE means that the routine was called. Whether it succeeded shows only in the result word.
  return TRUE;
}

BOOL GateCopy(const uint32_t* w, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned) {
  if (inSize != GATE_COPY_BYTES) return Malformed("kind 1 request of %u bytes", inSize);
  if (!out || outSize < GATE_OUTPUT_BYTES)
    return Malformed("kind 1 request with a %u-byte output", out ? outSize : 0);
  uint32_t cpsr = ArmReadCpsr();
  SwapCpsr((cpsr & ~ARM_MODE_MASK) | ARM_MODE_SYSTEM);
  BOOL ok = VirtualCopy(reinterpret_cast<LPVOID>(uintptr_t(w[1])),
                        reinterpret_cast<LPVOID>(uintptr_t(w[2])), w[3], w[4]);
  SwapCpsr(cpsr);
  // The outcome is reported twice, as the output word and as the return value, so a failed copy
  // still writes 0 to the output.
  DWORD result = ok ? 1 : 0;
  std::memcpy(out, &result, 4);
  if (bytesReturned) *bytesReturned = 4;
  return ok;
}

BOOL GateTable(DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned) {
  if (inSize != GATE_TABLE_REQUEST_BYTES) return Malformed("kind 2 request of %u bytes", inSize);
  if (!out || outSize == 0) return Malformed("kind 2 request with no output");
  SegmentHeader* h = Header();
  KernelServiceTable table;
  {
    auto& o = TheOem();
    std::lock_guard<std::mutex> g(o.lock);
    // Works on a snapshot taken under the lock, so the slots blanked below stay registered in the
    // OEM layer's own table.
    std::memcpy(table.slot, o.slots, sizeof table.slot);
  }
  for (uint32_t s = 0; s < KERNEL_SERVICE_SLOTS; ++s)
    if (h->missingSlots[s / 32] & (1u << (s % 32))) table.slot[s] = 0;
  DWORD bytes = KERNEL_SERVICE_TABLE_BYTES;
  if (outSize < bytes) bytes = outSize;
  // The smallest of three sizes wins: the full table, the caller's buffer and the size set in the
  // header. A short buffer gets the start of the table, not an error, and bytesReturned tells how
  // much was written.
  if (h->serviceTableBytes < bytes) bytes = h->serviceTableBytes;
  std::memcpy(out, &table, bytes);
  if (bytesReturned) *bytesReturned = bytes;
  return TRUE;
}

}  // namespace
}  // namespace kernel

using namespace kernel;

void RegisterIoControl(uint32_t code, IoControlHandler handler) {
  if (code == IOCTL_KALVERO_PRIVILEGED_CALL) return;  // the gate is the OEM layer's own
  auto& o = TheOem();
  std::lock_guard<std::mutex> g(o.lock);
  // A later registration replaces the earlier one for the same code, and a null handler removes
  // it.
  if (handler)
    o.controls[code] = handler;
  else
    o.controls.erase(code);
}

void SetServiceSlot(int slot, uint32_t routineAddress) {
  if (slot < 0 || slot >= int(KERNEL_SERVICE_SLOTS)) return;
  auto& o = TheOem();
  std::lock_guard<std::mutex> g(o.lock);
  // Seen by later kind 2 requests only; a table already handed out is a copy and keeps the old
  // address.
  o.slots[slot] = routineAddress;
}

}  // namespace vm

BOOL KernelIoControl(DWORD ioControlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer,
                     DWORD outSize, LPDWORD bytesReturned) {
  using namespace vm::kernel;
  if (ioControlCode != IOCTL_KALVERO_PRIVILEGED_CALL) {
    vm::IoControlHandler handler = nullptr;
    {
      auto& o = TheOem();
      std::lock_guard<std::mutex> g(o.lock);
      auto it = o.controls.find(ioControlCode);
      // The handler is copied out so that it runs with the lock released. It may then register
      // controls or set slots itself, which would otherwise deadlock on this mutex.
      if (it != o.controls.end()) handler = it->second;
    }
    BOOL ok = FALSE;
    if (handler)
      ok = handler(ioControlCode, inBuffer, inSize, outBuffer, outSize, bytesReturned);
    else
      SetLastError(kErrorNotSupported);
    TraceKernelCall(ok, "KernelIoControl(0x%08x, in %u bytes, out %u bytes) = %d", ioControlCode,
                    inSize, outSize, ok);
    return ok;
  }

  // Copy the request words out first: the output may share the input's memory.
  uint32_t w[2 + GATE_CALL_MAX_ARGS] = {};
  uint32_t nWords = 0;
  if (inBuffer && inSize >= 4) {
    // Copies whole words only, at most the ten that the trace and the gate use: 6 bytes give one
    // word, 400 bytes give ten. Each kind still checks the full inSize later.
    nWords = inSize / 4 < 10 ? inSize / 4 : 10;
    std::memcpy(w, inBuffer, nWords * 4);
  }
  std::string words;
  for (uint32_t i = 0; i < nWords; ++i) {
    char b[16];
    std::snprintf(b, sizeof b, i ? " 0x%08x" : "0x%08x", w[i]);
    words += b;
  }
  // Traced before any check, so rejected requests show up too. A request without a complete first
  // word is traced as kind 0xFFFFFFFF.
  TraceGate(nWords ? w[0] : 0xFFFFFFFFu, inSize, words);

  // An injected fault fails the request before its size or kind is looked at, so a malformed
  // request uses it up as well.
  if (vm::ConsumeFault(vm::Fault::GateRequest)) {
    SetLastError(kErrorNotSupported);
    return FALSE;
  }
  if (!inBuffer || inSize < 4 || (inSize & 3)) return Malformed("request of %u bytes", inSize);
  switch (w[0]) {
    case GATE_REQUEST_CALL: return GateCall(w, inSize, outBuffer, outSize, bytesReturned);
    case GATE_REQUEST_COPY: return GateCopy(w, inSize, outBuffer, outSize, bytesReturned);
    case GATE_REQUEST_TABLE: return GateTable(inSize, outBuffer, outSize, bytesReturned);
    default: return Malformed("request of unknown kind %u", w[0]);
  }
}
