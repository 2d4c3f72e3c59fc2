// The chain of installable interrupt routines: LoadIntChainHandler loads a routine library
// through the host's loader (a deliverable in the routine library folder first, else a library
// the host provides, such as the generic routine) and chains its handler onto a line;
// FreeIntChainHandler and KernelLibIoControl reach it again by its handle.
#include "host/interrupts/chain.h"

#include <cctype>
#include <cstring>

#include <algorithm>

#include "host/device.h"
#include "host/loader.h"
#include "host/oem.h"
#include "host/text.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"
#include "platform/loader.h"

namespace vm {
namespace interrupts {
namespace {

void Unload(ChainedRoutine& r) {
  if (r.module) FreeLibrary(r.module);
  r.module = nullptr;
}

bool PlainSymbol(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// The library's file name without a folder of the module ("\Windows\Irquen.dll": "Irquen.dll").
std::u16string FileName(const std::u16string& name) {
  size_t slash = name.find_last_of(u'\\');
  return slash == std::u16string::npos ? name : name.substr(slash + 1);
}

std::shared_ptr<ChainedRoutine> FindRoutine(InterruptKernel& k, HANDLE handle) {
  std::lock_guard<std::mutex> g(k.lock);
  for (const auto& r : k.chain)
    if (r->handle == handle) return r;
  return nullptr;
}

// Unloads the routines a Boot unchained. Called with the routine lock held, so none of them runs.
void ReapRetired(InterruptKernel& k) {
  std::vector<std::shared_ptr<ChainedRoutine>> retired;
  {
    std::lock_guard<std::mutex> g(k.lock);
    retired.swap(k.retired);
  }
  for (auto& r : retired) {
    Unload(*r);
    CloseHandle(r->handle);
  }
}

// KernelServiceTable slots of the chain's calls, and the kernel-mode routines behind them.
constexpr int kSlotFreeIntChainHandler = 16, kSlotKernelLibIoControl = 25,
              kSlotLoadIntChainHandler = 27;
DWORD KernelFreeIntChainHandler(DWORD handle) { return FreeIntChainHandler(Ptr<void>(handle)); }
DWORD KernelKernelLibIoControl(DWORD handle, DWORD code, DWORD in, DWORD inSize, DWORD out,
                               DWORD outSize, DWORD returned) {
  return KernelLibIoControl(Ptr<void>(handle), code, Ptr<void>(in), inSize, Ptr<void>(out), outSize,
                            Ptr<DWORD>(returned));
}
DWORD KernelLoadIntChainHandler(DWORD library, DWORD handler, DWORD irq) {
  return Routine(LoadIntChainHandler(Ptr<const WCHAR>(library), Ptr<const WCHAR>(handler), irq));
}

}  // namespace

std::vector<std::shared_ptr<ChainedRoutine>> RoutinesOn(const InterruptKernel& k, uint32_t line) {
  std::vector<std::shared_ptr<ChainedRoutine>> routines;
  for (const auto& c : k.chain)
    if (c->irq == line) routines.push_back(c);
  return routines;
}

DWORD RunChain(const std::vector<std::shared_ptr<ChainedRoutine>>& routines) {
  DWORD result = SYSINTR_CHAIN;
  for (const auto& routine : routines) {
    result = routine->handler(routine->instance);
    if (result != SYSINTR_CHAIN) break;
  }
  return result;
}

void RetireChain(InterruptKernel& k) {
  for (auto& r : k.chain) k.retired.push_back(r);
  k.chain.clear();
}

void InstallChainCalls() {
  SetServiceSlot(kSlotFreeIntChainHandler, Routine(&KernelFreeIntChainHandler));
  SetServiceSlot(kSlotKernelLibIoControl, Routine(&KernelKernelLibIoControl));
  SetServiceSlot(kSlotLoadIntChainHandler, Routine(&KernelLoadIntChainHandler));
}

}  // namespace interrupts

size_t InterruptChainLength(uint32_t line) {
  interrupts::InterruptKernel& k = interrupts::K();
  std::lock_guard<std::mutex> g(k.lock);
  return std::count_if(k.chain.begin(), k.chain.end(),
                       [&](const std::shared_ptr<interrupts::ChainedRoutine>& r) {
                         return r->irq == line;
                       });
}

std::string IsrLibraryDirectory() {
  interrupts::InterruptKernel& k = interrupts::K();
  std::lock_guard<std::mutex> g(k.lock);
  if (k.libraryDirectory.empty()) k.libraryDirectory = HostLibraryDirectory();
  return k.libraryDirectory;
}

void SetIsrLibraryDirectory(const std::string& directory) {
  interrupts::InterruptKernel& k = interrupts::K();
  std::lock_guard<std::mutex> g(k.lock);
  k.libraryDirectory = directory;
}

}  // namespace vm

HANDLE LoadIntChainHandler(LPCWSTR libraryName, LPCWSTR handlerName, DWORD irq) {
  using namespace vm::interrupts;
  InterruptKernel& k = K();
  if (!MayCallInterruptKernel("LoadIntChainHandler")) return nullptr;
  std::u16string library = libraryName ? std::u16string(libraryName) : std::u16string();
  std::string handler = vm::Narrow(handlerName);
  if (!vm::PlainLibraryName(library) || !PlainSymbol(handler) || irq >= vm::kInterruptLines) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }

  auto routine = std::make_shared<ChainedRoutine>();
  routine->irq = irq;
  {
    std::lock_guard<std::mutex> r(k.routineLock);
    ReapRetired(k);
  }
  routine->module = vm::LoadLibraryFromDirectory(vm::IsrLibraryDirectory(), FileName(library));
  if (!routine->module) return nullptr;  // the loader has set the last error
  auto symbol = [&](const char* name) {
    return GetProcAddressW(routine->module, std::u16string(name, name + strlen(name)).c_str());
  };
  auto create = reinterpret_cast<PFN_ISR_CREATE_INSTANCE>(symbol("CreateInstance"));
  routine->destroy = reinterpret_cast<PFN_ISR_DESTROY_INSTANCE>(symbol("DestroyInstance"));
  routine->ioControl = reinterpret_cast<PFN_ISR_IOCONTROL>(symbol("IOControl"));
  routine->handler = reinterpret_cast<PFN_ISR_HANDLER>(symbol(handler.c_str()));
  if (!routine->handler) {
    Unload(*routine);
    SetLastError(kErrorProcNotFound);
    return nullptr;
  }
  if (create) {
    std::lock_guard<std::mutex> r(k.routineLock);
    routine->instance = create();
  }
  if (routine->instance == 0xFFFFFFFFu) {
    Unload(*routine);
    SetLastError(kErrorGenFailure);
    return nullptr;
  }
  routine->handle = vm::NewHandle(routine);
  std::lock_guard<std::mutex> g(k.lock);
  k.chain.push_back(routine);
  return routine->handle;
}

BOOL FreeIntChainHandler(HANDLE handle) {
  using namespace vm::interrupts;
  InterruptKernel& k = K();
  if (!MayCallInterruptKernel("FreeIntChainHandler")) return FALSE;
  std::shared_ptr<ChainedRoutine> routine;
  {
    std::lock_guard<std::mutex> r(k.routineLock);  // waits for a running routine to finish
    ReapRetired(k);
    {
      std::lock_guard<std::mutex> g(k.lock);
      auto it = std::find_if(k.chain.begin(), k.chain.end(),
                             [&](const std::shared_ptr<ChainedRoutine>& c) {
                               return c->handle == handle;
                             });
      if (it == k.chain.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
      }
      routine = *it;
      k.chain.erase(it);
    }
    if (routine->destroy) routine->destroy(routine->instance);
  }
  Unload(*routine);
  CloseHandle(handle);
  return TRUE;
}

BOOL KernelLibIoControl(HANDLE handle, DWORD code, LPVOID inBuffer, DWORD inSize,
                        LPVOID outBuffer, DWORD outSize, LPDWORD bytesReturned) {
  using namespace vm::interrupts;
  InterruptKernel& k = K();
  if (!MayCallInterruptKernel("KernelLibIoControl")) return FALSE;
  // Held from the look-up to the return, so that FreeIntChainHandler cannot destroy the instance
  // and unload its library in between.
  std::lock_guard<std::mutex> r(k.routineLock);
  auto routine = FindRoutine(k, handle);
  if (!routine) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!routine->ioControl) {
    SetLastError(kErrorNotSupported);
    return FALSE;
  }
  return routine->ioControl(routine->instance, code, inBuffer, inSize, outBuffer, outSize,
                            bytesReturned);
}

const volatile DWORD* KernelCachedRegionBase(void) {
  // The cached region is the module's RAM from its first byte; before a module with that much RAM
  // has booted, a zeroed area of the same size stands in.
  const auto& c = vm::Config();
  if (void* ram = vm::PhysToHost(c.ramBase, KERNEL_CACHED_REGION_MIN_BYTES))
    return static_cast<const volatile DWORD*>(ram);
  static const DWORD* standIn = new DWORD[KERNEL_CACHED_REGION_MIN_BYTES / 4]();
  return standIn;
}
