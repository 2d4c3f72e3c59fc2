// register_bench: what a register access through a library's window costs on the virtual module,
// in ns per 32-bit access, beside the floor: a plain 32-bit read of the shared segment through an
// exported host function (vm::PhysRead of RAM). Registers: the PXA27x clock manager's CKEN, and
// a register of the first SJA1000 (its bus timing register 0, through the data port, selected once;
// its writes only store the value), beside writes of the SJA1000's interrupt enable register,
// which move the interrupt line and so take the device lock. Each figure is the best of several
// rounds, with the module's trace on and off; the device lock alone is timed once.
//
//   register_bench [ITERATIONS] [ROUNDS]      (default 2000000 accesses, best of 7 rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "clock/ticorra.h"
#include "core/core.h"
#include "host/device.h"
#include "host/soc/clock_pwm.h"
#include "host/soc/sja1000.h"
#include "host/vmodule.h"
#include "platform/registers.h"

namespace {

using Clock = std::chrono::steady_clock;

unsigned g_iterations = 2000000;
unsigned g_rounds = 7;
volatile uint32_t g_sink;

// Best ns per call of `body` over the rounds.
template <class F>
double BestNs(F body) {
  double best = 1e30;
  for (unsigned r = 0; r < g_rounds; ++r) {
    vm::ClearTrace();
    auto t0 = Clock::now();
    for (unsigned i = 0; i < g_iterations; ++i) body(i);
    auto t1 = Clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / g_iterations);
  }
  return best;
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct Windows {
  volatile ULONG* cken;
  volatile USHORT* canAddress;
  volatile ULONG* canData;
};

Windows Setup(bool trace) {
  vm::ModuleConfig c;
  c.mainId = vm::kMainIdPxa270;
  c.trace = trace;
  vm::Boot(c);
  Windows w{};
  auto* clock = static_cast<volatile ULONG*>(MapRegisterWindow(0x41300000u));
  auto* can = static_cast<volatile UCHAR*>(MapRegisterWindow(vm::Sja1000Base(0)));
  if (!clock || !can) {
    std::fprintf(stderr, "register_bench: cannot map the register windows\n");
    std::exit(1);
  }
  w.cken = clock + 1;
  // The address port selects bus timing register 0 (a register read without side effects);
  // the data port is 4 bytes above it.
  w.canAddress = reinterpret_cast<volatile USHORT*>(can);
  WRITE_REGISTER_USHORT(w.canAddress, 6);
  w.canData = reinterpret_cast<volatile ULONG*>(can + 4);
  return w;
}

struct Figures {
  double ckenRead, ckenWrite, canRead, canWrite, canEnableWrite, libraryCall;
};

Figures Measure(bool trace) {
  Windows w = Setup(trace);
  Figures f;
  f.ckenRead = BestNs([&](unsigned) { g_sink = READ_REGISTER_ULONG(w.cken); });
  uint32_t cken = READ_REGISTER_ULONG(w.cken);
  f.ckenWrite = BestNs([&](unsigned) { WRITE_REGISTER_ULONG(w.cken, cken); });
  f.canRead = BestNs([&](unsigned) { g_sink = READ_REGISTER_ULONG(w.canData); });
  f.canWrite = BestNs([&](unsigned i) { WRITE_REGISTER_ULONG(w.canData, i & 0xFF); });
  WRITE_REGISTER_USHORT(w.canAddress, 4);   // interrupt enable; nothing pending, the line stays low
  f.canEnableWrite = BestNs([&](unsigned i) { WRITE_REGISTER_ULONG(w.canData, i & 0xF0); });
  ClkLibGetClockEnableStatus(22);  // initialises the library outside the loop
  f.libraryCall = BestNs([&](unsigned) { g_sink = ClkLibGetClockEnableStatus(22); });
  ClkLibDeInit();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_iterations = unsigned(std::strtoul(argv[1], nullptr, 10));
  if (argc > 2) g_rounds = unsigned(std::strtoul(argv[2], nullptr, 10));
  if (g_iterations == 0 || g_rounds == 0) {
    std::fprintf(stderr, "usage: register_bench [ITERATIONS] [ROUNDS]\n");
    return 2;
  }
  std::string loadBefore = LoadAverage();

  vm::Boot(vm::ModuleConfig());
  uint32_t ram = vm::Config().ramBase;
  double floor = BestNs([&](unsigned) {
    uint32_t v;
    vm::PhysRead(ram, &v, 4);
    g_sink = v;
  });
  double deviceLock = BestNs([&](unsigned) {
    vm::LockDeviceState();
    vm::UnlockDeviceState();
  });
  Figures on = Measure(true);
  Figures off = Measure(false);

  std::printf("Register access through a library's window, PXA270 module, best of %u x %u\n",
              g_rounds, g_iterations);
  std::printf("(load average before %s, after %s)\n", loadBefore.c_str(), LoadAverage().c_str());
  std::printf("  floor: vm::PhysRead of 4 bytes of RAM          %7.1f ns\n", floor);
  std::printf("  %-44s %10s %7s %10s %7s\n", "", "trace off", "xfloor", "trace on", "xfloor");
  auto row = [&](const char* what, double a, double b) {
    std::printf("  %-44s %7.1f ns %6.1fx %7.1f ns %6.1fx\n", what, a, a / floor, b, b / floor);
  };
  row("clock manager CKEN read   (goal <= 40 / 80)", off.ckenRead, on.ckenRead);
  row("clock manager CKEN write", off.ckenWrite, on.ckenWrite);
  row("SJA1000 register read     (goal <= 40 / 80)", off.canRead, on.canRead);
  row("SJA1000 register write", off.canWrite, on.canWrite);
  row("SJA1000 interrupt enable write (device lock)", off.canEnableWrite, on.canEnableWrite);
  row("ClkLibGetClockEnableStatus (one read)", off.libraryCall, on.libraryCall);
  std::printf("  device lock taken and released                 %7.1f ns %6.1fx\n", deviceLock,
              deviceLock / floor);
  std::printf("  write / read: CKEN %.2f / %.2f, SJA1000 %.2f / %.2f, interrupt enable %.2f / %.2f"
              " (goal <= 1.5)\n",
              off.ckenWrite / off.ckenRead, on.ckenWrite / on.ckenRead, off.canWrite / off.canRead,
              on.canWrite / on.canRead, off.canEnableWrite / off.canRead,
              on.canEnableWrite / on.canRead);
  return 0;
}
