// The clock configuration word: read, applied and turned into frequencies, on PXA27x and PXA3xx.
#include "core/core.h"
#include "freq/access.h"
#include "freq/registers.h"
#include "freq/tempra.h"
#include "platform/kernel.h"
#include "platform/registers.h"

#define MHZ 1000000u
#define OSC_HZ 13000000u   // run frequency = L × 13 MHz

namespace {

DWORD Field(DWORD word, DWORD shift, DWORD mask) { return (word >> shift) & mask; }

// ---- PXA27x

struct Pxa27xRegs {
  volatile ULONG* cccr;
  volatile ULONG* ccsr;
  volatile ULONG* mdrefr;
};

bool MapPxa27x(LPCWSTR exportName, Pxa27xRegs* r) {
  // The two arrays pair up by position, so a register added to one needs its pointer at the same
  // index in the other.
  const DWORD physical[3] = {PXA27X_CCCR, PXA27X_CCSR, PXA27X_MDREFR};
  volatile ULONG** const out[3] = {&r->cccr, &r->ccsr, &r->mdrefr};
  return FreqRegisters(exportName, physical, out, 3);
}

// L and 2N come from the status register, so they are the values in effect rather than those last
// requested; 2N moves from bit 7 to bit 5. CCSR 0x310 (2N = 6, L = 16) becomes 0x0D0.
DWORD GetFreqPxa27x(const Pxa27xRegs& r) {
  DWORD word = 0;
  if (READ_REGISTER_ULONG(r.cccr) & CCCR_A) word |= FREQ27_ALT_MEMORY;
  DWORD mdrefr = READ_REGISTER_ULONG(r.mdrefr);
  if (mdrefr & MDREFR_K0DB2) word |= FREQ27_SDCLK0_DIV2;
  if (mdrefr & MDREFR_K1DB2) word |= FREQ27_SDCLK1_DIV2;
  if (mdrefr & MDREFR_K0DB4) word |= FREQ27_SDCLK0_DIV4;
  DWORD ccsr = READ_REGISTER_ULONG(r.ccsr);
  word |= Field(ccsr, CCCR_2N_SHIFT, FREQ27_2N_MASK) << FREQ27_2N_SHIFT;
  word |= ccsr & FREQ27_L_MASK;
  DWORD clkcfg = ReadClockConfigRegister();
  if (clkcfg & CLKCFG_B) word |= FREQ27_FAST_BUS;
  if (clkcfg & CLKCFG_HT) word |= FREQ27_HALF_TURBO;
  if (clkcfg & CLKCFG_T) word |= FREQ27_TURBO;
  return word;
}

// The fields whose change needs a frequency change sequence: L, 2N and the alternate memory clock.
#define FREQ27_CHANGE_FIELDS \
  (FREQ27_L_MASK | (FREQ27_2N_MASK << FREQ27_2N_SHIFT) | FREQ27_ALT_MEMORY)

void SetFreqPxa27x(const Pxa27xRegs& r, DWORD word) {
  DWORD current = GetFreqPxa27x(r);

  // Turbo, half-turbo and fast bus take effect with this write alone.
  DWORD clkcfg = ReadClockConfigRegister() & ~(CLKCFG_F | CLKCFG_T | CLKCFG_HT | CLKCFG_B);
  if (word & FREQ27_TURBO) clkcfg |= CLKCFG_T;
  if (word & FREQ27_HALF_TURBO) clkcfg |= CLKCFG_HT;
  if (word & FREQ27_FAST_BUS) clkcfg |= CLKCFG_B;
  WriteClockConfigRegister(clkcfg);

  // SDRAM clock 1 runs divided by two through the change.
  WRITE_REGISTER_ULONG(r.mdrefr, READ_REGISTER_ULONG(r.mdrefr) | MDREFR_K1DB2);
  DWORD mdrefr = READ_REGISTER_ULONG(r.mdrefr);

  // XOR leaves the differing bits, and the mask drops those that need no sequence: 0x2D0 against
  // 0x0D0 differs only in turbo (0x200), so the sequence is skipped.
  if ((word ^ current) & FREQ27_CHANGE_FIELDS) {
    DWORD cccr = (READ_REGISTER_ULONG(r.cccr) & CCCR_KEEP) | (word & FREQ27_L_MASK) |
                 (Field(word, FREQ27_2N_SHIFT, FREQ27_2N_MASK) << CCCR_2N_SHIFT) |
                 ((word & FREQ27_ALT_MEMORY) ? CCCR_A : 0u);
    WRITE_REGISTER_ULONG(r.cccr, cccr);
    // CCCR has to hold the new values before F starts the change; the read-modify-write keeps the
    // T, HT and B bits set above.
    WriteClockConfigRegister(ReadClockConfigRegister() | CLKCFG_F);
    WRITE_REGISTER_ULONG(r.mdrefr, mdrefr);
  }

  // Runs with or without a change sequence, since K1DB2 was set unconditionally above; a word that
  // asks for the division simply leaves it set.
  if (!(word & FREQ27_SDCLK1_DIV2))
    WRITE_REGISTER_ULONG(r.mdrefr, READ_REGISTER_ULONG(r.mdrefr) & ~MDREFR_K1DB2);
}

// ---- PXA3xx

struct Pxa3xxRegs {
  volatile ULONG* accr;
  volatile ULONG* acsr;
  volatile ULONG* memclkcfg;
};

bool MapPxa3xx(LPCWSTR exportName, Pxa3xxRegs* r) {
  const DWORD physical[3] = {PXA3XX_ACCR, PXA3XX_ACSR, PXA3XX_MEMCLKCFG};
  volatile ULONG** const out[3] = {&r->accr, &r->acsr, &r->memclkcfg};
  return FreqRegisters(exportName, physical, out, 3);
}

// All but the data-flash divider is taken from the status register and repacked: ACSR 0x8210 (HSS
// = 2, XN = 2, L = 16) contributes 0x20050.
DWORD GetFreqPxa3xx(const Pxa3xxRegs& r) {
  DWORD acsr = READ_REGISTER_ULONG(r.acsr);
  DWORD word = (Field(acsr, ACCR_XN_SHIFT, 7u) << FREQ3_N_SHIFT) | (acsr & FREQ3_L_MASK) |
               (Field(acsr, ACCR_DMCFS_SHIFT, 3u) << FREQ3_DMCFS_SHIFT) |
               (Field(acsr, ACCR_HSS_SHIFT, 3u) << FREQ3_HSS_SHIFT) |
               (Field(acsr, ACCR_SFLFS_SHIFT, 3u) << FREQ3_SFLFS_SHIFT) |
               (Field(acsr, ACCR_SMCFS_SHIFT, 7u) << FREQ3_SMCFS_SHIFT);
  DWORD memclkcfg = READ_REGISTER_ULONG(r.memclkcfg);
  word |= Field(memclkcfg, MEMCLKCFG_DFCLKDIV_SHIFT, 7u) << FREQ3_DFCLKDIV_SHIFT;
  return word;
}

// Waits until ACSR agrees with `written` under `mask`. The change normally arrives within a few
// reads; a status that never follows makes the wait give up after ACSR_WAIT_POLLS reads with a
// message instead of holding the caller forever.
bool WaitForStatus(const Pxa3xxRegs& r, DWORD written, DWORD mask) {
  DWORD acsr = 0;
  for (DWORD i = 0; i < ACSR_WAIT_POLLS; ++i) {
    acsr = READ_REGISTER_ULONG(r.acsr);
    // Only the fields under the mask are compared, so other status bits may differ without
    // prolonging the wait.
    if ((acsr & mask) == (written & mask)) return true;
  }
  NKDbgPrintfW(TEXT("SetFreq Error - clock status 0x%08X did not follow configuration 0x%08X ")
                   TEXT("(mask 0x%08X) after %u reads\n\r"),
               acsr, written, mask, ACSR_WAIT_POLLS);
  return false;
}

// Changes the bus clocks first, and the core only after the status confirms them. A new L rewrites
// L and N together, a new N alone goes through the turbo write, and equal values leave the core as
// it is.
void SetFreqPxa3xx(const Pxa3xxRegs& r, DWORD word) {
  DWORD current = GetFreqPxa3xx(r);

  // Bus and memory clocks, always.
  DWORD accr = (READ_REGISTER_ULONG(r.acsr) & ~ACCR_BUS_FIELDS) |
               (Field(word, FREQ3_HSS_SHIFT, 3u) << ACCR_HSS_SHIFT) |
               (Field(word, FREQ3_SFLFS_SHIFT, 3u) << ACCR_SFLFS_SHIFT) |
               (Field(word, FREQ3_SMCFS_SHIFT, 7u) << ACCR_SMCFS_SHIFT);
  WRITE_REGISTER_ULONG(r.accr, accr);
  if (!WaitForStatus(r, accr, ACCR_BUS_FIELDS)) return;

  DWORD l = word & FREQ3_L_MASK;
  DWORD n = Field(word, FREQ3_N_SHIFT, FREQ3_N_MASK);
  if (l != (current & FREQ3_L_MASK)) {
    accr = (READ_REGISTER_ULONG(r.accr) & ~ACCR_CORE_FIELDS) | l | (n << ACCR_XN_SHIFT);
    WRITE_REGISTER_ULONG(r.accr, accr);
    WriteClockConfigRegister(XCLKCFG_CHANGE);
    WaitForStatus(r, accr, ACCR_CORE_FIELDS);
  } else if (n != Field(current, FREQ3_N_SHIFT, FREQ3_N_MASK)) {
    accr = (READ_REGISTER_ULONG(r.accr) & ~ACCR_XN_FIELD) | (n << ACCR_XN_SHIFT);
    WRITE_REGISTER_ULONG(r.accr, accr);
    WriteClockConfigRegister(XCLKCFG_TURBO);
    if (!WaitForStatus(r, accr, ACCR_XN_FIELD)) return;
    WRITE_REGISTER_ULONG(r.memclkcfg,
                         (Field(word, FREQ3_DFCLKDIV_SHIFT, 7u) << MEMCLKCFG_DFCLKDIV_SHIFT) |
                             MEMCLKCFG_LOW_BITS);
  }
}

// ---- Frequencies of a word

// Unsigned 32-bit throughout, in Hz.
void Pxa27xFrequencies(DWORD word, DWORD out[7]) {
  // Worked case, L = 16 and 2N = 6: run is 208 MHz and turbo 104 × 6 = 624 MHz, or 312 with
  // half-turbo; the bus is 208 MHz with fast bus, otherwise 104.
  DWORD l = word & FREQ27_L_MASK;
  DWORD run = l * OSC_HZ;
  // run / 2 × 2N is exact (run is even) and cannot wrap for any 5-bit L and 4-bit 2N.
  DWORD turbo = (run / 2u) * Field(word, FREQ27_2N_SHIFT, FREQ27_2N_MASK);
  if (word & FREQ27_HALF_TURBO) turbo /= 2u;
  DWORD bus = (word & FREQ27_FAST_BUS) ? run : run / 2u;
  DWORD memory = bus;
  // Without the alternate clock the divisor grows with L, as the two tests accumulate: 1 up to 10,
  // 2 for 11 to 20, 4 from 21.
  if (!(word & FREQ27_ALT_MEMORY)) {
    if (l > 10u) memory /= 2u;
    if (l > 20u) memory /= 2u;
  }
  // Same scheme with other limits: divided by 1 up to L = 7, by 2 up to 16, by 4 above, so L = 24
  // gives 312 / 4 = 78 MHz.
  DWORD lcd = run;
  if (l > 7u) lcd /= 2u;
  if (l > 16u) lcd /= 2u;
  out[0] = (word & FREQ27_TURBO) ? turbo : run;
  out[1] = run;
  out[2] = bus;
  out[3] = memory;
  out[4] = (word & FREQ27_SDCLK1_DIV2) ? memory / 2u : memory;
  out[5] = bus;
  out[6] = lcd;
}

// Indexed by the HSS and the SFLFS selector; both are masked to two bits, which keeps the index
// within the four entries.
const DWORD kPxa3xxBus[4] = {104u * MHZ, 156u * MHZ, 208u * MHZ, 312u * MHZ};

DWORD Pxa3xxStaticMemoryController(DWORD select) {
  switch (select) {
    case 0: return 78u * MHZ;
    case 2: return 104u * MHZ;
    case 5: return 208u * MHZ;
    default: return 0;
  }
}

DWORD Pxa3xxDynamicMemory(DWORD select) {
  switch (select) {
    case 0: return 26u * MHZ;
    case 1: return 312u * MHZ;
    case 3: return 260u * MHZ;
    default: return 0;
  }
}

void Pxa3xxFrequencies(DWORD word, DWORD out[7]) {
  DWORD run = (word & FREQ3_L_MASK) * OSC_HZ;
  DWORD bus = kPxa3xxBus[Field(word, FREQ3_HSS_SHIFT, 3u)];
  // The data-flash clock: the static memory controller clock shifted right by divider − 1; a
  // divider field of 0 counts as a shift of 255, which leaves nothing.
  DWORD divider = Field(word, FREQ3_DFCLKDIV_SHIFT, 7u);
  DWORD smc = Pxa3xxStaticMemoryController(Field(word, FREQ3_SMCFS_SHIFT, 7u));
  // Fits 32 bits at the largest L (403 MHz) for N up to 10; GetFreqPxa3xx yields at most 7.
  out[0] = run * Field(word, FREQ3_N_SHIFT, FREQ3_N_MASK);
  out[1] = run;
  out[2] = bus;
  // The zero test guards the shift: divider − 1 would wrap to a count far beyond the word's width.
  // Divider 3 on 208 MHz gives 208 >> 2 = 52 MHz.
  out[3] = divider == 0 ? 0u : smc >> (divider - 1u);
  // Three bits are read here while GetFreqPxa3xx fills two, so a selector above 3 comes only from
  // a word built elsewhere, and yields 0.
  out[4] = Pxa3xxDynamicMemory(Field(word, FREQ3_DMCFS_SHIFT, 7u));
  out[5] = kPxa3xxBus[Field(word, FREQ3_SFLFS_SHIFT, 3u)];
  out[6] = bus;
}

}  // namespace

// Returns 0 when the processor is unsupported or a register cannot be mapped. The layout depends
// on the generation, so a word is meaningful only on the generation it was read from.
DWORD GetFreq(void) {
  LPCWSTR name = TEXT("GetFreq");
  switch (CurrentGeneration()) {
    case FREQ_PXA27X: {
      Pxa27xRegs r;
      return MapPxa27x(name, &r) ? GetFreqPxa27x(r) : 0u;
    }
    case FREQ_PXA3XX: {
      Pxa3xxRegs r;
      return MapPxa3xx(name, &r) ? GetFreqPxa3xx(r) : 0u;
    }
    default:
      NKDbgPrintfW(TEXT("GetFreq Error - not supported on this processor type\n\r"));
      return 0;
  }
}

// Returns no status: failures show only as debug messages, and GetFreq tells what took effect.
void SetFreq(DWORD word) {
  LPCWSTR name = TEXT("SetFreq");
  switch (CurrentGeneration()) {
    case FREQ_PXA27X: {
      Pxa27xRegs r;
      if (MapPxa27x(name, &r)) SetFreqPxa27x(r, word);
      return;
    }
    case FREQ_PXA3XX: {
      Pxa3xxRegs r;
      if (MapPxa3xx(name, &r)) SetFreqPxa3xx(r, word);
      return;
    }
    default:
      NKDbgPrintfW(TEXT("SetFreq Error - not supported on this processor type\n\r"));
      return;
  }
}

// Computes from the word alone and touches no clock register, so a configuration can be examined
// before it is applied.
void CalcSystemFreq(DWORD word, DWORD* out1, DWORD* out2, DWORD* out3, DWORD* out4, DWORD* out5,
                    DWORD* out6, DWORD* out7) {
  DWORD f[7] = {0, 0, 0, 0, 0, 0, 0};
  switch (CurrentGeneration()) {
    case FREQ_PXA27X:
      Pxa27xFrequencies(word, f);
      break;
    case FREQ_PXA3XX:
      Pxa3xxFrequencies(word, f);
      break;
    default:
      NKDbgPrintfW(TEXT("CalcSystemFreq Error - not supported on this processor type\n\r"));
      f[1] = (word & FREQ27_L_MASK) * OSC_HZ;   // the run frequency still follows from L
      break;
  }
  DWORD* outs[7] = {out1, out2, out3, out4, out5, out6, out7};
  for (DWORD i = 0; i < 7; ++i)
    if (outs[i] != NULL) *outs[i] = f[i];
}
