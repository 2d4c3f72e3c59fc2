// The power-management chips on the power manager's I2C bus, as they answer the bus:
//   - the default chip at 0x14 takes one byte, its core voltage index (700 + 25 × index mV);
//   - the chip at 0x48 has an identification register 0 (read-only, 0x19 unless a test sets
//     another value) and registers 5 and 6: the first byte of a write selects the register, the
//     bytes after it are written from there on, a read starts at the selected register, and the
//     selection moves on after each byte. Register 6 is the core voltage index (800 + 25 × index
//     mV up to 30, 1600 mV at 31); register 5 is kept as written, its effect is not modelled.
// Either chip may be absent (its address is not acknowledged) or hold the clock line low once
// addressed, or after a given number of bytes (it never completes a byte from then on). Each chip records what it saw while addressed: START,
// its address byte, the data bytes, STOP. Not modelled: bus timing, general call, any other
// register or function of the chips.
#include <cstring>
#include <vector>

#include "host/soc/freq_power.h"
#include "host/soc/power_i2c_bus.h"
#include "host/soc/soc_internal.h"

namespace vm {
namespace {

constexpr uint32_t kMaxEvents = 512;
constexpr uint32_t kSecondRegisters = 8;
constexpr uint8_t kIdentification = 0x19;
constexpr int kNone = -1;

struct ChipState {
  uint32_t mode;          // PmicMode
  uint32_t eventCount;
  uint32_t dropped;
  uint32_t selectNext;    // chip at 0x48: the next written byte selects the register
  uint32_t pointer;       // chip at 0x48: the selected register
  uint32_t holdArmed;     // it turns unresponsive once bytesBeforeHold more bytes went by
  uint32_t bytesBeforeHold;
  uint8_t regs[kSecondRegisters];  // chip at 0x14: regs[0] is its index byte
  PmicEvent events[kMaxEvents];
};

struct BusState {
  ChipState chips[2];     // 0: address 0x14, 1: address 0x48
  int32_t selected;       // chip addressed in the current transaction, or kNone
  uint32_t readMode;      // the selected chip was addressed for a read
};

const uint32_t kAddresses[2] = {kPmicDefault, kPmicSecond};

BusState* Bus() { return State<BusState>("power-i2c-chips"); }

int ChipIndex(uint32_t address) {
  for (int i = 0; i < 2; ++i)
    if (kAddresses[i] == address) return i;
  return kNone;
}

void Record(ChipState& c, PmicEvent::Kind kind, uint8_t value = 0) {
  if (c.eventCount == kMaxEvents) {
    ++c.dropped;
    return;
  }
  c.events[c.eventCount++] = PmicEvent{kind, value};
}

uint8_t IndexRegister(int chip) { return chip == 0 ? 0 : 6; }

uint32_t Millivolts(int chip, uint8_t index) {
  if (chip == 0) return 700u + 25u * index;
  return index >= 31 ? 1600u : 800u + 25u * index;
}

// Counts a byte the chip is part of; a chip set to hold the clock line turns unresponsive at the
// byte after its count.
void CountByte(ChipState& c) {
  if (!c.holdArmed) return;
  if (c.bytesBeforeHold == 0) {
    c.mode = uint32_t(PmicMode::Unresponsive);
    c.holdArmed = 0;
  } else {
    --c.bytesBeforeHold;
  }
}

// The chip at 0x48 takes a data byte at its selected register.
void SecondWrite(ChipState& c, uint8_t byte) {
  if (c.selectNext) {
    c.pointer = byte;
    c.selectNext = 0;
    return;
  }
  if (c.pointer == 0)
    ReportGuestError("power-management chip 0x48: write of 0x%02x to its identification register",
                     byte);
  else if (c.pointer == 6 && byte > 31)
    ReportGuestError("power-management chip 0x48: voltage index %u is beyond its table", byte);
  else if (c.pointer < kSecondRegisters)
    c.regs[c.pointer] = byte;
  ++c.pointer;
}

}  // namespace

namespace soc {

void PmicBusReset() {
  BusState* b = Bus();
  if (!b) return;
  std::memset(b, 0, sizeof *b);
  b->selected = kNone;
  b->chips[0].mode = uint32_t(PmicMode::Present);
  b->chips[0].regs[0] = 24;             // 1300 mV
  b->chips[1].mode = uint32_t(PmicMode::Absent);
  b->chips[1].regs[0] = kIdentification;
  b->chips[1].regs[6] = 20;             // 1300 mV
}

void PmicBusStart() {
  BusState* b = Bus();
  if (b) b->selected = kNone;   // a repeated START ends the selection until the next address
}

I2cAck PmicBusAddress(uint8_t address) {
  BusState* b = Bus();
  if (!b) return I2cAck::Nak;
  int i = ChipIndex(address >> 1);
  if (i == kNone || b->chips[i].mode == uint32_t(PmicMode::Absent)) return I2cAck::Nak;
  ChipState& c = b->chips[i];
  CountByte(c);
  Record(c, PmicEvent::Start);
  Record(c, PmicEvent::Address, address);
  b->selected = i;
  b->readMode = address & 1u;
  c.selectNext = !b->readMode;
  return c.mode == uint32_t(PmicMode::Unresponsive) ? I2cAck::Stall : I2cAck::Ack;
}

I2cAck PmicBusWrite(uint8_t byte) {
  BusState* b = Bus();
  if (!b || b->selected == kNone) return I2cAck::Nak;
  ChipState& c = b->chips[b->selected];
  CountByte(c);
  if (c.mode == uint32_t(PmicMode::Unresponsive)) return I2cAck::Stall;
  Record(c, PmicEvent::Write, byte);
  if (b->readMode) return I2cAck::Nak;   // addressed for a read: it does not take bytes
  if (b->selected == 0) {
    if (byte > 31)
      ReportGuestError("power-management chip 0x14: voltage index %u is beyond its table", byte);
    else
      c.regs[0] = byte;
  } else {
    SecondWrite(c, byte);
  }
  return I2cAck::Ack;
}

I2cAck PmicBusRead(uint8_t* byte, bool masterNaks) {
  *byte = 0xFF;
  BusState* b = Bus();
  // Nobody addressed: the master reads the idle line, and its own ACK or NAK ends the byte.
  if (!b || b->selected == kNone) return masterNaks ? I2cAck::Nak : I2cAck::Ack;
  ChipState& c = b->chips[b->selected];
  CountByte(c);
  if (c.mode == uint32_t(PmicMode::Unresponsive)) return I2cAck::Stall;
  if (b->selected == 0) {
    *byte = c.regs[0];
  } else {
    *byte = c.pointer < kSecondRegisters ? c.regs[c.pointer] : 0xFF;
    ++c.pointer;
  }
  Record(c, PmicEvent::Read, *byte);
  return masterNaks ? I2cAck::Nak : I2cAck::Ack;
}

void PmicBusStop() {
  BusState* b = Bus();
  if (!b || b->selected == kNone) return;
  Record(b->chips[b->selected], PmicEvent::Stop);
  b->selected = kNone;
}

void PmicBusRelease() {
  BusState* b = Bus();
  if (b) b->selected = kNone;
}

}  // namespace soc

bool PmicSetMode(uint32_t address, PmicMode mode) {
  int i = ChipIndex(address);
  if (i == kNone) return false;
  soc::DeviceStateGuard g;
  BusState* b = Bus();
  if (!b) return false;
  b->chips[i].mode = uint32_t(mode);
  b->chips[i].holdArmed = 0;
  return true;
}

bool PmicHoldClockAfter(uint32_t address, uint32_t bytes) {
  int i = ChipIndex(address);
  if (i == kNone) return false;
  soc::DeviceStateGuard g;
  BusState* b = Bus();
  if (!b) return false;
  b->chips[i].holdArmed = 1;
  b->chips[i].bytesBeforeHold = bytes;
  return true;
}

void PmicSetIdentification(uint8_t id) {
  soc::DeviceStateGuard g;
  if (BusState* b = Bus()) b->chips[1].regs[0] = id;
}

std::vector<PmicEvent> PmicTransactions(uint32_t address) {
  int i = ChipIndex(address);
  if (i == kNone) return {};
  soc::DeviceStateGuard g;
  BusState* b = Bus();
  if (!b) return {};
  const ChipState& c = b->chips[i];
  return std::vector<PmicEvent>(c.events, c.events + c.eventCount);
}

uint32_t PmicDroppedEvents(uint32_t address) {
  int i = ChipIndex(address);
  if (i == kNone) return 0;
  soc::DeviceStateGuard g;
  BusState* b = Bus();
  return b ? b->chips[i].dropped : 0u;
}

void PmicClearTransactions() {
  soc::DeviceStateGuard g;
  if (BusState* b = Bus())
    for (ChipState& c : b->chips) c.eventCount = c.dropped = 0;
}

uint32_t PmicCoreMillivolts(uint32_t address) {
  int i = ChipIndex(address);
  if (i == kNone) return 0;
  soc::DeviceStateGuard g;
  BusState* b = Bus();
  return b ? Millivolts(i, b->chips[i].regs[IndexRegister(i)]) : 0u;
}

uint8_t PmicRegister(uint32_t address, uint32_t reg) {
  int i = ChipIndex(address);
  if (i == kNone) return 0;
  soc::DeviceStateGuard g;
  BusState* b = Bus();
  if (!b) return 0;
  if (i == 0) return b->chips[0].regs[0];
  return reg < kSecondRegisters ? b->chips[1].regs[reg] : 0;
}

}  // namespace vm
