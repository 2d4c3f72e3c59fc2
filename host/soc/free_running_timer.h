// A free-running 32-bit counter at +0x10 of its block, the shape of the XScale OS timer and the
// Tegra timer block. The counter is worked out from module time when it is read (count at the
// last set + elapsed time × rate), so it runs lazily, wraps at 32 bits, and moves only when
// module time does. The block's other registers are stored only.
#pragma once

#include <cstdint>

#include "host/device.h"

namespace vm {
namespace soc {

struct CounterState {
  uint32_t regs[64];     // stored registers, by offset / 4
  uint32_t baseCount;    // counter value at baseNs
  uint32_t pad;
  uint64_t baseNs;
};

// Counts `mul / div` times per nanosecond; a write to the counter sets it when `writable`,
// otherwise it is reported as misuse.
class FreeRunningTimer : public RegisterBlock {
 public:
  FreeRunningTimer(const char* name, uint32_t base, uint64_t mul, uint64_t div, bool writable)
      : name_(name), base_(base), mul_(mul), div_(div), writable_(writable) {}
  const char* Name() const override { return name_; }
  uint32_t Base() const override { return base_; }
  uint32_t Size() const override { return 0x100; }
  void Reset() override;
  uint32_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, uint32_t value, unsigned width) override;

 private:
  static constexpr uint32_t kCounter = 0x10;
  uint32_t Count(const CounterState* s, uint64_t now) const;

  const char* name_;
  uint32_t base_;
  uint64_t mul_, div_;
  bool writable_;
};

// The counter of the timer whose state record is `name` reads `value` now and counts on from
// there. Called under the device lock.
void SetFreeRunningCounter(const char* name, uint32_t value);

}  // namespace soc
}  // namespace vm
