// The platform's local heap: the working areas of the libraries that allocate (the cloud client).
#ifndef KV_PLATFORM_HEAP_H
#define KV_PLATFORM_HEAP_H

#include "platform/types.h"

typedef void* HLOCAL;

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// A fixed block of `bytes` bytes (zeroed with LMEM_ZEROINIT), or null with the last error
// ERROR_NOT_ENOUGH_MEMORY.
KV_PLATFORM_API HLOCAL LocalAlloc(UINT flags, UINT bytes);
// Releases a block of LocalAlloc (null is allowed); returns null.
KV_PLATFORM_API HLOCAL LocalFree(HLOCAL block);

#endif
