// The PWM library on both processor families: channel set-up and release, divider clamps, duty in
// counts and percent, shared clocks and windows, and the outputs seen as waveforms.
#include <dlfcn.h>

#include <cstdint>

#include "../clock/fixture.h"
#include "platform/types.h"

namespace {

// Each test loads the library afresh, so that its state (which on Tegra keeps the clock module's
// windows after the last channel is released) starts from zero, as in a newly started process.
struct Library {
  void* handle = nullptr;
  void (*init)(DWORD, DWORD, DWORD) = nullptr;
  void (*deinit)(DWORD) = nullptr;
  void (*duty)(DWORD, DWORD) = nullptr;
  void (*percent)(DWORD, DWORD) = nullptr;
  void (*version)(DWORD*, DWORD*, DWORD*) = nullptr;
  DWORD active = 0;   // bit n: the test initialised channel n and has not released it
} g_lib;

template <class F>
void Bind(F*& f, const char* name) {
  f = reinterpret_cast<F*>(dlsym(g_lib.handle, name));
  ASSERT_NE(f, nullptr) << name;
}

void LoadPulvano() {
  g_lib.handle = dlopen(KV_PULVANO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(g_lib.handle, nullptr) << dlerror();
  Bind(g_lib.init, "InitPWM");
  Bind(g_lib.deinit, "DeInitPWM");
  Bind(g_lib.duty, "SetPWMDuty");
  Bind(g_lib.percent, "SetPWMDutyPercentage");
  Bind(g_lib.version, "PWMGetLibVersion");
}

void UnloadPulvano() {
  if (g_lib.handle) dlclose(g_lib.handle);
  g_lib = Library();
}

void InitPWM(DWORD c, DWORD d, DWORD p) {
  g_lib.init(c, d, p);
  if (c < 4) g_lib.active |= 1u << c;
}
void DeInitPWM(DWORD c) {
  g_lib.deinit(c);
  if (c < 4) g_lib.active &= ~(1u << c);
}
void SetPWMDuty(DWORD c, DWORD d) { g_lib.duty(c, d); }
void SetPWMDutyPercentage(DWORD c, DWORD p) { g_lib.percent(c, p); }
void PWMGetLibVersion(DWORD* a, DWORD* b, DWORD* c) { g_lib.version(a, b, c); }

struct Family {
  const char* name;
  uint32_t mainId;
  bool tegra;
};

const Family kFamilies[] = {{"PXA270", vm::kMainIdPxa270, false},
                            {"PXA320", vm::kMainIdPxa320, false},
                            {"Tegra2", vm::kMainIdTegra2, true},
                            {"Tegra3", vm::kMainIdTegra3, true}};

void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

// XScale unit n's registers; Tegra channel n's register.
uint32_t XscaleUnit(int n) { return (n & 1 ? 0x40C00000u : 0x40B00000u) + (n >> 1) * 0x10u; }
uint32_t TegraChannel(int n) { return 0x7000A000u + 0x10u * n; }

class Pwm : public ::testing::Test {
 protected:
  void SetUp() override { LoadPulvano(); }
  void Boot(uint32_t mainId) { ct::BootModule(mainId); }
  // Releases the channels a test left initialised, so that the library lets its windows go.
  void TearDown() override {
    if (g_lib.handle)
      for (DWORD c = 0; c < 4; ++c)
        if (g_lib.active & (1u << c)) DeInitPWM(c);
    UnloadPulvano();
  }
};

class PwmOnEach : public Pwm, public ::testing::WithParamInterface<Family> {
 protected:
  void SetUp() override {
    Pwm::SetUp();
    Boot(GetParam().mainId);
  }
};

INSTANTIATE_TEST_SUITE_P(Families, PwmOnEach, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& i) {
                           return std::string(i.param.name);
                         });

TEST_P(PwmOnEach, ChannelFourIsIgnoredEverywhere) {
  const Family& f = GetParam();
  {
    InitPWM(4, 2, 100);
    SetPWMDuty(4, 10);
    SetPWMDutyPercentage(4, 50);
    DeInitPWM(4);
    EXPECT_EQ(ct::RegisterAccessCount(), 0u);
    EXPECT_EQ(vm::ReservationCount(), 0u);
    // Nothing was recorded as active: one real channel's release lets everything go again.
    InitPWM(1, 2, 100);
    DeInitPWM(1);
    EXPECT_EQ(vm::ReservationCount(), f.tegra ? 2u : 0u);   // Tegra keeps the clock module mapped
  }
}

TEST_F(Pwm, XscaleDividerIsClampedIntoThePrescaleField) {
  Boot(vm::kMainIdPxa320);
  const struct {
    DWORD divider, prescale;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {64, 63}, {65, 63}, {0xFFFFFFFFu, 63}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.divider);
    InitPWM(3, c.divider, 20);
    EXPECT_EQ(vm::PeekRegister(XscaleUnit(3)), c.prescale);
    EXPECT_EQ(vm::PeekRegister(XscaleUnit(3) + 8), 19u);
  }
}

// The PWM clocks: clock 0 everywhere, clock 1 as well except on the PXA27x (where clock 1 is
// enable bit 31, which the library leaves alone in both directions).
TEST_F(Pwm, XscalePwmClocksFollowTheFirstInitAndTheLastRelease) {
  Boot(vm::kMainIdPxa270);
  vm::PokeRegister(vm::kPxa27xCken, 0);
  InitPWM(0, 1, 100);
  EXPECT_EQ(vm::PeekRegister(vm::kPxa27xCken), 1u);
  vm::PokeRegister(vm::kPxa27xCken, 0x80000001u);
  DeInitPWM(0);
  EXPECT_EQ(vm::PeekRegister(vm::kPxa27xCken), 0x80000000u);

  Boot(vm::kMainIdPxa320);
  vm::PokeRegister(vm::kPxa3xxD0ckenB, 0);
  InitPWM(2, 1, 100);
  EXPECT_EQ(vm::PeekRegister(vm::kPxa3xxD0ckenB), 3u);
  DeInitPWM(2);
  EXPECT_EQ(vm::PeekRegister(vm::kPxa3xxD0ckenB), 0u);
}

TEST_F(Pwm, TegraDividerIsClampedAndInitTurnsTheOutputOff) {
  Boot(vm::kMainIdTegra2);
  const struct {
    DWORD divider, field;
  } cases[] = {{0, 0}, {1, 0}, {100, 99}, {8192, 0x1FFF}, {9000, 0x1FFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.divider);
    SetPWMDuty(2, 200);
    InitPWM(2, c.divider, 77);
    EXPECT_EQ(vm::PeekRegister(TegraChannel(2)), c.field);   // enable and duty 0
    EXPECT_FALSE(vm::PwmOutput(2).enabled);
  }
  SetPWMDuty(2, 0);   // any duty write enables the output, 0 included
  EXPECT_EQ(vm::PeekRegister(TegraChannel(2)), 0x80001FFFu);
  EXPECT_TRUE(vm::PwmOutput(2).enabled);
}

TEST_F(Pwm, XscalePercentOfThePeriod) {
  Boot(vm::kMainIdPxa270);
  const struct {
    DWORD period, percent, duty;
  } cases[] = {{100, 0, 0},  {100, 1, 0},  {100, 50, 49}, {100, 100, 99},
               {100, 250, 99}, {50, 1, 0}, {50, 3, 0},    {50, 4, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.period) + " " + std::to_string(c.percent));
    InitPWM(0, 1, c.period);
    SetPWMDuty(0, 0x3FF);
    SetPWMDutyPercentage(0, c.percent);
    EXPECT_EQ(vm::PeekRegister(XscaleUnit(0) + 4), c.duty);
  }
  SetPWMDuty(0, 0x123);   // a raw duty is written as given
  EXPECT_EQ(vm::PeekRegister(XscaleUnit(0) + 4), 0x123u);
}

TEST_F(Pwm, TegraPercentInTwoHundredFiftySixths) {
  Boot(vm::kMainIdTegra3);
  InitPWM(1, 5, 0);
  const struct {
    DWORD percent, duty;
  } cases[] = {{0, 0}, {1, 2}, {50, 128}, {99, 253}, {100, 256}, {101, 256}, {0xFFFFFFFFu, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    SetPWMDutyPercentage(1, c.percent);
    EXPECT_EQ(vm::PeekRegister(TegraChannel(1)), 0x80000000u | (c.duty << 16) | 4u);
  }
  // A raw duty keeps the divider bits and takes 15 bits.
  SetPWMDuty(1, 0x18000 | 64);
  EXPECT_EQ(vm::PeekRegister(TegraChannel(1)), 0x80000000u | (0x8040u << 16) | 4u);
}

TEST_P(PwmOnEach, ClocksAndWindowsAreSharedUntilTheLastChannelGoes) {
  const Family& f = GetParam();
  {
    InitPWM(0, 2, 100);
    size_t mapped = vm::ReservationCount();
    EXPECT_EQ(mapped, 6u);   // four channel windows and the clock module's two
    InitPWM(2, 2, 100);
    EXPECT_EQ(vm::ReservationCount(), mapped);
    SetPWMDutyPercentage(0, 50);
    SetPWMDutyPercentage(2, 25);
    EXPECT_TRUE(vm::PwmOutput(0).enabled);
    EXPECT_TRUE(vm::PwmOutput(2).enabled);

    DeInitPWM(0);
    EXPECT_EQ(vm::ReservationCount(), mapped);
    EXPECT_TRUE(vm::PwmOutput(2).enabled);
    SetPWMDutyPercentage(2, 75);
    EXPECT_NEAR(vm::PwmOutput(2).duty, f.tegra ? 192 / 256.0 : 74 / 100.0, 1e-9);

    DeInitPWM(2);
    // XScale also lets the clock module go; Tegra keeps its windows.
    EXPECT_EQ(vm::ReservationCount(), f.tegra ? 2u : 0u);
    EXPECT_FALSE(vm::PwmOutput(2).enabled);   // its clock is off
    EXPECT_TRUE(vm::GuestErrors().empty());
  }
}

TEST_P(PwmOnEach, NoDutyWriteWithoutMappedWindows) {
  SetPWMDuty(1, 10);   // before any InitPWM
  EXPECT_EQ(ct::RegisterAccessCount(), 0u);
  InitPWM(1, 2, 100);
  DeInitPWM(1);        // released the windows
  vm::ClearTrace();
  SetPWMDuty(1, 10);
  SetPWMDutyPercentage(1, 10);
  EXPECT_EQ(ct::RegisterAccessCount(), 0u);
  EXPECT_TRUE(vm::GuestErrors().empty());
}

TEST_F(Pwm, ChannelWhoseWindowFailedIsNeverWritten) {
  Boot(vm::kMainIdPxa320);
  // The clock module maps its two windows first; the first channel window then fails.
  vm::InjectFault(vm::Fault::Reserve, 2, 1);
  InitPWM(0, 2, 100);
  InitPWM(1, 2, 100);
  SetPWMDuty(0, 7);
  SetPWMDuty(1, 9);
  SetPWMDutyPercentage(0, 50);
  EXPECT_EQ(vm::PeekRegister(XscaleUnit(0) + 4), 0u);
  EXPECT_EQ(vm::PeekRegister(XscaleUnit(1) + 4), 9u);
  EXPECT_EQ(vm::ReservationCount(), 5u);
  DeInitPWM(0);
  DeInitPWM(1);
  EXPECT_EQ(vm::ReservationCount(), 0u);
  EXPECT_TRUE(vm::GuestErrors().empty());
}

TEST_F(Pwm, WaveformFollowsDividerPeriodAndDuty) {
  // XScale: 13 MHz / (prescale + 1) / period.
  Boot(vm::kMainIdPxa320);
  InitPWM(1, 4, 100);
  SetPWMDutyPercentage(1, 50);
  vm::PwmWaveform w = vm::PwmOutput(1);
  EXPECT_TRUE(w.enabled);
  EXPECT_DOUBLE_EQ(w.frequencyHz, 13000000.0 / (4 * 100));
  EXPECT_DOUBLE_EQ(w.duty, 0.49);
  DeInitPWM(1);

  // Tegra: the PWM clock (clock 17: PLLP by default, divider 7 in halves = / 4.5) / 256 /
  // (divider). PLLP at 13 MHz / 13 × 216 = 216 MHz gives 48 MHz.
  Boot(vm::kMainIdTegra2);
  vm::TegraSetPll(vm::kTegraPllP, 13, 216, 0);
  InitPWM(3, 10, 0);
  SetPWMDutyPercentage(3, 25);
  w = vm::PwmOutput(3);
  EXPECT_TRUE(w.enabled);
  EXPECT_DOUBLE_EQ(w.frequencyHz, 48000000.0 / 256 / 10);
  EXPECT_DOUBLE_EQ(w.duty, 0.25);
  EXPECT_EQ(w.dutyRaw, 64u);
}

TEST_F(Pwm, ReportsVersionTwoOneTwo) {
  PWMGetLibVersion(nullptr, nullptr, nullptr);
  DWORD major = 0, minor = 0, build = 0;
  PWMGetLibVersion(&major, &minor, &build);
  EXPECT_EQ(major, 2u);
  EXPECT_EQ(minor, 1u);
  EXPECT_EQ(build, 2u);
}

TEST_F(Pwm, UnsupportedProcessorLeavesTheHardwareAlone) {
  Boot(vm::kMainIdUnknown);
  InitPWM(0, 2, 100);
  SetPWMDuty(0, 10);
  SetPWMDutyPercentage(0, 10);
  DeInitPWM(0);
  EXPECT_EQ(ct::RegisterAccessCount(), 0u);
  EXPECT_EQ(vm::ReservationCount(), 0u);
}

}  // namespace
