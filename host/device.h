// Register models of the SoC's blocks. Each block is one model, one state record in the
// module's shared segment (plain data, so every attached process sees the same hardware), and one
// place that dispatches reads and writes by offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/vmodule.h"

namespace vm {

class RegisterBlock {
 public:
  virtual ~RegisterBlock() = default;
  virtual const char* Name() const = 0;
  virtual uint32_t Base() const = 0;        // physical address of the block
  virtual uint32_t Size() const = 0;        // bytes of register space it answers
  // Hardware reset: called at Boot with the block's state record zeroed.
  virtual void Reset() = 0;
  // An access of `width` bits (8, 16, 32) at `offset` from Base(). Devices advance lazily to
  // NowNs() at the start of every access.
  virtual uint32_t Read(uint32_t offset, unsigned width) = 0;
  virtual void Write(uint32_t offset, uint32_t value, unsigned width) = 0;

  // Whether the kernel holds the device lock around a read or write at `offset`. The defaults
  // (true) serialise every access with every model in every attached process, which is always
  // right. A block answers false for a read only where the read changes nothing (no flag
  // cleared, no FIFO moved, no line or time changed) and takes whole aligned words that writers
  // store whole, so that it may run beside a write; and, for a read or a write, where the model
  // serialises what it touches itself (it takes LockDeviceState or a lock in its own state).
  virtual bool ReadNeedsDeviceLock(uint32_t offset) const { return true; }
  virtual bool WriteNeedsDeviceLock(uint32_t offset) const { return true; }
};

// Adds a block to the module's address map. Blocks are created once per process (see
// KV_REGISTER_BLOCK) and live until exit.
KV_HOST_API void AddRegisterBlock(RegisterBlock* block);
KV_HOST_API RegisterBlock* FindRegisterBlock(uint32_t physical);
// Takes a block out of the map again (a test's own block); the caller still owns it.
KV_HOST_API void RemoveRegisterBlock(RegisterBlock* block);

// Calls `after` after each register write into [base, base + size) by this process, with the
// address written: for a model whose outputs follow other blocks' registers too (the PWM
// outputs follow the clock enables). Added once per process, like blocks; at most 32.
KV_HOST_API void AddWriteObserver(uint32_t base, uint32_t size, void (*after)(uint32_t physical));

// Register models run under the segment's device lock (recursive, shared by all attached
// processes). Host code that changes a model's state from outside an access takes it too.
KV_HOST_API void LockDeviceState();
KV_HOST_API void UnlockDeviceState();

// A block's state record in the shared segment: `size` bytes, zeroed at Boot, found again by name
// in a process that attaches. The pointer stays valid until the next Boot.
KV_HOST_API void* SegmentState(const char* name, size_t size);
template <class T>
T* State(const char* name) {
  return static_cast<T*>(SegmentState(name, sizeof(T)));
}

// A block reports misuse by the code under test here (it is not a crash).
KV_HOST_API void ReportGuestError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Interrupt lines of the module's interrupt controller. A block raises or lowers its line;
// the kernel runs the interrupt routines chained onto it.
KV_HOST_API void SetInterruptLine(uint32_t line, bool asserted);

// Host pointer to physical RAM [physical, physical + size), or null when it is not all RAM.
KV_HOST_API void* PhysToHost(uint32_t physical, uint32_t size);

// Creates one instance of a block type per process and adds it to the map.
#define KV_REGISTER_BLOCK(Type)                                    \
  namespace {                                                      \
  struct Type##Registrar {                                         \
    Type##Registrar() { ::vm::AddRegisterBlock(new Type()); }      \
  } g_##Type##Registrar;                                           \
  }

}  // namespace vm
