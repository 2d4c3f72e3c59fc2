// The clock library on XScale processors: enable layouts, switching with bounded read-back,
// initialisation and release of its windows, the microsecond wait, unsupported processors.
#include <cstdint>

#include "clock/ticorra.h"
#include "fixture.h"

namespace {

struct RegBit {
  int reg, bit;
};

// The enable table by clock number: {register, bit} for PXA27x, code 2, codes 8 and 9.
const RegBit kExpected[37][3] = {
    {{0, 0}, {1, 0}, {1, 0}},     {{0, 31}, {1, 1}, {1, 1}},    {{0, 2}, {0, 24}, {0, 24}},
    {{0, 3}, {0, 27}, {0, 27}},   {{0, 4}, {0, 28}, {0, 28}},   {{0, 6}, {0, 22}, {0, 22}},
    {{0, 7}, {0, 21}, {0, 21}},   {{0, 5}, {0, 23}, {0, 23}},   {{0, 8}, {1, 9}, {1, 9}},
    {{0, 9}, {1, 16}, {1, 16}},   {{0, 10}, {0, 2}, {0, 2}},    {{0, 11}, {0, 20}, {0, 20}},
    {{0, 12}, {0, 12}, {0, 12}},  {{0, 13}, {0, 0}, {1, 11}},   {{0, 14}, {1, 4}, {1, 4}},
    {{0, 15}, {0, 4}, {0, 4}},    {{0, 16}, {0, 1}, {0, 1}},    {{0, 17}, {0, 30}, {0, 30}},
    {{0, 18}, {0, 17}, {0, 17}},  {{0, 19}, {0, 14}, {0, 14}},  {{0, 20}, {0, 10}, {0, 10}},
    {{0, 21}, {0, 8}, {0, 8}},    {{0, 22}, {0, 9}, {0, 9}},    {{0, 23}, {0, 26}, {0, 26}},
    {{0, 24}, {0, 3}, {0, 3}},    {{0, 25}, {0, 11}, {0, 11}},  {{0, 0}, {0, 7}, {1, 10}},
    {{0, 0}, {0, 13}, {0, 13}},   {{0, 0}, {0, 15}, {0, 15}},   {{0, 0}, {0, 6}, {0, 6}},
    {{0, 0}, {0, 18}, {0, 18}},   {{0, 0}, {1, 17}, {1, 17}},   {{0, 0}, {1, 6}, {1, 6}},
    {{0, 0}, {1, 7}, {1, 7}},     {{0, 0}, {1, 8}, {1, 8}},     {{0, 0}, {0, 25}, {0, 5}},
    {{0, 0}, {0, 29}, {0, 29}},
};

struct Processor {
  const char* name;
  uint32_t mainId;
  int layout;
  uint32_t regs[2];   // physical enable registers 0 and 1 (0: none)
};

const Processor kXscale[] = {
    {"PXA270", vm::kMainIdPxa270, 0, {vm::kPxa27xCken, 0}},
    {"PXA320", vm::kMainIdPxa320, 1, {vm::kPxa3xxD0ckenA, vm::kPxa3xxD0ckenB}},
    {"PXA300", vm::kMainIdPxa300, 2, {vm::kPxa3xxD0ckenA, vm::kPxa3xxD0ckenB}},
    {"PXA310", vm::kMainIdPxa310, 2, {vm::kPxa3xxD0ckenA, vm::kPxa3xxD0ckenB}},
};

class XscaleClock : public ::testing::Test {
 protected:
  void TearDown() override { ClkLibDeInit(); }
};

TEST_F(XscaleClock, EveryClockSwitchesItsOwnBitInEveryLayout) {
  for (const Processor& p : kXscale) {
    ct::BootModule(p.mainId);
    for (uint32_t clock = 0; clock < 37; ++clock) {
      SCOPED_TRACE(std::string(p.name) + " clock " + std::to_string(clock));
      const RegBit want = kExpected[clock][p.layout];
      for (uint32_t r : p.regs)
        if (r) vm::PokeRegister(r, 0);
      EXPECT_EQ(ClkLibSetClock(clock, 1), 1u);
      for (int r = 0; r < 2; ++r) {
        if (!p.regs[r]) continue;
        uint32_t expected = r == want.reg ? 1u << want.bit : 0u;
        EXPECT_EQ(vm::PeekRegister(p.regs[r]), expected) << "register " << r;
      }
      EXPECT_EQ(ClkLibGetClockEnableStatus(clock), 1u);
      EXPECT_EQ(ClkLibSetClock(clock, 0), 1u);
      EXPECT_EQ(ClkLibGetClockEnableStatus(clock), 0u);
      // The status is read from that bit alone: every other bit set reads as off.
      vm::PokeRegister(p.regs[want.reg], ~(1u << want.bit));
      EXPECT_EQ(ClkLibGetClockEnableStatus(clock), 0u);
    }
    EXPECT_TRUE(vm::GuestErrors().empty());
    ClkLibDeInit();
  }
}

TEST_F(XscaleClock, SwitchFailsWhenTheBitDoesNotReadBack) {
  ct::BootModule(vm::kMainIdPxa320);
  vm::PokeRegister(vm::kPxa3xxD0ckenA, 0);
  // on = 2 sets the bit, but the status reads 1, never 2.
  EXPECT_EQ(ClkLibSetClockEx(2, 2, 0), 0u);
  EXPECT_EQ(vm::PeekRegister(vm::kPxa3xxD0ckenA), 1u << 24);

  // A stuck bit: the write is made, the status never follows, and the bit stays as it was.
  ASSERT_TRUE(vm::XscaleSetStuckClockBit(vm::kPxa3xxD0ckenB, 16, true));
  uint32_t before = vm::XscaleClockEnableReads(vm::kPxa3xxD0ckenB);
  EXPECT_EQ(SetClk(9, 1), 0u);
  // One read for the change, the first status read, then exactly 1,000,001 re-reads.
  EXPECT_EQ(vm::XscaleClockEnableReads(vm::kPxa3xxD0ckenB) - before, 1u + 1u + 1000001u);
  EXPECT_EQ(vm::PeekRegister(vm::kPxa3xxD0ckenB) & (1u << 16), 0u);

  // Unstuck, the same switch reads back at once.
  ASSERT_TRUE(vm::XscaleSetStuckClockBit(vm::kPxa3xxD0ckenB, 16, false));
  EXPECT_EQ(SetClkEx(9, 1, 0xFFFFFFFFu), 1u);
  EXPECT_EQ(GetClkEn(9), 1u);
}

TEST_F(XscaleClock, ClocksBeyondTheTableAreIgnored) {
  ct::BootModule(vm::kMainIdPxa270);
  ClkLibInit();
  vm::PokeRegister(vm::kPxa27xCken, 0xFFFFFFFFu);
  vm::ClearTrace();
  EXPECT_EQ(ClkLibSetClock(37, 0), 0u);
  EXPECT_EQ(ClkLibSetClock(0xFFFFFFFFu, 0), 0u);
  EXPECT_EQ(ClkLibGetClockEnableStatus(40), 0u);
  EXPECT_EQ(ct::RegisterAccessCount(), 0u);
  EXPECT_EQ(vm::PeekRegister(vm::kPxa27xCken), 0xFFFFFFFFu);
}

TEST_F(XscaleClock, InitMapsOnceAndDeInitReleasesBothWindows) {
  ct::BootModule(vm::kMainIdPxa310);
  EXPECT_EQ(vm::ReservationCount(), 0u);
  EXPECT_EQ(ClkLibGetClockEnableStatus(0), 0u);   // any export initialises first
  EXPECT_EQ(vm::ReservationCount(), 2u);
  ClkLibInit();
  InitClkLib();
  EXPECT_EQ(vm::ReservationCount(), 2u);          // a second init does nothing
  ClkLibDeInit();
  EXPECT_EQ(vm::ReservationCount(), 0u);
  DeInitClkLib();                                  // already released: nothing to do
  EXPECT_EQ(vm::ReservationCount(), 0u);
  vm::PokeRegister(vm::kPxa3xxD0ckenB, 1u);
  EXPECT_EQ(ClkLibGetClockEnableStatus(0), 1u);   // mapped afresh
  EXPECT_EQ(vm::ReservationCount(), 2u);
  EXPECT_TRUE(vm::GuestErrors().empty());
}

TEST_F(XscaleClock, UnmappedWindowsAreNeverReached) {
  ct::BootModule(vm::kMainIdPxa270);
  vm::InjectFault(vm::Fault::Reserve, 0, 2);   // neither window can be reserved
  EXPECT_EQ(ClkLibSetClock(0, 1), 0u);
  EXPECT_EQ(ClkLibGetClockEnableStatus(0), 0u);
  ClkLibWaitus(10);
  ClkLibDeInit();
  EXPECT_EQ(ct::RegisterAccessCount(), 0u);
  EXPECT_TRUE(vm::GuestErrors().empty());
  // The next call maps both afresh and works.
  EXPECT_EQ(ClkLibSetClock(0, 1), 1u);
  EXPECT_EQ(vm::ReservationCount(), 2u);
}

TEST_F(XscaleClock, UnsupportedProcessorAnswersZeroAndTouchesNothing) {
  for (uint32_t mainId : {vm::kMainIdPxa3xxCode7, vm::kMainIdCortexA9r3, vm::kMainIdUnknown}) {
    ct::BootModule(mainId);
    EXPECT_EQ(ClkLibSetClock(0, 1), 0u);
    EXPECT_EQ(ClkLibSetClockEx(0, 1, 3), 0u);
    EXPECT_EQ(ClkLibGetClockEnableStatus(0), 0u);
    EXPECT_EQ(ClkLibGetClockFrequency(17), 0u);
    EXPECT_EQ(ClkLibSetClockFrequency(17, 1000000, 2000000, 0), 0u);
    uint64_t before = vm::NowNs();
    ClkLibWaitus(1000);
    EXPECT_EQ(vm::NowNs(), before);
    EXPECT_EQ(vm::ReservationCount(), 0u);
    EXPECT_EQ(ct::RegisterAccessCount(), 0u);
    ClkLibDeInit();
  }
}

TEST(ClockLibrary, ReportsVersionThreeThreeZero) {
  DWORD major = 9, minor = 9, build = 9;
  ClkLibGetLibVersion(&major, &minor, &build);
  EXPECT_EQ(major, 3u);
  EXPECT_EQ(minor, 3u);
  EXPECT_EQ(build, 0u);
  major = minor = build = 9;
  CLKGetLibVersion(nullptr, &minor, nullptr);
  EXPECT_EQ(minor, 3u);
  CLKGetLibVersion(nullptr, nullptr, nullptr);
}

// ClkLibWaitus on both families: at least the asked time from the first counter read, and not
// much more, also when the counter wraps during the wait.
struct WaitCase {
  const char* name;
  uint32_t mainId;
  uint32_t start;         // counter value when the wait begins
  uint32_t microseconds;
  uint64_t minNs, maxNs;  // module time the call takes, counter read steps included
};

const uint64_t S = ct::kReadStepNs;
const WaitCase kWaits[] = {
    {"xscale", vm::kMainIdPxa270, 1000, 1000, 1000000 + S, 1000000 + 700 + 2 * S},
    {"xscale-wrap", vm::kMainIdPxa320, 0xFFFFF000u, 2000, 2000000 + S, 2000000 + 700 + 2 * S},
    {"xscale-one", vm::kMainIdPxa300, 0xFFFFFFFFu, 1, 1000 + S, 1000 + 700 + 2 * S},
    {"xscale-zero", vm::kMainIdPxa270, 5, 0, S, S},
    {"tegra", vm::kMainIdTegra2, 7, 1000, 1000000 + S, 1001000 + 2 * S},
    {"tegra-wrap", vm::kMainIdTegra3, 0xFFFFFF00u, 500, 500000 + S, 501000 + 2 * S},
    {"tegra-zero", vm::kMainIdTegra2, 0xFFFFFFFFu, 0, 1 + S, 1000 + 2 * S},
};

TEST(ClockWait, WaitsAtLeastTheAskedTime) {
  for (const WaitCase& c : kWaits) {
    SCOPED_TRACE(c.name);
    ct::BootModule(c.mainId);
    ClkLibInit();
    bool tegra = c.mainId == vm::kMainIdTegra2 || c.mainId == vm::kMainIdTegra3;
    if (tegra)
      vm::TegraUsTimerSetCounter(c.start);
    else
      vm::XscaleOsTimerSetCounter(c.start);
    uint64_t t0 = vm::NowNs();
    Waitus(c.microseconds);
    uint64_t took = vm::NowNs() - t0;
    EXPECT_GE(took, c.minNs);
    EXPECT_LE(took, c.maxNs);
    ClkLibDeInit();
  }
}

// A wait longer than half the counter's range (here the longest, 0xFFFFFFFF µs) still lasts its
// whole time on both families instead of ending at once. Each counter read moves module time by a
// second, so the wait takes a few thousand reads.
TEST(ClockWait, WaitsBeyondHalfTheCounterRangeLastTheirWholeTime) {
  for (uint32_t mainId : {vm::kMainIdPxa270, vm::kMainIdTegra2}) {
    SCOPED_TRACE(mainId);
    ct::BootModule(mainId);
    ClkLibInit();
    vm::SetCounterReadStep(1000000000u);
    uint64_t t0 = vm::NowNs();
    ClkLibWaitus(0xFFFFFFFFu);
    uint64_t took = vm::NowNs() - t0;
    EXPECT_GE(took, 0xFFFFFFFFull * 1000u);
    EXPECT_LE(took, 0xFFFFFFFFull * 1000u + 3000000000u);
    ClkLibDeInit();
  }
}

}  // namespace
