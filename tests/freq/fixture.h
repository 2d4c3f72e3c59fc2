// Shared pieces of the CPU frequency tests: the library loaded afresh for each test (so its
// per-process state starts from zero, as in a newly started process), a module booted on a
// chosen processor with virtual time, and the register and coprocessor accesses the library made,
// in order, as the module's trace shows them.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/soc/freq_power.h"
#include "host/vmodule.h"
#include "platform/types.h"

namespace ft {

struct Tempra {
  void* handle = nullptr;
  void (*setFreq)(DWORD) = nullptr;
  DWORD (*getFreq)() = nullptr;
  void (*calc)(DWORD, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*) = nullptr;
  DWORD (*setVoltage)(DWORD) = nullptr;

  void Load() {
    handle = dlopen(KV_TEMPRA_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    Bind(setFreq, "SetFreq");
    Bind(getFreq, "GetFreq");
    Bind(calc, "CalcSystemFreq");
    Bind(setVoltage, "SetVoltage");
  }
  void Unload() {
    if (handle) dlclose(handle);
    *this = Tempra();
  }

 private:
  template <class F>
  void Bind(F*& f, const char* name) {
    f = reinterpret_cast<F*>(dlsym(handle, name));
    ASSERT_NE(f, nullptr) << name;
  }
};

inline void BootModule(uint32_t mainId, uint32_t clockConfig = 0) {
  vm::ModuleConfig c;
  c.mainId = mainId;
  c.clockConfig = clockConfig;
  c.virtualTime = true;
  vm::Boot(c);
  vm::ClearTrace();
}

// A register access or a clock-configuration coprocessor access.
struct Access {
  enum Kind { Read, Write, CpRead, CpWrite } kind;
  uint32_t address;   // 0 for the coprocessor
  uint32_t value;
  bool operator==(const Access& o) const {
    return kind == o.kind && address == o.address && value == o.value;
  }
};

inline Access R(uint32_t a, uint32_t v) { return {Access::Read, a, v}; }
inline Access W(uint32_t a, uint32_t v) { return {Access::Write, a, v}; }
inline Access CpR(uint32_t v) { return {Access::CpRead, 0, v}; }
inline Access CpW(uint32_t v) { return {Access::CpWrite, 0, v}; }

inline std::ostream& operator<<(std::ostream& os, const Access& a) {
  static const char* const kinds[] = {"read", "write", "cp14 c6 read", "cp14 c6 write"};
  char b[80];
  std::snprintf(b, sizeof b, "%s 0x%08x = 0x%08x", kinds[a.kind], a.address, a.value);
  return os << b;
}

inline bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Register and coprocessor accesses since the last ClearTrace, in order; register accesses only
// at the addresses in `only` when it is not empty.
inline std::vector<Access> Accesses(const std::vector<uint32_t>& only = {}) {
  std::vector<Access> out;
  auto wanted = [&](uint32_t a) {
    if (only.empty()) return true;
    for (uint32_t o : only)
      if (o == a) return true;
    return false;
  };
  for (const auto& e : vm::Trace()) {
    if (e.kind == vm::TraceEntry::RegisterRead && wanted(e.address))
      out.push_back(R(e.address, e.value));
    else if (e.kind == vm::TraceEntry::RegisterWrite && wanted(e.address))
      out.push_back(W(e.address, e.value));
    else if (e.kind == vm::TraceEntry::KernelCall && StartsWith(e.detail, "ArmReadClockConfig"))
      out.push_back(CpR(e.value));
    else if (e.kind == vm::TraceEntry::KernelCall && StartsWith(e.detail, "ArmWriteClockConfig"))
      out.push_back(CpW(e.value));
  }
  return out;
}

// Register writes (and coprocessor writes) since the last ClearTrace.
inline std::vector<Access> Writes() {
  std::vector<Access> out;
  for (const Access& a : Accesses())
    if (a.kind == Access::Write || a.kind == Access::CpWrite) out.push_back(a);
  return out;
}

inline size_t Count(const std::vector<Access>& v, const Access& a) {
  size_t n = 0;
  for (const Access& x : v) n += x == a;
  return n;
}

inline size_t RegisterAccessCount() {
  size_t n = 0;
  for (const auto& e : vm::Trace())
    n += e.kind == vm::TraceEntry::RegisterRead || e.kind == vm::TraceEntry::RegisterWrite;
  return n;
}

// Loads the library for each test and boots the module the test asks for.
class TempraTest : public ::testing::Test {
 protected:
  void SetUp() override { lib.Load(); }
  void TearDown() override { lib.Unload(); }

  // A module booted afresh and the library loaded afresh with it, as a process started on it:
  // the pages the library kept belong to the module it mapped them from. The calling thread
  // keeps its privilege.
  void Boot(uint32_t mainId, uint32_t clockConfig = 0) {
    bool privileged = vm::ThreadPrivileged();
    lib.Unload();
    BootModule(mainId, clockConfig);
    vm::SetThreadPrivileged(privileged);
    lib.Load();
  }

  void SetFreq(DWORD w) { lib.setFreq(w); }
  DWORD GetFreq() { return lib.getFreq(); }
  DWORD SetVoltage(DWORD mv) { return lib.setVoltage(mv); }
  void Calc(DWORD w, DWORD out[7]) {
    lib.calc(w, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6]);
  }

  Tempra lib;
};

}  // namespace ft
