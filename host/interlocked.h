// The host's side of the platform's barrier and interlocked operations, for tests: an observer
// that sees each operation just before it takes effect, so a test can stand in for the other side
// of a lock-free exchange at exactly that moment (a driver clearing a word between an interrupt
// routine's read and its interlocked update, for instance).
#pragma once

#include "host/vmodule.h"
#include "platform/types.h"

namespace vm {

enum class InterlockedOp { Barrier, Exchange, CompareExchange };

// `target` is null for a barrier. The observer runs on the thread that calls the operation; the
// observer's own calls of the operations are not observed.
using InterlockedObserver = void (*)(InterlockedOp op, volatile LONG* target, void* context);
KV_HOST_API void SetInterlockedObserver(InterlockedObserver observer, void* context);

}  // namespace vm
