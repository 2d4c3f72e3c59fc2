// The kernel's interrupt handling: interrupt lines raised by the device models, installable
// interrupt routines chained onto them, logical interrupts (SYSINTR) handed out by the OEM layer
// and bound to events.
//
// Interrupt level is one host thread of the kernel's own. It runs the routines chained onto a due
// line in the order they were chained, until one returns something other than SYSINTR_CHAIN. A
// returned logical interrupt masks the line and signals the bound event; InterruptDone unmasks it.
// SYSINTR_NOP leaves the line unmasked, so a line that stays asserted is served again. One routine
// runs at a time, and a library's CreateInstance, IOControl and DestroyInstance never run while
// one of its routines does.
#include "host/interrupts/interrupts.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>

#include <cstring>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/device.h"
#include "host/handles.h"
#include "host/oem.h"
#include "host/sync/waitable.h"
#include "platform/interrupts.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"
#include "platform/loader.h"
#include "platform/sync.h"

namespace vm {
namespace {

constexpr DWORD kErrorAccessDenied = 5;
constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorNotSupported = 50;
constexpr DWORD kErrorModNotFound = 126;
constexpr DWORD kErrorProcNotFound = 127;
// Consecutive runs of a line's chain that leave it asserted without signalling anything, after
// which the line is taken to be stuck and is masked until it drops.
constexpr uint32_t kStormRuns = 100000;

struct ChainedRoutine : HandleObject {
  const char* TypeName() const override { return "interrupt routine"; }
  uint32_t irq = 0;
  std::string library;
  void* module = nullptr;        // a deliverable's dlopen handle
  HMODULE hostModule = nullptr;  // or a library the host's loader provides
  PFN_ISR_DESTROY_INSTANCE destroy = nullptr;
  PFN_ISR_IOCONTROL ioControl = nullptr;
  PFN_ISR_HANDLER handler = nullptr;
  DWORD instance = 0;
  HANDLE handle = nullptr;
};

void Unload(ChainedRoutine& r) {
  if (r.module) dlclose(r.module);
  if (r.hostModule) FreeLibrary(r.hostModule);
  r.module = nullptr;
  r.hostModule = nullptr;
}

struct LogicalInterrupt {
  bool allocated = false;
  bool enabled = false;  // InterruptInitialize done, no InterruptDisable since
  uint32_t irq = 0;
  std::shared_ptr<Event> event;
};

struct Line {
  bool asserted = false;
  DWORD maskedBy = 0;    // the SYSINTR whose InterruptDone unmasks the line
  uint32_t runsStillAsserted = 0;
  bool stuck = false;
};

struct Kernel {
  std::mutex routineLock;  // held while a library's code runs; taken before `lock`
  std::mutex lock;
  std::condition_variable work;
  std::condition_variable idle;
  std::vector<std::shared_ptr<ChainedRoutine>> chain;  // in chaining order, all lines
  std::vector<std::shared_ptr<ChainedRoutine>> retired;  // unchained at Boot, not yet unloaded
  LogicalInterrupt sysIntr[SYSINTR_MAXIMUM];
  Line lines[kInterruptLines];
  bool running = false;  // the interrupt thread is running a chain
  bool threadStarted = false;
  std::string libraryDirectory;
};

Kernel& K() {
  static Kernel* kernel = new Kernel();  // interrupt level outlives main's statics
  return *kernel;
}

bool LineEnabled(const Kernel& k, uint32_t line) {
  for (DWORD s = SYSINTR_FIRMWARE; s < SYSINTR_MAXIMUM; ++s)
    if (k.sysIntr[s].allocated && k.sysIntr[s].enabled && k.sysIntr[s].irq == line) return true;
  return false;
}

bool LineDue(const Kernel& k, uint32_t line) {
  const Line& l = k.lines[line];
  return l.asserted && !l.maskedBy && !l.stuck && LineEnabled(k, line);
}

int NextDueLine(const Kernel& k) {
  for (uint32_t line = 0; line < kInterruptLines; ++line)
    if (LineDue(k, line)) return static_cast<int>(line);
  return -1;
}

void Unmask(Kernel& k, DWORD sysIntr) {
  for (auto& l : k.lines)
    if (l.maskedBy == sysIntr) l.maskedBy = 0;
}

void InterruptThread() {
  SetThreadPrivileged(true);  // interrupt level is kernel mode
  Kernel& k = K();
  std::unique_lock<std::mutex> g(k.lock);
  for (;;) {
    if (NextDueLine(k) < 0) {
      k.running = false;
      k.idle.notify_all();
      k.work.wait(g);
      continue;
    }
    k.running = true;
    // The chain is taken while holding the routine lock, so that no routine of it can be unchained
    // and unloaded before it has run.
    g.unlock();
    std::unique_lock<std::mutex> r(k.routineLock);
    g.lock();
    int line = NextDueLine(k);
    if (line < 0) continue;
    std::vector<std::shared_ptr<ChainedRoutine>> routines;
    for (const auto& c : k.chain)
      if (c->irq == static_cast<uint32_t>(line)) routines.push_back(c);
    g.unlock();

    DWORD result = SYSINTR_CHAIN;
    for (const auto& routine : routines) {
      result = routine->handler(routine->instance);
      if (result != SYSINTR_CHAIN) break;
    }
    r.unlock();

    g.lock();
    Line& l = k.lines[line];
    if (result != SYSINTR_NOP && result != SYSINTR_CHAIN) {
      LogicalInterrupt* s = result < SYSINTR_MAXIMUM ? &k.sysIntr[result] : nullptr;
      if (!s || !s->allocated) {
        ReportGuestError("interrupt routine on line %d returned SYSINTR %u, which is not allocated",
                         line, result);
      } else if (s->enabled && s->event) {
        l.maskedBy = result;
        l.runsStillAsserted = 0;
        s->event->Set();
        continue;
      }
    }
    if (l.asserted && ++l.runsStillAsserted >= kStormRuns) {
      ReportGuestError("interrupt line %d stays asserted and no routine signals it; masked", line);
      l.stuck = true;
    }
  }
}

void Kick(Kernel& k) {
  if (!k.threadStarted) {
    k.threadStarted = true;
    k.running = true;  // until the thread has looked at the lines
    std::thread(InterruptThread).detach();
  }
  k.work.notify_one();
}

std::string Narrow(LPCWSTR text) {
  std::string out;
  if (!text) return out;
  for (; *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// A library is named by its file name ("Irquen.dll"), possibly after a folder of the module
// ("\Windows\Irquen.dll"). Only the file name counts, and it must be a plain name: the library is
// looked for in the host's library folder and nowhere else.
bool LibraryStem(const std::string& name, std::string* stem, std::string* fileName) {
  std::string base = name.substr(name.find_last_of('\\') == std::string::npos
                                     ? 0
                                     : name.find_last_of('\\') + 1);
  *fileName = base;
  if (base.size() > 4 && Lower(base.substr(base.size() - 4)) == ".dll")
    base.resize(base.size() - 4);
  if (base.empty() || base.size() > 64) return false;
  for (char c : base)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  *stem = base;
  return true;
}

bool PlainSymbol(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

std::string DefaultLibraryDirectory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&LoadIntChainHandler), &info) && info.dli_fname) {
    std::string path = info.dli_fname;
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos) return path.substr(0, slash);
  }
  return ".";
}

// The shared library for a stem, matched without regard to case as the module's file names are.
std::string FindLibraryFile(const std::string& directory, const std::string& stem) {
  std::string wanted = "lib" + stem + ".so";
  DIR* dir = opendir(directory.c_str());
  if (!dir) return std::string();
  std::string found;
  while (dirent* e = readdir(dir)) {
    if (!strcasecmp(e->d_name, wanted.c_str())) {
      found = directory + "/" + e->d_name;
      if (wanted == e->d_name) break;
    }
  }
  closedir(dir);
  return found;
}

std::shared_ptr<ChainedRoutine> FindRoutine(Kernel& k, HANDLE handle) {
  std::lock_guard<std::mutex> g(k.lock);
  for (const auto& r : k.chain)
    if (r->handle == handle) return r;
  return nullptr;
}

BOOL RequestSysIntr(uint32_t, void* in, DWORD inSize, void* out, DWORD outSize,
                    DWORD* bytesReturned) {
  if (bytesReturned) *bytesReturned = 0;
  const DWORD* words = static_cast<const DWORD*>(in);
  DWORD irq;
  if (words && inSize == 12 && words[0] == SYSINTR_UNDEFINED) {
    irq = words[2];
  } else if (words && inSize == 4) {
    irq = words[0];
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!out || outSize < 4 || irq >= kInterruptLines) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Kernel& k = K();
  std::lock_guard<std::mutex> g(k.lock);
  for (DWORD s = SYSINTR_FIRMWARE; s < SYSINTR_MAXIMUM; ++s) {
    if (k.sysIntr[s].allocated) continue;
    k.sysIntr[s] = LogicalInterrupt();
    k.sysIntr[s].allocated = true;
    k.sysIntr[s].irq = irq;
    *static_cast<DWORD*>(out) = s;
    if (bytesReturned) *bytesReturned = 4;
    return TRUE;
  }
  SetLastError(kErrorGenFailure);
  return FALSE;
}

BOOL ReleaseSysIntr(uint32_t, void* in, DWORD inSize, void*, DWORD, DWORD* bytesReturned) {
  if (bytesReturned) *bytesReturned = 0;
  if (!in || inSize != 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD s = *static_cast<const DWORD*>(in);
  Kernel& k = K();
  std::lock_guard<std::mutex> g(k.lock);
  if (s < SYSINTR_FIRMWARE || s >= SYSINTR_MAXIMUM || !k.sysIntr[s].allocated) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  k.sysIntr[s] = LogicalInterrupt();
  Unmask(k, s);
  Kick(k);
  return TRUE;
}

// Unloads the routines a Boot unchained. Called with the routine lock held, so none of them runs.
void ReapRetired(Kernel& k) {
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

// Only kernel-mode code may load routines into the kernel, call them, or bind and acknowledge
// logical interrupts; an application goes through the privileged-call gate.
bool MayCallInterruptKernel(const char* what) {
  if (ThreadPrivileged()) return true;
  ReportGuestError("%s from user mode refused", what);
  SetLastError(kErrorAccessDenied);
  return false;
}

// KernelServiceTable slots of the interrupt calls, and the kernel-mode routines behind them, which
// take and return 32-bit words.
constexpr int kSlotFreeIntChainHandler = 16, kSlotInterruptDisable = 21, kSlotInterruptDone = 22,
              kSlotInterruptInitialize = 23, kSlotKernelLibIoControl = 25,
              kSlotLoadIntChainHandler = 27;
template <class F>
uint32_t Routine(F* f) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f));
}
template <class T>
T* Ptr(DWORD word) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(word));
}
DWORD KernelFreeIntChainHandler(DWORD handle) { return FreeIntChainHandler(Ptr<void>(handle)); }
DWORD KernelInterruptDisable(DWORD sysIntr) {
  InterruptDisable(sysIntr);
  return 0;
}
DWORD KernelInterruptDone(DWORD sysIntr) {
  InterruptDone(sysIntr);
  return 0;
}
DWORD KernelInterruptInitialize(DWORD sysIntr, DWORD event, DWORD data, DWORD size) {
  return InterruptInitialize(sysIntr, Ptr<void>(event), Ptr<void>(data), size);
}
DWORD KernelKernelLibIoControl(DWORD handle, DWORD code, DWORD in, DWORD inSize, DWORD out,
                               DWORD outSize, DWORD returned) {
  return KernelLibIoControl(Ptr<void>(handle), code, Ptr<void>(in), inSize, Ptr<void>(out), outSize,
                            Ptr<DWORD>(returned));
}
DWORD KernelLoadIntChainHandler(DWORD library, DWORD handler, DWORD irq) {
  return Routine(LoadIntChainHandler(Ptr<const WCHAR>(library), Ptr<const WCHAR>(handler), irq));
}

// The interrupt controller as a register block: it shows the lines' state to a debugger probe,
// and its hardware reset at Boot is the kernel's: routines unchained, logical interrupts free.
// Created once per process, it also installs the logical-interrupt I/O controls and the
// interrupt calls' service-table slots.
// Modelled: the pending, mask and interrupt-pending registers of lines 0 to 63 (read only).
class InterruptController : public RegisterBlock {
 public:
  static constexpr uint32_t kICIP = 0x00, kICMR = 0x04, kICPR = 0x10;
  static constexpr uint32_t kICIP2 = 0x9C, kICMR2 = 0xA0, kICPR2 = 0xAC;

  const char* Name() const override { return "interrupt controller"; }
  uint32_t Base() const override { return 0x40D00000u; }
  uint32_t Size() const override { return 0x100; }

  InterruptController() {
    RegisterIoControl(IOCTL_HAL_REQUEST_SYSINTR, RequestSysIntr);
    RegisterIoControl(IOCTL_HAL_RELEASE_SYSINTR, ReleaseSysIntr);
    SetServiceSlot(kSlotFreeIntChainHandler, Routine(&KernelFreeIntChainHandler));
    SetServiceSlot(kSlotInterruptDisable, Routine(&KernelInterruptDisable));
    SetServiceSlot(kSlotInterruptDone, Routine(&KernelInterruptDone));
    SetServiceSlot(kSlotInterruptInitialize, Routine(&KernelInterruptInitialize));
    SetServiceSlot(kSlotKernelLibIoControl, Routine(&KernelKernelLibIoControl));
    SetServiceSlot(kSlotLoadIntChainHandler, Routine(&KernelLoadIntChainHandler));
  }

  // Runs under the device lock, which a running interrupt routine may be waiting for: the routines
  // are unchained here and unloaded by the next kernel call that may wait for them.
  void Reset() override {
    Kernel& k = K();
    std::lock_guard<std::mutex> g(k.lock);
    for (auto& r : k.chain) k.retired.push_back(r);
    k.chain.clear();
    for (auto& s : k.sysIntr) s = LogicalInterrupt();
    for (auto& l : k.lines) {
      bool asserted = l.asserted;  // device models drive their lines across a reset
      l = Line();
      l.asserted = asserted;
    }
  }

  uint32_t Read(uint32_t offset, unsigned width) override {
    Kernel& k = K();
    std::lock_guard<std::mutex> g(k.lock);
    uint32_t first = 0;
    switch (offset) {
      case kICIP2: case kICMR2: case kICPR2: first = 32; break;
      case kICIP: case kICMR: case kICPR: break;
      default:
        ReportGuestError("interrupt controller: register 0x%x not modelled", offset);
        return 0;
    }
    uint32_t value = 0;
    for (uint32_t i = 0; i < 32; ++i) {
      uint32_t line = first + i;
      bool bit;
      if (offset == kICPR || offset == kICPR2) {
        bit = k.lines[line].asserted;
      } else if (offset == kICMR || offset == kICMR2) {
        bit = LineEnabled(k, line) && !k.lines[line].maskedBy;
      } else {
        bit = LineDue(k, line);
      }
      if (bit) value |= 1u << i;
    }
    return value;
  }

  void Write(uint32_t offset, uint32_t value, unsigned width) override {
    ReportGuestError("interrupt controller: write of 0x%x to 0x%x; the kernel owns it", value,
                     offset);
  }
};

KV_REGISTER_BLOCK(InterruptController)

}  // namespace

void SetInterruptLine(uint32_t line, bool asserted) {
  if (line >= kInterruptLines) {
    ReportGuestError("interrupt line %u does not exist", line);
    return;
  }
  Kernel& k = K();
  std::lock_guard<std::mutex> g(k.lock);
  Line& l = k.lines[line];
  l.asserted = asserted;
  if (!asserted) {
    l.runsStillAsserted = 0;
    l.stuck = false;
  }
  Kick(k);
}

bool WaitInterruptsIdle(uint32_t timeoutMs) {
  Kernel& k = K();
  std::unique_lock<std::mutex> g(k.lock);
  if (!k.threadStarted) return NextDueLine(k) < 0;
  return k.idle.wait_for(g, std::chrono::milliseconds(timeoutMs),
                         [&] { return !k.running && NextDueLine(k) < 0; });
}

bool InterruptLineAsserted(uint32_t line) {
  Kernel& k = K();
  std::lock_guard<std::mutex> g(k.lock);
  return line < kInterruptLines && k.lines[line].asserted;
}

bool InterruptLineMasked(uint32_t line) {
  Kernel& k = K();
  std::lock_guard<std::mutex> g(k.lock);
  return line < kInterruptLines && k.lines[line].maskedBy != 0;
}

size_t InterruptChainLength(uint32_t line) {
  Kernel& k = K();
  std::lock_guard<std::mutex> g(k.lock);
  return std::count_if(k.chain.begin(), k.chain.end(),
                       [&](const std::shared_ptr<ChainedRoutine>& r) { return r->irq == line; });
}

std::string IsrLibraryDirectory() {
  Kernel& k = K();
  std::lock_guard<std::mutex> g(k.lock);
  if (k.libraryDirectory.empty()) k.libraryDirectory = DefaultLibraryDirectory();
  return k.libraryDirectory;
}

void SetIsrLibraryDirectory(const std::string& directory) {
  Kernel& k = K();
  std::lock_guard<std::mutex> g(k.lock);
  k.libraryDirectory = directory;
}

}  // namespace vm

HANDLE LoadIntChainHandler(LPCWSTR libraryName, LPCWSTR handlerName, DWORD irq) {
  using namespace vm;
  Kernel& k = K();
  if (!MayCallInterruptKernel("LoadIntChainHandler")) return nullptr;
  std::string stem, fileName;
  std::string handler = Narrow(handlerName);
  if (!LibraryStem(Narrow(libraryName), &stem, &fileName) || !PlainSymbol(handler) ||
      irq >= kInterruptLines) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }

  auto routine = std::make_shared<ChainedRoutine>();
  routine->irq = irq;
  routine->library = fileName;
  {
    std::lock_guard<std::mutex> r(k.routineLock);
    ReapRetired(k);
  }
  // A deliverable in the library folder, else a library the host provides through its loader.
  std::string path = FindLibraryFile(IsrLibraryDirectory(), stem);
  if (!path.empty()) {
    if (ConsumeFault(Fault::LoadLibrary)) {
      SetLastError(kErrorModNotFound);
      return nullptr;
    }
    routine->module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!routine->module) {
      ReportGuestError("LoadIntChainHandler: cannot load %s: %s", path.c_str(), dlerror());
      SetLastError(kErrorModNotFound);
      return nullptr;
    }
  } else {
    routine->hostModule = LoadLibraryW(std::u16string(fileName.begin(), fileName.end()).c_str());
    if (!routine->hostModule) return nullptr;  // the loader has set the last error
  }
  auto symbol = [&](const char* name) -> void* {
    if (routine->module) return dlsym(routine->module, name);
    return reinterpret_cast<void*>(
        GetProcAddressW(routine->hostModule, std::u16string(name, name + strlen(name)).c_str()));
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
  routine->handle = NewHandle(routine);
  std::lock_guard<std::mutex> g(k.lock);
  k.chain.push_back(routine);
  return routine->handle;
}

BOOL FreeIntChainHandler(HANDLE handle) {
  using namespace vm;
  Kernel& k = K();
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
  using namespace vm;
  Kernel& k = K();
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

BOOL InterruptInitialize(DWORD sysIntr, HANDLE event, LPVOID, DWORD) {
  using namespace vm;
  Kernel& k = K();
  if (!MayCallInterruptKernel("InterruptInitialize")) return FALSE;
  auto e = LookupEvent(event);
  std::lock_guard<std::mutex> g(k.lock);
  if (sysIntr >= SYSINTR_MAXIMUM || !k.sysIntr[sysIntr].allocated || !e ||
      k.sysIntr[sysIntr].enabled) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  k.sysIntr[sysIntr].event = e;
  k.sysIntr[sysIntr].enabled = true;
  Unmask(k, sysIntr);
  Kick(k);
  return TRUE;
}

void InterruptDone(DWORD sysIntr) {
  using namespace vm;
  Kernel& k = K();
  if (!MayCallInterruptKernel("InterruptDone")) return;
  std::lock_guard<std::mutex> g(k.lock);
  Unmask(k, sysIntr);
  Kick(k);
}

void InterruptDisable(DWORD sysIntr) {
  using namespace vm;
  Kernel& k = K();
  if (!MayCallInterruptKernel("InterruptDisable")) return;
  std::lock_guard<std::mutex> g(k.lock);
  if (sysIntr >= SYSINTR_MAXIMUM || !k.sysIntr[sysIntr].allocated) return;
  k.sysIntr[sysIntr].enabled = false;
  k.sysIntr[sysIntr].event.reset();
  Unmask(k, sysIntr);
  Kick(k);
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
