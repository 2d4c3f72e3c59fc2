// What the module saw: the trace of register accesses, gate requests and kernel calls, the
// debug output (NKDbgPrintfW, OutputDebugStringW) and the guest errors. Per process.
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "host/kernel/kernel.h"
#include "platform/kernel.h"

namespace vm {
namespace kernel {
namespace {

// Bounds on what a long run keeps: the oldest entries go first.
constexpr size_t kMaxTrace = 1u << 18;
constexpr size_t kMaxGuestErrors = 1u << 14;

struct Log {
  std::mutex lock;
  std::deque<TraceEntry> trace;
  std::string debug;
  std::deque<std::string> guest;
};

Log& TheLog() {
  static Log* log = new Log();
  return *log;
}

void Push(TraceEntry&& e) {
  auto& l = TheLog();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.trace.size() == kMaxTrace) l.trace.pop_front();
  l.trace.push_back(std::move(e));
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
void AppendWide(std::string& out, const WCHAR* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
}

size_t WideLen(const WCHAR* s, int limit) {
  size_t n = 0;
  while ((limit < 0 || n < size_t(limit)) && s[n]) ++n;
  return n;
}

void Pad(std::string& out, size_t have, int width, char fill) {
  if (width > 0 && size_t(width) > have) out.append(size_t(width) - have, fill);
}

// One converted field: `body` is the text (in UTF-8), `units` its length in characters, which
// width counts; numbers may carry a sign that zero padding goes after.
void EmitField(std::string& out, const std::string& sign, const std::string& body, size_t units,
               bool left, bool zero, int width) {
  size_t have = sign.size() + units;
  if (left) {
    out += sign;
    out += body;
    Pad(out, have, width, ' ');
  } else if (zero) {
    out += sign;
    Pad(out, have, width, '0');
    out += body;
  } else {
    Pad(out, have, width, ' ');
    out += sign;
    out += body;
  }
}

std::string Digits(uint32_t v, unsigned base, bool upper) {
  const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char buf[16];
  int n = 0;
  do {
    buf[n++] = d[v % base];
    v /= base;
  } while (v);
  std::string s;
  while (n) s += buf[--n];
  return s;
}

void Emit(const std::string& text) {
  auto& l = TheLog();
  {
    std::lock_guard<std::mutex> g(l.lock);
    l.debug += text;
  }
  if (Config().echoDebug) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace

// The debug channel's formatter: %d %i %u %x %X %c %s (wide) %S (narrow) %p %%, flags '-' '0',
// width and precision (either may be '*'); the size letters 'l' and 'h' are accepted and
// ignored, as every argument is 32-bit on the module.
std::string FormatWide(const WCHAR* format, va_list args) {
  std::string out;
  if (!format) return out;
  for (const WCHAR* p = format; *p;) {
    if (*p != u'%') {
      const WCHAR* run = p;
      while (*p && *p != u'%') ++p;
      AppendWide(out, run, size_t(p - run));
      continue;
    }
    const WCHAR* start = p++;
    bool left = false, zero = false;
    for (;; ++p) {
      if (*p == u'-') left = true;
      else if (*p == u'0') zero = true;
      else break;
    }
    int width = -1, precision = -1;
    if (*p == u'*') {
      width = va_arg(args, int);
      if (width < 0) {
        left = true;
        width = -width;
      }
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') width = (width < 0 ? 0 : width * 10) + (*p++ - u'0');
    }
    if (*p == u'.') {
      ++p;
      precision = 0;
      if (*p == u'*') {
        precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') precision = precision * 10 + (*p++ - u'0');
      }
    }
    while (*p == u'l' || *p == u'h') ++p;
    WCHAR conv = *p;
    if (conv) ++p;
    if (left) zero = false;
    switch (conv) {
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X': {
        uint32_t raw = va_arg(args, uint32_t);
        std::string sign;
        uint32_t mag = raw;
        if ((conv == u'd' || conv == u'i') && int32_t(raw) < 0) {
          sign = "-";
          mag = 0u - raw;
        }
        unsigned base = (conv == u'x' || conv == u'X') ? 16 : 10;
        std::string body = (precision == 0 && mag == 0) ? "" : Digits(mag, base, conv == u'X');
        if (precision > 0 && body.size() < size_t(precision))
          body.insert(0, size_t(precision) - body.size(), '0');
        EmitField(out, sign, body, body.size(), left, zero && precision < 0, width);
        break;
      }
      case u'p': {
        uintptr_t v = uintptr_t(va_arg(args, void*));
        std::string body = Digits(uint32_t(v), 16, true);
        body.insert(0, 8 - body.size(), '0');
        EmitField(out, "", body, body.size(), left, false, width);
        break;
      }
      case u'c': {
        WCHAR c = WCHAR(va_arg(args, int));
        std::string body;
        AppendWide(body, &c, 1);
        EmitField(out, "", body, 1, left, false, width);
        break;
      }
      case u's': {
        const WCHAR* s = va_arg(args, const WCHAR*);
        std::string body;
        size_t n;
        if (s) {
          n = WideLen(s, precision);
          AppendWide(body, s, n);
        } else {
          body = "(null)";
          n = body.size();
        }
        EmitField(out, "", body, n, left, false, width);
        break;
      }
      case u'S': {
        const char* s = va_arg(args, const char*);
        std::string body;
        if (s) {
          size_t n = 0;
          while ((precision < 0 || n < size_t(precision)) && s[n]) ++n;
          body.assign(s, n);
        } else {
          body = "(null)";
        }
        EmitField(out, "", body, body.size(), left, false, width);
        break;
      }
      case u'%':
        out += '%';
        break;
      default:
        // Not a conversion this channel knows: the text stands as written.
        AppendWide(out, start, size_t(p - start));
        break;
    }
  }
  return out;
}

void TraceRegister(bool write, uint32_t physical, uint32_t value, unsigned width) {
  TraceEntry e;
  e.kind = write ? TraceEntry::RegisterWrite : TraceEntry::RegisterRead;
  e.address = physical;
  e.value = value;
  e.width = width;
  Push(std::move(e));
}

void TraceGate(uint32_t kind, uint32_t inSize, const std::string& words) {
  TraceEntry e;
  e.kind = TraceEntry::GateRequest;
  e.address = kind;
  e.value = inSize;
  e.width = 32;
  e.detail = words;
  Push(std::move(e));
}

void TraceKernelCall(uint32_t result, const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  TraceEntry e;
  e.kind = TraceEntry::KernelCall;
  e.value = result;
  e.width = 32;
  e.detail = buf;
  Push(std::move(e));
}

void ClearLogs() {
  auto& l = TheLog();
  std::lock_guard<std::mutex> g(l.lock);
  l.trace.clear();
  l.debug.clear();
  l.guest.clear();
}

}  // namespace kernel

using namespace kernel;

std::vector<TraceEntry> Trace() {
  auto& l = TheLog();
  std::lock_guard<std::mutex> g(l.lock);
  return std::vector<TraceEntry>(l.trace.begin(), l.trace.end());
}

void ClearTrace() {
  auto& l = TheLog();
  std::lock_guard<std::mutex> g(l.lock);
  l.trace.clear();
}

std::string DebugOutput() {
  auto& l = TheLog();
  std::lock_guard<std::mutex> g(l.lock);
  return l.debug;
}

void ClearDebugOutput() {
  auto& l = TheLog();
  std::lock_guard<std::mutex> g(l.lock);
  l.debug.clear();
}

std::vector<std::string> GuestErrors() {
  auto& l = TheLog();
  std::lock_guard<std::mutex> g(l.lock);
  return std::vector<std::string>(l.guest.begin(), l.guest.end());
}

void ClearGuestErrors() {
  auto& l = TheLog();
  std::lock_guard<std::mutex> g(l.lock);
  l.guest.clear();
}

void ReportGuestError(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  {
    auto& l = TheLog();
    std::lock_guard<std::mutex> g(l.lock);
    if (l.guest.size() == kMaxGuestErrors) l.guest.pop_front();
    l.guest.emplace_back(buf);
  }
  if (Config().echoDebug) std::fprintf(stderr, "kalvero vm: guest error: %s\n", buf);
}

}  // namespace vm

void NKDbgPrintfW(LPCWSTR format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = vm::kernel::FormatWide(format, ap);
  va_end(ap);
  vm::kernel::Emit(text);
}

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  std::string out;
  vm::kernel::AppendWide(out, text, vm::kernel::WideLen(text, -1));
  vm::kernel::Emit(out);
}
