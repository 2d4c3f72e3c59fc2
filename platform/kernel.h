// Kernel and OEM-layer calls of the module's operating system that the system's code makes:
// address reservations, virtual copy, physical memory, the kernel I/O control, debug output, sleep.
#ifndef KV_PLATFORM_KERNEL_H
#define KV_PLATFORM_KERNEL_H

#include "platform/types.h"

// VirtualAlloc / VirtualFree
#define MEM_COMMIT 0x1000
#define MEM_RESERVE 0x2000
#define MEM_DECOMMIT 0x4000
#define MEM_RELEASE 0x8000
#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_NOCACHE 0x200
#define PAGE_PHYSICAL 0x400

KV_PLATFORM_API LPVOID VirtualAlloc(LPVOID address, DWORD size, DWORD allocationType, DWORD protect);
KV_PLATFORM_API BOOL VirtualFree(LPVOID address, DWORD size, DWORD freeType);
// Maps physical pages (PAGE_PHYSICAL set: source = physical address >> 8) or kernel pages
// (source = kernel virtual address) into a reservation of the calling process.
KV_PLATFORM_API BOOL VirtualCopy(LPVOID destination, LPVOID source, DWORD size, DWORD protect);

// Physically contiguous memory from the kernel's pool; returns a kernel virtual address and
// writes the physical address through physicalOut.
KV_PLATFORM_API LPVOID AllocPhysMem(DWORD size, DWORD protect, DWORD alignmentMask, DWORD flags,
                                    PDWORD physicalOut);
KV_PLATFORM_API BOOL FreePhysMem(LPVOID kernelAddress);

// A kernel-visible mapping of physical pages (source = physical address >> 8), made once per
// range and kept; privileged code only.
KV_PLATFORM_API LPVOID CreateStaticMapping(DWORD physicalShr8, DWORD size);
// Sets page attributes (cache and buffer bits under mask) of a range the caller mapped.
KV_PLATFORM_API BOOL VirtualSetAttributes(LPVOID address, DWORD size, DWORD newFlags, DWORD mask,
                                          LPDWORD oldFlags);

// The kernel I/O control to the OEM layer.
KV_PLATFORM_API BOOL KernelIoControl(DWORD ioControlCode, LPVOID inBuffer, DWORD inSize,
                                     LPVOID outBuffer, DWORD outSize, LPDWORD bytesReturned);

// The OEM layer's privileged-call gate: device type 0x101, function 2100, buffered, any access.
#define IOCTL_KALVERO_PRIVILEGED_CALL 0x010120D0u

// Debug output: a wide-character printf-style format (%d %u %x %X %s %S %c %p, widths, l/h).
KV_PLATFORM_API void NKDbgPrintfW(LPCWSTR format, ...);
KV_PLATFORM_API void OutputDebugStringW(LPCWSTR text);

// Closes any kernel object handle (events, mappings, mutexes, files, find handles).
KV_PLATFORM_API BOOL CloseHandle(HANDLE handle);

KV_PLATFORM_API void Sleep(DWORD milliseconds);
KV_PLATFORM_API DWORD GetTickCount(void);

#endif
