// The clock library on Tegra: enable set/clear and status, switching with source and divider,
// frequencies worked out from the PLL fields, and the choice of source and divider for a range.
#include <cstdint>

#include "clock/ticorra.h"
#include "fixture.h"

namespace {

using ct::Access;

constexpr uint32_t CAR = vm::kTegraCarBase;
constexpr uint32_t kEnbLSet = CAR + 0x320, kEnbLClr = CAR + 0x324;
constexpr uint32_t kSource9 = CAR + 0x154;    // clock 9: source at bit 30, width 8, default 99
constexpr uint32_t kSource41 = CAR + 0x134;   // clock 41: map 0 1 2 3, width 8
constexpr uint32_t kSource12 = CAR + 0x124;   // clock 12: width 16
constexpr uint32_t kSource10 = CAR + 0x108;   // clock 10: map 4 – 0 3 –
constexpr uint32_t kSource26 = CAR + 0x13C;   // clock 26: no default source, no divider

Access W(uint32_t address, uint32_t value) { return {true, address, value}; }

class TegraClock : public ::testing::Test {
 protected:
  void Boot(uint32_t mainId = vm::kMainIdTegra2) {
    ct::BootModule(mainId);
    ClkLibInit();
    vm::ClearTrace();
  }
  void TearDown() override { ClkLibDeInit(); }
};

TEST_F(TegraClock, DeInitReleasesTimerAndControllerWindows) {
  ct::BootModule(vm::kMainIdTegra3);
  EXPECT_EQ(ClkLibGetClockEnableStatus(17), 0u);
  EXPECT_EQ(vm::ReservationCount(), 2u);
  ClkLibDeInit();
  EXPECT_EQ(vm::ReservationCount(), 0u);
  EXPECT_EQ(ClkLibSetClock(17, 1), 1u);   // mapped afresh
  EXPECT_EQ(vm::ReservationCount(), 2u);
  EXPECT_EQ(ClkLibGetClockEnableStatus(17), 1u);
  EXPECT_TRUE(vm::GuestErrors().empty());
}

TEST_F(TegraClock, ClockWithoutSourceRegisterWritesOnlyItsEnableBit) {
  Boot();
  ClkLibSetClock(0, 1);
  EXPECT_EQ(ct::Writes(), (std::vector<Access>{W(kEnbLSet, 1)}));
  EXPECT_EQ(ClkLibGetClockEnableStatus(0), 1u);
  vm::ClearTrace();
  EXPECT_EQ(ClkLibSetClock(0, 0), 1u);
  EXPECT_EQ(ct::Writes(), (std::vector<Access>{W(kEnbLClr, 1)}));
  EXPECT_EQ(ClkLibGetClockEnableStatus(0), 0u);
}

TEST_F(TegraClock, ClockWithoutDefaultSourceKeepsItsSourceRegister) {
  Boot();
  vm::PokeRegister(kSource26, 0x40000005u);
  EXPECT_EQ(ClkLibSetClock(26, 1), 1u);
  EXPECT_EQ(ct::Writes(), (std::vector<Access>{W(kEnbLSet, 1u << 26)}));
  EXPECT_EQ(vm::PeekRegister(kSource26), 0x40000005u);
  EXPECT_EQ(ClkLibGetClockEnableStatus(26), 1u);
  EXPECT_EQ(ClkLibGetClockFrequency(26), 0u);
}

TEST_F(TegraClock, SameSourceWritesOnlyTheDividerThenWaits) {
  Boot();
  vm::PokeRegister(kSource9, 0xC0000012u);   // source field 3 already, divider 0x12
  vm::ClearTrace();
  uint64_t t0 = vm::NowNs();
  EXPECT_EQ(ClkLibSetClock(9, 1), 1u);
  EXPECT_EQ(ct::Writes(), (std::vector<Access>{W(kEnbLSet, 1u << 9), W(kSource9, 0xC0000063u)}));
  EXPECT_GE(vm::NowNs() - t0, 1000u);   // the 1 µs wait after the divider write
  // The wait polls the microsecond counter after the divider write.
  auto t = vm::Trace();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().kind, vm::TraceEntry::RegisterRead);
  EXPECT_EQ(t.back().address, vm::kTegraUsCounter);

  // A divider value wider than the field is cut to the field.
  vm::ClearTrace();
  EXPECT_EQ(ClkLibSetClockEx(9, 1, 0x1FF), 1u);
  EXPECT_EQ(vm::PeekRegister(kSource9), 0xC00000FFu);
}

TEST_F(TegraClock, StatusFollowsSetAndClearInEveryRegisterPair) {
  Boot(vm::kMainIdTegra3);
  struct Case {
    uint32_t clock, status, set, clear;
  } cases[] = {
      {5, 0x010, 0x320, 0x324},   {31, 0x010, 0x320, 0x324},  {32, 0x014, 0x328, 0x32C},
      {63, 0x014, 0x328, 0x32C},  {64, 0x018, 0x330, 0x334},  {100, 0x360, 0x440, 0x444},
      {127, 0x360, 0x440, 0x444}, {130, 0x364, 0x448, 0x44C}, {159, 0x364, 0x448, 0x44C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    uint32_t bit = 1u << (c.clock & 31);
    vm::PokeRegister(CAR + c.status, 0);
    vm::ClearTrace();
    EXPECT_EQ(ClkLibSetClock(c.clock, 1), 1u);
    ASSERT_FALSE(ct::Writes().empty());
    EXPECT_EQ(ct::Writes().front(), W(CAR + c.set, bit));
    EXPECT_EQ(vm::PeekRegister(CAR + c.status), bit);
    EXPECT_EQ(ClkLibGetClockEnableStatus(c.clock), 1u);
    vm::ClearTrace();
    EXPECT_EQ(ClkLibSetClock(c.clock, 0), 1u);
    EXPECT_EQ(ct::Writes(), (std::vector<Access>{W(CAR + c.clear, bit)}));
    EXPECT_EQ(ClkLibGetClockEnableStatus(c.clock), 0u);
  }
  // From 160 there is no register pair: nothing is written and nothing reads as on.
  vm::PokeRegister(CAR + 0x364, 0xFFFFFFFFu);
  vm::ClearTrace();
  EXPECT_EQ(ClkLibSetClock(160, 1), 1u);
  EXPECT_EQ(ClkLibGetClockEnableStatus(160), 0u);
  EXPECT_TRUE(ct::Writes().empty());
  EXPECT_TRUE(vm::GuestErrors().empty());
}

// Frequencies worked out by hand from the PLL fields: reference (kHz) / M × N truncated, shifted
// right by P, times 1000, divided by the clock's divisor.
struct FrequencyCase {
  const char* name;
  uint32_t mainId;
  uint32_t refDivider;        // oscillator control bits 27..26
  uint32_t pll, m, n, p;      // the PLL programmed (offset in the controller)
  uint32_t sourceReg, value;  // the clock's source register and what it holds
  uint32_t clock;
  uint32_t hz;
};

const FrequencyCase kFrequencies[] = {
    // 13000 / 3 × 100 = 433333.3 → 433333 kHz; divider 3 in halves → / 2.5.
    {"pllp-fraction", vm::kMainIdTegra2, 0, vm::kTegraPllP, 3, 100, 0, kSource41, 0x00000003u, 41,
     173333200u},
    // In IEEE doubles 13000 / 3 × 54 is 233999.99999999997, truncated to 233999 kHz (x87 extended
    // precision would round it to 234000): every build computes the module's result.
    {"pllp-double-rounding", vm::kMainIdTegra2, 0, vm::kTegraPllP, 3, 54, 0, kSource41, 0, 41,
     233999000u},
    // Divider 0 divides by 1.
    {"pllp-undivided", vm::kMainIdTegra2, 0, vm::kTegraPllP, 3, 100, 0, kSource41, 0, 41,
     433333000u},
    // Tegra 3, reference 12000 >> 1 = 6000 kHz: 6000 / 5 × 100 = 120000 >> 1 = 60000 kHz.
    {"ref-divided", vm::kMainIdTegra3, 1, vm::kTegraPllP, 5, 100, 1, kSource41, 0, 41, 60000000u},
    // The same PLL with the reference undivided: 12000 / 5 × 100 = 240000 >> 1 = 120000 kHz, / 2.
    {"ref-undivided", vm::kMainIdTegra3, 0, vm::kTegraPllP, 5, 100, 1, kSource41, 0x2u, 41,
     60000000u},
    // Fixed source 3: the nominal 13 MHz (Tegra 2) or 12 MHz (Tegra 3); width 16 divides by 15 + 1.
    {"fixed-16bit", vm::kMainIdTegra2, 0, vm::kTegraPllP, 1, 1, 0, kSource12, 0xC000000Fu, 12,
     812500u},
    {"fixed-t3", vm::kMainIdTegra3, 2, vm::kTegraPllP, 1, 1, 0, kSource41, 0xC0000000u, 41,
     12000000u},
    // Clock 10, field 0 selects source 4 (PLLA): 13000 / 13 × 100 = 100000 >> 2 = 25000 kHz, / 1.5.
    {"plla", vm::kMainIdTegra2, 0, vm::kTegraPllA, 13, 100, 2, kSource10, 0x1u, 10, 16666666u},
    // Field 2 of clock 41 selects PLLM (0x090): 13000 / 7 × 50 = 92857.1 → 92857 kHz, / 2.
    {"pllm", vm::kMainIdTegra2, 0, vm::kTegraPllM, 7, 50, 0, kSource41, 0x80000002u, 41,
     46428500u},
    // Field 1 of clock 10 selects nothing known.
    {"unmapped-field", vm::kMainIdTegra2, 0, vm::kTegraPllP, 1, 1, 0, kSource10, 0x40000000u, 10, 0},
    // A PLL without input divider has no rate; one of 13000 / 1 × 1000 kHz is beyond 32 bits.
    {"pll-m-zero", vm::kMainIdTegra2, 0, vm::kTegraPllP, 0, 100, 0, kSource41, 0, 41, 0},
    {"beyond-32-bits", vm::kMainIdTegra2, 0, vm::kTegraPllP, 1, 1000, 0, kSource41, 0, 41, 0},
};

TEST_F(TegraClock, FrequencyFollowsThePllFields) {
  for (const FrequencyCase& c : kFrequencies) {
    SCOPED_TRACE(c.name);
    Boot(c.mainId);
    vm::TegraSetReferenceDivider(c.refDivider);
    vm::TegraSetPll(c.pll, c.m, c.n, c.p);
    vm::PokeRegister(c.sourceReg, c.value);
    EXPECT_EQ(ClkLibGetClockFrequency(c.clock), c.hz);
    ClkLibDeInit();
  }
}

TEST_F(TegraClock, FrequencyOfClocksWithoutRecordIsZero) {
  Boot();
  for (uint32_t clock : {0u, 26u, 127u, 128u, 150u, 162u, 163u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(clock);
    EXPECT_EQ(ClkLibGetClockFrequency(clock), 0u);
    vm::ClearTrace();
    EXPECT_EQ(ClkLibSetClockFrequency(clock, 1000000, 2000000, 0), 0u);
    EXPECT_TRUE(ct::Writes().empty());
  }
}

// Every clock record: source register offset, default source, field position, divider width,
// default divider, and the source clock selected by field values 0 to 4 (X: none).
constexpr uint8_t X = 0xFF;
struct RecordRow {
  uint32_t clock, offset, source, position, width, divider;
  uint8_t map[5];
};
const RecordRow kRecords[] = {
    {6, 0x178, 3, 30, X, 0, {0, 1, 2, 3, X}},    {7, 0x17C, 3, 30, X, 0, {0, 1, 2, 3, X}},
    {9, 0x154, 3, 30, 8, 99, {0, 1, 2, 3, X}},   {10, 0x108, 3, 30, 8, 99, {4, X, 0, 3, X}},
    {11, 0x100, 3, 30, 8, 99, {4, X, 0, 3, X}},  {12, 0x124, 3, 30, 16, 15, {0, 1, 2, 3, X}},
    {13, 0x160, 3, 30, 8, 99, {0, 1, 2, 3, X}},  {14, 0x150, 3, 30, 8, 99, {0, 1, 2, 3, X}},
    {15, 0x164, 3, 30, 8, 99, {0, 1, 2, 3, X}},  {16, 0x12C, 3, 30, 8, 99, {0, 1, 2, 3, X}},
    {17, 0x110, 0, 28, 8, 7, {0, 1, X, 3, 5}},   {18, 0x104, 3, 30, 8, 99, {4, X, 0, 3, X}},
    {19, 0x16C, 2, 30, 8, 99, {2, 1, 0, 4, X}},  {20, 0x148, 2, 30, 8, 99, {2, 1, 0, 4, X}},
    {21, 0x15C, 2, 30, 8, 99, {2, 1, 0, 4, X}},  {24, 0x158, 2, 30, 8, 99, {2, 1, 0, 4, X}},
    {25, 0x144, 3, 30, 8, 99, {0, 1, 2, 3, X}},  {26, 0x13C, X, 30, X, 0, {0, 6, 1, 3, X}},
    {27, 0x138, X, 30, X, 0, {0, 6, 1, 3, X}},   {28, 0x180, 2, 30, 8, 99, {2, 1, 0, 4, X}},
    {41, 0x134, 0, 30, 8, 255, {0, 1, 2, 3, X}}, {42, 0x1D0, 3, 30, 8, 5, {0, 1, 2, 3, X}},
    {43, 0x114, 0, 30, 8, 255, {0, 1, 2, 3, X}}, {44, 0x118, 0, 30, 8, 255, {0, 1, 2, 3, X}},
    {45, 0x120, 3, 30, 8, 99, {0, 1, 2, 3, X}},  {46, 0x11C, 0, 30, 8, 255, {0, 1, 2, 3, X}},
    {47, 0x128, 3, 30, 16, 99, {0, 1, 2, 3, X}}, {49, 0x140, 3, 30, 8, 99, {0, 1, 2, 3, X}},
    {50, 0x174, 3, 30, 8, 99, {0, 1, 2, 3, X}},  {51, 0x18C, 3, 30, 8, 99, {0, 1, 2, 3, X}},
    {53, 0x194, 3, 30, 8, 99, {0, 1, 2, 3, X}},  {54, 0x198, 3, 30, 16, 15, {0, 1, 2, 3, X}},
    {55, 0x1A0, 3, 30, X, 0, {0, 1, 2, 3, X}},   {57, 0x19C, 3, 30, 8, 99, {0, 1, 2, 3, X}},
    {60, 0x170, 2, 30, 8, 99, {2, 1, 0, 4, X}},  {61, 0x1C8, 3, 30, 8, 99, {0, 1, 2, 3, X}},
    {65, 0x1C0, 3, 30, X, 0, {0, 1, 2, 3, X}},   {66, 0x1C4, 3, 30, X, 0, {0, 1, 2, 3, X}},
    {67, 0x1B8, 3, 30, 16, 15, {0, 1, 2, 3, X}}, {68, 0x1B4, 0, 30, 8, 255, {0, 1, 2, 3, X}},
    {69, 0x1BC, 3, 30, 8, 99, {0, 1, 2, 3, X}},  {71, 0x1CC, 3, 30, 8, 99, {0, 1, 2, 3, X}},
    {73, 0x1D4, 3, 30, 8, 99, {0, 1, 2, 3, X}},  {104, 0x3C8, 0, 30, 8, 255, {0, 1, 2, 3, X}},
    {105, 0x3CC, 0, 30, 8, 255, {0, 1, 2, 3, X}},
};

const RecordRow* RowOf(uint32_t clock) {
  for (const RecordRow& r : kRecords)
    if (r.clock == clock) return &r;
  return nullptr;
}

// Switched on with the defaults from a cleared source register, every clock ends up with its
// default source in its field and its default divider in the low bits; a clock without a record
// (or without a default source and divider) gets its enable bit and nothing else.
TEST_F(TegraClock, EveryRecordSwitchesOnWithItsDefaults) {
  Boot();
  for (uint32_t clock = 0; clock < 128; ++clock) {
    SCOPED_TRACE(clock);
    const RecordRow* r = RowOf(clock);
    uint32_t set = CAR + (clock < 32 ? 0x320 : clock < 64 ? 0x328 : clock < 96 ? 0x330 : 0x440);
    if (r) vm::PokeRegister(CAR + r->offset, 0);
    vm::ClearTrace();
    EXPECT_EQ(ClkLibSetClock(clock, 1), 1u);
    std::vector<Access> writes = ct::Writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), W(set, 1u << (clock & 31)));
    for (size_t i = 1; i < writes.size(); ++i) EXPECT_EQ(writes[i].address, CAR + r->offset);
    if (!r) {
      EXPECT_EQ(writes.size(), 1u);
      continue;
    }
    uint32_t want = (r->source == X ? 0u : r->source << r->position) |
                    (r->width == X ? 0u : r->divider);
    EXPECT_EQ(vm::PeekRegister(CAR + r->offset), want);
  }
  EXPECT_TRUE(vm::GuestErrors().empty());
}

// The frequency of every clock for each source-field value, with divider value 3 in its low bits
// (width 8: / 2.5; width 16: / 4; no divider: / 1). The PLLs run at rates worked out by hand:
// PLLP 13000 / 13 × 216 = 216000 kHz, PLLC 600000 kHz, PLLM 666000 kHz, PLLA 22000 >> 1 = 11000
// kHz; source 3 is the fixed 13 MHz and source 5 the fixed 32768 Hz.
TEST_F(TegraClock, EveryRecordReadsItsSourceAndDivider) {
  Boot();
  vm::TegraSetPll(vm::kTegraPllP, 13, 216, 0);
  vm::TegraSetPll(vm::kTegraPllC, 13, 600, 0);
  vm::TegraSetPll(vm::kTegraPllM, 13, 666, 0);
  vm::TegraSetPll(vm::kTegraPllA, 13, 22, 1);
  const uint64_t kSourceHz[5] = {216000000u, 600000000u, 666000000u, 13000000u, 11000000u};
  for (uint32_t clock = 0; clock < 128; ++clock) {
    const RecordRow* r = RowOf(clock);
    if (!r) {
      EXPECT_EQ(ClkLibGetClockFrequency(clock), 0u) << clock;
      continue;
    }
    // A 3-bit field at bit 30 holds only values 0 to 3; at bit 28 all eight are written.
    uint32_t last = r->position == 30 ? 3 : 7;
    for (uint32_t v = 0; v <= last; ++v) {
      SCOPED_TRACE(std::to_string(clock) + " field " + std::to_string(v));
      vm::PokeRegister(CAR + r->offset, (v << r->position) | 3u);
      uint64_t want = 0;
      if (r->source != X && v <= 4 && r->map[v] != X) {
        uint64_t hz = r->map[v] == 5 ? 32768u : kSourceHz[r->map[v]];
        want = r->width == 8 ? hz * 2 / 5 : r->width == 16 ? hz / 4 : hz;
      }
      EXPECT_EQ(ClkLibGetClockFrequency(clock), want);
    }
  }
}

// Mode 0 on clock 41 for 1 to 2 MHz: sources 1 and 2 are never chosen; source 3 (13 MHz, rank 2,
// 13 / 13 = 1 MHz) beats source 0 (rank 3). The current source is PLLP (216 MHz nominal), so the
// slower source goes in first, then the divider (13 − 1) × 2 = 24.
TEST_F(TegraClock, ModeZeroPrefersTheLowerRankAndSlowsDownSourceFirst) {
  Boot();
  vm::PokeRegister(kSource41, 0x00000010u);   // field 0 (PLLP), divider 0x10
  vm::ClearTrace();
  EXPECT_EQ(ClkLibSetClockFrequency(41, 1000000, 2000000, 0), 1000000u);
  EXPECT_EQ(ct::Writes(), (std::vector<Access>{W(CAR + 0x328, 1u << 9), W(kSource41, 0xC0000010u),
                                              W(kSource41, 0xC0000018u)}));
  EXPECT_EQ(vm::PeekRegister(kSource41), 0xC0000018u);
}

// Mode 0 on clock 41 for 20 to 30 MHz from the fixed 13 MHz source: only PLLP reaches it,
// 216 MHz / 10 = 21.6 MHz. The clock speeds up, so the divider (9 × 2 = 18) goes in first.
TEST_F(TegraClock, ModeZeroSpeedingUpWritesTheDividerFirst) {
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "bounds reversed" : "bounds in order");
    Boot();
    vm::TegraSetPll(vm::kTegraPllP, 13, 216, 0);   // 13000 / 13 × 216 = 216000 kHz
    vm::PokeRegister(kSource41, 0xC0000000u);      // field 3, divider 0
    vm::ClearTrace();
    uint64_t t0 = vm::NowNs();
    DWORD hz = reversed ? ClkLibSetClockFrequency(41, 30000000, 20000000, 0)
                        : ClkLibSetClockFrequency(41, 20000000, 30000000, 0);
    EXPECT_EQ(hz, 21600000u);
    EXPECT_EQ(ct::Writes(), (std::vector<Access>{W(CAR + 0x328, 1u << 9), W(kSource41, 0xC0000012u),
                                                W(kSource41, 0x00000012u)}));
    EXPECT_GE(vm::NowNs() - t0, 3000u);   // 1 µs after the divider, 2 µs after the source
    ClkLibDeInit();
  }
}

// Mode 1 aims at the middle of the range. For 1670000 to 1691870 Hz from PLLP (216 MHz) the
// divisor 129 would come closest (1674418 Hz), but its divider value 256 does not fit the 8-bit
// field; 128 (value 254, 1687500 Hz) is the closest that does.
TEST_F(TegraClock, ModeOneNeverWritesBeyondTheDividerField) {
  Boot();
  vm::TegraSetPll(vm::kTegraPllP, 13, 216, 0);
  vm::PokeRegister(kSource41, 0x00000000u);
  EXPECT_EQ(ClkLibSetClockFrequency(41, 1670000, 1691870, 1), 1687500u);
  EXPECT_EQ(vm::PeekRegister(kSource41), 0x000000FEu);
}

TEST_F(TegraClock, ModeOnePicksTheClosestDivisor) {
  Boot();
  vm::TegraSetPll(vm::kTegraPllP, 13, 216, 0);
  vm::PokeRegister(kSource41, 0xC0000000u);
  // Target 10.4 MHz: PLLP 216 / 20 = 10.8 (error 0.4), / 21 = 10.2857 (error 0.114); the fixed
  // 13 MHz source gives 13 / 1 (out of range) or 13 / 2 = 6.5 (out of range). So 21: value 40.
  EXPECT_EQ(ClkLibSetClockFrequency(41, 10000000, 10800000, 1), 10285714u);
  EXPECT_EQ(vm::PeekRegister(kSource41), 0x00000028u);
}

// The source tables decide the choice: nominal frequencies, reach and ranks of sources 0, 3, 4
// and 5 (table A on Tegra 2, table B on Tegra 3), and the nominal frequencies of sources 1 and 2,
// which only set the order of the writes when the clock leaves them. Worked out by hand:
//  - clock 10, 1-2 MHz: source 4 (rank 1) over 0 and 3; 11289600 / 1000000 → 11, value 20.
//    It slows from 13 MHz (field 3): source first. Live PLLA 11000 kHz / 11.
//  - clock 17, 200-300 Hz: only source 5 (32768 Hz, reach 255) fits; 32768 / 255 → 128, value
//    254, field 4 at bit 28. Slower than PLLP: source first. 32768 / 128.
//  - clock 19, 20-30 MHz: field 2 (PLLP, 216 MHz) / 10, value 18, leaving source 1 (600 MHz,
//    field 1) or source 2 (800 MHz, field 0): both faster, so the source goes first.
//  - Tegra 3, clock 41, 13.5-14 MHz: 408000000 / 13500000 → 30, value 58; it speeds up from the
//    12 MHz source (field 3), so the divider goes first. 1-2 MHz: 12 MHz / 12, value 22, source
//    first.
struct ChoiceCase {
  const char* name;
  uint32_t mainId, clock, sourceReg, preset, fmin, fmax;
  uint32_t hz;
  std::vector<uint32_t> sourceWrites;
};

TEST_F(TegraClock, SourceTablesDecideSourceDividerAndOrder) {
  const ChoiceCase cases[] = {
      {"source 4", vm::kMainIdTegra2, 10, kSource10, 0xC0000000u, 1000000, 2000000, 1000000,
       {0x00000000u, 0x00000014u}},
      {"source 5", vm::kMainIdTegra2, 17, CAR + 0x110, 0, 200, 300, 256,
       {0x40000000u, 0x400000FEu}},
      {"from source 1", vm::kMainIdTegra2, 19, CAR + 0x16C, 0x40000000u, 20000000, 30000000,
       21600000, {0x80000000u, 0x80000012u}},
      {"from source 2", vm::kMainIdTegra2, 19, CAR + 0x16C, 0, 20000000, 30000000, 21600000,
       {0x80000000u, 0x80000012u}},
      {"table B source 0", vm::kMainIdTegra3, 41, kSource41, 0xC0000000u, 13500000, 14000000,
       13600000, {0xC000003Au, 0x0000003Au}},
      {"table B source 3", vm::kMainIdTegra3, 41, kSource41, 0, 1000000, 2000000, 1000000,
       {0xC0000000u, 0xC0000016u}},
      // Leaving a field value that selects nothing known: taken as the slower, divider first.
      {"from an unknown source", vm::kMainIdTegra2, 10, kSource10, 0x40000000u, 1000000, 2000000,
       1000000, {0x40000014u, 0x00000014u}},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Boot(c.mainId);
    bool t3 = c.mainId == vm::kMainIdTegra3;
    vm::TegraSetReferenceDivider(0);
    vm::TegraSetPll(vm::kTegraPllP, t3 ? 12 : 13, t3 ? 408 : 216, 0);
    vm::TegraSetPll(vm::kTegraPllA, 13, 22, 1);
    vm::PokeRegister(c.sourceReg, c.preset);
    vm::ClearTrace();
    EXPECT_EQ(ClkLibSetClockFrequency(c.clock, c.fmin, c.fmax, 0), c.hz);
    std::vector<Access> want = {W(CAR + (c.clock < 32 ? 0x320 : 0x328), 1u << (c.clock & 31))};
    for (uint32_t v : c.sourceWrites) want.push_back(W(c.sourceReg, v));
    EXPECT_EQ(ct::Writes(), want);
    ClkLibDeInit();
  }
}

TEST_F(TegraClock, UnreachableRangeOrUnknownModeWritesNothing) {
  Boot();
  struct Case {
    uint32_t clock, b1, b2, mode;
  } cases[] = {
      {41, 300000000, 400000000, 0},   // above every candidate's nominal frequency
      {41, 300000000, 400000000, 1},
      {41, 10, 20, 0},                 // below every divider's reach
      {6, 1000000, 2000000, 0},        // no divider: nothing to choose
      {41, 1000000, 2000000, 2},       // only modes 0 and 1 exist
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock * 10 + c.mode);
    vm::ClearTrace();
    EXPECT_EQ(ClkLibSetClockFrequency(c.clock, c.b1, c.b2, c.mode), 0u);
    EXPECT_TRUE(ct::Writes().empty());
  }
}

}  // namespace

namespace {

// The controller model itself, as a debugger probe sees it.
TEST(TegraCarModel, LockFollowsEnableAndSetClearRegistersReadZero) {
  ct::BootModule(vm::kMainIdTegra2);
  vm::PokeRegister(CAR + vm::kTegraPllC, (1u << 30) | (600u << 8) | 13u);
  EXPECT_EQ(vm::PeekRegister(CAR + vm::kTegraPllC) & (1u << 27), 1u << 27);
  vm::PokeRegister(CAR + vm::kTegraPllC, (1u << 27) | (600u << 8) | 13u);   // disabled
  EXPECT_EQ(vm::PeekRegister(CAR + vm::kTegraPllC) & (1u << 27), 0u);
  EXPECT_EQ(vm::TegraPllHz(vm::kTegraPllC), 0u);
  vm::TegraSetPll(vm::kTegraPllC, 13, 600, 1);
  EXPECT_EQ(vm::TegraPllHz(vm::kTegraPllC), 300000000u);
  vm::PokeRegister(CAR + 0x330, 0x5);
  EXPECT_EQ(vm::PeekRegister(CAR + 0x330), 0u);
  EXPECT_EQ(vm::PeekRegister(CAR + 0x018) & 0x5u, 0x5u);
}

}  // namespace
