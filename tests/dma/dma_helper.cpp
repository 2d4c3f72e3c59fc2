// A second process for the DMA tests: attaches to the module named on its command line, loads
// the DMA library as any application does, and runs one role. Exit code 0 is success; a role that
// must be killed by the test says "ready" on its standard output first.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dma/ferrox.h"
#include "host/vmodule.h"
#include "platform/kernel.h"
#include "platform/objects.h"
#include "platform/registers.h"
#include "platform/sync.h"

namespace {

void Ready() {
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
}

std::string Label(DWORD ch) {
  BYTE b[32];
  DWORD n = DMAGetChannelUsage(ch, b, 32);
  return std::string(reinterpret_cast<char*>(b), n);
}

// Sees the first process's allocation of channel 0 and allocates the next channel of class 0.
int Sees() {
  DMAInit();
  if (Label(0).compare(0, 16, "DMA CHANNEL BUSY") != 0) return 20;
  if (DMAAllocChannelEx(255, 0) != 1) return 21;
  DMADeInit();
  return 0;
}

// Allocates and releases `rounds` times on its own request line, and marks each channel it holds
// in a table of owners that all helpers share: finding a channel marked means two processes hold
// it at once.
int Churn(int index, int rounds) {
  DMAInit();
  HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, u"ChurnOwners");
  auto* owners = static_cast<uint32_t*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!owners) return 30;
  uint32_t me = uint32_t(getpid());
  for (int i = 0; i < rounds; ++i) {
    LONG ch = (i & 1) ? DMAAllocChannel(DWORD(index)) : DMAAllocChannelEx(DWORD(index), DWORD(i % 4));
    if (ch < 0) continue;  // the class was full at that moment
    if (__atomic_exchange_n(&owners[ch], me, __ATOMIC_ACQ_REL) != 0) return 31;
    if (__atomic_exchange_n(&owners[ch], 0u, __ATOMIC_ACQ_REL) != me) return 32;
    DMAReleaseChannel(DWORD(ch));
  }
  UnmapViewOfFile(owners);
  CloseHandle(h);
  DMADeInit();
  return 0;
}

// Takes DMA_MUTEX and keeps it until the test kills this process.
int HoldMutex() {
  HANDLE m = CreateMutex(NULL, FALSE, DMA_MUTEX_NAME);
  if (!m || WaitForSingleObject(m, 5000) != WAIT_OBJECT_0) return 40;
  Ready();
  for (;;) pause();
}

// Other software: a driver that routes request line 7 to channel 13 by writing DRCMR itself.
int Route() {
  vm::SetThreadPrivileged(true);
  auto* regs = static_cast<volatile ULONG*>(VirtualAlloc(nullptr, 0x2000, MEM_RESERVE, PAGE_NOACCESS));
  if (!regs || !VirtualCopy((void*)regs, (void*)(DMA_REGS_PHYSICAL >> 8), 0x2000, 0x604)) return 50;
  WRITE_REGISTER_ULONG(regs + DMA_DRCMR_LOW(7) / 4, 13 | DRCMR_MAPVLD);
  return 0;
}

// Runs transfers without waiting on three channels of its own for `ms` milliseconds, checking
// every byte, while the test waits on a channel of its own.
int Busy(int ms) {
  DMAInit();
  LONG ch[3];
  DmaBuffer src[3], dst[3];
  for (int i = 0; i < 3; ++i) {
    ch[i] = DMAAllocChannel(255);
    if (ch[i] < 0 || !DMAAllocBuffer(&src[i], 8000) || !DMAAllocBuffer(&dst[i], 8000)) return 60;
    auto* s = reinterpret_cast<uint8_t*>(uintptr_t(src[i].virtAddr));
    for (int b = 0; b < 8000; ++b) s[b] = uint8_t(b * (i + 3));
  }
  Ready();
  DWORD end = GetTickCount() + DWORD(ms);
  int rounds = 0;
  while (GetTickCount() < end || rounds < 3) {
    for (int i = 0; i < 3; ++i) {
      std::memset(reinterpret_cast<void*>(uintptr_t(dst[i].virtAddr)), 0, 8000);
      DMAStartShortTransfer(ch[i], src[i].physAddr, dst[i].physAddr, 8000,
                            DCMD_INCSRCADDR | DCMD_INCTRGADDR, 0);
    }
    for (int i = 0; i < 3; ++i) {
      DMAWaitTransferEnd(ch[i]);
      if (std::memcmp(reinterpret_cast<void*>(uintptr_t(src[i].virtAddr)),
                      reinterpret_cast<void*>(uintptr_t(dst[i].virtAddr)), 8000) != 0)
        return 61;
    }
    ++rounds;
  }
  for (int i = 0; i < 3; ++i) {
    DMAReleaseChannel(ch[i]);
    DMAFreeBuffer(&src[i]);
    DMAFreeBuffer(&dst[i]);
  }
  DMADeInit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !vm::Attach(argv[2])) return 10;
  std::string role = argv[1];
  int a = argc > 3 ? std::atoi(argv[3]) : 0, b = argc > 4 ? std::atoi(argv[4]) : 0;
  if (role == "sees") return Sees();
  if (role == "churn") return Churn(a, b);
  if (role == "hold-mutex") return HoldMutex();
  if (role == "route") return Route();
  if (role == "busy") return Busy(a);
  return 11;
}
