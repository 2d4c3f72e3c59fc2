// Basic types and constants of the module's platform, as the system's code uses them.
// Every 32-bit value has a fixed-width type; the build is 32-bit, so addresses fit a DWORD.
#ifndef KV_PLATFORM_TYPES_H
#define KV_PLATFORM_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef uint8_t UCHAR;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int32_t BOOL;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef char CHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;

// The module's wide characters are 16-bit code units. Wide literals are written TEXT("...").
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
#define KV_WIDEN2(s) u##s
#define TEXT(s) KV_WIDEN2(s)

typedef void* HANDLE;
typedef HANDLE HINSTANCE;
typedef HANDLE HMODULE;

// Security attributes of a kernel object or file, taken by the calls that create one (events,
// files); the module's kernel ignores them.
typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#define TRUE 1
#define FALSE 0
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// An export of a deliverable; everything else stays hidden (and the export list decides).
#define KV_EXPORT extern "C" __attribute__((visibility("default")))

// Functions of the host platform, implemented in the host library.
#if defined(KV_HOST_BUILD)
#define KV_PLATFORM_API extern "C" __attribute__((visibility("default")))
#else
#define KV_PLATFORM_API extern "C"
#endif

#endif
