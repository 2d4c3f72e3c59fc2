// Two libraries that each compile in the core, loaded into one process: each keeps its own gate
// state and fetches the service table once, on its own first gated call.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "host/vmodule.h"
#include "platform/types.h"

namespace {

using Probe = DWORD (*)(DWORD*, DWORD*, DWORD*);

// Returns the library's CoreProbe entry, or null when the library does not load. EXPECT_NE does
// not end the function, so the check after it keeps dlsym off a null handle; the caller's ASSERT
// then stops the test.
Probe Load(const char* path) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(lib, nullptr) << dlerror();
  if (!lib) return nullptr;
  EXPECT_EQ(dlsym(lib, "KernelGateCall"), nullptr) << "the core stays hidden inside the library";
  EXPECT_EQ(dlsym(lib, "_Z14KernelGateCallPjj"), nullptr);
  return reinterpret_cast<Probe>(dlsym(lib, "CoreProbe"));
}

// Clears the trace after reading it, so each call reports only the gate requests made since the
// previous one.
std::vector<std::pair<uint32_t, uint32_t>> GateShape() {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& e : vm::Trace())
    if (e.kind == vm::TraceEntry::GateRequest) out.push_back({e.address, e.value});
  vm::ClearTrace();
  return out;
}

}  // namespace

TEST(CoreInstances, EachLibraryFetchesTheTableOnItsOwnFirstGatedCall) {
  vm::ModuleConfig config;
  config.mainId = vm::kMainIdTegra3;
  vm::Boot(config);
  vm::SetThreadPrivileged(false);
  Probe a = Load(PROBE_A_PATH);
  Probe b = Load(PROBE_B_PATH);
  ASSERT_TRUE(a && b);
  // Distinct entry points show that two libraries are loaded, not one library twice.
  ASSERT_NE(reinterpret_cast<void*>(a), reinterpret_cast<void*>(b));
  vm::ClearTrace();

  using Shape = std::vector<std::pair<uint32_t, uint32_t>>;
  // An instance's first gated call shows {2, 4} ahead of its own {0, 12}; a repeat shows {0, 12}
  // alone.
  const Shape fetchAndCall = {{2, 4}, {0, 12}}, callOnly = {{0, 12}};
  DWORD readyA = 9, slotA = 0, stateA = 0, readyB = 9, slotB = 0, stateB = 0;

  EXPECT_EQ(a(&readyA, &slotA, &stateA), 0x412FC09u);
  EXPECT_EQ(GateShape(), fetchAndCall);
  EXPECT_EQ(readyA, 1u);
  EXPECT_NE(slotA, 0u);
  EXPECT_EQ(a(&readyA, &slotA, &stateA), 0x412FC09u);
  EXPECT_EQ(GateShape(), callOnly);

  EXPECT_EQ(b(&readyB, &slotB, &stateB), 0x412FC09u);
  EXPECT_EQ(GateShape(), fetchAndCall) << "B's instance had not fetched the table";
  EXPECT_EQ(readyB, 1u);
  // Both instances read the same slot value, yet their state records lie at different addresses.
  EXPECT_EQ(slotB, slotA);
  EXPECT_NE(stateB, stateA);
  EXPECT_EQ(b(&readyB, &slotB, &stateB), 0x412FC09u);
  EXPECT_EQ(GateShape(), callOnly);
}
