/*
 * Turns a processor's main ID into a list of clock-enable registers, each with its address and the
 * names of its bits. The bit tables come first, the register tables point into them, and
 * ClockEnableRegisters picks one register table by processor family. Everything handed out is
 * constant data with static lifetime, so callers may keep the pointers and never free them.
 */
#include "examples/monitor/clock_names.h"

#include "host/soc/clock_pwm.h"

namespace monitor {
namespace {

// PXA27x CKEN (0x41300004).
constexpr ClockBitName kPxa27x[] = {
    {0, "PWM0"},     {1, "PWM1"},    {2, "AC97"},    {3, "SSP2"},    {4, "SSP3"},
    {5, "STUART"},   {6, "FFUART"},  {7, "BTUART"},  {8, "I2S"},     {9, "OSTIMER"},
    {10, "USBHOST"}, {11, "USB"},    {12, "MMC"},    {13, "FICP"},   {14, "I2C"},
    {15, "PWRI2C"},  {16, "LCD"},    {17, "MSL"},    {18, "USIM"},   {19, "KEYPAD"},
    {20, "IM"},      {21, "MEMSTK"}, {22, "MEMC"},   {23, "SSP1"},   {24, "CAMERA"},
    {31, "AC97CONF"}};

// PXA3xx D0CKEN_A (0x4134000C) and D0CKEN_B (0x41340010).
constexpr ClockBitName kPxa3xxA[] = {
    {1, "LCD"},    {2, "USBH"},    {3, "CAMERA"},  {4, "NAND"},    {5, "MMC3"},
    {6, "USB2"},   {7, "GCU (PXA320)"}, {8, "DMC"}, {9, "SMC"},    {10, "ISC"},
    {11, "BOOT"},  {12, "MMC1"},   {13, "MMC2"},   {14, "KEYPAD"}, {15, "CIR"},
    {17, "USIM0"}, {18, "USIM1"},  {19, "TPM"},    {20, "UDC"},    {21, "BTUART"},
    {22, "FFUART"}, {23, "STUART"}, {24, "AC97"},  {25, "TOUCH"},  {26, "SSP1"},
    {27, "SSP2"},  {28, "SSP3"},   {29, "SSP4"},   {30, "MSL0"}};
// Bit numbers are stored because the tables have gaps, here 2, 3 and 5. GCU appears in both PXA3xx
// tables, at bit 7 of A or bit 10 of B, with the processors it applies to in its name.
constexpr ClockBitName kPxa3xxB[] = {
    {0, "PWM0"}, {1, "PWM1"},  {4, "I2C"},    {6, "INTC"},  {7, "GPIO"},
    {8, "1WIRE"}, {9, "HSIO2"}, {10, "GCU (PXA300/310)"}, {11, "MVED"},
    {16, "MINI_IM"}, {17, "MINI_LCD"}};

// Tegra CLK_OUT_ENB_L (0x60006010) and CLK_OUT_ENB_H (0x60006014), by clock number.
constexpr ClockBitName kTegraL[] = {
    {0, "CPU"},     {3, "AC97"},    {4, "RTC"},     {5, "TIMER"},   {6, "UARTA"},
    {7, "UARTB"},   {8, "GPIO"},    {9, "SDMMC2"},  {10, "SPDIF"},  {11, "I2S1"},
    {12, "I2C1"},   {13, "NDFLASH"}, {14, "SDMMC1"}, {15, "SDMMC4"}, {16, "TWC"},
    {17, "PWM"},    {18, "I2S2"},   {19, "EPP"},    {20, "VI"},     {21, "2D"},
    {22, "USBD"},   {23, "ISP"},    {24, "3D"},     {25, "IDE"},    {26, "DISP2"},
    {27, "DISP1"},  {28, "HOST1X"}, {29, "VCP"},    {31, "CACHE2"}};
// Bits count from 0 within this register, so clock number 51 is bit 19, HDMI.
constexpr ClockBitName kTegraH[] = {
    {0, "MEM"},  {1, "AHBDMA"}, {2, "APBDMA"}, {4, "KBC"},  {5, "STAT_MON"},
    {6, "PMC"},  {7, "FUSE"},   {8, "KFUSE"},  {9, "SBC1"}, {10, "SNOR"},
    {12, "SBC2"}, {13, "XIO"},  {14, "SBC3"},  {15, "DVC"}, {16, "DSI"},
    {18, "MIPI"}, {19, "HDMI"}, {20, "CSI"},   {21, "TVDAC"}, {22, "I2C2"},
    {23, "UARTC"}, {25, "EMC"}, {26, "USB2"},  {27, "USB3"}, {28, "MPE"},
    {29, "VDE"},  {30, "BSEA"}, {31, "BSEV"}};

// Fills two fields, the pointer and the count: kPxa27x gives 26. The argument must be the array
// itself, as a pointer would give a wrong count.
#define KV_BITS(table) table, unsigned(sizeof table / sizeof table[0])
constexpr ClockEnableRegister kPxa27xRegs[] = {{"CKEN", vm::kPxa27xCken, KV_BITS(kPxa27x)}};
// The number of rows is repeated by hand in ClockEnableRegisters; change both together.
constexpr ClockEnableRegister kPxa3xxRegs[] = {{"D0CKEN_A", vm::kPxa3xxD0ckenA, KV_BITS(kPxa3xxA)},
                                               {"D0CKEN_B", vm::kPxa3xxD0ckenB, KV_BITS(kPxa3xxB)}};
constexpr ClockEnableRegister kTegraRegs[] = {
    {"CLK_OUT_ENB_L", vm::kTegraCarBase + 0x010, KV_BITS(kTegraL)},
    {"CLK_OUT_ENB_H", vm::kTegraCarBase + 0x014, KV_BITS(kTegraH)}};
#undef KV_BITS

}  // namespace

// Writes the count on every path, so the pointer must not be null.
const ClockEnableRegister* ClockEnableRegisters(uint32_t mainId, unsigned* count) {
  // Drops the lowest four bits, the revision, so 0x411FC090 and 0x411FC093 both match 0x411FC09.
  uint32_t code = mainId >> 4;
  if (code == 0x411FC09u || code == 0x412FC09u) {
    *count = 2;
    return kTegraRegs;
  }
  if ((mainId >> 24) == 0x69u) {   // XScale (Intel/Marvell): product 17 is the PXA27x
    // For main ID 0x69054117 the code is 0x6905411, whose low six bits are 0x11, or 17.
    if ((code & 0x3Fu) == 17u) {
      *count = 1;
      return kPxa27xRegs;
    }
    *count = 2;
    // Any other product with the top byte 0x69 is treated as a PXA3xx.
    return kPxa3xxRegs;
  }
  *count = 0;
  // Null comes with a count of 0, so a loop bounded by the count never reads through it.
  return nullptr;
}

}  // namespace monitor
