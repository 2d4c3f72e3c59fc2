// Library loading by name. A library is registered by the host subsystem that provides it, or
// is a shared library file beside the host (LoadLibraryFromDirectory); a load counts one more
// reference and returns the library's module handle, the same value for every load, as the
// module's loader does. The library is unloaded when its last reference is released; a lookup
// in an unloaded library, or one release too many, is the caller's misuse and is reported as a
// guest error.
#include "host/loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "host/device.h"
#include "host/text.h"
#include "platform/lasterror.h"

namespace vm {
namespace {

struct Library {
  std::u16string name;  // as registered or loaded
  ExportLookup lookup;  // a registered library's exports
  std::string path;     // a library file's path; empty for a registered library
  void* file = nullptr; // the library file while it is loaded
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

// A registered library by name; with `files`, libraries loaded from files count too.
Library* Find(Loader& l, const std::u16string& name, bool files = false) {
  std::u16string key = Canonical(name);
  for (auto& lib : l.libraries) {
    if ((files || lib.path.empty()) && Canonical(lib.name) == key) return &lib;
  }
  return nullptr;
}

Library* FindFile(Loader& l, const std::string& path) {
  for (auto& lib : l.libraries)
    if (!lib.path.empty() && lib.path == path) return &lib;
  return nullptr;
}

// The file name without a module folder and without ".dll"; empty when it is not plain.
std::string PlainStem(const std::u16string& name) {
  size_t slash = name.find_last_of(u'\\');
  std::u16string base = name.substr(slash == std::u16string::npos ? 0 : slash + 1);
  if (base.size() > 4 && Canonical(base.substr(base.size() - 4)) == u".dll")
    base.resize(base.size() - 4);
  if (base.empty() || base.size() > 64) return std::string();
  for (char16_t c : base) {
    bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
              c == u'_' || c == u'-';
    if (!ok) return std::string();
  }
  return Narrow(base);
}

// The shared library file of a stem in `directory`, matched without regard to case; an exact
// match wins over others. Empty when there is none.
std::string FindLibraryFile(const std::string& directory, const std::string& stem) {
  std::string wanted = "lib" + stem + ".so";
  DIR* dir = opendir(directory.c_str());
  if (!dir) return std::string();
  std::string found;
  while (dirent* e = readdir(dir)) {
    if (!strcasecmp(e->d_name, wanted.c_str())) {
      found = directory + "/" + e->d_name;
      if (wanted == e->d_name) break;
    }
  }
  closedir(dir);
  return found;
}

// One more reference to a library file, loading it at the first. The file is loaded outside the
// loader's lock, as its own initialisation may call the loader.
HMODULE LoadFile(const std::u16string& name, const std::string& path) {
  auto& l = TheLoader();
  {
    std::lock_guard<std::mutex> g(l.lock);
    Library* lib = FindFile(l, path);
    if (!lib) {
      l.libraries.push_back(Library{name, nullptr, path, nullptr, {}});
      lib = &l.libraries.back();
    }
    if (ConsumeFault(Fault::LoadLibrary)) {
      ++lib->use.failedLoads;
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    if (lib->file) {
      ++lib->use.loads;
      ++lib->use.references;
      return ModuleOf(lib - l.libraries.data());
    }
  }
  void* file = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  std::string why = file ? std::string() : std::string(dlerror());
  std::unique_lock<std::mutex> g(l.lock);
  Library* lib = FindFile(l, path);
  if (!file) {
    ++lib->use.failedLoads;
    g.unlock();
    ReportGuestError("LoadLibrary: cannot load %s: %s", path.c_str(), why.c_str());
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (lib->file)
    dlclose(file);  // another thread loaded it meanwhile: one reference of the process is enough
  else
    lib->file = file;
  ++lib->use.loads;
  ++lib->use.references;
  return ModuleOf(lib - l.libraries.data());
}

}  // namespace

bool PlainLibraryName(const std::u16string& name) { return !PlainStem(name).empty(); }

HMODULE LoadLibraryFromDirectory(const std::string& directory, const std::u16string& name) {
  std::string stem = PlainStem(name);
  if (stem.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string path = FindLibraryFile(directory, stem);
  if (path.empty()) return LoadLibraryW(name.c_str());
  return LoadFile(name, path);
}

std::string HostLibraryDirectory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) && info.dli_fname) {
    std::string path = info.dli_fname;
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos) return path.substr(0, slash);
  }
  return ".";
}

void RegisterLibrary(const std::u16string& name, ExportLookup lookup) {
  auto& l = TheLoader();
  std::lock_guard<std::mutex> g(l.lock);
  if (Library* lib = Find(l, name)) {
    lib->lookup = std::move(lookup);
    return;
  }
  l.libraries.push_back(Library{name, std::move(lookup), std::string(), nullptr, {}});
}

LibraryUse LibraryUseOf(const std::u16string& name) {
  auto& l = TheLoader();
  std::lock_guard<std::mutex> g(l.lock);
  Library* lib = Find(l, name, true);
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
  Library* lib = Find(l, name, true);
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
  FARPROC proc = nullptr;
  if (lib->file)
    proc = reinterpret_cast<FARPROC>(dlsym(lib->file, vm::Narrow(name).c_str()));
  else if (lib->lookup)
    proc = lib->lookup(name);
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
  if (lib->file && lib->use.references == 0) {
    void* file = lib->file;  // unloaded outside the lock, as it was loaded
    lib->file = nullptr;
    g.unlock();
    dlclose(file);
  }
  return TRUE;
}
