// The trace as a long run sees it: the ring's bound and the count of what it dropped, entries
// from several threads, the switch that turns it off; and the address map found by page.
#include <chrono>
#include <future>
#include <thread>

#include "fixture.h"
#include "host/device.h"
#include "platform/registers.h"

namespace {

// Must equal the ring's real bound, 262144 entries, because the test below expects exact sizes and
// drop counts.
constexpr uint32_t kTraceCapacity = 1u << 18;

// Device space without a model: every access is traced with the value it carries.
constexpr uint32_t kPlainRegisters = 0x4A100000;

class Trace : public kt::Module {
 protected:
  // ASSERT_NE needs a function returning void, so this one only records the failure and each
  // caller has to assert the pointer again.
  volatile ULONG* Window() {
    auto* w = static_cast<volatile ULONG*>(MapPhys(kPlainRegisters, 0x1000));
    EXPECT_NE(w, nullptr);
    return w;
  }
};

TEST_F(Trace, KeepsTheLastEntriesAndCountsTheDroppedOnes) {
  volatile ULONG* w = Window();
  ASSERT_NE(w, nullptr);
  vm::ClearTrace();
  const uint32_t extra = 37;
  // Each write carries its own index, so a value tells its place in the run. Of 262181 writes,
  // values 0 to 36 are overwritten and 37 to 262180 remain.
  for (uint32_t i = 0; i < kTraceCapacity + extra; ++i) WRITE_REGISTER_ULONG(w, i);

  uint64_t dropped = 0;
  auto t = vm::Trace(&dropped);
  ASSERT_EQ(t.size(), kTraceCapacity);
  EXPECT_EQ(dropped, extra);
  EXPECT_EQ(vm::TraceDropped(), extra);
  EXPECT_EQ(t.front().value, extra);                       // the oldest kept: the 38th write
  EXPECT_EQ(t.back().value, kTraceCapacity + extra - 1);   // the newest
  // Steps of one across the whole copy show that the order survives the ring's wrap. FAIL leaves
  // the test at the first gap instead of reporting each one.
  for (size_t i = 1; i < t.size(); ++i)
    if (t[i].value != t[i - 1].value + 1) FAIL() << "gap after entry " << i;

  vm::ClearTrace();
  EXPECT_EQ(vm::TraceDropped(), 0u);
  WRITE_REGISTER_ULONG(w, 7);
  t = vm::Trace(&dropped);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].value, 7u);
  EXPECT_EQ(dropped, 0u);
}

TEST_F(Trace, AWholeTraceDropsNothingAndKeepsKernelCallTexts) {
  volatile ULONG* w = Window();
  ASSERT_NE(w, nullptr);
  vm::ClearTrace();
  void* r = VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, PAGE_NOACCESS);
  WRITE_REGISTER_ULONG(w + 1, 0xCAFE);
  VirtualFree(r, 0, MEM_RELEASE);
  // Starts nonzero, so the check for 0 passes only if Trace writes the count even when nothing was
  // lost.
  uint64_t dropped = 99;
  auto t = vm::Trace(&dropped);
  EXPECT_EQ(dropped, 0u);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].kind, vm::TraceEntry::KernelCall);
  EXPECT_EQ(t[0].detail.rfind("VirtualAlloc(", 0), 0u) << t[0].detail;
  EXPECT_EQ(t[1].kind, vm::TraceEntry::RegisterWrite);
  EXPECT_EQ(t[1].address, kPlainRegisters + 4);
  EXPECT_EQ(t[1].value, 0xCAFEu);
  EXPECT_TRUE(t[1].detail.empty());
  EXPECT_EQ(t[2].detail.rfind("VirtualFree(", 0), 0u) << t[2].detail;
}

TEST_F(Trace, ThreadsWritingAtOnceLoseNothingAndKeepTheirOrder) {
  volatile ULONG* w = Window();
  ASSERT_NE(w, nullptr);
  vm::ClearTrace();
  // 4 x 20000 is 80000 entries, well below the ring's bound, so a missing entry would be a lost
  // one and not an overwritten one.
  constexpr uint32_t kThreads = 4, kEach = 20000;
  std::vector<std::thread> threads;
  for (uint32_t n = 0; n < kThreads; ++n)
    threads.emplace_back([w, n] {
      // Each thread writes its own word, so the address identifies the thread and the value its
      // position: thread 2 writes at kPlainRegisters + 8.
      for (uint32_t i = 0; i < kEach; ++i) WRITE_REGISTER_ULONG(w + n, i);
    });
  for (auto& th : threads) th.join();
  uint64_t dropped = 0;
  auto t = vm::Trace(&dropped);
  EXPECT_EQ(dropped, 0u);
  ASSERT_EQ(t.size(), size_t(kThreads * kEach));
  // Holds the value expected next from each thread. Threads may interleave freely, but each one's
  // entries must appear in the order it wrote them.
  uint32_t next[kThreads] = {};
  for (const auto& e : t) {
    uint32_t n = (e.address - kPlainRegisters) / 4;
    ASSERT_LT(n, kThreads);
    ASSERT_EQ(e.value, next[n]) << "thread " << n;
    ++next[n];
  }
}

TEST_F(Trace, TracingOffRecordsNothingUntilSwitchedOn) {
  vm::ModuleConfig c = Config();
  c.trace = false;
  vm::Boot(c);
  EXPECT_FALSE(vm::Tracing());
  // Mapped after Boot, because Boot releases the reservations made before it.
  volatile ULONG* w = Window();
  ASSERT_NE(w, nullptr);
  WRITE_REGISTER_ULONG(w, 1);
  EXPECT_EQ(READ_REGISTER_ULONG(w), 1u);   // the access itself still happens
  EXPECT_TRUE(vm::Trace().empty());
  vm::SetTracing(true);
  WRITE_REGISTER_ULONG(w, 2);
  auto t = vm::Trace();
  // Just one entry: the accesses made while tracing was off are not added later.
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].value, 2u);
  vm::Boot(Config());
  EXPECT_TRUE(vm::Tracing());   // the default
}

// A block with a fixed answer per offset, in the segment as real models keep their state.
struct Fixed : vm::RegisterBlock {
  // The name is kept as a pointer, so the string must outlive the block; the literals used here
  // do.
  Fixed(const char* name, uint32_t base, uint32_t size, uint32_t mark, bool lockFree = false)
      : name_(name), base_(base), size_(size), mark_(mark), lockFree_(lockFree) {}
  const char* Name() const override { return name_; }
  uint32_t Base() const override { return base_; }
  uint32_t Size() const override { return size_; }
  void Reset() override {}
  // The mark's low bits must be clear for the offset to show: mark 0x50000000 read at offset 8
  // gives 0x50000008.
  uint32_t Read(uint32_t offset, unsigned) override { return mark_ | offset; }
  void Write(uint32_t, uint32_t, unsigned) override {}
  // Tells the accessor whether a read at this offset must take the device lock; this block gives
  // one answer for its whole range.
  bool ReadNeedsDeviceLock(uint32_t) const override { return !lockFree_; }
  const char* name_;
  uint32_t base_, size_, mark_;
  bool lockFree_;
};

TEST_F(Trace, BlocksSharingAPageAreFoundByTheirOwnRanges) {
  const uint32_t page = 0x4A200000;
  Fixed low("low", page, 0x20, 0x10000000), high("high", page + 0x800, 0x100, 0x20000000);
  Fixed wide("wide", page + 0xF00, 0x2200, 0x30000000);    // over three pages
  Fixed under("under", page + 0x10, 0x10, 0x40000000);     // inside "low", added later
  // The order matters: "low" goes in before "under", so it answers for the 0x10 bytes they share
  // until it is removed.
  for (auto* b : {&low, &high, &wide, &under}) vm::AddRegisterBlock(b);
  // The addresses sit on both sides of the range ends. "wide" ends at page + 0x3100, so page +
  // 0x30FF is its last byte and the next address belongs to no block.
  struct {
    uint32_t address;
    vm::RegisterBlock* block;
  } cases[] = {{page, &low},          {page + 0x1F, &low},        {page + 0x20, nullptr},
               {page + 0x10, &low},   {page + 0x7FF, nullptr},    {page + 0x800, &high},
               {page + 0x8FF, &high}, {page + 0xF00, &wide},      {page + 0x1000, &wide},
               {page + 0x30FF, &wide}, {page + 0x3100, nullptr}};
  for (const auto& c : cases)
    EXPECT_EQ(vm::FindRegisterBlock(c.address), c.block) << std::hex << c.address;
  vm::RemoveRegisterBlock(&low);
  EXPECT_EQ(vm::FindRegisterBlock(page + 0x10), &under);   // the later one shows once it is alone
  EXPECT_EQ(vm::FindRegisterBlock(page), nullptr);
  EXPECT_EQ(vm::FindRegisterBlock(page + 0x800), &high);
  // The module refers to these blocks by pointer and they are locals, so they have to be removed
  // before the test returns.
  for (auto* b : {&high, &wide, &under}) vm::RemoveRegisterBlock(b);
  EXPECT_EQ(vm::FindRegisterBlock(page + 0x1000), nullptr);
}

TEST_F(Trace, AReadWithoutSideEffectsRunsWhileAnotherThreadHoldsTheDeviceLock) {
  const uint32_t page = 0x4A300000;
  Fixed unlocked("lock-free", page, 0x10, 0x50000000, true);
  vm::AddRegisterBlock(&unlocked);
  auto* w = static_cast<volatile ULONG*>(MapPhys(page, 0x1000));
  ASSERT_NE(w, nullptr);
  // The two promises fix the order: the read starts only after the holder owns the lock, and the
  // holder keeps it until the wait below is over.
  std::promise<void> locked, release;
  std::thread holder([&] {
    vm::LockDeviceState();
    locked.set_value();
    release.get_future().wait();
    vm::UnlockDeviceState();
  });
  locked.get_future().wait();
  // Runs on its own thread, so a read that blocks shows up as a timeout instead of hanging the
  // test.
  auto read = std::async(std::launch::async, [w] { return READ_REGISTER_ULONG(w + 2); });
  bool done = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // The lock is released before the result is checked. A read that did wait can then finish, and
  // neither join nor get blocks forever.
  release.set_value();
  holder.join();
  EXPECT_TRUE(done) << "the read waited for the device lock";
  EXPECT_EQ(read.get(), 0x50000008u);
  vm::RemoveRegisterBlock(&unlocked);
}

}  // namespace
