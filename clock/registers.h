// Register blocks the clock-control module reaches: physical bases and offsets, named after the
// data sheets' names.
#ifndef KV_CLOCK_REGISTERS_H
#define KV_CLOCK_REGISTERS_H

// XScale clock managers.
#define PXA27X_CLKMGR_BASE 0x41300000u
#define PXA27X_CKEN 0x04u            // clock enable (rw)
#define PXA3XX_CLKMGR_BASE 0x41340000u
#define PXA3XX_D0CKEN_A 0x0Cu        // clock enable, register 0 (rw)
#define PXA3XX_D0CKEN_B 0x10u        // clock enable, register 1 (rw)

// XScale OS timer: OSCR0 counts at 3.25 MHz.
#define XSCALE_OST_BASE 0x40A00000u
#define XSCALE_OSCR0 0x10u

// Tegra timer block: a free-running microsecond counter.
#define TEGRA_TMR_BASE 0x60005000u
#define TEGRA_TMRUS_CNTR_1US 0x10u

// Tegra clock-and-reset controller.
#define TEGRA_CAR_BASE 0x60006000u
#define CLK_OUT_ENB_L 0x010u         // enable status, clocks 0-31 (ro here)
#define CLK_OUT_ENB_H 0x014u         // 32-63
#define CLK_OUT_ENB_U 0x018u         // 64-95
#define CLK_OUT_ENB_V 0x360u         // 96-127
#define CLK_OUT_ENB_W 0x364u         // 128 upwards
#define CLK_ENB_L_SET 0x320u         // write 1 to enable (wo)
#define CLK_ENB_L_CLR 0x324u         // write 1 to disable (wo)
#define CLK_ENB_H_SET 0x328u
#define CLK_ENB_H_CLR 0x32Cu
#define CLK_ENB_U_SET 0x330u
#define CLK_ENB_U_CLR 0x334u
#define CLK_ENB_V_SET 0x440u
#define CLK_ENB_V_CLR 0x444u
#define CLK_ENB_W_SET 0x448u
#define CLK_ENB_W_CLR 0x44Cu
#define OSC_CTRL 0x050u
#define OSC_CTRL_PLL_REF_DIV_SHIFT 26u   // bits 27..26: reference divider exponent (code 0x412FC09)
#define PLLC_BASE 0x080u
#define PLLM_BASE 0x090u
#define PLLP_BASE 0x0A0u
#define PLLA_BASE 0x0B0u
#define PLLD_BASE 0x0D0u
#define PLL_BASE_DIVM(v) ((v) & 0x1Fu)           // bits 4..0
#define PLL_BASE_DIVN(v) (((v) >> 8) & 0x3FFu)   // bits 17..8
#define PLL_BASE_DIVP(v) (((v) >> 20) & 0x3u)    // bits 21..20

#endif
