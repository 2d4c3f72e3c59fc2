// Events and waits of the module's kernel. Events are kernel objects closed with CloseHandle.
#ifndef KV_PLATFORM_SYNC_H
#define KV_PLATFORM_SYNC_H

#include "platform/types.h"

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

#define ERROR_INVALID_HANDLE 6
#define ERROR_ALREADY_EXISTS 183

// An event: manual-reset (stays signalled until ResetEvent) or auto-reset (one waiter takes it).
// Events with the same name are one event; creating an existing name returns a new handle to it
// and sets the last error to ERROR_ALREADY_EXISTS. Null on failure.
KV_PLATFORM_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                    BOOL initialState, LPCWSTR name);
#define CreateEvent CreateEventW
KV_PLATFORM_API BOOL SetEvent(HANDLE event);
KV_PLATFORM_API BOOL ResetEvent(HANDLE event);
// Waits until the object is signalled or `milliseconds` have passed (INFINITE: no bound).
// WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_ABANDONED (a mutex whose owner went away) or WAIT_FAILED with
// the last error set.
KV_PLATFORM_API DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

#endif
