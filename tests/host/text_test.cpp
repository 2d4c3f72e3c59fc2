// The host's one rule for wide text as 8-bit text: UTF-8, surrogate pairs joined, an unpaired
// surrogate as U+FFFD.
#include <gtest/gtest.h>

#include "host/text.h"

namespace {

// Runs a table of UTF-16 strings through vm::Narrow, once as a string object and once as a
// terminated pointer, and expects the same UTF-8 bytes from both.
struct Case {
  const char* what;
  std::u16string wide;
  std::string narrow;
};

TEST(Narrow, WideTextBecomesUtf8) {
  // The surrogate pair row is D83D DE00: (0x3D << 10) + 0x200 + 0x10000 = 0x1F600, which takes
  // four bytes in UTF-8.
  const Case cases[] = {
      {"empty", u"", ""},
      {"ASCII", u"Irquen.dll", "Irquen.dll"},
      {"two-byte", u"\u00E9t\u00E9", "\xC3\xA9t\xC3\xA9"},
      {"three-byte", u"\u20AC", "\xE2\x82\xAC"},
      {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", std::u16string(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx"},
      {"lone low surrogate", std::u16string(1, char16_t(0xDE00)), "\xEF\xBF\xBD"},
      {"high surrogate at the end", u"a" + std::u16string(1, char16_t(0xD800)),
       "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vm::Narrow(c.wide), c.narrow) << c.what;
    EXPECT_EQ(vm::Narrow(c.wide.c_str()), c.narrow) << c.what << " (terminated)";
  }
}

TEST(Narrow, NullTextIsEmpty) {
  // The cast gives the null a type, so the pointer form is chosen.
  EXPECT_EQ(vm::Narrow(static_cast<const char16_t*>(nullptr)), "");
}

}  // namespace
