// The DMA library: the 32 channels of the PXA DMA controller shared by every process through the
// named table "SorvaneDmaGlobals" and the named mutex "DMA_MUTEX", descriptor chains and
// transfers, and each channel's completion interrupt bound to an event of the calling process.
#ifndef KV_DMA_FERROX_H
#define KV_DMA_FERROX_H

#include "platform/types.h"

#define DMA_CHANNELS 32u
#define DMA_NO_REQUEST_LINE 255u
#define DMA_UNALLOCATED_LINE 0xFFFFFFFFu

// The controller's register block.
#define DMA_REGS_PHYSICAL 0x40000000u
#define DMA_REGS_SIZE 0x2000u
#define DMA_DCSR(ch) (0x000u + 4u * (ch))
#define DMA_DINT 0x0F0u
#define DMA_DRCMR_LOW(line) (0x100u + 4u * (line))            // lines 0 to 63
#define DMA_DRCMR_HIGH(line) (0x1100u + 4u * ((line) - 64u))  // lines from 64
#define DMA_DDADR(ch) (0x200u + 16u * (ch))
#define DMA_DSADR(ch) (0x204u + 16u * (ch))
#define DMA_DTADR(ch) (0x208u + 16u * (ch))
#define DMA_DCMD(ch) (0x20Cu + 16u * (ch))
#define DRCMR_MAPVLD 0x80u
#define DRCMR_CHLNUM 0x1Fu

// DCSR bits the library uses.
#define DCSR_RUN 0x80000000u
#define DCSR_NODESCFETCH 0x40000000u
#define DCSR_STOPIRQEN 0x20000000u
#define DCSR_EORIRQEN 0x10000000u
#define DCSR_EORSTOPEN 0x04000000u
#define DCSR_EORINT 0x00000200u
#define DCSR_STOPINTR 0x00000008u
#define DCSR_BUSERRINTR 0x00000001u

// DCMD bits the library interprets.
#define DCMD_INCSRCADDR 0x80000000u
#define DCMD_INCTRGADDR 0x40000000u
#define DCMD_RING_OPTION 0x08000000u   // descriptor building only; never reaches the controller
#define DCMD_LEN 0x00001FFFu
#define DCMD_DESCRIPTOR_MASK 0xF2E3DFFFu
#define DCMD_RING_MASK 0x40400000u

#define DMA_SHORT_MAX 8191u
#define DMA_CHUNK 0x1000u
#define DMA_RING_CHUNK 0x100000u
#define DMA_CHAIN_BYTES 0x10000u
#define DMA_CHAIN_DESCRIPTORS (DMA_CHAIN_BYTES / 16u)

// The caller's record of a data buffer or a descriptor chain's memory.
struct DmaBuffer {
  DWORD physAddr;
  DWORD virtAddr;
};
static_assert(sizeof(DmaBuffer) == 8, "DmaBuffer is two 32-bit words");

// One transfer descriptor as the controller reads it (16-byte aligned in the chain memory).
struct DmaDescriptor {
  DWORD next;
  DWORD source;
  DWORD target;
  DWORD command;
};
static_assert(sizeof(DmaDescriptor) == 16, "a descriptor is four 32-bit words");

// The table every process maps: "SorvaneDmaGlobals", 1152 bytes.
#define DMA_TABLE_NAME TEXT("SorvaneDmaGlobals")
#define DMA_MUTEX_NAME TEXT("DMA_MUTEX")
#define DMA_MUTEX_WAIT_MS 5000u
#define DMA_LABEL_BYTES 32u
struct DmaSharedTable {
  BYTE usageLabel[DMA_CHANNELS][DMA_LABEL_BYTES];  // free while byte 0 is zero
  DWORD requestLine[DMA_CHANNELS];                 // as allocated; DMA_UNALLOCATED_LINE when free
};
static_assert(sizeof(DmaSharedTable) == 1152, "the shared table is 1152 bytes");

// This process's state: zero at load.
struct DmaProcessState {
  DWORD extraLines;                  // 11 on the PXA27x, 38 on the others
  DWORD chanSysIntr[DMA_CHANNELS];
  HANDLE chanEvent[DMA_CHANNELS];
  HANDLE chanIsrHandle[DMA_CHANNELS];
  volatile ULONG* regs;
  DmaSharedTable* view;
  HANDLE mappingHandle;
  HANDLE mutexHandle;
  BYTE chanIrqReady[DMA_CHANNELS];   // the channel's interrupt setup completed every step
};

DmaProcessState& DmaState();

// Register access through the mapped window.
DWORD DmaRead(DWORD offset);
void DmaWrite(DWORD offset, DWORD value);
// The DRCMR offset of a request line, or 0 for a line outside both blocks.
DWORD DmaRouteOffset(DWORD line);

// DMA_MUTEX around the shared table's writers other than allocation: taken for at most
// DMA_MUTEX_WAIT_MS; TRUE when held (then DmaUnlockTable releases it).
BOOL DmaLockTable();
void DmaUnlockTable();

// The channel's completion interrupt (interrupts.cpp).
BOOL DmaSetupChannelInterrupt(DWORD channel);
void DmaCompleteChannelInterrupt(DWORD channel);
void DmaTeardownChannelInterrupt(DWORD channel);

// Exports.
KV_EXPORT void DMAInit(void);
KV_EXPORT void DMADeInit(void);
KV_EXPORT LONG DMAAllocChannelEx(DWORD requestLine, DWORD priorityClass);
KV_EXPORT LONG DMAAllocChannel(DWORD requestLine);
KV_EXPORT void DMAReleaseChannel(DWORD channel);
KV_EXPORT void DMAReleaseDevice(DWORD requestLine);
KV_EXPORT DWORD DMAGetChannelUsage(DWORD channel, BYTE* buffer, DWORD size);
KV_EXPORT void DMASetChannelUsage(DWORD channel, const BYTE* label, DWORD size);
KV_EXPORT void DMAGetLibVersion(DWORD* major, DWORD* minor, DWORD* build);
KV_EXPORT BOOL DMAAllocBuffer(DmaBuffer* buffer, DWORD size);
KV_EXPORT BOOL DMAFreeBuffer(DmaBuffer* buffer);
KV_EXPORT BOOL DMACreateTransferDescriptors(DWORD source, DWORD target, DWORD length,
                                            DWORD command, BOOL loop, DmaBuffer* chain);
KV_EXPORT BOOL DMADestroyTransferDescriptors(DmaBuffer* chain);
KV_EXPORT void _DMAStartTransfer(DWORD channel, DmaBuffer* chain, DWORD dcsrFlags);
KV_EXPORT LONG DMAStartTransferEx(DWORD channel, DmaBuffer* chain, DWORD dcsrFlags, BOOL wait);
KV_EXPORT void DMAStartShortTransfer(DWORD channel, DWORD source, DWORD target, DWORD length,
                                     DWORD command, DWORD dcsrFlags);
KV_EXPORT LONG DMAStartShortTransferEx(DWORD channel, DWORD source, DWORD target, DWORD length,
                                       DWORD command, DWORD dcsrFlags, BOOL wait);
KV_EXPORT void DMAStopTransfer(DWORD channel);
KV_EXPORT void DMAWaitTransferEnd(DWORD channel);
KV_EXPORT DWORD DMAGetLen(DWORD channel);
KV_EXPORT BOOL DMAGetTrgSrcAdd(DWORD channel, DWORD* target, DWORD* source);

#endif
