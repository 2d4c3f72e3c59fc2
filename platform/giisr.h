// The platform's generic installable interrupt routine, "ISRHandler" in "giisr.dll": chained onto
// a processor interrupt line, it reads one port and answers its logical interrupt when the
// port's masked bits are set, else passes the interrupt down the chain. It is configured per
// instance with a GIISR_INFO record through KernelLibIoControl(handler, IOCTL_GIISR_INFO, ...).
#ifndef KV_PLATFORM_GIISR_H
#define KV_PLATFORM_GIISR_H

#include "platform/types.h"

#define GIISR_DLL_NAME TEXT("giisr.dll")
#define GIISR_HANDLER_NAME TEXT("ISRHandler")
#define IOCTL_GIISR_INFO 0x100u

typedef struct {
  DWORD SysIntr;     // answered when the port's masked bits are set
  BOOL CheckPort;    // FALSE: answer SysIntr without reading the port
  BOOL PortIsIO;     // I/O space port (on ARM the same as a memory-mapped one)
  BOOL UseMaskReg;   // TRUE: the mask is read from MaskAddr instead of taken from Mask
  DWORD PortAddr;    // kernel-visible address of the port
  DWORD PortSize;    // 1, 2 or 4 bytes
  DWORD Mask;
  DWORD MaskAddr;
} GIISR_INFO;
typedef GIISR_INFO* PGIISR_INFO;
static_assert(sizeof(GIISR_INFO) == 32, "GIISR_INFO is eight 32-bit words");

#endif
