// Channel allocation, adoption of foreign routes, release, labels and the version, in one process.
#include <cstring>
#include <string>

#include "platform/kernel.h"
#include "platform/objects.h"

#include "fixture.h"

namespace {

using dt::ControllerWrites;
using dt::Reg;
using dt::RegWrite;

std::string Label(DWORD ch) {
  BYTE b[32];
  DWORD n = DMAGetChannelUsage(ch, b, sizeof b);
  return std::string(reinterpret_cast<char*>(b), n);
}

const std::string kBusyFresh = std::string("DMA CHANNEL BUSY") + std::string(16, '\0');

class Channels : public dt::DmaTest {};

// The shared table as another program sees it: its bytes, mapped by name.
struct RawTable {
  RawTable() {
    handle = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1152, DMA_TABLE_NAME);
    bytes = static_cast<const BYTE*>(MapViewOfFile(handle, FILE_MAP_READ, 0, 0, 0));
  }
  ~RawTable() {
    UnmapViewOfFile(bytes);
    CloseHandle(handle);
  }
  std::string Label(DWORD ch) const { return std::string(reinterpret_cast<const char*>(bytes) + 32 * ch, 32); }
  uint32_t Line(DWORD ch) const {
    const BYTE* p = bytes + 1024 + 4 * ch;
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
  }
  HANDLE handle;
  const BYTE* bytes;
};

TEST_F(Channels, FirstProcessCreatesTheTableAndClassZeroNeedsItsOwnCall) {
  DMAInit();
  RawTable raw;
  ASSERT_NE(raw.bytes, nullptr);
  for (DWORD ch = 0; ch < 32; ++ch) {
    EXPECT_EQ(raw.Label(ch), std::string(32, '\0')) << ch;
    EXPECT_EQ(raw.Line(ch), 0xFFFFFFFFu) << ch;
  }
  vm::ClearTrace();
  EXPECT_EQ(DMAAllocChannelEx(255, 0), 0);
  EXPECT_TRUE(ControllerWrites().empty()) << "request line 255 writes no map register";
  EXPECT_EQ(raw.Label(0), kBusyFresh);
  EXPECT_EQ(raw.Line(0), 255u);
  EXPECT_EQ(DMAAllocChannelEx(80, 1), 4);
  EXPECT_EQ(raw.Line(4), 80u) << "a line outside both blocks is recorded as given";
  EXPECT_EQ(raw.Label(4), kBusyFresh);
  DMAReleaseChannel(4);
  EXPECT_EQ(raw.Line(4), 0xFFFFFFFFu);
  EXPECT_EQ(raw.Label(4), std::string(32, '\0'));

  // Classes fill in their order: 4..7 then 20..23; DMAAllocChannel goes 1, 2, 3 and never to 0.
  const LONG class1[] = {4, 5, 6, 7, 20, 21, 22, 23};
  for (LONG want : class1) EXPECT_EQ(DMAAllocChannel(255), want);
  EXPECT_EQ(DMAAllocChannel(255), 8);
  for (int i = 0; i < 7; ++i) DMAAllocChannel(255);
  EXPECT_EQ(DMAAllocChannel(255), 12);
  for (int i = 0; i < 7; ++i) DMAAllocChannel(255);
  EXPECT_EQ(DMAAllocChannel(255), -1) << "class 0 still has channels 1 to 3 and 16 to 19 free";
  EXPECT_EQ(Label(1), std::string(32, '\0'));
  EXPECT_EQ(DMAAllocChannelEx(255, 0), 1);

  vm::ClearTrace();
  EXPECT_EQ(DMAAllocChannelEx(3, 4), -1);
  for (const auto& w : ControllerWrites()) ADD_FAILURE() << "class 4 wrote " << w;
}

TEST_F(Channels, RequestLinesOfBothBlocksPerProcessor) {
  struct Case {
    uint32_t mainId;
    DWORD line;
    uint32_t offset;  // 0: no register
  } cases[] = {
      {vm::kMainIdPxa270, 3, 0x10C},   {vm::kMainIdPxa270, 63, 0x1FC},
      {vm::kMainIdPxa270, 64, 0x1100}, {vm::kMainIdPxa270, 70, 0x1118},
      {vm::kMainIdPxa270, 74, 0x1128}, {vm::kMainIdPxa270, 75, 0},
      {vm::kMainIdPxa270, 80, 0},      {vm::kMainIdPxa310, 75, 0x112C},
      {vm::kMainIdPxa310, 101, 0x1194}, {vm::kMainIdPxa310, 102, 0},
      {vm::kMainIdPxa310, 0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) {
    DMADeInit();
    BootModule(c.mainId);
    DMAInit();
    vm::ClearTrace();
    LONG ch = DMAAllocChannelEx(c.line, 1);
    ASSERT_EQ(ch, 4) << c.line;
    std::vector<RegWrite> writes = ControllerWrites();
    if (c.offset) {
      EXPECT_EQ(writes, (std::vector<RegWrite>{{c.offset, 0x84}})) << "line " << c.line;
    } else {
      EXPECT_TRUE(writes.empty()) << "line " << c.line << " is outside both blocks";
    }
    BYTE b[32];
    DMAGetChannelUsage(4, b, 32);
    EXPECT_EQ(std::memcmp(b, "DMA CHANNEL BUSY", 16), 0);
    vm::ClearTrace();
    DMAReleaseChannel(4);
    writes = ControllerWrites();
    if (c.offset) {
      EXPECT_EQ(writes, (std::vector<RegWrite>{{c.offset, 0}})) << "release of line " << c.line;
    } else {
      EXPECT_TRUE(writes.empty()) << "release of line " << c.line;
    }
  }
}

TEST_F(Channels, RoutesOfOtherSoftwareAreAdopted) {
  vm::PokeRegister(vm::kDmaBase + 0x10C, 0x85);   // line 3 -> channel 5, written by a driver
  vm::PokeRegister(vm::kDmaBase + 0x110, 0x85);   // line 4 -> channel 5 too: the first line wins
  vm::PokeRegister(vm::kDmaBase + 0x1104, 0x89);  // line 65 -> channel 9
  vm::PokeRegister(vm::kDmaBase + 0x114, 0x06);   // line 5 names channel 6 without bit 7
  DMAInit();
  EXPECT_EQ(Label(5), kBusyFresh);
  EXPECT_EQ(Label(9), kBusyFresh);
  EXPECT_EQ(Label(6), std::string(32, '\0'));
  EXPECT_EQ(DMAAllocChannelEx(255, 1), 4);
  EXPECT_EQ(DMAAllocChannelEx(255, 1), 6);

  // A label emptied by its owner frees the channel, but a valid route marks it in use again.
  DMASetChannelUsage(5, reinterpret_cast<const BYTE*>(""), 0);
  EXPECT_EQ(Label(5), std::string(32, '\0'));
  EXPECT_EQ(DMAAllocChannelEx(255, 1), 7) << "the next synchronisation took channel 5 back";
  EXPECT_EQ(Label(5), kBusyFresh);

  // Adoption writes 16 zero bytes after the 16 characters, over whatever a freed label left.
  DMASetChannelUsage(10, reinterpret_cast<const BYTE*>("\0bcdefghijklmnopqrstuvwxyz012345"), 32);
  vm::PokeRegister(vm::kDmaBase + 0x118, 0x8A);  // line 6 -> channel 10
  EXPECT_EQ(DMAAllocChannelEx(255, 1), 20);
  EXPECT_EQ(Label(10), kBusyFresh);

  // Without a route, an emptied label is allocatable at once.
  DMASetChannelUsage(6, reinterpret_cast<const BYTE*>(""), 0);
  EXPECT_EQ(DMAAllocChannelEx(255, 1), 6);

  // Release by request line: a routed line releases its channel; an unrouted one nothing.
  DMAReleaseDevice(5);
  EXPECT_EQ(Label(6), kBusyFresh.substr(0, 16) + std::string(16, '\0'));
  DMAReleaseDevice(3);
  EXPECT_EQ(Label(5), std::string(32, '\0'));
  EXPECT_EQ(Reg(0x10C), 0u);
  DMAReleaseDevice(200);  // outside both blocks: ignored
}

TEST_F(Channels, LabelsSizesAndOutOfRangeChannels) {
  DMAInit();
  const char text[] = "camera capture, frame buffer 0 and some more words";
  DMASetChannelUsage(3, reinterpret_cast<const BYTE*>(text), 100);
  BYTE b[100];
  std::memset(b, 0xEE, sizeof b);
  EXPECT_EQ(DMAGetChannelUsage(3, b, 100), 32u);
  EXPECT_EQ(std::memcmp(b, text, 32), 0);
  EXPECT_EQ(b[32], 0xEE) << "no byte past 32 is written";
  EXPECT_EQ(DMAGetChannelUsage(3, b, 5), 5u);

  // Allocation writes 16 characters and leaves bytes 16 to 31 of an old label.
  DMASetChannelUsage(4, reinterpret_cast<const BYTE*>("\0bcdefghijklmnopqrstuvwxyz012345"), 32);
  EXPECT_EQ(DMAAllocChannelEx(255, 1), 4);
  EXPECT_EQ(Label(4), std::string("DMA CHANNEL BUSY") + "qrstuvwxyz012345");

  // Channels 32 and above: nothing read or written, each export's failure value.
  vm::ClearTrace();
  std::memset(b, 0xEE, sizeof b);
  EXPECT_EQ(DMAGetChannelUsage(32, b, 32), 0u);
  EXPECT_EQ(b[0], 0xEE);
  DMASetChannelUsage(40, reinterpret_cast<const BYTE*>(text), 32);
  DMAReleaseChannel(32);
  DmaBuffer chain = {0xA0000000u, 0};
  _DMAStartTransfer(32, &chain, 0);
  EXPECT_EQ(DMAStartTransferEx(33, &chain, 0, FALSE), -1);
  DMAStartShortTransfer(32, 0, 0, 4, 0, 0);
  EXPECT_EQ(DMAStartShortTransferEx(0xFFFFFFFF, 0, 0, 4, 0, 0, FALSE), -1);
  DMAStopTransfer(32);
  DMAWaitTransferEnd(32);
  EXPECT_EQ(DMAGetLen(32), 0u);
  DWORD t = 7, s = 7;
  EXPECT_FALSE(DMAGetTrgSrcAdd(32, &t, &s));
  EXPECT_EQ(t, 7u);
  EXPECT_TRUE(ControllerWrites().empty());
}

TEST_F(Channels, VersionAndUninitialisedAnswers) {
  DWORD t = 5, s = 5;
  EXPECT_EQ(DMAGetLen(0), 0u);
  EXPECT_FALSE(DMAGetTrgSrcAdd(0, &t, &s));
  EXPECT_EQ(t, 5u);
  DMADeInit();  // nothing to undo
  DWORD minor = 0;
  DMAGetLibVersion(nullptr, &minor, nullptr);
  EXPECT_EQ(minor, 3u);
  DWORD major = 0, build = 0;
  DMAGetLibVersion(&major, &minor, &build);
  EXPECT_EQ(major * 100 + minor * 10 + build, 131u);
}

TEST_F(Channels, ReInitialisationMapsAgainAndTheTableOutlivesNoProcess) {
  DMAInit();
  size_t reservations = vm::ReservationCount();
  DMAInit();
  EXPECT_EQ(vm::ReservationCount(), reservations) << "a second DMAInit maps nothing";
  EXPECT_EQ(DMAAllocChannelEx(255, 2), 8);
  DMADeInit();
  EXPECT_EQ(vm::ReservationCount(), reservations - 1);
  // This process held the table's only view: it was created afresh.
  DMAInit();
  EXPECT_EQ(Label(8), std::string(32, '\0'));
  EXPECT_EQ(DMAAllocChannelEx(255, 2), 8) << "the mutex was opened afresh after DMADeInit";
}

TEST_F(Channels, FailedInitialisationStaysUninitialisedAndIsResumed) {
  vm::InjectFault(vm::Fault::Reserve);  // the register window's reservation
  vm::ClearDebugOutput();
  DMAInit();
  EXPECT_EQ(vm::DebugOutput(), "");
  DWORD t = 3, s = 3;
  EXPECT_FALSE(DMAGetTrgSrcAdd(0, &t, &s)) << "still uninitialised";
  DMAInit();
  EXPECT_TRUE(DMAGetTrgSrcAdd(0, &t, &s));
  EXPECT_EQ(DMAAllocChannelEx(255, 1), 4);
}

TEST_F(Channels, MutexThatCannotBeCreatedFailsTheAllocation) {
  // The module's table of named objects is full but for the channel table: DMA_MUTEX cannot be
  // made, and every allocation says so and answers -1.
  std::vector<HANDLE> fillers;
  for (int i = 0; i < 63; ++i) {
    std::u16string name = u"filler" + std::u16string(1, char16_t(u'A' + i / 26)) +
                          std::u16string(1, char16_t(u'a' + i % 26));
    fillers.push_back(CreateMutex(nullptr, FALSE, name.c_str()));
    ASSERT_NE(fillers.back(), nullptr) << i;
  }
  DMAInit();
  vm::ClearDebugOutput();
  EXPECT_EQ(DMAAllocChannelEx(255, 1), -1);
  EXPECT_EQ(DMAAllocChannel(255), -1);
  std::string once = "DMAAllocChannel faild. (CreateMutex DMA_MUTEX) Thread suspended\n";
  EXPECT_EQ(vm::DebugOutput(), once + once) << "DMAAllocChannel stops after its first attempt";
  EXPECT_EQ(Label(4), std::string(32, '\0'));
  for (HANDLE h : fillers) CloseHandle(h);
  EXPECT_EQ(DMAAllocChannelEx(255, 1), 4) << "with room again, the mutex is made";
}

}  // namespace
