// XScale memory controller at 0x48000000: the SDRAM clock dividers of the memory refresh control
// register MDREFR (+0x4), which the CPU frequency library reads and rewrites around a frequency
// change.
//
// Modelled: MDREFR as storage with its reset value (bits 14 K0DB2, 17 K1DB2 and 29 K0DB4 are the
// ones the library reads). Stored only, with no effect: every other register of the block. Not
// modelled: refresh, self-refresh, the SDRAM clocks themselves.
#include "host/soc/stored_registers.h"

namespace vm {
namespace {

constexpr uint32_t MDREFR = 0x4;
// K2FREE, K1FREE, K0FREE, SLFRSH, K2DB2, K1DB2, K0DB2; refresh interval 0.
constexpr soc::ResetValue kResets[] = {{MDREFR, 0x03CA4000u}};

class MemoryController : public soc::StoredRegisterBlock {
 public:
  MemoryController()
      : StoredRegisterBlock("xscale-memory-controller", 0x48000000u, 0x100u, kResets, 1) {}
};

}  // namespace

KV_REGISTER_BLOCK(MemoryController)

}  // namespace vm
