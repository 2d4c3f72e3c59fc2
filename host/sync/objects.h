// The kernel's cross-process objects as tests inspect them: named file mappings and mutexes in
// the module (one table in its shared segment, so every attached process finds the same objects),
// handle ownership by process, and the kernel's own process identity.
//
// Host code (C++17). The system's libraries never include this header.
#pragma once

#include <cstdint>
#include <string>

#include "host/vmodule.h"
#include "platform/types.h"

namespace vm {

// The identity of the kernel's process: what GetCurrentProcessId answers in kernel mode.
constexpr uint32_t kKernelProcessId = 0x80000001u;

// The process a handle was made for (the caller's at creation, the target of DuplicateHandle);
// 0 for no live handle.
KV_HOST_API uint32_t HandleOwnerProcess(HANDLE handle);

// A word of the kernel data page as the calling thread reads it ("__GetUserKData" of the system
// library); 0 outside the page.
KV_HOST_API DWORD UserKDataWord(DWORD offset);

// A named object of the module as the table holds it.
struct NamedObjectInfo {
  bool exists = false;
  bool isMutex = false;
  uint32_t size = 0;        // bytes of a mapping
  uint32_t processes = 0;   // live processes holding a handle or a view
  uint32_t generation = 0;  // counts the creations in the module: a re-created name changes it
};
KV_HOST_API NamedObjectInfo NamedObjectState(const std::u16string& name);
// The first `size` bytes of a named file mapping of the module (zeros past its end), read without
// a handle, a view or a lock of the module: an inspector's view, which changes nothing the
// module's processes see. False when the module has no mapping of that name.
KV_HOST_API bool PeekNamedMapping(const std::u16string& name, void* out, uint32_t size);

}  // namespace vm
