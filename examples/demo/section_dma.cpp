// Demo section "dma": a buffer copied memory to memory on a descriptor chain and with a short
// transfer, a waited start woken by the completion interrupt, and the channel table as a second
// process sees it (the demo starts itself again, attached to the same module).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "demo.h"
#include "dma/ferrox.h"
#include "host/soc/dma_controller.h"
#include "host/vmodule.h"
#include "platform/kernel.h"
#include "platform/objects.h"

// Copies a buffer by DMA in three ways, checks the bytes after each, and then lets a second
// process read the channel table. RunDma boots a named module, and RunPeerProcess starts the same
// program again with that name. In the child, RunDma hands over to RunPeer, which attaches to the
// module instead of booting one. The child's exit status carries its verdict back, so the parent
// must keep its channels until the child has ended.
extern char** environ;

namespace {

// The buffer holds its virtual address as an integer; the step through uintptr_t widens it to
// pointer size.
uint8_t* Bytes(const DmaBuffer& b) { return reinterpret_cast<uint8_t*>(uintptr_t(b.virtAddr)); }

bool Same(const DmaBuffer& a, const DmaBuffer& b, size_t n) {
  return std::memcmp(Bytes(a), Bytes(b), n) == 0;
}

// The second process: attached to the module, it prints the channels in use as the shared table
// holds them.
int RunPeer(const std::string& segment) {
  // Attaching comes before DMAInit, so that the library starts on the parent's module.
  if (!vm::Attach(segment)) {
    std::printf("   peer: cannot attach to %s\n", segment.c_str());
    return 1;
  }
  DMAInit();
  HANDLE m = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                               sizeof(DmaSharedTable), DMA_TABLE_NAME);
  auto* table = static_cast<const DmaSharedTable*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
  if (!table) return 1;
  std::printf("   peer process %u sees the channel table:\n", unsigned(getpid()));
  int used = 0;
  for (DWORD ch = 0; ch < DMA_CHANNELS; ++ch) {
    // An empty label marks a channel that is not in use.
    if (!table->usageLabel[ch][0]) continue;
    // One byte longer than the copied field and zeroed, so a label filling all 32 bytes still ends
    // in a terminator.
    char label[33] = {};
    std::memcpy(label, table->usageLabel[ch], 32);
    DWORD line = table->requestLine[ch];
    std::printf("     channel %2u  line %-4s  \"%s\"\n", ch,
                line == DMA_NO_REQUEST_LINE ? "none" : std::to_string(line).c_str(), label);
    ++used;
  }
  UnmapViewOfFile(table);
  CloseHandle(m);
  DMADeInit();
  // Three matches the channels RunDma holds while the peer runs; a change in its allocations must
  // be made here too.
  return used == 3 ? 0 : 1;
}

int RunPeerProcess(const std::string& segment) {
  char self[512];
  // readlink adds no terminator, so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  // Parent and child share standard output; flushing first keeps the parent's earlier lines ahead
  // of the child's.
  std::fflush(stdout);
  const char* argv[] = {self, "--as-peer", "dma", "--", "peer", segment.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, self, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return 1;
  int status = 0;
  // A child ended by a signal has no exit status and counts as failed.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 1;
  return WEXITSTATUS(status);
}

int RunDma(const demo::Options& opts) {
  // Tested before anything is booted, because the peer has to join the parent's module.
  if (opts.args.size() == 2 && opts.args[0] == "peer") return RunPeer(opts.args[1]);

  vm::ModuleConfig c;
  // The process ID keeps the segments of demos running side by side apart.
  c.segmentName = "kalvero-demo-dma-" + std::to_string(getpid());
  c.mainId = vm::kMainIdPxa270;
  c.echoDebug = opts.echoDebug;
  vm::Boot(c);
  bool ok = true;

  DMAInit();
  LONG copyCh = DMAAllocChannel(255);
  LONG waitCh = DMAAllocChannelEx(255, 0);
  LONG uartCh = DMAAllocChannel(19);
  const char owner[] = "demo: memory copies";
  DMASetChannelUsage(DWORD(copyCh), reinterpret_cast<const BYTE*>(owner), sizeof owner);
  std::printf("   channels: %d for copies, %d for waited starts, %d for request line 19\n",
              copyCh, waitCh, uartCh);

  const DWORD size = 100000;
  DmaBuffer src{0, 0}, dst{0, 0}, chain{0, 0};
  if (!DMAAllocBuffer(&src, size) || !DMAAllocBuffer(&dst, size)) return 1;
  // The multiplier is odd, so the pattern (7, 38, 69, ...) takes every byte value once in 256
  // bytes, and data shifted by less than that would not compare equal.
  for (DWORD i = 0; i < size; ++i) Bytes(src)[i] = uint8_t(i * 31 + 7);
  DMACreateTransferDescriptors(src.physAddr, dst.physAddr, size, DCMD_INCSRCADDR | DCMD_INCTRGADDR,
                               FALSE, &chain);
  // Rounds up, so a last partial chunk counts as a descriptor of its own.
  std::printf("   chain of %u descriptors for %u bytes at physical 0x%08x\n",
              (size + DMA_CHUNK - 1) / DMA_CHUNK, size, chain.physAddr);

  uint64_t t0 = vm::NowNs();
  _DMAStartTransfer(DWORD(copyCh), &chain, 0);
  std::printf("   started: %u bytes left in the first descriptor\n", DMAGetLen(DWORD(copyCh)));
  DMAWaitTransferEnd(DWORD(copyCh));
  bool copied = Same(src, dst, size);
  ok = ok && copied;
  std::printf("   chain copy ended after %.0f us of module time: %s\n",
              double(vm::NowNs() - t0) / 1000.0, copied ? "bytes verified" : "BYTES DIFFER");

  // Without clearing, the bytes left by the chain copy would pass the comparison even if nothing
  // were transferred.
  std::memset(Bytes(dst), 0, size);
  DMAStartShortTransfer(DWORD(copyCh), src.physAddr, dst.physAddr, 8000,
                        DCMD_INCSRCADDR | DCMD_INCTRGADDR, 0);
  DMAWaitTransferEnd(DWORD(copyCh));
  copied = Same(src, dst, 8000);
  ok = ok && copied;
  std::printf("   short transfer of 8000 bytes without descriptors: %s\n",
              copied ? "bytes verified" : "BYTES DIFFER");

  std::memset(Bytes(dst), 0, size);
  // With TRUE the call itself waits for the end, so no DMAWaitTransferEnd follows and the bytes
  // are compared at once.
  LONG r = DMAStartTransferEx(DWORD(waitCh), &chain, 0, TRUE);
  copied = Same(src, dst, size);
  ok = ok && r == 1 && copied;
  std::printf("   waited start on channel %d returned %d after the completion interrupt: %s\n",
              waitCh, r, copied ? "bytes verified" : "BYTES DIFFER");
  // Repeats the start with the same chain and channel to show that both can be used again; only
  // the return value is checked.
  r = DMAStartTransferEx(DWORD(waitCh), &chain, 0, TRUE);
  ok = ok && r == 1;
  std::printf("   a second waited start on the same channel returned %d\n", r);

  // Has to run before the releases below, since the peer expects to find all three channels in
  // use.
  int peer = RunPeerProcess(c.segmentName);
  ok = ok && peer == 0;

  // The library's buffers and channels are given back before DMADeInit, and the module goes last
  // because they live in it.
  DMADestroyTransferDescriptors(&chain);
  DMAFreeBuffer(&src);
  DMAFreeBuffer(&dst);
  DMAReleaseChannel(DWORD(copyCh));
  DMAReleaseChannel(DWORD(waitCh));
  DMAReleaseChannel(DWORD(uartCh));
  DMADeInit();
  vm::Shutdown();
  return ok ? 0 : 1;
}

}  // namespace

KV_DEMO_SECTION(40, "dma", "DMA library: descriptor chains, short and waited transfers, two processes", RunDma);
