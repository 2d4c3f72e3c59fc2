// Two processes on one named module see the same RAM, register file and pool.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "host/device.h"
#include "tests/support/program.h"

extern char** environ;

namespace {

TEST(Attach, SecondProcessSeesTheSameModule) {
  vm::ModuleConfig c;
  c.segmentName = "kalvero-kernel-test-" + std::to_string(getpid());
  c.mainId = vm::kMainIdPxa310;
  vm::Boot(c);
  uint32_t v = 0x1111AAAA;
  ASSERT_TRUE(vm::PhysWrite(0xA0200000, &v, 4));
  vm::PokeRegister(0x4A100010, 0x2222BBBB);
  DWORD mine = 0;
  {
    kt::Privileged p;
    ASSERT_NE(AllocPhysMem(0x1000, PAGE_READWRITE, 0, 0, &mine), nullptr);
  }

  std::vector<std::string> command = test::ProgramArgv(KV_ATTACH_HELPER, {c.segmentName});
  std::vector<char*> argv;
  for (std::string& w : command) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "helper step failed";

  uint32_t words[3];
  ASSERT_TRUE(vm::PhysRead(0xA0200000, words, sizeof words));
  EXPECT_EQ(words[1], 0x3333CCCCu);
  EXPECT_EQ(vm::PeekRegister(0x4A100014), 0x4444DDDDu);
  EXPECT_NE(words[2], 0u);
  EXPECT_NE(words[2], mine) << "both processes were given the same pool block";

  EXPECT_FALSE(vm::Attach("kalvero-kernel-test-no-such-module"));
  EXPECT_EQ(vm::PeekRegister(0x4A100014), 0x4444DDDDu) << "a failed attach keeps the module";
  vm::Shutdown();
  EXPECT_FALSE(vm::Attach(c.segmentName)) << "the name goes with the module";
}

// A process that dies holding the device lock must not stop the others: the next process that
// asks takes it over.
TEST(Attach, LockOfADeadProcessIsRecovered) {
  vm::Boot(vm::ModuleConfig());
  vm::PokeRegister(0x4A000000, 5);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    vm::LockDeviceState();   // the child shares the segment's mapping, and its lock
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  alarm(20);                 // a lock that stayed taken would hang here: fail instead
  EXPECT_EQ(vm::PeekRegister(0x4A000000), 5u);
  vm::PokeRegister(0x4A000000, 6);
  EXPECT_EQ(vm::PeekRegister(0x4A000000), 6u);
  alarm(0);
}

// The same while this process already waits for the lock: the holder is killed, and the waiter
// sees its death instead of waiting for a release that never comes.
TEST(Attach, WaiterTakesOverFromAHolderKilledWhileItWaits) {
  vm::Boot(vm::ModuleConfig());
  vm::PokeRegister(0x4A000000, 5);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    vm::LockDeviceState();
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    for (;;) pause();        // holds the lock until killed
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child did not take the lock";
  close(ready[0]);

  std::atomic<bool> done{false};
  std::thread waiter([&done] {
    vm::PokeRegister(0x4A000000, 7);   // waits on the child's lock
    done = true;
  });
  usleep(100 * 1000);
  EXPECT_FALSE(done) << "the register was written while the child held the device lock";
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  alarm(20);                 // a waiter that never took over would hang here: fail instead
  waiter.join();
  alarm(0);
  EXPECT_TRUE(done);
  EXPECT_EQ(vm::PeekRegister(0x4A000000), 7u);
}

}  // namespace
