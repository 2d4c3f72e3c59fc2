// Channels shared by every process: the named table, DMA_MUTEX, allocation by priority class,
// adoption of routes that other software wrote into DRCMR, release, usage labels, the version.
#include <string.h>

#include "core/core.h"
#include "dma/ferrox.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"
#include "platform/objects.h"
#include "platform/registers.h"
#include "platform/sync.h"

namespace {

// Zero at load (no constructor runs).
DmaProcessState g_dma;

const char kBusy[] = "DMA CHANNEL BUSY";  // 16 characters, written without terminator
#define DMA_BUSY_BYTES 16u

// The four priority classes, each channel in its order of choice.
const BYTE kClassChannels[4][8] = {
    {0, 1, 2, 3, 16, 17, 18, 19},
    {4, 5, 6, 7, 20, 21, 22, 23},
    {8, 9, 10, 11, 24, 25, 26, 27},
    {12, 13, 14, 15, 28, 29, 30, 31},
};

#define DMA_EXTRA_LINES_PXA27X 11u
#define DMA_EXTRA_LINES_OTHER 38u
#define DMA_LIB_MAJOR 1u
#define DMA_LIB_MINOR 3u
#define DMA_LIB_BUILD 1u

bool ChannelFree(DWORD channel) { return g_dma.view->usageLabel[channel][0] == 0; }

// Brings the table in line with the routes in the controller: a free channel that a valid DRCMR
// names is marked in use for the first such line in visiting order.
void SynchroniseChannels() {
  DWORD lastLine = 63u + g_dma.extraLines;
  for (DWORD line = 0; line <= lastLine; ++line) {
    DWORD value = DmaRead(DmaRouteOffset(line));
    if (!(value & DRCMR_MAPVLD)) continue;
    DWORD channel = value & DRCMR_CHLNUM;
    if (!ChannelFree(channel)) continue;
    g_dma.view->requestLine[channel] = line;
    memset(g_dma.view->usageLabel[channel], 0, DMA_LABEL_BYTES);
    memcpy(g_dma.view->usageLabel[channel], kBusy, DMA_BUSY_BYTES);
  }
}

enum LockResult { LOCK_HELD, LOCK_NO_MUTEX, LOCK_NOT_ACQUIRED };

LockResult TakeMutex() {
  if (!g_dma.mutexHandle) {
    g_dma.mutexHandle = CreateMutex(NULL, FALSE, DMA_MUTEX_NAME);
    if (!g_dma.mutexHandle) return LOCK_NO_MUTEX;
  }
  DWORD wait = WaitForSingleObject(g_dma.mutexHandle, DMA_MUTEX_WAIT_MS);
  // An owner that died holding the mutex leaves it abandoned: the wait owns it all the same.
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) return LOCK_HELD;
  return LOCK_NOT_ACQUIRED;
}

#define DMA_ALLOC_LOCK_FAILED (-2)

// One complete locked allocation attempt in one class: -1 when it yields no channel,
// DMA_ALLOC_LOCK_FAILED (after its message) when DMA_MUTEX could not be had. The allocation goes
// no further then: the calling thread is not suspended, the export answers -1.
LONG AllocateInClass(DWORD requestLine, DWORD priorityClass) {
  switch (TakeMutex()) {
    case LOCK_HELD: break;
    case LOCK_NO_MUTEX:
      NKDbgPrintfW(TEXT("DMAAllocChannel faild. (CreateMutex DMA_MUTEX) Thread suspended\n"));
      return DMA_ALLOC_LOCK_FAILED;
    case LOCK_NOT_ACQUIRED:
      NKDbgPrintfW(TEXT("DMAAllocChannel faild. WaitFor DMA_MUTEX. Thread suspended\n"));
      return DMA_ALLOC_LOCK_FAILED;
  }
  SynchroniseChannels();
  LONG result = -1;
  if (priorityClass <= 3) {
    for (DWORD i = 0; i < 8; ++i) {
      DWORD channel = kClassChannels[priorityClass][i];
      if (!ChannelFree(channel)) continue;
      if (requestLine != DMA_NO_REQUEST_LINE) {
        DWORD route = DmaRouteOffset(requestLine);
        if (route) DmaWrite(route, channel | DRCMR_MAPVLD);
      }
      g_dma.view->requestLine[channel] = requestLine;
      memcpy(g_dma.view->usageLabel[channel], kBusy, DMA_BUSY_BYTES);
      result = static_cast<LONG>(channel);
      break;
    }
  }
  ReleaseMutex(g_dma.mutexHandle);
  return result;
}

void ReleaseLocked(DWORD channel) {
  if (g_dma.chanIsrHandle[channel]) DmaTeardownChannelInterrupt(channel);
  DWORD route = DmaRouteOffset(g_dma.view->requestLine[channel]);
  if (route) DmaWrite(route, 0);
  g_dma.view->requestLine[channel] = DMA_UNALLOCATED_LINE;
  memset(g_dma.view->usageLabel[channel], 0, DMA_LABEL_BYTES);
}

}  // namespace

DmaProcessState& DmaState() { return g_dma; }

DWORD DmaRead(DWORD offset) {
  return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(
      reinterpret_cast<uintptr_t>(g_dma.regs) + offset));
}

void DmaWrite(DWORD offset, DWORD value) {
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(
                           reinterpret_cast<uintptr_t>(g_dma.regs) + offset),
                       value);
}

DWORD DmaRouteOffset(DWORD line) {
  if (line < 64u) return DMA_DRCMR_LOW(line);
  if (line <= 63u + g_dma.extraLines) return DMA_DRCMR_HIGH(line);
  return 0;
}

// The table's writers outside allocation take DMA_MUTEX too, so that no process sees an entry
// half written. When it cannot be had within its bound they go on without it: a release or a
// label must not be lost.
BOOL DmaLockTable() { return TakeMutex() == LOCK_HELD; }
void DmaUnlockTable() { ReleaseMutex(g_dma.mutexHandle); }

void DMAInit(void) {
  if (g_dma.regs) return;
  g_dma.extraLines = GetCpuId() == CPU_ID_PXA27X ? DMA_EXTRA_LINES_PXA27X : DMA_EXTRA_LINES_OTHER;
  if (!g_dma.view) {
    g_dma.mappingHandle = CreateFileMapping(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                            sizeof(DmaSharedTable), DMA_TABLE_NAME);
    if (!g_dma.mappingHandle) return;
    bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    g_dma.view = static_cast<DmaSharedTable*>(
        MapViewOfFile(g_dma.mappingHandle, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!g_dma.view) {
      // Nothing is kept of a table that could not be mapped: the next DMAInit starts again.
      CloseHandle(g_dma.mappingHandle);
      g_dma.mappingHandle = NULL;
      return;
    }
    if (!existed) {
      memset(g_dma.view->usageLabel, 0, sizeof(g_dma.view->usageLabel));
      for (DWORD ch = 0; ch < DMA_CHANNELS; ++ch) g_dma.view->requestLine[ch] = DMA_UNALLOCATED_LINE;
    }
  }
  g_dma.regs = static_cast<volatile ULONG*>(MapPhysicalRange(DMA_REGS_PHYSICAL, DMA_REGS_SIZE));
  if (!g_dma.regs) return;
  BOOL locked = DmaLockTable();
  SynchroniseChannels();
  if (locked) DmaUnlockTable();
}

void DMADeInit(void) {
  if (!g_dma.regs) return;
  UnmapViewOfFile(g_dma.view);
  g_dma.view = NULL;
  CloseHandle(g_dma.mappingHandle);
  g_dma.mappingHandle = NULL;
  if (g_dma.mutexHandle) CloseHandle(g_dma.mutexHandle);
  g_dma.mutexHandle = NULL;
  UnmapRegisterWindow(const_cast<ULONG*>(g_dma.regs));
  g_dma.regs = NULL;
}

LONG DMAAllocChannelEx(DWORD requestLine, DWORD priorityClass) {
  LONG channel = AllocateInClass(requestLine, priorityClass);
  return channel >= 0 ? channel : -1;
}

LONG DMAAllocChannel(DWORD requestLine) {
  for (DWORD priorityClass = 1; priorityClass <= 3; ++priorityClass) {
    LONG channel = AllocateInClass(requestLine, priorityClass);
    if (channel >= 0) return channel;
    if (channel == DMA_ALLOC_LOCK_FAILED) break;
  }
  return -1;
}

void DMAReleaseChannel(DWORD channel) {
  if (channel >= DMA_CHANNELS) return;
  BOOL locked = DmaLockTable();
  ReleaseLocked(channel);
  if (locked) DmaUnlockTable();
}

void DMAReleaseDevice(DWORD requestLine) {
  DWORD route = DmaRouteOffset(requestLine);
  if (!route) return;
  DWORD value = DmaRead(route);
  // Without bit 7 the line routes to no channel, and nothing is released.
  if (!(value & DRCMR_MAPVLD)) return;
  DMAReleaseChannel(value & DRCMR_CHLNUM);
}

DWORD DMAGetChannelUsage(DWORD channel, BYTE* buffer, DWORD size) {
  if (channel >= DMA_CHANNELS) return 0;
  DWORD count = size < DMA_LABEL_BYTES ? size : DMA_LABEL_BYTES;
  BOOL locked = DmaLockTable();
  if (count) memcpy(buffer, g_dma.view->usageLabel[channel], count);
  if (locked) DmaUnlockTable();
  return count;
}

void DMASetChannelUsage(DWORD channel, const BYTE* label, DWORD size) {
  if (channel >= DMA_CHANNELS) return;
  DWORD count = size < DMA_LABEL_BYTES ? size : DMA_LABEL_BYTES;
  BOOL locked = DmaLockTable();
  memset(g_dma.view->usageLabel[channel], 0, DMA_LABEL_BYTES);
  if (count) memcpy(g_dma.view->usageLabel[channel], label, count);
  if (locked) DmaUnlockTable();
}

void DMAGetLibVersion(DWORD* major, DWORD* minor, DWORD* build) {
  if (major) *major = DMA_LIB_MAJOR;
  if (minor) *minor = DMA_LIB_MINOR;
  if (build) *build = DMA_LIB_BUILD;
}
