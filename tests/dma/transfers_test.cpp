// Descriptor chains, the start sequences, and transfers that move bytes on module time.
#include <cstring>

#include "fixture.h"
#include "host/interrupts/interrupts.h"

namespace {

using dt::ControllerWrites;
using dt::Reg;
using dt::RegWrite;

// Copies the first n descriptors out of the chain's memory, so the checks work on a snapshot. A
// descriptor is taken to be 16 bytes, four 32-bit words. The caller must make sure that n
// descriptors are readable at virtAddr, because the count is not checked against the chain's
// length.
std::vector<DmaDescriptor> Descriptors(const DmaBuffer& chain, size_t n) {
  std::vector<DmaDescriptor> d(n);
  std::memcpy(d.data(), reinterpret_cast<void*>(uintptr_t(chain.virtAddr)), n * 16);
  return d;
}

class Transfers : public dt::DmaTest {
 protected:
  // DMAInit comes after the base set-up, so a test body can call the library straight away.
  void SetUp() override {
    DmaTest::SetUp();
    DMAInit();
  }
};

TEST_F(Transfers, ChainsByLengthCommandAndRingOption) {
  struct Chunk {
    uint32_t source, target, command;
  };
  struct Case {
    const char* what;
    DWORD length, command;
    BOOL loop;
    std::vector<Chunk> chunks;  // expected descriptors; next words checked separately
    bool ring;                  // the last next word is the chain's own address
  };
  // These addresses only end up as values inside descriptors. The test starts no transfer, so
  // nothing has to exist at them.
  const DWORD S = 0xA0100000u, T = 0x40100000u;
  // Without the ring option a chain is cut into pieces of 4096 bytes: 10000 gives 4096, 4096 and
  // 1808 (0x710). With it the pieces are 0x100000 bytes and the odd tail is dropped: 0x250003
  // gives 0x100000 twice and then 0x50000. The low part of the expected command is the piece's
  // length, and only the address whose increment bit survives moves from one descriptor to the
  // next.
  const Case cases[] = {
      {"empty", 0, DCMD_INCSRCADDR, FALSE, {}, false},
      {"ring of 7 bytes rounds to 0", 7, DCMD_RING_OPTION, FALSE, {}, false},
      {"one page, stop", 4096, DCMD_INCSRCADDR, FALSE, {{S, T, 0x80001000u}}, false},
      {"one page, loop", 4096, DCMD_INCSRCADDR, TRUE, {{S, T, 0x80001000u}}, true},
      {"10000 bytes, source advances", 10000, DCMD_INCSRCADDR, FALSE,
       {{S, T, 0x80001000u}, {S + 4096, T, 0x80001000u}, {S + 8192, T, 0x80000710u}}, false},
      {"10000 bytes, target advances", 10000, DCMD_INCTRGADDR, FALSE,
       {{S, T, 0x40001000u}, {S, T + 4096, 0x40001000u}, {S, T + 8192, 0x40000710u}}, false},
      {"bits 27, 26, 24, 20 to 18 and 13 dropped", 100, 0xF7FFE000u, FALSE,
       {{S, T, 0xF2E3C000u | 100u}}, false},
      {"ring option 0x250003", 0x250003, DCMD_RING_OPTION | DCMD_INCSRCADDR | 0x00402000u, FALSE,
       {{S, T, 0x00500000u}, {S, T, 0x00500000u}, {S, T, 0x00450000u}}, true},
      {"ring option keeps bit 30, the target advances", 0x200000,
       DCMD_RING_OPTION | DCMD_INCSRCADDR | DCMD_INCTRGADDR | 0x30000000u, FALSE,
       {{S, T, 0x40100000u}, {S, T + 0x100000, 0x40100000u}}, true},
  };
  for (const Case& c : cases) {
    DmaBuffer chain = {0, 0};
    ASSERT_TRUE(DMACreateTransferDescriptors(S, T, c.length, c.command, c.loop, &chain)) << c.what;
    // Holds for the empty cases too: a length of 0 succeeds and still yields chain memory.
    ASSERT_NE(chain.virtAddr, 0u);
    size_t n = c.chunks.size();
    // Reads one descriptor more than expected, so that the entry behind the chain can be checked
    // below. For the empty cases this is the only entry read.
    std::vector<DmaDescriptor> d = Descriptors(chain, n + 1);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(d[i].source, c.chunks[i].source) << c.what << " #" << i;
      EXPECT_EQ(d[i].target, c.chunks[i].target) << c.what << " #" << i;
      EXPECT_EQ(d[i].command, c.chunks[i].command) << std::hex << c.what << " #" << i;
      // Links are physical addresses 16 bytes apart. With three descriptors the first points to
      // physAddr + 16, the second to physAddr + 32, and the last holds either 1, which ends the
      // chain, or physAddr, which closes the ring.
      uint32_t next = i + 1 < n ? chain.physAddr + 16 * (i + 1) : (c.ring ? chain.physAddr : 1u);
      EXPECT_EQ(d[i].next, next) << c.what << " #" << i;
    }
    EXPECT_EQ(d[n].next, 0u) << c.what << ": written past the chain";
    EXPECT_TRUE(DMADestroyTransferDescriptors(&chain));
    EXPECT_EQ(chain.physAddr, 0u);
  }
}

TEST_F(Transfers, ChainMemoryFailuresAndLimits) {
  vm::ClearDebugOutput();
  // A record with a physical address but no virtual one makes the call fail with the allocation
  // message. The output was cleared just before, so the text can be compared exactly.
  DmaBuffer broken = {0xA0000000u, 0};
  EXPECT_FALSE(DMACreateTransferDescriptors(0, 0, 16, 0, FALSE, &broken));
  EXPECT_EQ(vm::DebugOutput(), "ERROR: DMALib: AllocPhysMemCompat faild \r\n");

  // 16 MiB is 4096 descriptors, the most the library's chain memory holds; one byte more is
  // refused before anything is allocated or written.
  DmaBuffer chain = {0, 0};
  // 0x1000001 bytes would need a 4097th descriptor for the last byte.
  EXPECT_FALSE(DMACreateTransferDescriptors(0xA0000000u, 0xA1000000u, 0x1000001u, DCMD_INCSRCADDR,
                                            FALSE, &chain));
  EXPECT_EQ(chain.physAddr, 0u);
  EXPECT_EQ(chain.virtAddr, 0u);
  ASSERT_TRUE(DMACreateTransferDescriptors(0xA0000000u, 0xA1000000u, 0x1000000u, DCMD_INCSRCADDR,
                                           FALSE, &chain));
  // Looking at the last entry is enough to show that the chain has its full length: it must end
  // the chain and start 4095 pages into the source.
  std::vector<DmaDescriptor> d = Descriptors(chain, 4096);
  EXPECT_EQ(d[4095].next, 1u);
  EXPECT_EQ(d[4095].source, 0xA0000000u + 4095u * 4096u);
  DMADestroyTransferDescriptors(&chain);

  // A release that fails: DMAFreeBuffer keeps the record, DMADestroyTransferDescriptors empties
  // it and answers the release's result.
  DmaBuffer stray = {0xA0000000u, 0x1000u};
  EXPECT_FALSE(DMAFreeBuffer(&stray));
  EXPECT_EQ(stray.physAddr, 0xA0000000u);
  EXPECT_EQ(stray.virtAddr, 0x1000u);
  EXPECT_FALSE(DMADestroyTransferDescriptors(&stray));
  EXPECT_EQ(stray.physAddr, 0u);
  EXPECT_EQ(stray.virtAddr, 0u);

  vm::InjectFault(vm::Fault::PhysAlloc);
  DmaBuffer none = {0, 0};
  EXPECT_FALSE(DMAAllocBuffer(&none, 4096));
  // The failed allocation leaves the record empty, which lets the same record serve the next call.
  EXPECT_EQ(none.virtAddr, 0u);
  vm::ClearDebugOutput();
  vm::InjectFault(vm::Fault::PhysAlloc);
  EXPECT_FALSE(DMACreateTransferDescriptors(0, 0, 16, 0, FALSE, &none));
  EXPECT_NE(vm::DebugOutput().find("ERROR: DMALib: AllocPhysMemCompat faild \r\n"), std::string::npos);
}

TEST_F(Transfers, StartSequencesWriteExactlyTheseRegisters) {
  LONG ch = DMAAllocChannelEx(255, 1);
  ASSERT_EQ(ch, 4);
  // With no time per byte a transfer needs no module time to finish, so the test never has to
  // advance the clock.
  vm::DmaSetNsPerByte(0);
  vm::ClearTrace();
  EXPECT_EQ(DMAStartShortTransferEx(4, 0xA0100000u, 0xA0200000u, 0x100, 0x80000000u, 0, FALSE), 1);
  // Channel 4 has its control register at 4 * 4 = 0x010 and its descriptor registers from 0x200 +
  // 16 * 4 = 0x240. The control register is first set without the run bit (bit 31), then source,
  // target and command are loaded, and the run bit comes last, so the channel cannot start on
  // half-written values. The length 0x100 is merged into the command.
  std::vector<RegWrite> want = {{0x000 + 16, 0x40000000u}, {0x244, 0xA0100000u},
                                {0x248, 0xA0200000u},     {0x24C, 0x80000100u},
                                {0x000 + 16, 0xC0000000u}};
  EXPECT_EQ(ControllerWrites(), want);

  vm::ClearTrace();
  // This variant's result is not looked at, so the empty trace is the evidence that it refused the
  // length.
  DMAStartShortTransfer(4, 0xA0100000u, 0xA0200000u, 8192, 0xC0000000u, 0);
  EXPECT_EQ(DMAStartShortTransferEx(4, 0xA0100000u, 0xA0200000u, 8192, 0xC0000000u, 0, TRUE), -1);
  EXPECT_TRUE(ControllerWrites().empty()) << "8192 bytes start nothing";

  DmaBuffer chain = {0, 0};
  ASSERT_TRUE(DMACreateTransferDescriptors(0xA0100000u, 0xA0200000u, 64, 0xC0000000u, FALSE, &chain));
  vm::ClearTrace();
  _DMAStartTransfer(4, &chain, 0x00800000u);
  // The old control value is overwritten with 0 before the chain address is loaded, and the
  // caller's 0x00800000 is merged with the run bit.
  want = {{0x010, 0}, {0x240, chain.physAddr}, {0x010, 0x80800000u}};
  EXPECT_EQ(ControllerWrites(), want);

  // Must be read before the start: unlike _DMAStartTransfer, this one writes the current control
  // value back with 0x200 added instead of writing 0.
  uint32_t stopped = Reg(0x010);
  vm::ClearTrace();
  EXPECT_EQ(DMAStartTransferEx(4, &chain, 0, FALSE), 1);
  want = {{0x010, stopped | 0x200u}, {0x240, chain.physAddr}, {0x010, 0x84000000u}};
  EXPECT_EQ(ControllerWrites(), want);
  EXPECT_EQ(vm::InterruptChainLength(vm::kDmaIrq), 0u) << "a start without wait sets up nothing";

  // A channel of request line 70 (PXA27x: second block) has its route rewritten by every start.
  EXPECT_EQ(DMAAllocChannelEx(70, 2), 8);
  // Clears the route left by the allocation, so the values seen below can only come from the
  // starts.
  vm::PokeRegister(vm::kDmaBase + 0x1118, 0);
  vm::ClearTrace();
  _DMAStartTransfer(8, &chain, 0);
  DMAStartTransferEx(8, &chain, 0, FALSE);
  DMAStartShortTransfer(8, 0xA0100000u, 0xA0200000u, 4, 0xC0000000u, 0);
  DMAStartShortTransferEx(8, 0xA0100000u, 0xA0200000u, 4, 0xC0000000u, 0, FALSE);
  int routes = 0;
  for (const RegWrite& w : ControllerWrites())
    if (w.offset == 0x1118) {
      EXPECT_EQ(w.value, 0x88u);
      ++routes;
    }
  // One route write for each of the four start functions called above.
  EXPECT_EQ(routes, 4);
  DMADestroyTransferDescriptors(&chain);
}

TEST_F(Transfers, BytesMoveOnModuleTimeAndTheChannelCanBeWatched) {
  DmaBuffer src = {0, 0}, dst = {0, 0}, chain = {0, 0};
  ASSERT_TRUE(DMAAllocBuffer(&src, 10000));
  ASSERT_TRUE(DMAAllocBuffer(&dst, 10000));
  auto* s = reinterpret_cast<uint8_t*>(uintptr_t(src.virtAddr));
  for (int i = 0; i < 10000; ++i) s[i] = uint8_t(i * 7 + 3);
  ASSERT_TRUE(DMACreateTransferDescriptors(src.physAddr, dst.physAddr, 10000,
                                           DCMD_INCSRCADDR | DCMD_INCTRGADDR, FALSE, &chain));
  LONG ch = DMAAllocChannel(255);
  ASSERT_GE(ch, 0);
  ASSERT_EQ(DMAStartTransferEx(ch, &chain, 0, FALSE), 1);

  // 5 ns per byte: after 1000 bytes' worth of time the first descriptor has 3096 bytes left.
  vm::AdvanceTime(vm::DmaTransferNs(1000));
  EXPECT_EQ(DMAGetLen(ch), 3096u);
  EXPECT_FALSE(Reg(DMA_DCSR(ch)) & DCSR_STOPINTR) << "still running";
  DWORD t = 0, so = 0;
  ASSERT_TRUE(DMAGetTrgSrcAdd(ch, &t, &so));
  EXPECT_EQ(t, dst.physAddr + 1000);
  EXPECT_EQ(so, src.physAddr + 1000);
  // In total 6096 bytes' worth of time has now passed: 4096 for the first descriptor and 2000 for
  // the second.
  vm::AdvanceTime(vm::DmaTransferNs(4096 + 1000));
  EXPECT_EQ(DMAGetLen(ch), 4096u - 2000u) << "second descriptor under way";

  // The wait needs its own thread because module time moves only when this thread advances it. The
  // wait has to return whether it begins before or after the transfer ends.
  std::thread waiter([&] { DMAWaitTransferEnd(ch); });
  // 3904 bytes are still to come, so this is more than enough time.
  vm::AdvanceTime(vm::DmaTransferNs(10000));
  waiter.join();
  EXPECT_EQ(std::memcmp(s, reinterpret_cast<void*>(uintptr_t(dst.virtAddr)), 10000), 0);
  EXPECT_EQ(DMAGetLen(ch), 0u);

  // A short transfer from SDRAM into the internal SRAM, and a stop in the middle of one.
  const uint32_t sram = vm::Config().sramBase;
  // 8191 is the longest short transfer, one byte below the length refused in the start sequence
  // test.
  DMAStartShortTransfer(ch, src.physAddr, sram, 8191, DCMD_INCSRCADDR | DCMD_INCTRGADDR, 0);
  vm::AdvanceTime(vm::DmaTransferNs(8191));
  vm::DmaSettle();  // memory shows the bytes once the model has caught up with module time
  std::vector<uint8_t> copy(8191);
  ASSERT_TRUE(vm::PhysRead(sram, copy.data(), 8191));
  EXPECT_EQ(std::memcmp(copy.data(), s, 8191), 0);
  DMAStartShortTransfer(ch, src.physAddr, sram, 4000, DCMD_INCSRCADDR | DCMD_INCTRGADDR, 0);
  vm::AdvanceTime(vm::DmaTransferNs(100));
  DMAStopTransfer(ch);
  // Enough time for the whole transfer, so a channel that was still running would have reached 0.
  vm::AdvanceTime(vm::DmaTransferNs(4000));
  EXPECT_EQ(DMAGetLen(ch), 3900u) << "a stopped channel moves nothing more";
  EXPECT_TRUE(Reg(DMA_DCSR(ch)) & DCSR_STOPINTR);

  DMADestroyTransferDescriptors(&chain);
  DMAFreeBuffer(&src);
  EXPECT_EQ(src.virtAddr, 0u);
  DMAFreeBuffer(&dst);
}

TEST_F(Transfers, RingRunsUntilStoppedAndPacedTransfersWaitForTheirRequest) {
  DmaBuffer buf = {0, 0}, ring = {0, 0};
  ASSERT_TRUE(DMAAllocBuffer(&buf, 8192));
  ASSERT_TRUE(DMACreateTransferDescriptors(buf.physAddr, buf.physAddr + 4096, 4096,
                                           DCMD_INCSRCADDR | DCMD_INCTRGADDR, TRUE, &ring));
  LONG ch = DMAAllocChannel(255);
  _DMAStartTransfer(ch, &ring, 0);
  // Five full passes and 10 bytes of a sixth; a chain that ended would have stopped after the
  // first 4096 bytes.
  vm::AdvanceTime(vm::DmaTransferNs(4096 * 5 + 10));
  EXPECT_FALSE(Reg(DMA_DCSR(ch)) & DCSR_STOPINTR) << "a ring does not stop on its own";
  // The ring must be stopped before its chain and buffer are released, since it would go on using
  // both.
  DMAStopTransfer(ch);
  EXPECT_TRUE(Reg(DMA_DCSR(ch)) & DCSR_STOPINTR);

  // Memory to a peripheral register, paced by the target's request line 19.
  LONG paced = DMAAllocChannel(19);
  ASSERT_GE(paced, 0);
  auto* b = reinterpret_cast<uint32_t*>(uintptr_t(buf.virtAddr));
  // The words are 0x11111111 to 0x44444444, so the register's value tells which word arrived last.
  for (int i = 0; i < 4; ++i) b[i] = 0x11111111u * (i + 1);
  const uint32_t fifo = 0x40100000u;
  // The target increment is left out, so the words all go to the same register.
  DMAStartShortTransfer(paced, buf.physAddr, fifo, 16, DCMD_INCSRCADDR | 0x10000000u | (3u << 14), 0);
  vm::AdvanceTime(vm::DmaTransferNs(1000));
  EXPECT_EQ(DMAGetLen(paced), 16u) << "no request, no bytes";
  vm::DmaSetRequestLine(19, true);
  EXPECT_TRUE(Reg(DMA_DCSR(paced)) & 0x100u) << "REQPEND while the request is asserted";
  // Time for 8 bytes is two words, leaving 8 of 16 and the second word in the register.
  vm::AdvanceTime(vm::DmaTransferNs(8));
  EXPECT_EQ(DMAGetLen(paced), 8u);
  EXPECT_EQ(vm::PeekRegister(fifo), 0x22222222u) << "the register took each word in turn";
  vm::DmaSetRequestLine(19, false);
  // The 1000 bytes' worth of time spent without a request is not made up later: the next 8 bytes
  // still need their own time.
  vm::AdvanceTime(vm::DmaTransferNs(1000));
  EXPECT_EQ(DMAGetLen(paced), 8u);
  vm::DmaSetRequestLine(19, true);
  vm::AdvanceTime(vm::DmaTransferNs(8));
  EXPECT_EQ(DMAGetLen(paced), 0u);
  EXPECT_EQ(vm::PeekRegister(fifo), 0x44444444u);
  EXPECT_TRUE(Reg(DMA_DCSR(paced)) & DCSR_STOPINTR);
  vm::DmaSetRequestLine(19, false);
  DMADestroyTransferDescriptors(&ring);
  DMAFreeBuffer(&buf);
}

}  // namespace
