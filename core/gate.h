// Records of the OEM layer's privileged-call gate, as the core issues them: little-endian 32-bit
// words handed to the kernel I/O control as its input buffer.
#ifndef KV_CORE_GATE_H
#define KV_CORE_GATE_H

#include "platform/types.h"

#define GATE_KIND_CALL 0u   // run a function in kernel mode: {0, function, arguments...}
#define GATE_KIND_COPY 1u   // virtual copy on the caller's behalf: {1, dst, src, size, flags}
#define GATE_KIND_TABLE 2u  // fetch the KernelServiceTable: {2}

#define GATE_CALL_MAX_ARGUMENTS 8u
#define GATE_CALL_BYTES(n) (8u + 4u * (n))

struct GateCallRequest {
  DWORD kind;
  DWORD function;
  DWORD arguments[GATE_CALL_MAX_ARGUMENTS];
};

struct GateCopyRequest {
  DWORD kind;
  DWORD destination;
  DWORD source;
  DWORD size;
  DWORD protect;
};

#define KERNEL_SERVICE_SLOTS 50u

// The OEM layer's kernel-mode service routines, slot n at byte offset 4 * n; 0 where absent.
struct KernelServiceTable {
  DWORD slot[KERNEL_SERVICE_SLOTS];
};

static_assert(sizeof(GateCallRequest) == GATE_CALL_BYTES(GATE_CALL_MAX_ARGUMENTS),
              "a kind 0 request is 8 + 4 * n bytes");
static_assert(GATE_CALL_BYTES(1) == 12 && GATE_CALL_BYTES(5) == 28, "kind 0 request sizes");
static_assert(sizeof(GateCopyRequest) == 20, "a kind 1 request is 20 bytes");
static_assert(sizeof(KernelServiceTable) == 200, "the KernelServiceTable is 200 bytes");

#endif
