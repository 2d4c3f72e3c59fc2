// The kernel's fixed call entries. On the module an entry is a routine at a fixed kernel
// address that user code calls directly; the kernel sees the call fault into its trap page and
// dispatches it to the handle method it stands for.
#ifndef KV_PLATFORM_KENTRY_H
#define KV_PLATFORM_KENTRY_H

#include "platform/types.h"

// The entry for method `method` of handle API set `set`.
#define KERNEL_ENTRY_BASE 0xF0010000u
#define KERNEL_ENTRY(set, method) (KERNEL_ENTRY_BASE - 4u * (256u * (set) + (method)))

// Calls the entry at `address` with `count` 32-bit arguments in order (at most 8) and returns
// what it returns. On the module this is a plain call through the address.
KV_PLATFORM_API DWORD CallKernelEntry(DWORD address, const DWORD* args, DWORD count);

#endif
