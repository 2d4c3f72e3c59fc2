// File-system calls of the module that the system's code makes: attributes, find and open.
#ifndef KV_PLATFORM_FILES_H
#define KV_PLATFORM_FILES_H

#include "platform/types.h"

#define MAX_PATH 260

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
// On a folder of the root: the folder is where a file system is mounted.
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwOID;
  WCHAR cFileName[MAX_PATH];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

static_assert(sizeof(FILETIME) == 8, "FILETIME is two words");
static_assert(sizeof(WIN32_FIND_DATAW) == 560, "find record layout");

// The attributes of a file or folder, or INVALID_FILE_ATTRIBUTES with the last error set.
KV_PLATFORM_API DWORD GetFileAttributesW(LPCWSTR path);
// Starts a search. A search of "\StoreMgr" enumerates the storage manager's stores: the record
// is then a store-information record (platform/storage.h) with its size word set.
KV_PLATFORM_API HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW findData);
KV_PLATFORM_API BOOL FindClose(HANDLE search);
// Opens a file. "\StoreMgr\" followed by a store's device name opens that store.
KV_PLATFORM_API HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode,
                                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                                   DWORD flagsAndAttributes, HANDLE templateFile);

#endif
