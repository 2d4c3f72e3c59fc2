// The storage manager's model inside the host library: stores with partitions, the handles and
// searches it hands out, and the operations that both ways of reaching it (by name in
// "coredll.dll", and through the file system and kernel entries of release 5) share.
#pragma once

#include <cstdint>
#include <string>

#include "host/storage.h"
#include "platform/storage.h"

namespace vm {
namespace storage {

// The operations. Each sets the last error on failure, as the storage manager does.
HANDLE OpenStore(LPCWSTR deviceName);
BOOL DismountStore(HANDLE store);
BOOL FormatStore(HANDLE store);
HANDLE FindFirstStore(PSTOREINFO info);
BOOL FindNextStore(HANDLE search, PSTOREINFO info);
BOOL GetStoreInfo(HANDLE store, PSTOREINFO info);
// `autoType`: the storage manager chooses the type and `type` is not used.
BOOL CreatePartition(HANDLE store, LPCWSTR name, uint8_t type, uint64_t sectors, bool autoType);
BOOL DeletePartition(HANDLE store, LPCWSTR name);
HANDLE OpenPartition(HANDLE store, LPCWSTR name);
BOOL MountPartition(HANDLE partition);
BOOL DismountPartition(HANDLE partition);
BOOL RenamePartition(HANDLE partition, LPCWSTR newName);
BOOL SetPartitionAttributes(HANDLE partition, DWORD attributes);
BOOL GetPartitionInfo(HANDLE partition, PPARTINFO info);
BOOL FormatPartition(HANDLE partition, uint8_t type, bool autoType);
HANDLE FindFirstPartition(HANDLE store, PPARTINFO info);
BOOL FindNextPartition(HANDLE search, PPARTINFO info);
// Closes a search of either kind; FALSE (error 6) for any other handle.
BOOL FindCloseStore(HANDLE search);
BOOL FindClosePartition(HANDLE search);
// Which kind of search a handle is: 1 stores, 2 partitions, 0 neither.
int SearchKind(HANDLE search);

bool Running();
// The next scripted attribute answer for "\StoreMgr", if any; counts the read.
bool NextScriptedAttributes(uint32_t* answer);

// Scripted results and the call log.
bool TakeScript(const std::u16string& coreDllName, uint32_t* result);
bool TakeScript(uint32_t entry, uint32_t* result);
void Log(StorageCall call);
bool CoreDllFunctionPresent(const std::u16string& name);
uint32_t CallDelayMicroseconds();
void CountCallWhileUnloaded(const char* name);

// A caller's text, read with a guard; false when it is null, unreadable or longer than `max`.
bool ReadText(LPCWSTR text, size_t max, std::u16string* out);

// Names and paths compare without regard to (ASCII) case.
bool SameName(const std::u16string& a, const std::u16string& b);

}  // namespace storage
}  // namespace vm
