// Internal interface of the virtual module's kernel: the shared segment, its locks and the
// per-process tables. Only host/kernel/*.cpp include this.
#pragma once

#include <atomic>
#include <mutex>

#include <pthread.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/device.h"
#include "host/sync/process_lock.h"
#include "host/vmodule.h"
#include "platform/types.h"

namespace vm {
namespace kernel {

constexpr uint32_t kPageSize = 0x1000;
constexpr uint32_t kPageMask = kPageSize - 1;

// Last-error codes the kernel sets.
constexpr DWORD kErrorAccessDenied = 5;
constexpr DWORD kErrorNotEnoughMemory = 8;
constexpr DWORD kErrorNotSupported = 50;
constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorInvalidAddress = 487;

// One named state record of a register model, inside the device-state area.
struct DirEntry {
  char name[48];
  uint32_t offset;   // from the segment start
  uint32_t size;
};

// A block of AllocPhysMem's pool. It goes back to the pool when the kernel's hold is released
// and no caller mapping of any of its pages is left.
struct PoolBlock {
  uint32_t firstPage;     // page index within the pool
  uint32_t pages;         // 0: slot unused
  uint32_t kernelHold;    // 1 until FreePhysMem
  uint32_t mappedPages;   // caller pages (VirtualCopy) that map this block, over all processes
};

// A register of the plain register file: word address | 1 (0 = empty), value.
struct RegFileEntry {
  uint32_t key;
  uint32_t value;
};

constexpr uint32_t kSegmentMagic = 0x4B564D53;  // "KVMS"
constexpr uint32_t kSegmentVersion = 3;   // 3: process locks carry identityChanges
constexpr uint32_t kMaxDirEntries = 96;
constexpr uint32_t kMaxPoolBlocks = 1024;
constexpr uint32_t kRegFileCapacity = 8192;    // power of two
constexpr uint32_t kDeviceAreaSize = 2u << 20;

// The segment starts with this header. Everything in it is plain data (offsets, no pointers),
// so each attached process reads it at its own mapping address.
struct SegmentHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t fileSize;

  // Layout (offsets from the segment start).
  uint32_t regFileOffset;
  uint32_t poolOwnersOffset;   // uint16_t per pool page: owning block slot + 1, 0 = free
  uint32_t deviceOffset;
  uint32_t deviceSize;
  uint32_t deviceUsed;
  uint32_t ramOffset;          // SDRAM, then the internal SRAM right after it

  // Configuration words.
  char segmentName[128];
  uint32_t mainId;
  uint32_t clockConfigAtReset;
  uint32_t osMajor, osMinor, osBuild;
  uint32_t ramBase, ramSize;
  uint32_t sramBase, sramSize;
  uint32_t poolOffset, poolSize;
  uint32_t serviceTableBytes;
  uint32_t missingSlots[2];    // bit n: slot n is left 0
  uint32_t virtualTime;
  uint32_t trace;              // ModuleConfig::trace of the booting process

  // Processor state shared by all threads: CP14 register 6.
  uint32_t clockConfig;

  // The module's clock.
  uint64_t bootMonotonicNs;
  int64_t realOffsetNs;        // AdvanceTime on the real clock
  uint64_t virtualNs;

  // stateLock guards the directory, the pool, the clock and the CP14 word; deviceLock
  // (recursive) serialises register models and the register file. Both are process locks: a
  // process that dies holding one leaves it to the next process that asks.
  ProcessLock stateLock;
  ProcessLock deviceLock;

  uint32_t dirCount;
  DirEntry dir[kMaxDirEntries];
  uint32_t regFileUsed;
  uint32_t regFileFullReported;
  PoolBlock blocks[kMaxPoolBlocks];
};

extern std::atomic<SegmentHeader*> g_header;   // this process's mapping of the header; null: none
SegmentHeader* HeaderOrBoot();
// Maps the default module when nothing has booted yet; never null afterwards.
inline SegmentHeader* Header() {
  SegmentHeader* h = g_header.load(std::memory_order_acquire);
  return h ? h : HeaderOrBoot();
}
uint8_t* SegmentBase();
int SegmentFd();
// This process's mapping of all memory (the kernel's view): SDRAM, then the internal SRAM.
uint8_t* RamHost();
uint32_t MemorySize();           // SDRAM and SRAM bytes
// Where [physical, physical + size) lies in the memory mapping, when it lies in one memory.
bool MemoryOffset(uint32_t physical, uint32_t size, uint32_t* offset);
uint32_t MemoryPhysical(uint32_t offset);   // the inverse, for an offset below MemorySize()
bool BootedHere();               // this process booted the segment (not attached)
bool SegmentMapped();            // a segment is mapped (without booting one)
// Taken by Boot, Attach and Shutdown. A host thread of this process that reaches into the
// segment on its own (not inside a caller's access) holds it, so that the segment cannot be
// unmapped under it.
std::recursive_mutex& MappingLock();

// The segment's process-shared locks, recovered from a holder that died.
void LockSegment(ProcessLock* m);
void UnlockSegment(ProcessLock* m);
class SegmentLock {
 public:
  explicit SegmentLock(ProcessLock* m) : m_(m) { LockSegment(m_); }
  ~SegmentLock() { UnlockSegment(m_); }
  SegmentLock(const SegmentLock&) = delete;
  SegmentLock& operator=(const SegmentLock&) = delete;
 private:
  ProcessLock* m_;
};
struct StateLock : SegmentLock {
  StateLock() : SegmentLock(&Header()->stateLock) {}
};
struct DeviceLock : SegmentLock {
  DeviceLock() : SegmentLock(&Header()->deviceLock) {}
};

// Trace and reports (log.cpp).
void TraceRegister(bool write, uint32_t physical, uint32_t value, unsigned width);
void TraceGate(uint32_t kind, uint32_t inSize, const std::string& words);
void TraceKernelCall(uint32_t result, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ClearLogs();            // trace, debug output, guest errors
// The module's recent history in its segment, which every attached process sees (recent.cpp).
void RecordRecentTrace(uint32_t kind, uint32_t address, uint32_t value, unsigned width,
                       const std::string* detail);
void RecordRecentDebug(const std::string& text);
// Finds the history record of the segment just mapped (true, no lock held) or forgets it (false,
// before the segment is unmapped).
void BindRecentHistory(bool mapped);
std::string FormatWide(const WCHAR* format, va_list args);  // the debug channel's printf

// Processor state (cpu.cpp).
bool CallerPrivileged();
// Reports a privileged operation from user mode; true when the caller may go on.
bool RequirePrivilege(const char* what);
uint32_t SwapCpsr(uint32_t cpsr);    // sets the calling thread's status word, returns the old one
void ResetThreadCpu();

// Memory (memory.cpp).
void ReleaseAllReservations();        // unmaps every reservation of this process
// Resolves a caller address through a window: physical address, whether it is RAM and whether
// the window is read-only. False when no window maps it.
bool TranslateWindow(uintptr_t address, uint32_t* physical, bool* ram, bool* readOnly);

// Register blocks (registers.cpp).
void ResetBlocks();
uint32_t DeviceRead(uint32_t physical, unsigned width);
void DeviceWrite(uint32_t physical, uint32_t value, unsigned width);

// Faults (segment.cpp).
bool Faulted(Fault fault);

}  // namespace kernel
}  // namespace vm
