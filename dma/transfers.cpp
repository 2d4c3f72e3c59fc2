// Memory for transfers, descriptor chains, and starting, stopping and watching transfers.
#include <string.h>

#include "core/core.h"
#include "dma/ferrox.h"
#include "platform/kernel.h"
#include "platform/sync.h"

namespace {

#define DMA_BUFFER_PROTECT 0x204u   // uncached, read/write

DmaProcessState& St() { return DmaState(); }

// Every start re-asserts the route of the channel's request line from the shared table.
void Reroute(DWORD channel, DWORD line) {
  DWORD route = DmaRouteOffset(line);
  if (route) DmaWrite(route, channel | DRCMR_MAPVLD);
}

void RewriteDcsr(DWORD channel, DWORD set, DWORD clear) {
  DmaWrite(DMA_DCSR(channel), (DmaRead(DMA_DCSR(channel)) | set) & ~clear);
}

// Waits for the channel's completion interrupt. FALSE (with the message) when the wait cannot
// end: the channel's interrupt was never fully set up, or the wait failed.
BOOL WaitForCompletion(DWORD channel) {
  DmaProcessState& s = St();
  if (s.chanIrqReady[channel] && WaitForSingleObject(s.chanEvent[channel], INFINITE) == WAIT_OBJECT_0)
    return TRUE;
  NKDbgPrintfW(TEXT("DMA: Wait faild dma channel %d\r\n"), channel);
  return FALSE;
}

// After a wait that ended: the stop interrupt is disabled again (the rewrite also clears the
// channel's write-1-to-clear causes as read) and the interrupt is completed, so it can fire again.
void FinishWait(DWORD channel) {
  RewriteDcsr(channel, 0, DCSR_STOPIRQEN);
  DmaCompleteChannelInterrupt(channel);
}

// A transfer without descriptors: the route, the channel stopped and set for it, the block
// programmed into the registers, then RUN.
void StartShort(DWORD channel, DWORD line, DWORD source, DWORD target, DWORD length, DWORD command,
                DWORD dcsrFlags) {
  Reroute(channel, line);
  DmaWrite(DMA_DCSR(channel), DCSR_NODESCFETCH);
  DmaWrite(DMA_DSADR(channel), source);
  DmaWrite(DMA_DTADR(channel), target);
  DmaWrite(DMA_DCMD(channel), length | command);
  DmaWrite(DMA_DCSR(channel), dcsrFlags | DCSR_RUN | DCSR_NODESCFETCH);
}

}  // namespace

BOOL DMAAllocBuffer(DmaBuffer* buffer, DWORD size) {
  DWORD physical = 0;
  LPVOID address = AllocPhysMemCompat(size, DMA_BUFFER_PROTECT, 0, 0, &physical);
  buffer->physAddr = physical;
  buffer->virtAddr = static_cast<DWORD>(reinterpret_cast<uintptr_t>(address));
  return address != NULL;
}

BOOL DMAFreeBuffer(DmaBuffer* buffer) {
  if (!FreePhysMemCompat(reinterpret_cast<LPVOID>(static_cast<uintptr_t>(buffer->virtAddr))))
    return FALSE;
  buffer->physAddr = 0;
  buffer->virtAddr = 0;
  return TRUE;
}

BOOL DMACreateTransferDescriptors(DWORD source, DWORD target, DWORD length, DWORD command,
                                  BOOL loop, DmaBuffer* chain) {
  bool ring = (command & DCMD_RING_OPTION) != 0;
  DWORD limit = ring ? DMA_RING_CHUNK : DMA_CHUNK;
  DWORD masked = command & (ring ? DCMD_RING_MASK : DCMD_DESCRIPTOR_MASK);
  if (ring) length &= ~7u;
  // Memory the library allocates holds 4096 descriptors: a longer chain is refused before
  // anything is allocated or written.
  DWORD descriptors = length / limit + (length % limit ? 1u : 0u);
  if (chain->physAddr == 0 && descriptors > DMA_CHAIN_DESCRIPTORS) return FALSE;
  if (chain->physAddr == 0) DMAAllocBuffer(chain, DMA_CHAIN_BYTES);
  if (chain->virtAddr == 0) {
    NKDbgPrintfW(TEXT("ERROR: DMALib: AllocPhysMemCompat faild \r\n"));
    return FALSE;
  }
  if (length == 0) return TRUE;
  DmaDescriptor* d = reinterpret_cast<DmaDescriptor*>(static_cast<uintptr_t>(chain->virtAddr));
  DWORD offset = 0;
  DWORD remaining = length;
  while (remaining) {
    DWORD chunk = remaining < limit ? remaining : limit;
    d->next = chain->physAddr + offset + 16u;
    d->source = source;
    d->target = target;
    d->command = masked | chunk;
    if (masked & DCMD_INCSRCADDR) source += chunk;
    if (masked & DCMD_INCTRGADDR) target += chunk;
    remaining -= chunk;
    if (remaining == 0) d->next = (loop || ring) ? chain->physAddr : 1u;
    offset += 16u;
    ++d;
  }
  return TRUE;
}

BOOL DMADestroyTransferDescriptors(DmaBuffer* chain) {
  BOOL released = FreePhysMemCompat(reinterpret_cast<LPVOID>(static_cast<uintptr_t>(chain->virtAddr)));
  chain->physAddr = 0;
  chain->virtAddr = 0;
  return released;
}

void _DMAStartTransfer(DWORD channel, DmaBuffer* chain, DWORD dcsrFlags) {
  if (channel >= DMA_CHANNELS) return;
  DWORD line = St().view->requestLine[channel];
  DmaWrite(DMA_DCSR(channel), 0);
  DmaWrite(DMA_DDADR(channel), chain->physAddr);
  Reroute(channel, line);
  DmaWrite(DMA_DCSR(channel), dcsrFlags | DCSR_RUN);
}

LONG DMAStartTransferEx(DWORD channel, DmaBuffer* chain, DWORD dcsrFlags, BOOL wait) {
  if (channel >= DMA_CHANNELS) return -1;
  DmaProcessState& s = St();
  DWORD line = s.view->requestLine[channel];
  if (wait && !s.chanIsrHandle[channel]) DmaSetupChannelInterrupt(channel);
  Reroute(channel, line);
  RewriteDcsr(channel, DCSR_EORINT, 0);
  DmaWrite(DMA_DDADR(channel), chain->physAddr);
  DmaWrite(DMA_DCSR(channel), dcsrFlags | DCSR_RUN | DCSR_EORSTOPEN);
  if (!wait) return 1;
  // A channel whose interrupt is not set up would never be woken, and an enabled stop that no
  // routine answers would hold IRQ 25 for every channel: nothing is enabled, the wait fails.
  // BUSERRINTR is written as 0: written back as read it would be cleared, and a chain that
  // failed at once would pass the bus-error test after the wait.
  if (s.chanIrqReady[channel])
    RewriteDcsr(channel, DCSR_STOPIRQEN | DCSR_EORIRQEN, DCSR_BUSERRINTR);
  if (!WaitForCompletion(channel)) return -1;
  DWORD dcsr = DmaRead(DMA_DCSR(channel));
  if (dcsr & DCSR_BUSERRINTR) {
    NKDbgPrintfW(TEXT("DMA ERROR: bus error channel %d  dcsr: %x\r\n"), channel, dcsr);
    FinishWait(channel);  // later waits on the channel rely on a completed interrupt
    return -1;
  }
  FinishWait(channel);
  return 1;
}

void DMAStartShortTransfer(DWORD channel, DWORD source, DWORD target, DWORD length, DWORD command,
                           DWORD dcsrFlags) {
  if (channel >= DMA_CHANNELS || length > DMA_SHORT_MAX) return;
  StartShort(channel, St().view->requestLine[channel], source, target, length, command, dcsrFlags);
}

LONG DMAStartShortTransferEx(DWORD channel, DWORD source, DWORD target, DWORD length, DWORD command,
                             DWORD dcsrFlags, BOOL wait) {
  if (channel >= DMA_CHANNELS || length > DMA_SHORT_MAX) return -1;
  DmaProcessState& s = St();
  DWORD line = s.view->requestLine[channel];
  if (wait && !s.chanIsrHandle[channel]) DmaSetupChannelInterrupt(channel);
  StartShort(channel, line, source, target, length, command, dcsrFlags);
  if (!wait) return 1;
  if (s.chanIrqReady[channel]) RewriteDcsr(channel, DCSR_STOPIRQEN, 0);
  if (!WaitForCompletion(channel)) return -1;
  FinishWait(channel);
  return 1;
}

void DMAStopTransfer(DWORD channel) {
  if (channel >= DMA_CHANNELS) return;
  RewriteDcsr(channel, 0, DCSR_RUN);
}

void DMAWaitTransferEnd(DWORD channel) {
  if (channel >= DMA_CHANNELS) return;
  while (!(DmaRead(DMA_DCSR(channel)) & DCSR_STOPINTR)) {
  }
}

DWORD DMAGetLen(DWORD channel) {
  if (!St().regs || channel >= DMA_CHANNELS) return 0;
  return DmaRead(DMA_DCMD(channel)) & DCMD_LEN;
}

BOOL DMAGetTrgSrcAdd(DWORD channel, DWORD* target, DWORD* source) {
  if (!St().regs || channel >= DMA_CHANNELS) return FALSE;
  *target = DmaRead(DMA_DTADR(channel));
  *source = DmaRead(DMA_DSADR(channel));
  return TRUE;
}
