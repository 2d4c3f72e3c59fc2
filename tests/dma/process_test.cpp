// The DMA library in several real processes attached to one module: a second process sees the
// first one's allocations, eight processes allocate and release concurrently, a process killed
// while holding DMA_MUTEX, a route written by other software, and a waited transfer beside
// another process's transfers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "fixture.h"
#include "host/vmodule.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"
#include "platform/objects.h"
#include "tests/support/program.h"

extern char** environ;

namespace {

using dt::Reg;

struct Helper {
  pid_t pid = -1;
  int out = -1;  // the helper's standard output
};

Helper Spawn(std::vector<std::string> args) {
  Helper h;
  int p[2];
  if (pipe(p) != 0) return h;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  args = test::ProgramArgv(KV_DMA_HELPER, args);  // through the emulator, when there is one
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&h.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) h.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  h.out = p[0];
  return h;
}

// Whether the helper said "ready" within the bound.
bool WaitReady(const Helper& h, int timeoutMs = 20000) {
  pollfd pf{h.out, POLLIN, 0};
  if (poll(&pf, 1, timeoutMs) != 1) return false;
  char buf[16] = {};
  return read(h.out, buf, sizeof buf - 1) > 0 && std::strncmp(buf, "ready", 5) == 0;
}

// The helper's exit code (128 + signal when killed); -1 when it did not end within the bound.
int Finish(Helper& h, int timeoutMs = 120000) {
  int status = 0;
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    if (waitpid(h.pid, &status, WNOHANG) == h.pid) {
      close(h.out);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(5000);
  }
  kill(h.pid, SIGKILL);
  waitpid(h.pid, nullptr, 0);
  close(h.out);
  return -1;
}

class Processes : public dt::DmaTest {
 protected:
  void SetUp() override {
    vm::ModuleConfig c;
    segment_ = dt::UniqueSegment("procs");
    c.segmentName = segment_;
    c.virtualTime = false;  // transfers in several processes end on the real clock
    vm::Boot(c);
    alarm(300);  // a hang fails the test instead of stalling the suite
  }
  void TearDown() override {
    alarm(0);
    DmaTest::TearDown();
  }
  std::string segment_;
};

TEST_F(Processes, SecondProcessSeesTheFirstOnesAllocations) {
  DMAInit();
  ASSERT_EQ(DMAAllocChannelEx(255, 0), 0);
  Helper h = Spawn({"sees", segment_});
  EXPECT_EQ(Finish(h), 0);
  BYTE b[32];
  DMAGetChannelUsage(1, b, 32);
  EXPECT_EQ(std::memcmp(b, "DMA CHANNEL BUSY", 16), 0) << "the helper's allocation is in our table";
  EXPECT_EQ(DMAAllocChannelEx(255, 0), 2);
}

TEST_F(Processes, EightProcessesNeverHoldOneChannelTwiceAndLeaveTheTableClean) {
  DMAInit();
  std::vector<Helper> helpers;
#ifdef KV_EMULATOR_ARGV
  const char* rounds = "1000";   // a round takes about 1.5 ms under the emulator, 50 us natively
#else
  const char* rounds = "10000";
#endif
  for (int i = 0; i < 8; ++i) helpers.push_back(Spawn({"churn", segment_, std::to_string(i), rounds}));
  for (auto& h : helpers) EXPECT_EQ(Finish(h), 0) << "31/32: a channel held twice";
  HANDLE m = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1152, DMA_TABLE_NAME);
  ASSERT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  auto* table = static_cast<DmaSharedTable*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(table, nullptr);
  for (DWORD ch = 0; ch < 32; ++ch) {
    EXPECT_EQ(table->usageLabel[ch][0], 0) << "channel " << ch;
    EXPECT_EQ(table->requestLine[ch], DMA_UNALLOCATED_LINE) << "channel " << ch;
  }
  for (DWORD line = 0; line < 8; ++line) EXPECT_EQ(Reg(DMA_DRCMR_LOW(line)), 0u) << line;
  UnmapViewOfFile(table);
  CloseHandle(m);
}

TEST_F(Processes, KilledHolderOfTheMutexLeavesItAbandoned) {
  DMAInit();
  Helper h = Spawn({"hold-mutex", segment_});
  ASSERT_TRUE(WaitReady(h));
  vm::ClearDebugOutput();
  DWORD waitStart = GetTickCount();
  EXPECT_EQ(DMAAllocChannelEx(255, 1), -1) << "the live holder keeps it for 5000 ms";
  // The lock's timed wait runs on its own clock: a tick count may read a millisecond short.
  EXPECT_GE(GetTickCount() - waitStart, 4900u) << "the allocation waited its whole bound";
  EXPECT_EQ(vm::DebugOutput(), "DMAAllocChannel faild. WaitFor DMA_MUTEX. Thread suspended\n");
  kill(h.pid, SIGKILL);
  EXPECT_EQ(Finish(h), 128 + SIGKILL);
  vm::ClearDebugOutput();
  DWORD start = GetTickCount();
  EXPECT_EQ(DMAAllocChannel(255), 4);
  EXPECT_LT(GetTickCount() - start, 5000u) << "the abandoned mutex is taken over, not waited out";
  EXPECT_EQ(vm::DebugOutput(), "");
}

TEST_F(Processes, RouteWrittenByOtherSoftwareIsAdopted) {
  DMAInit();
  ASSERT_EQ(DMAAllocChannelEx(255, 3), 12);
  Helper h = Spawn({"route", segment_});
  ASSERT_EQ(Finish(h), 0);
  EXPECT_EQ(DMAAllocChannelEx(255, 3), 14) << "channel 13 was taken over for line 7";
  BYTE b[32];
  DMAGetChannelUsage(13, b, 32);
  EXPECT_EQ(std::memcmp(b, "DMA CHANNEL BUSY", 16), 0);
  DMAReleaseDevice(7);
  EXPECT_EQ(Reg(DMA_DRCMR_LOW(7)), 0u);
  EXPECT_EQ(DMAAllocChannelEx(255, 3), 13);
}

TEST_F(Processes, WaitedTransfersEndWhileAnotherProcessRunsItsOwn) {
  DMAInit();
  DmaBuffer src{0, 0}, dst{0, 0}, chain{0, 0};
  ASSERT_TRUE(DMAAllocBuffer(&src, 65536));
  ASSERT_TRUE(DMAAllocBuffer(&dst, 65536));
  auto* s = reinterpret_cast<uint8_t*>(uintptr_t(src.virtAddr));
  for (int i = 0; i < 65536; ++i) s[i] = uint8_t(i * 13);
  ASSERT_TRUE(DMACreateTransferDescriptors(src.physAddr, dst.physAddr, 65536,
                                           DCMD_INCSRCADDR | DCMD_INCTRGADDR, FALSE, &chain));
  LONG ch = DMAAllocChannelEx(255, 0);
  Helper h = Spawn({"busy", segment_, "400"});
  ASSERT_TRUE(WaitReady(h));
  for (int round = 0; round < 20; ++round) {
    std::memset(reinterpret_cast<void*>(uintptr_t(dst.virtAddr)), 0, 65536);
    ASSERT_EQ(DMAStartTransferEx(ch, &chain, 0, TRUE), 1) << "round " << round;
    ASSERT_EQ(std::memcmp(s, reinterpret_cast<void*>(uintptr_t(dst.virtAddr)), 65536), 0) << round;
  }
  EXPECT_EQ(Finish(h), 0);
  DMADestroyTransferDescriptors(&chain);
  DMAFreeBuffer(&src);
  DMAFreeBuffer(&dst);
}

}  // namespace
