// Vaultry: the storage manager's store and partition functions with one set of entry points on
// every release of the operating system. Each export takes the arguments of the platform
// function of the same name without "Compat", in the same order.
#ifndef KV_STORECOMPAT_H
#define KV_STORECOMPAT_H

#include "platform/storage.h"
#include "platform/types.h"

#if defined(KV_VAULTRY_BUILD)
#define VAULTRY_API KV_EXPORT
#else
#define VAULTRY_API extern "C"
#endif

VAULTRY_API BOOL IsStorageManagerRunningCompat(void);
VAULTRY_API HANDLE OpenStoreCompat(LPCWSTR deviceName);
VAULTRY_API BOOL DismountStoreCompat(HANDLE store);
VAULTRY_API BOOL FormatStoreCompat(HANDLE store);
VAULTRY_API HANDLE FindFirstStoreCompat(PSTOREINFO info);
VAULTRY_API BOOL FindNextStoreCompat(HANDLE search, PSTOREINFO info);
VAULTRY_API BOOL FindCloseStoreCompat(HANDLE search);
VAULTRY_API BOOL GetStoreInfoCompat(HANDLE store, PSTOREINFO info);
VAULTRY_API BOOL CreatePartitionCompat(HANDLE store, LPCWSTR name, SECTORNUM sectors);
VAULTRY_API BOOL CreatePartitionExCompat(HANDLE store, LPCWSTR name, BYTE partType,
                                         SECTORNUM sectors);
VAULTRY_API BOOL DeletePartitionCompat(HANDLE store, LPCWSTR name);
VAULTRY_API HANDLE OpenPartitionCompat(HANDLE store, LPCWSTR name);
VAULTRY_API BOOL MountPartitionCompat(HANDLE partition);
VAULTRY_API BOOL DismountPartitionCompat(HANDLE partition);
VAULTRY_API BOOL RenamePartitionCompat(HANDLE partition, LPCWSTR newName);
VAULTRY_API BOOL SetPartitionAttributesCompat(HANDLE partition, DWORD attributes);
VAULTRY_API BOOL GetPartitionInfoCompat(HANDLE partition, PPARTINFO info);
VAULTRY_API BOOL FormatPartitionCompat(HANDLE partition);
VAULTRY_API BOOL FormatPartitionExCompat(HANDLE partition, BYTE partType, BOOL autoType);
VAULTRY_API HANDLE FindFirstPartitionCompat(HANDLE store, PPARTINFO info);
VAULTRY_API BOOL FindNextPartitionCompat(HANDLE search, PPARTINFO info);
VAULTRY_API BOOL FindClosePartitionCompat(HANDLE search);

#endif
