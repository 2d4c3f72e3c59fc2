// Register windows, kept page mappings and physical memory in the calling process.
#include "core/core.h"
#include "platform/kernel.h"

namespace {

DWORD Address(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }
LPVOID Pointer(DWORD a) { return reinterpret_cast<LPVOID>(static_cast<uintptr_t>(a)); }

LPVOID Reserve(DWORD size) { return VirtualAlloc(NULL, size, MEM_RESERVE, PAGE_NOACCESS); }
BOOL Release(LPVOID reservation) { return VirtualFree(reservation, 0, MEM_RELEASE); }

// Maps [address, address + size) into one fresh reservation, in pieces of at most 32 MB, and
// returns the caller-space address of `address` (word-aligned offset). Physical sources are given
// to the copy as page address / 256, kernel sources as the kernel page address itself.
LPVOID MapRange(DWORD address, DWORD size, DWORD protect) {
  DWORD offset = address & 0xFFFu;
  DWORD total = (offset + size + 0xFFFu) & ~0xFFFu;
  if (total == 0 || total < size) return NULL;  // nothing to map, or the size wraps around
  LPVOID reservation = Reserve(total);
  if (reservation == NULL) return NULL;
  bool physical = (protect & PAGE_PHYSICAL) != 0;
  DWORD sourcePage = address & ~0xFFFu;
  DWORD done = 0;
  DWORD remaining = total;
  do {
    DWORD piece = remaining < CORE_RANGE_PIECE ? remaining : CORE_RANGE_PIECE;
    DWORD source = physical ? sourcePage >> 8 : sourcePage;
    if (!VirtualCopyCompat(Pointer(Address(reservation) + done), Pointer(source), piece, protect)) {
      Release(reservation);  // every piece mapped so far goes with it
      return NULL;
    }
    sourcePage += CORE_RANGE_PIECE;
    done += CORE_RANGE_PIECE;
    remaining -= piece;
  } while (remaining != 0);
  return Pointer(Address(reservation) + (offset & 0xFFCu));
}

}  // namespace

BOOL VirtualCopyCompat(LPVOID destination, LPVOID source, DWORD size, DWORD protect) {
  if (IsPrivilegedMode()) return VirtualCopy(destination, source, size, protect);
  OpenKernelGate();
  GateCopyRequest request;
  request.kind = GATE_REQUEST_COPY;
  request.destination = Address(destination);
  request.source = Address(source);
  request.size = size;
  request.flags = protect;
  DWORD out = 0;
  KernelIoControl(IOCTL_KALVERO_PRIVILEGED_CALL, &request, sizeof(request), &out, sizeof(out),
                  NULL);
  return static_cast<BOOL>(out);
}

LPVOID MapRegisterWindow(DWORD physical) {
  DWORD offset = physical & 0xFFFu;
  LPVOID window = Reserve(CORE_WINDOW_SIZE);
  if (window == NULL) return NULL;
  // The two pages from the page that holds `physical`.
  if (!VirtualCopyCompat(window, Pointer((physical >> 8) & 0x00FFFFF0u), CORE_WINDOW_SIZE,
                         CORE_PROTECT_PHYS_UNCACHED)) {
    Release(window);
    return NULL;
  }
  return Pointer(Address(window) + (offset & 0xFFCu));
}

BOOL UnmapRegisterWindow(LPVOID address) { return Release(Pointer(Address(address) & ~0xFFFu)); }

LPVOID MapPhysicalRange(DWORD physical, DWORD size) {
  return MapRange(physical, size, CORE_PROTECT_PHYS_UNCACHED);
}

LPVOID MapKernelRange(DWORD kernelAddress, DWORD size) {
  return MapRange(kernelAddress, size, CORE_PROTECT_KERNEL_UNCACHED);
}

// Pages are mapped once and kept. When all slots hold other pages, or the reservation or the
// copy fails, the answer is null and the slot stays free, so a later call can try again.
LPVOID MapPhysicalPage(DWORD physical, DWORD cached) {
  DWORD page = physical & ~0xFFFu;
  DWORD offset = physical & 0xFFFu;
  PageSlot* table = CoreInstanceState().pageTable;
  PageSlot* slot = NULL;
  for (DWORD i = 0; i < CORE_PAGE_SLOTS; ++i) {
    if (table[i].window == 0) {
      slot = &table[i];
      break;
    }
    if (table[i].page == page && table[i].cached == cached)
      return Pointer(table[i].window + offset);
  }
  if (slot == NULL) return NULL;
  LPVOID window = Reserve(0x1000u);
  if (window == NULL) return NULL;
  if (!VirtualCopyCompat(window, Pointer(page >> 8), 0x1000u,
                         cached ? CORE_PROTECT_PHYS_CACHED : CORE_PROTECT_PHYS_UNCACHED)) {
    Release(window);
    return NULL;
  }
  slot->page = page;
  slot->cached = cached;
  slot->window = Address(window);
  return Pointer(slot->window + offset);
}

LPVOID AllocPhysMemCompat(DWORD size, DWORD protect, DWORD alignmentMask, DWORD flags,
                          PDWORD physicalOut) {
  if (IsPrivilegedMode()) return AllocPhysMem(size, protect, alignmentMask, flags, physicalOut);
  OpenKernelGate();
  DWORD alloc[7] = {GATE_REQUEST_CALL,
                    KernelServiceSlot(KERNEL_SERVICE_ALLOC_PHYS_MEM),
                    size,
                    protect,
                    alignmentMask,
                    flags,
                    Address(physicalOut)};
  DWORD kernelAddress = KernelGateCall(alloc, sizeof(alloc));
  // The caller's view of the memory is always uncached read/write, whatever `protect` asked of
  // the kernel's allocation. Address 0 (no allocation) is not offered to the mapping.
  LPVOID address = kernelAddress != 0 ? MapKernelRange(kernelAddress, size) : NULL;
  // The kernel's own hold goes in either case: with a caller mapping the memory lives as long
  // as that mapping; without one it would otherwise be lost until the module restarts.
  DWORD release[3] = {GATE_REQUEST_CALL, KernelServiceSlot(KERNEL_SERVICE_FREE_PHYS_MEM),
                      kernelAddress};
  if (address == NULL) {
    NKDbgPrintfW(TEXT("AllocPhysMemCompat ERROR: On Nvidia Tegra CPUs, this function only works ")
                     TEXT("with WinCE 6/7 V1.2beta2 and later!\n\r"));
    if (kernelAddress != 0) KernelGateCall(release, sizeof(release));
    return NULL;
  }
  KernelGateCall(release, sizeof(release));
  return address;
}

BOOL FreePhysMemCompat(LPVOID address) {
  if (IsPrivilegedMode()) return FreePhysMem(address);
  return UnmapRegisterWindow(address);
}
