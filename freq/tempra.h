// The CPU frequency library: the XScale clock configuration as one 32-bit word (FreqConfig), the
// frequencies a configuration yields, and the PXA27x core voltage through the power-management
// chip on the power manager's I2C bus. Serves PXA27x (code 17) and, for the frequency exports,
// PXA3xx (codes 2, 7, 8, 9); any other processor gets a message and zeros.
#ifndef KV_FREQ_TEMPRA_H
#define KV_FREQ_TEMPRA_H

#include "platform/types.h"

// Applies a configuration word. On PXA3xx each wait for the clock status to follow gives up after
// ACSR_WAIT_POLLS status reads with a message and leaves the rest of the change undone.
KV_EXPORT void SetFreq(DWORD word);
KV_EXPORT DWORD GetFreq(void);
// Writes each output whose pointer is not null, in Hz: PXA27x core, run, system bus, memory
// clock, SDRAM clock, system bus, LCD clock; PXA3xx turbo, run, system bus, data-flash clock,
// dynamic memory clock, static memory clock, system bus.
KV_EXPORT void CalcSystemFreq(DWORD word, DWORD* out1, DWORD* out2, DWORD* out3, DWORD* out4,
                              DWORD* out5, DWORD* out6, DWORD* out7);
// The millivolts actually selected from the chip's table; 0 on a processor other than PXA27x.
KV_EXPORT DWORD SetVoltage(DWORD millivolts);

// A PXA3xx status wait gives up after this many reads of ACSR. A frequency change completes
// within tens of microseconds; 100,000 reads take several milliseconds on the module.
#define ACSR_WAIT_POLLS 100000u

// ---- FreqConfig, PXA27x layout.
#define FREQ27_L_MASK 0x1Fu          // bits 4..0: run = L × 13 MHz
#define FREQ27_2N_SHIFT 5u           // bits 8..5: turbo multiplier × 2
#define FREQ27_2N_MASK 0xFu
#define FREQ27_TURBO (1u << 9)
#define FREQ27_FAST_BUS (1u << 10)
#define FREQ27_ALT_MEMORY (1u << 11)  // memory clock = system bus
#define FREQ27_SDCLK1_DIV2 (1u << 12)
#define FREQ27_SDCLK0_DIV2 (1u << 13)
#define FREQ27_SDCLK0_DIV4 (1u << 14)
#define FREQ27_HALF_TURBO (1u << 15)

// ---- FreqConfig, PXA3xx layout.
#define FREQ3_L_MASK 0x1Fu           // bits 4..0: run = L × 13 MHz
#define FREQ3_N_SHIFT 5u             // bits 8..5: turbo ratio
#define FREQ3_N_MASK 0xFu
#define FREQ3_HSS_SHIFT 16u          // bits 17..16: system bus
#define FREQ3_SFLFS_SHIFT 18u        // bits 19..18: static memory (internal SRAM controller)
#define FREQ3_SMCFS_SHIFT 20u        // bits 22..20: static memory controller
#define FREQ3_DFCLKDIV_SHIFT 23u     // bits 25..23: data-flash clock divider
#define FREQ3_DMCFS_SHIFT 26u        // bits 27..26 (28..26 when computing): dynamic memory

// ---- Core voltage.
#define PMIC_TABLE_ENTRIES 32u
#define PMIC_DEFAULT_ADDRESS 0x14u   // the default chip: takes one byte, the voltage index
#define PMIC_SECOND_ADDRESS 0x48u    // identification register 0, registers 5 and 6

// One per library instance and process; zero at load.
struct PmicState {
  DWORD detected;    // the chip detection has run (whatever its outcome)
  DWORD secondKind;  // the chip at 0x48 identified itself as 0x10 or 0x19
};

#endif
