// Processor state per thread: status word, main ID, clock configuration, and what user mode
// may not do.
#include <thread>

#include "fixture.h"
#include "host/oem.h"
#include "platform/cpu.h"

namespace {

// Checks the processor state that user-mode and privileged threads see. Config boots a module with
// a chosen main ID and clock configuration, and kt::Privileged raises the calling thread for one
// scope. Refused accesses do not end the program: reads give 0, writes change nothing, and
// vm::GuestErrors collects them.
class Cpu : public kt::Module {
 protected:
  vm::ModuleConfig Config() override {
    vm::ModuleConfig c = kt::Module::Config();
    c.mainId = vm::kMainIdTegra3;
    c.clockConfig = 0x2;
    return c;
  }
};

TEST_F(Cpu, UserModeMayNotUsePrivilegedInstructions) {
  EXPECT_EQ(ArmReadCpsr() & ARM_MODE_MASK, ARM_MODE_USER);
  EXPECT_EQ(ArmReadMainId(), 0u);
  EXPECT_EQ(ArmReadClockConfig(), 0u);
  ArmWriteClockConfig(0x7);
  ArmWriteCpsrControl(ARM_MODE_SYSTEM);
  EXPECT_EQ(ArmReadCpsr() & ARM_MODE_MASK, ARM_MODE_USER);
  // The four are the main ID read, the clock read, the clock write and the control write; reading
  // the status word is allowed in user mode.
  EXPECT_EQ(vm::GuestErrors().size(), 4u);
  kt::Privileged p;
  EXPECT_EQ(ArmReadClockConfig(), 0x2u) << "the user-mode write had no effect";
}

TEST_F(Cpu, PrivilegedCodeReadsTheConfiguredProcessor) {
  kt::Privileged p;
  EXPECT_EQ(ArmReadCpsr() & ARM_MODE_MASK, ARM_MODE_SYSTEM);
  EXPECT_EQ(ArmReadMainId(), vm::kMainIdTegra3);
  ArmWriteClockConfig(0xB);
  EXPECT_EQ(ArmReadClockConfig(), 0xBu);
  // The IRQ mask follows the control-field write; the mode stays privileged.
  ArmWriteCpsrControl(ARM_MODE_SYSTEM | ARM_CPSR_IRQ_MASK);
  EXPECT_EQ(ArmReadCpsr() & 0xFFu, ARM_MODE_SYSTEM | ARM_CPSR_IRQ_MASK);
  ArmWriteCpsrControl(ARM_MODE_SYSTEM);
  EXPECT_EQ(ArmReadCpsr() & 0xFFu, ARM_MODE_SYSTEM);
  ArmWriteCpsrControl(0x05);                 // no such mode
  // The refused write leaves the old mode in place and adds the one error counted below.
  EXPECT_EQ(ArmReadCpsr() & ARM_MODE_MASK, ARM_MODE_SYSTEM);
  EXPECT_TRUE(HasGuestError("is not a processor mode"));
  EXPECT_EQ(vm::GuestErrors().size(), 1u);
}

TEST_F(Cpu, PrivilegeBelongsToTheThread) {
  kt::Privileged p;
  bool otherPrivileged = true;
  DWORD otherMode = 0;
  // The thread starts while p is in force, yet it must begin in user mode, because privilege is
  // not inherited.
  std::thread t([&] {
    otherPrivileged = vm::ThreadPrivileged();
    otherMode = ArmReadCpsr() & ARM_MODE_MASK;
  });
  t.join();
  EXPECT_FALSE(otherPrivileged);
  EXPECT_EQ(otherMode, ARM_MODE_USER);
  EXPECT_TRUE(vm::ThreadPrivileged());
}

// The handler is a plain function and cannot capture, so the value it gets is passed out through a
// global.
uint32_t g_seen;
void Seen(uint32_t v) { g_seen = v; }

TEST_F(Cpu, ClockConfigWritesReachTheClockModel) {
  vm::SetClockConfigHandler(&Seen);
  kt::Privileged p;
  g_seen = 0;
  ArmWriteClockConfig(0x3);
  EXPECT_EQ(g_seen, 0x3u);
  vm::SetClockConfigHandler(nullptr);
}

}  // namespace
