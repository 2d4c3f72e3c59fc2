// The thread's last-error code: one word per host thread, as on the module.
#include "platform/lasterror.h"

namespace {
thread_local DWORD t_lastError = 0;
}

void SetLastError(DWORD error) { t_lastError = error; }

DWORD GetLastError(void) { return t_lastError; }
