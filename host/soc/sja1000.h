// The board's SJA1000 CAN controllers (PeliCAN mode), for tests and the demo: where they sit, and
// the bus side of them, which puts received frames into a controller and raises its events.
#pragma once

#include <cstdint>
#include <vector>

#include "host/vmodule.h"

namespace vm {

constexpr int kSja1000Count = 2;
// Controller n: address port at its base, data port 4 bytes above it unless rewired; interrupt
// on a GPIO line of the board.
constexpr uint32_t Sja1000Base(int controller) { return 0x0C000000u + 0x100u * controller; }
constexpr uint32_t Sja1000Irq(int controller) { return 74u + controller; }

struct CanBusFrame {
  uint32_t identifier = 0;
  bool extended = false;
  bool remote = false;
  uint8_t dlc = 0;     // 0 to 15; a data frame carries min(dlc, 8) bytes
  uint8_t data[8] = {};
};

// A frame arrives from the bus. False when the controller does not take it: in reset mode or not
// in PeliCAN mode (ignored), or its receive FIFO has no room (data overrun).
KV_HOST_API bool Sja1000Receive(int controller, const CanBusFrame& frame);
// Raises interrupt events: 0x02 transmit, 0x04 error warning, 0x08 data overrun (and 0x10 to 0x80,
// the wake-up, error-passive, arbitration-lost and bus-error interrupts). Each is latched only
// when its interrupt enable bit is set, as on the chip.
KV_HOST_API void Sja1000RaiseEvents(int controller, uint8_t interruptBits);
// The debugger probe's view, without the side effects of a read (register index 0 to 127).
KV_HOST_API uint8_t Sja1000PeekRegister(int controller, uint8_t index);
KV_HOST_API uint16_t Sja1000AddressLatch(int controller);
KV_HOST_API uint32_t Sja1000FifoFreeBytes(int controller);
// The last 32 frames the controller carried (taken from the bus into its FIFO, or sent from its
// transmit buffer), oldest first.
struct CanCarriedFrame {
  uint64_t ns = 0;       // module time
  bool sent = false;
  CanBusFrame frame;
};
KV_HOST_API std::vector<CanCarriedFrame> Sja1000RecentFrames(int controller);
// Board wiring of the data port, in 16-bit units above the address port (2 at reset).
KV_HOST_API void Sja1000SetDataPortOffset(int controller, uint32_t units);

}  // namespace vm
