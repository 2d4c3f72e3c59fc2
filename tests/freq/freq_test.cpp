// The clock configuration word on PXA27x and PXA3xx: what GetFreq reads, the exact register and
// coprocessor sequences of SetFreq, the frequencies CalcSystemFreq derives, the PXA3xx status
// waits' bound, and the unsupported processors' answers.
#include <algorithm>

#include "fixture.h"

namespace {

using ft::Access;
using ft::CpR;
using ft::CpW;
using ft::R;
using ft::W;
using Tempra = ft::TempraTest;

constexpr uint32_t CCCR = vm::kPxa27xCccr, CCSR = vm::kPxa27xCcsr, MDREFR = vm::kPxa27xMdrefr;
constexpr uint32_t ACCR = vm::kPxa3xxAccr, ACSR = vm::kPxa3xxAcsr, MEMCLKCFG = vm::kPxa3xxMemclkcfg;

// ---- PXA27x. At boot: CCCR = CCSR = 0x02000210 (A, 2N 4, L 16), MDREFR 0x03CA4000 (K0DB2 and
// K1DB2 set, K0DB4 clear); the coprocessor register is booted as turbo and fast bus (0x9).
constexpr uint32_t kCccrBoot = 0x02000210u, kMdrefrBoot = 0x03CA4000u, kClkcfgBoot = 0x9u;
// A, SDCLK0 /2, SDCLK1 /2, 2N 4, L 16, fast bus, turbo.
constexpr uint32_t kWord27Boot = 0x800u | 0x2000u | 0x1000u | (4u << 5) | 16u | 0x400u | 0x200u;

class Pxa27x : public ft::TempraTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TempraTest::SetUp();
    Boot(vm::kMainIdPxa270, kClkcfgBoot);
    vm::SetThreadPrivileged(GetParam());
  }
  void TearDown() override {
    vm::SetThreadPrivileged(false);
    TempraTest::TearDown();
  }
  // What GetFreq reads at boot.
  static std::vector<Access> BootRead() {
    return {R(CCCR, kCccrBoot), R(MDREFR, kMdrefrBoot), R(CCSR, kCccrBoot), CpR(kClkcfgBoot)};
  }
  static std::vector<Access> FreqAccesses() { return ft::Accesses({CCCR, CCSR, MDREFR}); }
};

INSTANTIATE_TEST_SUITE_P(Callers, Pxa27x, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Privileged" : "User");
                         });

TEST_P(Pxa27x, GetFreqReadsTheRunningConfiguration) {
  EXPECT_EQ(GetFreq(), kWord27Boot);
  EXPECT_EQ(FreqAccesses(), BootRead());
  // Half-turbo and SDCLK0 /4 come from their own bits; CCCR's L and 2N are not what runs.
  Boot(vm::kMainIdPxa270, 0x4);   // half-turbo alone
  vm::PokeRegister(MDREFR, kMdrefrBoot | (1u << 29));
  vm::PokeRegister(CCCR, 0x00000308u);
  EXPECT_EQ(GetFreq(), 0x2000u | 0x1000u | 0x4000u | (4u << 5) | 16u | 0x8000u);
}

// The same word written back: the modes are rewritten unchanged, no frequency change starts, and
// SDRAM clock 1's divider ends as word bit 12 says.
TEST_P(Pxa27x, SettingTheSameWordStartsNoChange) {
  const struct {
    uint32_t word;
    uint32_t mdrefrAfter;
  } cases[] = {{kWord27Boot, kMdrefrBoot}, {kWord27Boot & ~0x1000u, kMdrefrBoot & ~(1u << 17)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    Boot(vm::kMainIdPxa270, kClkcfgBoot);
    SetFreq(c.word);
    std::vector<Access> want = BootRead();
    want.insert(want.end(), {CpR(kClkcfgBoot), CpW(kClkcfgBoot), R(MDREFR, kMdrefrBoot),
                             W(MDREFR, kMdrefrBoot), R(MDREFR, kMdrefrBoot)});
    if (c.mdrefrAfter != kMdrefrBoot)
      want.insert(want.end(), {R(MDREFR, kMdrefrBoot), W(MDREFR, c.mdrefrAfter)});
    EXPECT_EQ(FreqAccesses(), want);
    EXPECT_EQ(vm::PeekRegister(CCSR), kCccrBoot);
  }
}

// From 416 MHz (L 16, 2N 4, A) to 624 MHz (2N 6, A clear, SDCLK1 not divided): the modes first,
// then CCCR and the change with MDREFR rewritten around it, then the divider cleared.
TEST_P(Pxa27x, ChangeOfTurboMultiplierRunsTheChangeSequence) {
  const uint32_t word = 16u | (6u << 5) | 0x200u | 0x400u;
  SetFreq(word);
  std::vector<Access> want = BootRead();
  want.insert(want.end(),
              {CpR(kClkcfgBoot), CpW(kClkcfgBoot), R(MDREFR, kMdrefrBoot), W(MDREFR, kMdrefrBoot),
               R(MDREFR, kMdrefrBoot), R(CCCR, kCccrBoot), W(CCCR, 0x00000310u),
               CpR(kClkcfgBoot), CpW(kClkcfgBoot | 0x2u), W(MDREFR, kMdrefrBoot),
               R(MDREFR, kMdrefrBoot), W(MDREFR, kMdrefrBoot & ~(1u << 17))});
  EXPECT_EQ(FreqAccesses(), want);
  // The status followed L, 2N and A; the frequency-change bit reads back clear.
  EXPECT_EQ(vm::PeekRegister(CCSR), 0x00000310u);
  vm::ClearTrace();
  EXPECT_EQ(GetFreq(), word | 0x2000u);   // SDCLK0 /2 is read, never written
  EXPECT_EQ(ft::Accesses().back(), CpR(kClkcfgBoot));
}

// L, 2N and the alternate memory clock each start the change on their own: CCCR takes the new
// fields, the coprocessor write sets the change bit, and the status follows.
TEST_P(Pxa27x, EachOfLTurboMultiplierAndMemoryClockStartsTheChange) {
  const struct {
    const char* what;
    uint32_t word, cccr;
  } cases[] = {
      {"L 8", (kWord27Boot & ~0x1Fu) | 8u, 0x02000208u},
      {"2N 6", (kWord27Boot & ~(0xFu << 5)) | (6u << 5), 0x02000310u},
      {"alternate memory clock off", kWord27Boot & ~0x800u, 0x00000210u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Boot(vm::kMainIdPxa270, kClkcfgBoot);
    SetFreq(c.word);
    EXPECT_EQ(ft::Writes(),
              (std::vector<Access>{CpW(kClkcfgBoot), W(MDREFR, kMdrefrBoot), W(CCCR, c.cccr),
                                   CpW(kClkcfgBoot | 0x2u), W(MDREFR, kMdrefrBoot)}));
    EXPECT_EQ(vm::PeekRegister(CCSR), c.cccr);
    EXPECT_EQ(GetFreq(), c.word);
  }
}

// SDRAM clock 1 runs divided by two through a change even when it ran undivided before; after it,
// the divider stays only when word bit 12 asks for it.
TEST_P(Pxa27x, SdramClock1IsDividedThroughTheChange) {
  const uint32_t undivided = kMdrefrBoot & ~(1u << 17), divided = kMdrefrBoot;
  const uint32_t change = 16u | (6u << 5) | 0x200u | 0x400u;   // 2N 6, A clear
  const struct {
    uint32_t word;
    std::vector<Access> mdrefr;
  } cases[] = {
      {change | 0x1000u,
       {R(MDREFR, undivided), R(MDREFR, undivided), W(MDREFR, divided), R(MDREFR, divided),
        W(MDREFR, divided)}},
      {change,
       {R(MDREFR, undivided), R(MDREFR, undivided), W(MDREFR, divided), R(MDREFR, divided),
        W(MDREFR, divided), R(MDREFR, divided), W(MDREFR, undivided)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    Boot(vm::kMainIdPxa270, kClkcfgBoot);
    vm::PokeRegister(MDREFR, undivided);
    vm::ClearTrace();
    SetFreq(c.word);
    std::vector<Access> mdrefr;
    for (const Access& a : ft::Accesses({MDREFR}))
      if (a.address == MDREFR) mdrefr.push_back(a);
    EXPECT_EQ(mdrefr, c.mdrefr);
    EXPECT_EQ(vm::PeekRegister(MDREFR), c.mdrefr.back().value);
  }
}

TEST_P(Pxa27x, ModesAloneChangeOnlyTheCoprocessorRegister) {
  const struct {
    uint32_t word, clkcfg;
  } cases[] = {
      {kWord27Boot & ~0x200u, 0x8u},              // turbo off
      {kWord27Boot & ~0x600u, 0x0u},              // turbo and fast bus off
      {(kWord27Boot & ~0x200u) | 0x8000u, 0xCu},  // half-turbo instead of turbo
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    Boot(vm::kMainIdPxa270, kClkcfgBoot);
    SetFreq(c.word);
    EXPECT_EQ(ft::Writes(), (std::vector<Access>{CpW(c.clkcfg), W(MDREFR, kMdrefrBoot)}));
    EXPECT_EQ(GetFreq(), c.word);
  }
}

// ---- PXA3xx. At boot: ACCR = ACSR = 0x01087210 (SMCFS 2, SFLFS 2, HSS 1, DMCFS 3, XN 2,
// XL 16), MEMCLKCFG 0x00020003 (data-flash divider 2).
constexpr uint32_t kAcsrBoot = 0x01087210u, kMemclkcfgBoot = 0x00020003u;
// Divider 2, DMCFS 3, SMCFS 2, SFLFS 2, HSS 1, N 2, L 16.
constexpr uint32_t kWord3Boot =
    (2u << 23) | (3u << 26) | (2u << 20) | (2u << 18) | (1u << 16) | (2u << 5) | 16u;

class Pxa3xx : public ft::TempraTest {
 protected:
  void SetUp() override {
    TempraTest::SetUp();
    Boot(vm::kMainIdPxa320);
  }
  static std::vector<Access> FreqAccesses() { return ft::Accesses({ACCR, ACSR, MEMCLKCFG}); }
  // GetFreq at boot, then the bus and memory fields written back unchanged.
  static std::vector<Access> BootReadAndBusFields() {
    return {R(ACSR, kAcsrBoot), R(MEMCLKCFG, kMemclkcfgBoot), R(ACSR, kAcsrBoot),
            W(ACCR, kAcsrBoot), R(ACSR, kAcsrBoot)};
  }
};

TEST_F(Pxa3xx, GetFreqReadsTheStatusAndTheDataFlashDivider) {
  EXPECT_EQ(GetFreq(), kWord3Boot);
  EXPECT_EQ(FreqAccesses(),
            (std::vector<Access>{R(ACSR, kAcsrBoot), R(MEMCLKCFG, kMemclkcfgBoot)}));
  // The configuration register is not what GetFreq reports: only the status is.
  vm::PokeRegister(ACCR, 0);
  vm::PokeRegister(ACSR, kAcsrBoot);
  EXPECT_EQ(GetFreq(), kWord3Boot);
  // Every field at its full width, and nothing else: XN 3 bits (word bit 8 stays 0), DMCFS 2,
  // HSS 2, SFLFS 2, SMCFS 3, the data-flash divider 3.
  vm::PokeRegister(ACSR, 0xFFFFFFFFu);
  vm::PokeRegister(MEMCLKCFG, 0xFFFFFFFFu);
  EXPECT_EQ(GetFreq(), 0x0FFF00FFu);
}

TEST_F(Pxa3xx, SameWordRewritesOnlyTheBusFields) {
  SetFreq(kWord3Boot);
  EXPECT_EQ(FreqAccesses(), BootReadAndBusFields());
}

// A change of N alone: coprocessor write 1, then MEMCLKCFG rewritten with the word's divider.
TEST_F(Pxa3xx, ChangeOfNWritesOneAndRewritesMemclkcfg) {
  const uint32_t word = (kWord3Boot & ~(0xFu << 5) & ~(7u << 23)) | (1u << 5) | (3u << 23);
  SetFreq(word);
  std::vector<Access> want = BootReadAndBusFields();
  want.insert(want.end(), {R(ACCR, kAcsrBoot), W(ACCR, 0x01087110u), CpW(1),
                           R(ACSR, 0x01087110u), W(MEMCLKCFG, 0x00030003u)});
  EXPECT_EQ(FreqAccesses(), want);
  EXPECT_EQ(GetFreq(), word);
  // A ratio beyond XN's three bits is written unchecked from bit 8 upward (its bit 3 at bit 11).
  vm::ClearTrace();
  SetFreq((word & ~(0xFu << 5)) | (9u << 5));
  EXPECT_EQ(ft::Count(ft::Writes(), W(ACCR, 0x01087910u)), 1u);
}

// A change of L (with a new system bus): the bus fields first, then coprocessor write 2 for the
// core; MEMCLKCFG is left alone even though the word's divider differs.
TEST_F(Pxa3xx, ChangeOfLWritesTwoAndLeavesMemclkcfg) {
  const uint32_t word = (kWord3Boot & ~0x1Fu & ~(3u << 16) & ~(7u << 23)) | 24u | (2u << 16) |
                        (1u << 23);
  SetFreq(word);
  const std::vector<Access> want = {
      R(ACSR, kAcsrBoot), R(MEMCLKCFG, kMemclkcfgBoot), R(ACSR, kAcsrBoot),
      W(ACCR, 0x0108B210u), R(ACSR, 0x0108B210u),
      R(ACCR, 0x0108B210u), W(ACCR, 0x0108B218u), CpW(2), R(ACSR, 0x0108B218u)};
  EXPECT_EQ(FreqAccesses(), want);
  EXPECT_EQ(vm::PeekRegister(MEMCLKCFG), kMemclkcfgBoot);
  EXPECT_EQ(GetFreq(), (word & ~(7u << 23)) | (2u << 23));
}

// The status follows 10 us after each request; each status read takes 1 us of module time. The
// waits poll until it has, without a message.
TEST_F(Pxa3xx, StatusWaitsFollowADelayedChange) {
  vm::Pxa3xxSetClockChangeDelay(10000);
  vm::Pxa3xxSetStatusReadStep(1000);
  const uint32_t word = (kWord3Boot & ~0x1Fu & ~(3u << 16)) | 24u | (2u << 16);
  uint64_t t0 = vm::NowNs();
  SetFreq(word);
  // GetFreq's read, the read the bus fields start from, then 10 reads in each wait.
  EXPECT_EQ(ft::Count(FreqAccesses(), R(ACSR, kAcsrBoot)), 2u + 9u);
  EXPECT_EQ(ft::Count(FreqAccesses(), R(ACSR, 0x0108B210u)), 1u + 9u);
  EXPECT_EQ(ft::Count(FreqAccesses(), R(ACSR, 0x0108B218u)), 1u);
  EXPECT_EQ(vm::NowNs() - t0, 22000u);
  EXPECT_EQ(vm::DebugOutput(), "");
  vm::Pxa3xxSetStatusReadStep(0);
  EXPECT_EQ(GetFreq(), word);
}

// A status that never follows ends each wait after its bound, with a message, and SetFreq goes
// no further.
TEST_F(Pxa3xx, StatusThatNeverFollowsEndsTheWaitWithAMessage) {
  const struct {
    const char* what;
    uint32_t word;
    std::vector<Access> tail;   // after the bounded reads
    const char* message;
  } cases[] = {
      {"bus fields", kWord3Boot & ~(3u << 16), {},
       "SetFreq Error - clock status 0x01087210 did not follow configuration 0x01083210 "
       "(mask 0x038CC000) after 100000 reads\n\r"},
      {"core fields", (kWord3Boot & ~0x1Fu) | 24u,
       {R(ACCR, kAcsrBoot), W(ACCR, 0x01087218u), CpW(2)},
       "SetFreq Error - clock status 0x01087210 did not follow configuration 0x01087218 "
       "(mask 0x0000071F) after 100000 reads\n\r"},
      // The bus fields never follow: the change of L asked for with them is not started.
      {"bus fields before a change of L", (kWord3Boot & ~(3u << 16) & ~0x1Fu) | 24u, {},
       "SetFreq Error - clock status 0x01087210 did not follow configuration 0x01083210 "
       "(mask 0x038CC000) after 100000 reads\n\r"},
      // The turbo ratio never follows: MEMCLKCFG keeps its divider.
      {"turbo ratio", (kWord3Boot & ~(0xFu << 5) & ~(7u << 23)) | (1u << 5) | (3u << 23),
       {R(ACCR, kAcsrBoot), W(ACCR, 0x01087110u), CpW(1)},
       "SetFreq Error - clock status 0x01087210 did not follow configuration 0x01087110 "
       "(mask 0x00000700) after 100000 reads\n\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Boot(vm::kMainIdPxa320);
    vm::Pxa3xxSetClockChangeDelay(vm::kClockChangeNever);
    SetFreq(c.word);
    std::vector<Access> got = FreqAccesses();
    EXPECT_EQ(ft::Count(got, R(ACSR, kAcsrBoot)), 2u + 100000u + (c.tail.empty() ? 0u : 1u));
    EXPECT_EQ(ft::Count(got, CpW(2)) + ft::Count(got, CpW(1)), c.tail.empty() ? 0u : 1u);
    for (const Access& a : got) EXPECT_FALSE(a.kind == Access::Write && a.address == MEMCLKCFG);
    EXPECT_EQ(vm::DebugOutput(), c.message);
    for (const Access& a : c.tail) EXPECT_EQ(ft::Count(got, a), 1u) << a;
  }
}

// ---- CalcSystemFreq

constexpr uint32_t MHz = 1000000u;

struct FreqCase {
  const char* what;
  uint32_t word;
  uint32_t out[7];
};

void PrintTo(const FreqCase& c, std::ostream* os) { *os << c.what; }

// Outputs: core, run, system bus, memory clock, SDRAM clock, system bus, LCD clock.
const FreqCase kPxa27xCases[] = {
    {"worked example: L 16, 2N 6, turbo, SDCLK1 /2", 16u | (6u << 5) | 0x200u | 0x1000u,
     {624 * MHz, 208 * MHz, 104 * MHz, 52 * MHz, 26 * MHz, 104 * MHz, 104 * MHz}},
    {"half-turbo, fast bus, alternate memory clock",
     16u | (6u << 5) | 0x200u | 0x8000u | 0x400u | 0x800u,
     {312 * MHz, 208 * MHz, 208 * MHz, 208 * MHz, 208 * MHz, 208 * MHz, 104 * MHz}},
    {"turbo bit clear: core at run", 16u | (6u << 5),
     {208 * MHz, 208 * MHz, 104 * MHz, 52 * MHz, 52 * MHz, 104 * MHz, 104 * MHz}},
    {"L 7", 7u | (2u << 5), {91 * MHz, 91 * MHz, 45500000, 45500000, 45500000, 45500000, 91 * MHz}},
    {"L 8", 8u, {104 * MHz, 104 * MHz, 52 * MHz, 52 * MHz, 52 * MHz, 52 * MHz, 52 * MHz}},
    {"L 10", 10u, {130 * MHz, 130 * MHz, 65 * MHz, 65 * MHz, 65 * MHz, 65 * MHz, 65 * MHz}},
    {"L 11", 11u, {143 * MHz, 143 * MHz, 71500000, 35750000, 35750000, 71500000, 71500000}},
    {"L 17", 17u, {221 * MHz, 221 * MHz, 110500000, 55250000, 55250000, 110500000, 55250000}},
    {"L 20", 20u, {260 * MHz, 260 * MHz, 130 * MHz, 65 * MHz, 65 * MHz, 130 * MHz, 65 * MHz}},
    {"L 21", 21u, {273 * MHz, 273 * MHz, 136500000, 34125000, 34125000, 136500000, 68250000}},
    {"L 31, 2N 15, turbo: beyond the chip, computed without wrapping", 31u | (15u << 5) | 0x200u,
     {3022500000u, 403 * MHz, 201500000, 50375000, 50375000, 201500000, 100750000}},
    {"L 0", 0x200u | (6u << 5), {0, 0, 0, 0, 0, 0, 0}},
};

// Outputs: turbo, run, system bus, data-flash clock, dynamic memory clock, static memory clock,
// system bus.
const FreqCase kPxa3xxCases[] = {
    {"boot configuration", kWord3Boot,
     {416 * MHz, 208 * MHz, 156 * MHz, 52 * MHz, 260 * MHz, 208 * MHz, 156 * MHz}},
    {"data-flash divider 0", kWord3Boot & ~(7u << 23),
     {416 * MHz, 208 * MHz, 156 * MHz, 0, 260 * MHz, 208 * MHz, 156 * MHz}},
    {"SMCFS 0, divider 1, DMCFS 0, HSS 0, SFLFS 0", 8u | (1u << 5) | (1u << 23),
     {104 * MHz, 104 * MHz, 104 * MHz, 78 * MHz, 26 * MHz, 104 * MHz, 104 * MHz}},
    {"SMCFS 5, divider 3, DMCFS 1, HSS 3, SFLFS 1",
     24u | (2u << 5) | (5u << 20) | (3u << 23) | (1u << 26) | (3u << 16) | (1u << 18),
     {624 * MHz, 312 * MHz, 312 * MHz, 52 * MHz, 312 * MHz, 156 * MHz, 312 * MHz}},
    {"SMCFS 5, divider 7", (5u << 20) | (7u << 23) | (2u << 16) | (3u << 18),
     {0, 0, 208 * MHz, 3250000, 26 * MHz, 312 * MHz, 208 * MHz}},
    {"SMCFS 1, DMCFS 2: no such clocks", (1u << 20) | (1u << 23) | (2u << 26),
     {0, 0, 104 * MHz, 0, 0, 104 * MHz, 104 * MHz}},
    {"SMCFS 7", (7u << 20) | (1u << 23), {0, 0, 104 * MHz, 0, 26 * MHz, 104 * MHz, 104 * MHz}},
    {"N 9: bit 8 counts", 8u | (9u << 5) | (1u << 23),
     {936 * MHz, 104 * MHz, 104 * MHz, 78 * MHz, 26 * MHz, 104 * MHz, 104 * MHz}},
    {"DMCFS field bit 28 counts: 5 is no clock", (5u << 26) | (2u << 20) | (1u << 23),
     {0, 0, 104 * MHz, 104 * MHz, 0, 104 * MHz, 104 * MHz}},
};

class CalcOn : public ft::TempraTest,
               public ::testing::WithParamInterface<std::pair<uint32_t, FreqCase>> {};

TEST_P(CalcOn, OutputsOfAWord) {
  Boot(GetParam().first);
  const FreqCase& c = GetParam().second;
  DWORD out[7];
  std::fill(out, out + 7, 0xDEADBEEFu);
  Calc(c.word, out);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], c.out[i]) << "output " << i + 1;
  EXPECT_EQ(vm::DebugOutput(), "");
  EXPECT_EQ(ft::RegisterAccessCount(), 0u);
}

std::vector<std::pair<uint32_t, FreqCase>> On(uint32_t mainId, const FreqCase* b,
                                              const FreqCase* e) {
  std::vector<std::pair<uint32_t, FreqCase>> v;
  for (; b != e; ++b) v.push_back({mainId, *b});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Pxa27x, CalcOn,
                         ::testing::ValuesIn(On(vm::kMainIdPxa270, std::begin(kPxa27xCases),
                                                std::end(kPxa27xCases))));
INSTANTIATE_TEST_SUITE_P(Pxa3xx, CalcOn,
                         ::testing::ValuesIn(On(vm::kMainIdPxa310, std::begin(kPxa3xxCases),
                                                std::end(kPxa3xxCases))));

TEST_F(Tempra, CalcSystemFreqSkipsNullOutputs) {
  Boot(vm::kMainIdPxa270);
  DWORD run = 0, memory = 0, other = 0;
  lib.calc(16u | (6u << 5) | 0x200u | 0x1000u, nullptr, &run, nullptr, &memory, nullptr, &other,
           nullptr);
  EXPECT_EQ(run, 208 * MHz);
  EXPECT_EQ(memory, 52 * MHz);
  EXPECT_EQ(other, 104 * MHz);
}

// ---- Processors the frequency exports do not serve: a message each, zeros, no hardware access.
class Unsupported : public ft::TempraTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(Unsupported, EachExportWritesItsMessage) {
  Boot(GetParam());
  EXPECT_EQ(GetFreq(), 0u);
  SetFreq(kWord27Boot);
  DWORD out[7];
  std::fill(out, out + 7, 0xDEADBEEFu);
  Calc(0xFFFFFF00u | 21u, out);
  EXPECT_EQ(out[1], 21u * 13 * MHz);
  for (int i : {0, 2, 3, 4, 5, 6}) EXPECT_EQ(out[i], 0u) << "output " << i + 1;
  EXPECT_EQ(vm::DebugOutput(),
            "GetFreq Error - not supported on this processor type\n\r"
            "SetFreq Error - not supported on this processor type\n\r"
            "CalcSystemFreq Error - not supported on this processor type\n\r");
  EXPECT_EQ(ft::RegisterAccessCount(), 0u);
  EXPECT_TRUE(ft::Writes().empty());
}

INSTANTIATE_TEST_SUITE_P(Processors, Unsupported,
                         ::testing::Values(vm::kMainIdTegra2, vm::kMainIdTegra3,
                                           vm::kMainIdCortexA9r3, vm::kMainIdUnknown));

// A register page that cannot be mapped: the export says so and leaves the hardware alone.
TEST_F(Tempra, UnmappablePageIsReported) {
  Boot(vm::kMainIdPxa270);
  vm::InjectFault(vm::Fault::Reserve);
  EXPECT_EQ(GetFreq(), 0u);
  EXPECT_EQ(vm::DebugOutput(), "GetFreq Error - cannot map the register at 0x41300000\n\r");
  EXPECT_EQ(ft::RegisterAccessCount(), 0u);
  vm::ClearDebugOutput();
  EXPECT_EQ(GetFreq(), kWord27Boot & ~0x600u);   // booted without turbo and fast bus
}

}  // namespace
