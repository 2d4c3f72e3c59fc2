// LCD controller and GPIO registers the library uses: byte offsets in their register windows,
// and their bits with the access type beside each.
#ifndef KV_LCD_REGISTERS_H
#define KV_LCD_REGISTERS_H

#define LCD_PHYS_BASE 0x44000000u
#define GPIO_PHYS_BASE 0x40E00000u

// LCD controller, offsets from its base.
#define LCCR0 0x000u        // control 0 (read/write)
#define LCCR1 0x004u        // bits 9:0 pixels per line - 1
#define LCCR2 0x008u        // bits 9:0 lines per panel - 1
#define LCCR3 0x00Cu        // bits 26:24 (and 29) base-plane bits-per-pixel code
#define LCCR4 0x010u        // bits 8:0 three 3-bit transparency factors
#define LCD_DEGRADE 0x018u  // PXA3xx: degraded-mode colour, bits 23:0 blue-green-red
#define FBR0 0x020u         // branch registers, channels 0 to 4: descriptor | 3
#define FBR1 0x024u
#define FBR2 0x028u
#define FBR3 0x02Cu
#define FBR4 0x030u
#define LCSR1 0x034u  // status 1, write 1 to clear
#define LCSR0 0x038u  // status 0, write 1 to clear
#define OVL1C1 0x050u
#define OVL1C2 0x060u
#define OVL2C1 0x070u
#define OVL2C2 0x080u
#define FDADR0 0x200u  // descriptor address of channel 0
#define LDCMD0 0x20Cu  // command of channel 0 in progress (read-only)
#define FDADR1 0x210u
#define FIDR1 0x218u  // frame id of channel 1's descriptor in progress (read-only)
#define FDADR2 0x220u
#define FIDR2 0x228u
#define FDADR3 0x230u
#define FDADR4 0x240u

#define LCCR0_ENB 0x00000001u            // controller enabled
#define LCCR0_OUC 0x02000000u            // overlays above the base plane
#define LCCR3_BPP_MASK 0x07000000u       // bits-per-pixel code bits 26:24
#define LCCR3_DEGRADE_CLEAR 0x27000000u  // BPP bits 29, 26:24: one bit per pixel
#define LCCR4_FACTORS 0x1FFu
#define LCD_DEGRADE_ON 0x80000000u
#define LCD_DEGRADE_COLOUR 0x00FFFFFFu
#define FBR_BRANCH 3u  // BRA (branch at end of frame) | BINT (report it)
#define LCSR_ALL 0xFFFFFFFFu
#define LCSR0_OU 0x00000040u     // output underrun (write 1 to clear)
#define LCSR0_BS0 0x00000200u    // branch taken on channel 0 (write 1 to clear)
#define LCSR0_FRAME 0x00002000u  // PXA3xx: start of frame (write 1 to clear)
#define LCSR0_VSYNC_MASK 0x0003E000u
#define LCSR1_BS1 0x00010000u          // branch taken on channel 1 (write 1 to clear)
#define LCSR1_BS2 0x00020000u          // branch taken on channel 2 (write 1 to clear)
#define LCSR1_IU_OVERLAY2 0x0E000000u  // input underrun of channels 2 to 4 (write 1 to clear)
#define LDCMD_LENGTH 0x001FFFFFu
#define OVLC1_ENABLE 0x80000000u

// Descriptor command flags.
#define CMD_PALETTE 0x04000000u
#define CMD_SINGLE 0x00200000u     // end-of-frame interrupt: one descriptor per frame
#define CMD_LINE 0x01000000u       // one line of a per-line chain
#define CMD_LAST_LINE 0x01A00000u  // the last line of a per-line chain

// GPIO pin-level register 2 (GPIOs 64 to 95, read-only); GPIO 74 is the LCD frame clock on
// the PXA27x.
#define GPLR2 0x008u
#define GPIO74_BIT 0x00000400u

#endif
