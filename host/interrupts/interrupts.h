// The virtual module's interrupt handling, for tests and the demo: the state of the interrupt
// lines, a way to wait until the kernel has run every routine that is due, and where routine
// libraries are found.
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

// Where LoadIntChainHandler finds "Name.dll" as libName.so: by default the folder of the host
// library itself (the build's lib folder). A name with no such file is asked of the host's library
// loader (vm::RegisterLibrary in host/loader.h), where the host's own routines, such as the
// generic one, are registered.
KV_HOST_API std::string IsrLibraryDirectory();
KV_HOST_API void SetIsrLibraryDirectory(const std::string& directory);

}  // namespace vm
