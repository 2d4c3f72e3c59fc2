// A freshly booted module and a freshly loaded core instance for each test, and readers of the
// module's trace of gate requests and kernel calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "host/vmodule.h"

namespace coretest {

struct GateRequest {
  uint32_t kind;
  uint32_t bytes;
  std::string detail;
};

inline std::vector<GateRequest> GateRequests() {
  std::vector<GateRequest> out;
  for (const auto& e : vm::Trace())
    if (e.kind == vm::TraceEntry::GateRequest) out.push_back({e.address, e.value, e.detail});
  return out;
}

// (kind, input bytes) of each gate request, in order.
inline std::vector<std::pair<uint32_t, uint32_t>> GateShape() {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& g : GateRequests()) out.push_back({g.kind, g.bytes});
  return out;
}

// Every number written in a trace detail (0x-prefixed hex or decimal), in order.
inline std::vector<uint32_t> Numbers(const std::string& text) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < text.size();) {
    bool startsNumber = isdigit(static_cast<unsigned char>(text[i])) &&
                        (i == 0 || !isalnum(static_cast<unsigned char>(text[i - 1])));
    if (!startsNumber) {
      ++i;
      continue;
    }
    size_t end = 0;
    out.push_back(static_cast<uint32_t>(std::stoul(text.substr(i), &end, 0)));
    i += end;
  }
  return out;
}

// The argument lists of the kernel calls of one name, in order.
inline std::vector<std::vector<uint32_t>> KernelCalls(const std::string& name) {
  std::vector<std::vector<uint32_t>> out;
  for (const auto& e : vm::Trace()) {
    if (e.kind != vm::TraceEntry::KernelCall) continue;
    if (e.detail.compare(0, name.size(), name) != 0) continue;
    if (e.detail.size() > name.size() && isalnum(static_cast<unsigned char>(e.detail[name.size()])))
      continue;  // "VirtualCopy" must not match "VirtualCopyEx"
    out.push_back(Numbers(e.detail.substr(name.size())));
  }
  return out;
}

inline uint32_t Addr(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(vm::ModuleConfig()); }

  // Boots the module and returns the core to its state at load.
  void Boot(const vm::ModuleConfig& config, bool privileged = false) {
    vm::Boot(config);
    std::memset(&CoreInstanceState(), 0, sizeof(CoreState));
    vm::SetThreadPrivileged(privileged);
    vm::ClearTrace();
  }

  void TearDown() override {
    vm::ClearFaults();
    vm::SetThreadPrivileged(false);
  }
};

}  // namespace coretest
