// The generic installable interrupt routine "ISRHandler" of "giisr.dll": configured through
// KernelLibIoControl, it reads its port (1, 2 or 4 bytes) through a static kernel mapping and
// answers its SYSINTR only when the masked bits are set; otherwise the interrupt goes down the
// chain.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/device.h"
#include "host/interrupts/interrupts.h"
#include "host/vmodule.h"
#include "platform/giisr.h"
#include "platform/interrupts.h"
#include "platform/kernel.h"
#include "platform/sync.h"

namespace {

// Drives a loadable interrupt routine from the device side and watches whether its SYSINTR event
// is signalled. The fixture boots the machine, adds a device with a port and a mask register,
// loads the routine on kIrq and maps the port for it. A test then fills a GIISR_INFO through Info,
// hands it over with KernelLibIoControl and calls Fires. An accepted configuration stays in force
// for the Fires calls after it.
constexpr DWORD kIrq = 40;
constexpr DWORD kPortBlock = 0x4F000000u;
constexpr DWORD kPort = kPortBlock + 0x40;
constexpr DWORD kMaskPort = kPortBlock + 0x44;

// A device of the test's own whose registers answer reads of 1, 2 and 4 bytes.
class PortBlock : public vm::RegisterBlock {
 public:
  const char* Name() const override { return "giisr test ports"; }
  uint32_t Base() const override { return kPortBlock; }
  uint32_t Size() const override { return 0x100; }
  void Reset() override { std::memset(words_, 0, sizeof words_); }
  uint32_t Read(uint32_t offset, unsigned width) override {
    // The shift brings the addressed byte lowest and the mask cuts to the width: with 0x00008000
    // stored, an 8-bit read at byte 1 gives 0x80. Width 32 is returned whole because shifting 1u
    // by 32 is undefined.
    uint32_t v = words_[offset / 4] >> (8 * (offset & 3));
    return width == 32 ? v : v & ((1u << width) - 1);
  }
  void Write(uint32_t offset, uint32_t value, unsigned) override { words_[offset / 4] = value; }

 private:
  uint32_t words_[64] = {};
};

class Giisr : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::Boot(vm::ModuleConfig());
    vm::AddRegisterBlock(&ports_);
    // Loading the routine needs a privileged thread, so this comes before LoadIntChainHandler.
    vm::SetThreadPrivileged(true);
    handler_ = LoadIntChainHandler(GIISR_DLL_NAME, GIISR_HANDLER_NAME, kIrq);
    ASSERT_NE(handler_, nullptr);
    DWORD in = kIrq;
    ASSERT_TRUE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &in, 4, &sysIntr_, 4, nullptr));
    // Auto-reset and initially clear, so a successful wait in Fires uses up the signal and the
    // next call starts without it.
    event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(sysIntr_, event_, nullptr, 0));
    // The mapping starts at the 256-byte unit of the address it was given.
    kernel_ = reinterpret_cast<uintptr_t>(CreateStaticMapping(kPort >> 8, 0x100)) + (kPort & 0xFF);
    ASSERT_NE(kernel_, 0u);
  }
  void TearDown() override {
    vm::SetInterruptLine(kIrq, false);
    FreeIntChainHandler(handler_);
    InterruptDisable(sysIntr_);
    CloseHandle(event_);
    vm::SetThreadPrivileged(false);
    vm::RemoveRegisterBlock(&ports_);
    vm::Shutdown();
  }
  // Raises the line with the port holding `value`; whether the routine answered the SYSINTR.
  bool Fires(DWORD value) {
    // The port is set before the line goes up, because the routine reads it while handling the
    // interrupt.
    vm::PokeRegister(kPort, value);
    vm::SetInterruptLine(kIrq, true);
    bool fired = WaitForSingleObject(event_, 200) == WAIT_OBJECT_0;
    vm::SetInterruptLine(kIrq, false);
    InterruptDone(sysIntr_);
    return fired;
  }
  GIISR_INFO Info(DWORD size, DWORD mask) {
    GIISR_INFO i = {};
    i.SysIntr = sysIntr_;
    i.CheckPort = TRUE;
    // The routine reads through the kernel mapping, so it gets that address and not kPort.
    i.PortAddr = DWORD(kernel_);
    i.PortSize = size;
    i.Mask = mask;
    return i;
  }

  PortBlock ports_;
  HANDLE handler_ = nullptr, event_ = nullptr;
  DWORD sysIntr_ = 0;
  uintptr_t kernel_ = 0;
};

// Bits beyond the configured width must not count: size 1 with mask 0x100 and port 0xFF00 reads
// 0x00 and stays silent, where a 4-byte read would match.
TEST_F(Giisr, AnswersOnlyForTheMaskedBitsOfItsPortWidth) {
  EXPECT_FALSE(Fires(0xFFFFFFFF)) << "not configured: the interrupt goes down the chain";
  struct Case {
    DWORD size, mask, port;
    bool fires;
  } cases[] = {
      {4, 0x20, 0x20, true},          {4, 0x20, 0xFFFFFFDF, false},
      {4, 0x80000000, 0x80000000, true}, {2, 0x8000, 0x00008000, true},
      {2, 0x10000, 0xFFFF0000, false}, {1, 0x80, 0x00000080, true},
      {1, 0x100, 0x0000FF00, false},
  };
  for (const Case& c : cases) {
    GIISR_INFO info = Info(c.size, c.mask);
    ASSERT_TRUE(KernelLibIoControl(handler_, IOCTL_GIISR_INFO, &info, sizeof info, nullptr, 0, nullptr));
    EXPECT_EQ(Fires(c.port), c.fires) << "size " << c.size << " mask 0x" << std::hex << c.mask;
  }
}

TEST_F(Giisr, MaskRegisterAndUncheckedPort) {
  // Mask is 0, so only the mask register, 4 bytes after the port, can select bits: 4 & 4 fires, 8
  // & 4 does not.
  GIISR_INFO info = Info(4, 0);
  info.UseMaskReg = TRUE;
  info.MaskAddr = DWORD(kernel_) + (kMaskPort - kPort);
  ASSERT_TRUE(KernelLibIoControl(handler_, IOCTL_GIISR_INFO, &info, sizeof info, nullptr, 0, nullptr));
  vm::PokeRegister(kMaskPort, 0x4);
  EXPECT_TRUE(Fires(0x4));
  EXPECT_FALSE(Fires(0x8));
  // Starting again from Info clears UseMaskReg; with the port check off, even port 0 under mask 0
  // is answered.
  info = Info(4, 0);
  info.CheckPort = FALSE;
  ASSERT_TRUE(KernelLibIoControl(handler_, IOCTL_GIISR_INFO, &info, sizeof info, nullptr, 0, nullptr));
  EXPECT_TRUE(Fires(0));
}

TEST_F(Giisr, BadConfigurationsAreRefused) {
  GIISR_INFO info = Info(3, 1);
  EXPECT_FALSE(KernelLibIoControl(handler_, IOCTL_GIISR_INFO, &info, sizeof info, nullptr, 0, nullptr));
  info = Info(4, 1);
  EXPECT_FALSE(KernelLibIoControl(handler_, IOCTL_GIISR_INFO, &info, sizeof info - 4, nullptr, 0, nullptr));
  EXPECT_FALSE(KernelLibIoControl(handler_, 0x101, &info, sizeof info, nullptr, 0, nullptr));
  // Port 1 matches mask 1, so silence shows that none of the three calls took effect.
  EXPECT_FALSE(Fires(1)) << "a refused configuration leaves the routine unconfigured";
  vm::SetThreadPrivileged(false);
  EXPECT_EQ(LoadIntChainHandler(GIISR_DLL_NAME, GIISR_HANDLER_NAME, kIrq), nullptr)
      << "user mode loads nothing into the kernel";
  vm::SetThreadPrivileged(true);
}

}  // namespace
