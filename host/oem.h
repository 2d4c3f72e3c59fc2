// Extension points of the virtual module's OEM layer, for the host's own subsystems.
#pragma once

#include <cstdint>

#include "host/vmodule.h"
#include "platform/types.h"

namespace vm {

// A kernel I/O control served by a host subsystem (the gate is served by the OEM layer itself).
// Returns the I/O control's own result; fills the output as the control defines.
using IoControlHandler = BOOL (*)(uint32_t code, void* in, DWORD inSize, void* out, DWORD outSize,
                                  DWORD* bytesReturned);
KV_HOST_API void RegisterIoControl(uint32_t code, IoControlHandler handler);

// A KernelServiceTable slot that a host subsystem provides: the address of a kernel-mode routine
// that a kind 0 gate request may call. Slots 2 and 17 are the OEM layer's own.
KV_HOST_API void SetServiceSlot(int slot, uint32_t routineAddress);

// Called after privileged code writes the clock-configuration register (CP14 register 6) with
// the value written, so the clock manager's model can follow a frequency change.
using ClockConfigHandler = void (*)(uint32_t value);
KV_HOST_API void SetClockConfigHandler(ClockConfigHandler handler);

}  // namespace vm
