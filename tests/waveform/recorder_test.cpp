// The waveform recorder on its own: signals in scopes, levels and vectors, what a span shows of
// what came before it, and the writer's refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "host/vmodule.h"
#include "host/waveform.h"
#include "vcd_reader.h"

namespace {

// Boots a module with virtual time and recording on for each test, and gives it a temporary file
// that WriteVcd fills and Read parses back. The times passed to the recorder are plain numbers
// chosen by the test.
class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::ModuleConfig c;
    c.virtualTime = true;
    c.waveforms = true;
    vm::Boot(c);
    char tmpl[] = "/tmp/kv-recorder-XXXXXX";
    // mkstemp also creates the file, so path_ exists before anything is written. The descriptor is
    // closed because the writer and reader go by path.
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
  }
  // The result of remove is ignored, so a test may end with its file already gone.
  void TearDown() override { std::remove(path_.c_str()); }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
  // read the caller still gets whatever was parsed.
  wt::Vcd Read() {
    wt::Vcd vcd;
    std::string error;
    EXPECT_TRUE(wt::ReadVcd(path_, &vcd, &error)) << error;
    return vcd;
  }
  std::string path_;
};

TEST_F(Recorder, SpanShowsTheValueAtItsStartThenEachChange) {
  int frame = vm::WaveformSignal("test.lcd.frame_clock");
  int bus = vm::WaveformSignal("test.bus", 8);
  int never = vm::WaveformSignal("test.never");
  ASSERT_GE(frame, 0);
  ASSERT_GE(bus, 0);
  ASSERT_GE(never, 0);
  EXPECT_EQ(vm::WaveformSignal("test.lcd.frame_clock"), frame);   // found again by name
  vm::WaveformLevel(frame, 100, 1);
  vm::WaveformLevel(frame, 200, 0);
  vm::WaveformLevel(frame, 300, 1);
  vm::WaveformLevel(frame, 300, 0);      // the same instant: the later value stands (no change)
  vm::WaveformLevel(frame, 350, 1);
  vm::WaveformLevel(frame, 340, 0);      // earlier than the last change: taken at 350
  vm::WaveformLevel(frame, 360, 1);
  // 0x1A5 without its ninth bit is 0xA5, or 10100101 in binary.
  vm::WaveformLevel(bus, 150, 0x1A5);    // 9 bits into an 8-bit signal: the low 8 kept
  vm::WaveformLevel(bus, 400, 0x03);
  vm::WaveformLevel(bus, 500, 0x03);     // no change
  std::string error;
  // The span cuts on both sides: values set at 100 and 150 appear as the state at 180, and the
  // write at 500 lies beyond the end.
  ASSERT_TRUE(vm::WriteVcd(path_, 180, 450, &error)) << error;
  wt::Vcd vcd = Read();
  const wt::VcdSignal* f = vcd.Find("test.lcd.frame_clock");
  const wt::VcdSignal* b = vcd.Find("test.bus");
  const wt::VcdSignal* n = vcd.Find("test.never");
  ASSERT_TRUE(f && b && n);
  EXPECT_EQ(b->width, 8u);
  // frame: 1 at 180 (set at 100), 0 at 200, then 1 only from 360.
  ASSERT_EQ(f->changes.size(), 3u);
  EXPECT_EQ(f->changes[0].at, 180u);
  EXPECT_EQ(f->changes[0].value, "1");
  EXPECT_EQ(f->changes[1].at, 200u);
  EXPECT_EQ(f->changes[1].value, "0");
  EXPECT_EQ(f->changes[2].at, 360u);
  EXPECT_EQ(f->changes[2].value, "1");
  // The value held at the start and the change at 400.
  ASSERT_EQ(b->changes.size(), 2u);
  EXPECT_EQ(b->changes[0].value, "10100101");
  EXPECT_EQ(b->changes[1].at, 400u);
  // The VCD value comes without leading zeros, so 3 reads as 11 although the signal is 8 bits
  // wide.
  EXPECT_EQ(b->changes[1].value, "11");
  ASSERT_EQ(n->changes.size(), 1u);
  EXPECT_EQ(n->changes[0].value, "x");   // never set: unknown
  // The file is closed with a timestamp at the end of the span, although the last change is at
  // 400.
  EXPECT_EQ(vcd.timestamps.back(), 450u);
}

TEST_F(Recorder, ClockedSignalEdgesAreExactOnItsClock) {
  // 3 MHz, 7 counts per period, 2 high: period 2333.3 ns, edges rounded down to 1 ns.
  int clk = vm::WaveformSignal("test.clk");
  // One count is 333.3 ns, so the output is high for 666.7 ns from each rise.
  vm::WaveformClocked(clk, 1000, 3000000, 7, 2);
  // 21 counts are exactly 7000 ns, so the fourth rise would fall at 8000. The level set at that
  // instant replaces it, and as the signal is already low no edge appears.
  vm::WaveformLevel(clk, 1000 + 7000, 0);   // after three periods exactly
  std::string error;
  ASSERT_TRUE(vm::WriteVcd(path_, 0, 20000, &error)) << error;
  wt::Vcd vcd = Read();
  const wt::VcdSignal* s = vcd.Find("test.clk");
  ASSERT_NE(s, nullptr);
  std::vector<std::pair<uint64_t, std::string>> got;
  for (const auto& c : s->changes) got.push_back({c.at, c.value});
  // The second rise is at 1000 + 2333.3, cut to 3333, and the third at 1000 + 4666.7, cut to 5666.
  // Each edge is rounded from the exact time, so the error does not add up over the periods.
  std::vector<std::pair<uint64_t, std::string>> want = {
      {0, "x"}, {1000, "1"}, {1666, "0"}, {3333, "1"}, {4000, "0"}, {5666, "1"}, {6333, "0"}};
  EXPECT_EQ(got, want);
}

TEST_F(Recorder, RefusesBadNamesSpansAndTooManyChanges) {
  for (const char* bad : {"", "has space", ".lead", "trail.", "two..dots", "semi;colon"})
    EXPECT_EQ(vm::WaveformSignal(bad), -1) << bad;
  int s = vm::WaveformSignal("test.width");
  EXPECT_EQ(vm::WaveformSignal("test.width", 4), -1);   // known with another width
  EXPECT_EQ(vm::WaveformSignal("test.wide", 33), -1);

  std::string error;
  // A span that ends where it starts is refused as empty.
  EXPECT_FALSE(vm::WriteVcd(path_, 500, 500, &error));
  EXPECT_NE(error.find("empty"), std::string::npos) << error;
  EXPECT_FALSE(vm::WriteVcd("/nonexistent-folder/x.vcd", 0, 10, &error));
  EXPECT_NE(error.find("/nonexistent-folder/x.vcd"), std::string::npos) << error;

  vm::WaveformClocked(s, 0, 1000000000, 2, 1);   // an edge every nanosecond
  // The span holds about a million edges against a limit of 1000, and the message must name that
  // limit.
  EXPECT_FALSE(vm::WriteVcd(path_, 0, 1000000, &error, 1000));
  EXPECT_NE(error.find("1000"), std::string::npos) << error;
  // Even the file that SetUp created under this name is gone.
  EXPECT_NE(access(path_.c_str(), F_OK), 0) << "a refused file is not left behind";
  path_ = "/tmp/kv-recorder-unused";
}

TEST_F(Recorder, NothingIsRecordedWhileOffAndBootForgets) {
  // Registered while recording is on. The signal stays known when recording is switched off and on
  // again.
  int s = vm::WaveformSignal("test.off");
  vm::RecordWaveforms(false);
  vm::WaveformLevel(s, 10, 1);
  vm::RecordWaveforms(true);
  vm::WaveformLevel(s, 20, 0);
  std::string error;
  ASSERT_TRUE(vm::WriteVcd(path_, 0, 30, &error)) << error;
  wt::Vcd vcd = Read();
  const wt::VcdSignal* r = vcd.Find("test.off");
  ASSERT_NE(r, nullptr);
  // The level set at 10 is lost, so the signal is unknown from 0 and becomes 0 at 20.
  ASSERT_EQ(r->changes.size(), 2u);
  EXPECT_EQ(r->changes[0].value, "x");
  EXPECT_EQ(r->changes[1].at, 20u);
  EXPECT_EQ(r->changes[1].value, "0");

  vm::ModuleConfig c;
  c.virtualTime = true;
  vm::Boot(c);   // waveforms off
  EXPECT_FALSE(vm::RecordingWaveforms());
  // Writing a file works with recording off as well.
  ASSERT_TRUE(vm::WriteVcd(path_, 0, 30, &error)) << error;
  vcd = Read();
  // Read has replaced the contents of vcd, so the old pointer must not be used and the signal is
  // looked up again.
  r = vcd.Find("test.off");
  ASSERT_NE(r, nullptr);
  // The name outlives the boot but its recorded changes do not, so one unknown value is left.
  ASSERT_EQ(r->changes.size(), 1u);
  EXPECT_EQ(r->changes[0].value, "x");
}

}  // namespace
