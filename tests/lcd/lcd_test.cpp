// The LCD library's set-up and tear-down, degraded mode on both generations and the blending
// factor, against the controller model as the display driver left it.
#include <algorithm>
#include <vector>

#include "fixture.h"

namespace {

using namespace lt;

// The tests call the library through the pointers that Load binds and judge it by the traced
// register writes, the physical memory and the panel picture. Boot stops short of LCDInit, so a
// test can first lay down memory or a base plane that LCDInit must save, clear or leave alone;
// Start also runs LCDInit and empties the trace and debug output. Loops over cases call TearDown
// before each boot, which unloads the library so that no state carries over. Register values
// needed for a later comparison are read before degraded mode changes them.
class LcdInit : public Lcd {};

// LCDInit saves the SDRAM page at 0xA00FF000 and LCDDeInit writes it back, so the page must be
// filled before the first LCDInit and is compared only after LCDDeInit.
TEST_F(LcdInit, MapsTwoWindowsAndTwoAreasAndDeInitReleasesThemAndTheSavedPage) {
  Boot(vm::kMainIdPxa270);
  std::vector<uint8_t> page(4096), other(4096, 0x5A);
  // The bytes run 1, 8, 15 and so on, taking all 256 values before they repeat, so the page can't
  // be mistaken for the 0x5A filler written over it later.
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 7 + 1);
  ASSERT_TRUE(vm::PhysWrite(0xA00FF000u, page.data(), 4096));
  ASSERT_EQ(lib.init(), 1u);
  EXPECT_EQ(vm::ReservationCount(), 4u);
  // Overlay buffers may take the page while the library runs.
  ASSERT_TRUE(vm::PhysWrite(0xA00FF000u, other.data(), 4096));
  // This record is set up before the second LCDInit, so its virtual address belongs to the first
  // mapping.
  OverlayConfig before = Rgb(1, 16, 16, 0, 0);
  ASSERT_EQ(lib.setup(&before), 1u);
  // A second LCDInit keeps the mappings it has (addresses handed out stay valid) and the page
  // saved stays the platform's.
  ASSERT_EQ(lib.init(), 1u);
  EXPECT_EQ(vm::ReservationCount(), 4u);
  // A store through the old virtual address has to turn up at the physical one, which shows that
  // the second LCDInit did not move the mapping. The first byte is the low byte of the word read
  // back.
  reinterpret_cast<volatile uint8_t*>(uintptr_t(before.ov1BufVirt))[0] = 0x77;
  EXPECT_EQ(Word(before.ov1BufPhys) & 0xFFu, 0x77u);
  OverlayConfig after = Rgb(1, 16, 16, 0, 0);
  ASSERT_EQ(lib.setup(&after), 1u);
  EXPECT_EQ(after.ov1BufPhys, before.ov1BufPhys);  // the pools start again
  lib.deinit();
  std::vector<uint8_t> now(4096);
  ASSERT_TRUE(vm::PhysRead(0xA00FF000u, now.data(), 4096));
  EXPECT_EQ(now, page);
  EXPECT_EQ(vm::ReservationCount(), 0u);
  // After LCDDeInit nothing works until the next LCDInit.
  vm::ClearTrace();
  // The trace was emptied after LCDDeInit, so a register access counted below could come only from
  // these calls.
  lib.factor(3);
  lib.degrade(1, 0x123456);
  OverlayConfig c = Rgb(1, 16, 16, 0, 0);
  EXPECT_EQ(lib.setup(&c), 0u);
  EXPECT_EQ(RegisterAccesses(), 0u);
  EXPECT_TRUE(vm::GuestErrors().empty());
}

TEST_F(LcdInit, RefusesProcessorsWithoutTheController) {
  for (uint32_t id :
       {vm::kMainIdTegra2, vm::kMainIdTegra3, vm::kMainIdCortexA9r3, vm::kMainIdUnknown}) {
    SCOPED_TRACE(testing::Message() << std::hex << id);
    // On the first round there is no handle yet and TearDown has nothing to close; on later rounds
    // it unloads the library before the next processor boots.
    TearDown();
    Boot(id);
    vm::ClearTrace();
    vm::ClearDebugOutput();
    EXPECT_EQ(lib.init(), 0u);
    EXPECT_TRUE(Contains(vm::DebugOutput(), "not supported on this processor"))
        << vm::DebugOutput();
    EXPECT_EQ(vm::ReservationCount(), 0u);
    // Each export must do nothing after a refused LCDInit, and that includes LCDDeInit, which has
    // no mappings to release here.
    lib.degrade(1, 0xFF);
    lib.factor(2);
    OverlayConfig c = Rgb(1, 16, 16, 0, 0);
    EXPECT_EQ(lib.setup(&c), 0u);
    EXPECT_EQ(lib.enable(&c), 0u);
    lib.flip(&c);
    lib.getBuffer(&c);
    lib.disable(&c);
    lib.deinit();
    EXPECT_EQ(RegisterAccesses(), 0u);
  }
}

// Every reservation and mapping LCDInit makes, failing in turn.
TEST_F(LcdInit, AFailedMappingLeavesTheLibraryUninitialisedWithNothingReserved) {
  // Skips 0 to 3 reach each of the four reservations that a successful LCDInit holds, and likewise
  // four mappings.
  const struct {
    vm::Fault fault;
    int skip;
  } cases[] = {{vm::Fault::Reserve, 0},     {vm::Fault::Reserve, 1},
               {vm::Fault::Reserve, 2},     {vm::Fault::Reserve, 3},
               {vm::Fault::VirtualCopy, 0}, {vm::Fault::VirtualCopy, 1},
               {vm::Fault::VirtualCopy, 2}, {vm::Fault::VirtualCopy, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.fault) << " skip " << c.skip);
    TearDown();
    Boot(vm::kMainIdPxa270, vm::DisplayMode(), true);
    vm::InjectFault(c.fault, c.skip, 1);
    EXPECT_EQ(lib.init(), 0u);
    vm::ClearFaults();
    // With skip 3 three reservations have already succeeded when the fourth fails, so LCDInit has
    // to give back the earlier ones itself.
    EXPECT_EQ(vm::ReservationCount(), 0u);
    EXPECT_TRUE(Contains(vm::DebugOutput(), "LCDInit: cannot map")) << vm::DebugOutput();
    vm::ClearTrace();
    lib.degrade(1, 0xFF);
    lib.factor(1);
    EXPECT_EQ(RegisterAccesses(), 0u);
    EXPECT_EQ(lib.init(), 1u);  // the next attempt starts from scratch
    lib.deinit();
    EXPECT_EQ(vm::ReservationCount(), 0u);
  }
}

// The degrade frame follows the palette at offset 0x30. At 16 bits the palette is 4 words, so the
// frame starts at 0x30 + 0x10 = 0x40; at 8 bits it is 256 words, so it starts at 0x30 + 0x400 =
// 0x430.
TEST_F(LcdInit, SramLayoutAndTheDegradeFrameOfTheBasePlane) {
  const struct {
    uint32_t width, height, bppCode, frameOffset;
  } cases[] = {{320, 240, 4, 0x40}, {320, 240, 3, 0x430}, {640, 480, 4, 0x40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " code " << c.bppCode);
    TearDown();
    vm::DisplayMode m;
    m.width = c.width;
    m.height = c.height;
    m.bppCode = c.bppCode;
    Boot(vm::kMainIdPxa270, m);
    // SRAM is dirtied before LCDInit so that zeros found afterwards must have been written by it.
    // The 65536 bytes reach past the largest frame, which ends at 0x40 + 38400.
    std::vector<uint8_t> dirt(0x10000, 0xEE);
    ASSERT_TRUE(vm::PhysWrite(0x5C000000u, dirt.data(), uint32_t(dirt.size())));
    ASSERT_EQ(lib.init(), 1u);
    uint32_t bytes = c.width * c.height / 8;
    FrameDescriptor d = Descriptor(0x5C000010u);
    EXPECT_EQ(d.next, 0x5C000010u);
    EXPECT_EQ(d.source, 0x5C000000u + c.frameOffset);
    EXPECT_EQ(d.frameId, 0u);
    EXPECT_EQ(d.command, bytes);  // 9600 for 320 x 240
    // One byte more than the frame is read, so that a clear running too far shows in the last
    // byte.
    std::vector<uint8_t> frame(bytes + 1);
    ASSERT_TRUE(vm::PhysRead(0x5C000000u + c.frameOffset, frame.data(), bytes + 1));
    EXPECT_EQ(std::count(frame.begin(), frame.end() - 1, 0), int(bytes));
    EXPECT_EQ(frame.back(), 0xEE);  // nothing past the frame is touched
    EXPECT_EQ(Word(0x5C000030u) | Word(0x5C000034u) | Word(0x5C000038u) | Word(0x5C00003Cu), 0u);
    // The SRAM pool starts at the degrade frame.
    OverlayConfig o = Rgb(1, 16, 4, 0, 0);
    ASSERT_EQ(lib.setup(&o), 1u);
    EXPECT_EQ(o.ov1BufPhys, 0x5C000000u + c.frameOffset + 16);  // after its one descriptor
  }
}

// The factor is limited to 7 and repeated in three 3-bit fields: 3 gives 011 011 011, which is
// 0xDB, while 9 becomes 7 and gives 0x1FF.
TEST_F(LcdInit, TransparencyFactorSetsTheThreeFieldsAndKeepsTheRest) {
  Start(vm::kMainIdPxa270);
  const struct {
    DWORD factor, fields;
  } cases[] = {{3, 0xDB}, {9, 0x1FF}, {7, 0x1FF}, {0, 0}, {0xFFFFFFFFu, 0x1FF}, {1, 0x49}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    // The fields start at 0xAA, so old bits would show if the new factor were only ORed in; with
    // factor 0 they must all go. The bits of 0x80018000 lie outside the fields and must survive.
    SetReg(LCCR4, 0x80018000u | 0x0AAu);
    lib.factor(c.factor);
    EXPECT_EQ(Reg(LCCR4), 0x80018000u | c.fields);
  }
}

// Degraded mode on the PXA27x, at 16 bits per pixel: the register sequence, the masked span
// when the caller runs privileged, and what the panel shows.
class Pxa27xDegrade : public Lcd, public ::testing::WithParamInterface<bool> {};

TEST_P(Pxa27xDegrade, EnterOnceLeaveOnceWithTheExactSequence) {
  bool privileged = GetParam();
  Boot(vm::kMainIdPxa270, vm::DisplayMode(), privileged);
  FillBase565(0x07E0);  // green
  ASSERT_EQ(lib.init(), 1u);
  // LCCR3 is read before the switch because entering clears its depth bits and leaving must bring
  // back exactly this value.
  const uint32_t lccr3 = Reg(LCCR3), spare = 0x5C000020u, frame = 0x5C000010u;
  vm::ClearTrace();
  lib.degrade(1, 0xFF112233u);  // the top byte is not part of the colour
  // The order is to clear the status, branch to the spare descriptor that loads the palette, clear
  // the status again, set the depth to 1 bit per pixel and only then branch to the frame. The
  // frame holds width x height / 8 bytes, so it fits no other depth.
  const std::vector<Access> enter = {W(LCSR0, ~0u),      W(LCSR1, ~0u),
                                     W(FBR0, spare | 3), W(LCSR0, ~0u),
                                     W(LCSR1, ~0u),      W(LCCR3, lccr3 & ~0x27000000u),
                                     W(FBR0, frame | 3)};
  EXPECT_EQ(LcdWrites(), enter);
  int spans = 0;
  std::vector<Access> masked = MaskedWrites(&spans);
  if (privileged) {
    EXPECT_EQ(spans, 1);
    // The first two status clears come before the mask is set, so the masked span starts at the
    // third write.
    EXPECT_EQ(masked, std::vector<Access>(enter.begin() + 2, enter.end()));
  } else {
    EXPECT_EQ(spans, 0);  // the mask takes effect only in a privileged mode
  }
  // Both entries of the 1-bit palette take the colour, so the panel shows it whatever bits the
  // frame holds.
  EXPECT_EQ(Word(0x5C000030u), 0x112233u);
  EXPECT_EQ(Word(0x5C000034u), 0x112233u);
  FrameDescriptor d = Descriptor(spare);
  EXPECT_EQ(d.next, spare);
  // The low part is the length, 16 bytes for four palette words; 0x04000000 marks a palette load.
  EXPECT_EQ(d.command, 0x04000010u);
  vm::PanelPicture p = vm::TakePanelPicture();
  ASSERT_EQ(p.width, 640u);
  for (auto xy : {std::make_pair(0u, 0u), std::make_pair(639u, 479u), std::make_pair(320u, 200u)})
    EXPECT_EQ(p.At(xy.first, xy.second), 0x112233u);

  // Entering again changes nothing; so does leaving twice.
  vm::ClearTrace();
  // The new colour differs from the first, yet no register is touched: the colour can't be changed
  // without leaving degraded mode first.
  lib.degrade(1, 0x00FF0000u);
  EXPECT_EQ(RegisterAccesses(), 0u);

  lib.degrade(0, 0);
  // Leaving mirrors entering, but puts the saved LCCR3 back and ends on the display driver's own
  // descriptor.
  const std::vector<Access> leave = {W(LCSR0, ~0u),
                                     W(LCSR1, ~0u),
                                     W(FBR0, spare | 3),
                                     W(LCSR0, ~0u),
                                     W(LCSR1, ~0u),
                                     W(LCCR3, lccr3),
                                     W(FBR0, display.descriptor | 3)};
  EXPECT_EQ(LcdWrites(), leave);
  masked = MaskedWrites(&spans);
  EXPECT_EQ(spans, privileged ? 1 : 0);
  if (privileged) {
    EXPECT_EQ(masked, std::vector<Access>(leave.begin() + 2, leave.end()));
  }
  EXPECT_EQ(vm::TakePanelPicture().At(320, 200), From565(0x07E0));
  vm::ClearTrace();
  lib.degrade(0, 0);
  EXPECT_EQ(RegisterAccesses(), 0u);
  EXPECT_TRUE(vm::GuestErrors().empty()) << vm::GuestErrors().front();
  EXPECT_EQ(vm::DebugOutput(), "");
}

// Without the name function the two runs would be called 0 and 1.
INSTANTIATE_TEST_SUITE_P(Caller, Pxa27xDegrade, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Privileged" : "User");
                         });

TEST_F(Lcd, Pxa27xLeavingAnEightBitBasePlaneReloadsAll256PaletteEntries) {
  vm::DisplayMode m;
  m.bppCode = 3;
  Boot(vm::kMainIdPxa270, m);
  // Base plane: pixel x of each line shows palette entry x % 256.
  std::vector<uint8_t> px(display.frameBufferBytes);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i % 640);
  ASSERT_TRUE(vm::PhysWrite(display.frameBuffer, px.data(), uint32_t(px.size())));
  ASSERT_EQ(lib.init(), 1u);
  // Both values must be read before degraded mode, since the expected writes on leaving are built
  // from them.
  const uint32_t lccr3 = Reg(LCCR3), lccr0 = Reg(LCCR0);
  lib.degrade(1, 0x0000FF);
  EXPECT_EQ(vm::TakePanelPicture().At(5, 5), 0x0000FFu);
  // The application changed the system palette meanwhile.
  std::vector<vm::PaletteColour> pal(256);
  for (int i = 0; i < 256; ++i)
    pal[i] = vm::PaletteColour{uint8_t(255 - i), uint8_t(i), uint8_t(i * 3), 0};
  // Leaving has to read the system palette as it is now; a copy kept from before degraded mode
  // would fail the comparison below.
  vm::SetSystemPalette(pal);
  vm::ClearTrace();
  lib.degrade(0, 0);
  const uint32_t spare = 0x5C000020u;
  // Unlike the 16-bit case, the controller is stopped by clearing bit 0 of LCCR0, given its depth
  // and first descriptor, started again and then branched to the palette load.
  const std::vector<Access> leave = {W(LCSR0, ~0u),
                                     W(LCSR1, ~0u),
                                     W(LCCR0, lccr0 & ~1u),
                                     W(LCCR3, lccr3),
                                     W(FDADR0, display.descriptor),
                                     W(LCCR0, lccr0 | 1u),
                                     W(FBR0, spare | 3)};
  EXPECT_EQ(LcdWrites(), leave);
  FrameDescriptor d = Descriptor(spare);
  // The spare descriptor leads on to the driver's descriptor instead of to itself, so the palette
  // is loaded once and the frames follow. Its length is 0x400, 256 words of 4 bytes.
  EXPECT_EQ(d.next, display.descriptor);
  EXPECT_EQ(d.command, 0x04000400u);
  EXPECT_EQ(vm::DeviceContextsInUse(), 0);
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t rgb = uint32_t(pal[i].red) << 16 | uint32_t(pal[i].green) << 8 | pal[i].blue;
    ASSERT_EQ(Word(0x5C000030u + 4 * i), rgb) << i;
    ASSERT_EQ(vm::LcdPaletteWord(i), rgb) << i;
  }
  vm::PanelPicture p = vm::TakePanelPicture();
  EXPECT_EQ(p.At(0, 0), 0xFF0000u);
  // Pixel 200 shows entry 200: red 255 - 200 = 55, green 200, and blue 600, which wraps to 88 in a
  // byte.
  EXPECT_EQ(p.At(200, 7), uint32_t(55) << 16 | 200u << 8 | (600u & 255));
}

TEST_F(Lcd, LcdInitWhileDegradedKeepsTheDriversDepthForLeaving) {
  for (const Family& f : {kPxa270, kPxa320}) {
    SCOPED_TRACE(f.name);
    TearDown();
    Start(f.mainId);
    FillBase565(0x001F);
    const uint32_t lccr3 = Reg(LCCR3), fdadr0 = Reg(FDADR0);
    lib.degrade(1, 0x00FF00);
    // The registers now hold the degraded settings. If this LCDInit took them as the driver's,
    // leaving would restore the wrong depth or descriptor.
    ASSERT_EQ(lib.init(), 1u);
    lib.degrade(0, 0);
    Frames(1);
    EXPECT_EQ(Reg(LCCR3), lccr3);
    EXPECT_EQ(Reg(FDADR0), fdadr0);
    EXPECT_EQ(vm::TakePanelPicture().At(300, 300), 0x0000FFu);
  }
}

TEST_F(Lcd, Pxa3xxDegradeWritesTheColourBlueGreenRedAndWaitsForTheChannel) {
  Start(vm::kMainIdPxa320);
  FillBase565(0xF800);
  const uint32_t fdadr0 = Reg(FDADR0);
  lib.degrade(1, 0x00112233u);
  // The bytes swap places, so red 0x11 ends up lowest and blue 0x33 highest. The colour is written
  // first with bit 31 clear, and the second write sets that bit to switch the mode on.
  EXPECT_EQ(LcdWrites(), (std::vector<Access>{W(LCSR0, ~0u), W(LCSR1, ~0u), W(DEGRADE, 0x00332211u),
                                              W(DEGRADE, 0x80332211u)}));
  // It looked at LDCMD0 until the channel had nothing left to fetch.
  uint32_t last = 0xFFFFFFFFu;
  // The last read of LDCMD0 is kept. The all-ones start value fails the check below if the library
  // never read the register.
  for (const auto& e : vm::Trace())
    if (e.kind == vm::TraceEntry::RegisterRead && e.address == kLcd + LDCMD0) last = e.value;
  EXPECT_EQ(last & 0x1FFFFFu, 0u);
  EXPECT_EQ(Reg(LDCMD0) & 0x1FFFFFu, 0u);
  Frames(3);
  EXPECT_EQ(Reg(LDCMD0) & 0x1FFFFFu, 0u);  // it stays idle while degraded
  EXPECT_EQ(vm::TakePanelPicture().At(100, 100), 0x112233u);

  vm::ClearTrace();
  lib.degrade(0, 0);
  // The channel ran idle while degraded, so FDADR0 is loaded again before bit 31 of DEGRADE is
  // cleared.
  EXPECT_EQ(LcdWrites(), (std::vector<Access>{W(LCSR0, ~0u), W(LCSR1, ~0u), W(FDADR0, fdadr0),
                                              W(DEGRADE, 0x00332211u)}));
  EXPECT_NE(Reg(LCSR0) & 0x2000u, 0u);
  EXPECT_EQ(vm::TakePanelPicture().At(100, 100), 0xFF0000u);
  EXPECT_EQ(vm::DebugOutput(), "");
}

TEST_F(Lcd, Pxa3xxTopByteOfTheColourIsIgnored) {
  Start(vm::kMainIdPxa320);
  lib.degrade(1, 0xFF112233u);
  EXPECT_EQ(Reg(DEGRADE), 0x80332211u);
}

// A controller that stopped: every wait ends after its bound, with a diagnostic, and the IRQ
// mask is lifted again.
TEST_F(Lcd, WaitsOnAControllerThatNeverAnswersEndWithinTheirBound) {
  Start(vm::kMainIdPxa270, vm::DisplayMode(), true);
  // Clearing bit 0 of LCCR0 stops the controller, so the status that the library waits for never
  // comes.
  SetReg(LCCR0, Reg(LCCR0) & ~1u);
  uint64_t t0 = vm::NowNs();
  lib.degrade(1, 0x00FF00);
  uint64_t waited = vm::NowNs() - t0;
  // A 100 ms wait counted in whole milliseconds can end up to one tick early, hence 99 ms; the
  // upper limit leaves room for one such wait but not two.
  EXPECT_GE(waited, 99000000ull);  // 100 ms on a millisecond tick
  EXPECT_LT(waited, 150000000ull);
  EXPECT_TRUE(Contains(vm::DebugOutput(), "LCDDegrade: the LCD controller did not report"))
      << vm::DebugOutput();
  int spans;
  // The list of writes is not needed here: MaskedWrites itself checks that the mask was lifted,
  // and the count shows that it had been set.
  MaskedWrites(&spans);
  EXPECT_EQ(spans, 1);
  // The switch did not happen, so it is tried again once the controller runs.
  SetReg(LCCR0, Reg(LCCR0) | 1u);
  vm::ClearDebugOutput();
  // Had the failed call been recorded as a switch, this one would be ignored as a repeated entry
  // and the panel would not turn green.
  lib.degrade(1, 0x00FF00);
  EXPECT_EQ(vm::DebugOutput(), "");
  EXPECT_EQ(vm::TakePanelPicture().At(1, 1), 0x00FF00u);
}

}  // namespace
