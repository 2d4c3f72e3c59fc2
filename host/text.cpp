/*
 * Converts UTF-16 to UTF-8: both public overloads only settle the length, then share one loop that
 * joins surrogate pairs into code points and has each encoded as bytes.
 */
#include "host/text.h"

#include <cstdint>

namespace vm {
namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string NarrowRange(const char16_t* text, size_t size) {
  constexpr uint32_t kReplacement = 0xFFFD;
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    uint32_t c = text[i];
    // The bound is tested before text[i + 1] is read, so a high surrogate ending the range falls
    // to the replacement branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, encoded as F0 9F 98 80.
      AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

}  // namespace

std::string Narrow(const char16_t* text) {
  if (!text) return std::string();
  size_t n = 0;
  while (text[n]) ++n;
  return NarrowRange(text, n);
}

// Embedded NULs survive here, as the length comes from the string.
std::string Narrow(const std::u16string& text) { return NarrowRange(text.data(), text.size()); }

}  // namespace vm
