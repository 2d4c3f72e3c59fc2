// The debug channel: the wide printf formatter and byte-exact capture as UTF-8.
#include "fixture.h"

namespace {

using Debug = kt::Module;

// Clears the capture first, so the result holds the text of this one call. The emitters are plain
// function pointers, so the lambdas in the table may not capture.
std::string Format(void (*emit)()) {
  vm::ClearDebugOutput();
  emit();
  return vm::DebugOutput();
}

TEST_F(Debug, FormatterCases) {
  // Some rows worth tracing: -5 under %u is 2^32 - 5 = 4294967291; -42 under %04d is -042, because
  // the sign counts toward the width; %.3s cuts abcdef to abc; %*S takes its width 4 from the
  // arguments; the unknown %q is copied through.
  struct Case {
    const char* expect;
    void (*emit)();
  } cases[] = {
      {"DMA: Wait faild dma channel 3\r\n",
       [] { NKDbgPrintfW(TEXT("DMA: Wait faild dma channel %d\r\n"), 3); }},
      {"dcsr: 8000000c", [] { NKDbgPrintfW(TEXT("dcsr: %x"), 0x8000000Cu); }},
      {"-5 4294967291 FFFFFFFB", [] { NKDbgPrintfW(TEXT("%d %u %X"), -5, -5, -5); }},
      {"[  42][42  ][0042][-042]", [] { NKDbgPrintfW(TEXT("[%4d][%-4d][%04d][%04d]"), 42, 42, 42, -42); }},
      {"[007][  7]", [] { NKDbgPrintfW(TEXT("[%.3d][%3i]"), 7, 7); }},
      {"long 12 short 13", [] { NKDbgPrintfW(TEXT("long %ld short %hu"), 12, 13); }},
      {"wide \xC3\xA9t\xC3\xA9 | narrow abc | (null)",
       [] { NKDbgPrintfW(TEXT("wide %s | narrow %S | %s"), u"\u00e9t\u00e9", "abc", (const WCHAR*)nullptr); }},
      {"[  ab][ab  ][abc]", [] { NKDbgPrintfW(TEXT("[%4s][%-4S][%.3s]"), u"ab", "ab", u"abcdef"); }},
      {"c=Z 100% ptr=0000BEEF", [] { NKDbgPrintfW(TEXT("c=%c 100%% ptr=%p"), u'Z', (void*)0xBEEF); }},
      {"[   x]", [] { NKDbgPrintfW(TEXT("[%*S]"), 4, "x"); }},
      {"odd %q stays", [] { NKDbgPrintfW(TEXT("odd %q stays")); }},
      {"\n\r\xF0\x9F\x98\x80", [] { NKDbgPrintfW(TEXT("\n\r%s"), u"\U0001F600"); }},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.emit), c.expect);
}

TEST_F(Debug, OutputAccumulatesByteExact) {
  OutputDebugStringW(TEXT("one\n\r"));
  NKDbgPrintfW(TEXT("two %d\r\n"), 2);
  // A null string adds nothing, as the comparison below shows.
  OutputDebugStringW(nullptr);
  EXPECT_EQ(vm::DebugOutput(), "one\n\rtwo 2\r\n");
  // A new boot starts with an empty capture.
  vm::Boot(Config());
  EXPECT_EQ(vm::DebugOutput(), "");
}

}  // namespace
