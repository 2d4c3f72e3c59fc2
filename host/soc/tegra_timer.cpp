// Tegra timer block at 0x60005000, the counter the clock library waits on.
//
// Modelled: TIMERUS_CNTR_1US (+0x10, 1 MHz, read-only), on module time (see
// free_running_timer.h). Stored only, with no effect: timers 1 to 4 and the microsecond timer's
// configuration. Not modelled: the timers' interrupts.
#include "host/soc/free_running_timer.h"
#include "host/soc/soc_internal.h"

namespace vm {
namespace {

constexpr const char* kName = "tegra-timer";

class TegraTimer : public soc::FreeRunningTimer {
 public:
  TegraTimer() : FreeRunningTimer(kName, 0x60005000u, 1, 1000, false) {}
};

}  // namespace

KV_REGISTER_BLOCK(TegraTimer)

void TegraUsTimerSetCounter(uint32_t value) {
  soc::DeviceStateGuard g;
  soc::SetFreeRunningCounter(kName, value);
}

}  // namespace vm
