// The system clock as UTC calendar time.
#ifndef KV_PLATFORM_SYSTIME_H
#define KV_PLATFORM_SYSTIME_H

#include "platform/types.h"

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1 = January
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME;

KV_PLATFORM_API void GetSystemTime(SYSTEMTIME* time);

#endif
