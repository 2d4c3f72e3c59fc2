// The clock library and the CPU frequency library in one process: Tempra switches the power
// manager's I2C clock with its own clock-control module, through windows of its own, whatever
// the clock library has mapped or released.
#include "clock/ticorra.h"
#include "fixture.h"
#include "host/soc/clock_pwm.h"

namespace {

TEST(SeparateStates, TempraSwitchesClock15WithItsOwnClockModule) {
  ft::BootModule(vm::kMainIdPxa270);
  ClkLibInit();
  EXPECT_EQ(vm::ReservationCount(), 2u);
  ft::Tempra lib;
  lib.Load();
  // Its clock module's two windows and its one kept page of the power manager.
  EXPECT_EQ(lib.setVoltage(1200), 1200u);
  EXPECT_EQ(vm::ReservationCount(), 5u);
  EXPECT_EQ(vm::PeekRegister(vm::kPxa27xCken) & (1u << 15), 1u << 15);

  // The clock library lets its windows go; Tempra's stay and keep working.
  ClkLibDeInit();
  EXPECT_EQ(vm::ReservationCount(), 3u);
  EXPECT_EQ(lib.setVoltage(1300), 1300u);
  EXPECT_EQ(vm::PmicCoreMillivolts(vm::kPmicDefault), 1300u);
  EXPECT_TRUE(vm::GuestErrors().empty());
  lib.Unload();
}

}  // namespace
