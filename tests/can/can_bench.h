// A bench for the CAN interrupt routine: a booted module, controller 0 mapped and in operating
// mode, a receive ring with guard bytes before and behind it, the shared area, and helpers to put
// frames on the bus.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "canisr/canisr.h"
#include "host/soc/sja1000.h"
#include "host/vmodule.h"
#include "platform/kernel.h"
#include "platform/registers.h"

// Maps `size` bytes of registers at `physical` (page aligned) and returns the window.
inline BYTE* MapRegisters(uint32_t physical, DWORD size = 0x1000) {
  LPVOID w = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
  EXPECT_NE(w, nullptr);
  EXPECT_TRUE(VirtualCopy(w, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(physical >> 8)), size,
                          PAGE_PHYSICAL | PAGE_NOCACHE | PAGE_READWRITE));
  return static_cast<BYTE*>(w);
}

inline vm::CanBusFrame StdFrame(uint32_t id, std::vector<uint8_t> data) {
  vm::CanBusFrame f;
  f.identifier = id;
  f.dlc = static_cast<uint8_t>(data.size());
  for (size_t i = 0; i < data.size() && i < 8; ++i) f.data[i] = data[i];
  return f;
}

class CanBench : public ::testing::Test {
 protected:
  static constexpr uint8_t kGuard = 0xEE;
  // Guard bytes in front of the ring: an entry address that wrapped below the ring lands here.
  static constexpr size_t kFrontGuard = 4096;
  static constexpr DWORD kSysIntr = 0x21;

  void SetUp() override {
    vm::ModuleConfig c;
    c.virtualTime = true;
    vm::Boot(c);
    vm::SetThreadPrivileged(true);  // the kernel's side of things, and a kernel-mode driver
    port_ = reinterpret_cast<volatile USHORT*>(MapRegisters(vm::Sja1000Base(0)));
    Reg(0, 0x01);   // reset mode
    Reg(31, 0x80);  // PeliCAN
    Reg(0, 0x00);   // operating mode
    Reg(SJA_IER, 0x0F);
    std::memset(const_cast<DWORD*>(shared_), 0, sizeof shared_);
    MakeRing(8);
  }

  // A ring of `capacity` entries, every byte of it and of the guards around it set to kGuard.
  void MakeRing(DWORD capacity, DWORD writeIndex = 0, DWORD readIndex = 0) {
    capacity_ = capacity;
    ringBytes_.assign(kFrontGuard + CANRXRING_BYTES(capacity) + 64, kGuard);
    ring()->capacity = capacity;
    ring()->writeIndex = writeIndex;
    ring()->readIndex = readIndex;
    ring()->overflow = 0;
  }
  CanRxRing* ring() { return reinterpret_cast<CanRxRing*>(ringBytes_.data() + kFrontGuard); }
  CanFrame& entry(DWORD k) {
    return reinterpret_cast<CanFrame*>(ringBytes_.data() + kFrontGuard +
                                       CANRXRING_ENTRIES_OFFSET)[k];
  }
  // True while no byte before the ring or beyond entry `capacity - 1` has been written.
  bool GuardIntact() const {
    for (size_t i = 0; i < kFrontGuard; ++i)
      if (ringBytes_[i] != kGuard) return false;
    for (size_t i = kFrontGuard + CANRXRING_BYTES(capacity_); i < ringBytes_.size(); ++i)
      if (ringBytes_[i] != kGuard) return false;
    return true;
  }

  CanIsrConfig Config(DWORD threshold, DWORD slot = 0) {
    CanIsrConfig c{};
    c.sharedArea = static_cast<DWORD>(reinterpret_cast<uintptr_t>(shared_));
    c.addressPort = static_cast<DWORD>(reinterpret_cast<uintptr_t>(port_));
    c.sysIntr = kSysIntr;
    c.rxRing = static_cast<DWORD>(reinterpret_cast<uintptr_t>(ring()));
    c.rxThreshold = threshold;
    c.slot = slot;
    c.delayCounter = 0;
    c.dataPortOffset = 2;
    return c;
  }

  void Reg(uint8_t index, uint8_t value) {
    WRITE_REGISTER_USHORT(port_, index);
    WRITE_REGISTER_USHORT(port_ + 2, value);
  }

  void Receive(const std::vector<vm::CanBusFrame>& frames) {
    for (const auto& f : frames) ASSERT_TRUE(vm::Sja1000Receive(0, f));
  }

  volatile USHORT* port_ = nullptr;
  volatile DWORD shared_[CANISR_SHARED_WORDS];
  std::vector<uint8_t> ringBytes_;
  DWORD capacity_ = 0;
};
