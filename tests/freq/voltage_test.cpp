// The PXA27x core voltage: the table entry chosen for a request on either chip, the bytes each
// chip saw, the chip detection (once per process, whatever its outcome), chips that are absent
// or do not answer, the processors SetVoltage does not serve, and the I2C unit's bus behaviour.
#include "fixture.h"
#include "host/soc/clock_pwm.h"

namespace {

using ft::W;
using vm::PmicEvent;
using vm::PmicMode;
using Tempra = ft::TempraTest;

constexpr uint32_t IDBR = vm::kPowerI2cBase + 0x08, ICR = vm::kPowerI2cBase + 0x10,
                   ISR = vm::kPowerI2cBase + 0x18, ISAR = vm::kPowerI2cBase + 0x20,
                   IBMR = vm::kPowerI2cBase;
constexpr uint32_t PCFR = vm::kPowerManagerPcfr;

PmicEvent Start() { return {PmicEvent::Start, 0}; }
PmicEvent Stop() { return {PmicEvent::Stop, 0}; }
PmicEvent Addr(uint8_t a) { return {PmicEvent::Address, a}; }
PmicEvent Wr(uint8_t b) { return {PmicEvent::Write, b}; }
PmicEvent Rd(uint8_t b) { return {PmicEvent::Read, b}; }
using Events = std::vector<PmicEvent>;

}  // namespace

namespace vm {
inline std::ostream& operator<<(std::ostream& os, const PmicEvent& e) {
  static const char* const kinds[] = {"start", "address", "write", "read", "stop"};
  os << kinds[e.kind];
  if (e.kind != PmicEvent::Start && e.kind != PmicEvent::Stop) {
    char b[8];
    std::snprintf(b, sizeof b, " 0x%02x", e.value);
    os << b;
  }
  return os;
}
}  // namespace vm

namespace {

// The detection's transfers to the chip at 0x48: register 0 selected, one byte read back.
Events Detection(uint8_t id) {
  return {Start(), Addr(0x90), Wr(0x00), Start(), Addr(0x91), Rd(id), Stop()};
}

class Voltage : public Tempra {
 protected:
  void SetUp() override {
    Tempra::SetUp();
    Boot(vm::kMainIdPxa270);
  }
  static size_t AddressBytesTo0x48() {
    std::vector<ft::Access> w = ft::Writes();
    return ft::Count(w, W(IDBR, 0x90)) + ft::Count(w, W(IDBR, 0x91));
  }
};

// ---- Table boundaries on each chip kind.
struct ChipKind {
  const char* name;
  PmicMode second;     // the chip at 0x48
  uint8_t id;          // its identification register
  bool secondTable;    // the library should take the chip at 0x48
};

void PrintTo(const ChipKind& k, std::ostream* os) { *os << k.name; }

class VoltageOn : public Voltage, public ::testing::WithParamInterface<ChipKind> {};

TEST_P(VoltageOn, RequestSelectsTheFirstEntryNotBelowIt) {
  const ChipKind& k = GetParam();
  vm::PmicSetMode(vm::kPmicSecond, k.second);
  vm::PmicSetIdentification(k.id);
  const struct {
    uint32_t request, millivolts, index;
  } defaultCases[] = {{0, 700, 0},       {700, 700, 0},     {701, 725, 1},
                      {710, 725, 1},     {1475, 1475, 31},  {1476, 1475, 31},
                      {0xFFFFFFFFu, 1475, 31}},
    secondCases[] = {{0, 800, 0},        {710, 800, 0},     {801, 825, 1},
                     {1550, 1550, 30},   {1551, 1600, 31},  {1600, 1600, 31},
                     {1601, 1600, 31},   {0xFFFFFFFFu, 1600, 31}};
  const uint32_t chip = k.secondTable ? vm::kPmicSecond : vm::kPmicDefault;
  auto run = [&](const auto& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.request);
      vm::PmicClearTransactions();
      EXPECT_EQ(SetVoltage(c.request), c.millivolts);
      EXPECT_EQ(vm::PmicCoreMillivolts(chip), c.millivolts);
      Events want = k.secondTable
                        ? Events{Start(), Addr(0x90), Wr(6), Wr(uint8_t(c.index)), Stop(),
                                 Start(), Addr(0x90), Wr(5), Wr(0xC0), Stop()}
                        : Events{Start(), Addr(0x28), Wr(uint8_t(c.index)), Stop()};
      Events got = vm::PmicTransactions(chip);
      // The first request's transfers come after the detection's.
      if (k.second != PmicMode::Absent && chip == vm::kPmicSecond && got.size() > want.size())
        got.erase(got.begin(), got.end() - want.size());
      EXPECT_EQ(got, want);
    }
  };
  if (k.secondTable)
    run(secondCases);
  else
    run(defaultCases);
  EXPECT_EQ(vm::GuestErrors(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Chips, VoltageOn,
    ::testing::Values(ChipKind{"Only0x14", PmicMode::Absent, 0x19, false},
                      ChipKind{"Id0x19", PmicMode::Present, 0x19, true},
                      ChipKind{"Id0x10", PmicMode::Present, 0x10, true},
                      ChipKind{"OtherId", PmicMode::Present, 0x33, false}),
    [](const ::testing::TestParamInfo<ChipKind>& i) { return std::string(i.param.name); });

// ---- Exact sequences.
TEST_F(Voltage, FirstRequestSetsUpTheUnitAndDetectsTheChip) {
  vm::PmicSetMode(vm::kPmicSecond, PmicMode::Present);
  EXPECT_EQ(SetVoltage(1200), 1200u);
  // Clock 15 on, the unit's pins, then the unit reset, own address, clock line and enable.
  std::vector<ft::Access> setup;
  for (const ft::Access& a : ft::Writes()) {
    setup.push_back(a);
    if (a.address == IDBR) break;
  }
  EXPECT_EQ(setup, (std::vector<ft::Access>{W(vm::kPxa27xCken, 0x00408200u), W(PCFR, 0x40),
                                            W(ICR, 0), W(ISAR, 2), W(ICR, 0x20), W(ICR, 0x60),
                                            W(IDBR, 0x90)}));
  // The detection, register by register: register 0 written without STOP, then the read
  // address after a repeated START, and its one byte taken with NAK and STOP; each wait clears
  // what it saw (ITE, then IRF).
  std::vector<ft::Access> detection;
  for (const ft::Access& a : ft::Accesses({IDBR, ICR, ISR})) {
    if (a.kind == ft::Access::Write || a.address == IDBR) detection.push_back(a);
    if (detection.size() == 18) break;
  }
  EXPECT_EQ(detection,
            (std::vector<ft::Access>{
                W(ICR, 0), W(ICR, 0x20), W(ICR, 0x60),
                W(IDBR, 0x90), W(ICR, 0x69), W(ISR, 0x40),
                W(IDBR, 0x00), W(ICR, 0x1068), W(ISR, 0x40), W(ICR, 0x1060),
                W(IDBR, 0x91), W(ICR, 0x69), W(ISR, 0x40),
                W(ICR, 0x106E), W(ISR, 0x80), ft::R(IDBR, 0x19), W(ICR, 0x1060),
                W(IDBR, 0x90)}));
  Events want = Detection(0x19);
  want.insert(want.end(), {Start(), Addr(0x90), Wr(6), Wr(16), Stop(), Start(), Addr(0x90),
                           Wr(5), Wr(0xC0), Stop()});
  EXPECT_EQ(vm::PmicTransactions(vm::kPmicSecond), want);
  EXPECT_TRUE(vm::PmicTransactions(vm::kPmicDefault).empty());
  EXPECT_EQ(vm::PmicRegister(vm::kPmicSecond, 6), 16u);
  EXPECT_EQ(vm::PmicRegister(vm::kPmicSecond, 5), 0xC0u);
}

// A one-byte write with stop, register by register: address with START, the byte with STOP,
// each acknowledged by transmit-empty, which the library clears.
TEST_F(Voltage, LaterRequestIsOneWriteTransfer) {
  SetVoltage(1300);
  vm::ClearTrace();
  vm::PmicClearTransactions();
  EXPECT_EQ(SetVoltage(710), 725u);
  EXPECT_EQ(ft::Writes(),
            (std::vector<ft::Access>{W(IDBR, 0x28), W(ICR, 0x69), W(ISR, 0x40), W(IDBR, 0x01),
                                     W(ICR, 0x106A), W(ISR, 0x40), W(ICR, 0x1060)}));
  EXPECT_EQ(vm::PmicTransactions(vm::kPmicDefault), (Events{Start(), Addr(0x28), Wr(1), Stop()}));
  EXPECT_EQ(vm::PmicRegister(vm::kPmicDefault, 0), 1u);

  // An arbitration loss reported beside transmit empty is cleared with it.
  vm::ClearTrace();
  vm::PowerI2cInjectArbitrationLoss();
  EXPECT_EQ(SetVoltage(710), 725u);
  EXPECT_EQ(ft::Writes(),
            (std::vector<ft::Access>{W(IDBR, 0x28), W(ICR, 0x69), W(ISR, 0x60), W(IDBR, 0x01),
                                     W(ICR, 0x106A), W(ISR, 0x40), W(ICR, 0x1060)}));
  EXPECT_EQ(vm::PeekRegister(ISR) & 0x60u, 0u);
}

// ---- Detection runs once per process, whatever it found.
TEST_F(Voltage, DetectionRunsOncePerProcess) {
  SetVoltage(1000);   // 0x48 absent: the default chip
  EXPECT_EQ(AddressBytesTo0x48(), 2u);
  vm::PmicSetMode(vm::kPmicSecond, PmicMode::Present);
  vm::ClearTrace();
  EXPECT_EQ(SetVoltage(1000), 1000u);   // still the default chip's table
  EXPECT_EQ(AddressBytesTo0x48(), 0u);
  EXPECT_TRUE(vm::PmicTransactions(vm::kPmicSecond).empty());

  // A new process (the library loaded afresh) detects again and now finds the chip at 0x48.
  lib.Unload();
  lib.Load();
  EXPECT_EQ(SetVoltage(1010), 1025u);
  Events got = vm::PmicTransactions(vm::kPmicSecond);
  ASSERT_GE(got.size(), 7u);
  EXPECT_EQ(Events(got.begin(), got.begin() + 7), Detection(0x19));
  SetVoltage(1010);
  EXPECT_EQ(vm::PmicTransactions(vm::kPmicSecond).size(), got.size() + 10u);

  // Nor is a detection whose identification read failed.
  Boot(vm::kMainIdPxa270);
  vm::PmicSetMode(vm::kPmicSecond, PmicMode::Present);
  vm::PmicHoldClockAfter(vm::kPmicSecond, 3);   // never sends its identification
  EXPECT_EQ(SetVoltage(1000), 1000u);
  EXPECT_EQ(AddressBytesTo0x48(), 2u);
  vm::ClearTrace();
  EXPECT_EQ(SetVoltage(1000), 1000u);
  EXPECT_EQ(AddressBytesTo0x48(), 0u);
}

// ---- Chips that hold the clock line: each stalled wait gives up after its polls (20 for an
// address byte, 250 for a byte written, 60 for a byte read), 1 ms of module time apart, and
// SetVoltage still answers the chosen voltage.
TEST_F(Voltage, ChipThatDoesNotAnswerEndsTheTransferAfterItsPolls) {
  const struct {
    const char* what;
    PmicMode first, second;
    uint32_t holder, answered;   // a chip that holds the clock after answering that many bytes
    uint64_t waitedMs;
    Events sawFirst, sawSecond;
  } cases[] = {
      // The address byte to 0x14 never completes.
      {"0x14 stalls", PmicMode::Unresponsive, PmicMode::Absent, 0, 0, 20,
       {Start(), Addr(0x28)}, {}},
      // The detection's first byte stalls and holds the bus: the read and the default chip's
      // transfer find it still held. The default chip's table is used.
      {"0x48 stalls", PmicMode::Present, PmicMode::Unresponsive, 0, 0, 60, {},
       {Start(), Addr(0x90)}},
      // 0x14 takes its address, then holds the clock through the index byte.
      {"0x14 stalls after its address", PmicMode::Present, PmicMode::Absent, vm::kPmicDefault, 1,
       250, {Start(), Addr(0x28)}, {}},
      // 0x48 takes the register number and the read address, then never sends the byte: the
      // identification is not read, and the default chip's address finds the bus held.
      {"0x48 stalls sending its identification", PmicMode::Present, PmicMode::Present,
       vm::kPmicSecond, 3, 60 + 20, {}, {Start(), Addr(0x90), Wr(0), Start(), Addr(0x91)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Boot(vm::kMainIdPxa270);
    vm::PmicSetMode(vm::kPmicDefault, c.first);
    vm::PmicSetMode(vm::kPmicSecond, c.second);
    if (c.holder) vm::PmicHoldClockAfter(c.holder, c.answered);
    uint64_t t0 = vm::NowNs();
    EXPECT_EQ(SetVoltage(710), 725u);
    EXPECT_EQ(vm::NowNs() - t0, c.waitedMs * 1000000u);
    EXPECT_EQ(vm::PmicTransactions(vm::kPmicDefault), c.sawFirst);
    EXPECT_EQ(vm::PmicTransactions(vm::kPmicSecond), c.sawSecond);
    size_t misses = 0;   // status reads without transmit empty or receive full
    for (const ft::Access& a : ft::Accesses({ISR}))
      misses += a.kind == ft::Access::Read && (a.value & 0xC0u) == 0 && (a.value & 0x4u);
    EXPECT_EQ(misses, c.waitedMs);
    EXPECT_EQ(vm::PeekRegister(IBMR), 0x1u);   // the clock line is still held low
  }
}

// ---- Processors SetVoltage does not serve.
TEST_F(Tempra, SetVoltageIsOnlyForPxa27x) {
  for (uint32_t id : {vm::kMainIdPxa320, vm::kMainIdPxa300, vm::kMainIdPxa310, vm::kMainIdTegra2,
                      vm::kMainIdTegra3, vm::kMainIdUnknown}) {
    SCOPED_TRACE(id);
    Boot(id);
    vm::PmicSetMode(vm::kPmicSecond, PmicMode::Present);
    EXPECT_EQ(SetVoltage(1200), 0u);
    EXPECT_EQ(vm::DebugOutput(), "SetVoltage Error - not supported on this processor type\n\r");
    EXPECT_EQ(ft::RegisterAccessCount(), 0u);
    EXPECT_TRUE(vm::PmicTransactions(vm::kPmicDefault).empty());
    EXPECT_TRUE(vm::PmicTransactions(vm::kPmicSecond).empty());
  }
}

// ---- The power-manager I2C unit as the data sheet has it, driven register by register.
TEST_F(Voltage, PowerI2cUnitBusBehaviour) {
  constexpr uint32_t IUE = 0x40, TB = 0x8, START = 0x1, STOP = 0x2, ITE = 0x40, IRF = 0x80,
                     ACKNAK = 0x2, UB = 0x4, BED = 0x400, RWM = 0x1;
  // Without its pins (PCFR bit 6) the unit does not move a byte, and says so.
  vm::PokeRegister(vm::kPxa27xCken, vm::PeekRegister(vm::kPxa27xCken) | 0x8000u);
  vm::PokeRegister(IDBR, 0x28);
  vm::PokeRegister(ICR, IUE | START | TB);
  EXPECT_EQ(vm::PeekRegister(ISR), 0u);
  EXPECT_EQ(vm::GuestErrors().size(), 1u);
  vm::ClearGuestErrors();

  vm::PokeRegister(PCFR, 0x40);
  vm::PokeRegister(ICR, IUE | START | TB);                // address 0x14, write
  EXPECT_EQ(vm::PeekRegister(ICR), IUE | START);          // TB reads back clear
  EXPECT_EQ(vm::PeekRegister(ISR), ITE | UB);
  vm::PokeRegister(ISR, ITE | UB);                         // UB is status, not write-1-to-clear
  EXPECT_EQ(vm::PeekRegister(ISR), UB);
  vm::PokeRegister(IDBR, 0x29);                            // repeated START, address 0x14, read
  vm::PokeRegister(ICR, IUE | START | TB);
  EXPECT_EQ(vm::PeekRegister(ISR), ITE | UB | RWM);
  vm::PokeRegister(ICR, IUE | TB | STOP | 0x4);            // one byte, NAK, STOP
  EXPECT_EQ(vm::PeekRegister(IDBR), 24u);                  // the chip's index at boot
  EXPECT_EQ(vm::PeekRegister(ISR), ITE | IRF | ACKNAK);    // bus free again
  vm::PokeRegister(ISR, ITE | IRF | ACKNAK);
  EXPECT_EQ(vm::PeekRegister(ISR), 0u);
  EXPECT_EQ(vm::PmicTransactions(vm::kPmicDefault),
            (Events{Start(), Addr(0x28), Start(), Addr(0x29), Rd(24), Stop()}));

  // An address nobody answers: transmit empty with ACKNAK and BED; so is every byte after it.
  vm::PokeRegister(IDBR, 0x22 << 1);
  vm::PokeRegister(ICR, IUE | START | TB);
  EXPECT_EQ(vm::PeekRegister(ISR), ITE | ACKNAK | BED | UB);
  vm::PokeRegister(ISR, ITE | ACKNAK | BED);
  vm::PokeRegister(IDBR, 0x55);
  vm::PokeRegister(ICR, IUE | TB | STOP);
  EXPECT_EQ(vm::PeekRegister(ISR), ITE | ACKNAK | BED);
  // A read from nobody takes the idle line, 0xFF; ACKNAK shows the NAK the master sent.
  vm::PokeRegister(ISR, ITE | ACKNAK | BED);
  vm::PokeRegister(IDBR, (0x22 << 1) | 1);
  vm::PokeRegister(ICR, IUE | START | TB);
  EXPECT_EQ(vm::PeekRegister(ISR), ITE | ACKNAK | BED | UB | RWM);
  vm::PokeRegister(ISR, ITE | ACKNAK | BED);
  vm::PokeRegister(ICR, IUE | TB | STOP | 0x4);
  EXPECT_EQ(vm::PeekRegister(IDBR), 0xFFu);
  EXPECT_EQ(vm::PeekRegister(ISR), IRF | ACKNAK);
  EXPECT_EQ(vm::GuestErrors(), std::vector<std::string>());
}

}  // namespace
