// Shared pieces of the kernel tests: a booted private module with virtual time, a privileged
// scope, and a mapping helper that goes through the kernel calls as privileged code does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/vmodule.h"
#include "platform/kernel.h"

namespace kt {

struct Privileged {
  explicit Privileged(bool on = true) : was(vm::ThreadPrivileged()) { vm::SetThreadPrivileged(on); }
  ~Privileged() { vm::SetThreadPrivileged(was); }
  bool was;
};

class Module : public ::testing::Test {
 protected:
  void SetUp() override { vm::Boot(Config()); }
  virtual vm::ModuleConfig Config() {
    vm::ModuleConfig c;
    c.virtualTime = true;
    return c;
  }
  // Reserves `size` bytes and maps the physical range at `phys` into it, privileged.
  static void* MapPhys(uint32_t phys, uint32_t size, DWORD flags = 0x604) {
    void* r = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    if (!r) return nullptr;
    Privileged p;
    if (!VirtualCopy(r, reinterpret_cast<void*>(uintptr_t(phys >> 8)), size, flags)) {
      VirtualFree(r, 0, MEM_RELEASE);
      return nullptr;
    }
    return r;
  }
  static bool HasGuestError(const std::string& text) {
    auto errors = vm::GuestErrors();
    return std::any_of(errors.begin(), errors.end(),
                       [&](const std::string& e) { return e.find(text) != std::string::npos; });
  }
};

}  // namespace kt
