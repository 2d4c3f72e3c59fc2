// What the module saw: the trace of register accesses, gate requests and kernel calls, the
// debug output (NKDbgPrintfW, OutputDebugStringW) and the guest errors. Per process.
//
// The trace is a ring of fixed-size entries that writers fill without a lock: each takes the next
// sequence number, fills the slot it selects and then stamps the slot with that number, so a
// reader takes a slot only when its stamp says it holds the entry it expects. Past the ring's
// capacity the oldest entries are overwritten; the reader counts them as dropped. Texts (kernel
// calls, gate request words) are kept beside the ring under a lock: they come from slow paths.
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <type_traits>

#include "host/kernel/kernel.h"
#include "platform/kernel.h"

namespace vm {
namespace kernel {
namespace {

// Bounds on what a long run keeps: the oldest entries go first.
constexpr uint32_t kTraceCapacity = 1u << 18;   // power of two
constexpr size_t kMaxGuestErrors = 1u << 14;

// All zero is an empty slot (stamp 0), so the slots come from zero-filled pages that the system
// provides as the ring first reaches them: a process that traces little does not pay for all.
struct TraceSlot {
  std::atomic<uint64_t> stamp;       // sequence number + 1 of the entry it holds; 0: none yet
  std::atomic<uint32_t> kindWidth;   // kind << 8 | width
  std::atomic<uint32_t> address;
  std::atomic<uint32_t> value;
  std::atomic<uint32_t> hasDetail;
};
static_assert(std::is_trivially_default_constructible<TraceSlot>::value,
              "trace slots are used from zero-filled memory");

struct TraceRing {
  std::atomic<uint64_t> next{0};       // sequence number of the next entry
  std::atomic<uint64_t> cleared{0};    // entries below this number are not shown
  TraceSlot* slots = static_cast<TraceSlot*>(std::calloc(kTraceCapacity, sizeof(TraceSlot)));
  std::mutex detailLock;
  std::map<uint64_t, std::string> details;  // by sequence number
};

std::atomic<bool> g_tracing{true};
std::atomic<TraceRing*> g_ring{nullptr};

// The ring, made on the first entry (a process that never traces does not pay for it).
TraceRing& Ring() {
  TraceRing* r = g_ring.load(std::memory_order_acquire);
  if (r) return *r;
  static std::mutex made;
  std::lock_guard<std::mutex> g(made);
  r = g_ring.load(std::memory_order_acquire);
  if (!r) {
    r = new TraceRing();  // used until the process ends
    if (!r->slots) {
      std::fprintf(stderr, "kalvero vm: no memory for the trace\n");
      std::abort();
    }
    g_ring.store(r, std::memory_order_release);
  }
  return *r;
}

struct Log {
  std::mutex lock;
  std::string debug;
  std::deque<std::string> guest;
};

Log& TheLog() {
  static Log* log = new Log();
  return *log;
}

void Push(TraceEntry::Kind kind, uint32_t address, uint32_t value, unsigned width,
          const std::string* detail) {
  RecordRecentTrace(uint32_t(kind), address, value, width, detail);
  TraceRing& r = Ring();
  uint64_t seq = r.next.fetch_add(1, std::memory_order_relaxed);
  TraceSlot& s = r.slots[seq & (kTraceCapacity - 1)];
  if (detail) {
    std::lock_guard<std::mutex> g(r.detailLock);
    r.details[seq] = *detail;
    // Texts of entries the ring no longer holds go with them.
    while (!r.details.empty() && r.details.begin()->first + kTraceCapacity <= seq)
      r.details.erase(r.details.begin());
  }
  // The stamp goes to "none" first, so that a reader cannot take the old stamp with new fields.
  s.stamp.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  s.kindWidth.store(uint32_t(kind) << 8 | (width & 0xFFu), std::memory_order_relaxed);
  s.address.store(address, std::memory_order_relaxed);
  s.value.store(value, std::memory_order_relaxed);
  s.hasDetail.store(detail ? 1u : 0u, std::memory_order_relaxed);
  s.stamp.store(seq + 1, std::memory_order_release);
}

// Copies the trace since the last clear; counts what the ring no longer holds.
std::vector<TraceEntry> ReadRing(uint64_t* dropped) {
  std::vector<TraceEntry> out;
  TraceRing* r = g_ring.load(std::memory_order_acquire);
  uint64_t lost = 0;
  if (r) {
    uint64_t end = r->next.load(std::memory_order_acquire);
    uint64_t begin = r->cleared.load(std::memory_order_acquire);
    if (end > begin + kTraceCapacity) {
      lost = end - kTraceCapacity - begin;
      begin = end - kTraceCapacity;
    }
    out.reserve(size_t(end - begin));
    for (uint64_t seq = begin; seq < end; ++seq) {
      TraceSlot& s = r->slots[seq & (kTraceCapacity - 1)];
      uint64_t stamp = s.stamp.load(std::memory_order_acquire);
      // A writer that took this number and has not finished: wait a bounded while for it.
      for (int spin = 0; stamp < seq + 1 && spin < 10000; ++spin) {
        sched_yield();
        stamp = s.stamp.load(std::memory_order_acquire);
      }
      if (stamp != seq + 1) {
        if (stamp > seq + 1) ++lost;   // overwritten by a later entry meanwhile
        continue;
      }
      TraceEntry e;
      uint32_t kw = s.kindWidth.load(std::memory_order_relaxed);
      e.kind = TraceEntry::Kind(kw >> 8);
      e.width = kw & 0xFFu;
      e.address = s.address.load(std::memory_order_relaxed);
      e.value = s.value.load(std::memory_order_relaxed);
      bool detail = s.hasDetail.load(std::memory_order_relaxed) != 0;
      std::atomic_thread_fence(std::memory_order_acquire);
      if (s.stamp.load(std::memory_order_relaxed) != seq + 1) {
        ++lost;
        continue;
      }
      if (detail) {
        std::lock_guard<std::mutex> g(r->detailLock);
        auto it = r->details.find(seq);
        if (it != r->details.end()) e.detail = it->second;
      }
      out.push_back(std::move(e));
    }
  }
  if (dropped) *dropped = lost;
  return out;
}

void ClearRing() {
  TraceRing* r = g_ring.load(std::memory_order_acquire);
  if (!r) return;
  uint64_t end = r->next.load(std::memory_order_acquire);
  r->cleared.store(end, std::memory_order_release);
  std::lock_guard<std::mutex> g(r->detailLock);
  r->details.erase(r->details.begin(), r->details.lower_bound(end));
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
  RecordRecentDebug(text);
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
  if (!g_tracing.load(std::memory_order_relaxed)) return;
  Push(write ? TraceEntry::RegisterWrite : TraceEntry::RegisterRead, physical, value, width,
       nullptr);
}

void TraceGate(uint32_t kind, uint32_t inSize, const std::string& words) {
  if (!g_tracing.load(std::memory_order_relaxed)) return;
  Push(TraceEntry::GateRequest, kind, inSize, 32, &words);
}

void TraceKernelCall(uint32_t result, const char* format, ...) {
  if (!g_tracing.load(std::memory_order_relaxed)) return;
  char buf[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  std::string detail = buf;
  Push(TraceEntry::KernelCall, 0, result, 32, &detail);
}

void ClearLogs() {
  ClearRing();
  auto& l = TheLog();
  std::lock_guard<std::mutex> g(l.lock);
  l.debug.clear();
  l.guest.clear();
}

}  // namespace kernel

using namespace kernel;

std::vector<TraceEntry> Trace() { return ReadRing(nullptr); }

std::vector<TraceEntry> Trace(uint64_t* dropped) { return ReadRing(dropped); }

uint64_t TraceDropped() {
  TraceRing* r = g_ring.load(std::memory_order_acquire);
  if (!r) return 0;
  uint64_t end = r->next.load(std::memory_order_acquire);
  uint64_t begin = r->cleared.load(std::memory_order_acquire);
  return end > begin + kTraceCapacity ? end - kTraceCapacity - begin : 0;
}

void SetTracing(bool on) { g_tracing.store(on, std::memory_order_relaxed); }

bool Tracing() { return g_tracing.load(std::memory_order_relaxed); }

void ClearTrace() { ClearRing(); }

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
