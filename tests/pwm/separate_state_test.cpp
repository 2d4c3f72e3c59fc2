// The clock library and the PWM library in one process: each has its own board-support core and
// clock-control module, so releasing one's windows leaves the other's mapped and working.
#include "../clock/fixture.h"
#include "clock/ticorra.h"
#include "pwm/pwm.h"

namespace {

TEST(SeparateStates, ClockLibraryDeInitLeavesThePwmLibraryWorking) {
  ct::BootModule(vm::kMainIdPxa320);
  InitPWM(0, 1, 100);
  EXPECT_EQ(vm::ReservationCount(), 6u);    // the PWM library's four windows and its clock module's two
  EXPECT_EQ(ClkLibGetClockEnableStatus(0), 1u);   // the clock library sees the PWM clock running
  EXPECT_EQ(vm::ReservationCount(), 8u);    // ... through windows of its own

  ClkLibDeInit();
  EXPECT_EQ(vm::ReservationCount(), 6u);
  SetPWMDutyPercentage(0, 30);
  EXPECT_EQ(vm::PeekRegister(0x40B00004u), 29u);
  EXPECT_TRUE(vm::PwmOutput(0).enabled);

  // The PWM library switches its clocks off through its own, still mapped, clock manager window.
  DeInitPWM(0);
  EXPECT_EQ(vm::ReservationCount(), 0u);
  EXPECT_EQ(vm::PeekRegister(vm::kPxa3xxD0ckenB) & 3u, 0u);
  EXPECT_FALSE(vm::PwmOutput(0).enabled);
  EXPECT_TRUE(vm::GuestErrors().empty());
}

TEST(SeparateStates, PwmLibraryReleaseLeavesTheClockLibraryMapped) {
  ct::BootModule(vm::kMainIdPxa270);
  ClkLibInit();
  EXPECT_EQ(vm::ReservationCount(), 2u);
  InitPWM(3, 2, 50);
  DeInitPWM(3);   // also de-initialises the PWM library's own clock module
  EXPECT_EQ(vm::ReservationCount(), 2u);
  vm::ClearTrace();
  EXPECT_EQ(ClkLibSetClock(5, 1), 1u);   // through the clock library's windows, not mapped again
  EXPECT_EQ(vm::ReservationCount(), 2u);
  EXPECT_EQ(vm::PeekRegister(vm::kPxa27xCken) & (1u << 6), 1u << 6);
  EXPECT_TRUE(vm::GuestErrors().empty());
  ClkLibDeInit();
}

// A release while no channel is active has nothing to release: a clock that another user switched
// on since the last release stays on, and no register or window is touched.
TEST(SeparateStates, PwmReleaseWithNoChannelActiveLeavesAnotherUsersClockOn) {
  const struct {
    const char* name;
    uint32_t mainId;
    DWORD pwmClock;
  } cases[] = {{"PXA270", vm::kMainIdPxa270, 0}, {"Tegra2", vm::kMainIdTegra2, 17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ct::BootModule(c.mainId);
    InitPWM(3, 2, 50);
    DeInitPWM(3);
    EXPECT_EQ(ClkLibSetClock(c.pwmClock, 1), 1u);   // the clock library's user switches it on
    size_t reservations = vm::ReservationCount();
    vm::ClearTrace();
    DeInitPWM(3);
    EXPECT_EQ(ct::RegisterAccessCount(), 0u);
    EXPECT_EQ(vm::ReservationCount(), reservations);
    EXPECT_EQ(ClkLibGetClockEnableStatus(c.pwmClock), 1u);
    if (c.pwmClock == 0) {
      EXPECT_EQ(vm::PeekRegister(vm::kPxa27xCken) & 1u, 1u);
    }
    EXPECT_TRUE(vm::GuestErrors().empty());
    ClkLibDeInit();
  }
}

}  // namespace
