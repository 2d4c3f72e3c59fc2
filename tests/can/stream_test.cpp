// Frames through the whole path: bus, controller, interrupt line, kernel, Irquen, ring, driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "examples/can_driver/can_driver.h"
#include "host/interrupts/interrupts.h"
#include "host/soc/sja1000.h"
#include "host/vmodule.h"
#include "platform/registers.h"

namespace {

vm::CanBusFrame Numbered(uint32_t n) {
  vm::CanBusFrame f;
  f.extended = n % 3 == 0;
  f.identifier = f.extended ? 0x1000000u + n : n & 0x7FF;
  f.dlc = static_cast<uint8_t>(n % 9);
  for (int i = 0; i < 8; ++i) f.data[i] = static_cast<uint8_t>(n >> (i % 4 * 8));
  return f;
}

bool Same(const candrv::Frame& got, const vm::CanBusFrame& sent) {
  if (got.extended != sent.extended || got.identifier != sent.identifier ||
      got.remote != sent.remote || got.length != (sent.remote ? 0 : sent.dlc))
    return false;
  for (int i = 0; i < got.length && i < 8; ++i)
    if (got.data[i] != sent.data[i]) return false;
  return true;
}

class CanStream : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::Boot(vm::ModuleConfig());
    vm::SetThreadPrivileged(true);  // the driver runs in kernel mode
  }
  void TearDown() override { vm::Boot(vm::ModuleConfig()); }
  // Waits until `ready` holds; false after 10 s of wall time, far beyond any scheduling delay.
  template <class Ready>
  static bool WaitFor(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
  }
  // Puts a frame on the bus once the controller's FIFO has room for it.
  static void Send(int controller, const vm::CanBusFrame& f) {
    ASSERT_TRUE(WaitFor([&] { return vm::Sja1000FifoFreeBytes(controller) >= 13; }))
        << "the controller's FIFO never drains";
    ASSERT_TRUE(vm::Sja1000Receive(controller, f));
  }
};

TEST_F(CanStream, FramesArriveInOrderWithWakeUpsAtTheThresholdAndNoneLost) {
  candrv::CanDriver driver;
  candrv::ControllerOptions o;
  o.ringEntries = 64;
  o.rxThreshold = 4;
  const int slot = driver.Open(o);
  ASSERT_EQ(slot, 0);

  constexpr uint32_t kFrames = 2000;
  std::vector<candrv::Frame> got;
  std::vector<candrv::Wakeup> wakeups;
  std::atomic<bool> stop{false};
  std::atomic<size_t> count{0};
  std::thread irqThread([&] {
    vm::SetThreadPrivileged(true);
    while (!stop) {
      candrv::Wakeup w;
      if (!driver.Service(slot, 20, &w)) continue;
      got.insert(got.end(), w.frames.begin(), w.frames.end());
      count = got.size();
      wakeups.push_back(std::move(w));
    }
  });
  // The test paces the bus, not the machine's clock: a frame goes out only while fewer than
  // kInFlight frames are on their way (in the controller or the ring, not yet taken by the
  // driver). That is more than the threshold, so wake-ups keep coming, and less than the ring
  // holds, so the ring never has to drop a frame however slowly the driver's thread is scheduled
  // (under an emulator, say). The FIFO still fills and drains at the pace of the routine.
  constexpr uint32_t kInFlight = 32;
  std::vector<vm::CanBusFrame> sent;
  for (uint32_t n = 0; n < kFrames; ++n) {
    ASSERT_TRUE(WaitFor([&] { return n - count < kInFlight; })) << "the driver stopped at " << n;
    sent.push_back(Numbered(n));
    Send(0, sent.back());
  }
  // The last frames may sit below the threshold until something else wakes the driver.
  ASSERT_TRUE(vm::WaitInterruptsIdle());
  vm::Sja1000RaiseEvents(0, 0x02);
  for (int i = 0; i < 1000 && count < kFrames; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  irqThread.join();

  ASSERT_EQ(got.size(), kFrames);
  for (uint32_t n = 0; n < kFrames; ++n) ASSERT_TRUE(Same(got[n], sent[n])) << "frame " << n;
  ASSERT_FALSE(wakeups.empty());
  for (size_t i = 0; i + 1 < wakeups.size(); ++i) {
    EXPECT_FALSE(wakeups[i].overflow);
    // A run that met the routine's per-interrupt bound, because the bus refilled the FIFO as fast
    // as it was read, says so; the frames it left came with the next run.
    EXPECT_EQ(wakeups[i].flags & ~CANISR_PENDING_RX_BOUND, 0x01u) << "wake-up " << i;
    EXPECT_GE(wakeups[i].frames.size(), 4u) << "wake-up " << i;
  }
  EXPECT_EQ(wakeups.back().flags & 0x02u, 0x02u);
  EXPECT_LE(wakeups.size(), kFrames / 4 + 1);
  EXPECT_EQ(vm::Sja1000PeekRegister(0, 2) & 0x02, 0) << "no data overrun in the controller";
  EXPECT_TRUE(vm::GuestErrors().empty());
}

TEST_F(CanStream, ARingTooSmallForItsThresholdDropsFramesAndTheDriverSeesOverflowAtTheNextEvent) {
  candrv::CanDriver driver;
  candrv::ControllerOptions o;
  o.ringEntries = 4;   // holds 3
  o.rxThreshold = 8;   // never reached
  const int slot = driver.Open(o);
  ASSERT_GE(slot, 0);
  for (uint32_t n = 0; n < 5; ++n) Send(0, Numbered(n + 1));
  ASSERT_TRUE(vm::WaitInterruptsIdle());
  candrv::Wakeup w;
  EXPECT_FALSE(driver.Service(slot, 0, &w)) << "below the threshold the driver sleeps";
  vm::Sja1000RaiseEvents(0, 0x04);  // error warning
  ASSERT_TRUE(driver.Service(slot, 2000, &w));
  EXPECT_EQ(w.flags, 0x04u);
  EXPECT_TRUE(w.overflow);
  ASSERT_EQ(w.frames.size(), 3u);
  for (uint32_t n = 0; n < 3; ++n) EXPECT_TRUE(Same(w.frames[n], Numbered(n + 1)));
  EXPECT_FALSE(driver.TakeOverflow(slot)) << "cleared by the driver";
}

TEST_F(CanStream, ARingSizeOutsideTwoTo65536EntriesIsRefused) {
  candrv::CanDriver driver;
  candrv::ControllerOptions o;
  // 0x08000000 entries would need 4 GiB: the byte count wraps to the size of the head alone.
  for (uint32_t entries : {0u, 1u, 65537u, 0x08000000u, 0xFFFFFFFFu}) {
    o.ringEntries = entries;
    EXPECT_EQ(driver.Open(o), -1) << entries;
  }
  EXPECT_EQ(vm::InterruptChainLength(vm::Sja1000Irq(0)), 0u);
  o.ringEntries = 65536;
  EXPECT_EQ(driver.Open(o), 0);
}

TEST_F(CanStream, TwoControllersKeepTheirOwnSlotsRingsAndFlags) {
  candrv::CanDriver driver;
  candrv::ControllerOptions a, b;
  a.controller = 0;
  b.controller = 1;
  const int sa = driver.Open(a), sb = driver.Open(b);
  ASSERT_EQ(sa, 0);
  ASSERT_EQ(sb, 1);
  EXPECT_NE(driver.SysIntr(sa), driver.SysIntr(sb));
  Send(1, Numbered(7));
  vm::Sja1000RaiseEvents(0, 0x02);
  candrv::Wakeup wa, wb;
  ASSERT_TRUE(driver.Service(sa, 2000, &wa));
  ASSERT_TRUE(driver.Service(sb, 2000, &wb));
  EXPECT_EQ(wa.flags, 0x02u);
  EXPECT_TRUE(wa.frames.empty());
  EXPECT_EQ(wb.flags, 0x01u);
  ASSERT_EQ(wb.frames.size(), 1u);
  EXPECT_TRUE(Same(wb.frames[0], Numbered(7)));

  driver.Close(sa);
  EXPECT_EQ(vm::InterruptChainLength(vm::Sja1000Irq(0)), 0u);
  Send(1, Numbered(8));
  ASSERT_TRUE(driver.Service(sb, 2000, &wb)) << "the other controller still served";
  EXPECT_EQ(wb.frames.size(), 1u);
}

TEST_F(CanStream, AnInterruptBetweenTheDriversIndexWriteAndItsDataAccessIsInvisibleToIt) {
  candrv::CanDriver driver;
  const int slot = driver.Open(candrv::ControllerOptions());
  ASSERT_GE(slot, 0);
  driver.WriteRegister(slot, 0, 0x01);  // reset mode, to reach bus timing 1
  driver.WriteRegister(slot, 7, 0x2F);
  driver.WriteRegister(slot, 0, 0x00);
  // The driver selects bus timing 1 by hand, as it would before a data access...
  driver.SharedArea()[CANISR_SHADOW_WORD(slot)] = 7;
  WRITE_REGISTER_USHORT(driver.AddressPort(slot), 7);
  // ...a transmit interrupt runs the routine, which selects registers 3 and 4 ...
  vm::Sja1000RaiseEvents(0, 0x02);
  uint32_t flags = 0;
  ASSERT_TRUE(driver.WaitWakeup(slot, 2000, &flags));
  ASSERT_TRUE(vm::WaitInterruptsIdle());
  // ...and the data access still reaches bus timing 1.
  EXPECT_EQ(READ_REGISTER_USHORT(driver.AddressPort(slot) + 2) & 0xFF, 0x2F);
  driver.Acknowledge(slot);
}

}  // namespace
