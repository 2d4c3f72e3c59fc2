// XScale OS timer at 0x40A00000, the counter the clock library waits on.
//
// Modelled: OSCR0 (+0x10, 3.25 MHz, writable), on module time (see free_running_timer.h).
// Stored only, with no effect: the match registers, status, watchdog and interrupt enables.
// Not modelled: matches and their interrupts.
#include "host/soc/free_running_timer.h"
#include "host/soc/soc_internal.h"

namespace vm {
namespace {

constexpr const char* kName = "xscale-os-timer";

// 3.25 MHz: 13 counts per 4000 ns.
class XscaleOsTimer : public soc::FreeRunningTimer {
 public:
  XscaleOsTimer() : FreeRunningTimer(kName, 0x40A00000u, 13, 4000, true) {}
};

}  // namespace

KV_REGISTER_BLOCK(XscaleOsTimer)

void XscaleOsTimerSetCounter(uint32_t value) {
  soc::DeviceStateGuard g;
  soc::SetFreeRunningCounter(kName, value);
}

}  // namespace vm
