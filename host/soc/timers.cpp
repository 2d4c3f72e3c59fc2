// The free-running counters the clock library waits on: the XScale OS timer at 0x40A00000 and
// the Tegra timer block at 0x60005000. Each counter is worked out from module time when it is
// read (count at the last set + elapsed time × rate), so it runs lazily, wraps at 32 bits, and
// moves only when module time does.
//
// Modelled: OSCR0 (+0x10, 3.25 MHz, writable); TIMERUS_CNTR_1US (+0x10, 1 MHz, read-only).
// Stored only, with no effect: the match registers, status, watchdog and interrupt enables of the
// OS timer, the Tegra timers 1 to 4 and the microsecond timer's configuration. Not modelled:
// matches and their interrupts.
#include <cstring>

#include "host/soc/clock_pwm.h"
#include "host/soc/soc_internal.h"

namespace vm {
namespace {

struct CounterState {
  uint32_t regs[64];     // stored registers, by offset / 4
  uint32_t baseCount;    // counter value at baseNs
  uint32_t pad;
  uint64_t baseNs;
};

struct StepState {
  uint64_t readStepNs;
};

StepState* Step() { return State<StepState>("soc-counter-read-step"); }

// A 32-bit counter at +0x10 that counts `mul / div` times per nanosecond.
class FreeRunningTimer : public RegisterBlock {
 public:
  FreeRunningTimer(const char* name, uint32_t base, uint64_t mul, uint64_t div, bool writable)
      : name_(name), base_(base), mul_(mul), div_(div), writable_(writable) {}
  const char* Name() const override { return name_; }
  uint32_t Base() const override { return base_; }
  uint32_t Size() const override { return 0x100; }

  void Reset() override {
    CounterState* s = St();
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    s->baseNs = NowNs();
  }

  uint32_t Read(uint32_t offset, unsigned width) override {
    CounterState* s = St();
    if (!s || (offset & 3u) || width != 32) {
      ReportGuestError("%s: %u-bit read at 0x%x", name_, width, offset);
      return 0;
    }
    if (offset == kCounter) {
      soc::StepTimeForCounterRead();
      return Count(s, NowNs());
    }
    return s->regs[offset / 4];
  }

  void Write(uint32_t offset, uint32_t value, unsigned width) override {
    CounterState* s = St();
    if (!s || (offset & 3u) || width != 32) {
      ReportGuestError("%s: %u-bit write of 0x%x at 0x%x", name_, width, value, offset);
      return;
    }
    if (offset == kCounter) {
      if (writable_)
        Set(s, value);
      else
        ReportGuestError("%s: write of 0x%x to the read-only counter", name_, value);
      return;
    }
    s->regs[offset / 4] = value;
  }

  void SetCounter(uint32_t value) {
    if (CounterState* s = St()) Set(s, value);
  }

 private:
  static constexpr uint32_t kCounter = 0x10;
  CounterState* St() { return State<CounterState>(name_); }
  uint32_t Count(const CounterState* s, uint64_t now) const {
    uint64_t elapsed = now > s->baseNs ? now - s->baseNs : 0;
    // Split so that elapsed × mul cannot overflow for any module time.
    uint64_t ticks = (elapsed / div_) * mul_ + (elapsed % div_) * mul_ / div_;
    return uint32_t(s->baseCount + ticks);
  }
  void Set(CounterState* s, uint32_t value) {
    s->baseCount = value;
    s->baseNs = NowNs();
  }

  const char* name_;
  uint32_t base_;
  uint64_t mul_, div_;
  bool writable_;
};

FreeRunningTimer* OsTimer() {
  // 3.25 MHz: 13 counts per 4000 ns.
  static FreeRunningTimer* t = [] {
    auto* b = new FreeRunningTimer("xscale-os-timer", 0x40A00000u, 13, 4000, true);
    AddRegisterBlock(b);
    return b;
  }();
  return t;
}

FreeRunningTimer* UsTimer() {
  static FreeRunningTimer* t = [] {
    auto* b = new FreeRunningTimer("tegra-timer", 0x60005000u, 1, 1000, false);
    AddRegisterBlock(b);
    return b;
  }();
  return t;
}

struct Registrar {
  Registrar() {
    OsTimer();
    UsTimer();
  }
} g_registrar;

}  // namespace

namespace soc {
void StepTimeForCounterRead() {
  if (!Config().virtualTime) return;
  StepState* s = Step();
  if (s && s->readStepNs) AdvanceTime(s->readStepNs);
}
}  // namespace soc

void XscaleOsTimerSetCounter(uint32_t value) {
  soc::DeviceStateGuard g;
  OsTimer()->SetCounter(value);
}

void TegraUsTimerSetCounter(uint32_t value) {
  soc::DeviceStateGuard g;
  UsTimer()->SetCounter(value);
}

void SetCounterReadStep(uint64_t ns) {
  soc::DeviceStateGuard g;
  if (StepState* s = Step()) s->readStepNs = ns;
}

}  // namespace vm
