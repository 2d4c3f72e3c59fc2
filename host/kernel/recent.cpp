// The module's recent history, kept in its shared segment so that any process attached to the
// module (a monitor among them) sees it: the last debug output of every process and the last
// entries of their traces. Each process's full trace and debug output stay its own (log.cpp).
//
// The trace tail is a ring of fixed-size slots that writers fill without a lock (take a number,
// mark the slot empty, fill it, stamp it with the number), so tracing costs the module's
// processes no lock; a reader takes a slot only when its stamp is the number it expects. The
// debug tail is a byte ring written under the segment's state lock (debug output is a slow path).
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "host/kernel/kernel.h"

namespace vm {
namespace kernel {
namespace {

constexpr uint32_t kRecentTraceSlots = 256;    // power of two; small enough to stay in the cache
constexpr uint32_t kRecentDebugBytes = 16384;  // power of two
constexpr char kRecordName[] = "module recent history";

struct RecentSlot {
  uint32_t stamp;      // number + 1 of the entry it holds; 0 while written
  uint32_t kindWidth;  // kind << 8 | width
  uint32_t address;
  uint32_t value;
  uint32_t pid;
  char detail[44];     // the start of a kernel call's or gate request's text
};
static_assert(sizeof(RecentSlot) == 64, "one slot per cache line");

struct RecentHistory {
  uint32_t traceNext;   // number of the next trace entry
  uint32_t pad[15];
  RecentSlot slots[kRecentTraceSlots];
  uint64_t debugWritten;   // bytes of debug output so far; the ring holds the last of them
  char debug[kRecentDebugBytes];
};

// The record of the module this process maps, found when it maps one: the trace is written
// from places that may hold the state lock, which a look-up by name would take.
std::atomic<RecentHistory*> g_history{nullptr};
RecentHistory* History() { return g_history.load(std::memory_order_acquire); }

// The process id, read once per process (and again in a forked child).
uint32_t g_pid = 0;
void ForgetPid() { g_pid = 0; }
uint32_t Pid() {
  if (!g_pid) {
    static int registered = pthread_atfork(nullptr, nullptr, ForgetPid);
    (void)registered;
    g_pid = uint32_t(getpid());
  }
  return g_pid;
}

}  // namespace

void BindRecentHistory(bool mapped) {
  g_history.store(mapped ? State<RecentHistory>(kRecordName) : nullptr, std::memory_order_release);
}

void RecordRecentTrace(uint32_t kind, uint32_t address, uint32_t value, unsigned width,
                       const std::string* detail) {
  RecentHistory* h = History();
  if (!h) return;
  uint32_t n = __atomic_fetch_add(&h->traceNext, 1u, __ATOMIC_RELAXED);
  RecentSlot& s = h->slots[n & (kRecentTraceSlots - 1)];
  __atomic_store_n(&s.stamp, 0u, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_RELEASE);
  s.kindWidth = kind << 8 | (width & 0xFFu);
  s.address = address;
  s.value = value;
  s.pid = Pid();
  if (detail) {
    size_t len = detail->size() < sizeof s.detail - 1 ? detail->size() : sizeof s.detail - 1;
    std::memcpy(s.detail, detail->data(), len);
    s.detail[len] = 0;
  } else {
    s.detail[0] = 0;
  }
  __atomic_store_n(&s.stamp, n + 1, __ATOMIC_RELEASE);
}

void RecordRecentDebug(const std::string& text) {
  RecentHistory* h = History();
  if (!h || text.empty()) return;
  StateLock lock;
  size_t from = text.size() > kRecentDebugBytes ? text.size() - kRecentDebugBytes : 0;
  for (size_t i = from; i < text.size(); ++i)
    h->debug[(h->debugWritten + (i - from)) & (kRecentDebugBytes - 1)] = text[i];
  h->debugWritten += text.size() - from;
}

}  // namespace kernel

using namespace kernel;

std::vector<RecentTraceEntry> RecentTrace() {
  std::vector<RecentTraceEntry> out;
  RecentHistory* h = History();
  if (!h) return out;
  uint32_t end = __atomic_load_n(&h->traceNext, __ATOMIC_ACQUIRE);
  uint32_t begin = end > kRecentTraceSlots ? end - kRecentTraceSlots : 0;
  out.reserve(end - begin);
  for (uint32_t n = begin; n != end; ++n) {
    const RecentSlot& s = h->slots[n & (kRecentTraceSlots - 1)];
    if (__atomic_load_n(&s.stamp, __ATOMIC_ACQUIRE) != n + 1) continue;  // being written
    RecentTraceEntry e;
    e.kind = TraceEntry::Kind(s.kindWidth >> 8);
    e.width = s.kindWidth & 0xFFu;
    e.address = s.address;
    e.value = s.value;
    e.pid = s.pid;
    e.detail.assign(s.detail, strnlen(s.detail, sizeof s.detail));
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&s.stamp, __ATOMIC_RELAXED) != n + 1) continue;  // overwritten meanwhile
    out.push_back(std::move(e));
  }
  return out;
}

std::string RecentDebugOutput() {
  RecentHistory* h = History();
  if (!h) return std::string();
  StateLock lock;
  uint64_t written = h->debugWritten;
  uint32_t held = written < kRecentDebugBytes ? uint32_t(written) : kRecentDebugBytes;
  std::string out(held, '\0');
  for (uint32_t i = 0; i < held; ++i)
    out[i] = h->debug[(written - held + i) & (kRecentDebugBytes - 1)];
  return out;
}

}  // namespace vm
