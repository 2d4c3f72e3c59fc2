// The SJA1000 model as the routine and the driver see it through its two ports.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/interrupts/interrupts.h"
#include "tests/can/can_bench.h"

namespace {

class Sja1000 : public CanBench {
 protected:
  uint8_t Read(uint8_t index) {
    WRITE_REGISTER_USHORT(port_, index);
    return static_cast<uint8_t>(READ_REGISTER_USHORT(port_ + 2));
  }
};

TEST_F(Sja1000, TheInterruptRegisterClearsOnReadExceptReceiveWhichFollowsTheFifo) {
  Receive({StdFrame(0x10, {1, 2}), StdFrame(0x11, {})});
  vm::Sja1000RaiseEvents(0, 0x02 | 0x04);
  EXPECT_TRUE(vm::InterruptLineAsserted(vm::Sja1000Irq(0)));
  EXPECT_EQ(Read(3), 0x07);
  EXPECT_EQ(Read(3), 0x01) << "transmit and error warning went with the read";
  EXPECT_EQ(Read(29), 2) << "message counter";
  EXPECT_EQ(Read(2) & 0x01, 0x01);
  EXPECT_EQ(Read(16), 0x02);          // frame information: standard, 2 bytes
  EXPECT_EQ(Read(17), 0x10 >> 3);
  EXPECT_EQ(Read(19), 1);
  Reg(1, 0x04);                        // release receive buffer
  EXPECT_EQ(Read(16), 0x00);
  EXPECT_EQ(Read(18) >> 5, 0x11 & 7);
  Reg(1, 0x04);
  EXPECT_EQ(Read(2) & 0x01, 0);
  EXPECT_EQ(Read(3), 0x00);
  EXPECT_FALSE(vm::InterruptLineAsserted(vm::Sja1000Irq(0)));
}

TEST_F(Sja1000, EventsLatchOnlyWhileEnabledAndTheLineFollowsTheEnables) {
  Reg(4, 0x01);                        // receive only
  vm::Sja1000RaiseEvents(0, 0x02);
  EXPECT_EQ(Read(3), 0x00) << "a transmit interrupt not enabled is not latched";
  Receive({StdFrame(0x1, {})});
  EXPECT_TRUE(vm::InterruptLineAsserted(vm::Sja1000Irq(0)));
  Reg(4, 0x00);
  EXPECT_FALSE(vm::InterruptLineAsserted(vm::Sja1000Irq(0)));
  EXPECT_EQ(Read(2) & 0x01, 0x01) << "the frame still waits";
  Reg(4, 0x01);
  EXPECT_TRUE(vm::InterruptLineAsserted(vm::Sja1000Irq(0)));
}

// The interrupt controller keeps its lines' levels across a Boot; the chip's reset drops INT, and
// the line must follow it then and rise again with the next event.
TEST_F(Sja1000, ABootLowersTheLineThatThePreviousModuleLeftAsserted) {
  Receive({StdFrame(0x10, {1})});
  ASSERT_TRUE(vm::InterruptLineAsserted(vm::Sja1000Irq(0)));
  SetUp();
  EXPECT_FALSE(vm::InterruptLineAsserted(vm::Sja1000Irq(0)));
  Receive({StdFrame(0x11, {})});
  EXPECT_TRUE(vm::InterruptLineAsserted(vm::Sja1000Irq(0)));
  EXPECT_EQ(Read(3), 0x01);
}

TEST_F(Sja1000, AFullFifoOverrunsAndResetModeEmptiesIt) {
  const std::vector<uint8_t> eight(8, 0x5A);
  int taken = 0;
  while (vm::Sja1000Receive(0, StdFrame(0x100 + taken, eight))) ++taken;
  EXPECT_EQ(taken, 5) << "64 bytes hold five 11-byte frames";
  EXPECT_EQ(Read(2) & 0x02, 0x02) << "data overrun status";
  EXPECT_EQ(Read(3), 0x09) << "receive and data overrun";
  Reg(1, 0x08);                        // clear data overrun
  EXPECT_EQ(Read(2) & 0x02, 0);
  vm::CanBusFrame ext = StdFrame(0x2468ACF, eight);
  ext.extended = true;
  EXPECT_FALSE(vm::Sja1000Receive(0, ext));
  for (int i = 0; i < 5; ++i) Reg(1, 0x04);
  EXPECT_EQ(vm::Sja1000FifoFreeBytes(0), 64u);
  EXPECT_TRUE(vm::Sja1000Receive(0, ext));
  EXPECT_EQ(Read(16), 0x88);
  EXPECT_EQ(Read(17), 0x12);
  EXPECT_EQ(Read(20) & 0xF8, 0x78);

  Reg(0, 0x01);                        // reset mode
  EXPECT_EQ(Read(29), 0);
  EXPECT_FALSE(vm::Sja1000Receive(0, StdFrame(0x1, {})));
  Reg(0, 0x00);
  EXPECT_TRUE(vm::Sja1000Receive(0, StdFrame(0x1, {})));
  EXPECT_TRUE(vm::GuestErrors().empty());
}

// The transmit buffer and, in reset mode, the acceptance filter at the same indexes only store
// what is written; a transmission request sends what the buffer holds.
TEST_F(Sja1000, TheTransmitBufferSendsWhatWasWrittenAndResetModeKeepsTheAcceptanceFilter) {
  const uint8_t frame[] = {0x02, 0x123 >> 3, (0x123 << 5) & 0xE0, 0xA1, 0xB2};  // standard, 2 bytes
  for (uint8_t i = 0; i < sizeof frame; ++i) Reg(16 + i, frame[i]);
  Reg(1, 0x01);                        // transmission request
  std::vector<vm::CanCarriedFrame> carried = vm::Sja1000RecentFrames(0);
  ASSERT_FALSE(carried.empty());
  const vm::CanCarriedFrame& sent = carried.back();
  EXPECT_TRUE(sent.sent);
  EXPECT_EQ(sent.frame.identifier, 0x123u);
  EXPECT_FALSE(sent.frame.extended);
  EXPECT_EQ(sent.frame.dlc, 2);
  EXPECT_EQ(sent.frame.data[0], 0xA1);
  EXPECT_EQ(sent.frame.data[1], 0xB2);
  EXPECT_EQ(Read(3), 0x02) << "transmit interrupt";

  Reg(0, 0x01);                        // reset mode: 16 to 23 are acceptance code and mask
  const uint8_t filter[] = {0x11, 0x22, 0x33, 0x44, 0xFF, 0xEE, 0xDD, 0xCC};
  for (uint8_t i = 0; i < sizeof filter; ++i) Reg(16 + i, filter[i]);
  Reg(6, 0x47);                        // bus timing 0
  for (uint8_t i = 0; i < sizeof filter; ++i) EXPECT_EQ(Read(16 + i), filter[i]) << int(16 + i);
  EXPECT_EQ(Read(6), 0x47);
  Reg(0, 0x00);
  Receive({StdFrame(0x10, {9})});
  EXPECT_EQ(Read(16), 0x01) << "operating mode: the receive window again";
  EXPECT_EQ(Read(19), 9);
  EXPECT_TRUE(vm::GuestErrors().empty());
}

// Each process has its own interrupt controller. A frame that another process of the module put
// into the controller raises this process's line at this process's next access, also at a read
// that changes nothing in the controller.
TEST_F(Sja1000, AFrameTakenInAnotherProcessRaisesThisProcesssLineAtItsNextRead) {
  ASSERT_EQ(Read(29), 0) << "message counter, selected before the other process runs";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(vm::Sja1000Receive(0, StdFrame(0x55, {7})) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's frame";
  EXPECT_FALSE(vm::InterruptLineAsserted(vm::Sja1000Irq(0))) << "no access here yet";
  EXPECT_EQ(READ_REGISTER_USHORT(port_ + 2) & 0xFF, 1) << "the data port alone";
  EXPECT_TRUE(vm::InterruptLineAsserted(vm::Sja1000Irq(0)));
  EXPECT_EQ(Read(17), 0x55 >> 3);
  Reg(1, 0x04);                        // release receive buffer
  EXPECT_FALSE(vm::InterruptLineAsserted(vm::Sja1000Irq(0)));
}

}  // namespace
