// Library loading by name. A library is registered by the host subsystem that provides it; a
// load counts one more reference and returns the library's module handle, the same value for
// every load, as the module's loader does. The library is unloaded when its last reference is
// released; a lookup in an unloaded library, or one release too many, is the caller's misuse
// and is reported as a guest error.
#include "host/loader.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "host/device.h"
#include "platform/lasterror.h"

namespace vm {
namespace {

struct Library {
  std::u16string name;  // as registered
  ExportLookup lookup;
  LibraryUse use;
};

struct Loader {
  std::mutex lock;
  std::vector<Library> libraries;  // index i has module handle ModuleOf(i); never shrinks
};

Loader& TheLoader() {
  static Loader* loader = new Loader();  // never destroyed: libraries may call in at exit
  return *loader;
}

// Module handles: distinct, non-null, clear of kernel object handles.
constexpr uintptr_t kModuleBase = 0x7F000000u;
constexpr uintptr_t kModuleStride = 0x10000u;

HMODULE ModuleOf(size_t index) {
  return reinterpret_cast<HMODULE>(kModuleBase + kModuleStride * index);
}

Library* LibraryOf(Loader& l, HMODULE module) {
  uintptr_t v = reinterpret_cast<uintptr_t>(module);
  if (v < kModuleBase || (v - kModuleBase) % kModuleStride) return nullptr;
  size_t index = (v - kModuleBase) / kModuleStride;
  return index < l.libraries.size() ? &l.libraries[index] : nullptr;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// The name as the loader compares it: lower case, ".dll" added when there is no extension,
// without a leading path.
std::u16string Canonical(std::u16string name) {
  size_t slash = name.find_last_of(u"\\/");
  if (slash != std::u16string::npos) name.erase(0, slash + 1);
  std::transform(name.begin(), name.end(), name.begin(), Lower);
  if (name.find(u'.') == std::u16string::npos) name += u".dll";
  return name;
}

Library* Find(Loader& l, const std::u16string& name) {
  std::u16string key = Canonical(name);
  for (auto& lib : l.libraries) {
    if (Canonical(lib.name) == key) return &lib;
  }
  return nullptr;
}

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}

}  // namespace

void RegisterLibrary(const std::u16string& name, ExportLookup lookup) {
  auto& l = TheLoader();
  std::lock_guard<std::mutex> g(l.lock);
  if (Library* lib = Find(l, name)) {
    lib->lookup = std::move(lookup);
    return;
  }
  l.libraries.push_back(Library{name, std::move(lookup), {}});
}

LibraryUse LibraryUseOf(const std::u16string& name) {
  auto& l = TheLoader();
  std::lock_guard<std::mutex> g(l.lock);
  Library* lib = Find(l, name);
  return lib ? lib->use : LibraryUse{};
}

void ResetLibraryUse() {
  auto& l = TheLoader();
  std::lock_guard<std::mutex> g(l.lock);
  for (auto& lib : l.libraries) {
    int refs = lib.use.references;
    lib.use = LibraryUse{};
    lib.use.references = refs;
  }
}

bool LibraryLoaded(const std::u16string& name) {
  auto& l = TheLoader();
  std::lock_guard<std::mutex> g(l.lock);
  Library* lib = Find(l, name);
  return lib && lib->use.references > 0;
}

}  // namespace vm

HMODULE LoadLibraryW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& l = vm::TheLoader();
  std::lock_guard<std::mutex> g(l.lock);
  vm::Library* lib = vm::Find(l, name);
  if (!lib) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (vm::ConsumeFault(vm::Fault::LoadLibrary)) {
    ++lib->use.failedLoads;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++lib->use.loads;
  ++lib->use.references;
  return vm::ModuleOf(lib - l.libraries.data());
}

FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName) {
  auto& l = vm::TheLoader();
  std::unique_lock<std::mutex> g(l.lock);
  vm::Library* lib = vm::LibraryOf(l, module);
  if (!lib) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A name below 64 KB is an ordinal; none of our libraries export by ordinal.
  if (reinterpret_cast<uintptr_t>(procName) < 0x10000u) {
    ++lib->use.failedLookups;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  std::u16string name(procName);
  lib->use.lookups.push_back(name);
  if (lib->use.references <= 0) {
    ++lib->use.failedLookups;
    std::string what = vm::Narrow(lib->name) + " (" + vm::Narrow(name) + ")";
    g.unlock();
    vm::ReportGuestError("GetProcAddressW in unloaded library %s", what.c_str());
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  FARPROC proc = lib->lookup ? lib->lookup(name) : nullptr;
  if (!proc) {
    ++lib->use.failedLookups;
    SetLastError(ERROR_PROC_NOT_FOUND);
  }
  return proc;
}

BOOL FreeLibrary(HMODULE module) {
  auto& l = vm::TheLoader();
  std::unique_lock<std::mutex> g(l.lock);
  vm::Library* lib = vm::LibraryOf(l, module);
  if (!lib) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lib->use.references <= 0) {
    ++lib->use.badReleases;
    std::string what = vm::Narrow(lib->name);
    g.unlock();
    vm::ReportGuestError("FreeLibrary of %s, which is not loaded", what.c_str());
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  --lib->use.references;
  ++lib->use.releases;
  return TRUE;
}
