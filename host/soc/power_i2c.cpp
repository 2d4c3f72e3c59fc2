// The power manager's I2C unit at 0x40F00180 (PXA27x layout, registers 8 bytes apart), master
// mode only, driving the power-management chips of pmic_chips.cpp.
//
// Modelled, by the data sheet: IBMR (+0x00, bus lines: 3 when idle, SCL low while a chip holds
// it), IDBR (+0x08, one byte), ICR (+0x10: START 0, STOP 1, ACKNAK 2, TB 3, MA 4, SCLE 5, IUE 6,
// UR 14), ISR (+0x18: RWM 0, ACKNAK 1, UB 2, ITE 6, IRF 7, BED 10; ACKNAK, SSD, ALD, ITE, IRF,
// GCAD, SAD and BED are write-1-to-clear), ISAR (+0x20, seven bits). A write of ICR with IUE and
// TB set performs one byte at once: with START the address byte in IDBR (a repeated START when a
// transaction is open), else a data byte out of IDBR or, after a read address, into IDBR, with
// ACKNAK sent when ICR asks for it; then STOP when ICR has it; TB then reads back clear and ITE
// (sent) or IRF (received) is set. An address or data byte that no chip acknowledges sets ITE
// with ACKNAK and BED. A chip that holds the clock line stalls the byte: TB stays set and no
// status bit comes until a unit reset (UR). MA sends a STOP without data. The unit needs PCFR
// bit 6 and the PXA27x clock-enable bit 15; a byte asked for without them is a guest error and
// does not happen.
// Arbitration is not modelled beyond its status bit: a test may have the next byte sent end with
// ALD beside ITE (PowerI2cInjectArbitrationLoss), and the byte still goes out.
// Not modelled: bus timing (a byte completes within the ICR write), slave mode, arbitration
// itself, interrupts, fast mode.
#include <cstring>

#include "host/soc/clock_pwm.h"
#include "host/soc/freq_power.h"
#include "host/soc/power_i2c_bus.h"
#include "host/soc/soc_internal.h"

namespace vm {
namespace {

constexpr uint32_t IBMR = 0x00, IDBR = 0x08, ICR = 0x10, ISR = 0x18, ISAR = 0x20;
constexpr uint32_t ICR_START = 1u << 0, ICR_STOP = 1u << 1, ICR_ACKNAK = 1u << 2,
                   ICR_TB = 1u << 3, ICR_MA = 1u << 4, ICR_IUE = 1u << 6, ICR_UR = 1u << 14;
constexpr uint32_t ISR_RWM = 1u << 0, ISR_ACKNAK = 1u << 1, ISR_UB = 1u << 2, ISR_ALD = 1u << 5,
                   ISR_ITE = 1u << 6, ISR_IRF = 1u << 7, ISR_BED = 1u << 10;
constexpr uint32_t ISR_W1C = 0x7F2u;   // ACKNAK, SSD, ALD, ITE, IRF, GCAD, SAD, BED
constexpr unsigned kClockEnableBit = 15;

struct PowerI2cState {
  uint32_t idbr, icr, isr, isar;
  uint32_t open;      // a transaction runs (START seen, no STOP yet)
  uint32_t reading;   // it was addressed for a read
  uint32_t stalled;   // a chip holds the clock line: the byte in progress does not complete
  uint32_t loseArbitration;   // the next byte sent ends with ALD beside ITE
};

constexpr const char* kName = "xscale-power-i2c";

class PowerI2c : public RegisterBlock {
 public:
  const char* Name() const override { return kName; }
  uint32_t Base() const override { return kPowerI2cBase; }
  uint32_t Size() const override { return 0x24; }

  void Reset() override {
    if (PowerI2cState* s = St()) std::memset(s, 0, sizeof *s);
    soc::PmicBusReset();
  }

  uint32_t Read(uint32_t offset, unsigned width) override {
    PowerI2cState* s = St();
    if (!s || width != 32) return Misuse("read", offset, 0, width);
    switch (offset) {
      case IBMR: return s->stalled ? 0x1u : 0x3u;   // bit 0 SDA, bit 1 SCL
      case IDBR: return s->idbr;
      case ICR: return s->icr;
      case ISR: return s->isr;
      case ISAR: return s->isar;
      default: return Misuse("read", offset, 0, width);
    }
  }

  void Write(uint32_t offset, uint32_t value, unsigned width) override {
    PowerI2cState* s = St();
    if (!s || width != 32) {
      Misuse("write", offset, value, width);
      return;
    }
    switch (offset) {
      case IDBR: s->idbr = value & 0xFFu; break;
      case ICR: WriteControl(s, value); break;
      case ISR: s->isr &= ~(value & ISR_W1C); break;
      case ISAR: s->isar = value & 0x7Fu; break;
      case IBMR: ReportGuestError("%s: write of 0x%x to the read-only IBMR", Name(), value); break;
      default: Misuse("write", offset, value, width);
    }
  }

 private:
  PowerI2cState* St() { return State<PowerI2cState>(Name()); }

  uint32_t Misuse(const char* what, uint32_t offset, uint32_t value, unsigned width) {
    ReportGuestError("%s: %u-bit %s of 0x%x at 0x%x", Name(), width, what, value, offset);
    return 0;
  }

  void WriteControl(PowerI2cState* s, uint32_t value) {
    if (value & ICR_UR) {
      // Unit reset: status cleared, the lines let go.
      s->icr = value;
      s->isr = 0;
      s->open = s->reading = s->stalled = 0;
      soc::PmicBusRelease();
      return;
    }
    // A stalled byte keeps TB set whatever is written until a unit reset.
    s->icr = s->stalled ? (value | ICR_TB) : value;
    if (!(value & ICR_IUE) || s->stalled) return;
    if (value & ICR_MA) {
      if (s->open) soc::PmicBusStop();
      s->open = s->reading = 0;
      s->isr &= ~(ISR_UB | ISR_RWM);
      return;
    }
    if (!(value & ICR_TB)) return;
    if (!soc::PowerI2cPinsEnabled() || !soc::XscaleClockBitSet(kPxa27xCken, kClockEnableBit)) {
      ReportGuestError("%s: byte asked for while the unit is off (PCFR bit 6 %s, clock %s)",
                       Name(), soc::PowerI2cPinsEnabled() ? "set" : "clear",
                       soc::XscaleClockBitSet(kPxa27xCken, kClockEnableBit) ? "on" : "off");
      return;
    }
    Transfer(s, value);
  }

  void Transfer(PowerI2cState* s, uint32_t icr) {
    soc::I2cAck ack;
    bool received = false;
    if (icr & ICR_START) {
      soc::PmicBusStart();
      ack = soc::PmicBusAddress(uint8_t(s->idbr));
      s->open = 1;
      s->reading = s->idbr & 1u;
      s->isr = (s->isr & ~ISR_RWM) | ISR_UB | (s->reading ? ISR_RWM : 0u);
    } else if (!s->open) {
      ReportGuestError("%s: data byte 0x%02x without a START", Name(), s->idbr);
      s->icr &= ~ICR_TB;
      return;
    } else if (s->reading) {
      uint8_t byte = 0;
      ack = soc::PmicBusRead(&byte, (icr & ICR_ACKNAK) != 0);
      if (ack != soc::I2cAck::Stall) s->idbr = byte;
      received = true;
    } else {
      ack = soc::PmicBusWrite(uint8_t(s->idbr));
    }
    if (ack == soc::I2cAck::Stall) {
      s->stalled = 1;   // TB stays set; no status until the unit is reset
      return;
    }
    if (received)
      s->isr = (s->isr & ~ISR_ACKNAK) | ISR_IRF | (ack == soc::I2cAck::Nak ? ISR_ACKNAK : 0u);
    else if (ack == soc::I2cAck::Nak)
      s->isr |= ISR_ITE | ISR_ACKNAK | ISR_BED;
    else
      s->isr = (s->isr & ~ISR_ACKNAK) | ISR_ITE;
    if (!received && s->loseArbitration) {
      s->isr |= ISR_ALD;
      s->loseArbitration = 0;
    }
    if (icr & ICR_STOP) {
      soc::PmicBusStop();
      s->open = s->reading = 0;
      s->isr &= ~(ISR_UB | ISR_RWM);
    }
    s->icr &= ~ICR_TB;
  }
};

}  // namespace

KV_REGISTER_BLOCK(PowerI2c)

void PowerI2cInjectArbitrationLoss() {
  soc::DeviceStateGuard g;
  if (PowerI2cState* s = State<PowerI2cState>(kName)) s->loseArbitration = 1;
}

}  // namespace vm
