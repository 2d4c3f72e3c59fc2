// The cross-process lock: a futex word holding the owner's thread id, the owner's identity
// beside it, and waits that look at that identity between futex sleeps.
#include "host/sync/process_lock.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace vm {
namespace {

constexpr uint32_t kWaiters = 0x80000000u;
constexpr uint32_t kTidMask = 0x7FFFFFFFu;

uint32_t Load(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
bool Cas(uint32_t* p, uint32_t expected, uint32_t desired) {
  return __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

// Shared (not private) futex operations: the word is in memory that other processes map.
void FutexWait(uint32_t* word, uint32_t expected, uint32_t ms) {
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  syscall(SYS_futex, word, FUTEX_WAIT, expected, &ts, nullptr, 0);
}
void FutexWakeAll(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, 0x7FFFFFFF, nullptr, nullptr, 0); }

uint64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Reads a task's state letter and start time from /proc/<pid>/task/<tid>/stat. That path is
// read from the host's /proc also under user-mode emulation (which answers /proc/self/stat and
// /proc/<own pid>/stat itself), so every process sees the same values for one task.
bool ReadTaskStat(uint32_t pid, uint32_t tid, char* state, uint64_t* start) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/task/%u/stat", pid, tid);
  FILE* f = std::fopen(path, "re");
  if (!f) return false;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');  // the command name may hold blanks and parentheses
  if (!p) return false;
  ++p;
  // Fields after the name: 3 state, ..., 22 start time.
  char st = 0;
  unsigned long long value = 0;
  int field = 3;
  while (*p && field <= 22) {
    while (*p == ' ') ++p;
    if (!*p) break;
    if (field == 3) st = *p;
    if (field == 22) value = std::strtoull(p, nullptr, 10);
    while (*p && *p != ' ') ++p;
    ++field;
  }
  if (field <= 22) return false;
  *state = st;
  *start = value;
  return true;
}

// Bumped in the child of every fork: identities that threads cached before it are the parent's.
// With it, taking and releasing a free lock makes no system call.
std::atomic<uint32_t> g_forkGeneration{0};
void CountFork() { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); }

// The calling thread's identity as last looked up, and the fork generation it belongs to. All
// zero until the first look-up (constant-initialised, so reaching it is a plain load).
// Initial-exec: the host library is loaded with the program.
struct CachedIdentity {
  ThreadIdentity identity;
  uint32_t generation = 0;
};
__attribute__((tls_model("initial-exec"))) thread_local CachedIdentity t_identity;

const ThreadIdentity& LookUpIdentity() {
  // Registered before any identity is cached, so that every fork after a cached look-up counts.
  static const int forkHook = pthread_atfork(nullptr, nullptr, CountFork);
  (void)forkHook;
  CachedIdentity& c = t_identity;
  c.generation = g_forkGeneration.load(std::memory_order_relaxed);
  uint32_t pid = uint32_t(getpid());
  uint32_t tid = uint32_t(syscall(SYS_gettid));
  if (c.identity.pid != pid || c.identity.tid != tid) {  // first use, or a forked child
    ThreadIdentity me;
    me.pid = pid;
    me.tid = tid;
    char state;
    if (!ReadTaskStat(pid, tid, &state, &me.start)) me.start = 0;
    if (!ReadTaskStat(pid, pid, &state, &me.processStart)) me.processStart = 0;
    c.identity = me;
  }
  return c.identity;
}

// The calling thread's identity, kept per thread (and found again in a forked child). A lock
// operation looks it up once.
inline const ThreadIdentity& OwnIdentity() {
  const CachedIdentity& c = t_identity;
  if (c.identity.tid != 0 && c.generation == g_forkGeneration.load(std::memory_order_relaxed))
    return c.identity;
  return LookUpIdentity();
}

inline bool OwnedBy(const ProcessLock* lock, const ThreadIdentity& me) {
  // The start time tells this thread from an exited owner whose thread id it was given again.
  uint32_t current = Load(&lock->word);
  if (!current || lock->recursion == 0) return false;
  return (current & kTidMask) == me.tid && lock->ownerTid == me.tid && lock->ownerPid == me.pid &&
         lock->ownerStart == me.start;
}

// Whether a task with this thread id runs anywhere on the host (thread ids are host-wide).
bool TaskExists(uint32_t tid) { return syscall(SYS_tkill, tid, 0) == 0 || errno == EPERM; }

// Whether the owner of `word` is gone. Its identity is read between two equal, even values of
// identityChanges, and only when its thread id is the word's. While the identity is being
// recorded, the recorder is the word's thread: it is gone only when no task has that id (it died
// half-way through recording).
bool OwnerGone(const ProcessLock* lock, uint32_t word) {
  uint32_t changes = __atomic_load_n(&lock->identityChanges, __ATOMIC_ACQUIRE);
  if (changes & 1) return !TaskExists(word & kTidMask);
  uint32_t tid = __atomic_load_n(&lock->ownerTid, __ATOMIC_RELAXED);
  uint32_t pid = __atomic_load_n(&lock->ownerPid, __ATOMIC_RELAXED);
  uint64_t start = lock->ownerStart;
  std::atomic_thread_fence(std::memory_order_acquire);
  if (__atomic_load_n(&lock->identityChanges, __ATOMIC_RELAXED) != changes) return false;
  if (tid != (word & kTidMask)) return false;
  return !ThreadAlive(pid, tid, start);
}

// Called by the thread that has just taken the word. A count left odd by an owner that died while
// recording stays odd until this record is complete.
inline void RecordOwner(ProcessLock* lock, const ThreadIdentity& me) {
  uint32_t odd = lock->identityChanges | 1u;
  __atomic_store_n(&lock->identityChanges, odd, __ATOMIC_RELAXED);
  std::atomic_thread_fence(std::memory_order_release);
  __atomic_store_n(&lock->ownerPid, me.pid, __ATOMIC_RELAXED);
  lock->ownerStart = me.start;
  lock->recursion = 1;
  __atomic_store_n(&lock->ownerTid, me.tid, __ATOMIC_RELAXED);
  __atomic_store_n(&lock->identityChanges, odd + 1, __ATOMIC_RELEASE);
}

}  // namespace

ThreadIdentity CallingThreadIdentity() { return OwnIdentity(); }

bool ThreadAlive(uint32_t pid, uint32_t tid, uint64_t start) {
  char state;
  uint64_t now;
  if (ReadTaskStat(pid, tid, &state, &now)) {
    if (state == 'Z' || state == 'X' || state == 'x') return false;  // exited, not yet reaped
    return start == 0 || now == start;
  }
  // No /proc entry: either the task is gone, or /proc cannot be read here. Ask the kernel.
  if (syscall(SYS_tgkill, pid, tid, 0) == 0) return true;
  return errno == EPERM;
}

bool ProcessAlive(uint32_t pid, uint64_t processStart) {
  if (pid == 0) return false;
  return ThreadAlive(pid, pid, processStart);
}

namespace {

// Waits for a lock that another thread holds (or that was taken just before the caller's try).
LockWait AcquireHeldLock(ProcessLock* lock, uint32_t timeoutMs, const ThreadIdentity& me) {
  uint32_t tid = me.tid;
  uint32_t current;
  bool forever = timeoutMs == kProcessLockForever;
  uint64_t deadline = forever ? 0 : MonotonicMs() + timeoutMs;
  uint32_t mine = tid;  // with kWaiters once this thread has slept: others may be asleep too
  bool check = timeoutMs == 0;  // liveness is looked at after a slice of waiting, not at once
  for (;;) {
    current = Load(&lock->word);
    if (current == 0) {
      if (Cas(&lock->word, 0, mine)) {
        RecordOwner(lock, me);
        return LockWait::Acquired;
      }
      continue;
    }
    if (check && OwnerGone(lock, current)) {
      // Only one waiter wins the exchange from the dead owner's word.
      if (Cas(&lock->word, current, tid | kWaiters)) {
        RecordOwner(lock, me);
        return LockWait::Abandoned;
      }
      continue;
    }
    uint32_t sleepMs = kProcessLockCheckMs;
    if (!forever) {
      uint64_t now = MonotonicMs();
      if (now >= deadline) return LockWait::TimedOut;
      if (deadline - now < sleepMs) sleepMs = uint32_t(deadline - now);
    }
    if (!(current & kWaiters) && !Cas(&lock->word, current, current | kWaiters)) continue;
    mine = tid | kWaiters;
    FutexWait(&lock->word, current | kWaiters, sleepMs);
    check = true;
  }
}

}  // namespace

LockWait AcquireProcessLock(ProcessLock* lock, uint32_t timeoutMs) {
  const ThreadIdentity& me = OwnIdentity();
  // A free lock is taken at once; one this thread owns is counted once more.
  if (Load(&lock->word) == 0 && Cas(&lock->word, 0, me.tid)) {
    RecordOwner(lock, me);
    return LockWait::Acquired;
  }
  if (OwnedBy(lock, me)) {
    ++lock->recursion;
    return LockWait::Acquired;
  }
  return AcquireHeldLock(lock, timeoutMs, me);
}

bool ReleaseProcessLock(ProcessLock* lock) {
  if (!OwnedBy(lock, OwnIdentity())) return false;
  if (--lock->recursion > 0) return true;
  // The identity stays as it is: a waiter compares it with the word, which no longer names this
  // thread, and the next owner records its own.
  uint32_t old = __atomic_exchange_n(&lock->word, 0u, __ATOMIC_ACQ_REL);
  if (old & kWaiters) FutexWakeAll(&lock->word);
  return true;
}

bool ProcessLockOwnedByCaller(const ProcessLock* lock) { return OwnedBy(lock, OwnIdentity()); }

}  // namespace vm
