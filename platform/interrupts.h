// Interrupts as the kernel offers them to drivers: logical interrupts (SYSINTR numbers) bound to
// events, installable interrupt routines chained onto a processor interrupt line, and the contract
// such a routine library implements.
#ifndef KV_PLATFORM_INTERRUPTS_H
#define KV_PLATFORM_INTERRUPTS_H

#include "platform/types.h"

// Logical interrupt numbers with a fixed meaning. An interrupt routine returns SYSINTR_NOP when
// there is nothing to signal, SYSINTR_CHAIN to let the next routine on the line look at it; the
// kernel hands out numbers from SYSINTR_FIRMWARE up to (not including) SYSINTR_MAXIMUM.
#define SYSINTR_NOP 0u
#define SYSINTR_CHAIN 3u
#define SYSINTR_DEVICES 8u
#define SYSINTR_FIRMWARE (SYSINTR_DEVICES + 8u)
#define SYSINTR_MAXIMUM (SYSINTR_DEVICES + 64u)
#define SYSINTR_UNDEFINED 0xFFFFFFFFu

// Logical-interrupt requests to the OEM layer through KernelIoControl (device 0x101, buffered,
// any access). Request (function 38): input {SYSINTR_UNDEFINED, flags, irq} (12 bytes) or the
// older form {irq} (4 bytes); output the new SYSINTR (4 bytes). Release (function 54): input the
// SYSINTR (4 bytes), no output.
#define IOCTL_HAL_REQUEST_SYSINTR 0x01010098u
#define IOCTL_HAL_RELEASE_SYSINTR 0x010100D8u
#define SYSINTR_REQUEST_TRANSLATE 8u  // flags of the 12-byte form: map the given irq

// Binds a logical interrupt to an event: when an interrupt routine returns `sysIntr`, the kernel
// masks the line and signals `event`; InterruptDone unmasks it again. InterruptDisable masks the
// line and unbinds the event.
KV_PLATFORM_API BOOL InterruptInitialize(DWORD sysIntr, HANDLE event, LPVOID data, DWORD size);
KV_PLATFORM_API void InterruptDone(DWORD sysIntr);
KV_PLATFORM_API void InterruptDisable(DWORD sysIntr);

// Loads an installable interrupt routine library into the kernel ("Name.dll"), creates an instance
// (CreateInstance, when the library has it) and chains its routine `handlerName` onto `irq`.
// Returns the handle for KernelLibIoControl and FreeIntChainHandler, or null.
KV_PLATFORM_API HANDLE LoadIntChainHandler(LPCWSTR libraryName, LPCWSTR handlerName, DWORD irq);
// Unchains the routine, destroys its instance (DestroyInstance) and unloads the library.
KV_PLATFORM_API BOOL FreeIntChainHandler(HANDLE handler);
// Calls the instance's IOControl with the given buffers and returns its result.
KV_PLATFORM_API BOOL KernelLibIoControl(HANDLE handler, DWORD code, LPVOID inBuffer, DWORD inSize,
                                        LPVOID outBuffer, DWORD outSize, LPDWORD bytesReturned);

// What an installable interrupt routine library exports. The kernel calls these, never an
// application; the routine itself runs at interrupt level and makes no kernel call.
typedef DWORD (*PFN_ISR_CREATE_INSTANCE)(void);
typedef void (*PFN_ISR_DESTROY_INSTANCE)(DWORD instance);
typedef BOOL (*PFN_ISR_IOCONTROL)(DWORD instance, DWORD code, LPVOID inBuffer, DWORD inSize,
                                  LPVOID outBuffer, DWORD outSize, LPDWORD bytesReturned);
typedef DWORD (*PFN_ISR_HANDLER)(DWORD instance);

// The start of the kernel's statically mapped, cached view of RAM (virtual 0x80000000 on the
// module). At least KERNEL_CACHED_REGION_MIN_BYTES of it can be read.
#define KERNEL_CACHED_REGION_MIN_BYTES (256u * 1024u)
KV_PLATFORM_API const volatile DWORD* KernelCachedRegionBase(void);

#endif
