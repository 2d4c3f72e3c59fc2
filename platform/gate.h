// The OEM layer's privileged-call gate: the request records handed to the kernel I/O control
// IOCTL_KALVERO_PRIVILEGED_CALL and the KernelServiceTable it hands out. Every word is a
// little-endian 32-bit value; addresses are 32-bit by contract.
#ifndef KV_PLATFORM_GATE_H
#define KV_PLATFORM_GATE_H

#include "platform/types.h"

// Request kinds (word 0 of every request).
#define GATE_REQUEST_CALL 0u       // {0, function, arguments...}: run function in kernel mode
#define GATE_REQUEST_COPY 1u       // {1, destination, source, size, flags}: virtual copy
#define GATE_REQUEST_TABLE 2u      // {2}: fetch the KernelServiceTable

#define GATE_CALL_MAX_ARGS 8u
#define GATE_CALL_BYTES(n) (8u + 4u * (n))   // input size of a kind 0 request with n arguments
#define GATE_COPY_BYTES 20u
#define GATE_TABLE_REQUEST_BYTES 4u
#define GATE_OUTPUT_BYTES 4u                  // output word of kinds 0 and 1

// KernelServiceTable: 50 slots of kernel-mode routine addresses, slot n at byte offset 4 * n;
// a slot the OEM layer does not provide is 0.
#define KERNEL_SERVICE_SLOTS 50u
#define KERNEL_SERVICE_TABLE_BYTES 200u
#define KERNEL_SERVICE_ALLOC_PHYS_MEM 2u   // AllocPhysMem(size, protect, alignMask, flags, physOut)
#define KERNEL_SERVICE_FREE_PHYS_MEM 17u   // FreePhysMem(kernelAddress)

struct KernelServiceTable {
  DWORD slot[KERNEL_SERVICE_SLOTS];
};

// Kind 0. Only the first 8 + 4 * n bytes are sent.
struct GateCallRequest {
  DWORD kind;
  DWORD function;
  DWORD args[GATE_CALL_MAX_ARGS];
};

// Kind 1.
struct GateCopyRequest {
  DWORD kind;
  DWORD destination;   // reserved address in the caller's space
  DWORD source;        // physical address >> 8 with PAGE_PHYSICAL, else a kernel address
  DWORD size;
  DWORD flags;
};

static_assert(sizeof(KernelServiceTable) == KERNEL_SERVICE_TABLE_BYTES, "service table is 200 bytes");
static_assert(sizeof(GateCallRequest) == GATE_CALL_BYTES(GATE_CALL_MAX_ARGS), "kind 0 record");
static_assert(sizeof(GateCopyRequest) == GATE_COPY_BYTES, "kind 1 record is 20 bytes");

#endif
