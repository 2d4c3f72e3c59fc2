// DMA benchmark: a 16 MiB memory-to-memory copy through the DMA controller model on virtual time
// (the module's transfer time is advanced at once, so what is measured is the host's work of
// walking 4096 descriptors and copying) beside memcpy of the same bytes, and the building of a
// 4096-descriptor chain.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dma/ferrox.h"
#include "host/soc/dma_controller.h"
#include "host/vmodule.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr DWORD kBytes = 16u << 20;
  constexpr int kRounds = 15;
  vm::ModuleConfig c;
  c.virtualTime = true;
  c.ramSize = 128u << 20;
  c.physPoolOffset = 32u << 20;
  c.physPoolSize = 64u << 20;
  vm::Boot(c);
  DMAInit();
  DmaBuffer src{0, 0}, dst{0, 0}, chain{0, 0};
  if (!DMAAllocBuffer(&src, kBytes) || !DMAAllocBuffer(&dst, kBytes)) {
    std::fprintf(stderr, "dma_bench: no memory for the buffers\n");
    return 1;
  }
  auto* s = reinterpret_cast<uint8_t*>(uintptr_t(src.virtAddr));
  auto* d = reinterpret_cast<uint8_t*>(uintptr_t(dst.virtAddr));
  for (DWORD i = 0; i < kBytes; ++i) s[i] = uint8_t(i * 131 + 17);
  std::memset(d, 0, kBytes);

  // Building the chain: 4096 descriptors of 4 KiB into the library's chain memory.
  std::vector<double> build;
  for (int r = 0; r < 200; ++r) {
    auto t0 = Clock::now();
    DMACreateTransferDescriptors(src.physAddr, dst.physAddr, kBytes,
                                 DCMD_INCSRCADDR | DCMD_INCTRGADDR, FALSE, &chain);
    build.push_back(Seconds(t0, Clock::now()));
  }

  LONG ch = DMAAllocChannel(255);
  std::vector<double> model, plain;
  bool ok = true;
  for (int r = 0; r < kRounds; ++r) {
    auto t0 = Clock::now();
    _DMAStartTransfer(DWORD(ch), &chain, 0);
    vm::AdvanceTime(vm::DmaTransferNs(kBytes));
    DMAWaitTransferEnd(DWORD(ch));
    model.push_back(Seconds(t0, Clock::now()));
    ok = ok && std::memcmp(s, d, kBytes) == 0;
    std::memset(d, 0, kBytes);

    t0 = Clock::now();
    std::memcpy(d, s, kBytes);
    plain.push_back(Seconds(t0, Clock::now()));
    std::memset(d, 0, kBytes);
  }

  double m = Median(model), p = Median(plain);
  std::printf("dma_bench: 16 MiB memory-to-memory copy, %d rounds, median\n", kRounds);
  std::printf("  through the DMA model (4096 descriptors): %8.3f ms  %7.0f MiB/s\n", m * 1e3,
              16.0 / m);
  std::printf("  memcpy of the same bytes:                 %8.3f ms  %7.0f MiB/s\n", p * 1e3,
              16.0 / p);
  std::printf("  model / memcpy speed: %.2fx  (goal: at least 0.80x)\n", p / m);
  std::printf("  module time the transfer takes at %u ns per byte: %.1f ms\n",
              vm::kDmaDefaultNsPerByte, double(vm::DmaTransferNs(kBytes)) / 1e6);
  std::printf("  building a 4096-descriptor chain: median %.1f us (%.1f ns per descriptor)\n",
              Median(build) * 1e6, Median(build) * 1e9 / 4096);
  std::printf("  bytes verified: %s\n", ok ? "yes" : "NO");

  DMAReleaseChannel(DWORD(ch));
  DMADestroyTransferDescriptors(&chain);
  DMAFreeBuffer(&src);
  DMAFreeBuffer(&dst);
  DMADeInit();
  return ok ? 0 : 1;
}
