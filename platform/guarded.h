// Guarded reads of memory a caller passed in, so that a bad pointer from an application fails
// the call instead of taking the process down.
#ifndef KV_PLATFORM_GUARDED_H
#define KV_PLATFORM_GUARDED_H

#include "platform/types.h"

// Copies the caller's text at `source` into `dest`, up to its terminator or `maxChars`
// characters, whichever comes first; writes no terminator. `*copied` receives the characters
// copied. Returns FALSE when reading the text faulted (an unreadable address): the characters
// before the fault have been copied.
KV_PLATFORM_API BOOL CopyCallerTextW(WCHAR* dest, LPCWSTR source, DWORD maxChars, DWORD* copied);

#endif
