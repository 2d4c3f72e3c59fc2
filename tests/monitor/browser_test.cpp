// The page in a real browser: headless Chromium loads it from a monitor watching a module with a
// panel, a PWM output and clocks set; the rendered DOM must hold the output's duty, the clock
// names and the panel picture, and a screenshot of the page is kept in the build folder
// (artifacts/monitor-page.png). Without Chromium the test is skipped, saying why.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clock/ticorra.h"
#include "host/display/display.h"
#include "host/soc/sja1000.h"
#include "host/soc/clock_pwm.h"
#include "host/vmodule.h"
#include "platform/kernel.h"
#include "pwm/pwm.h"
#include "tests/monitor/monitor_process.h"

namespace {

// Fills a module booted in this process with display, PWM, clock, CAN and debug state, then lets a
// separate monitor process serve that state to headless Chromium. The browser runs twice on one
// profile directory: first to dump the DOM for the text checks, then to write the screenshot. The
// state is set before the monitor starts, and the monitor is polled until it reports the panel
// before the page is loaded. Failed checks add up in g_failures, which decides the exit status,
// while a missing browser ends the run before anything is booted.
constexpr int kSkip = 77;
int g_failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++g_failures;
}

// KV_CHROMIUM is returned without a look at the file, so a wrong path shows up as a failed browser
// run, not as a skip. Otherwise the name outranks the directory: "chromium" in the last PATH entry
// wins over "google-chrome" in the first.
std::string FindChromium() {
  if (const char* e = std::getenv("KV_CHROMIUM")) return e;
  const char* names[] = {"chromium", "chromium-browser", "google-chrome"};
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin";
  for (const char* n : names) {
    size_t from = 0;
    // With PATH "/bin:/usr/bin" (13 characters) `from` goes 0, 5, 14, and 14 ends the loop.
    while (from <= path.size()) {
      size_t to = path.find(':', from);
      if (to == std::string::npos) to = path.size();
      std::string candidate = path.substr(from, to - from) + "/" + n;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      from = to + 1;
    }
  }
  return std::string();
}

// Runs the browser with `extra` on `url`; its standard output, or false when it failed or took
// longer than 90 s (then it is killed).
bool RunBrowser(const std::string& chromium, const std::string& profile,
                const std::vector<std::string>& extra, const std::string& url, std::string* out) {
  std::vector<std::string> args = {chromium, "--headless", "--disable-gpu", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--user-data-dir=" + profile};
  if (geteuid() == 0) args.push_back("--no-sandbox");   // Chromium's sandbox refuses root
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  // These pointers lead into the strings of `args`, so `args` must not change from here until the
  // spawn.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, chromium.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return false;
  }
  // An empty pipe must not block the read, or a silent, hung browser would keep the loop from ever
  // reaching its deadline.
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  int status = 0;
  bool ended = false;
  // The pipe is drained while waiting, because a DOM larger than the pipe's buffer would otherwise
  // block the browser in its write and it would never exit.
  while (!ended && std::chrono::steady_clock::now() < until) {
    char buf[65536];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out->append(buf, size_t(n));
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Output written between the last read and the exit is still in the pipe.
  char buf[65536];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out->append(buf, size_t(n));
  close(pipeFds[0]);
  if (!ended) {
    // The second wait blocks, but only until the kill takes effect, and it reaps the child. `out`
    // keeps whatever had arrived.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  std::string chromium = FindChromium();
  if (chromium.empty()) {
    std::printf("skipped: Chromium is not installed (scripts/install-deps.sh installs the chromium "
                "package; KV_CHROMIUM names another browser binary)\n");
    return kSkip;
  }

  std::string segment = mt::UniqueSegment("browser");
  vm::ModuleConfig c;
  c.segmentName = segment;
  c.mainId = vm::kMainIdPxa270;
  vm::Boot(c);
  vm::DisplaySetup display = vm::SetUpDisplay();
  if (!display.ok) {
    std::printf("FAILED: the display driver did not set up the panel\n");
    return 1;
  }
  // Eight colour bars in RGB 5-6-5, so the picture is plain to see in the screenshot.
  const uint16_t bars[8] = {0xFFFF, 0xFFE0, 0x07FF, 0x07E0, 0xF81F, 0xF800, 0x001F, 0x0000};
  std::vector<uint16_t> line(640);
  // Each bar is 640 / 8 = 80 pixels wide: x = 79 still takes bars[0], x = 80 takes bars[1] and x =
  // 639 takes bars[7].
  for (uint32_t x = 0; x < 640; ++x) line[x] = bars[x / 80];
  for (uint32_t y = 0; y < 480; ++y)
    vm::PhysWrite(display.frameBuffer + y * display.lineBytes, line.data(), 640 * 2);
  InitPWM(0, 1, 1000);
  SetPWMDutyPercentage(0, 37);
  SetClk(16, 1);
  // A CAN frame and a line of debug output, so the screenshot shows those sections filled too.
  const uint8_t can[][2] = {{31, 0x80}, {0, 0}};   // CDR: PeliCAN; MOD: operating
  for (const auto& w : can) {
    // The register index goes to the address port first, then the value to the data port four
    // bytes on.
    vm::PokeRegister(vm::Sja1000Base(0), w[0]);
    vm::PokeRegister(vm::Sja1000Base(0) + 4, w[1]);
  }
  vm::CanBusFrame frame;
  frame.identifier = 0x123;
  frame.dlc = 4;
  frame.data[0] = 0xDE;
  frame.data[1] = 0xAD;
  vm::Sja1000Receive(0, frame);
  NKDbgPrintfW(u"browser test: panel, PWM0 and clocks set\r\n");
  // The expected text comes from the duty the model reports, not from the 37 requested, since the
  // two may differ slightly.
  vm::PwmWaveform pwm = vm::PwmOutput(0);
  char duty[32];
  std::snprintf(duty, sizeof duty, "duty %.1f %%", pwm.duty * 100.0);

  mt::MonitorProcess monitor;
  if (!monitor.Start(segment)) {
    std::printf("FAILED: the monitor did not start\n");
    return 1;
  }
  // On a timeout this returns the last body received, so the condition is tested again below.
  std::string state = monitor.StateUntil(
      [](const std::string& s) { return mt::Has(s, "\"panel\":{\"width\":640,\"height\":480"); });
  Check(mt::Has(state, "\"panel\":{\"width\":640,\"height\":480"), "the monitor sees the panel");

  char profileTemplate[] = "/tmp/kv-monitor-browser-XXXXXX";
  std::string profile = mkdtemp(profileTemplate) ? profileTemplate : "/tmp";
  std::string dom;
  bool ran = RunBrowser(chromium, profile, {"--dump-dom"}, monitor.Url("/"), &dom);
  Check(ran, "Chromium loaded the page and dumped its DOM");
  Check(mt::Has(dom, std::string("<span class=\"duty\">") + duty + "</span>"),
        std::string("the DOM shows PWM0 with ") + duty);
  for (const char* clock : {"PWM0 on", "LCD on", "OSTIMER on", "MEMC on", "USB off"})
    Check(mt::Has(dom, std::string(">") + clock + "</li>"), std::string("the DOM lists ") + clock);
  Check(mt::Has(dom, "<img id=\"panel-img\" src=\"/panel.png?frame="), "the DOM holds the panel image");

  std::string shot = std::string(KV_ARTIFACT_DIR) + "/monitor-page.png";
  // A screenshot left by an earlier run would otherwise satisfy the check below.
  std::remove(shot.c_str());
  std::string ignored;
  ran = RunBrowser(chromium, profile, {"--screenshot=" + shot, "--window-size=1280,3200",
                                       "--hide-scrollbars"}, monitor.Url("/"), &ignored);
  FILE* f = std::fopen(shot.c_str(), "rb");
  unsigned char sig[8] = {};
  size_t got = f ? std::fread(sig, 1, 8, f) : 0;
  long size = 0;
  if (f) {
    std::fseek(f, 0, SEEK_END);
    size = std::ftell(f);
    std::fclose(f);
  }
  // The first two bytes of the PNG signature and a minimum size tell a real picture from a missing
  // or nearly empty file; a file that did not open leaves `got` and `size` at 0.
  Check(ran && got == 8 && sig[0] == 0x89 && sig[1] == 'P' && size > 10000,
        "a screenshot of the page is kept in " + shot);

  monitor.Stop();
  std::string rm = "rm -rf '" + profile + "'";
  // When mkdtemp failed the profile is /tmp itself, which must not be deleted.
  if (profile != "/tmp" && std::system(rm.c_str()) != 0) std::printf("could not remove %s\n", profile.c_str());
  vm::Shutdown();
  return g_failures ? 1 : 0;
}
