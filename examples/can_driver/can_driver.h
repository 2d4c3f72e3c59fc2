// A small CAN driver for SJA1000 controllers, as an application on the module would write one: it
// maps a controller, sets up the shared area and a receive ring, has the kernel load and configure
// the Irquen interrupt routine, waits on the routine's logical interrupt, takes frames from the
// ring and clears the flags. Used by the tests and the demo; not one of the module's libraries.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "canisr/canisr.h"
#include "platform/types.h"

namespace candrv {

struct Frame {
  uint32_t identifier = 0;
  bool extended = false;
  bool remote = false;
  uint8_t length = 0;   // data length code as received
  uint8_t data[8] = {};
};

// Large enough for any bus load a driver thread keeps up with, small enough that the ring's
// size in bytes stays far from 32-bit overflow.
constexpr uint32_t kMaxRingEntries = 65536;

struct ControllerOptions {
  int controller = 0;            // which of the board's controllers
  uint32_t ringEntries = 16;     // 2 to kMaxRingEntries; the ring holds one frame less
  uint32_t rxThreshold = 1;      // queued frames that wake the driver
  uint32_t delayCounter = 0;     // kernel-visible address of a free-running counter, or 0
};

struct Wakeup {
  uint32_t flags = 0;            // interrupt flags the routine recorded since the last wake-up
  bool overflow = false;         // the ring dropped frames since they were last taken
  std::vector<Frame> frames;
};

class CanDriver {
 public:
  CanDriver();
  ~CanDriver();
  CanDriver(const CanDriver&) = delete;
  CanDriver& operator=(const CanDriver&) = delete;

  // Sets up a controller and its routine instance; returns its slot (0 to 7), or -1 with nothing
  // left behind.
  int Open(const ControllerOptions& options);
  void Close(int slot);

  // Waits up to timeoutMs for the routine to wake the driver; on a wake-up takes and clears the
  // slot's pending flags. The line stays masked until Acknowledge.
  bool WaitWakeup(int slot, uint32_t timeoutMs, uint32_t* flags);
  void Acknowledge(int slot);
  // Frames queued in the ring, oldest first; frees their entries.
  std::vector<Frame> TakeFrames(int slot);
  // Whether the ring dropped a frame; clears the mark.
  bool TakeOverflow(int slot);
  // One wake-up served in full: wait, flags, frames, overflow, acknowledge.
  bool Service(int slot, uint32_t timeoutMs, Wakeup* out);

  // Controller registers as the driver reaches them, keeping the slot's address shadow.
  uint8_t ReadRegister(int slot, uint8_t index);
  void WriteRegister(int slot, uint8_t index, uint8_t value);

  volatile DWORD* SharedArea() { return shared_; }
  volatile CanRxRing* Ring(int slot);
  DWORD SysIntr(int slot) const;
  HANDLE Routine(int slot) const;
  volatile USHORT* AddressPort(int slot) const;

 private:
  struct Controller;
  Controller* At(int slot) const;
  std::unique_ptr<Controller> controllers_[CANISR_MAX_INSTANCES];
  alignas(4) volatile DWORD shared_[CANISR_SHARED_WORDS];
};

}  // namespace candrv
