// Library loading by name in the virtual module: the libraries that LoadLibraryW can find, the
// libraries found as files beside the host (the installable interrupt routines' deliverables),
// and what tests read back about their use (loads, releases, lookups).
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

// Whether `name` is a plain library file name ("Irquen.dll", possibly after a folder of the
// module such as "\Windows\"): a stem of 1 to 64 letters, digits, '_' or '-', with or without
// ".dll". Only such names are looked for as files.
bool PlainLibraryName(const std::u16string& name);

// LoadLibraryW, except that a library found as a file in `directory` comes first: "Name.dll" is
// libName.so there, matched without regard to case as the module's file names are. Such a
// library is loaded into the process at its first load and unloaded at its last FreeLibrary;
// GetProcAddressW finds its exported symbols. Null with last error 126 when it cannot be loaded
// (the reason is reported as a guest error), or when the name is not plain.
HMODULE LoadLibraryFromDirectory(const std::string& directory, const std::u16string& name);

// The folder the host library itself was loaded from (the build's lib folder).
std::string HostLibraryDirectory();

}  // namespace vm
