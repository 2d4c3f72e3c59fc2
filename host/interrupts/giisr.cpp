// The generic installable interrupt routine of the platform ("giisr.dll"), provided by the host
// kernel through its library loader: LoadIntChainHandler("giisr.dll", "ISRHandler", irq) chains
// an instance of it, KernelLibIoControl with IOCTL_GIISR_INFO configures it.
//
// At interrupt level an instance reads its port (1, 2 or 4 bytes, through the kernel-visible
// address it was given) and answers its SYSINTR when the port has any of the mask's bits set;
// otherwise, and while it is not configured, it answers SYSINTR_CHAIN so the next routine on the
// line looks at the interrupt.
#include <cstring>
#include <mutex>

#include "host/device.h"
#include "host/loader.h"
#include "platform/giisr.h"
#include "platform/interrupts.h"
#include "platform/lasterror.h"
#include "platform/registers.h"

namespace vm {
namespace {

constexpr DWORD kMaxInstances = 128;
constexpr DWORD kErrorNotSupported = 50;

struct Instance {
  bool used = false;
  bool configured = false;
  GIISR_INFO info{};
};

struct Giisr {
  std::mutex lock;
  Instance instances[kMaxInstances];
};
Giisr& G() {
  static Giisr* g = new Giisr();  // routines may run after main's statics are gone
  return *g;
}

// Instance numbers start at 1, so that no instance is 0.
Instance* Find(Giisr& g, DWORD instance) {
  if (instance == 0 || instance > kMaxInstances || !g.instances[instance - 1].used) return nullptr;
  return &g.instances[instance - 1];
}

DWORD ReadPort(DWORD address, DWORD size) {
  switch (size) {
    case 1: return READ_REGISTER_UCHAR(reinterpret_cast<volatile UCHAR*>(uintptr_t(address)));
    case 2: return READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(uintptr_t(address)));
    default: return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(uintptr_t(address)));
  }
}

DWORD CreateInstance() {
  Giisr& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  for (DWORD i = 0; i < kMaxInstances; ++i) {
    if (g.instances[i].used) continue;
    g.instances[i] = Instance();
    g.instances[i].used = true;
    return i + 1;
  }
  return 0xFFFFFFFFu;  // no room: the kernel refuses to chain
}

void DestroyInstance(DWORD instance) {
  Giisr& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  if (Instance* i = Find(g, instance)) *i = Instance();
}

BOOL IoControl(DWORD instance, DWORD code, LPVOID in, DWORD inSize, LPVOID, DWORD,
               LPDWORD bytesReturned) {
  if (bytesReturned) *bytesReturned = 0;
  if (code != IOCTL_GIISR_INFO) {
    SetLastError(kErrorNotSupported);
    return FALSE;
  }
  GIISR_INFO info;
  if (!in || inSize != sizeof info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memcpy(&info, in, sizeof info);
  if (info.CheckPort && (info.PortSize != 1 && info.PortSize != 2 && info.PortSize != 4)) {
    ReportGuestError("giisr: port size %u; 1, 2 or 4 bytes are read", info.PortSize);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Giisr& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  Instance* i = Find(g, instance);
  if (!i) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  i->info = info;
  i->configured = true;
  return TRUE;
}

DWORD IsrHandler(DWORD instance) {
  GIISR_INFO info;
  {
    Giisr& g = G();
    std::lock_guard<std::mutex> l(g.lock);
    Instance* i = Find(g, instance);
    if (!i || !i->configured) return SYSINTR_CHAIN;
    info = i->info;
  }
  if (!info.CheckPort) return info.SysIntr;
  DWORD mask = info.UseMaskReg ? ReadPort(info.MaskAddr, info.PortSize) : info.Mask;
  return (ReadPort(info.PortAddr, info.PortSize) & mask) ? info.SysIntr : SYSINTR_CHAIN;
}

template <class Fn>
FARPROC Proc(Fn fn) {
  return reinterpret_cast<FARPROC>(fn);
}

FARPROC LookupGiisr(const std::u16string& name) {
  if (name == u"CreateInstance") return Proc(&CreateInstance);
  if (name == u"DestroyInstance") return Proc(&DestroyInstance);
  if (name == u"IOControl") return Proc(&IoControl);
  if (name == u"ISRHandler") return Proc(&IsrHandler);
  return nullptr;
}

struct Registrar {
  Registrar() { RegisterLibrary(u"giisr.dll", LookupGiisr); }
} g_registrar;

}  // namespace
}  // namespace vm
