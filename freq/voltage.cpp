// The PXA27x core voltage: the power-management chip on the power manager's I2C bus, found once
// per process, takes the index of the table entry chosen for the request.
#include "clock/clocklib.h"
#include "freq/access.h"
#include "freq/registers.h"
#include "freq/tempra.h"
#include "platform/kernel.h"
#include "platform/registers.h"

// Status polls of a transfer, each miss followed by a 1 ms sleep.
#define I2C_ADDRESS_POLLS 20u
#define I2C_WRITE_POLLS 250u
#define I2C_READ_POLLS 60u

#define PMIC_ID_REGISTER 0u
#define PMIC_VOLTAGE_REGISTER 6u
#define PMIC_CONTROL_REGISTER 5u
#define PMIC_CONTROL_VALUE 0xC0u

namespace {

// Zero at load (no constructor runs).
PmicState g_pmic;

// Core voltages in millivolts, by index, ascending.
const DWORD kDefaultChipTable[PMIC_TABLE_ENTRIES] = {
    700,  725,  750,  775,  800,  825,  850,  875,  900,  925,  950,  975,  1000, 1025, 1050, 1075,
    1100, 1125, 1150, 1175, 1200, 1225, 1250, 1275, 1300, 1325, 1350, 1375, 1400, 1425, 1450, 1475};
const DWORD kSecondChipTable[PMIC_TABLE_ENTRIES] = {
    800,  825,  850,  875,  900,  925,  950,  975,  1000, 1025, 1050, 1075, 1100, 1125, 1150, 1175,
    1200, 1225, 1250, 1275, 1300, 1325, 1350, 1375, 1400, 1425, 1450, 1475, 1500, 1525, 1550, 1600};

struct PowerI2c {
  volatile ULONG* idbr;
  volatile ULONG* icr;
  volatile ULONG* isr;
  volatile ULONG* isar;
};

void SetControl(const PowerI2c& i2c, DWORD clear, DWORD set) {
  WRITE_REGISTER_ULONG(i2c.icr, (READ_REGISTER_ULONG(i2c.icr) & ~clear) | set);
}

// Polls the status for `bit` (ITE or IRF) up to `polls` times, sleeping 1 ms after each miss;
// clears it (with an arbitration loss seen beside ITE) and succeeds when it comes.
bool WaitForStatus(const PowerI2c& i2c, DWORD bit, DWORD polls) {
  for (DWORD i = 0; i < polls; ++i) {
    DWORD isr = READ_REGISTER_ULONG(i2c.isr);
    if (isr & bit) {
      DWORD clear = bit;
      if (bit == ISR_ITE && (isr & ISR_ALD)) clear |= ISR_ALD;
      WRITE_REGISTER_ULONG(i2c.isr, clear);
      return true;
    }
    Sleep(1);
  }
  return false;
}

// START and the address byte of a transfer (7-bit address << 1, bit 0 set for a read).
bool SendAddress(const PowerI2c& i2c, DWORD addressByte) {
  WRITE_REGISTER_ULONG(i2c.idbr, addressByte);
  SetControl(i2c, ICR_STOP | ICR_ALDIE, ICR_START | ICR_TB);
  return WaitForStatus(i2c, ISR_ITE, I2C_ADDRESS_POLLS);
}

bool I2cWrite(const PowerI2c& i2c, DWORD address, const UCHAR* bytes, DWORD count, bool stop) {
  if (!SendAddress(i2c, address << 1)) return false;
  for (DWORD i = 0; i < count; ++i) {
    WRITE_REGISTER_ULONG(i2c.idbr, bytes[i]);
    bool last = i + 1 == count;
    SetControl(i2c, ICR_START | ICR_STOP, ICR_ALDIE | ICR_TB | (last && stop ? ICR_STOP : 0u));
    if (!WaitForStatus(i2c, ISR_ITE, I2C_WRITE_POLLS)) return false;
  }
  SetControl(i2c, ICR_STOP, 0);
  return true;
}

bool I2cRead(const PowerI2c& i2c, DWORD address, UCHAR* bytes, DWORD count, bool stop) {
  if (!SendAddress(i2c, (address << 1) | 1u)) return false;
  for (DWORD i = 0; i < count; ++i) {
    bool last = i + 1 == count;
    DWORD set = ICR_ALDIE | ICR_TB;
    if (last) set |= ICR_ACKNAK | (stop ? ICR_STOP : 0u);
    SetControl(i2c, ICR_START | ICR_STOP | ICR_ACKNAK, set);
    if (!WaitForStatus(i2c, ISR_IRF, I2C_READ_POLLS)) return false;
    bytes[i] = static_cast<UCHAR>(READ_REGISTER_ULONG(i2c.idbr) & 0xFFu);
  }
  SetControl(i2c, ICR_STOP | ICR_ACKNAK, 0);
  return true;
}

// Gives the power-manager I2C unit its clock and pins and enables it as bus master.
void SetUpPowerI2c(const PowerI2c& i2c, volatile ULONG* pcfr) {
  ClkLibSetClock(CLOCK_POWER_I2C, 1);
  WRITE_REGISTER_ULONG(pcfr, READ_REGISTER_ULONG(pcfr) | PCFR_PI2C_EN);
  WRITE_REGISTER_ULONG(i2c.icr, 0);
  WRITE_REGISTER_ULONG(i2c.isar, PWRI2C_OWN_ADDRESS);
  WRITE_REGISTER_ULONG(i2c.icr, ICR_SCLE);
  SetControl(i2c, 0, ICR_IUE);
}

// The chip at 0x48 is taken when it names itself 0x10 or 0x19; when it does not answer, or the
// identification cannot be read, the default chip at 0x14 is assumed. Runs once per process.
void DetectChip(const PowerI2c& i2c) {
  UCHAR reg = PMIC_ID_REGISTER;
  UCHAR id = 0;
  bool selected = I2cWrite(i2c, PMIC_SECOND_ADDRESS, &reg, 1, false);
  bool read = I2cRead(i2c, PMIC_SECOND_ADDRESS, &id, 1, true);
  g_pmic.secondKind = selected && read && (id == 0x10u || id == 0x19u) ? 1u : 0u;
  g_pmic.detected = 1;
}

bool MapPowerI2c(PowerI2c* i2c, volatile ULONG** pcfr) {
  const DWORD physical[5] = {PXA27X_PCFR, PWRI2C_IDBR, PWRI2C_ICR, PWRI2C_ISR, PWRI2C_ISAR};
  volatile ULONG** const out[5] = {pcfr, &i2c->idbr, &i2c->icr, &i2c->isr, &i2c->isar};
  return FreqRegisters(TEXT("SetVoltage"), physical, out, 5);
}

}  // namespace

DWORD SetVoltage(DWORD millivolts) {
  if (CurrentGeneration() != FREQ_PXA27X) {
    NKDbgPrintfW(TEXT("SetVoltage Error - not supported on this processor type\n\r"));
    return 0;
  }
  PowerI2c i2c;
  volatile ULONG* pcfr;
  if (!MapPowerI2c(&i2c, &pcfr)) return 0;
  if (!g_pmic.detected) {
    SetUpPowerI2c(i2c, pcfr);
    DetectChip(i2c);
  }

  const DWORD* table = g_pmic.secondKind ? kSecondChipTable : kDefaultChipTable;
  DWORD index = PMIC_TABLE_ENTRIES - 1u;   // above the top: the last entry
  for (DWORD i = 0; i < PMIC_TABLE_ENTRIES; ++i) {
    if (table[i] >= millivolts) {
      index = i;
      break;
    }
  }

  // The transfers' results are not looked at: the chosen voltage is the answer either way.
  if (g_pmic.secondKind) {
    UCHAR voltage[2] = {PMIC_VOLTAGE_REGISTER, static_cast<UCHAR>(index)};
    UCHAR control[2] = {PMIC_CONTROL_REGISTER, PMIC_CONTROL_VALUE};
    I2cWrite(i2c, PMIC_SECOND_ADDRESS, voltage, 2, true);
    I2cWrite(i2c, PMIC_SECOND_ADDRESS, control, 2, true);
  } else {
    UCHAR value = static_cast<UCHAR>(index);
    I2cWrite(i2c, PMIC_DEFAULT_ADDRESS, &value, 1, true);
  }
  return table[index];
}
