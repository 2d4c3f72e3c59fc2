// The system clock as UTC calendar time: the host's real clock, or a moment a test fixed.
#include "platform/systime.h"

#include <atomic>
#include <ctime>

#include "host/services.h"

namespace {
std::atomic<bool> g_fixed{false};
std::atomic<int64_t> g_fixedSeconds{0};
std::atomic<uint32_t> g_fixedMillis{0};
}  // namespace

namespace vm {
void FixSystemTime(int64_t unixSeconds, uint32_t milliseconds) {
  g_fixedSeconds = unixSeconds;
  g_fixedMillis = milliseconds % 1000;
  g_fixed = true;
}
void ReleaseSystemTime() { g_fixed = false; }
}  // namespace vm

void GetSystemTime(SYSTEMTIME* out) {
  if (!out) return;
  int64_t seconds;
  uint32_t millis;
  if (g_fixed) {
    seconds = g_fixedSeconds;
    millis = g_fixedMillis;
  } else {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    seconds = ts.tv_sec;
    millis = static_cast<uint32_t>(ts.tv_nsec / 1000000);
  }
  // Civil date from days since the epoch (proleptic Gregorian), valid for 64-bit seconds on a
  // 32-bit host where time_t may be 32 bits wide.
  int64_t days = seconds / 86400;
  int64_t rem = seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  int64_t weekday = (days + 4) % 7;  // 1970-01-01 was a Thursday
  if (weekday < 0) weekday += 7;
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  out->wYear = static_cast<WORD>(y);
  out->wMonth = static_cast<WORD>(m);
  out->wDayOfWeek = static_cast<WORD>(weekday);
  out->wDay = static_cast<WORD>(d);
  out->wHour = static_cast<WORD>(rem / 3600);
  out->wMinute = static_cast<WORD>((rem / 60) % 60);
  out->wSecond = static_cast<WORD>(rem % 60);
  out->wMilliseconds = static_cast<WORD>(millis);
}
