// The register accessors: the only way the system's code reaches a device register. On the
// module they are single loads and stores through a register window; on the host they reach the
// register model behind the window's physical address.
#ifndef KV_PLATFORM_REGISTERS_H
#define KV_PLATFORM_REGISTERS_H

#include "platform/types.h"

KV_PLATFORM_API UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg);
KV_PLATFORM_API USHORT READ_REGISTER_USHORT(volatile USHORT* reg);
KV_PLATFORM_API ULONG READ_REGISTER_ULONG(volatile ULONG* reg);
KV_PLATFORM_API void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value);
KV_PLATFORM_API void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value);
KV_PLATFORM_API void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value);

#endif
