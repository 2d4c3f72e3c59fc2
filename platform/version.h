// The operating system's version query.
#ifndef KV_PLATFORM_VERSION_H
#define KV_PLATFORM_VERSION_H

#include "platform/types.h"

#define VER_PLATFORM_WIN32_CE 3

// The 276-byte version record. The caller sets the size word before the query.
typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;

static_assert(sizeof(OSVERSIONINFOW) == 276, "version record is 276 bytes");
static_assert(offsetof(OSVERSIONINFOW, dwMajorVersion) == 4, "major version is the second word");

// Fills the record; FALSE (last error 87) when it is null or its size word is too small.
KV_PLATFORM_API BOOL GetVersionExW(LPOSVERSIONINFOW info);

#endif
