// The two ways the storage manager is reached: the storage functions that "coredll.dll" exports
// by name (releases after 5), and the kernel's fixed entries of handle API sets 7 and 8
// (release 5). Both log the call, answer a scripted result if the test set one, and otherwise
// run the model's operation.
#include <unistd.h>

#include <cstring>

#include "host/device.h"
#include "host/loader.h"
#include "host/storage/model.h"
#include "host/sync/objects.h"
#include "platform/kentry.h"
#include "platform/lasterror.h"

namespace vm {
namespace storage {
namespace {

// Puts two front ends over the model's storage operations, one function per exported name and one
// handler per kernel entry address. Named calls pass from LookupCoreDll to a Core wrapper and on
// to CoreDllCall, which adds the load checks and the delay. Entry calls go through the kMethods
// table, where raw 32-bit words are turned back into handles and pointers. Both narrow the outcome
// to 32 bits, so that scripts and the log can treat handles and BOOLs alike. A static object
// registers both sides during start-up, after the tables it reads have been built.
const char16_t kCoreDll[] = u"coredll.dll";

// Widens an argument to the log's 64-bit form. Pointers and handles are recorded as addresses, so
// a test can compare them with what it passed.
uint64_t Arg(HANDLE h) { return reinterpret_cast<uintptr_t>(h); }
uint64_t Arg(const void* p) { return reinterpret_cast<uintptr_t>(p); }
uint64_t Arg(uint64_t v) { return v; }

// Keeps the low 32 bits of a handle, the width of a logged or scripted result. A handle value that
// needs more bits would not survive the trip through Handle().
uint32_t Word(HANDLE h) { return uint32_t(reinterpret_cast<uintptr_t>(h)); }
uint32_t Word(BOOL b) { return uint32_t(b); }
// Rebuilds a pointer from an entry's argument word. The upper half becomes zero on a 64-bit host,
// so the object must lie below 4 GiB.
template <class T>
T* Ptr(uint32_t w) { return reinterpret_cast<T*>(uintptr_t(w)); }
HANDLE Handle(uint32_t w) { return reinterpret_cast<HANDLE>(uintptr_t(w)); }

// Copies a name argument for the log. The result of ReadText is ignored because the operation
// still gets the caller's own pointer and judges it itself.
std::u16string TextOf(LPCWSTR text) {
  std::u16string s;
  ReadText(text, MAX_PATH, &s);
  return s;
}

// Runs a "coredll.dll" function: checks that the library is loaded over the whole call (a
// caller that released it early would be calling into unloaded code), then the script or the
// operation.
template <class Op>
uint32_t CoreDllCall(const char* name, std::vector<uint64_t> args, std::u16string text, Op op) {
  // Scripts are keyed by UTF-16 name, so the name is widened character by character, which is
  // right for the ASCII names used here.
  std::u16string wide(name, name + std::strlen(name));
  // An unloaded library is counted but does not stop the call; the operation or script still runs.
  if (!LibraryLoaded(kCoreDll)) CountCallWhileUnloaded(name);
  // The wait sits between the two load checks, so a release on another thread during it is noticed
  // by the second one. Scripted calls wait too.
  if (uint32_t us = CallDelayMicroseconds()) usleep(us);
  uint32_t result = 0;
  // A scripted result replaces the operation entirely, so the model stays as it was.
  if (!TakeScript(wide, &result)) result = op();
  if (!LibraryLoaded(kCoreDll)) CountCallWhileUnloaded(name);
  // Logged last, when the result is known. Overlapping calls therefore appear in the order they
  // finish, not the order they start.
  Log(StorageCall{StorageCall::CoreDll, name, 0, std::move(args), std::move(text), result});
  return result;
}

// `op` is a braced block that becomes the body of a lambda, and the trailing arguments become the
// logged list. Braces do not shield commas from the preprocessor, so a comma in `op` must stand
// inside parentheses. Capturing by reference is fine because CoreDllCall runs the lambda before it
// returns.
#define CORE_CALL(name, text, op, ...) CoreDllCall(name, {__VA_ARGS__}, text, [&]() -> uint32_t op)

// The handle goes through 32 bits and back, which lets a script supply it: a scripted result of
// 0x1234 reaches the caller as handle 0x1234.
HANDLE CoreOpenStore(LPCWSTR deviceName) {
  return Handle(CORE_CALL("OpenStore", TextOf(deviceName), { return Word(OpenStore(deviceName)); },
                          Arg(deviceName)));
}
BOOL CoreDismountStore(HANDLE store) {
  return CORE_CALL("DismountStore", u"", { return DismountStore(store); }, Arg(store));
}
BOOL CoreFormatStore(HANDLE store) {
  return CORE_CALL("FormatStore", u"", { return FormatStore(store); }, Arg(store));
}
HANDLE CoreFindFirstStore(PSTOREINFO info) {
  return Handle(CORE_CALL("FindFirstStore", u"", { return Word(FindFirstStore(info)); }, Arg(info)));
}
BOOL CoreFindNextStore(HANDLE search, PSTOREINFO info) {
  return CORE_CALL("FindNextStore", u"", { return FindNextStore(search, info); }, Arg(search),
                   Arg(info));
}
BOOL CoreFindCloseStore(HANDLE search) {
  return CORE_CALL("FindCloseStore", u"", { return FindCloseStore(search); }, Arg(search));
}
BOOL CoreGetStoreInfo(HANDLE store, PSTOREINFO info) {
  return CORE_CALL("GetStoreInfo", u"", { return GetStoreInfo(store, info); }, Arg(store),
                   Arg(info));
}
// This form has no type parameter, so the model gets type 0 with the automatic flag set. The log
// holds just the three arguments the caller gave.
BOOL CoreCreatePartition(HANDLE store, LPCWSTR name, SECTORNUM sectors) {
  return CORE_CALL("CreatePartition", TextOf(name),
                   { return CreatePartition(store, name, 0, sectors, true); }, Arg(store),
                   Arg(name), Arg(sectors));
}
// Passes the caller's type with the automatic flag clear, unlike CreatePartition.
BOOL CoreCreatePartitionEx(HANDLE store, LPCWSTR name, BYTE type, SECTORNUM sectors) {
  return CORE_CALL("CreatePartitionEx", TextOf(name),
                   { return CreatePartition(store, name, type, sectors, false); }, Arg(store),
                   Arg(name), Arg(uint64_t(type)), Arg(sectors));
}
BOOL CoreDeletePartition(HANDLE store, LPCWSTR name) {
  return CORE_CALL("DeletePartition", TextOf(name), { return DeletePartition(store, name); },
                   Arg(store), Arg(name));
}
HANDLE CoreOpenPartition(HANDLE store, LPCWSTR name) {
  return Handle(CORE_CALL("OpenPartition", TextOf(name),
                          { return Word(OpenPartition(store, name)); }, Arg(store), Arg(name)));
}
BOOL CoreMountPartition(HANDLE partition) {
  return CORE_CALL("MountPartition", u"", { return MountPartition(partition); }, Arg(partition));
}
BOOL CoreDismountPartition(HANDLE partition) {
  return CORE_CALL("DismountPartition", u"", { return DismountPartition(partition); },
                   Arg(partition));
}
// The logged text is the new name; the partition being renamed can be identified in the log by its
// handle alone.
BOOL CoreRenamePartition(HANDLE partition, LPCWSTR newName) {
  return CORE_CALL("RenamePartition", TextOf(newName),
                   { return RenamePartition(partition, newName); }, Arg(partition), Arg(newName));
}
BOOL CoreSetPartitionAttributes(HANDLE partition, DWORD attributes) {
  return CORE_CALL("SetPartitionAttributes", u"",
                   { return SetPartitionAttributes(partition, attributes); }, Arg(partition),
                   Arg(uint64_t(attributes)));
}
BOOL CoreGetPartitionInfo(HANDLE partition, PPARTINFO info) {
  return CORE_CALL("GetPartitionInfo", u"", { return GetPartitionInfo(partition, info); },
                   Arg(partition), Arg(info));
}
// As with CreatePartition, type 0 and the automatic flag stand in for the missing type argument.
BOOL CoreFormatPartition(HANDLE partition) {
  return CORE_CALL("FormatPartition", u"", { return FormatPartition(partition, 0, true); },
                   Arg(partition));
}
// Any non-zero autoType counts as true for the model, while the log keeps the raw value. Going
// through uint32_t first prevents sign extension: -1 is logged as 0xFFFFFFFF, not as sixteen F
// digits.
BOOL CoreFormatPartitionEx(HANDLE partition, BYTE type, BOOL autoType) {
  return CORE_CALL("FormatPartitionEx", u"",
                   { return FormatPartition(partition, type, autoType != FALSE); },
                   Arg(partition), Arg(uint64_t(type)), Arg(uint64_t(uint32_t(autoType))));
}
HANDLE CoreFindFirstPartition(HANDLE store, PPARTINFO info) {
  return Handle(CORE_CALL("FindFirstPartition", u"",
                          { return Word(FindFirstPartition(store, info)); }, Arg(store),
                          Arg(info)));
}
BOOL CoreFindNextPartition(HANDLE search, PPARTINFO info) {
  return CORE_CALL("FindNextPartition", u"", { return FindNextPartition(search, info); },
                   Arg(search), Arg(info));
}
BOOL CoreFindClosePartition(HANDLE search) {
  return CORE_CALL("FindClosePartition", u"", { return FindClosePartition(search); },
                   Arg(search));
}

#undef CORE_CALL

// One exported name and the function that a lookup of it yields.
struct Export {
  const char16_t* name;
  FARPROC proc;
};

// Erases the signature so that differing functions fit one table. A caller must cast back to the
// exact type before calling.
template <class Fn>
FARPROC Proc(Fn fn) {
  return reinterpret_cast<FARPROC>(fn);
}

// The Core functions all pass through CoreDllCall. The last entry points straight at
// UserKDataWord, so this code neither logs, delays nor scripts it.
const Export kExports[] = {
    {u"OpenStore", Proc(CoreOpenStore)},
    {u"DismountStore", Proc(CoreDismountStore)},
    {u"FormatStore", Proc(CoreFormatStore)},
    {u"FindFirstStore", Proc(CoreFindFirstStore)},
    {u"FindNextStore", Proc(CoreFindNextStore)},
    {u"FindCloseStore", Proc(CoreFindCloseStore)},
    {u"GetStoreInfo", Proc(CoreGetStoreInfo)},
    {u"CreatePartition", Proc(CoreCreatePartition)},
    {u"CreatePartitionEx", Proc(CoreCreatePartitionEx)},
    {u"DeletePartition", Proc(CoreDeletePartition)},
    {u"OpenPartition", Proc(CoreOpenPartition)},
    {u"MountPartition", Proc(CoreMountPartition)},
    {u"DismountPartition", Proc(CoreDismountPartition)},
    {u"RenamePartition", Proc(CoreRenamePartition)},
    {u"SetPartitionAttributes", Proc(CoreSetPartitionAttributes)},
    {u"GetPartitionInfo", Proc(CoreGetPartitionInfo)},
    {u"FormatPartition", Proc(CoreFormatPartition)},
    {u"FormatPartitionEx", Proc(CoreFormatPartitionEx)},
    {u"FindFirstPartition", Proc(CoreFindFirstPartition)},
    {u"FindNextPartition", Proc(CoreFindNextPartition)},
    {u"FindClosePartition", Proc(CoreFindClosePartition)},
    {u"__GetUserKData", Proc(UserKDataWord)},
};

// Names must match exactly, including case. An unknown name and one marked absent both give null.
// Presence is tested at lookup alone, so a pointer fetched earlier keeps working after the
// function is marked absent.
FARPROC LookupCoreDll(const std::u16string& name) {
  for (const Export& e : kExports) {
    if (name == e.name) return CoreDllFunctionPresent(name) ? e.proc : nullptr;
  }
  return nullptr;
}

// The release-5 entries: the method's name, how many arguments it takes, and what it does with
// them.
struct Method {
  // Together these two form the entry's address through KERNEL_ENTRY.
  uint32_t set, method;
  const char* name;
  uint32_t argCount;
  // Reads its arguments by fixed index without checking bounds, so argCount must be verified first
  // and must cover the highest index used.
  uint32_t (*run)(const uint32_t* a);
};

// Opening a store and starting a store search have no row here; under this scheme they go through
// CreateFileW and FindFirstFileW on "\StoreMgr".
const Method kMethods[] = {
    {STORE_API_SET, STORE_METHOD_GET_STORE_INFO, "GetStoreInfo", 2,
     [](const uint32_t* a) { return Word(GetStoreInfo(Handle(a[0]), Ptr<STOREINFO>(a[1]))); }},
    {STORE_API_SET, STORE_METHOD_DISMOUNT_STORE, "DismountStore", 1,
     [](const uint32_t* a) { return Word(DismountStore(Handle(a[0]))); }},
    {STORE_API_SET, STORE_METHOD_FORMAT_STORE, "FormatStore", 1,
     [](const uint32_t* a) { return Word(FormatStore(Handle(a[0]))); }},
    // (store, name, type, sectors high, sectors low, automatic type)
    {STORE_API_SET, STORE_METHOD_CREATE_PARTITION, "CreatePartition", 6,
     [](const uint32_t* a) {
       // The high word comes first and is widened before the shift, since shifting a 32-bit value
       // by 32 is undefined. High 1 and low 0x800 give 0x100000800 sectors.
       uint64_t sectors = (uint64_t(a[3]) << 32) | a[4];
       return Word(CreatePartition(Handle(a[0]), Ptr<const WCHAR>(a[1]), uint8_t(a[2]), sectors,
                                   a[5] != 0));
     }},
    {STORE_API_SET, STORE_METHOD_DELETE_PARTITION, "DeletePartition", 2,
     [](const uint32_t* a) { return Word(DeletePartition(Handle(a[0]), Ptr<const WCHAR>(a[1]))); }},
    {STORE_API_SET, STORE_METHOD_OPEN_PARTITION, "OpenPartition", 2,
     [](const uint32_t* a) { return Word(OpenPartition(Handle(a[0]), Ptr<const WCHAR>(a[1]))); }},
    {STORE_API_SET, STORE_METHOD_MOUNT_PARTITION, "MountPartition", 1,
     [](const uint32_t* a) { return Word(MountPartition(Handle(a[0]))); }},
    {STORE_API_SET, STORE_METHOD_DISMOUNT_PARTITION, "DismountPartition", 1,
     [](const uint32_t* a) { return Word(DismountPartition(Handle(a[0]))); }},
    {STORE_API_SET, STORE_METHOD_RENAME_PARTITION, "RenamePartition", 2,
     [](const uint32_t* a) { return Word(RenamePartition(Handle(a[0]), Ptr<const WCHAR>(a[1]))); }},
    {STORE_API_SET, STORE_METHOD_SET_PARTITION_ATTRIBUTES, "SetPartitionAttributes", 2,
     [](const uint32_t* a) { return Word(SetPartitionAttributes(Handle(a[0]), a[1])); }},
    {STORE_API_SET, STORE_METHOD_GET_PARTITION_INFO, "GetPartitionInfo", 2,
     [](const uint32_t* a) { return Word(GetPartitionInfo(Handle(a[0]), Ptr<PARTINFO>(a[1]))); }},
    // (partition, type, automatic type)
    {STORE_API_SET, STORE_METHOD_FORMAT_PARTITION, "FormatPartition", 3,
     [](const uint32_t* a) { return Word(FormatPartition(Handle(a[0]), uint8_t(a[1]), a[2] != 0)); }},
    {STORE_API_SET, STORE_METHOD_FIND_FIRST_PARTITION, "FindFirstPartition", 2,
     [](const uint32_t* a) { return Word(FindFirstPartition(Handle(a[0]), Ptr<PARTINFO>(a[1]))); }},
    // A search handle of either kind: from FindFirstFileW on "\StoreMgr" or a partition search.
    {STORE_SEARCH_API_SET, SEARCH_METHOD_FIND_NEXT, "FindNext", 2,
     [](const uint32_t* a) {
       // Kind 2 is a partition search. Everything else, including a handle that is no search at
       // all, falls to the store operation.
       HANDLE h = Handle(a[0]);
       if (SearchKind(h) == 2) return Word(FindNextPartition(h, Ptr<PARTINFO>(a[1])));
       return Word(FindNextStore(h, Ptr<STOREINFO>(a[1])));
     }},
    {STORE_SEARCH_API_SET, SEARCH_METHOD_CLOSE, "FindClose",
     1, [](const uint32_t* a) {
       // Uses the same split as FindNext, so a search is closed by the operation of its own kind.
       HANDLE h = Handle(a[0]);
       if (SearchKind(h) == 2) return Word(FindClosePartition(h));
       return Word(FindCloseStore(h));
     }},
};

void RegisterEntries() {
  for (const Method& m : kMethods) {
    uint32_t address = KERNEL_ENTRY(m.set, m.method);
    // The row and address are captured by value, because the handler outlives this loop.
    SetKernelEntry(address, [m, address](const uint32_t* args, uint32_t count) -> uint32_t {
      // Copies as many words as the caller passed, so a call with the wrong count is logged as it
      // was made.
      std::vector<uint64_t> logged(args, args + count);
      uint32_t result = 0;
      // A wrong count returns 0 without running the method, and it does not use up a pending
      // script, because TakeScript is not reached.
      if (count != m.argCount) {
        ReportGuestError("kernel entry 0x%08X (%s) called with %u arguments, takes %u", address,
                         m.name, count, m.argCount);
        SetLastError(ERROR_INVALID_PARAMETER);
      } else if (!TakeScript(address, &result)) {
        result = m.run(args);
      }
      // Reached on all three paths. The text is left empty even for methods that take a name; its
      // address is among the arguments.
      Log(StorageCall{StorageCall::KernelEntry, m.name, address, std::move(logged), u"", result});
      return result;
    });
  }
}

// The storage manager is part of the module from the start.
struct Registrar {
  // RegisterEntries walks kMethods during static initialization, so this object must stay defined
  // below the tables in the same source file.
  Registrar() {
    RegisterLibrary(kCoreDll, LookupCoreDll);
    RegisterEntries();
  }
} g_registrar;

}  // namespace
}  // namespace storage
}  // namespace vm
