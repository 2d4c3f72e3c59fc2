// Library loading by name in the virtual module: the libraries that LoadLibraryW can find, and
// what tests read back about their use (loads, releases, lookups).
//
// Host code (C++17). The system's libraries never include this header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/vmodule.h"
#include "platform/loader.h"

namespace vm {

// Finds an export of a library by name; null when the library has none.
using ExportLookup = std::function<FARPROC(const std::u16string& name)>;

// Makes a library loadable by name (matched without regard to case; ".dll" is implied when the
// name has no extension). Registering a name again replaces its lookup.
KV_HOST_API void RegisterLibrary(const std::u16string& name, ExportLookup lookup);

// The use of one library since the last ResetLibraryUse.
struct LibraryUse {
  int loads = 0;          // successful LoadLibraryW calls
  int failedLoads = 0;    // LoadLibraryW calls that failed (an injected load fault)
  int releases = 0;       // successful FreeLibrary calls
  int badReleases = 0;    // FreeLibrary of this library's handle while it was not loaded
  int references = 0;     // loads not yet released (not reset)
  std::vector<std::u16string> lookups;  // names passed to GetProcAddressW, in order
  int failedLookups = 0;  // lookups that found nothing (or ran on an unloaded library)
};
KV_HOST_API LibraryUse LibraryUseOf(const std::u16string& name);
// Zeroes the counters and lookups of every library; references stay as they are.
KV_HOST_API void ResetLibraryUse();
// Whether the library is loaded now (at least one reference).
KV_HOST_API bool LibraryLoaded(const std::u16string& name);

}  // namespace vm
