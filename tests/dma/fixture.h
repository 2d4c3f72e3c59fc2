// A module of its own for each DMA test (named by the process, so tests may run in parallel),
// on virtual time, and the register traffic the library sent to the controller.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dma/ferrox.h"
#include "host/soc/dma_controller.h"
#include "host/vmodule.h"

namespace dt {

inline std::string UniqueSegment(const char* what) {
  static int counter = 0;
  return std::string("kv-dma-") + what + "-" + std::to_string(getpid()) + "-" +
         std::to_string(++counter);
}

struct RegWrite {
  uint32_t offset;
  uint32_t value;
  bool operator==(const RegWrite& o) const { return offset == o.offset && value == o.value; }
};
inline std::ostream& operator<<(std::ostream& os, const RegWrite& w) {
  return os << std::hex << "{0x" << w.offset << ", 0x" << w.value << "}" << std::dec;
}

// The controller's register writes since the last ClearTrace, as offsets in the block.
inline std::vector<RegWrite> ControllerWrites() {
  std::vector<RegWrite> out;
  for (const auto& e : vm::Trace())
    if (e.kind == vm::TraceEntry::RegisterWrite && e.address >= vm::kDmaBase &&
        e.address < vm::kDmaBase + 0x2000)
      out.push_back({e.address - vm::kDmaBase, e.value});
  return out;
}

inline uint32_t Reg(uint32_t offset) { return vm::PeekRegister(vm::kDmaBase + offset); }

class DmaTest : public ::testing::Test {
 protected:
  void SetUp() override { BootModule(vm::kMainIdPxa270); }
  void TearDown() override {
    StopClock();
    DMAInit();
    for (DWORD ch = 0; ch < DMA_CHANNELS; ++ch) DMAReleaseChannel(ch);
    DMADeInit();
    vm::Shutdown();
  }

  void BootModule(uint32_t mainId, uint32_t serviceTableBytes = 200) {
    vm::ModuleConfig c;
    c.segmentName = UniqueSegment("test");
    c.mainId = mainId;
    c.virtualTime = true;
    c.serviceTableBytes = serviceTableBytes;
    vm::Boot(c);
  }

  // Moves module time on from another thread, so that a waiting start's transfer ends.
  void StartClock(uint64_t nsPerTick = 20000) {
    ticking_ = true;
    clock_ = std::thread([this, nsPerTick] {
      while (ticking_) {
        vm::AdvanceTime(nsPerTick);
        usleep(200);
      }
    });
  }
  void StopClock() {
    ticking_ = false;
    if (clock_.joinable()) clock_.join();
  }

  std::atomic<bool> ticking_{false};
  std::thread clock_;
};

}  // namespace dt
