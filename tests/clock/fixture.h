// Shared pieces of the clock and PWM tests: a module booted on a chosen processor with virtual
// time (counters step it on each read, so busy waits end), and views of the trace.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/soc/clock_pwm.h"
#include "host/vmodule.h"

namespace ct {

constexpr uint64_t kReadStepNs = 50;

inline void BootModule(uint32_t mainId) {
  vm::ModuleConfig c;
  c.mainId = mainId;
  c.virtualTime = true;
  vm::Boot(c);
  vm::SetCounterReadStep(kReadStepNs);
  vm::ClearTrace();
}

struct Access {
  bool write;
  uint32_t address, value;
  bool operator==(const Access& o) const {
    return write == o.write && address == o.address && value == o.value;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Access& a) {
  char b[64];
  std::snprintf(b, sizeof b, "%s 0x%08x = 0x%08x", a.write ? "write" : "read", a.address, a.value);
  return os << b;
}

// Register writes since the last ClearTrace, in order.
inline std::vector<Access> Writes() {
  std::vector<Access> out;
  for (const auto& e : vm::Trace())
    if (e.kind == vm::TraceEntry::RegisterWrite) out.push_back({true, e.address, e.value});
  return out;
}

// Register accesses since the last ClearTrace, leaving out reads of `skip` (e.g. a counter).
inline std::vector<Access> Accesses(uint32_t skip = 0) {
  std::vector<Access> out;
  for (const auto& e : vm::Trace()) {
    if (e.kind == vm::TraceEntry::RegisterWrite) out.push_back({true, e.address, e.value});
    if (e.kind == vm::TraceEntry::RegisterRead && e.address != skip)
      out.push_back({false, e.address, e.value});
  }
  return out;
}

inline size_t RegisterAccessCount() {
  size_t n = 0;
  for (const auto& e : vm::Trace())
    if (e.kind == vm::TraceEntry::RegisterRead || e.kind == vm::TraceEntry::RegisterWrite) ++n;
  return n;
}

}  // namespace ct
