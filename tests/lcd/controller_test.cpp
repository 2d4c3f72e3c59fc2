// The LCD controller model on its own, driven through the debugger probe's view: frame timing
// from LCCR1-LCCR3 with the frame clock on GPIO 74 (and as a recorded waveform), branches taken
// at a frame's end, the descriptor in progress, write-1-to-clear status.
#include <cstdio>

#include "fixture.h"
#include "host/waveform.h"
#include "tests/waveform/vcd_reader.h"

namespace {

using namespace lt;

class Controller : public Lcd {
 protected:
  void SetUp() override {
    vm::ModuleConfig c;
    c.mainId = vm::kMainIdPxa270;
    c.virtualTime = true;
    vm::Boot(c);
    vm::SetLcdPollStep(0);  // the test moves time itself
    display = vm::SetUpDisplay();
    ASSERT_TRUE(display.ok);
  }
  static bool FrameClock() { return (vm::PeekRegister(kGplr2) & (1u << 10)) != 0; }
  // Module time when the frame clock next reads `level`, looked for in 1 us steps (0: never).
  static uint64_t When(bool level, uint64_t limitNs) {
    for (uint64_t t = 0; t < limitNs; t += 1000) {
      if (FrameClock() == level) return vm::NowNs();
      vm::AdvanceTime(1000);
    }
    return 0;
  }
};

TEST_F(Controller, FrameLengthFollowsTheTimingFieldsAndTheFrameClockMarksTheSync) {
  // 640 x 480, sync and porches of the display driver, PCD from LCCR3: one frame of
  // (640 + 32 + 24 + 40) x (480 + 3 + 10 + 20) pixel clocks of 2 (PCD + 1) / 104 MHz.
  uint32_t pcd = Reg(LCCR3) & 0xFFu;
  uint64_t expected = uint64_t(736) * 513 * 2 * (pcd + 1) * 1000000000ull / 104000000ull;
  EXPECT_EQ(display.frameNs, expected);
  EXPECT_GT(expected, 10000000ull);  // about 60 Hz or faster, not wildly so
  EXPECT_LT(expected, 16700000ull);
  When(false, 2 * expected);
  uint64_t rise1 = When(true, 2 * expected);
  uint64_t fall = When(false, 2 * expected);
  uint64_t rise2 = When(true, 2 * expected);
  ASSERT_NE(rise1, 0u);
  ASSERT_NE(rise2, 0u);
  EXPECT_NEAR(double(rise2 - rise1), double(expected), 2000.0);
  EXPECT_NEAR(double(fall - rise1), double(expected) * 3 / 513, 2000.0);  // VSW + 1 lines
  // LCCR3 VSP makes the sync active low.
  SetReg(LCCR3, Reg(LCCR3) | (1u << 20));
  bool inverted = FrameClock();
  SetReg(LCCR3, Reg(LCCR3) & ~(1u << 20));
  EXPECT_NE(inverted, FrameClock());
  // A controller that is off keeps the pin low.
  SetReg(LCCR0, Reg(LCCR0) & ~1u);
  for (int i = 0; i < 50; ++i) {
    vm::AdvanceTime(expected / 40);
    ASSERT_FALSE(FrameClock());
  }
}

TEST_F(Controller, BranchIsTakenAtTheEndOfTheFrameWithItsStatusAndFrameId) {
  vm::AdvanceTime(display.frameNs / 2);
  // A second frame descriptor in SDRAM with frame id 0x18.
  const uint32_t other = 0xA0200000u;
  const uint32_t words[4] = {other, display.frameBuffer, 0x18, display.frameBufferBytes};
  ASSERT_TRUE(vm::PhysWrite(other, words, sizeof words));
  SetReg(LCSR0, ~0u);
  SetReg(FBR0, other | 3);
  EXPECT_EQ(Reg(LCSR0) & 0x200u, 0u);
  EXPECT_EQ(Reg(0x208), 0u);  // FIDR0: the driver's descriptor
  vm::AdvanceTime(display.frameNs / 2 + 1000);
  EXPECT_EQ(Reg(LCSR0) & 0x200u, 0x200u);
  EXPECT_EQ(Reg(0x208), 0x18u);
  EXPECT_EQ(Reg(FBR0) & 1u, 0u);  // the request is done
  EXPECT_EQ(Reg(FDADR0), other);
  // Write 1 to clear: only the bits written go.
  uint32_t before = Reg(LCSR0);
  SetReg(LCSR0, 0x200u);
  EXPECT_EQ(Reg(LCSR0), before & ~0x200u);
  // Without BINT the branch is taken silently.
  SetReg(FBR0, display.descriptor | 1);
  vm::AdvanceTime(display.frameNs);
  EXPECT_EQ(Reg(LCSR0) & 0x200u, 0u);
  EXPECT_EQ(Reg(0x208), 0u);
}

TEST_F(Controller, LdcmdCountsDownOverTheActiveLines) {
  vm::AdvanceTime(display.frameNs);  // at a frame's start, before its first active line
  uint32_t full = Reg(LDCMD0) & 0x1FFFFFu;
  EXPECT_EQ(full, display.frameBufferBytes);
  // Half-way through the active lines about half is left.
  uint64_t line = display.frameNs / 513;
  vm::AdvanceTime(20 * line + 240 * line);
  uint32_t half = Reg(LDCMD0) & 0x1FFFFFu;
  EXPECT_NEAR(double(half), display.frameBufferBytes / 2.0, display.frameBufferBytes / 100.0);
  vm::AdvanceTime(245 * line);
  EXPECT_EQ(Reg(LDCMD0) & 0x1FFFFFu, 0u);
  EXPECT_EQ(Reg(LDCMD0) & ~0x1FFFFFu, 0x00200000u);  // the command's flags stay
}

TEST_F(Controller, PaletteLoadsGoToThePaletteRam) {
  const uint32_t desc = 0xA0200000u, data = 0xA0200100u;
  const uint32_t entries[4] = {0x112233, 0x445566, 0x778899, 0xAABBCC};
  ASSERT_TRUE(vm::PhysWrite(data, entries, sizeof entries));
  const uint32_t words[4] = {display.descriptor, data, 0, 0x04000000u | 16};
  ASSERT_TRUE(vm::PhysWrite(desc, words, sizeof words));
  SetReg(FBR0, desc | 3);
  vm::AdvanceTime(display.frameNs + 1000);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(vm::LcdPaletteWord(i), entries[i]);
  EXPECT_EQ(vm::LcdPaletteWord(4), 0u);
  EXPECT_EQ(Reg(FDADR0), display.descriptor);  // then on to the frame
}

}  // namespace

namespace {

// The frame clock as a recorded waveform: its edges in the VCD file are where GPIO 74 changes.
TEST(FrameClockWaveform, RecordedEdgesMatchThePinAndStopWithTheController) {
  vm::ModuleConfig c;
  c.mainId = vm::kMainIdPxa270;
  c.virtualTime = true;
  c.waveforms = true;
  vm::Boot(c);
  vm::SetLcdPollStep(0);
  vm::DisplaySetup d = vm::SetUpDisplay();
  ASSERT_TRUE(d.ok);
  const uint64_t start = vm::NowNs();
  for (int f = 0; f < 4; ++f) {
    vm::AdvanceTime(d.frameNs);
    vm::PeekRegister(lt::kGplr2);
  }
  const uint64_t off = vm::NowNs() + d.frameNs / 2;
  vm::AdvanceTime(d.frameNs / 2);
  vm::PokeRegister(lt::kLcd + lt::LCCR0, vm::PeekRegister(lt::kLcd + lt::LCCR0) & ~1u);
  vm::AdvanceTime(2 * d.frameNs);
  std::string path = ::testing::TempDir() + "lcd_frame_clock.vcd";
  std::string error;
  ASSERT_TRUE(vm::WriteVcd(path, start, vm::NowNs(), &error)) << error;
  wt::Vcd vcd;
  ASSERT_TRUE(wt::ReadVcd(path, &vcd, &error)) << error;
  std::remove(path.c_str());
  const wt::VcdSignal* clock = vcd.Find("gpio.gpio74_frame_clock");
  ASSERT_NE(clock, nullptr);
  std::vector<uint64_t> rises, falls;
  for (const auto& ch : clock->changes) (ch.value == "1" ? rises : falls).push_back(ch.at);
  ASSERT_GE(rises.size(), 4u);
  const uint64_t vsync = d.frameNs * 3 / 513;
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(rises[k], start + (k + 1) * d.frameNs - vsync);
    if (k > 0) {
      EXPECT_EQ(rises[k] - rises[k - 1], d.frameNs);
    }
  }
  // Nothing rises once the controller is off, and it ends low.
  for (uint64_t r : rises) EXPECT_LT(r, off);
  EXPECT_EQ(clock->changes.back().value, "0");
  // The pin agrees at a recorded edge: replay the module to just after a rise and look.
  vm::Boot(c);
  vm::SetLcdPollStep(0);
  d = vm::SetUpDisplay();
  vm::AdvanceTime(rises[1] - start + 1000);
  EXPECT_NE(vm::PeekRegister(lt::kGplr2) & (1u << 10), 0u);
  vm::AdvanceTime(vsync);
  EXPECT_EQ(vm::PeekRegister(lt::kGplr2) & (1u << 10), 0u);
}

}  // namespace
