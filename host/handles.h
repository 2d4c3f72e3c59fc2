// Kernel object handles of the virtual module: events, mutexes, file mappings, files, find
// handles and whatever else a host service hands out as a HANDLE. One table per process;
// CloseHandle destroys the object through its virtual destructor.
#pragma once

#include <memory>

#include "host/vmodule.h"
#include "platform/types.h"

namespace vm {

class HandleObject {
 public:
  virtual ~HandleObject() = default;
  virtual const char* TypeName() const = 0;
};

// Takes ownership; returns a handle that is never null nor INVALID_HANDLE_VALUE.
KV_HOST_API HANDLE NewHandle(std::shared_ptr<HandleObject> object);
// The object behind a live handle, or null. The shared pointer keeps it alive during a call
// that races with CloseHandle.
KV_HOST_API std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
KV_HOST_API size_t OpenHandleCount();
// A handle made for a given process (DuplicateHandle into the kernel's process); NewHandle makes
// it for the calling thread's process.
KV_HOST_API HANDLE NewHandleFor(std::shared_ptr<HandleObject> object, uint32_t ownerProcess);

}  // namespace vm
