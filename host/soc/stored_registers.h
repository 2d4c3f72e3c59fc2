// A register block that keeps what is written, word by word, with a reset value per register:
// the blocks (or parts of blocks) whose registers have no effect in the module beyond reading
// back, such as the memory refresh control or the power manager's configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/device.h"

namespace vm {
namespace soc {

struct ResetValue {
  uint32_t offset;
  uint32_t value;
};

class StoredRegisterBlock : public RegisterBlock {
 public:
  // `resets` must outlive the block (a constant table); registers it does not name reset to 0.
  StoredRegisterBlock(const char* name, uint32_t base, uint32_t size, const ResetValue* resets,
                      size_t resetCount)
      : name_(name), base_(base), size_(size), resets_(resets), resetCount_(resetCount) {}
  const char* Name() const override { return name_; }
  uint32_t Base() const override { return base_; }
  uint32_t Size() const override { return size_; }

  void Reset() override {
    uint32_t* r = Regs();
    if (!r) return;
    std::memset(r, 0, size_);
    for (size_t i = 0; i < resetCount_; ++i)
      if (resets_[i].offset < size_) r[resets_[i].offset / 4] = resets_[i].value;
  }

  uint32_t Read(uint32_t offset, unsigned width) override {
    uint32_t* r = Regs();
    if (!r || (offset & 3u) || width != 32 || offset >= size_) {
      ReportGuestError("%s: %u-bit read at 0x%x", name_, width, offset);
      return 0;
    }
    return r[offset / 4];
  }

  void Write(uint32_t offset, uint32_t value, unsigned width) override {
    uint32_t* r = Regs();
    if (!r || (offset & 3u) || width != 32 || offset >= size_) {
      ReportGuestError("%s: %u-bit write of 0x%x at 0x%x", name_, width, value, offset);
      return;
    }
    r[offset / 4] = value;
  }

  // The stored value, for host code that holds the device lock.
  uint32_t Stored(uint32_t offset) {
    uint32_t* r = Regs();
    return r && offset < size_ ? r[offset / 4] : 0u;
  }

 private:
  uint32_t* Regs() { return static_cast<uint32_t*>(SegmentState(name_, size_)); }

  const char* name_;
  uint32_t base_, size_;
  const ResetValue* resets_;
  size_t resetCount_;
};

}  // namespace soc
}  // namespace vm
