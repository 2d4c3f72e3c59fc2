// The DMA controller model as tests and tools drive it: the transfer bandwidth on module time,
// the peripherals' request lines and end-of-receive, injected bus errors, and a settle call that
// brings the model to "now" and its interrupt line up to date.
//
// Host code (C++17). The system's libraries never include this header.
#pragma once

#include <cstdint>

#include "host/vmodule.h"

namespace vm {

constexpr uint32_t kDmaBase = 0x40000000u;
constexpr uint32_t kDmaIrq = 25;
constexpr uint32_t kDmaChannels = 32;
// A transfer moves one byte per this many nanoseconds of module time (200 MB/s).
constexpr uint32_t kDmaDefaultNsPerByte = 5;

// Module time per byte for every channel, in all attached processes; 0 moves every transfer at
// once. Back to kDmaDefaultNsPerByte at Boot.
KV_HOST_API void DmaSetNsPerByte(uint32_t nanoseconds);
// Module time a transfer of `bytes` takes at the current bandwidth.
KV_HOST_API uint64_t DmaTransferNs(uint32_t bytes);

// A peripheral's request line (0 to 127). A flow-controlled channel (DCMD FLOWSRC or FLOWTRG) that
// the line is routed to (DRCMR) moves bytes only while the line is asserted.
KV_HOST_API void DmaSetRequestLine(uint32_t line, bool asserted);
// The peripheral on `line` ends its transfer early (a receive that ran short): the channel routed
// to it gets EORINT, and stops (EORSTOPEN) or goes on with its next descriptor (EORJMPEN).
KV_HOST_API void DmaEndOfReceive(uint32_t line);

// Accesses of any channel to [physical, physical + size) fail with a bus error (BUSERRINTR, the
// channel stops). Size 0 removes the range.
KV_HOST_API void DmaInjectBusError(uint32_t physical, uint32_t size);

// Brings every channel to the module's "now" and drives IRQ 25 from DINT in this process.
KV_HOST_API void DmaSettle();
// A channel's registers as the model last left them, without bringing it to "now" (nothing
// moves: an inspector's view). All zero for a channel number of 32 or more.
struct DmaChannelRegisters {
  uint32_t dcsr = 0, ddadr = 0, dsadr = 0, dtadr = 0, dcmd = 0;
};
KV_HOST_API DmaChannelRegisters DmaPeekChannel(uint32_t channel);
// Bytes the controller has moved since Boot, over all channels and processes.
KV_HOST_API uint64_t DmaBytesMoved();

}  // namespace vm
