// The monitor against a module of the test's own: what the libraries set shows in /api/state and
// on the page, escaped; a third process's DMA channel; a module that is missing or goes; and the
// watched module left exactly as it was.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "clock/ticorra.h"
#include "host/soc/clock_pwm.h"
#include "host/soc/sja1000.h"
#include "host/vmodule.h"
#include "platform/kernel.h"
#include "pwm/pwm.h"
#include "tests/monitor/monitor_process.h"

namespace {

using mt::Has;
using mt::MonitorProcess;

class MonitorTest : public ::testing::Test {
 protected:
  void BootModule(bool virtualTime = false) {
    vm::ModuleConfig c;
    c.segmentName = segment_;
    c.mainId = vm::kMainIdPxa270;
    c.virtualTime = virtualTime;
    vm::Boot(c);
  }
  void TearDown() override { vm::Shutdown(); }

  // An SJA1000 register written through its address and data ports, as a driver does.
  static void CanWrite(uint8_t index, uint8_t value) {
    vm::PokeRegister(vm::Sja1000Base(0), index);
    vm::PokeRegister(vm::Sja1000Base(0) + 4, value);
  }
  // Controller 0 in PeliCAN mode, operating, with these interrupts enabled.
  static void StartCan(uint8_t interruptEnable = 0) {
    CanWrite(31, 0x80);   // CDR: PeliCAN
    CanWrite(4, interruptEnable);
    CanWrite(0, 0);       // MOD: out of reset mode
  }

  std::string segment_ = mt::UniqueSegment("api");
  MonitorProcess monitor_;
};

TEST_F(MonitorTest, PwmDutyAndClocksSetThroughTheLibrariesShowInTheState) {
  BootModule();
  ASSERT_TRUE(monitor_.Start(segment_));
  InitPWM(0, 1, 1000);
  SetPWMDutyPercentage(0, 37);
  ASSERT_EQ(SetClk(16, 1), 1u);   // PXA27x clock 16: CKEN bit 16, the LCD controller's clock
  vm::PwmWaveform truth = vm::PwmOutput(0);   // what the model itself says
  ASSERT_TRUE(truth.enabled);
  ASSERT_NEAR(truth.duty, 0.37, 0.0015);

  std::string raw = "\"dutyRaw\":" + std::to_string(truth.dutyRaw) + "}";
  std::string state = monitor_.StateUntil([&](const std::string& s) {
    return Has(s, "{\"name\":\"LCD\",\"register\":\"CKEN\",\"bit\":16,\"on\":true}") &&
           Has(mt::Object(s, "{\"output\":0,"), raw);
  });
  std::string pwm0 = mt::Object(state, "{\"output\":0,");
  EXPECT_TRUE(Has(pwm0, "\"running\":true")) << pwm0;
  EXPECT_TRUE(Has(pwm0, raw)) << pwm0;
  EXPECT_NEAR(mt::Number(pwm0, "duty"), truth.duty, 1e-6) << pwm0;
  EXPECT_NEAR(mt::Number(pwm0, "frequencyHz"), truth.frequencyHz, 1e-3) << pwm0;
  EXPECT_TRUE(Has(state, "{\"name\":\"LCD\",\"register\":\"CKEN\",\"bit\":16,\"on\":true}")) << state;
  EXPECT_TRUE(Has(state, "\"processor\":\"PXA270\"")) << state;

  // And back: the clock off, the output released.
  ASSERT_EQ(SetClk(16, 0), 1u);
  DeInitPWM(0);
  state = monitor_.StateUntil([](const std::string& s) {
    return Has(s, "{\"name\":\"LCD\",\"register\":\"CKEN\",\"bit\":16,\"on\":false}") &&
           Has(s, "{\"output\":0,\"running\":false");
  });
  EXPECT_TRUE(Has(state, "{\"name\":\"LCD\",\"register\":\"CKEN\",\"bit\":16,\"on\":false}")) << state;
  EXPECT_TRUE(Has(state, "{\"output\":0,\"running\":false")) << state;

  // The page shows the same, from the same state.
  auto page = monitor_.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(Has(page->body, "duty 0.0 %")) << "output 0 released";
  EXPECT_TRUE(Has(page->body, "LCD off"));
}

// A debug message, a CAN payload and (below) a DMA usage label with markup, quotes and bytes that
// are not UTF-8 come out as text.
TEST_F(MonitorTest, WhatTheModuleHoldsIsShownAsTextOnly) {
  BootModule();
  ASSERT_TRUE(monitor_.Start(segment_));
  NKDbgPrintfW(u"note %S end\r\n", "<script>alert(\"x\")</script>'\xff\xfe");
  StartCan();
  vm::CanBusFrame f;
  f.identifier = 0x123;
  f.dlc = 8;
  const char payload[] = "<script>";
  std::memcpy(f.data, payload, 8);
  ASSERT_TRUE(vm::Sja1000Receive(0, f));

  std::string state = monitor_.StateUntil(
      [](const std::string& s) { return Has(s, "end\\r\\n") && Has(s, "123#3C7363726970743E"); });
  EXPECT_TRUE(Has(state, "\"candump\":\"123#3C7363726970743E\"")) << state;
  EXPECT_TRUE(Has(state, "note \\u003cscript\\u003ealert(\\\"x\\\")\\u003c/script\\u003e'"
                         "\xEF\xBF\xBD\xEF\xBF\xBD end\\r\\n"))
      << state;
  EXPECT_FALSE(Has(state, "<")) << "markup characters only as escapes";

  auto page = monitor_.Get("/");
  ASSERT_TRUE(page);
  EXPECT_TRUE(Has(page->body, "note &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&#39;"
                              "\xEF\xBF\xBD\xEF\xBF\xBD end"))
      << page->body;
  EXPECT_TRUE(Has(page->body, "can0 123#3C7363726970743E"));
  // The one script on the page is the page's own, and it alone may run.
  size_t first = page->body.find("<script");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(page->body.find("<script", first + 1), std::string::npos);
  EXPECT_TRUE(Has(page->body.substr(first, 40), "<script nonce=\""));
  EXPECT_TRUE(Has(page->get_header_value("Content-Security-Policy"), "script-src 'nonce-"));
}

// The frames the controller carried, both ways, in candump notation, oldest first.
TEST_F(MonitorTest, CanFramesShowInCandumpNotation) {
  BootModule();
  ASSERT_TRUE(monitor_.Start(segment_));
  StartCan();
  struct Case {
    uint32_t id;
    bool extended, remote;
    uint8_t dlc;
    const char* candump;
  } cases[] = {{0x123, false, false, 4, "123#DEADBEEF"},
               {0x1ABCDEF0, true, true, 2, "1ABCDEF0#R2"},
               {0x7FF, false, false, 12, "7FF#DEADBEEF01020304_C"},
               {0x001, false, false, 0, "001#"}};
  for (const Case& k : cases) {
    vm::CanBusFrame f;
    f.identifier = k.id;
    f.extended = k.extended;
    f.remote = k.remote;
    f.dlc = k.dlc;
    const uint8_t data[8] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4};
    std::memcpy(f.data, data, 8);
    ASSERT_TRUE(vm::Sja1000Receive(0, f)) << k.candump;
    CanWrite(1, 0x04);   // release the receive buffer: the FIFO has room for the next
  }
  // A standard frame sent from the transmit buffer: frame information, identifier, two bytes.
  const uint8_t tx[] = {0x02, uint8_t(0x245 >> 3), uint8_t(0x245 << 5), 0xC0, 0xFE};
  for (uint8_t i = 0; i < sizeof tx; ++i) CanWrite(uint8_t(16 + i), tx[i]);
  CanWrite(1, 0x01);     // transmission request

  std::string state = monitor_.StateUntil([](const std::string& s) { return Has(s, "245#C0FE"); });
  size_t at = 0;
  for (const Case& k : cases) {
    size_t found = state.find(std::string("\"direction\":\"received\",\"candump\":\"") + k.candump + "\"", at);
    EXPECT_NE(found, std::string::npos) << k.candump << " in order in " << state;
    if (found != std::string::npos) at = found;
  }
  EXPECT_NE(state.find("\"direction\":\"sent\",\"candump\":\"245#C0FE\"", at), std::string::npos) << state;
}

TEST_F(MonitorTest, ChannelOfAThirdProcessShowsWithItsLabelEscaped) {
  BootModule();
  ASSERT_TRUE(monitor_.Start(segment_));
  // <script>"q"\xff: markup, quotes and a byte that is not UTF-8.
  const std::string labelHex = "3c7363726970743e22712200ff";
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> words = test::ProgramArgv(KV_DMA_HELPER, {segment_, "19", labelHex});
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  char buf[32] = {};
  ssize_t n = read(out[0], buf, sizeof buf - 1);
  close(out[0]);
  ASSERT_GT(n, 0) << "the helper allocated no channel";
  int channel = std::atoi(buf);

  std::string start = "{\"channel\":" + std::to_string(channel) + ",\"allocated\":true";
  std::string state = monitor_.StateUntil([&](const std::string& s) { return Has(s, start); });
  std::string ch = mt::Object(state, start);
  EXPECT_TRUE(Has(ch, "\"label\":\"\\u003cscript\\u003e\\\"q\\\"\"")) << ch;
  EXPECT_TRUE(Has(ch, "\"requestLine\":19")) << ch;
  EXPECT_TRUE(Has(ch, "\"running\":false")) << ch;

  auto page = monitor_.Get("/");
  ASSERT_TRUE(page);
  EXPECT_TRUE(Has(page->body, "<span class=\"label\">&lt;script&gt;&quot;q&quot;</span>")) << page->body;

  close(in[1]);   // the helper releases its channel and ends
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  state = monitor_.StateUntil([&](const std::string& s) { return !Has(s, start); });
  EXPECT_FALSE(Has(state, start)) << "released: no longer allocated";
}

TEST_F(MonitorTest, ModuleThatIsMissingOrGoesIsReportedAndWatchedFor) {
  ASSERT_TRUE(monitor_.Start(segment_));
  std::string state = monitor_.StateUntil([](const std::string& s) { return Has(s, "\"present\":false"); });
  EXPECT_TRUE(Has(state, "There is no module named '" + segment_ + "'")) << state;
  auto page = monitor_.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(Has(page->body, "<p class=\"alert\">There is no module named &#39;" + segment_));

  BootModule();
  state = monitor_.StateUntil([](const std::string& s) { return Has(s, "\"present\":true"); });
  EXPECT_TRUE(Has(state, "\"present\":true")) << state;

  vm::Shutdown();   // the application goes
  state = monitor_.StateUntil([](const std::string& s) { return Has(s, "\"present\":false"); });
  EXPECT_TRUE(Has(state, "is gone")) << state;
  EXPECT_TRUE(Has(state, "\"processor\":\"PXA270\"")) << "the last state stays shown";
  EXPECT_TRUE(monitor_.Running());

  BootModule();     // and comes back
  state = monitor_.StateUntil([](const std::string& s) { return Has(s, "\"present\":true"); });
  EXPECT_TRUE(Has(state, "\"present\":true")) << state;

  std::string err = monitor_.Stderr();
  EXPECT_TRUE(Has(err, "there is no module named '" + segment_ + "' yet")) << err;
  EXPECT_TRUE(Has(err, "the module '" + segment_ + "' is gone")) << err;
  EXPECT_EQ(monitor_.Stop(), 0) << "stops cleanly on SIGTERM";
}

TEST_F(MonitorTest, UnknownPathsAndMethodsChangeNothing) {
  BootModule();
  ASSERT_TRUE(monitor_.Start(segment_));
  httplib::Client c("127.0.0.1", monitor_.Port());
  struct Case {
    const char* method;
    const char* path;
    int status;
  } cases[] = {{"GET", "/nothing", 404},       {"GET", "/api/state/x", 404},
               {"GET", "/waves.vcd?seconds=x", 400}, {"POST", "/api/state", 405},
               {"PUT", "/", 405},              {"DELETE", "/events", 405}};
  for (const Case& k : cases) {
    httplib::Result r = std::string(k.method) == "GET" ? c.Get(k.path)
                        : std::string(k.method) == "POST" ? c.Post(k.path, "x", "text/plain")
                        : std::string(k.method) == "PUT"  ? c.Put(k.path, "x", "text/plain")
                                                          : c.Delete(k.path);
    ASSERT_TRUE(r) << k.method << " " << k.path;
    EXPECT_EQ(r->status, k.status) << k.method << " " << k.path;
  }
  auto panel = monitor_.Get("/panel.png");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->status, 404) << "no panel is driven on this module";
}

// A request that names another host (a web site whose name points at 127.0.0.1) is refused;
// this machine's own names are served.
TEST_F(MonitorTest, RequestsForOtherHostNamesAreRefused) {
  BootModule();
  ASSERT_TRUE(monitor_.Start(segment_));
  httplib::Client c("127.0.0.1", monitor_.Port());
  struct Case {
    std::string host;
    int status;
  } cases[] = {{"evil.example", 403},
               {"evil.example:" + std::to_string(monitor_.Port()), 403},
               {"127.0.0.1.evil.example", 403},
               {"localhost:" + std::to_string(monitor_.Port()), 200},
               {"127.0.0.1:" + std::to_string(monitor_.Port()), 200},
               {"LOCALHOST", 200}};
  for (const Case& k : cases) {
    httplib::Result r = c.Get("/api/state", httplib::Headers{{"Host", k.host}});
    ASSERT_TRUE(r) << k.host;
    EXPECT_EQ(r->status, k.status) << k.host;
    bool stateShown = r->body.find("\"present\"") != std::string::npos;
    EXPECT_EQ(stateShown, k.status == 200) << k.host;
  }
}

// The outputs as the monitor saw them, as VCD: PWM0 toggling from the look that saw it set.
TEST_F(MonitorTest, WaveformsAreServedAsVcd) {
  BootModule();
  ASSERT_TRUE(monitor_.Start(segment_));
  monitor_.StateUntil([](const std::string& s) { return Has(s, "\"present\":true"); });
  InitPWM(0, 1, 1000);
  SetPWMDutyPercentage(0, 50);
  monitor_.StateUntil([](const std::string& s) { return Has(s, "{\"output\":0,\"running\":true"); });
  auto r = monitor_.Get("/waves.vcd?seconds=5");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_TRUE(Has(r->body, "$timescale 1ns $end")) << r->body.substr(0, 400);
  EXPECT_TRUE(Has(r->body, "$scope module pwm $end"));
  size_t var = r->body.find(" out0 $end");
  ASSERT_NE(var, std::string::npos);
  // Its identifier code, then a rise and a fall of it after the definitions.
  size_t idAt = r->body.rfind(' ', var - 1);
  std::string id = r->body.substr(idAt + 1, var - idAt - 1);
  size_t defs = r->body.find("$enddefinitions $end");
  ASSERT_NE(defs, std::string::npos);
  EXPECT_NE(r->body.find("\n1" + id + "\n", defs), std::string::npos) << "PWM0 rises";
  EXPECT_NE(r->body.find("\n0" + id + "\n", defs), std::string::npos) << "PWM0 falls";
  DeInitPWM(0);
}

// The monitor takes no lock of the module and writes nothing to it: the module's time, a
// register's read counter and a latched interrupt stay as they were while it looks.
TEST_F(MonitorTest, WatchedModuleIsLeftAsItWas) {
  BootModule(/*virtualTime=*/true);
  StartCan(0x02);   // transmit interrupt enabled
  vm::Sja1000RaiseEvents(0, 0x02);
  uint64_t time = vm::NowNs();
  uint32_t reads = vm::XscaleClockEnableReads(vm::kPxa27xCken);
  uint8_t interrupts = vm::Sja1000PeekRegister(0, 3);
  ASSERT_EQ(interrupts, 0x02);

  ASSERT_TRUE(monitor_.Start(segment_));
  for (int i = 0; i < 5; ++i) {
    auto r = monitor_.Get(i % 2 ? "/" : "/api/state");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
  }
  EXPECT_EQ(vm::NowNs(), time);
  EXPECT_EQ(vm::XscaleClockEnableReads(vm::kPxa27xCken), reads);
  EXPECT_EQ(vm::Sja1000PeekRegister(0, 3), interrupts) << "the latched interrupt is still there";
}

}  // namespace
