// Cross-process kernel objects and process identities: named file mappings backed by the paging
// file, named mutexes, handle duplication between processes, and the kernel data page that tells
// the calling thread which process it runs in.
#ifndef KV_PLATFORM_OBJECTS_H
#define KV_PLATFORM_OBJECTS_H

#include "platform/sync.h"
#include "platform/types.h"

typedef HANDLE* LPHANDLE;

#define ERROR_NOT_OWNER 288

// File mappings. With file INVALID_HANDLE_VALUE the mapping is backed by the paging file: every
// process that creates or opens the same name maps the same bytes; creating a name that exists
// returns a handle to the existing object and sets the last error to ERROR_ALREADY_EXISTS. The
// object lives while a process holds a handle or a view of it; a new one starts zeroed.
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu
KV_PLATFORM_API HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes,
                                          DWORD protect, DWORD maximumSizeHigh,
                                          DWORD maximumSizeLow, LPCWSTR name);
#define CreateFileMapping CreateFileMappingW
KV_PLATFORM_API LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh,
                                     DWORD offsetLow, DWORD bytesToMap);
KV_PLATFORM_API BOOL UnmapViewOfFile(LPCVOID baseAddress);

// Mutexes, owned by a thread and recursive: WaitForSingleObject takes one (WAIT_OBJECT_0, or
// WAIT_ABANDONED when its owner ended without releasing it; the caller then owns it), and each
// take is given back with ReleaseMutex (FALSE with ERROR_NOT_OWNER for a thread that does not
// own it). Named mutexes are one object in every process.
KV_PLATFORM_API HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner,
                                    LPCWSTR name);
#define CreateMutex CreateMutexW
KV_PLATFORM_API BOOL ReleaseMutex(HANDLE mutex);

// Process identities. A thread running in kernel mode runs in the kernel's process; otherwise in
// its application's. A process identity also serves as the process's handle for DuplicateHandle.
KV_PLATFORM_API DWORD GetCurrentProcessId(void);
KV_PLATFORM_API HANDLE GetCurrentProcess(void);   // pseudo handle of the calling process

#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u
KV_PLATFORM_API BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle,
                                     HANDLE targetProcess, LPHANDLE targetHandle,
                                     DWORD desiredAccess, BOOL inheritHandle, DWORD options);

// The kernel data page: on the module a fixed page at 0xFFFFC800 that reads differently in each
// process; word 0x00C is the identity of the process the reading thread runs in. The system
// library's "__GetUserKData"(offset) answers the same words. PUserKData is the page as the
// calling thread sees it.
#define USER_KDATA_PAGE_ADDRESS 0xFFFFC800u
#define USER_KDATA_PROCESS_ID 0x00Cu
KV_PLATFORM_API const volatile BYTE* UserKDataPage(void);
#define PUserKData (UserKDataPage())
typedef DWORD (*PFN_GET_USER_KDATA)(DWORD offset);

#endif
