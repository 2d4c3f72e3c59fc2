// A lock that threads of several processes take through shared memory, and that survives the
// death of its owner.
//
// The lock is a plain record (zero = free, no constructor needed) placed in memory that every
// process maps, such as the module's segment. It is owned by one thread at a time and counts that
// thread's recursive acquisitions. The owner's identity is recorded beside the lock word: process
// id, thread id and the thread's start time from /proc (the process's own start time for its main
// thread), so that a recycled id is not mistaken for the owner. A waiter looks at that identity
// while it waits; when the owning thread or its process has gone, the waiter takes the lock over
// and is told that it was abandoned.
//
// It relies only on the plain futex calls (FUTEX_WAIT with a time-out, FUTEX_WAKE) and on /proc,
// not on robust futex lists or on reading other processes' memory, so it works the same under
// user-mode emulation. Waits sleep on the futex in slices of at most kProcessLockCheckMs between
// liveness checks.
#pragma once

#include <cstdint>

#include "host/vmodule.h"

namespace vm {

struct ProcessLock {
  uint32_t word;         // owner's thread id, bit 31 set while others may be waiting; 0 = free
  uint32_t ownerPid;     // the identity of the owner that last recorded it (see identityChanges)
  uint32_t ownerTid;
  uint32_t recursion;    // acquisitions by the owning thread not yet released
  uint64_t ownerStart;   // the owning thread's start time (clock ticks since the host booted)
  // Odd while a new owner records its identity: a waiter takes pid, tid and start time only
  // between two equal, even values, never a mix of two owners' identities.
  uint32_t identityChanges;
  uint32_t reserved;
};
static_assert(sizeof(ProcessLock) == 32, "ProcessLock is a fixed 32-byte record");

enum class LockWait {
  Acquired,   // the caller owns the lock (again, for a recursive acquisition)
  Abandoned,  // the caller owns the lock; its previous owner died holding it
  TimedOut,   // the bound passed; the caller does not own it
};

constexpr uint32_t kProcessLockForever = 0xFFFFFFFFu;  // no bound (liveness is still checked)
constexpr uint32_t kProcessLockCheckMs = 10;

// Takes the lock, waiting at most `timeoutMs` (kProcessLockForever: no bound). A bound of 0 tries
// once (and still takes over from a dead owner).
KV_HOST_API LockWait AcquireProcessLock(ProcessLock* lock, uint32_t timeoutMs);
// Counts one acquisition of the calling thread less and frees the lock at the last one. False
// (nothing changed) when the calling thread does not own it.
KV_HOST_API bool ReleaseProcessLock(ProcessLock* lock);
// Whether the calling thread owns the lock.
KV_HOST_API bool ProcessLockOwnedByCaller(const ProcessLock* lock);

// Identity of a thread of this host: what the lock records, and a liveness test on it.
struct ThreadIdentity {
  uint32_t pid = 0;
  uint32_t tid = 0;
  uint64_t start = 0;         // the thread's start time; 0 when /proc could not tell it
  uint64_t processStart = 0;  // the process's start time; 0 when /proc could not tell it
};
KV_HOST_API ThreadIdentity CallingThreadIdentity();
// Whether the process `pid` still runs and started at `processStart` (0: not compared).
KV_HOST_API bool ProcessAlive(uint32_t pid, uint64_t processStart);
// Whether the thread still runs and started at `start` (0: not compared).
KV_HOST_API bool ThreadAlive(uint32_t pid, uint32_t tid, uint64_t start);

}  // namespace vm
