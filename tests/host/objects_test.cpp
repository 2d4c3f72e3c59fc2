// Named file mappings and mutexes between real processes (forked children attached to the same
// module), their lifetime, abandonment by a killed owner, and handle duplication into the
// kernel's process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/handles.h"
#include "host/sync/objects.h"
#include "host/vmodule.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"
#include "platform/objects.h"
#include "platform/sync.h"

namespace {

// Checks named mappings, mutexes and duplicated handles against real processes. Child forks a
// process that runs a lambda and sends its result through a pipe; on 0 it stays alive, so the
// parent can look at the shared state while the child still holds its handles, and then kill it.
// WaitChild reaps the child and turns its end into one number. The fixture boots the module before
// a test forks, which is what puts parent and child on the same one.
int WaitChild(pid_t pid) {
  // 2000 polls of 10 ms give the child about 20 seconds; after that it is killed and -1 comes
  // back, a value no exit status can have.
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// A child that runs `body` and then waits to be killed (when it returns true) or exits with
// `body`'s result; the parent reads one byte once the body is done.
template <class Body>
pid_t Child(int* ready, Body body) {
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    int code = body();
    char c = char(code);
    (void)!write(p[1], &c, 1);
    // With code 0 the child keeps its handles, views and ownership until it is killed. Another
    // code ends it, and WaitChild can then return that code.
    if (code == 0) for (;;) pause();
    _exit(code);
  }
  // The parent must drop its own write end, or the read below would block forever when the child
  // dies before it writes. With the end closed, read returns 0 and the result becomes 99.
  close(p[1]);
  char c = 1;
  if (read(p[0], &c, 1) != 1) c = 99;
  close(p[0]);
  *ready = c;
  return pid;
}

class Objects : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::ModuleConfig c;
    // The pid keeps the segments of test programs that run at the same time apart.
    c.segmentName = "kv-objects-" + std::to_string(getpid());
    vm::Boot(c);
  }
  void TearDown() override { vm::Shutdown(); }
};

TEST_F(Objects, MappingIsTheSameBytesInEveryProcessAndLivesWhileMapped) {
  HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1152, u"Shared1");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  auto* mine = static_cast<uint8_t*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(mine, nullptr);
  // Seven bytes include the terminating zero, which the child's strcmp needs.
  std::memcpy(mine, "parent", 7);

  int ready = 0;
  pid_t child = Child(&ready, [] {
    HANDLE c = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1152, u"Shared1");
    if (!c || GetLastError() != ERROR_ALREADY_EXISTS) return 2;
    auto* v = static_cast<char*>(MapViewOfFile(c, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!v || std::strcmp(v, "parent") != 0) return 3;
    std::memcpy(v + 1000, "child", 6);
    return 0;  // killed while it holds the handle and the view
  });
  ASSERT_EQ(ready, 0);
  EXPECT_STREQ(reinterpret_cast<char*>(mine + 1000), "child");
  // This process and the child count once each, through the handles they opened under the same
  // name.
  EXPECT_EQ(vm::NamedObjectState(u"Shared1").processes, 2u);
  kill(child, SIGKILL);
  EXPECT_EQ(WaitChild(child), 128 + SIGKILL);
  EXPECT_EQ(vm::NamedObjectState(u"Shared1").processes, 1u) << "a killed process stops counting";

  // The handle goes; the view keeps the object.
  uint32_t generation = vm::NamedObjectState(u"Shared1").generation;
  // The view is still mapped here, so the object has to outlive its last handle. The first unmap
  // drops the last reference; the second finds no view at that address and fails.
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(vm::NamedObjectState(u"Shared1").exists);
  EXPECT_TRUE(UnmapViewOfFile(mine));
  EXPECT_FALSE(UnmapViewOfFile(mine));
  EXPECT_FALSE(vm::NamedObjectState(u"Shared1").exists);

  HANDLE again = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1152, u"Shared1");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS)) << "created afresh";
  // The name is the same but the generation is not, so this is a new object and not the old one
  // brought back.
  EXPECT_NE(vm::NamedObjectState(u"Shared1").generation, generation);
  auto* fresh = static_cast<uint8_t*>(MapViewOfFile(again, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(fresh, nullptr);
  // The old object held text at offsets 0 and 1000; reading all 1152 bytes shows that neither came
  // through.
  for (int i = 0; i < 1152; ++i) ASSERT_EQ(fresh[i], 0) << "byte " << i;
  UnmapViewOfFile(fresh);
  CloseHandle(again);
}

// The child is the sole holder and dies without closing anything. The create that follows must
// notice this and report a new, zeroed object, not ERROR_ALREADY_EXISTS.
TEST_F(Objects, KilledLastHolderLeavesTheNameFree) {
  int ready = 0;
  pid_t child = Child(&ready, [] {
    HANDLE c = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Alone");
    auto* v = static_cast<char*>(MapViewOfFile(c, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!v) return 2;
    std::memcpy(v, "left behind", 12);
    return 0;
  });
  ASSERT_EQ(ready, 0);
  kill(child, SIGKILL);
  WaitChild(child);
  HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Alone");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  auto* v = static_cast<char*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[0], 0);
  UnmapViewOfFile(v);
  CloseHandle(h);
}

TEST_F(Objects, BadRequestsAreRefused) {
  // The rows are a size of zero, a size of 2^32 + 16 bytes (high 1, low 16), a protection of 0x40,
  // and a name with a backslash in it.
  struct Case {
    DWORD protect, high, low;
    const char16_t* name;
    DWORD error;
  } cases[] = {
      {PAGE_READWRITE, 0, 0, u"Zero", ERROR_INVALID_PARAMETER},
      {PAGE_READWRITE, 1, 16, u"Huge", ERROR_INVALID_PARAMETER},
      {0x40, 0, 16, u"Exec", ERROR_INVALID_PARAMETER},
      {PAGE_READWRITE, 0, 16, u"a\\b", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, c.protect, c.high, c.low, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The mutex stays open through the next create, because a closed one would give the name back
  // and let the mapping succeed.
  HANDLE m = CreateMutex(nullptr, FALSE, u"Taken");
  EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, u"Taken"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << "the name is a mutex's";
  HANDLE f = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, u"Small");
  // 17 bytes are asked of a 16-byte mapping; a view may not reach past the end.
  EXPECT_EQ(MapViewOfFile(f, FILE_MAP_ALL_ACCESS, 0, 0, 17), nullptr);
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);
  CloseHandle(m);
  CloseHandle(f);
}

TEST_F(Objects, MutexIsOwnedRecursiveAndAbandonedByAKilledOwner) {
  int ready = 0;
  pid_t child = Child(&ready, [] {
    HANDLE m = CreateMutex(nullptr, TRUE, u"Guard");
    if (!m || GetLastError() != ERROR_SUCCESS) return 2;
    return 0;
  });
  ASSERT_EQ(ready, 0);
  HANDLE m = CreateMutex(nullptr, FALSE, u"Guard");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_TIMEOUT);
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));

  kill(child, SIGKILL);
  // The child is killed but not reaped yet, so the wait itself has to find out that the owner
  // died. WAIT_ABANDONED still grants ownership.
  EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_ABANDONED);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "recursive for its owner";
  // The abandoned wait and the zero wait make a count of two, so two releases succeed and the
  // third is refused.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  WaitChild(child);

  // Free again: another process takes it at once, and holds it against this one.
  child = Child(&ready, [] {
    HANDLE c = CreateMutex(nullptr, FALSE, u"Guard");
    // Success is 7 and not 0, because Child keeps a process with code 0 alive and this one has to
    // exit by itself.
    return WaitForSingleObject(c, 0) == WAIT_OBJECT_0 && ReleaseMutex(c) ? 7 : 8;
  });
  EXPECT_EQ(ready, 7);
  EXPECT_EQ(WaitChild(child), 7);
  CloseHandle(m);
  EXPECT_FALSE(vm::NamedObjectState(u"Guard").exists);
}

TEST_F(Objects, DuplicateIntoTheKernelProcessIsTheSameObject) {
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  DWORD me = GetCurrentProcessId();
  EXPECT_EQ(me, DWORD(getpid()));
  EXPECT_EQ(vm::HandleOwnerProcess(event), me);
  HANDLE dup = nullptr;
  // The process arguments are process ids cast to handles, not handles that were opened.
  ASSERT_TRUE(DuplicateHandle(reinterpret_cast<HANDLE>(uintptr_t(me)), event,
                              reinterpret_cast<HANDLE>(uintptr_t(vm::kKernelProcessId)), &dup, 0,
                              FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_NE(dup, event);
  EXPECT_EQ(vm::HandleOwnerProcess(dup), vm::kKernelProcessId);
  EXPECT_TRUE(SetEvent(dup));
  // The event was created unset, so this wait can succeed only if SetEvent on the duplicate
  // reached the same object.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  HANDLE other = nullptr;
  EXPECT_FALSE(DuplicateHandle(reinterpret_cast<HANDLE>(uintptr_t(me)), dup, GetCurrentProcess(),
                               &other, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << "the duplicate is the kernel's, not ours";
  EXPECT_FALSE(DuplicateHandle(reinterpret_cast<HANDLE>(uintptr_t(me)), event,
                               reinterpret_cast<HANDLE>(uintptr_t(me + 1)), &other, 0, FALSE, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  // A privileged thread acts as the kernel's process, which owns dup, so the close is accepted.
  // Privilege is dropped again before event is closed, since that handle belongs to this process.
  vm::SetThreadPrivileged(true);
  EXPECT_EQ(GetCurrentProcessId(), vm::kKernelProcessId);
  EXPECT_TRUE(CloseHandle(dup));
  vm::SetThreadPrivileged(false);
  CloseHandle(event);
}

}  // namespace
