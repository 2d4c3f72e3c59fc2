// Vaultry: chooses on every call how to reach the storage manager.
//
// Release 5 has no storage-manager functions in "coredll.dll": a store is opened as a file under
// "\StoreMgr", stores are enumerated with a find on "\StoreMgr", and every other operation calls
// the kernel's fixed entry for the handle method directly. Every other release exports the
// functions, which are looked up by name and called.
//
// The system library's handle: each forwarded call loads "coredll.dll" into its own local
// handle and releases exactly that handle, so a call never releases a library that another
// thread's call is still using. Only a call whose lookup fails leaves its load behind, in
// `coreDllHandle`; the next call of any export takes it out atomically and releases it.
#include "storecompat/storecompat.h"

#include <atomic>
#include <string.h>

#include "platform/files.h"
#include "platform/guarded.h"
#include "platform/kentry.h"
#include "platform/lasterror.h"
#include "platform/loader.h"
#include "platform/version.h"

namespace {

// The library left loaded by a call whose lookup failed; null while none is held.
std::atomic<HMODULE> coreDllHandle(nullptr);

const WCHAR kCoreDll[] = TEXT("coredll.dll");
const WCHAR kStoreMgr[] = TEXT("\\StoreMgr");
const WCHAR kStoreMgrPrefix[] = TEXT("\\StoreMgr\\");
const DWORD kStoreMgrPrefixChars = 10;
const DWORD kPathChars = 260;
const DWORD kMaxStoreNameChars = 245;

static_assert(sizeof(kStoreMgrPrefix) / sizeof(WCHAR) == kStoreMgrPrefixChars + 1,
              "prefix is 10 characters");

// The release-5 entries, transcribed from the storage manager's handle API sets.
enum : DWORD {
  kDismountStore = KERNEL_ENTRY(STORE_API_SET, STORE_METHOD_DISMOUNT_STORE),
  kFormatStore = KERNEL_ENTRY(STORE_API_SET, STORE_METHOD_FORMAT_STORE),
  kGetStoreInfo = KERNEL_ENTRY(STORE_API_SET, STORE_METHOD_GET_STORE_INFO),
  kCreatePartition = KERNEL_ENTRY(STORE_API_SET, STORE_METHOD_CREATE_PARTITION),
  kDeletePartition = KERNEL_ENTRY(STORE_API_SET, STORE_METHOD_DELETE_PARTITION),
  kOpenPartition = KERNEL_ENTRY(STORE_API_SET, STORE_METHOD_OPEN_PARTITION),
  kMountPartition = KERNEL_ENTRY(STORE_API_SET, STORE_METHOD_MOUNT_PARTITION),
  kDismountPartition = KERNEL_ENTRY(STORE_API_SET, STORE_METHOD_DISMOUNT_PARTITION),
  kRenamePartition = KERNEL_ENTRY(STORE_API_SET, STORE_METHOD_RENAME_PARTITION),
  kSetPartitionAttributes = KERNEL_ENTRY(STORE_API_SET, STORE_METHOD_SET_PARTITION_ATTRIBUTES),
  kGetPartitionInfo = KERNEL_ENTRY(STORE_API_SET, STORE_METHOD_GET_PARTITION_INFO),
  kFormatPartition = KERNEL_ENTRY(STORE_API_SET, STORE_METHOD_FORMAT_PARTITION),
  kFindFirstPartition = KERNEL_ENTRY(STORE_API_SET, STORE_METHOD_FIND_FIRST_PARTITION),
  kSearchFindNext = KERNEL_ENTRY(STORE_SEARCH_API_SET, SEARCH_METHOD_FIND_NEXT),
  kSearchClose = KERNEL_ENTRY(STORE_SEARCH_API_SET, SEARCH_METHOD_CLOSE),
};
static_assert(kDismountStore == 0xF000E3F8u && kFormatStore == 0xF000E3F4u &&
                  kGetStoreInfo == 0xF000E3FCu && kCreatePartition == 0xF000E3F0u &&
                  kDeletePartition == 0xF000E3ECu && kOpenPartition == 0xF000E3E8u &&
                  kMountPartition == 0xF000E3E4u && kDismountPartition == 0xF000E3E0u &&
                  kRenamePartition == 0xF000E3DCu && kSetPartitionAttributes == 0xF000E3D8u &&
                  kGetPartitionInfo == 0xF000E3D0u && kFormatPartition == 0xF000E3CCu &&
                  kFindFirstPartition == 0xF000E3C8u && kSearchFindNext == 0xF000DFF8u &&
                  kSearchClose == 0xF000E000u,
              "fixed entry addresses");

// Releases the library that a failed lookup left loaded, if any.
void ReleaseLeftLoaded() {
  HMODULE left = coreDllHandle.exchange(nullptr);
  if (left) FreeLibrary(left);
}

// The release test, made afresh on every call. A query that fails leaves the major version 0,
// which takes the forwarding path.
bool IsRelease5() {
  OSVERSIONINFOW version;
  memset(&version, 0, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(version);
  GetVersionExW(&version);
  return version.dwMajorVersion == 5;
}

// Looks up `name` in "coredll.dll" and calls it with `args`; `failure` when the library does
// not load or has no such function.
template <class Fn, class R, class... A>
R Forward(LPCWSTR name, R failure, A... args) {
  HMODULE lib = LoadLibraryW(kCoreDll);
  if (!lib) return failure;
  FARPROC proc = GetProcAddressW(lib, name);
  if (!proc) {
    // Kept loaded until the next call; a load still held from another failed call goes now.
    HMODULE older = coreDllHandle.exchange(lib);
    if (older) FreeLibrary(older);
    return failure;
  }
  R result = reinterpret_cast<Fn>(proc)(args...);
  FreeLibrary(lib);
  return result;
}

DWORD Word(HANDLE h) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(h)); }
DWORD Word(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }
HANDLE Handle(DWORD w) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(w)); }

template <DWORD N>
DWORD Entry(DWORD address, const DWORD (&args)[N]) {
  return CallKernelEntry(address, args, N);
}

// A success flag from an entry: TRUE exactly when it returned 1.
BOOL Flag(DWORD result) { return result == 1 ? TRUE : FALSE; }

DWORD High(SECTORNUM n) { return static_cast<DWORD>(n >> 32); }
DWORD Low(SECTORNUM n) { return static_cast<DWORD>(n); }

}  // namespace

VAULTRY_API BOOL IsStorageManagerRunningCompat(void) {
  ReleaseLeftLoaded();
  if (GetFileAttributesW(kStoreMgr) == INVALID_FILE_ATTRIBUTES) return FALSE;
  // The second read decides. It can fail as well if the storage manager went away in between:
  // that is not running, although every bit of the failure value is set.
  DWORD attributes = GetFileAttributesW(kStoreMgr);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
  return (attributes & FILE_ATTRIBUTE_TEMPORARY) ? TRUE : FALSE;
}

VAULTRY_API HANDLE OpenStoreCompat(LPCWSTR deviceName) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_OpenStore>(TEXT("OpenStore"), INVALID_HANDLE_VALUE, deviceName);
  }
  WCHAR path[kPathChars];
  memset(path, 0, sizeof(path));
  memcpy(path, kStoreMgrPrefix, kStoreMgrPrefixChars * sizeof(WCHAR));
  DWORD copied = 0;
  if (!CopyCallerTextW(path + kStoreMgrPrefixChars, deviceName, kMaxStoreNameChars, &copied)) {
    // An unreadable name: opening the part read so far could open a store the caller never
    // named, so the call ends here.
    SetLastError(ERROR_BAD_ARGUMENTS);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(path, 0, 0, NULL, 0, 0, NULL);
}

VAULTRY_API BOOL DismountStoreCompat(HANDLE store) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) return Forward<PFN_DismountStore>(TEXT("DismountStore"), BOOL(FALSE), store);
  const DWORD args[] = {Word(store)};
  return Flag(Entry(kDismountStore, args));
}

VAULTRY_API BOOL FormatStoreCompat(HANDLE store) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) return Forward<PFN_FormatStore>(TEXT("FormatStore"), BOOL(FALSE), store);
  const DWORD args[] = {Word(store)};
  return Flag(Entry(kFormatStore, args));
}

VAULTRY_API HANDLE FindFirstStoreCompat(PSTOREINFO info) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_FindFirstStore>(TEXT("FindFirstStore"), INVALID_HANDLE_VALUE, info);
  }
  return FindFirstFileW(kStoreMgr, reinterpret_cast<LPWIN32_FIND_DATAW>(info));
}

VAULTRY_API BOOL FindNextStoreCompat(HANDLE search, PSTOREINFO info) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_FindNextStore>(TEXT("FindNextStore"), BOOL(FALSE), search, info);
  }
  const DWORD args[] = {Word(search), Word(info)};
  return Flag(Entry(kSearchFindNext, args));
}

VAULTRY_API BOOL FindCloseStoreCompat(HANDLE search) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_FindCloseStore>(TEXT("FindCloseStore"), BOOL(FALSE), search);
  }
  const DWORD args[] = {Word(search)};
  return Flag(Entry(kSearchClose, args));
}

VAULTRY_API BOOL GetStoreInfoCompat(HANDLE store, PSTOREINFO info) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_GetStoreInfo>(TEXT("GetStoreInfo"), BOOL(FALSE), store, info);
  }
  const DWORD args[] = {Word(store), Word(info)};
  return Flag(Entry(kGetStoreInfo, args));
}

VAULTRY_API BOOL CreatePartitionCompat(HANDLE store, LPCWSTR name, SECTORNUM sectors) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_CreatePartition>(TEXT("CreatePartition"), BOOL(FALSE), store, name,
                                        sectors);
  }
  // No type given: type 0 with the automatic-type flag set.
  const DWORD args[] = {Word(store), Word(name), 0, High(sectors), Low(sectors), 1};
  return Flag(Entry(kCreatePartition, args));
}

VAULTRY_API BOOL CreatePartitionExCompat(HANDLE store, LPCWSTR name, BYTE partType,
                                         SECTORNUM sectors) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_CreatePartitionEx>(TEXT("CreatePartitionEx"), BOOL(FALSE), store, name,
                                          partType, sectors);
  }
  const DWORD args[] = {Word(store), Word(name), partType, High(sectors), Low(sectors), 0};
  return Flag(Entry(kCreatePartition, args));
}

VAULTRY_API BOOL DeletePartitionCompat(HANDLE store, LPCWSTR name) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_DeletePartition>(TEXT("DeletePartition"), BOOL(FALSE), store, name);
  }
  const DWORD args[] = {Word(store), Word(name)};
  return Flag(Entry(kDeletePartition, args));
}

VAULTRY_API HANDLE OpenPartitionCompat(HANDLE store, LPCWSTR name) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_OpenPartition>(TEXT("OpenPartition"), INVALID_HANDLE_VALUE, store, name);
  }
  const DWORD args[] = {Word(store), Word(name)};
  return Handle(Entry(kOpenPartition, args));
}

VAULTRY_API BOOL MountPartitionCompat(HANDLE partition) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_MountPartition>(TEXT("MountPartition"), BOOL(FALSE), partition);
  }
  const DWORD args[] = {Word(partition)};
  return Flag(Entry(kMountPartition, args));
}

VAULTRY_API BOOL DismountPartitionCompat(HANDLE partition) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_DismountPartition>(TEXT("DismountPartition"), BOOL(FALSE), partition);
  }
  const DWORD args[] = {Word(partition)};
  return Flag(Entry(kDismountPartition, args));
}

VAULTRY_API BOOL RenamePartitionCompat(HANDLE partition, LPCWSTR newName) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_RenamePartition>(TEXT("RenamePartition"), BOOL(FALSE), partition,
                                        newName);
  }
  const DWORD args[] = {Word(partition), Word(newName)};
  return Flag(Entry(kRenamePartition, args));
}

VAULTRY_API BOOL SetPartitionAttributesCompat(HANDLE partition, DWORD attributes) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_SetPartitionAttributes>(TEXT("SetPartitionAttributes"), BOOL(FALSE),
                                               partition, attributes);
  }
  const DWORD args[] = {Word(partition), attributes};
  return Flag(Entry(kSetPartitionAttributes, args));
}

VAULTRY_API BOOL GetPartitionInfoCompat(HANDLE partition, PPARTINFO info) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_GetPartitionInfo>(TEXT("GetPartitionInfo"), BOOL(FALSE), partition, info);
  }
  const DWORD args[] = {Word(partition), Word(info)};
  return Flag(Entry(kGetPartitionInfo, args));
}

VAULTRY_API BOOL FormatPartitionCompat(HANDLE partition) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_FormatPartition>(TEXT("FormatPartition"), BOOL(FALSE), partition);
  }
  // No type given: type 0 with the automatic-type flag set.
  const DWORD args[] = {Word(partition), 0, 1};
  return Flag(Entry(kFormatPartition, args));
}

VAULTRY_API BOOL FormatPartitionExCompat(HANDLE partition, BYTE partType, BOOL autoType) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_FormatPartitionEx>(TEXT("FormatPartitionEx"), BOOL(FALSE), partition,
                                          partType, autoType);
  }
  // The release-5 method takes the type as given; the automatic-type flag goes as 0.
  const DWORD args[] = {Word(partition), partType, 0};
  return Flag(Entry(kFormatPartition, args));
}

VAULTRY_API HANDLE FindFirstPartitionCompat(HANDLE store, PPARTINFO info) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_FindFirstPartition>(TEXT("FindFirstPartition"), INVALID_HANDLE_VALUE,
                                           store, info);
  }
  const DWORD args[] = {Word(store), Word(info)};
  return Handle(Entry(kFindFirstPartition, args));
}

VAULTRY_API BOOL FindNextPartitionCompat(HANDLE search, PPARTINFO info) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_FindNextPartition>(TEXT("FindNextPartition"), BOOL(FALSE), search, info);
  }
  const DWORD args[] = {Word(search), Word(info)};
  return Flag(Entry(kSearchFindNext, args));
}

VAULTRY_API BOOL FindClosePartitionCompat(HANDLE search) {
  ReleaseLeftLoaded();
  if (!IsRelease5()) {
    return Forward<PFN_FindClosePartition>(TEXT("FindClosePartition"), BOOL(FALSE), search);
  }
  const DWORD args[] = {Word(search)};
  return Flag(Entry(kSearchClose, args));
}
