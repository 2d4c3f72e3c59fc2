// The platform's local heap over the C library. A test can make allocations fail with
// vm::InjectFault(vm::Fault::LocalAlloc, skip, count), to show that every path of a library
// that allocates releases what it had and reports the failure.
#include "platform/heap.h"

#include <atomic>
#include <cstdlib>

#include "host/services.h"
#include "host/vmodule.h"
#include "platform/lasterror.h"

namespace {
std::atomic<uint64_t> g_allocations{0};  // LocalAlloc calls, failed ones included
std::atomic<int> g_live{0};              // blocks not yet released
}  // namespace

namespace vm {
uint64_t LocalAllocCount() { return g_allocations.load(); }
int LiveLocalBlocks() { return g_live.load(); }
}  // namespace vm

HLOCAL LocalAlloc(UINT flags, UINT bytes) {
  ++g_allocations;
  if (vm::ConsumeFault(vm::Fault::LocalAlloc)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  size_t size = bytes ? bytes : 1;  // a block of 0 bytes is still a distinct block
  void* block = (flags & LMEM_ZEROINIT) ? std::calloc(size, 1) : std::malloc(size);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ++g_live;
  return block;
}

HLOCAL LocalFree(HLOCAL block) {
  if (block) --g_live;
  std::free(block);
  return nullptr;
}
