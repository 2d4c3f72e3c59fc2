/*
 * Keeps the process's table from handle values to shared objects and to the process each was made
 * for, both maps guarded by one lock. Creating a handle fills both maps and closing it erases
 * both, so they hold the same keys. Look-ups hand out a shared pointer, so an object in use
 * outlives the close of its handle.
 */
#include "host/handles.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/kernel.h"
#include "host/sync/objects.h"
#include "platform/lasterror.h"
#include "platform/objects.h"

namespace vm {
namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
  std::unordered_map<uintptr_t, uint32_t> owners;  // process identity each handle was made for
  uintptr_t next = 0x100;  // handle values are multiples of 4, as the kernel's are
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable();  // never destroyed: handles may outlive main
  return *table;
}

}  // namespace

HANDLE NewHandle(std::shared_ptr<HandleObject> object) {
  return NewHandleFor(std::move(object), GetCurrentProcessId());
}

HANDLE NewHandleFor(std::shared_ptr<HandleObject> object, uint32_t ownerProcess) {
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  // The first handle is 0x100, the next 0x104. Values are not reused after a close, so a stale
  // handle does not find a newer object.
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  t.owners[value] = ownerProcess;
  return reinterpret_cast<HANDLE>(value);
}

uint32_t HandleOwnerProcess(HANDLE handle) {
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.owners.find(reinterpret_cast<uintptr_t>(handle));
  // 0 stands for a handle that is unknown or already closed.
  return it == t.owners.end() ? 0 : it->second;
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

size_t OpenHandleCount() {
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  return t.objects.size();
}

}  // namespace vm

BOOL CloseHandle(HANDLE handle) {
  // Declared outside the locked block so that the object's destructor runs after the lock is
  // released. A destructor that closes another handle would otherwise block on this non-recursive
  // mutex.
  std::shared_ptr<vm::HandleObject> victim;
  {
    auto& t = vm::Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) {
      SetLastError(6);  // ERROR_INVALID_HANDLE
      return FALSE;
    }
    victim = std::move(it->second);
    t.objects.erase(it);
    t.owners.erase(reinterpret_cast<uintptr_t>(handle));
  }
  return TRUE;  // the object goes when the last call using it returns
}
