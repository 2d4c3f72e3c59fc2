// Library loading by name, as the module's system library offers it.
#ifndef KV_PLATFORM_LOADER_H
#define KV_PLATFORM_LOADER_H

#include "platform/types.h"

// An entry point found by name; the caller casts it to the function's real type (a generic
// function type, so that the cast is a plain conversion between function pointers).
typedef void (*FARPROC)(void);

// Loads a library (or counts one more use of a loaded one) and returns its module handle;
// null with last error 126 when there is no such library or it cannot be loaded.
KV_PLATFORM_API HMODULE LoadLibraryW(LPCWSTR name);
// The address of an export of a loaded library; null with last error 127 when it has none.
KV_PLATFORM_API FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName);
// Counts one use less; the library is unloaded when none is left.
KV_PLATFORM_API BOOL FreeLibrary(HMODULE module);

#endif
