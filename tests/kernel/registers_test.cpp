// Register accessors: window translation, dispatch to the block that holds the address, the
// plain register file behind device space without a model, RAM windows and unmapped access.
#include "fixture.h"
#include "host/device.h"
#include "platform/registers.h"

namespace {

// A block that records how it was reached. State in the segment, as real models keep it.
struct Probe final : vm::RegisterBlock {
  struct State {
    uint32_t regs[16];
    uint32_t resets;
    uint32_t lastOffset, lastWidth;
  };
  static constexpr uint32_t kBase = 0x4E000000;   // an address no model of the module answers
  const char* Name() const override { return "probe"; }
  uint32_t Base() const override { return kBase; }
  uint32_t Size() const override { return 0x40; }
  State* S() { return vm::State<State>("test.probe"); }
  void Reset() override {
    S()->regs[1] = 0x0000B007;   // a reset value
    ++S()->resets;
  }
  uint32_t Read(uint32_t offset, unsigned width) override {
    S()->lastOffset = offset;
    S()->lastWidth = width;
    return S()->regs[offset / 4] | 0x80000000u;   // bit 31 tells the model answered
  }
  void Write(uint32_t offset, uint32_t value, unsigned width) override {
    S()->lastOffset = offset;
    S()->lastWidth = width;
    S()->regs[offset / 4] = value;
  }
};

class Registers : public kt::Module {
 protected:
  void SetUp() override {
    kt::Module::SetUp();
    vm::AddRegisterBlock(&probe);
  }
  void TearDown() override { vm::RemoveRegisterBlock(&probe); }
  Probe probe;
};

TEST_F(Registers, AccessReachesTheBlockBehindTheWindow) {
  EXPECT_EQ(probe.S()->resets, 1u);      // added after Boot: reset at once
  EXPECT_EQ(vm::FindRegisterBlock(Probe::kBase + 0x3F), &probe);
  EXPECT_EQ(vm::FindRegisterBlock(Probe::kBase + 0x40), nullptr);

  auto* w = static_cast<volatile uint8_t*>(MapPhys(Probe::kBase, 0x2000));
  ASSERT_NE(w, nullptr);
  vm::ClearTrace();
  EXPECT_EQ(READ_REGISTER_ULONG((volatile ULONG*)(w + 4)), 0x8000B007u);
  WRITE_REGISTER_ULONG((volatile ULONG*)(w + 8), 0x12345678);
  EXPECT_EQ(probe.S()->regs[2], 0x12345678u);
  WRITE_REGISTER_USHORT((volatile USHORT*)(w + 0xC), 0xBEEF);
  EXPECT_EQ(probe.S()->lastWidth, 16u);
  EXPECT_EQ(probe.S()->lastOffset, 0xCu);
  EXPECT_EQ(READ_REGISTER_UCHAR(w + 0x10), 0x00u);   // 8-bit read: the width cuts bit 31 off
  EXPECT_EQ(probe.S()->lastWidth, 8u);

  auto t = vm::Trace();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].kind, vm::TraceEntry::RegisterRead);
  EXPECT_EQ(t[0].address, Probe::kBase + 4);
  EXPECT_EQ(t[0].value, 0x8000B007u);
  EXPECT_EQ(t[1].kind, vm::TraceEntry::RegisterWrite);
  EXPECT_EQ(t[1].value, 0x12345678u);
  EXPECT_EQ(t[2].width, 16u);
  EXPECT_EQ(t[3].width, 8u);
  EXPECT_EQ(vm::PeekRegister(Probe::kBase + 8), 0x92345678u);
  EXPECT_EQ(vm::Trace().size(), 4u);      // the probe's view is not traced
}

TEST_F(Registers, DeviceSpaceWithoutAModelIsARegisterFile) {
  const uint32_t phys = 0x4E100000;
  auto* w = static_cast<volatile uint8_t*>(MapPhys(phys, 0x1000));
  ASSERT_NE(w, nullptr);
  auto* word = (volatile ULONG*)(w + 0x20);
  EXPECT_EQ(READ_REGISTER_ULONG(word), 0u);
  WRITE_REGISTER_ULONG(word, 0xAABBCCDD);
  WRITE_REGISTER_UCHAR(w + 0x21, 0x11);             // byte 1 of the same word
  WRITE_REGISTER_USHORT((volatile USHORT*)(w + 0x22), 0x2233);
  EXPECT_EQ(READ_REGISTER_ULONG(word), 0x223311DDu);
  EXPECT_EQ(READ_REGISTER_USHORT((volatile USHORT*)(w + 0x20)), 0x11DDu);
  EXPECT_EQ(vm::PeekRegister(phys + 0x20), 0x223311DDu);
  vm::PokeRegister(phys + 0x24, 7);
  EXPECT_EQ(READ_REGISTER_ULONG((volatile ULONG*)(w + 0x24)), 7u);
  EXPECT_TRUE(vm::GuestErrors().empty());
  // A second window onto the same page sees the same registers.
  auto* w2 = static_cast<volatile uint8_t*>(MapPhys(phys, 0x1000));
  EXPECT_EQ(READ_REGISTER_ULONG((volatile ULONG*)(w2 + 0x20)), 0x223311DDu);
  // Boot clears the register file.
  vm::Boot(Config());
  EXPECT_EQ(vm::PeekRegister(phys + 0x20), 0u);
}

TEST_F(Registers, AccessorOnARamWindowReadsAndWritesRam) {
  const uint32_t phys = 0xA0100000;
  auto* w = static_cast<volatile uint8_t*>(MapPhys(phys, 0x1000));
  ASSERT_NE(w, nullptr);
  WRITE_REGISTER_ULONG((volatile ULONG*)(w + 0x40), 0x01020304);
  uint32_t v = 0;
  ASSERT_TRUE(vm::PhysRead(phys + 0x40, &v, 4));
  EXPECT_EQ(v, 0x01020304u);
  EXPECT_EQ(READ_REGISTER_UCHAR(w + 0x41), 0x03);
  auto t = vm::Trace();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().address, phys + 0x41);
  EXPECT_EQ(t.back().width, 8u);
}

TEST_F(Registers, AccessThroughNoWindowIsReportedAndReadsZero) {
  auto* r = static_cast<volatile ULONG*>(VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(r, nullptr);
  vm::ClearGuestErrors();
  vm::ClearTrace();
  EXPECT_EQ(READ_REGISTER_ULONG(r), 0u);         // reserved, but nothing copied into it
  ULONG plain = 5;
  WRITE_REGISTER_ULONG(&plain, 9);               // ordinary memory is no register
  EXPECT_EQ(plain, 5u);
  auto errors = vm::GuestErrors();
  ASSERT_EQ(errors.size(), 2u);
  char expect[64];
  snprintf(expect, sizeof expect, "register read of 0x%08x through no window", unsigned(uintptr_t(r)));
  EXPECT_EQ(errors[0], expect);
  EXPECT_NE(errors[1].find("through no window"), std::string::npos);
  EXPECT_TRUE(vm::Trace().empty()) << "no physical address to trace";
}

TEST_F(Registers, MisalignedAndReadOnlyAccessIsReported) {
  auto* w = static_cast<volatile uint8_t*>(MapPhys(Probe::kBase, 0x1000));
  ASSERT_NE(w, nullptr);
  vm::ClearGuestErrors();
  EXPECT_EQ(READ_REGISTER_ULONG((volatile ULONG*)(w + 2)), 0u);
  EXPECT_TRUE(HasGuestError("misaligned 32-bit register read"));
  auto* ro = static_cast<volatile uint8_t*>(MapPhys(Probe::kBase, 0x1000, 0x602));
  ASSERT_NE(ro, nullptr);
  WRITE_REGISTER_ULONG((volatile ULONG*)(ro + 8), 1);
  EXPECT_TRUE(HasGuestError("read-only window"));
  EXPECT_EQ(probe.S()->regs[2], 0u);
}

TEST_F(Registers, StateRecordsAreFoundByNameAndZeroedAtBoot) {
  auto* s = static_cast<uint32_t*>(vm::SegmentState("test.record", 64));
  ASSERT_NE(s, nullptr);
  s[3] = 42;
  EXPECT_EQ(vm::SegmentState("test.record", 64), s);
  EXPECT_EQ(vm::SegmentState("test.record", 128), nullptr);   // larger than recorded
  vm::Boot(Config());
  auto* again = static_cast<uint32_t*>(vm::SegmentState("test.record", 64));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[3], 0u);
  EXPECT_EQ(probe.S()->resets, 1u);   // Boot resets every block from a zeroed record
}

}  // namespace
