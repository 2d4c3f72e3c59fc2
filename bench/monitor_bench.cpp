// monitor_bench: what watching a module costs the application that runs on it. The application
// (this process) reads the PXA27x clock manager's CKEN through a library's window, with its
// trace on as applications have it; each round it does so alone, then with kalvero-monitor
// watching the module and a live page open (curl holding /events, as a browser does), rounds
// interleaved, the best window of each. Goal: with the monitor within 5 % of without.
//
//   monitor_bench [ITERATIONS] [ROUNDS]      (default 2000000 reads per window, 7 rounds of 5 windows each)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "host/vmodule.h"
#include "platform/registers.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
volatile uint32_t g_sink;

// Starts a program found through PATH with its standard output going to the file out, and returns
// its pid or -1. O_TRUNC clears what an earlier round left there, which the search for the
// monitor's port would otherwise match.
pid_t Spawn(const std::vector<std::string>& args, const char* out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The guard matters because kill with pid -1 would signal every process the user may signal, and
// -1 is what Spawn returns on failure. Waiting makes sure the process is gone before the next
// window is timed.
void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The search resumes one character after a match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned iterations = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 2000000;
  unsigned rounds = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 7;
  // strtoul returns 0 for text that is not a number, so such arguments end here as well, before
  // iterations is used as a divisor.
  if (!iterations || !rounds) {
    std::fprintf(stderr, "usage: monitor_bench [ITERATIONS] [ROUNDS]\n");
    return 2;
  }
  std::string loadBefore = LoadAverage();
  // The process id keeps the segment and the two output files in /tmp, named after it, apart from
  // those of another run.
  std::string segment = "kv-monitor-bench-" + std::to_string(getpid());
  vm::ModuleConfig c;
  c.segmentName = segment;
  c.mainId = vm::kMainIdPxa270;
  vm::Boot(c);
  auto* clock = static_cast<volatile ULONG*>(MapRegisterWindow(0x41300000u));
  if (!clock) {
    std::fprintf(stderr, "monitor_bench: cannot map the clock manager\n");
    return 1;
  }
  // One ULONG past the window's base, that is 0x41300004.
  volatile ULONG* cken = clock + 1;

  // The best of five windows: the machine's other work interrupts some of them.
  auto measure = [&] {
    double best = 1e30;
    for (int w = 0; w < 5; ++w) {
      vm::ClearTrace();
      auto t0 = Clock::now();
      for (unsigned i = 0; i < iterations; ++i) g_sink = READ_REGISTER_ULONG(cken);
      // Nanoseconds per read: 2000000 reads in 80 ms would give 40.
      best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / iterations);
    }
    return best;
  };

  std::string monitorOut = "/tmp/" + segment + ".monitor", eventsOut = "/tmp/" + segment + ".events";
  double alone = 1e30, watched = 1e30;
  size_t events = 0;
  double watchedSeconds = 0;
  for (unsigned r = 0; r < rounds; ++r) {
    // The minimum is carried across rounds, so with the defaults each figure is the best of 7 * 5
    // = 35 windows.
    alone = std::min(alone, measure());

    pid_t monitor = Spawn({KV_MONITOR_EXE, "--port", "0", segment}, monitorOut.c_str());
    int port = 0;
    // Up to 500 tries 10 ms apart give the monitor about five seconds to print its address.
    for (int i = 0; i < 500 && !port; ++i) {
      std::string line = Slurp(monitorOut);
      size_t at = line.find("http://127.0.0.1:");
      // The newline after the address shows that the port has been written in full; without that
      // test a half-written 41873 could be read as 41. The 17 skipped below is the length of the
      // searched prefix.
      if (at != std::string::npos && line.find('\n', at) != std::string::npos)
        port = std::atoi(line.c_str() + at + 17);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (monitor <= 0 || !port) {
      std::fprintf(stderr, "monitor_bench: the monitor did not start\n");
      Stop(monitor);
      return 1;
    }
    // The -N option turns off curl's output buffering, so events reach the file as they arrive and
    // can be counted while curl is still running.
    pid_t page = Spawn({"curl", "-sN", "http://127.0.0.1:" + std::to_string(port) + "/events"},
                       eventsOut.c_str());
    if (page <= 0) {
      std::fprintf(stderr, "monitor_bench: curl (the live page's stand-in) did not start\n");
      Stop(monitor);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // the page is open and live
    // Counting before and after the windows leaves out the updates received while the page was
    // opening. The matching time covers all five windows of measure.
    size_t before = Count(Slurp(eventsOut), "event: update");
    auto t0 = Clock::now();
    watched = std::min(watched, measure());
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    size_t after = Count(Slurp(eventsOut), "event: update");
    events += after - before;
    watchedSeconds += seconds;
    Stop(page);
    Stop(monitor);
  }
  std::remove(monitorOut.c_str());
  std::remove(eventsOut.c_str());

  std::printf("Register reads of the watched application (CKEN through a window, trace on), best "
              "window of %u x 5 x %u reads\n", rounds, iterations);
  std::printf("(load average before %s, after %s)\n", loadBefore.c_str(), LoadAverage().c_str());
  std::printf("  alone                                   %7.1f ns per read\n", alone);
  std::printf("  monitor attached, live page open        %7.1f ns per read\n", watched);
  // For example, 42 ns watched against 40 ns alone gives (42 / 40 - 1) * 100 = +5.0 %.
  std::printf("  difference                              %+7.1f %% (goal within 5 %%)\n",
              (watched / alone - 1.0) * 100.0);
  std::printf("  updates the page received               %7.1f per second (goal at most 10)\n",
              watchedSeconds > 0 ? events / watchedSeconds : 0.0);
  vm::Shutdown();
  return 0;
}
