// The storage manager's records and functions: stores (block devices), their partitions, and
// searches over either. The functions are reached by name in "coredll.dll" (the types below)
// or, on release 5, through the file system and the kernel's fixed call entries (set 7 for store
// and partition handles, set 8 for search handles).
#ifndef KV_PLATFORM_STORAGE_H
#define KV_PLATFORM_STORAGE_H

#include "platform/files.h"
#include "platform/types.h"

// Sector counts are 64-bit, aligned to 8 bytes inside records as on the module.
typedef ULONGLONG SECTORNUM;

#define DEVICENAMESIZE 8
#define STORENAMESIZE 32
#define PROFILENAMESIZE 32
#define PARTITIONNAMESIZE 32
#define FILESYSNAMESIZE 32
#define VOLUMENAMESIZE 64

#define STORAGE_DEVICE_CLASS_BLOCK 0x1u

#define STORE_ATTRIBUTE_READONLY 0x00000001u
#define STORE_ATTRIBUTE_REMOVABLE 0x00000002u
#define STORE_ATTRIBUTE_UNFORMATTED 0x00000004u
#define STORE_ATTRIBUTE_AUTOFORMAT 0x00000008u
#define STORE_ATTRIBUTE_AUTOPART 0x00000010u
#define STORE_ATTRIBUTE_AUTOMOUNT 0x00000020u

#define PARTITION_ATTRIBUTE_EXPENDABLE 0x00000001u
#define PARTITION_ATTRIBUTE_READONLY 0x00000002u
#define PARTITION_ATTRIBUTE_AUTOFORMAT 0x00000004u
#define PARTITION_ATTRIBUTE_ACTIVE 0x00000008u
#define PARTITION_ATTRIBUTE_MOUNTED 0x00000010u

// Partition types (the partition table's type byte).
#define PART_DOS32 0x0Bu
#define PART_DOS32X13 0x0Cu

typedef struct _STORAGEDEVICEINFO {
  DWORD cbSize;
  WCHAR szProfile[PROFILENAMESIZE];
  DWORD dwDeviceClass;
  DWORD dwDeviceType;
  DWORD dwDeviceFlags;
} STORAGEDEVICEINFO;

// Store information. The caller sets cbSize to sizeof(STOREINFO) before a call fills it.
typedef struct _STOREINFO {
  DWORD cbSize;
  WCHAR szDeviceName[DEVICENAMESIZE];
  WCHAR szStoreName[STORENAMESIZE];
  DWORD dwDeviceClass;
  DWORD dwDeviceType;
  STORAGEDEVICEINFO sdi;
  DWORD dwDeviceFlags;
  alignas(8) SECTORNUM snNumSectors;
  DWORD dwBytesPerSector;
  alignas(8) SECTORNUM snFreeSectors;
  alignas(8) SECTORNUM snBiggestPartCreatable;
  FILETIME ftCreated;
  FILETIME ftLastModified;
  DWORD dwAttributes;
  DWORD dwPartitionCount;
  DWORD dwMountCount;
} STOREINFO, *PSTOREINFO;

// Partition information. The caller sets cbSize to sizeof(PARTINFO) before a call fills it.
typedef struct _PARTINFO {
  DWORD cbSize;
  WCHAR szPartitionName[PARTITIONNAMESIZE];
  WCHAR szFileSys[FILESYSNAMESIZE];
  WCHAR szVolumeName[VOLUMENAMESIZE];
  alignas(8) SECTORNUM snNumSectors;
  FILETIME ftCreated;
  FILETIME ftLastModified;
  DWORD dwAttributes;
  BYTE bPartType;
} PARTINFO, *PPARTINFO;

static_assert(sizeof(STORAGEDEVICEINFO) == 80, "STORAGEDEVICEINFO layout");
static_assert(offsetof(STOREINFO, sdi) == 92, "STOREINFO layout");
static_assert(offsetof(STOREINFO, snNumSectors) == 176, "STOREINFO layout");
static_assert(offsetof(STOREINFO, snFreeSectors) == 192, "STOREINFO layout");
static_assert(offsetof(STOREINFO, dwMountCount) == 232, "STOREINFO layout");
static_assert(sizeof(STOREINFO) == 240, "STOREINFO layout");
static_assert(offsetof(PARTINFO, snNumSectors) == 264, "PARTINFO layout");
static_assert(offsetof(PARTINFO, bPartType) == 292, "PARTINFO layout");
static_assert(sizeof(PARTINFO) == 296, "PARTINFO layout");

// The storage manager's functions as "coredll.dll" exports them, by name without a prefix.
typedef BOOL (*PFN_DismountStore)(HANDLE store);
typedef HANDLE (*PFN_OpenStore)(LPCWSTR deviceName);
typedef BOOL (*PFN_FormatStore)(HANDLE store);
typedef HANDLE (*PFN_FindFirstStore)(PSTOREINFO info);
typedef BOOL (*PFN_FindNextStore)(HANDLE search, PSTOREINFO info);
typedef BOOL (*PFN_FindCloseStore)(HANDLE search);
typedef BOOL (*PFN_GetStoreInfo)(HANDLE store, PSTOREINFO info);
typedef BOOL (*PFN_CreatePartition)(HANDLE store, LPCWSTR name, SECTORNUM sectors);
typedef BOOL (*PFN_CreatePartitionEx)(HANDLE store, LPCWSTR name, BYTE partType,
                                      SECTORNUM sectors);
typedef BOOL (*PFN_DeletePartition)(HANDLE store, LPCWSTR name);
typedef HANDLE (*PFN_OpenPartition)(HANDLE store, LPCWSTR name);
typedef BOOL (*PFN_MountPartition)(HANDLE partition);
typedef BOOL (*PFN_DismountPartition)(HANDLE partition);
typedef BOOL (*PFN_RenamePartition)(HANDLE partition, LPCWSTR newName);
typedef BOOL (*PFN_SetPartitionAttributes)(HANDLE partition, DWORD attributes);
typedef BOOL (*PFN_GetPartitionInfo)(HANDLE partition, PPARTINFO info);
typedef BOOL (*PFN_FormatPartition)(HANDLE partition);
typedef BOOL (*PFN_FormatPartitionEx)(HANDLE partition, BYTE partType, BOOL autoType);
typedef HANDLE (*PFN_FindFirstPartition)(HANDLE store, PPARTINFO info);
typedef BOOL (*PFN_FindNextPartition)(HANDLE search, PPARTINFO info);
typedef BOOL (*PFN_FindClosePartition)(HANDLE search);

// Methods of the storage manager's handle API sets, as the kernel's fixed entries reach them.
#define STORE_API_SET 7u        // store and partition handles
#define STORE_SEARCH_API_SET 8u  // searches over stores and partitions
#define STORE_METHOD_DISMOUNT_STORE 2u
#define STORE_METHOD_FORMAT_STORE 3u
#define STORE_METHOD_GET_STORE_INFO 1u
#define STORE_METHOD_CREATE_PARTITION 4u
#define STORE_METHOD_DELETE_PARTITION 5u
#define STORE_METHOD_OPEN_PARTITION 6u
#define STORE_METHOD_MOUNT_PARTITION 7u
#define STORE_METHOD_DISMOUNT_PARTITION 8u
#define STORE_METHOD_RENAME_PARTITION 9u
#define STORE_METHOD_SET_PARTITION_ATTRIBUTES 10u
#define STORE_METHOD_GET_PARTITION_INFO 12u
#define STORE_METHOD_FORMAT_PARTITION 13u
#define STORE_METHOD_FIND_FIRST_PARTITION 14u
#define SEARCH_METHOD_CLOSE 0u
#define SEARCH_METHOD_FIND_NEXT 2u

#endif
