// The platform's memory barrier and interlocked operations. Each is a sequentially consistent
// atomic step: a full barrier on every core. On ARMv4T, which has no exclusive loads and stores,
// the compiler turns the 32-bit builtins into the C runtime's kernel-assisted helpers; 64-bit
// atomics (none here) would need libatomic there.
#include "host/interlocked.h"

#include "platform/interlocked.h"

namespace vm {
namespace {

struct Observer {
  InterlockedObserver call;
  void* context;
};
Observer g_observer;
thread_local bool t_observing;

// Lets the test's observer run once per operation, never from inside itself.
void Observe(InterlockedOp op, volatile LONG* target) {
  InterlockedObserver call = __atomic_load_n(&g_observer.call, __ATOMIC_ACQUIRE);
  if (!call || t_observing) return;
  t_observing = true;
  call(op, target, __atomic_load_n(&g_observer.context, __ATOMIC_ACQUIRE));
  t_observing = false;
}

}  // namespace

void SetInterlockedObserver(InterlockedObserver observer, void* context) {
  __atomic_store_n(&g_observer.call, static_cast<InterlockedObserver>(nullptr), __ATOMIC_RELEASE);
  __atomic_store_n(&g_observer.context, context, __ATOMIC_RELEASE);
  __atomic_store_n(&g_observer.call, observer, __ATOMIC_RELEASE);
}

}  // namespace vm

void MemoryBarrier(void) {
  vm::Observe(vm::InterlockedOp::Barrier, nullptr);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

LONG InterlockedExchange(LONG volatile* target, LONG value) {
  vm::Observe(vm::InterlockedOp::Exchange, target);
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand) {
  vm::Observe(vm::InterlockedOp::CompareExchange, destination);
  LONG previous = comparand;
  __atomic_compare_exchange_n(destination, &previous, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return previous;
}
