// The CAN interrupt routine's interface with the CAN driver: the configuration record, the shared
// area, the receive ring and its frame records. All of them lie in memory that the driver and the
// routine share; every address in them is a kernel-visible virtual address.
#ifndef KV_CANISR_CANISR_H
#define KV_CANISR_CANISR_H

#include "platform/types.h"

// Controller registers (SJA1000, PeliCAN mode), selected by writing the index to the address port.
#define SJA_CMR 1        // command (write)
#define SJA_CMR_RRB 0x04 //   release receive buffer
#define SJA_SR 2         // status (read)
#define SJA_SR_RBS 0x01  //   receive buffer status: a received frame is waiting
#define SJA_IR 3         // interrupt (read; reading clears every bit but RI)
#define SJA_IR_RI 0x01   //   receive interrupt
#define SJA_IR_EVENTS 0x0E  // transmit, error warning and data overrun interrupts
#define SJA_IER 4        // interrupt enable
#define SJA_RX_INFO 16   // receive frame information
#define SJA_RX_ID 17     // first identifier register
#define SJA_FI_FF 0x80   //   frame format: extended (29-bit identifier)
#define SJA_FI_RTR 0x40  //   remote transmission request
#define SJA_FI_DLC 0x0F  //   data length code

#define CANISR_MAX_INSTANCES 8
#define CANISR_IOCTL_CONFIGURE 0  // input: one CanIsrConfig, no output
#define CANISR_DEFAULT_DATA_PORT_OFFSET 2
// Controller interrupts are quiet for this many counts of the delay counter at entry.
#define CANISR_ENTRY_DELAY_COUNTS 420u
// Far more reads than any counter needs for that, even one that moves once per thousand reads.
#define CANISR_ENTRY_DELAY_MAX_READS (1u << 20)
// Frames taken from the controller in one interrupt at most: as many as its 64-byte receive FIFO
// holds of the shortest kind (3 bytes: a standard frame without data, or a remote frame). A
// controller that still reports a waiting frame after that is stuck or absent (every register
// reading 0xFF), or is being refilled faster than it is read; the routine stops, wakes the driver
// and records CANISR_PENDING_RX_BOUND in the slot's pendingFlags.
#define CANISR_MAX_FRAMES_PER_INTERRUPT 21u
// pendingFlags bit of the routine's own, above the controller's eight interrupt flags.
#define CANISR_PENDING_RX_BOUND 0x100u

// Passed with IOControl code 0. `sharedArea`, `delayCounter` and `dataPortOffset` are kept once
// for all instances (the last configuration wins); the other five per instance. A configuration
// without a shared area, port or ring, with a slot beyond 7, or whose ring head gives no capacity
// that fits the address space is refused and changes nothing.
struct CanIsrConfig {
  DWORD sharedArea;      // 16 words: word s = addressShadow of slot s, word s + 8 = pendingFlags
  DWORD addressPort;     // the controller's address port (16-bit accesses)
  DWORD sysIntr;         // logical interrupt to return when the driver must run
  DWORD rxRing;          // the instance's CanRxRing
  DWORD rxThreshold;     // queued frames from which a receive interrupt wakes the driver
  DWORD slot;            // 0 to 7: the instance's words in the shared area
  DWORD delayCounter;    // address of a free-running 32-bit counter, 0 = no entry delay
  DWORD dataPortOffset;  // data port distance from the address port, in 16-bit units
};

#define CANISR_SHADOW_WORD(slot) (slot)
#define CANISR_FLAGS_WORD(slot) ((slot) + 8)
#define CANISR_SHARED_WORDS 16

// One received frame, 32 bytes. `remote` is 1 for a remote frame; `length` is the frame's data
// length code as received (0 for a remote frame), of which at most 8 data bytes are carried.
struct CanFrame {
  DWORD extended;
  DWORD identifier;
  DWORD remote;
  WORD length;
  WORD reserved0;
  DWORD reserved1;
  DWORD reserved2;
  BYTE data[8];
};

// Head of the receive ring; `capacity` entries of CanFrame follow at CANRXRING_ENTRIES_OFFSET.
// The routine writes entries and `writeIndex`; the driver advances `readIndex`. The routine stores
// a frame only while two entries are free, so the ring holds at most capacity - 1 frames.
// The driver sets `capacity` before it configures the routine, which takes the ring's size from it
// then, once: a later head whose capacity differs takes no frame. Each side publishes through the
// platform's barriers: the routine writes an entry's bytes before the `writeIndex` that covers
// them, the driver reads the entries it takes before it advances `readIndex` past them.
struct CanRxRing {
  DWORD driverWord;      // the driver's, not touched by the routine
  DWORD capacity;
  DWORD writeIndex;
  DWORD readIndex;
  DWORD overflow;        // 1 when a frame had to be dropped; cleared by the driver
  BYTE driverArea[128];  // the driver's, not touched by the routine
};
#define CANRXRING_ENTRIES_OFFSET 148
#define CANRXRING_BYTES(capacity) (CANRXRING_ENTRIES_OFFSET + 32u * (capacity))

// The routine's exports, called by the kernel (LoadIntChainHandler, KernelLibIoControl, the
// interrupt chain, FreeIntChainHandler), never by an application.
KV_EXPORT DWORD CreateInstance(void);
KV_EXPORT void DestroyInstance(DWORD instance);
KV_EXPORT BOOL IOControl(DWORD instance, DWORD code, LPVOID inBuffer, DWORD inSize,
                         LPVOID outBuffer, DWORD outSize, LPDWORD bytesReturned);
KV_EXPORT DWORD ISRHandler(DWORD instance);

#ifdef __cplusplus
static_assert(sizeof(CanIsrConfig) == 32, "CanIsrConfig is 32 bytes");
static_assert(sizeof(CanFrame) == 32, "CanFrame is 32 bytes");
static_assert(offsetof(CanFrame, length) == 12 && offsetof(CanFrame, data) == 24,
              "CanFrame layout");
static_assert(sizeof(CanRxRing) == CANRXRING_ENTRIES_OFFSET, "ring entries follow the head");
static_assert(offsetof(CanRxRing, overflow) == 16, "CanRxRing layout");
#endif

#endif
