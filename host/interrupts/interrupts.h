// The virtual module's interrupt handling, for tests, the demo and the host's own generic
// routines: the state of the interrupt lines, a way to wait until the kernel has run every routine
// that is due, and routine libraries built into the host.
#pragma once

#include <cstdint>
#include <string>

#include "host/vmodule.h"

namespace vm {

// Lines of the module's interrupt controller: 0 to 31 the SoC's primary sources (25 = DMA),
// higher numbers the secondary and GPIO sources of the board.
constexpr uint32_t kInterruptLines = 128;

// Waits until no line is due (asserted, enabled and not masked) and no interrupt routine runs.
// False when that has not happened within `timeoutMs`.
KV_HOST_API bool WaitInterruptsIdle(uint32_t timeoutMs = 5000);

KV_HOST_API bool InterruptLineAsserted(uint32_t line);
// True while a returned logical interrupt holds the line masked (until its InterruptDone).
KV_HOST_API bool InterruptLineMasked(uint32_t line);
// Number of routines chained onto a line.
KV_HOST_API size_t InterruptChainLength(uint32_t line);

// A routine library that the host provides itself instead of a shared library, found by
// LoadIntChainHandler under `dllName` (case-insensitive, e.g. "giisr.dll"). `resolve` answers the
// exports by name ("CreateInstance", "DestroyInstance", "IOControl", the routine), null if absent.
using IsrSymbolResolver = void* (*)(const char* symbol);
KV_HOST_API void RegisterIsrLibrary(const std::string& dllName, IsrSymbolResolver resolve);

// Where LoadIntChainHandler finds "Name.dll" as libName.so: by default the folder of the host
// library itself (the build's lib folder).
KV_HOST_API std::string IsrLibraryDirectory();
KV_HOST_API void SetIsrLibraryDirectory(const std::string& directory);

}  // namespace vm
