// The cross-process lock with real processes: mutual exclusion, recursion per thread, bounded
// waits, and a holder killed with SIGKILL or a thread that exits while holding it.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "host/sync/process_lock.h"

namespace {

// Tries the lock between threads and forked processes through one Shared block in memory that
// children inherit, so both sides work on the same lock word and counter. MapShared therefore has
// to run before fork. One side takes the lock and then releases it, exits or is killed, and the
// test checks whether another caller gets Acquired, TimedOut or Abandoned. Children report by exit
// code, which WaitChild collects.
struct Shared {
  vm::ProcessLock lock;
  uint32_t counter;
};

Shared* MapShared() {
  // Anonymous memory starts as zeros and the lock gets no set-up call, so an all-zero lock has to
  // mean a free one.
  void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(p, MAP_FAILED);
  return static_cast<Shared*>(p);
}

// Waits for a child with a bound, so that a broken lock fails the test instead of hanging it.
int WaitChild(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// The count of the owning thread goes 1, 2, 1, 0, and a second thread probes it at 2, 1 and 0.
// Just the last probe may get the lock.
TEST(ProcessLock, RecursiveForItsThreadAndBoundedForOthers) {
  Shared* s = MapShared();
  ASSERT_EQ(vm::AcquireProcessLock(&s->lock, 0), vm::LockWait::Acquired);
  ASSERT_EQ(vm::AcquireProcessLock(&s->lock, 0), vm::LockWait::Acquired);
  EXPECT_TRUE(vm::ProcessLockOwnedByCaller(&s->lock));

  vm::LockWait other = vm::LockWait::Acquired;
  bool otherReleased = true;
  // The thread is joined in the same statement, so its results are complete before they are read.
  std::thread([&] {
    other = vm::AcquireProcessLock(&s->lock, 30);
    otherReleased = vm::ReleaseProcessLock(&s->lock);
  }).join();
  EXPECT_EQ(other, vm::LockWait::TimedOut);
  EXPECT_FALSE(otherReleased) << "a thread that does not own the lock released it";

  EXPECT_TRUE(vm::ReleaseProcessLock(&s->lock));
  std::thread([&] { other = vm::AcquireProcessLock(&s->lock, 0); }).join();
  EXPECT_EQ(other, vm::LockWait::TimedOut) << "one release of two freed the lock";

  EXPECT_TRUE(vm::ReleaseProcessLock(&s->lock));
  EXPECT_FALSE(vm::ReleaseProcessLock(&s->lock));
  std::thread([&] {
    other = vm::AcquireProcessLock(&s->lock, 0);
    vm::ReleaseProcessLock(&s->lock);
  }).join();
  EXPECT_EQ(other, vm::LockWait::Acquired);
  munmap(s, sizeof *s);
}

TEST(ProcessLock, ExcludesAcrossProcesses) {
  Shared* s = MapShared();
  constexpr int kChildren = 4, kRounds = 3000;
  pid_t pids[kChildren];
  for (int c = 0; c < kChildren; ++c) {
    pids[c] = fork();
    ASSERT_GE(pids[c], 0);
    if (pids[c] == 0) {
      for (int i = 0; i < kRounds; ++i) {
        // Exit code 2 means the lock was not acquired within 10 seconds, 3 that its owner could
        // not release it. _exit keeps the child from running on into the parent's part of the
        // test.
        if (vm::AcquireProcessLock(&s->lock, 10000) != vm::LockWait::Acquired) _exit(2);
        uint32_t v = s->counter;   // a torn read-modify-write shows as a lost increment
        // Yielding between the read and the write gives the other children a chance to run, so
        // missing exclusion is likely to show.
        sched_yield();
        s->counter = v + 1;
        if (!vm::ReleaseProcessLock(&s->lock)) _exit(3);
      }
      _exit(0);
    }
  }
  for (pid_t p : pids) EXPECT_EQ(WaitChild(p), 0);
  // Four children with 3000 rounds give 12000; a lost increment leaves less.
  EXPECT_EQ(s->counter, uint32_t(kChildren * kRounds));
  EXPECT_EQ(s->lock.word, 0u);
  munmap(s, sizeof *s);
}

TEST(ProcessLock, HolderKilledLeavesItAbandonedToOneWaiter) {
  Shared* s = MapShared();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    vm::AcquireProcessLock(&s->lock, 0);
    vm::AcquireProcessLock(&s->lock, 0);  // held twice: the take-over must not inherit the count
    char c = 1;
    (void)!write(ready[1], &c, 1);
    for (;;) pause();
  }
  char c;
  // Waits until the child has the lock; without this the timed attempt below could win it.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(vm::AcquireProcessLock(&s->lock, 50), vm::LockWait::TimedOut) << "the holder lives";

  ASSERT_EQ(kill(child, SIGKILL), 0);
  // The dead child is not reaped yet (a zombie still has its /proc entry): two waiters race.
  vm::LockWait results[2];
  bool owned[2];
  // The first owner holds the lock for 20 ms, so the other has to go through a real wait and then
  // get a normal hand-over, not a second Abandoned.
  auto waiter = [&](int i) {
    results[i] = vm::AcquireProcessLock(&s->lock, 5000);
    owned[i] = vm::ProcessLockOwnedByCaller(&s->lock);
    if (owned[i]) {
      usleep(20000);
      vm::ReleaseProcessLock(&s->lock);
    }
  };
  std::thread a(waiter, 0);
  std::thread b(waiter, 1);
  a.join();
  b.join();
  EXPECT_TRUE(owned[0] && owned[1]);
  int abandoned = (results[0] == vm::LockWait::Abandoned) + (results[1] == vm::LockWait::Abandoned);
  int acquired = (results[0] == vm::LockWait::Acquired) + (results[1] == vm::LockWait::Acquired);
  EXPECT_EQ(abandoned, 1) << "exactly one waiter takes the lock over";
  EXPECT_EQ(acquired, 1) << "the other gets it after the first lets go";
  // Each waiter releases once. Had the dead child's count of two been inherited, one release would
  // not have brought the word back to 0.
  EXPECT_EQ(s->lock.word, 0u) << "the take-over started a fresh count of one";
  EXPECT_EQ(WaitChild(child), 128 + SIGKILL);
  close(ready[0]);
  close(ready[1]);
  munmap(s, sizeof *s);
}

TEST(ProcessLock, ThreadThatExitsHoldingItAbandonsIt) {
  Shared* s = MapShared();
  std::thread([&] { vm::AcquireProcessLock(&s->lock, 0); }).join();
  // The process of the dead owner is this one and still runs, so the lock has to check the owning
  // thread and not just its process.
  EXPECT_EQ(vm::AcquireProcessLock(&s->lock, 5000), vm::LockWait::Abandoned);
  EXPECT_TRUE(vm::ReleaseProcessLock(&s->lock));
  munmap(s, sizeof *s);
}

TEST(ProcessLock, IdentityNamesALiveThreadAndNotARecycledOne) {
  vm::ThreadIdentity me = vm::CallingThreadIdentity();
  EXPECT_EQ(me.pid, uint32_t(getpid()));
  EXPECT_NE(me.start, 0u);
  EXPECT_TRUE(vm::ThreadAlive(me.pid, me.tid, me.start));
  EXPECT_TRUE(vm::ProcessAlive(me.pid, me.processStart));
  // The pid and tid are right and the start value is off by one, so the start value alone must
  // tell the threads apart.
  EXPECT_FALSE(vm::ThreadAlive(me.pid, me.tid, me.start + 1)) << "a recycled id is another thread";
  pid_t child = fork();
  if (child == 0) _exit(0);
  EXPECT_EQ(WaitChild(child), 0);
  // WaitChild has reaped the child by now, so it is not even a zombie.
  EXPECT_FALSE(vm::ProcessAlive(uint32_t(child), 0));
}

}  // namespace
