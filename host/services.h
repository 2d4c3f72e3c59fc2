// Host services of the cloud client, as tests and tools control and inspect them: the UTC
// clock (real, or fixed by a test), and counts of the live Internet-client handles, digest
// objects and local-heap blocks, so a test can show that every operation released what it opened.
//
// Host code (C++17). The system's libraries never include this header.
#pragma once

#include <cstdint>

#include "host/vmodule.h"  // KV_HOST_API

namespace vm {

// Fixes the system clock at a moment given in seconds since 1970-01-01 00:00:00 UTC (the
// milliseconds field reads `milliseconds`); GetSystemTime answers it until ReleaseSystemTime.
KV_HOST_API void FixSystemTime(int64_t unixSeconds, uint32_t milliseconds = 0);
// Back to the host's real UTC clock.
KV_HOST_API void ReleaseSystemTime();

// Internet-client handles (root, connection, request) not yet closed, in this process.
KV_HOST_API int OpenInternetHandleCount();
// Provider contexts and hash objects not yet released, in this process.
KV_HOST_API int OpenCryptObjectCount();

// Calls of the local heap's LocalAlloc so far (failed ones included), and its blocks not yet
// released, in this process: a test counts the allocations of a call to fail each in turn.
KV_HOST_API uint64_t LocalAllocCount();
KV_HOST_API int LiveLocalBlocks();

}  // namespace vm
