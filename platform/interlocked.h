// The platform's memory barrier and interlocked operations on 32-bit words. Memory that two
// sides share without a lock (an interrupt routine and its driver, two processes, two cores) is
// published and consumed through these: each operation is a full barrier, so stores before it
// are visible to every core before any memory access after it, and the interlocked ones read
// and write their word as one indivisible step.
#ifndef KV_PLATFORM_INTERLOCKED_H
#define KV_PLATFORM_INTERLOCKED_H

#include "platform/types.h"

// Orders every memory access before it before every memory access after it.
KV_PLATFORM_API void MemoryBarrier(void);
// Stores `value` and returns the word's previous value.
KV_PLATFORM_API LONG InterlockedExchange(LONG volatile* target, LONG value);
// Stores `exchange` when the word equals `comparand`; returns the word's previous value either
// way (the store happened when that equals `comparand`).
KV_PLATFORM_API LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange,
                                                LONG comparand);

#endif
