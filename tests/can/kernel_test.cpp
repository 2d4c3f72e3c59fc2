// The kernel around installable interrupt routines: events and waits, logical interrupts, chains
// of routines on a line, loading routine libraries by name.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/device.h"
#include "host/interrupts/interrupts.h"
#include "host/loader.h"
#include "host/vmodule.h"
#include "platform/gate.h"
#include "platform/interrupts.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"
#include "platform/loader.h"
#include "platform/sync.h"

namespace {

// A wait with timeout 0 does not block, so it works as a poll of the event's state. On the
// auto-reset event a successful poll also consumes the signal, which is why the order of these
// checks matters.
TEST(Events, AutoResetGoesToOneWaitManualResetStaysUntilReset) {
  HANDLE autoEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE manual = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(autoEvent, nullptr);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(autoEvent));
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT) << "taken by the first wait";
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  // A wait with no bound ends when another thread sets the event; a bounded one at its bound.
  std::atomic<DWORD> got{0xDEAD};
  std::thread waiter([&] { got = WaitForSingleObject(autoEvent, INFINITE); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // 0xDEAD is not a result these waits return, so finding it after 20 ms shows that the waiter is
  // still blocked. The later join comes before the second load, so the result has been stored by
  // then.
  EXPECT_EQ(got.load(), 0xDEADu);
  SetEvent(autoEvent);
  waiter.join();
  EXPECT_EQ(got.load(), WAIT_OBJECT_0);
  auto start = std::chrono::steady_clock::now();
  // The waiter thread consumed the signal, so this wait has to run out its 30 ms. Only the lower
  // bound is checked, because scheduling may add any delay on top.
  EXPECT_EQ(WaitForSingleObject(autoEvent, 30), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

  EXPECT_TRUE(CloseHandle(autoEvent));
  // Clearing the error first proves that the code read below was set by the wait on the closed
  // handle.
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(SetEvent(autoEvent));
  EXPECT_FALSE(ResetEvent(autoEvent));
  CloseHandle(manual);
}

TEST(Events, ANameFindsTheSameEventWhileAHandleIsOpen) {
  HANDLE a = CreateEvent(nullptr, FALSE, FALSE, TEXT("CanRx"));
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE b = CreateEvent(nullptr, FALSE, FALSE, TEXT("CanRx"));
  // Creating a name that is already open succeeds and returns a second handle. Only the last error
  // tells the two outcomes apart, so it is read before any other call can replace it.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  HANDLE other = CreateEvent(nullptr, FALSE, FALSE, TEXT("CanTx"));
  ASSERT_NE(a, b);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
  HANDLE again = CreateEvent(nullptr, FALSE, FALSE, TEXT("CanRx"));
  EXPECT_EQ(GetLastError(), 0u) << "the name went with its last handle";
  CloseHandle(again);
  CloseHandle(other);
}

// A routine library of the test's own, provided through the host's loader as "probe.dll".
struct Probe {
  // Guards calls, which the routines append to while the test reads it. Calls returns a copy, so a
  // test can compare the log without holding the lock.
  std::mutex lock;
  std::vector<std::string> calls;
  // The number ProbeCreate gives to the next instance. SetUp makes a new Probe for each test, so
  // the first handler loaded is instance 0 and the second is 1, as the log entries show.
  DWORD nextInstance = 0;
  // What ProbeFirst and ProbeSecond return. These fields are not atomic, so the tests change them
  // only while no routine can run: before an event is bound, while the line is masked, or before
  // it is asserted.
  DWORD firstResult = SYSINTR_CHAIN;
  DWORD secondResult = SYSINTR_NOP;
  std::atomic<uint32_t> firstRuns{0};
  void Note(const std::string& s) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(s);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
};
// The exported routines are plain functions that receive only an instance number, so they reach
// the current test's Probe through this pointer. It must be set before the library can be loaded.
Probe* g_probe;

DWORD ProbeCreate() {
  g_probe->Note("create");
  return g_probe->nextInstance++;
}
void ProbeDestroy(DWORD i) { g_probe->Note("destroy " + std::to_string(i)); }
// Succeeds only for code 7, but reports 4 returned bytes for any code when ret is given. The
// output buffer is ignored.
BOOL ProbeIoControl(DWORD i, DWORD code, LPVOID in, DWORD inSize, LPVOID, DWORD, LPDWORD ret) {
  g_probe->Note("ioctl " + std::to_string(i) + " " + std::to_string(code) + " " +
                std::to_string(inSize));
  if (ret) *ret = 4;
  return code == 7;
}
DWORD ProbeFirst(DWORD i) {
  ++g_probe->firstRuns;
  g_probe->Note("first " + std::to_string(i));
  return g_probe->firstResult;
}
DWORD ProbeSecond(DWORD i) {
  g_probe->Note("second " + std::to_string(i));
  return g_probe->secondResult;
}
// Counts its runs but writes no log entry, because the test that uses it lets it run 100000 times.
DWORD ProbeQuiet(DWORD) {
  ++g_probe->firstRuns;
  return SYSINTR_NOP;
}
// Matches export names exactly and returns null for an unknown one. The casts drop the signatures,
// so a caller must cast each pointer back to the matching type before calling it.
FARPROC ProbeResolve(const std::u16string& n) {
  if (n == u"CreateInstance") return reinterpret_cast<FARPROC>(&ProbeCreate);
  if (n == u"DestroyInstance") return reinterpret_cast<FARPROC>(&ProbeDestroy);
  if (n == u"IOControl") return reinterpret_cast<FARPROC>(&ProbeIoControl);
  if (n == u"First") return reinterpret_cast<FARPROC>(&ProbeFirst);
  if (n == u"Second") return reinterpret_cast<FARPROC>(&ProbeSecond);
  if (n == u"Quiet") return reinterpret_cast<FARPROC>(&ProbeQuiet);
  return nullptr;
}

class Interrupts : public ::testing::Test {
 protected:
  static constexpr DWORD kIrq = 40;
  // The thread is made privileged after the boot because LoadIntChainHandler is refused with error
  // 5 otherwise. The Probe exists before its library is registered, so no export can run without
  // one.
  void SetUp() override {
    vm::ModuleConfig c;
    c.virtualTime = true;
    vm::Boot(c);
    vm::SetThreadPrivileged(true);
    probe_.reset(new Probe());
    g_probe = probe_.get();
    vm::RegisterLibrary(u"probe.dll", ProbeResolve);
  }
  // The line is lowered explicitly because a boot does not reset line levels, and an asserted line
  // would carry over into the next test. Only kIrq is lowered, so tests should assert no other
  // line.
  void TearDown() override {
    vm::SetInterruptLine(kIrq, false);
    vm::Boot(vm::ModuleConfig());  // unchains the probe before it goes
    EXPECT_TRUE(vm::WaitInterruptsIdle());
  }
  // Uses the 12-byte form of the request: marker, request kind, line. It returns 0 on failure,
  // which cannot be mistaken for a result because logical interrupts start at SYSINTR_FIRMWARE.
  static DWORD Request(DWORD irq) {
    DWORD in[3] = {SYSINTR_UNDEFINED, SYSINTR_REQUEST_TRANSLATE, irq};
    DWORD out = 0, returned = 0;
    if (!KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, in, sizeof in, &out, 4, &returned)) return 0;
    EXPECT_EQ(returned, 4u);
    return out;
  }
  static BOOL Release(DWORD s) {
    return KernelIoControl(IOCTL_HAL_RELEASE_SYSINTR, &s, 4, nullptr, 0, nullptr);
  }
  std::unique_ptr<Probe> probe_;
};

TEST_F(Interrupts, LogicalInterruptsAreHandedOutOnceAndReleased) {
  DWORD a = Request(25);
  DWORD legacyIn = 25, b = 0;
  ASSERT_TRUE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, &legacyIn, 4, &b, 4, nullptr));
  EXPECT_GE(a, SYSINTR_FIRMWARE);
  EXPECT_LT(b, SYSINTR_MAXIMUM);
  EXPECT_NE(a, b);
  EXPECT_TRUE(Release(a));
  EXPECT_FALSE(Release(a)) << "released twice";
  EXPECT_FALSE(Release(SYSINTR_NOP));
  EXPECT_EQ(Request(25), a) << "a released number is handed out again";

  struct Bad {
    const char* what;
    DWORD in[3];
    DWORD inSize, outSize;
  } bad[] = {{"12 bytes without the undefined marker", {0, 8, 25}, 12, 4},
             {"8 bytes", {SYSINTR_UNDEFINED, 25, 0}, 8, 4},
             {"no such line", {SYSINTR_UNDEFINED, 8, vm::kInterruptLines}, 12, 4},
             {"short output", {SYSINTR_UNDEFINED, 8, 25}, 12, 2}};
  for (auto& c : bad) {
    // The preset value shows that a refused request leaves the output untouched, even when the
    // only thing wrong is a 2-byte output size.
    DWORD out = 0x77;
    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, c.in, c.inSize, &out, c.outSize,
                                 nullptr))
        << c.what;
    EXPECT_EQ(out, 0x77u) << c.what;
  }

  // Two numbers are still held here: a, which was handed out again, and b. The refused requests
  // took none, so the loop must get all the others before Request returns 0.
  size_t more = 0;
  while (Request(26)) ++more;
  EXPECT_EQ(more + 2, size_t(SYSINTR_MAXIMUM - SYSINTR_FIRMWARE));
}

TEST_F(Interrupts, ChainedRoutinesRunInOrderAndTheirSysIntrSignalsTheEventUntilDone) {
  DWORD s = Request(kIrq);
  HANDLE first = LoadIntChainHandler(TEXT("probe.dll"), TEXT("First"), kIrq);
  // The folder prefix and the upper case still lead to the same probe.dll, which therefore gets a
  // second instance and is not loaded as another library.
  HANDLE second = LoadIntChainHandler(TEXT("\\Windows\\PROBE.DLL"), TEXT("Second"), kIrq);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(vm::InterruptChainLength(kIrq), 2u);

  DWORD in = 0, returned = 0;
  EXPECT_TRUE(KernelLibIoControl(second, 7, &in, 4, nullptr, 0, &returned));
  EXPECT_EQ(returned, 4u);
  EXPECT_FALSE(KernelLibIoControl(first, 8, nullptr, 0, nullptr, 0, nullptr));

  // Nothing runs on a line whose logical interrupt has no event yet.
  vm::SetInterruptLine(kIrq, true);
  ASSERT_TRUE(vm::WaitInterruptsIdle());
  EXPECT_EQ(probe_->firstRuns.load(), 0u);

  // Set before the event is bound, because the line is already asserted and binding alone starts
  // the chain. ProbeFirst returns SYSINTR_CHAIN, so ProbeSecond runs next and its result s signals
  // the event.
  probe_->secondResult = s;
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(InterruptInitialize(s, event, nullptr, 0));
  EXPECT_FALSE(InterruptInitialize(s, event, nullptr, 0)) << "already bound";
  EXPECT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
  ASSERT_TRUE(vm::WaitInterruptsIdle());
  // The line stays masked from the signal until InterruptDone. That is why the log holds one run
  // of the chain although the line is still asserted.
  EXPECT_TRUE(vm::InterruptLineMasked(kIrq));
  EXPECT_EQ(probe_->Calls(), (std::vector<std::string>{"create", "create", "ioctl 1 7 4",
                                                         "ioctl 0 8 0", "first 0", "second 1"}));

  // Still asserted: InterruptDone lets the chain run again. The first routine now answers.
  probe_->firstResult = s;
  InterruptDone(s);
  EXPECT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
  ASSERT_TRUE(vm::WaitInterruptsIdle());
  EXPECT_EQ(probe_->Calls().back(), "first 0") << "the chain stops at the first answer";

  // The line drops before InterruptDone this time, so unmasking it starts no further run and
  // firstRuns stays at 2.
  vm::SetInterruptLine(kIrq, false);
  InterruptDone(s);
  ASSERT_TRUE(vm::WaitInterruptsIdle());
  EXPECT_FALSE(vm::InterruptLineMasked(kIrq));
  EXPECT_EQ(probe_->firstRuns.load(), 2u);

  // Disabled: the line may be asserted, no routine runs.
  InterruptDisable(s);
  vm::SetInterruptLine(kIrq, true);
  ASSERT_TRUE(vm::WaitInterruptsIdle());
  EXPECT_EQ(probe_->firstRuns.load(), 2u);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

  // Freeing a handler destroys its instance and ends the handle at once: a second free and an I/O
  // control through it both fail, while the other routine stays chained.
  EXPECT_TRUE(FreeIntChainHandler(first));
  EXPECT_FALSE(FreeIntChainHandler(first));
  EXPECT_EQ(probe_->Calls().back(), "destroy 0");
  EXPECT_EQ(vm::InterruptChainLength(kIrq), 1u);
  EXPECT_FALSE(KernelLibIoControl(first, 7, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_TRUE(vm::LibraryLoaded(u"probe.dll")) << "the second routine still holds it";
  EXPECT_TRUE(FreeIntChainHandler(second));
  EXPECT_FALSE(vm::LibraryLoaded(u"probe.dll"));
  CloseHandle(event);
}

TEST_F(Interrupts, ALineThatNoRoutineSignalsIsMaskedInsteadOfRunningForever) {
  DWORD s = Request(kIrq);
  ASSERT_NE(LoadIntChainHandler(TEXT("probe.dll"), TEXT("Quiet"), kIrq), nullptr);
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(InterruptInitialize(s, event, nullptr, 0));
  vm::SetInterruptLine(kIrq, true);
  ASSERT_TRUE(vm::WaitInterruptsIdle(20000));
  // ProbeQuiet answers SYSINTR_NOP and the line never drops, so the chain is run over and over.
  // The exact count pins the kernel's limit, after which it gives up on the line and records an
  // error.
  EXPECT_EQ(probe_->firstRuns.load(), 100000u);
  auto errors = vm::GuestErrors();
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("stays asserted"), std::string::npos) << errors.back();
  // Once the device lets go of the line, it is served again.
  vm::SetInterruptLine(kIrq, false);
  vm::SetInterruptLine(kIrq, true);
  vm::SetInterruptLine(kIrq, false);
  ASSERT_TRUE(vm::WaitInterruptsIdle());
  CloseHandle(event);
}

TEST_F(Interrupts, LibrariesAreFoundByFileNameInTheLibraryFolderOnly) {
  // A bare file name works in any case, with or without its extension, and so does one under
  // \Windows\. Error 87 covers other paths, an empty name, a handler name with a space and a line
  // number one past the last; 126 means no such library and 127 no such export.
  struct Case {
    const char16_t* library;
    const char16_t* handler;
    DWORD irq;
    DWORD error;  // 0: loads
  } cases[] = {
      {u"Irquen.dll", u"ISRHandler", kIrq, 0},
      {u"\\Windows\\irquen.DLL", u"ISRHandler", kIrq, 0},
      {u"Irquen", u"ISRHandler", kIrq, 0},
      {u"../Irquen.dll", u"ISRHandler", kIrq, 87},
      {u"/tmp/Irquen.dll", u"ISRHandler", kIrq, 87},
      {u"lib/Irquen.dll", u"ISRHandler", kIrq, 87},
      {u"", u"ISRHandler", kIrq, 87},
      {u"NoSuchRoutine.dll", u"ISRHandler", kIrq, 126},
      {u"Irquen.dll", u"NoSuchExport", kIrq, 127},
      {u"Irquen.dll", u"ISR Handler", kIrq, 87},
      {u"Irquen.dll", u"ISRHandler", vm::kInterruptLines, 87},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    HANDLE h = LoadIntChainHandler(c.library, c.handler, c.irq);
    if (c.error) {
      EXPECT_EQ(h, nullptr) << std::string(c.library, c.library + std::char_traits<char16_t>::length(c.library));
      EXPECT_EQ(GetLastError(), c.error);
    } else {
      EXPECT_NE(h, nullptr);
      // Without this the rows that load would leave three instances behind, and the count to eight
      // further down would run out early.
      EXPECT_TRUE(FreeIntChainHandler(h));
    }
  }

  // The same library chained eight times has eight instances; a ninth is refused.
  std::vector<HANDLE> held;
  for (int i = 0; i < 8; ++i) held.push_back(LoadIntChainHandler(TEXT("Irquen.dll"), TEXT("ISRHandler"), kIrq));
  for (HANDLE h : held) EXPECT_NE(h, nullptr);
  EXPECT_EQ(LoadIntChainHandler(TEXT("Irquen.dll"), TEXT("ISRHandler"), kIrq), nullptr);
  EXPECT_EQ(vm::InterruptChainLength(kIrq), 8u);
  // Freeing an instance from the middle makes room for exactly one more, so a place is reused
  // wherever it was in the chain.
  EXPECT_TRUE(FreeIntChainHandler(held[3]));
  EXPECT_NE(LoadIntChainHandler(TEXT("Irquen.dll"), TEXT("ISRHandler"), kIrq), nullptr);

  // The injected fault fails one load and is then used up. The retry succeeds as the ninth routine
  // on this line, which shows that the limit of eight applies to a library's instances and not to
  // the line.
  vm::InjectFault(vm::Fault::LoadLibrary);
  EXPECT_EQ(LoadIntChainHandler(TEXT("probe.dll"), TEXT("First"), kIrq), nullptr);
  EXPECT_NE(LoadIntChainHandler(TEXT("probe.dll"), TEXT("First"), kIrq), nullptr);
}

TEST_F(Interrupts, UserModeGoesThroughTheGateForTheInterruptCalls) {
  vm::SetThreadPrivileged(false);
  SetLastError(0);
  EXPECT_EQ(LoadIntChainHandler(TEXT("probe.dll"), TEXT("First"), kIrq), nullptr);
  EXPECT_EQ(GetLastError(), 5u);
  EXPECT_TRUE(probe_->Calls().empty());

  // The table request is open to an unprivileged thread and fills in the function values that the
  // later call requests pass back.
  KernelServiceTable table{};
  DWORD kind = GATE_REQUEST_TABLE, bytes = 0;
  ASSERT_TRUE(KernelIoControl(IOCTL_KALVERO_PRIVILEGED_CALL, &kind, 4, &table, sizeof table, &bytes));
  const char16_t* lib = u"probe.dll";
  const char16_t* fn = u"First";
  // Sends one call through the gate and returns its 32-bit result. The size passed covers only the
  // arguments in use, and args must not hold more entries than r.args; the longest call here has
  // seven.
  auto call = [](DWORD function, std::vector<DWORD> args) {
    GateCallRequest r{};
    r.kind = GATE_REQUEST_CALL;
    r.function = function;
    for (size_t i = 0; i < args.size(); ++i) r.args[i] = args[i];
    DWORD out = 0;
    EXPECT_TRUE(KernelIoControl(IOCTL_KALVERO_PRIVILEGED_CALL, &r, GATE_CALL_BYTES(args.size()),
                                &out, 4, nullptr));
    return out;
  };
  // Gate arguments are 32 bits wide, so this keeps only the low half of a longer pointer. It
  // relies on the strings and variables passed here having addresses that fit in 32 bits.
  auto word = [](const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); };
  // Slot 27 takes the arguments of LoadIntChainHandler, slot 25 those of KernelLibIoControl and
  // slot 23 those of InterruptInitialize. The direct load was refused before creating anything, so
  // this instance is number 0.
  DWORD handle = call(table.slot[27], {word(lib), word(fn), kIrq});
  ASSERT_NE(handle, 0u);
  DWORD in = 0, returned = 0;
  EXPECT_EQ(call(table.slot[25], {handle, 7, word(&in), 4, 0, 0, word(&returned)}), 1u);
  EXPECT_EQ(returned, 4u);
  DWORD s = Request(kIrq);
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(call(table.slot[23], {s, word(event), 0, 0}), 1u);
  probe_->firstResult = s;
  vm::SetInterruptLine(kIrq, true);
  EXPECT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
  // Lowered before the two calls that follow, so the chain has no reason to run again and the line
  // ends up unmasked.
  vm::SetInterruptLine(kIrq, false);
  call(table.slot[22], {s});
  call(table.slot[21], {s});
  ASSERT_TRUE(vm::WaitInterruptsIdle());
  EXPECT_FALSE(vm::InterruptLineMasked(kIrq));
  EXPECT_EQ(call(table.slot[16], {handle}), 1u);
  EXPECT_EQ(probe_->Calls().back(), "destroy 0");
  // The privileged calls went through the gate without leaving the calling thread privileged.
  EXPECT_FALSE(vm::ThreadPrivileged());
  CloseHandle(event);
}

}  // namespace
