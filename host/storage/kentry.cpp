// The kernel's fixed call entries. On the module a call to one of these addresses traps into
// the kernel, which runs the handle method the address stands for; here the address selects a
// handler registered by the host subsystem that serves it.
#include <map>
#include <mutex>

#include "host/device.h"
#include "host/storage.h"
#include "platform/kentry.h"
#include "platform/lasterror.h"

namespace vm {
namespace {

struct Entries {
  std::mutex lock;
  std::map<uint32_t, KernelEntryHandler> handlers;
};

Entries& TheEntries() {
  static Entries* entries = new Entries();
  return *entries;
}

}  // namespace

void SetKernelEntry(uint32_t address, KernelEntryHandler handler) {
  auto& e = TheEntries();
  std::lock_guard<std::mutex> g(e.lock);
  if (handler) {
    e.handlers[address] = std::move(handler);
  } else {
    e.handlers.erase(address);
  }
}

}  // namespace vm

DWORD CallKernelEntry(DWORD address, const DWORD* args, DWORD count) {
  vm::KernelEntryHandler handler;
  {
    auto& e = vm::TheEntries();
    std::lock_guard<std::mutex> g(e.lock);
    auto it = e.handlers.find(address);
    if (it != e.handlers.end()) handler = it->second;
  }
  if (!handler || count > 8 || (count && !args)) {
    // On the module this would be a jump into the trap page that the kernel cannot dispatch.
    vm::ReportGuestError("call to kernel entry 0x%08X with %u arguments, which the kernel does not serve",
                         address, count);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return handler(args, count);
}
