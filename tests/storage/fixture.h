// A module booted on a chosen release with the storage manager at its start.
#pragma once

#include <gtest/gtest.h>

#include "host/loader.h"
#include "host/storage.h"
#include "host/vmodule.h"

namespace storetest {

inline void BootRelease(uint32_t major) {
  vm::ModuleConfig config;
  config.osMajor = major;
  vm::Boot(config);
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BootRelease(7);
    vm::ResetStorage();
    vm::ResetLibraryUse();
    vm::ClearGuestErrors();
  }
  static vm::LibraryUse CoreDll() { return vm::LibraryUseOf(u"coredll.dll"); }
};

}  // namespace storetest
