// The clock-control module's operations: initialisation and the dispatch of each operation by
// processor family to the XScale half (xscale_clock.cpp) or the Tegra half (tegra_clock.cpp).
#include "clock/clocklib.h"

#include "clock/clock_state.h"
#include "clock/tegra_clock.h"
#include "clock/xscale_clock.h"
#include "core/core.h"

// Operations other than the version queries and ClkLibDeInit pass through Ready, which initialises
// on first use, so callers need not call ClkLibInit first. The processor code stored at
// initialisation then picks the half that does the work. On a processor of neither family the
// setters and getters return 0 and the wait returns at once.
static_assert(CLOCKLIB_DEFAULT_DIVIDER == TEGRA_DEFAULT_DIVIDER,
              "the default divider passes through to the Tegra half unchanged");

namespace {

enum Family { FAMILY_NONE, FAMILY_XSCALE, FAMILY_TEGRA };

// Codes 2, 8 and 9 are the same ones that select the XScale enable-table column in ClkLibState.
Family FamilyOf(DWORD cpuId) {
  switch (cpuId) {
    case 2:
    case 8:
    case 9:
    case CPU_ID_PXA27X:
      return FAMILY_XSCALE;
    case CPU_ID_TEGRA2:
    case CPU_ID_TEGRA3:
      return FAMILY_TEGRA;
    default:
      return FAMILY_NONE;
  }
}

// Returns the family of the processor, initialising first when needed.
Family Ready() {
  // Also true after ClkLibDeInit, so a later operation brings the module up again.
  if (ClkLibInstanceState().initialised == 0) ClkLibInit();
  return FamilyOf(ClkLibInstanceState().cpuId);
}

// A null pointer skips that part of the version.
void WriteVersion(DWORD* major, DWORD* minor, DWORD* build) {
  if (major) *major = CLOCKLIB_VERSION_MAJOR;
  if (minor) *minor = CLOCKLIB_VERSION_MINOR;
  if (build) *build = CLOCKLIB_VERSION_BUILD;
}

}  // namespace

void CLKGetLibVersion(DWORD* major, DWORD* minor, DWORD* build) { WriteVersion(major, minor, build); }

void ClkLibGetLibVersion(DWORD* major, DWORD* minor, DWORD* build) {
  WriteVersion(major, minor, build);
}

void ClkLibInit(void) {
  ClkLibState& st = ClkLibInstanceState();
  if (st.initialised == 1) return;
  st.cpuId = GetCpuId();
  switch (FamilyOf(st.cpuId)) {
    case FAMILY_XSCALE:
      XscaleClockInit();
      break;
    case FAMILY_TEGRA:
      TegraClockInit();
      break;
    default:
      break;
  }
  // Set for an unknown processor too, so later calls do not repeat the identification.
  st.initialised = 1;
}

void ClkLibDeInit(void) {
  ClkLibState& st = ClkLibInstanceState();
  if (st.initialised == 0) return;
  // Relies on the cpuId kept from initialisation, so the half torn down is the one that was set
  // up.
  switch (FamilyOf(st.cpuId)) {
    case FAMILY_XSCALE:
      XscaleClockDeInit();
      break;
    case FAMILY_TEGRA:
      TegraClockDeInit();
      break;
    default:
      break;
  }
  st.initialised = 0;
}

DWORD ClkLibGetClockEnableStatus(DWORD clock) {
  switch (Ready()) {
    case FAMILY_XSCALE:
      return XscaleClockEnabled(clock);
    case FAMILY_TEGRA:
      return TegraClockEnabled(clock);
    default:
      return 0;
  }
}

DWORD ClkLibSetClock(DWORD clock, DWORD on) {
  return ClkLibSetClockEx(clock, on, CLOCKLIB_DEFAULT_DIVIDER);
}

DWORD ClkLibSetClockEx(DWORD clock, DWORD on, DWORD divider) {
  switch (Ready()) {
    case FAMILY_XSCALE:
      // The divider has no effect on XScale.
      return XscaleSetClock(clock, on);
    case FAMILY_TEGRA:
      TegraSetClock(clock, on, TEGRA_NONE, divider);
      // Tegra reports 1 whatever the clock number; only XScale passes back a result of its own.
      return 1;
    default:
      return 0;
  }
}

DWORD ClkLibGetClockFrequency(DWORD clock) {
  // XScale also yields 0 here, though Ready has still initialised it.
  return Ready() == FAMILY_TEGRA ? TegraGetClockFrequency(clock) : 0u;
}

DWORD ClkLibSetClockFrequency(DWORD clock, DWORD bound1, DWORD bound2, DWORD mode) {
  return Ready() == FAMILY_TEGRA ? TegraSetClockFrequency(clock, bound1, bound2, mode) : 0u;
}

void ClkLibWaitus(DWORD microseconds) {
  switch (Ready()) {
    case FAMILY_XSCALE:
      XscaleWaitus(microseconds);
      break;
    case FAMILY_TEGRA:
      TegraWaitus(microseconds);
      break;
    default:
      break;
  }
}
