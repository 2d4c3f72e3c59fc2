// Events and waits. Timeouts are measured on the host's monotonic clock, also when the module's
// clock is virtual: a wait is a bound for the caller, not module time.
#include <chrono>
#include <map>

#include "host/sync/waitable.h"
#include "platform/lasterror.h"
#include "platform/sync.h"

namespace vm {

DWORD Event::Wait(DWORD milliseconds) {
  std::unique_lock<std::mutex> g(lock_);
  auto ready = [this] { return signalled_; };
  if (milliseconds == INFINITE) {
    changed_.wait(g, ready);
  } else if (!changed_.wait_for(g, std::chrono::milliseconds(milliseconds), ready)) {
    return WAIT_TIMEOUT;
  }
  if (!manualReset_) signalled_ = false;
  return WAIT_OBJECT_0;
}

void Event::Set() {
  std::lock_guard<std::mutex> g(lock_);
  signalled_ = true;
  if (manualReset_) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> g(lock_);
  signalled_ = false;
}

bool Event::Signalled() {
  std::lock_guard<std::mutex> g(lock_);
  return signalled_;
}

std::shared_ptr<Event> LookupEvent(HANDLE handle) { return LookupHandleAs<Event>(handle); }

namespace {

// Named events of this process: a name finds the event while any handle to it is open.
struct NamedEvents {
  std::mutex lock;
  std::map<std::u16string, std::weak_ptr<Event>> byName;
};

NamedEvents& Names() {
  static NamedEvents* names = new NamedEvents();  // handles may outlive main
  return *names;
}

}  // namespace
}  // namespace vm

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_SUCCESS);
    return vm::NewHandle(std::make_shared<vm::Event>(manualReset != FALSE, initialState != FALSE));
  }
  auto& n = vm::Names();
  std::lock_guard<std::mutex> g(n.lock);
  std::u16string key(name);
  if (auto existing = n.byName[key].lock()) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return vm::NewHandle(existing);
  }
  auto event = std::make_shared<vm::Event>(manualReset != FALSE, initialState != FALSE);
  n.byName[key] = event;
  SetLastError(ERROR_SUCCESS);
  return vm::NewHandle(event);
}

BOOL SetEvent(HANDLE handle) {
  auto event = vm::LookupEvent(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto event = vm::LookupEvent(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Reset();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = vm::LookupHandleAs<vm::Waitable>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->Wait(milliseconds);
}
