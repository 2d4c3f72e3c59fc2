// The free-running counters' shared behaviour, and the read step that moves virtual module time
// on each counter read (see SetCounterReadStep).
#include "host/soc/free_running_timer.h"

#include <cstring>

#include "host/soc/soc_internal.h"

namespace vm {
namespace soc {
namespace {

struct StepState {
  uint64_t readStepNs;
};

// The key is fixed, so one step serves every timer, while St() keys each counter's record by the
// timer's name.
StepState* Step() { return State<StepState>("soc-counter-read-step"); }

CounterState* St(const char* name) { return State<CounterState>(name); }

// Count() measures from this pair, so both fields change together; time elapsed before the call no
// longer counts.
void Set(CounterState* s, uint32_t value) {
  s->baseCount = value;
  s->baseNs = NowNs();
}

}  // namespace

void FreeRunningTimer::Reset() {
  CounterState* s = St(name_);
  if (!s) return;
  std::memset(s, 0, sizeof *s);
  // Without this the cleared counter would count from module time 0 instead of from the reset.
  s->baseNs = NowNs();
}

uint32_t FreeRunningTimer::Read(uint32_t offset, unsigned width) {
  CounterState* s = St(name_);
  if (!s || (offset & 3u) || width != 32) {
    ReportGuestError("%s: %u-bit read at 0x%x", name_, width, offset);
    return 0;
  }
  if (offset == kCounter) {
    // Time moves before NowNs() is taken, so the value returned already includes this read's step.
    StepTimeForCounterRead();
    return Count(s, NowNs());
  }
  return s->regs[offset / 4];
}

void FreeRunningTimer::Write(uint32_t offset, uint32_t value, unsigned width) {
  CounterState* s = St(name_);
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

uint32_t FreeRunningTimer::Count(const CounterState* s, uint64_t now) const {
  // A `now` before baseNs counts as 0, since the unsigned difference would wrap to a huge value.
  uint64_t elapsed = now > s->baseNs ? now - s->baseNs : 0;
  // Split so that elapsed × mul cannot overflow for any module time.
  uint64_t ticks = (elapsed / div_) * mul_ + (elapsed % div_) * mul_ / div_;
  // With mul 13, div 4 and 10 ns elapsed, ticks are 2 × 13 + 26 / 4 = 32; the cast drops the high
  // bits, giving the 32-bit wrap.
  return uint32_t(s->baseCount + ticks);
}

void SetFreeRunningCounter(const char* name, uint32_t value) {
  if (CounterState* s = St(name)) Set(s, value);
}

void StepTimeForCounterRead() {
  if (!Config().virtualTime) return;
  StepState* s = Step();
  if (s && s->readStepNs) AdvanceTime(s->readStepNs);
}

}  // namespace soc

void SetCounterReadStep(uint64_t ns) {
  soc::DeviceStateGuard g;
  // The step is stored in either time mode, but StepTimeForCounterRead ignores it unless virtual
  // time is on.
  if (soc::StepState* s = soc::Step()) s->readStepNs = ns;
}

}  // namespace vm
