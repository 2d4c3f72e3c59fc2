// The calling thread's last-error code.
#ifndef KV_PLATFORM_LASTERROR_H
#define KV_PLATFORM_LASTERROR_H

#include "platform/types.h"

// Read the code straight after a call reports failure, since later calls on the same thread may
// overwrite it.
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_BAD_NET_RESP 58
#define ERROR_INVALID_PARAMETER 87

KV_PLATFORM_API void SetLastError(DWORD error);
KV_PLATFORM_API DWORD GetLastError(void);

#endif
