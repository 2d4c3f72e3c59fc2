// The XScale core clock change and core voltage hardware, for tests and the demo: when the
// PXA3xx clock status follows its configuration, and the two power-management chips on the
// power manager's I2C bus (which are there, what they answer, what they saw).
#pragma once

#include <cstdint>
#include <vector>

#include "host/vmodule.h"

namespace vm {

// ---- Registers (physical addresses).
constexpr uint32_t kPxa27xCccr = 0x41300000u;     // core clock configuration
constexpr uint32_t kPxa27xCcsr = 0x4130000Cu;     // core clock status
constexpr uint32_t kPxa27xMdrefr = 0x48000004u;   // memory refresh control
constexpr uint32_t kPxa3xxAccr = 0x41340000u;     // application clock configuration
constexpr uint32_t kPxa3xxAcsr = 0x41340004u;     // application clock status
constexpr uint32_t kPxa3xxMemclkcfg = 0x4A000068u;  // static memory clock configuration
constexpr uint32_t kPowerManagerPcfr = 0x40F0001Cu;  // general configuration (bit 6: I2C on)
// The power-manager I2C unit: IBMR +0, IDBR +8, ICR +0x10, ISR +0x18, ISAR +0x20.
constexpr uint32_t kPowerI2cBase = 0x40F00180u;

// ---- PXA3xx clock change. ACSR takes the changed ACCR fields `ns` of module time after the
// change was asked for (bus and memory fields: the ACCR write; core fields: the coprocessor
// write of 2 or 1). kClockChangeNever: the status never follows. Default 0 (at once).
constexpr uint64_t kClockChangeNever = ~0ull;
KV_HOST_API void Pxa3xxSetClockChangeDelay(uint64_t ns);
// Each ACSR read (a debugger peek included) first moves virtual module time on by `ns` (0: off),
// so a status poll sees a delayed change arrive in a test that runs on virtual time.
KV_HOST_API void Pxa3xxSetStatusReadStep(uint64_t ns);

// ---- The power-manager I2C unit. The next byte it sends ends with arbitration lost (ISR ALD)
// beside transmit empty, as when another master drove the bus; the byte itself goes out.
KV_HOST_API void PowerI2cInjectArbitrationLoss();

// ---- Power-management chips on the power-manager I2C bus: the default chip at 0x14, which
// takes one byte (its core voltage index), and the chip at 0x48 with an identification
// register 0 and registers 5 and 6 (register 6: core voltage index).
constexpr uint32_t kPmicDefault = 0x14u;
constexpr uint32_t kPmicSecond = 0x48u;

enum class PmicMode {
  Absent,        // nothing answers the address: the address byte ends with ACKNAK and BED
  Present,       // acknowledges its address and every byte
  Unresponsive,  // holds the clock line low once addressed: the byte never completes
};
// At boot the chip at 0x14 is present and the chip at 0x48 absent. False for another address.
KV_HOST_API bool PmicSetMode(uint32_t address, PmicMode mode);
// The chip answers `bytes` more bytes on the bus (its address bytes counted) and then turns
// Unresponsive: the byte after them never completes. False for another address.
KV_HOST_API bool PmicHoldClockAfter(uint32_t address, uint32_t bytes);
// What register 0 of the chip at 0x48 reads (0x19 at boot).
KV_HOST_API void PmicSetIdentification(uint8_t id);

// One thing a chip saw on the bus while it was addressed.
struct PmicEvent {
  enum Kind : uint8_t {
    Start,    // START or repeated START before its address
    Address,  // its address byte: 7-bit address << 1, bit 0 = 1 for a read
    Write,    // a data byte from the master
    Read,     // a data byte the chip sent
    Stop,     // STOP (or master abort) ending its transaction
  } kind;
  uint8_t value;  // Address, Write, Read: the byte; Start, Stop: 0
  bool operator==(const PmicEvent& o) const { return kind == o.kind && value == o.value; }
  bool operator!=(const PmicEvent& o) const { return !(*this == o); }
};
// Every event since boot or the last clear, oldest first (up to 512 per chip; later events are
// counted in PmicDroppedEvents).
KV_HOST_API std::vector<PmicEvent> PmicTransactions(uint32_t address);
KV_HOST_API uint32_t PmicDroppedEvents(uint32_t address);
KV_HOST_API void PmicClearTransactions();
// The chip's core voltage in millivolts, from the index it last took (its table: 0x14 gives
// 700 + 25 × index; 0x48 gives 800 + 25 × index up to index 30, 1600 at 31).
KV_HOST_API uint32_t PmicCoreMillivolts(uint32_t address);
// A register of the chip at 0x48 (0 to 7), or the index byte of the chip at 0x14 (any register).
KV_HOST_API uint8_t PmicRegister(uint32_t address, uint32_t reg);

}  // namespace vm
