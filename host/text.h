// Text of the module's wide (UTF-16) calls as the host's 8-bit text: for host calls that take
// 8-bit text (library symbols, HTTP header values) and for messages.
//
// Non-ASCII rule: the result is UTF-8. A surrogate pair becomes the 4-byte sequence of its one
// code point; an unpaired surrogate becomes U+FFFD (EF BF BD). A null text is empty.
#pragma once

#include <string>

#include "host/vmodule.h"

namespace vm {

KV_HOST_API std::string Narrow(const char16_t* text);
KV_HOST_API std::string Narrow(const std::u16string& text);

}  // namespace vm
