// Overlay planes: set-up sizes and descriptor chains, enabling, double buffering, disabling,
// LCDDeInit's disable of overlay 2, the refusals, and what the panel shows.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "fixture.h"

namespace {

using namespace lt;

// The tests follow an overlay through its life: set-up computes sizes and takes cleared buffers
// from the pools, enabling builds the descriptor chains and turns the plane on, and disabling
// turns it off. For double buffering, Overlay_GetBuffer puts the back buffer's addresses in the
// caller's record and Overlay_Flip then shows that buffer. The same OverlayConfig is passed to
// each call, so its addresses have to be read again after Overlay_GetBuffer. Pixels are written
// straight to physical memory, and the results are read from the chains, the registers and the
// panel picture.
class Overlay : public Lcd {
 protected:
  // A failed write ends only this helper; the test that called it is marked as failed but runs on.
  static void Fill(uint32_t physical, uint32_t bytes, uint8_t value) {
    std::vector<uint8_t> b(bytes, value);
    ASSERT_TRUE(vm::PhysWrite(physical, b.data(), bytes));
  }
  // The count is in pixels, not bytes, so a 320 x 240 buffer is passed as 76800.
  static void Fill16(uint32_t physical, uint32_t pixels, uint16_t value) {
    std::vector<uint16_t> b(pixels, value);
    ASSERT_TRUE(vm::PhysWrite(physical, b.data(), pixels * 2));
  }
  static bool Filled(uint32_t physical, uint32_t bytes, uint8_t value) {
    std::vector<uint8_t> b(bytes);
    // EXPECT is used because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(vm::PhysRead(physical, b.data(), bytes));
    return std::count(b.begin(), b.end(), value) == int(bytes);
  }
};

TEST_F(Overlay, Overlay1RefusesFormatsOtherThanRgbAndAllocatesNothing) {
  Start(vm::kMainIdPxa270);
  OverlayConfig c = Rgb(1, 320, 240, 0, 0);
  c.format = 1;
  EXPECT_EQ(lib.setup(&c), 0u);
  // The message is compared whole, down to its line ending of "\n\r".
  EXPECT_EQ(vm::DebugOutput(),
            "ERROR: OverlayLib: Overlay2_Setup: Format for Overlay1 not supported\n\r");
  OverlayConfig ok = Rgb(1, 16, 16, 0, 0);
  ASSERT_EQ(lib.setup(&ok), 1u);
  EXPECT_EQ(ok.ov1BufPhys, 0x5C000050u);  // the pool's first descriptor at 0x40, then the buffer
}

TEST_F(Overlay, Rgb320x240WithOneDescriptorPerBuffer) {
  Start(vm::kMainIdPxa270);
  OverlayConfig c = Rgb(1, 320, 240, 8, 16, 16, 1);
  // The record starts on buffer 1 to show that set-up puts it back to 0.
  c.current = 1;
  ASSERT_EQ(lib.setup(&c), 1u);
  EXPECT_EQ(c.size0, 153600u);
  EXPECT_EQ(c.ov1BufSize, 153600u);
  EXPECT_EQ(c.current, 0u);
  EXPECT_NE(c.ov1BufVirt, 0u);
  EXPECT_TRUE(Filled(c.ov1BufPhys, 153600, 0));
  ASSERT_EQ(lib.enable(&c), 1u);
  // Bit 31 turns the plane on, the format code sits at bit 20, and the lines and pixels per line
  // are each stored less one: 240 becomes 239 and 320 becomes 319.
  EXPECT_EQ(Reg(OVL1C1), 0x80000000u | 4u << 20 | 239u << 10 | 319u);
  EXPECT_EQ(Reg(OVL1C2), 8u | 16u << 10);
  std::vector<FrameDescriptor> a = Chain(Reg(FDADR1));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].next, Reg(FDADR1));
  EXPECT_EQ(a[0].source, c.ov1BufPhys);
  EXPECT_EQ(a[0].frameId, 0u);
  // 320 x 240 pixels of 2 bytes make 153600, the length. The bit 0x00200000 beside it is also set
  // in the last descriptor of a per-line chain, but not in the others.
  EXPECT_EQ(a[0].command, 153600u | 0x00200000u);
  // Buffer B has its own descriptor, with frame id 8.
  lib.getBuffer(&c);
  vm::ClearTrace();
  lib.flip(&c);
  // Zero stands for no write to FBR1, which the check of the low two bits then catches.
  uint32_t fbr1 = 0;
  for (const Access& w : LcdWrites())
    if (w.offset == FBR1) fbr1 = w.value;
  ASSERT_EQ(fbr1 & 3u, 3u);
  // The low two bits are flags, so they are masked off to get the descriptor's address.
  std::vector<FrameDescriptor> b = Chain(fbr1 & ~3u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].source, c.ov1BufPhys);
  // The buffer number sits above the low three bits of the frame id: buffer 1 gives 1 << 3 = 8.
  EXPECT_EQ(b[0].frameId, 8u);
}

// With line step 8 the 240 displayed lines come from 120 source lines, so the buffer needs 120 x
// 640 = 76800 bytes and each source line is fetched twice.
TEST_F(Overlay, LineStepEightGivesOneDescriptorPerLineOverHalfTheSourceLines) {
  Start(vm::kMainIdPxa270);
  OverlayConfig c = Rgb(1, 320, 240, 0, 0, 8);
  ASSERT_EQ(lib.setup(&c), 1u);
  EXPECT_EQ(c.size0, 76800u);
  EXPECT_EQ(c.ov1BufSize, 76800u);
  ASSERT_EQ(lib.enable(&c), 1u);
  std::vector<FrameDescriptor> chain = Chain(Reg(FDADR1));
  ASSERT_EQ(chain.size(), 240u);
  for (uint32_t i = 0; i < 240; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chain[i].source, c.ov1BufPhys + (i / 2) * 640u);
    EXPECT_EQ(chain[i].command, 640u | (i == 239 ? 0x01A00000u : 0x01000000u));
  }
  EXPECT_EQ(chain[239].next, Reg(FDADR1));
  // The picture is stretched: source line k shows on displayed lines 2k and 2k + 1.
  Fill16(c.ov1BufPhys + 10 * 640, 320, 0xF800);
  Frames(1);
  vm::PanelPicture p = vm::TakePanelPicture();
  EXPECT_EQ(p.At(5, 19), 0u);
  EXPECT_EQ(p.At(5, 20), 0xFF0000u);
  EXPECT_EQ(p.At(5, 21), 0xFF0000u);
  EXPECT_EQ(p.At(5, 22), 0u);
}

// Each chroma plane has half the width and half the height, 320 x 240 = 76800 bytes. Chroma is
// cleared to 0x80, its neutral value, because zeros there would tint the picture.
TEST_F(Overlay, Planar420At640x480SizesChromaFilledAndSingleDescriptors) {
  Start(vm::kMainIdPxa270);
  OverlayConfig c = Yuv(4, 640, 480, 0, 0);
  ASSERT_EQ(lib.setup(&c), 1u);
  EXPECT_EQ(c.size0, 307200u);
  EXPECT_EQ(c.size1, 76800u);
  EXPECT_EQ(c.size2, 76800u);
  EXPECT_TRUE(Filled(c.buf0Phys, 307200, 0));
  EXPECT_TRUE(Filled(c.buf1Phys, 76800, 0x80));
  EXPECT_TRUE(Filled(c.buf2Phys, 76800, 0x80));
  ASSERT_EQ(lib.enable(&c), 1u);
  EXPECT_EQ((Reg(OVL2C2) >> 20) & 7u, 4u);
  const uint32_t fdadr[3] = {Reg(FDADR2), Reg(FDADR3), Reg(FDADR4)};
  const uint32_t buf[3] = {c.buf0Phys, c.buf1Phys, c.buf2Phys};
  const uint32_t size[3] = {307200, 76800, 76800};
  for (int p = 0; p < 3; ++p) {
    std::vector<FrameDescriptor> chain = Chain(fdadr[p]);
    ASSERT_EQ(chain.size(), 1u) << p;
    EXPECT_EQ(chain[0].source, buf[p]);
    EXPECT_EQ(chain[0].command, size[p] | 0x00200000u);
  }
  EXPECT_EQ(vm::TakePanelPicture().At(320, 240), 0u);  // Y 0 with neutral chroma: black
}

// Here the controller is told planar 4:2:2, which takes a chroma line for each displayed line,
// while the buffer holds only 50 chroma lines. The chroma chains make up the difference by
// fetching each 500-byte line twice.
TEST_F(Overlay, Wide420IsToldFormat3AndFetchesEachChromaLineForTwoLines) {
  vm::DisplayMode m;
  // The panel is made wider than usual so that an overlay of 1000 pixels fits on it.
  m.width = 1024;
  m.height = 200;
  Boot(vm::kMainIdPxa270, m);
  ASSERT_EQ(lib.init(), 1u);
  OverlayConfig c = Yuv(4, 1000, 100, 0, 0);
  ASSERT_EQ(lib.setup(&c), 1u);
  EXPECT_EQ(c.size0, 100000u);
  EXPECT_EQ(c.size1, 25000u);
  ASSERT_EQ(lib.enable(&c), 1u);
  EXPECT_EQ((Reg(OVL2C2) >> 20) & 7u, 3u);
  EXPECT_EQ(Chain(Reg(FDADR2)).size(), 1u);
  for (uint32_t reg : {FDADR3, FDADR4}) {
    std::vector<FrameDescriptor> chroma = Chain(Reg(reg));
    ASSERT_EQ(chroma.size(), 100u);
    uint32_t base = reg == FDADR3 ? c.buf1Phys : c.buf2Phys;
    for (uint32_t i = 0; i < 100; ++i) {
      ASSERT_EQ(chroma[i].source, base + (i / 2) * 500u) << i;
      ASSERT_EQ(chroma[i].command & 0x1FFFFFu, 500u) << i;
    }
  }
  // Chroma line 1 differs from line 0: displayed lines 0, 1 share one colour, 2, 3 another.
  Fill(c.buf0Phys, 100000, 128);
  Fill(c.buf1Phys + 500, 500, 200);
  Frames(1);
  vm::PanelPicture p = vm::TakePanelPicture();
  EXPECT_EQ(p.At(10, 0), 0x808080u);
  EXPECT_EQ(p.At(10, 1), 0x808080u);
  EXPECT_EQ(p.At(10, 2), p.At(10, 3));
  EXPECT_NE(p.At(10, 2), 0x808080u);
  EXPECT_EQ(p.At(10, 4), 0x808080u);
}

TEST_F(Overlay, EnableTwiceReturnsOneAndBuildsTheChainsOnce) {
  Start(vm::kMainIdPxa270);
  OverlayConfig c = Rgb(1, 64, 64, 0, 0);
  EXPECT_EQ(lib.enable(&c), 0u);  // not set up
  ASSERT_EQ(lib.setup(&c), 1u);
  ASSERT_EQ(lib.enable(&c), 1u);
  uint32_t first = Reg(FDADR1);
  // The marker replaces the frame id in the first descriptor. Building the chain again would
  // overwrite it, so finding it intact shows that the second call left the chain alone.
  uint32_t marker = 0x12345678u;
  ASSERT_TRUE(vm::PhysWrite(first + 8, &marker, 4));
  vm::ClearTrace();
  EXPECT_EQ(lib.enable(&c), 1u);
  EXPECT_EQ(Word(first + 8), marker);
  EXPECT_TRUE(LcdWrites().empty());
}

TEST_F(Overlay, FlipShowsTheBackBufferAfterTheEndOfTheFrame) {
  Start(vm::kMainIdPxa270);
  FillBase565(0x07E0);
  OverlayConfig c = Rgb(1, 320, 240, 100, 50, 16, 1);
  ASSERT_EQ(lib.setup(&c), 1u);
  const uint32_t a = c.ov1BufPhys;
  ASSERT_EQ(lib.enable(&c), 1u);
  // Overlay_GetBuffer switches the record to the back buffer, so A's address had to be kept before
  // this call.
  lib.getBuffer(&c);
  const uint32_t b = c.ov1BufPhys;
  ASSERT_NE(a, b);
  Fill16(b, 320 * 240, 0x001F);
  Frames(1);
  EXPECT_EQ(vm::TakePanelPicture().At(150, 100), 0u);  // A, still cleared
  lib.flip(&c);
  EXPECT_EQ(c.current, 1u);
  // Overlay_Flip has already changed the record's current buffer, but the panel goes on showing A
  // until the frame in progress ends.
  EXPECT_EQ(vm::TakePanelPicture().At(150, 100), 0u);  // until the frame ends
  Frames(1);
  vm::PanelPicture p = vm::TakePanelPicture();
  EXPECT_EQ(p.At(150, 100), 0x0000FFu);
  // The overlay starts at x 100, so x 99 still shows the green base plane.
  EXPECT_EQ(p.At(99, 100), 0x00FF00u);
  EXPECT_EQ(Reg(FIDR1) >> 3, 1u);
  // After the flip A is the back buffer, so its address comes back.
  lib.getBuffer(&c);
  EXPECT_EQ(c.ov1BufPhys, a);
  lib.flip(&c);
  EXPECT_EQ(c.current, 0u);
  Frames(1);
  EXPECT_EQ(vm::TakePanelPicture().At(150, 100), 0u);
  EXPECT_EQ(vm::DebugOutput(), "");
}

// The flip changes the link at the end of the front chain instead of writing a branch register, so
// the controller moves over by itself once it has fetched the last line.
TEST_F(Overlay, Pxa27xFlipOfPerLineOverlay2RelinksTheChainsWithoutARegisterWrite) {
  Start(vm::kMainIdPxa270);
  OverlayConfig c = Rgb(2, 160, 120, 0, 0, 8, 1);
  ASSERT_EQ(lib.setup(&c), 1u);
  ASSERT_EQ(lib.enable(&c), 1u);
  const uint32_t frontFirst = Reg(FDADR2);
  lib.getBuffer(&c);
  // Line step 8 halves the source lines, so 60 lines fill the whole back buffer.
  Fill16(c.buf0Phys, 160 * 60, 0xFFFF);
  vm::ClearTrace();
  lib.flip(&c);
  EXPECT_TRUE(LcdWrites().empty());
  std::vector<FrameDescriptor> front = Chain(frontFirst);
  // Chain stops at the first descriptor it has met before. The back chain loops on itself, so the
  // walk counts 120 front descriptors and then 120 back ones.
  ASSERT_EQ(front.size(), 120u + 120u);  // the front chain now runs on into the back chain
  const uint32_t backFirst = front[119].next;
  EXPECT_NE(backFirst, frontFirst);
  EXPECT_EQ(Chain(backFirst).size(), 120u);  // ... which loops on itself
  EXPECT_EQ(Chain(backFirst).back().next, backFirst);
  // Two frames pass because the front chain must first run to its end before the back chain can be
  // shown.
  Frames(2);
  EXPECT_EQ(Reg(FIDR2) >> 3, 1u);
  EXPECT_EQ(vm::TakePanelPicture().At(10, 10), 0xFFFFFFu);
}

TEST_F(Overlay, FlipWithoutDoubleBufferingDoesNothing) {
  Start(vm::kMainIdPxa270);
  OverlayConfig c = Rgb(1, 64, 64, 0, 0);
  ASSERT_EQ(lib.setup(&c), 1u);
  ASSERT_EQ(lib.enable(&c), 1u);
  vm::ClearTrace();
  // With a single buffer there is nothing to swap to, so neither the record nor a register may
  // change.
  lib.flip(&c);
  EXPECT_EQ(c.current, 0u);
  EXPECT_EQ(RegisterAccesses(), 0u);
}

TEST_F(Overlay, DisableTurnsThePlaneOffOnceAndBranchesToChainA) {
  Start(vm::kMainIdPxa270);
  FillBase565(0x07E0);
  OverlayConfig c = Rgb(1, 64, 64, 0, 0);
  ASSERT_EQ(lib.setup(&c), 1u);
  ASSERT_EQ(lib.enable(&c), 1u);
  // The values are read while the plane is on, since the writes expected from disabling are built
  // from them.
  const uint32_t first = Reg(FDADR1), ovl1c1 = Reg(OVL1C1), lccr0 = Reg(LCCR0);
  EXPECT_EQ(vm::TakePanelPicture().At(5, 5), 0u);
  vm::ClearTrace();
  lib.disable(&c);
  // The plane's bit 31 is cleared first, then a status bit, and the channel is branched to the
  // start of its own chain. The bit 0x02000000 in LCCR0 is set last.
  EXPECT_EQ(LcdWrites(), (std::vector<Access>{W(OVL1C1, ovl1c1 & ~0x80000000u), W(LCSR1, 0x10000u),
                                              W(FBR1, first | 3), W(LCCR0, lccr0 | 0x02000000u)}));
  EXPECT_EQ(vm::TakePanelPicture().At(5, 5), 0x00FF00u);
  vm::ClearTrace();
  lib.disable(&c);
  EXPECT_EQ(RegisterAccesses(), 0u);
  // Enabled again, it shows again.
  ASSERT_EQ(lib.enable(&c), 1u);
  Frames(1);
  EXPECT_EQ(vm::TakePanelPicture().At(5, 5), 0u);
}

// The first descriptor of the chain is rewritten to loop on itself and cover the whole plane in
// one fetch, 160 pixels x 2 bytes x 120 lines = 38400 bytes, read from the start of SDRAM.
TEST_F(Overlay, Pxa27xDisableOfPerLineOverlay2FirstMakesTheFrontChainOneDescriptor) {
  Start(vm::kMainIdPxa270);
  OverlayConfig c = Rgb(2, 160, 120, 0, 0, 8);
  ASSERT_EQ(lib.setup(&c), 1u);
  ASSERT_EQ(lib.enable(&c), 1u);
  const uint32_t first = Reg(FDADR2), lccr0 = Reg(LCCR0);
  vm::ClearTrace();
  lib.disable(&c);
  std::vector<Access> w = LcdWrites();
  // Checked with ASSERT because front and back must not be called on an empty list.
  ASSERT_GE(w.size(), 5u);
  // Bit 0x02000000 of LCCR0 is cleared before the other writes and put back by the last one, so
  // the register ends as it began.
  EXPECT_EQ(w.front(), W(LCCR0, lccr0 & ~0x02000000u));
  EXPECT_EQ(w.back(), W(LCCR0, lccr0));
  FrameDescriptor d = Descriptor(first);
  EXPECT_EQ(d.next, first);
  EXPECT_EQ(d.source, 0xA0000000u);
  EXPECT_EQ(d.frameId, 0u);
  EXPECT_EQ(d.command, (320u * 120u) | 0x00200000u);
  EXPECT_EQ(Reg(OVL2C1) & 0x80000000u, 0u);
  EXPECT_EQ(vm::DebugOutput(), "");
}

// LCDDeInit disables overlay 2 with the buffer number the controller shows after flips, and
// gives back the platform's SDRAM page.
TEST_F(Overlay, DeInitDisablesOverlay2AfterFlipsWithoutWaitingForAStaleBuffer) {
  const struct {
    Family family;
    DWORD lineStep;  // 16: one descriptor per buffer, else per-line chains
  } cases[] = {{kPxa270, 16}, {kPxa270, 8}, {kPxa320, 16}, {kPxa320, 8}};
  for (const auto& k : cases) {
    const Family& f = k.family;
    SCOPED_TRACE(testing::Message() << f.name << " line step " << k.lineStep);
    TearDown();
    Boot(f.mainId);
    std::vector<uint8_t> page(4096, 0xC3);
    // The page has to be in place before LCDInit, which is when it is saved.
    ASSERT_TRUE(vm::PhysWrite(SdramArea(f.pxa27x) + 0xFF000, page.data(), 4096));
    ASSERT_EQ(lib.init(), 1u);
    OverlayConfig c = Rgb(2, 160, 120, 0, 0, k.lineStep, 1);
    ASSERT_EQ(lib.setup(&c), 1u);
    ASSERT_EQ(lib.enable(&c), 1u);
    lib.getBuffer(&c);
    lib.flip(&c);
    Frames(2);
    // Unless the controller is showing buffer 1 here, the case of a buffer number changed by flips
    // is not being tested.
    ASSERT_EQ(Reg(FIDR2) >> 3, 1u);
    // The page is wiped while the library runs, so finding 0xC3 afterwards shows that LCDDeInit
    // wrote it back and did not merely leave it alone.
    Fill(SdramArea(f.pxa27x) + 0xFF000, 4096, 0);
    vm::ClearDebugOutput();
    uint64_t t0 = vm::NowNs();
    lib.deinit();
    EXPECT_LT(vm::NowNs() - t0, 100000000ull);  // a few frames, no wait that gives up
    EXPECT_EQ(vm::DebugOutput(), "");
    EXPECT_EQ(Reg(OVL2C1) & 0x80000000u, 0u);
    EXPECT_TRUE(Filled(SdramArea(f.pxa27x) + 0xFF000, 4096, 0xC3));
    EXPECT_EQ(vm::ReservationCount(), 0u);
  }
}

TEST_F(Overlay, PerLineSetupsOfMoreThan768LinesAreRefusedWithNothingAllocated) {
  Start(vm::kMainIdPxa270);
  // Three ways into per-line chains, each one line too tall: line steps 8 and 24, and a wide
  // planar 4:2:0 picture, which needs them for its chroma even at line step 16.
  OverlayConfig tooTall[] = {Rgb(1, 8, 769, 0, 0, 8), Rgb(2, 8, 769, 0, 0, 24),
                             Yuv(4, 808, 769, 0, 0)};
  for (OverlayConfig& c : tooTall) {
    SCOPED_TRACE(c.overlay);
    vm::ClearDebugOutput();
    EXPECT_EQ(lib.setup(&c), 0u);
    EXPECT_TRUE(Contains(vm::DebugOutput(), "769 lines need more than 768 descriptors"));
  }
  OverlayConfig single = Rgb(1, 8, 900, 0, 0, 16);  // one descriptor: any height
  ASSERT_EQ(lib.setup(&single), 1u);
  EXPECT_EQ(single.ov1BufPhys, 0x5C000050u);  // nothing was taken before it
  // 768 lines is the largest height accepted, and it gives a chain of exactly 768 descriptors.
  OverlayConfig most = Rgb(2, 8, 768, 0, 0, 8);
  ASSERT_EQ(lib.setup(&most), 1u);
  ASSERT_EQ(lib.enable(&most), 1u);
  EXPECT_EQ(Chain(Reg(FDADR2)).size(), 768u);
}

TEST_F(Overlay, OverlayNumbersOtherThanOneOrTwoAreRefusedByEveryExport) {
  Start(vm::kMainIdPxa270);
  for (DWORD n : {0u, 3u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(n);
    // Double buffering is asked for, so Overlay_Flip can't return early just because there is only
    // one buffer.
    OverlayConfig c = Rgb(n, 64, 64, 0, 0, 16, 1);
    OverlayConfig before = c;
    vm::ClearTrace();
    EXPECT_EQ(lib.setup(&c), 0u);
    EXPECT_EQ(lib.enable(&c), 0u);
    lib.getBuffer(&c);
    lib.flip(&c);
    lib.disable(&c);
    // The whole record is compared, so a refused call may not change even one field of it.
    EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
    EXPECT_EQ(RegisterAccesses(), 0u);
  }
  EXPECT_EQ(lib.setup(nullptr), 0u);
  EXPECT_EQ(lib.enable(nullptr), 0u);
  OverlayConfig ok = Rgb(1, 16, 16, 0, 0);
  ASSERT_EQ(lib.setup(&ok), 1u);
  EXPECT_EQ(ok.ov1BufPhys, 0x5C000050u);
}

TEST_F(Overlay, PoolExhaustionFailsTheSetupAndLeavesTheRecordsBuffersZero) {
  Start(vm::kMainIdPxa270);
  int done = 0;
  // Declared outside the loop because the checks after it look at the record whose set-up failed.
  OverlayConfig c;
  for (; done < 10; ++done) {
    c = Rgb(1, 320, 240, 0, 0, 16, 1);
    if (!lib.setup(&c)) break;
  }
  // Beside the descriptors, SRAM holds one 150 KB buffer and SDRAM five more: three set-ups.
  EXPECT_EQ(done, 3);
  EXPECT_EQ(c.ov1BufPhys, 0u);
  EXPECT_EQ(c.ov1BufVirt, 0u);
  EXPECT_EQ(lib.enable(&c), 0u);
  // This picture needs 460800 bytes in three planes. When it is refused, all three addresses must
  // be zero, so that the record can't be enabled with only some of its planes.
  OverlayConfig y = Yuv(4, 640, 480, 0, 0);
  EXPECT_EQ(lib.setup(&y), 0u);
  EXPECT_EQ(y.buf0Virt | y.buf1Virt | y.buf2Virt, 0u);
  EXPECT_EQ(lib.enable(&y), 0u);
  // LCDInit gives the pools back.
  ASSERT_EQ(lib.init(), 1u);
  EXPECT_EQ(lib.setup(&y), 1u);
}

TEST_F(Overlay, EnableOnAControllerThatNeverAnswersReturnsZeroWithinItsBound) {
  for (DWORD n : {1u, 2u}) {
    SCOPED_TRACE(n);
    TearDown();
    Start(vm::kMainIdPxa270);
    OverlayConfig c = Rgb(n, 64, 64, 0, 0);
    ASSERT_EQ(lib.setup(&c), 1u);
    // The controller is stopped only after set-up, so the failure comes from enabling alone.
    SetReg(LCCR0, Reg(LCCR0) & ~1u);
    uint64_t t0 = vm::NowNs();
    EXPECT_EQ(lib.enable(&c), 0u);
    EXPECT_LT(vm::NowNs() - t0, 150000000ull);
    EXPECT_TRUE(Contains(vm::DebugOutput(), "Overlay_Enable: the LCD controller did not report"));
    // After giving up, Overlay_Enable must leave the plane off, or it would appear as soon as the
    // controller runs again.
    EXPECT_EQ(Reg(n == 1 ? OVL1C1 : OVL2C1) & 0x80000000u, 0u);
    // Once the controller runs, the same record enables.
    SetReg(LCCR0, Reg(LCCR0) | 1u);
    EXPECT_EQ(lib.enable(&c), 1u);
  }
}

// Overlay 1 is set up between the set-up and the enabling of overlay 2. If that changed the chroma
// chain length kept for overlay 2, the chain would be built or relinked at the wrong descriptor.
TEST_F(Overlay, Overlay1SetupKeepsOverlay2sChromaChainLength) {
  Start(vm::kMainIdPxa270);
  OverlayConfig y = Yuv(4, 160, 120, 0, 0, 8, 1);
  ASSERT_EQ(lib.setup(&y), 1u);
  OverlayConfig o1 = Rgb(1, 16, 16, 200, 200);
  ASSERT_EQ(lib.setup(&o1), 1u);
  ASSERT_EQ(lib.enable(&y), 1u);
  const uint32_t cbFront = Reg(FDADR3);
  // The 120 displayed lines need 60 chroma lines, so the last descriptor of the front chain is
  // number 59.
  ASSERT_EQ(Chain(cbFront).size(), 60u);
  lib.getBuffer(&y);
  // Y 255 with the neutral chroma left by set-up gives white.
  Fill(y.buf0Phys, y.size0, 255);
  lib.flip(&y);
  std::vector<FrameDescriptor> cb = Chain(cbFront);
  ASSERT_EQ(cb.size(), 120u);  // the front chroma chain's end leads to the back one
  EXPECT_NE(cb[59].next, cbFront);
  Frames(2);
  EXPECT_EQ(vm::TakePanelPicture().At(10, 10), 0xFFFFFFu);
}

TEST_F(Overlay, PictureShowsBaseOverlaysAtTheirPlacesAndBlending) {
  Start(vm::kMainIdPxa270);
  FillBase565(0x07E0);  // green
  OverlayConfig o1 = Rgb(1, 64, 32, 10, 20);
  ASSERT_EQ(lib.setup(&o1), 1u);
  Fill16(o1.ov1BufPhys, 64 * 32, 0x001F);  // blue
  OverlayConfig o2 = Yuv(4, 64, 64, 200, 100);
  ASSERT_EQ(lib.setup(&o2), 1u);
  // Top half Y 76, Cb 85, Cr 255 (red); bottom half Y 255 with neutral chroma (white).
  Fill(o2.buf0Phys, 64 * 32, 76);
  Fill(o2.buf0Phys + 64 * 32, 64 * 32, 255);
  // Chroma is 32 x 32 here, so its first 16 lines cover the top 32 lines of the picture.
  Fill(o2.buf1Phys, 32 * 16, 85);
  Fill(o2.buf2Phys, 32 * 16, 255);
  ASSERT_EQ(lib.enable(&o1), 1u);
  ASSERT_EQ(lib.enable(&o2), 1u);
  vm::PanelPicture p = vm::TakePanelPicture();
  // The points sit on both sides of the edges. Overlay 1 covers x 10 to 73 and y 20 to 51, so (73,
  // 51) is its last pixel and (74, 20) is already base plane.
  const struct {
    uint32_t x, y, rgb;
  } points[] = {{5, 5, 0x00FF00},     {10, 20, 0x0000FF},   {73, 51, 0x0000FF},
                {74, 20, 0x00FF00},   {10, 52, 0x00FF00},   {200, 100, 0xFE0000},
                {263, 131, 0xFE0000}, {230, 132, 0xFFFFFF}, {263, 163, 0xFFFFFF},
                {264, 100, 0x00FF00}, {199, 163, 0x00FF00}, {639, 479, 0x00FF00}};
  for (const auto& pt : points) EXPECT_EQ(p.At(pt.x, pt.y), pt.rgb) << pt.x << "," << pt.y;
  // Factor 3: each overlay colour component is (overlay x 5 + below x 3) / 8.
  lib.factor(3);
  p = vm::TakePanelPicture();
  // Blue over green gives green 255 x 3 / 8 = 95 and blue 255 x 5 / 8 = 159.
  EXPECT_EQ(p.At(10, 20), uint32_t((255 * 3 / 8) << 8 | (255 * 5 / 8)));
  // White over green keeps green at 255, since both layers have it in full, while red and blue
  // drop to 159.
  EXPECT_EQ(p.At(230, 140),
            uint32_t((255 * 5 / 8) << 16 | ((255 * 5 + 255 * 3) / 8) << 8 | (255 * 5 / 8)));
  EXPECT_EQ(p.At(5, 5), 0x00FF00u);
}

TEST_F(Overlay, PanelPictureAsPng) {
  Start(vm::kMainIdPxa270);
  FillBase565(0xF800);
  std::string path = ::testing::TempDir() + "lcd_panel_test.png";
  ASSERT_TRUE(vm::WritePanelPng(path));
  std::ifstream in(path, std::ios::binary);
  // The extra brackets around the first argument keep this from being read as a function
  // declaration.
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  // The signature takes 8 bytes and the whole IHDR chunk 25, so the bytes read below are sure to
  // be there.
  ASSERT_GT(bytes.size(), 33u);
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_EQ(std::memcmp(bytes.data(), signature, 8), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 12, "IHDR", 4), 0);
  // The width fills bytes 16 to 19, and its low half is enough here: 2 << 8 | 0x80 = 640.
  EXPECT_EQ(bytes[18] << 8 | bytes[19], 640);  // width, big-endian
  EXPECT_EQ(bytes[22] << 8 | bytes[23], 480);
  std::remove(path.c_str());
  // A default picture has no pixels, and writing it must fail instead of leaving an empty image.
  EXPECT_FALSE(vm::WritePng(vm::PanelPicture(), path));
  EXPECT_FALSE(vm::WritePanelPng("/nonexistent-folder/x.png"));
}

}  // namespace

namespace {

using namespace lt;

// Overlay 2 in each format it takes: red (Y 76, Cb 85, Cr 255, or RGB) at its place.
TEST_F(Overlay, EveryOverlay2FormatShowsItsColour) {
  // Format 0 covers both RGB cases, so only the depth code tells them apart; the other formats all
  // pass code 4.
  const struct {
    const char* name;
    DWORD format, bppCode;
  } cases[] = {{"RGB565", 0, 4},       {"RGB888", 0, 9},       {"packed 4:4:4", 1, 4},
               {"planar 4:4:4", 2, 4}, {"planar 4:2:2", 3, 4}, {"planar 4:2:0", 4, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    Start(vm::kMainIdPxa320);
    FillBase565(0x07E0);
    OverlayConfig o = Yuv(c.format, 16, 16, 32, 48);
    o.bppCode = c.bppCode;
    ASSERT_EQ(lib.setup(&o), 1u);
    if (c.format == 0 && c.bppCode == 4) {
      Fill16(o.buf0Phys, 256, 0xF800);
    } else if (c.format == 0) {
      std::vector<uint32_t> px(256, 0x00FF0000u);
      ASSERT_TRUE(vm::PhysWrite(o.buf0Phys, px.data(), 1024));
    } else if (c.format == 1) {
      // A packed pixel takes one 32-bit word with Y in the lowest byte, then Cb, then Cr.
      std::vector<uint32_t> px(256, 76u | 85u << 8 | 255u << 16);
      ASSERT_TRUE(vm::PhysWrite(o.buf0Phys, px.data(), 1024));
    } else {
      // The sizes come from the record, so the same three fills suit full, half and quarter chroma
      // planes.
      Fill(o.buf0Phys, o.size0, 76);
      Fill(o.buf1Phys, o.size1, 85);
      Fill(o.buf2Phys, o.size2, 255);
    }
    ASSERT_EQ(lib.enable(&o), 1u);
    Frames(1);
    vm::PanelPicture p = vm::TakePanelPicture();
    // Converting Y 76, Cb 85, Cr 255 gives red 254, not 255, so only the RGB formats reach
    // 0xFF0000.
    uint32_t red = c.format == 0 ? 0xFF0000u : 0xFE0000u;
    EXPECT_EQ(p.At(32, 48), red);
    EXPECT_EQ(p.At(47, 63), red);
    // The overlay covers x 32 to 47, so x 48 and x 31 must still show the base plane.
    EXPECT_EQ(p.At(48, 63), 0x00FF00u);
    EXPECT_EQ(p.At(31, 48), 0x00FF00u);
  }
}

}  // namespace
