// The Tegra half of the clock-control module: source clocks, clock records, enabling with source
// and divider, the frequency of a clock, the choice of source and divider for a wanted frequency
// range, and the microsecond wait on the timer block.
#include "clock/tegra_clock.h"

#include "clock/clock_state.h"
#include "clock/registers.h"
#include "core/core.h"
#include "platform/registers.h"

const TegraSourceClock kTegraSourceTableA[TEGRA_SOURCE_COUNT] = {
    {216000000u, 1680934u, 3296u, 3u}, {600000000u, 4669261u, 9156u, 4u},
    {800000000u, 6225681u, 12208u, 5u}, {13000000u, 101168u, 199u, 2u},
    {11289600u, 87857u, 173u, 1u},      {32768u, 255u, 0u, 0u},
    {500000000u, 3891050u, 7630u, 6u},
};

const TegraSourceClock kTegraSourceTableB[TEGRA_SOURCE_COUNT] = {
    {408000000u, 3175097u, 6257u, 3u}, {600000000u, 4669261u, 9156u, 4u},
    {800000000u, 6225681u, 12208u, 5u}, {12000000u, 93385u, 184u, 2u},
    {11289600u, 87857u, 173u, 1u},      {32768u, 255u, 0u, 0u},
    {500000000u, 3891050u, 7630u, 6u},
};

namespace {

#define N TEGRA_NONE
#define NO_REGISTER 0xFFFFu
#define TEGRA_ENABLE_PAIRS 160u    // clocks with a set/clear register pair

// Base register of each source clock (0: a fixed source).
const DWORD kSourceBase[TEGRA_SOURCE_COUNT] = {PLLP_BASE, PLLC_BASE, PLLM_BASE, 0,
                                               PLLA_BASE, 0,         PLLD_BASE};

struct TegraClockEntry {
  UCHAR clock;
  TegraClockRecord record;
};

// Records that have a source register; every other clock has every field none.
#define R(clock, offset, src, pos, width, div, m0, m1, m2, m3, m4) \
  {clock, {(offset) / 4u, src, pos, width, div, {m0, m1, m2, m3, m4}}}
const TegraClockEntry kTegraClocks[] = {
    R(6, 0x178, 3, 30, N, 0, 0, 1, 2, 3, N),    R(7, 0x17C, 3, 30, N, 0, 0, 1, 2, 3, N),
    R(9, 0x154, 3, 30, 8, 99, 0, 1, 2, 3, N),   R(10, 0x108, 3, 30, 8, 99, 4, N, 0, 3, N),
    R(11, 0x100, 3, 30, 8, 99, 4, N, 0, 3, N),  R(12, 0x124, 3, 30, 16, 15, 0, 1, 2, 3, N),
    R(13, 0x160, 3, 30, 8, 99, 0, 1, 2, 3, N),  R(14, 0x150, 3, 30, 8, 99, 0, 1, 2, 3, N),
    R(15, 0x164, 3, 30, 8, 99, 0, 1, 2, 3, N),  R(16, 0x12C, 3, 30, 8, 99, 0, 1, 2, 3, N),
    R(17, 0x110, 0, 28, 8, 7, 0, 1, N, 3, 5),   R(18, 0x104, 3, 30, 8, 99, 4, N, 0, 3, N),
    R(19, 0x16C, 2, 30, 8, 99, 2, 1, 0, 4, N),  R(20, 0x148, 2, 30, 8, 99, 2, 1, 0, 4, N),
    R(21, 0x15C, 2, 30, 8, 99, 2, 1, 0, 4, N),  R(24, 0x158, 2, 30, 8, 99, 2, 1, 0, 4, N),
    R(25, 0x144, 3, 30, 8, 99, 0, 1, 2, 3, N),  R(26, 0x13C, N, 30, N, 0, 0, 6, 1, 3, N),
    R(27, 0x138, N, 30, N, 0, 0, 6, 1, 3, N),   R(28, 0x180, 2, 30, 8, 99, 2, 1, 0, 4, N),
    R(41, 0x134, 0, 30, 8, 255, 0, 1, 2, 3, N), R(42, 0x1D0, 3, 30, 8, 5, 0, 1, 2, 3, N),
    R(43, 0x114, 0, 30, 8, 255, 0, 1, 2, 3, N), R(44, 0x118, 0, 30, 8, 255, 0, 1, 2, 3, N),
    R(45, 0x120, 3, 30, 8, 99, 0, 1, 2, 3, N),  R(46, 0x11C, 0, 30, 8, 255, 0, 1, 2, 3, N),
    R(47, 0x128, 3, 30, 16, 99, 0, 1, 2, 3, N), R(49, 0x140, 3, 30, 8, 99, 0, 1, 2, 3, N),
    R(50, 0x174, 3, 30, 8, 99, 0, 1, 2, 3, N),  R(51, 0x18C, 3, 30, 8, 99, 0, 1, 2, 3, N),
    R(53, 0x194, 3, 30, 8, 99, 0, 1, 2, 3, N),  R(54, 0x198, 3, 30, 16, 15, 0, 1, 2, 3, N),
    R(55, 0x1A0, 3, 30, N, 0, 0, 1, 2, 3, N),   R(57, 0x19C, 3, 30, 8, 99, 0, 1, 2, 3, N),
    R(60, 0x170, 2, 30, 8, 99, 2, 1, 0, 4, N),  R(61, 0x1C8, 3, 30, 8, 99, 0, 1, 2, 3, N),
    R(65, 0x1C0, 3, 30, N, 0, 0, 1, 2, 3, N),   R(66, 0x1C4, 3, 30, N, 0, 0, 1, 2, 3, N),
    R(67, 0x1B8, 3, 30, 16, 15, 0, 1, 2, 3, N), R(68, 0x1B4, 0, 30, 8, 255, 0, 1, 2, 3, N),
    R(69, 0x1BC, 3, 30, 8, 99, 0, 1, 2, 3, N),  R(71, 0x1CC, 3, 30, 8, 99, 0, 1, 2, 3, N),
    R(73, 0x1D4, 3, 30, 8, 99, 0, 1, 2, 3, N),  R(104, 0x3C8, 0, 30, 8, 255, 0, 1, 2, 3, N),
    R(105, 0x3CC, 0, 30, 8, 255, 0, 1, 2, 3, N),
};
#undef R

const TegraClockRecord kNoRecord = {NO_REGISTER, N, N, N, 0, {N, N, N, N, N}};

#undef N

const TegraClockRecord& Record(DWORD clock) {
  for (DWORD i = 0; i < sizeof(kTegraClocks) / sizeof(kTegraClocks[0]); ++i) {
    if (kTegraClocks[i].clock == clock) return kTegraClocks[i].record;
  }
  return kNoRecord;
}

volatile ULONG* Car(DWORD offset) { return ClockRegister(ClkLibInstanceState().carRegs, offset); }

DWORD ReadCar(DWORD offset) { return READ_REGISTER_ULONG(Car(offset)); }
void WriteCar(DWORD offset, DWORD value) { WRITE_REGISTER_ULONG(Car(offset), value); }

DWORD DividerMask(DWORD width) {
  return width == 8 ? 0xFFu : width == 16 ? 0xFFFFu : 0u;
}

// Nominal frequency of the source clock that a source-field value selects, or 0 when unknown.
DWORD NominalOfField(const TegraClockRecord& r, DWORD value) {
  if (value > 4 || r.sourceMap[value] >= TEGRA_SOURCE_COUNT) return 0;
  return ClkLibInstanceState().sourceTable[r.sourceMap[value]].frequency;
}

#define NO_ERROR_YET 999999999.9

}  // namespace

void TegraClockInit(void) {
  ClkLibState& st = ClkLibInstanceState();
  st.usTimer = ClockWindow(TEGRA_TMR_BASE);
  st.carRegs = ClockWindow(TEGRA_CAR_BASE);
  st.sourceTable = st.cpuId == CPU_ID_TEGRA2 ? kTegraSourceTableA : kTegraSourceTableB;
}

void TegraClockDeInit(void) {
  ClkLibState& st = ClkLibInstanceState();
  if (st.usTimer) UnmapRegisterWindow(const_cast<ULONG*>(st.usTimer));
  if (st.carRegs) UnmapRegisterWindow(const_cast<ULONG*>(st.carRegs));
  st.usTimer = NULL;
  st.carRegs = NULL;
}

void TegraWaitus(DWORD microseconds) {
  volatile ULONG* timer = ClkLibInstanceState().usTimer;
  if (timer) ClockWaitCounts(ClockRegister(timer, TEGRA_TMRUS_CNTR_1US), microseconds, true);
}

DWORD TegraClockEnabled(DWORD clock) {
  static const DWORD kStatus[5] = {CLK_OUT_ENB_L, CLK_OUT_ENB_H, CLK_OUT_ENB_U, CLK_OUT_ENB_V,
                                   CLK_OUT_ENB_W};
  if (ClkLibInstanceState().carRegs == NULL) return 0;
  // The last status register covers clocks 128 to 159; nothing reports a clock above them.
  if (clock >= TEGRA_ENABLE_PAIRS) return 0;
  return (ReadCar(kStatus[clock >> 5]) >> (clock & 31u)) & 1u;
}

void TegraSetClock(DWORD clock, DWORD on, DWORD source, DWORD divider) {
  static const DWORD kSet[5] = {CLK_ENB_L_SET, CLK_ENB_H_SET, CLK_ENB_U_SET, CLK_ENB_V_SET,
                                CLK_ENB_W_SET};
  static const DWORD kClear[5] = {CLK_ENB_L_CLR, CLK_ENB_H_CLR, CLK_ENB_U_CLR, CLK_ENB_V_CLR,
                                  CLK_ENB_W_CLR};
  // Clocks from 160 have no set/clear pair: nothing to switch.
  if (clock >= TEGRA_ENABLE_PAIRS || ClkLibInstanceState().carRegs == NULL) return;
  DWORD bit = 1u << (clock & 31u);
  if (on == 0) {
    WriteCar(kClear[clock >> 5], bit);
    return;
  }
  const TegraClockRecord& r = clock < TEGRA_CLOCK_RECORDS ? Record(clock) : kNoRecord;
  if (source == TEGRA_NONE) source = r.defaultSource;
  if (divider == TEGRA_DEFAULT_DIVIDER) divider = r.defaultDivider;
  DWORD mask = DividerMask(r.dividerWidth);
  // Only the divider field is ever written: a value wider than it is cut to it.
  divider &= mask;

  WriteCar(kSet[clock >> 5], bit);  // on before its source or divider changes
  if (r.sourceRegister == NO_REGISTER || r.fieldPosition == TEGRA_NONE) return;
  if (source == TEGRA_NONE && mask == 0) return;

  DWORD offset = 4u * r.sourceRegister;
  DWORD position = r.fieldPosition;
  DWORD current = (ReadCar(offset) >> position) & 7u;
  if (source == TEGRA_NONE || source == current) {
    if (mask == 0) return;
    WriteCar(offset, (ReadCar(offset) & ~mask) | divider);
    TegraWaitus(1);
    return;
  }
  // Change in the order that keeps the clock from running faster than the larger of its old and
  // new frequencies. A current source of unknown frequency counts as the slower one.
  DWORD fieldMask = 7u << position;
  DWORD sourceBits = (source << position) & fieldMask;
  if (NominalOfField(r, source) >= NominalOfField(r, current)) {
    if (mask != 0) {
      WriteCar(offset, (ReadCar(offset) & ~mask) | divider);
      TegraWaitus(1);
    }
    WriteCar(offset, (ReadCar(offset) & ~fieldMask) | sourceBits);
    TegraWaitus(2);
  } else {
    WriteCar(offset, (ReadCar(offset) & ~fieldMask) | sourceBits);
    TegraWaitus(1);
    if (mask != 0) {
      WriteCar(offset, (ReadCar(offset) & ~mask) | divider);
      TegraWaitus(2);
    }
  }
}

DWORD TegraSourceFrequency(DWORD source) {
  const ClkLibState& st = ClkLibInstanceState();
  if (source >= TEGRA_SOURCE_COUNT || st.carRegs == NULL) return 0;
  if (kSourceBase[source] == 0) return st.sourceTable[source].frequency;
  // Reference in kHz: 13 MHz on code 0x411FC09; on 0x412FC09 12 MHz divided by the oscillator's
  // reference divider.
  DWORD referenceKhz = 13000;
  if (st.cpuId == CPU_ID_TEGRA3) {
    referenceKhz = 12000u >> ((ReadCar(OSC_CTRL) >> OSC_CTRL_PLL_REF_DIV_SHIFT) & 3u);
  }
  DWORD base = ReadCar(kSourceBase[source]);
  DWORD m = PLL_BASE_DIVM(base);
  if (m == 0) return 0;  // no input divider set: the PLL has no defined rate
  // rate (kHz) = reference / M × N, truncated, then divided by 2^P.
  double khz = static_cast<double>(referenceKhz) / m * PLL_BASE_DIVN(base);
  double f = static_cast<double>(static_cast<DWORD>(khz) >> PLL_BASE_DIVP(base));
  if (source == 6) f = f * 0.5;
  double hz = f * 1000.0;
  if (hz >= 4294967296.0) return 0;  // beyond a 32-bit frequency: cannot be reported
  return static_cast<DWORD>(hz);
}

DWORD TegraGetClockFrequency(DWORD clock) {
  // Clocks from 128 have no record.
  if (clock >= TEGRA_CLOCK_RECORDS) return 0;
  const TegraClockRecord& r = Record(clock);
  if (r.defaultSource == TEGRA_NONE || r.fieldPosition == TEGRA_NONE) return 0;
  if (ClkLibInstanceState().carRegs == NULL) return 0;
  DWORD reg = ReadCar(4u * r.sourceRegister);
  DWORD v = (reg >> r.fieldPosition) & 7u;
  DWORD d = reg & DividerMask(r.dividerWidth);
  if (v > 4 || r.sourceMap[v] >= TEGRA_SOURCE_COUNT) return 0;
  // Width 8 divides in halves: value / 2 + 1; width 16 by value + 1.
  double q = r.dividerWidth == 8 ? static_cast<double>((d >> 1) + 1u) + ((d & 1u) ? 0.5 : 0.0)
                                 : static_cast<double>(d) + 1.0;
  return static_cast<DWORD>(TegraSourceFrequency(r.sourceMap[v]) / q);
}

DWORD TegraSetClockFrequency(DWORD clock, DWORD bound1, DWORD bound2, DWORD mode) {
  // Clocks from 128 have no record, and only modes 0 and 1 are defined: nothing is chosen.
  if (clock >= TEGRA_CLOCK_RECORDS) return 0;
  if (mode > 1 || ClkLibInstanceState().carRegs == NULL) return 0;
  const TegraClockRecord& r = Record(clock);
  if (r.sourceRegister == NO_REGISTER || r.fieldPosition == TEGRA_NONE) return 0;
  DWORD fmin = bound1 < bound2 ? bound1 : bound2;
  DWORD fmax = bound1 < bound2 ? bound2 : bound1;
  DWORD mask = DividerMask(r.dividerWidth);
  // Largest divisor whose divider value (k − 1, doubled for width 8) fits the field.
  DWORD maxDivisor = r.dividerWidth == 8 ? mask / 2u + 1u : mask + 1u;
  const TegraSourceClock* table = ClkLibInstanceState().sourceTable;

  bool found = false;
  DWORD bestValue = 0, bestDivisor = 0, bestRank = 6;
  double bestError = NO_ERROR_YET;
  for (DWORD v = 0; v <= 4; ++v) {
    DWORD s = r.sourceMap[v];
    if (s >= TEGRA_SOURCE_COUNT || s == 1 || s == 2) continue;
    DWORD f = table[s].frequency;
    DWORD low = r.dividerWidth == 8 ? table[s].min8
                : r.dividerWidth == 16 ? table[s].min16 : 0xFFFFFFFFu;
    if (mode == 0) {
      // The preferred source, at the lowest frequency at or above fmin.
      if (!(table[s].rank < bestRank && f > fmin && low < fmax)) continue;
      DWORD lo = low > fmin ? low : fmin;
      DWORD hi = f < fmax ? f : fmax;
      if (lo == 0) lo = 1;
      DWORD k = f / lo;
      if (k == 0 || k > maxDivisor) continue;
      DWORD got = f / k;
      if (lo <= got && got <= hi) {
        found = true;
        bestValue = v;
        bestDivisor = k;
        bestRank = table[s].rank;
      }
    } else {
      // Closest to the middle of the range.
      DWORD target = static_cast<DWORD>((static_cast<ULONGLONG>(fmin) + fmax) / 2u);
      if (!(low < target && target < f)) continue;
      DWORD k = f / target;
      DWORD f1 = f / k;
      DWORD f2 = f / (k + 1u);
      double e1 = (fmin <= f1 && f1 <= fmax && k <= maxDivisor)
                      ? static_cast<double>(f1 - target) : NO_ERROR_YET;
      double e2 = (fmin <= f2 && f2 <= fmax && k + 1u <= maxDivisor)
                      ? static_cast<double>(target - f2) : NO_ERROR_YET;
      DWORD kk = k;
      double e = e1;
      if (e2 < e1) {
        kk = k + 1u;
        e = e2;
      }
      if (e < bestError) {
        found = true;
        bestValue = v;
        bestDivisor = kk;
        bestError = e;
      }
    }
  }
  if (!found) return 0;
  DWORD divider = bestDivisor - 1u;
  if (r.dividerWidth == 8) divider *= 2u;
  TegraSetClock(clock, 1, bestValue, divider);
  return TegraGetClockFrequency(clock);
}
