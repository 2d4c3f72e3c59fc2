// Processor instructions the board-support core issues, one routine each. Reading the main ID
// or the clock configuration, and writing the status word's control field, are privileged:
// from user mode they are reported as faults by the module and have no effect.
#ifndef KV_PLATFORM_CPU_H
#define KV_PLATFORM_CPU_H

#include "platform/types.h"

#define ARM_MODE_MASK 0x1Fu
#define ARM_MODE_USER 0x10u
#define ARM_MODE_SYSTEM 0x1Fu
#define ARM_CPSR_IRQ_MASK 0x80u

KV_PLATFORM_API DWORD ArmReadCpsr(void);                   // MRS r0, CPSR
KV_PLATFORM_API void ArmWriteCpsrControl(DWORD value);     // MSR CPSR_c, r0
KV_PLATFORM_API DWORD ArmReadMainId(void);                 // MRC p15, 0, r0, c0, c0, 0
KV_PLATFORM_API DWORD ArmReadClockConfig(void);            // MRC p14, 0, r0, c6, c0, 0
KV_PLATFORM_API void ArmWriteClockConfig(DWORD value);     // MCR p14, 0, r0, c6, c0, 0

#endif
