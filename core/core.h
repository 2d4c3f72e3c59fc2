// The board-support core: processor identification, the privileged-call gate and the kernel
// service table, register windows, kept page mappings and physical memory.
//
// Compiled into every hardware library with hidden visibility, so each library keeps its own
// state (gate-ready flag, service table, page table) per process. Every privileged step follows
// one pattern: a caller that already runs in a privileged processor mode performs it directly;
// any other caller sends it to the OEM layer through the gate.
#ifndef KV_CORE_CORE_H
#define KV_CORE_CORE_H

#include "platform/gate.h"
#include "platform/types.h"

// Protection flag combinations the core maps with.
#define CORE_PROTECT_PHYS_UNCACHED 0x604u    // physical source, uncached, read/write
#define CORE_PROTECT_PHYS_CACHED 0x404u      // physical source, cached, read/write
#define CORE_PROTECT_KERNEL_UNCACHED 0x204u  // kernel virtual source, uncached, read/write

#define CORE_WINDOW_SIZE 0x2000u     // a register window: two pages
#define CORE_RANGE_PIECE 0x2000000u  // largest single virtual copy of a range (32 MB)
#define CORE_PAGE_SLOTS 16u          // pages MapPhysicalPage keeps

// The inner record of the kernel-call trampoline: function(argument0, argument1).
struct KernelCallRecord {
  DWORD function;
  DWORD argument0;
  DWORD argument1;
};
static_assert(sizeof(KernelCallRecord) == 12, "KernelCallRecord is three 32-bit words");

// One kept page of MapPhysicalPage; free while window is 0.
struct PageSlot {
  DWORD page;    // physical page address
  DWORD cached;  // the caller's cached value, as given
  DWORD window;  // caller-space address of the 4 KB mapping
};
static_assert(sizeof(PageSlot) == 12, "PageSlot is three 32-bit words");

// This library instance's state: all zero at load, never released.
struct CoreState {
  DWORD gateReady;                  // 1 after the first table fetch attempt
  KernelServiceTable serviceTable;  // zero until fetched; slots the OEM layer left out stay 0
  PageSlot pageTable[CORE_PAGE_SLOTS];
};

CoreState& CoreInstanceState();

// Processor mode and the gate.
DWORD IsPrivilegedMode();  // status word bits 3..0; nonzero = privileged
DWORD InitKernelGate();    // fetches the table; nonzero byte count -> 1
void OpenKernelGate();     // InitKernelGate once per library instance
DWORD KernelGateCall(DWORD* request, DWORD requestBytes);  // a kind 0 request; its output word
DWORD RunInKernel(DWORD function, DWORD argument);
DWORD KernelCallTrampoline(DWORD innerRecord);  // runs KernelCallRecord in kernel mode
DWORD KernelServiceSlot(DWORD slot);            // the fetched table's slot, 0 when absent

// Processor registers.
DWORD ReadMainIdRegister();
DWORD GetCpuId();
DWORD GetCpuClass();
DWORD ReadClockConfigRegister();
void WriteClockConfigRegister(DWORD value);
DWORD DisableInterrupts();
DWORD EnableInterrupts();

// Identification codes and classes.
#define CPU_ID_PXA27X 17u
#define CPU_ID_TEGRA2 0x411FC09u
#define CPU_ID_TEGRA3 0x412FC09u
#define CPU_CLASS_UNKNOWN 0u
#define CPU_CLASS_XSCALE 1u
#define CPU_CLASS_TEGRA 2u

// Register windows and physical memory. Windows and ranges are released with
// UnmapRegisterWindow (any address in their first page); kept pages are never released.
BOOL VirtualCopyCompat(LPVOID destination, LPVOID source, DWORD size, DWORD protect);
LPVOID MapRegisterWindow(DWORD physical);  // 8 KB from the page of `physical`; null on failure
BOOL UnmapRegisterWindow(LPVOID address);
LPVOID MapPhysicalRange(DWORD physical, DWORD size);  // null on failure, nothing left reserved
LPVOID MapKernelRange(DWORD kernelAddress, DWORD size);
// A 4 KB page kept per (page, cached) pair; null when all slots hold other pages or the mapping
// fails (the slot then stays free).
LPVOID MapPhysicalPage(DWORD physical, DWORD cached);
// Physically contiguous memory addressed from the caller's space, uncached; the physical address
// is written through physicalOut. Released with FreePhysMemCompat.
LPVOID AllocPhysMemCompat(DWORD size, DWORD protect, DWORD alignmentMask, DWORD flags,
                          PDWORD physicalOut);
BOOL FreePhysMemCompat(LPVOID address);

#endif
