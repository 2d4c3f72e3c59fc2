// Registers the CPU frequency library reaches: physical addresses, offsets and bits, named after
// the data sheets' names.
#ifndef KV_FREQ_REGISTERS_H
#define KV_FREQ_REGISTERS_H

// PXA27x clock manager.
#define PXA27X_CCCR 0x41300000u          // core clock configuration (rw)
#define PXA27X_CCSR 0x4130000Cu          // core clock status (ro)
#define CCCR_KEEP 0xFDFFF860u            // all but L (4..0), 2N (10..7) and A (25)
#define CCCR_A (1u << 25)
#define CCCR_2N_SHIFT 7u

// PXA27x memory controller.
#define PXA27X_MDREFR 0x48000004u        // memory refresh control (rw)
#define MDREFR_K0DB2 (1u << 14)
#define MDREFR_K1DB2 (1u << 17)
#define MDREFR_K0DB4 (1u << 29)

// XScale clock-configuration coprocessor register (CP14 register 6).
#define CLKCFG_T (1u << 0)               // turbo
#define CLKCFG_F (1u << 1)               // frequency change
#define CLKCFG_HT (1u << 2)              // half-turbo
#define CLKCFG_B (1u << 3)               // fast bus

// PXA3xx clock manager and static memory controller.
#define PXA3XX_ACCR 0x41340000u          // application clock configuration (rw)
#define PXA3XX_ACSR 0x41340004u          // application clock status (ro)
#define ACCR_BUS_FIELDS 0x038CC000u      // SMCFS 25..23, SFLFS 19..18, HSS 15..14
#define ACCR_CORE_FIELDS 0x0000071Fu     // XN 10..8, XL 4..0
#define ACCR_XN_FIELD 0x00000700u
#define ACCR_XN_SHIFT 8u
#define ACCR_HSS_SHIFT 14u
#define ACCR_SFLFS_SHIFT 18u
#define ACCR_SMCFS_SHIFT 23u
#define ACCR_DMCFS_SHIFT 12u
#define PXA3XX_MEMCLKCFG 0x4A000068u     // memory clock configuration (rw)
#define MEMCLKCFG_DFCLKDIV_SHIFT 16u     // bits 18..16
#define MEMCLKCFG_LOW_BITS 3u
#define XCLKCFG_CHANGE 2u                // the values the library writes to CP14 register 6
#define XCLKCFG_TURBO 1u

// PXA27x power manager and its I2C unit.
#define PXA27X_PCFR 0x40F0001Cu          // general configuration (rw)
#define PCFR_PI2C_EN (1u << 6)
#define PWRI2C_BASE 0x40F00180u
#define PWRI2C_IDBR (PWRI2C_BASE + 0x08u)  // data buffer
#define PWRI2C_ICR (PWRI2C_BASE + 0x10u)   // control
#define PWRI2C_ISR (PWRI2C_BASE + 0x18u)   // status, write 1 to clear
#define PWRI2C_ISAR (PWRI2C_BASE + 0x20u)  // own slave address
#define ICR_START (1u << 0)
#define ICR_STOP (1u << 1)
#define ICR_ACKNAK (1u << 2)             // send NAK after the received byte
#define ICR_TB (1u << 3)                 // transfer one byte
#define ICR_SCLE (1u << 5)
#define ICR_IUE (1u << 6)
#define ICR_ALDIE (1u << 12)
#define ISR_ALD (1u << 5)
#define ISR_ITE (1u << 6)                // transmit empty: a byte went out
#define ISR_IRF (1u << 7)                // receive full: a byte came in
#define PWRI2C_OWN_ADDRESS 2u

// The clock-control module's clock of the power-manager I2C unit.
#define CLOCK_POWER_I2C 15u

#endif
