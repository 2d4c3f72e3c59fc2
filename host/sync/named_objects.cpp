// Named file mappings and named mutexes shared by the processes attached to one module, handle
// duplication, process identities and the kernel data page.
//
// The module's shared segment holds one table of named objects. Each entry records, per
// process, how many handles and views that process holds; the object lives while a live process
// holds one. A process that ended without closing (killed) is dropped from the entry the next
// time any process looks the table up, as the kernel's process cleanup would do. A mapping's bytes
// live in a POSIX shared-memory object of their own, named after the module and the entry's
// generation, so a re-created name starts zeroed. A mutex is a cross-process lock in the entry
// itself, whose owner's identity gives the abandoned answer when the owner died.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "host/kernel/kernel.h"
#include "host/oem.h"
#include "host/sync/objects.h"
#include "host/sync/process_lock.h"
#include "host/sync/waitable.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"
#include "platform/objects.h"

namespace vm {
namespace {

constexpr uint32_t kMaxObjects = 64;
constexpr uint32_t kMaxUsers = 32;
constexpr uint32_t kMaxName = 63;  // characters of a name
constexpr uint32_t kKindFree = 0, kKindMapping = 1, kKindMutex = 2;
constexpr DWORD kErrorNotSupported = 50;

struct ObjectUser {
  uint32_t pid;       // 0: slot unused
  uint32_t refs;      // handles and views of this process
  uint64_t start;     // the process's start time
};

struct NamedObject {
  uint32_t kind;
  uint32_t generation;
  uint32_t size;
  uint32_t reserved;
  char16_t name[kMaxName + 1];
  ObjectUser users[kMaxUsers];
  ProcessLock mutex;
};

struct ObjectTable {
  ProcessLock lock;     // guards the entries (not the mutexes in them)
  uint32_t generations; // creations so far
  NamedObject objects[kMaxObjects];
};

// The module currently mapped, told apart from an earlier one of the same process by its boot
// moment and name: objects of a module that has since been shut down are not touched again.
uint64_t ModuleStamp() {
  kernel::SegmentHeader* h = kernel::Header();
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the name and the boot moment
  for (const char* p = h->segmentName; *p; ++p) hash = (hash ^ uint8_t(*p)) * 1099511628211ull;
  for (int i = 0; i < 8; ++i) hash = (hash ^ uint8_t(h->bootMonotonicNs >> (8 * i))) * 1099511628211ull;
  return hash;
}

ObjectTable* Table() { return State<ObjectTable>("kernel named objects"); }

struct TableGuard {
  explicit TableGuard(ObjectTable* t) : t_(t) { AcquireProcessLock(&t_->lock, kProcessLockForever); }
  ~TableGuard() { ReleaseProcessLock(&t_->lock); }
  TableGuard(const TableGuard&) = delete;
  TableGuard& operator=(const TableGuard&) = delete;
  ObjectTable* t_;
};

std::string ShmName(uint64_t stamp, uint32_t slot, uint32_t generation) {
  char b[64];
  std::snprintf(b, sizeof b, "/kv-%016llx-map%u-%u", (unsigned long long)stamp, slot, generation);
  return b;
}

void FreeEntry(NamedObject& o, uint32_t slot, uint64_t stamp) {
  if (o.kind == kKindMapping) shm_unlink(ShmName(stamp, slot, o.generation).c_str());
  std::memset(&o, 0, sizeof o);
}

bool Unused(const NamedObject& o) {
  for (const ObjectUser& u : o.users)
    if (u.pid) return false;
  return true;
}

// Drops the processes that have ended, and the objects no live process holds. Table locked.
void Prune(ObjectTable* t, uint64_t stamp) {
  for (uint32_t i = 0; i < kMaxObjects; ++i) {
    NamedObject& o = t->objects[i];
    if (o.kind == kKindFree) continue;
    for (ObjectUser& u : o.users)
      if (u.pid && !ProcessAlive(u.pid, u.start)) u = ObjectUser();
    if (Unused(o)) FreeEntry(o, i, stamp);
  }
}

// Counts one more reference of this process. False when the entry has no room for it.
bool AddRef(NamedObject& o) {
  ThreadIdentity me = CallingThreadIdentity();
  ObjectUser* free = nullptr;
  for (ObjectUser& u : o.users) {
    if (u.pid == me.pid && u.start == me.processStart) {
      ++u.refs;
      return true;
    }
    if (!u.pid && !free) free = &u;
  }
  if (!free) return false;
  free->pid = me.pid;
  free->start = me.processStart;
  free->refs = 1;
  return true;
}

// A reference of this process to one entry of the module's table.
struct EntryRef {
  uint64_t stamp = 0;
  uint32_t slot = 0;
  uint32_t generation = 0;

  bool Current() const { return kernel::SegmentMapped() && ModuleStamp() == stamp; }
  NamedObject* Object() const {
    if (!Current()) return nullptr;
    NamedObject& o = Table()->objects[slot];
    return o.kind != kKindFree && o.generation == generation ? &o : nullptr;
  }
  void Add() const {
    if (!Current()) return;
    ObjectTable* t = Table();
    TableGuard g(t);
    if (NamedObject* o = Object()) AddRef(*o);
  }
  void Drop() const {
    if (!Current()) return;  // the module went away with its objects
    ObjectTable* t = Table();
    TableGuard g(t);
    NamedObject* o = Object();
    if (!o) return;
    ThreadIdentity me = CallingThreadIdentity();
    for (ObjectUser& u : o->users) {
      if (u.pid == me.pid && u.start == me.processStart && u.refs) {
        if (--u.refs == 0) u = ObjectUser();
        break;
      }
    }
    if (Unused(*o)) FreeEntry(*o, slot, stamp);
  }
};

bool ValidName(LPCWSTR name, std::u16string* out) {
  std::u16string n;
  for (LPCWSTR p = name; *p; ++p) {
    if (n.size() == kMaxName || *p == u'\\') return false;
    n.push_back(*p);
  }
  *out = n;
  return true;
}

// Finds the live entry of a name, or makes one of `kind`. Table locked; stamp current.
// Returns the slot, or -1 with the last error set.
int FindOrCreate(ObjectTable* t, uint64_t stamp, const std::u16string& name, uint32_t kind,
                 uint32_t size, bool* existed) {
  Prune(t, stamp);
  int free = -1;
  for (uint32_t i = 0; i < kMaxObjects; ++i) {
    NamedObject& o = t->objects[i];
    if (o.kind == kKindFree) {
      if (free < 0) free = int(i);
      continue;
    }
    if (name != o.name) continue;
    if (o.kind != kind) {
      SetLastError(ERROR_INVALID_HANDLE);  // the name belongs to an object of another type
      return -1;
    }
    if (!AddRef(o)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return -1;
    }
    *existed = true;
    return int(i);
  }
  if (free < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  NamedObject& o = t->objects[free];
  std::memset(&o, 0, sizeof o);
  o.kind = kind;
  o.generation = ++t->generations;
  o.size = size;
  std::memcpy(o.name, name.data(), name.size() * sizeof(char16_t));
  AddRef(o);
  *existed = false;
  return free;
}

// ---- file mappings

class FileMapping : public HandleObject {
 public:
  FileMapping(int fd, uint32_t size, EntryRef entry) : fd_(fd), size_(size), entry_(entry) {}
  ~FileMapping() override {
    close(fd_);
    if (entry_.stamp) entry_.Drop();
  }
  const char* TypeName() const override { return "file mapping"; }
  int fd() const { return fd_; }
  uint32_t size() const { return size_; }
  const EntryRef& entry() const { return entry_; }

 private:
  int fd_;
  uint32_t size_;
  EntryRef entry_;  // stamp 0: an unnamed mapping of this process
};

struct View {
  uint32_t length;
  std::shared_ptr<FileMapping> mapping;  // a view keeps its object alive after CloseHandle
};

struct Views {
  std::mutex lock;
  std::map<uintptr_t, View> byAddress;
};
Views& TheViews() {
  static Views* v = new Views();  // views may outlive main
  return *v;
}

int OpenBytes(uint64_t stamp, uint32_t slot, uint32_t generation, uint32_t size, bool create) {
  std::string name = ShmName(stamp, slot, generation);
  int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0600);
  if (fd < 0 && create && errno == EEXIST) {  // left by a module that ended uncleanly
    shm_unlink(name.c_str());
    fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (fd >= 0 && create && ftruncate(fd, off_t(size)) != 0) {
    close(fd);
    shm_unlink(name.c_str());
    return -1;
  }
  return fd;
}

// ---- mutexes

class Mutex : public Waitable {
 public:
  explicit Mutex(EntryRef entry) : entry_(entry) {}
  ~Mutex() override {
    if (entry_.stamp) entry_.Drop();
  }
  const char* TypeName() const override { return "mutex"; }

  DWORD Wait(DWORD milliseconds) override {
    ProcessLock* l = Lock();
    if (!l) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    switch (AcquireProcessLock(l, milliseconds == INFINITE ? kProcessLockForever : milliseconds)) {
      case LockWait::Acquired: return WAIT_OBJECT_0;
      case LockWait::Abandoned: return WAIT_ABANDONED;
      case LockWait::TimedOut: break;
    }
    return WAIT_TIMEOUT;
  }

  BOOL Release() {
    ProcessLock* l = Lock();
    if (!l) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (!ReleaseProcessLock(l)) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    return TRUE;
  }

 private:
  // The lock in the module's table, or this process's own for an unnamed mutex; null when the
  // module it belonged to has gone.
  ProcessLock* Lock() {
    if (!entry_.stamp) return &own_;
    NamedObject* o = entry_.Object();
    return o ? &o->mutex : nullptr;
  }

  EntryRef entry_;
  ProcessLock own_{};
};

uint32_t CurrentIdentity() {
  return ThreadPrivileged() ? kKernelProcessId : uint32_t(getpid());
}

// A process handle as DuplicateHandle takes it: this process (its identity or the pseudo
// handle) or the kernel's; its identity, or 0 for any other process.
uint32_t ProcessOf(HANDLE process) {
  uint32_t v = uint32_t(reinterpret_cast<uintptr_t>(process));
  if (process == GetCurrentProcess()) return CurrentIdentity();
  if (v == uint32_t(getpid()) || v == kKernelProcessId) return v;
  return 0;
}

// The kernel data page as the calling thread sees it; refreshed on every look, since the
// thread's process changes when it enters kernel mode.
thread_local DWORD t_userKData[256];


// Closes a handle in the kernel's process: the kernel-mode routine behind service slot 42.
DWORD KernelCloseHandle(DWORD handle) {
  return CloseHandle(reinterpret_cast<HANDLE>(uintptr_t(handle)));
}
// A static kernel mapping made in kernel mode: the routine behind service slot 9.
DWORD KernelCreateStaticMapping(DWORD physicalShr8, DWORD size) {
  return DWORD(uintptr_t(CreateStaticMapping(physicalShr8, size)));
}
constexpr int kSlotCreateStaticMapping = 9, kSlotKernelCloseHandle = 42;

struct Registrar {
  Registrar() {
    SetServiceSlot(kSlotCreateStaticMapping, uint32_t(uintptr_t(&KernelCreateStaticMapping)));
    SetServiceSlot(kSlotKernelCloseHandle, uint32_t(uintptr_t(&KernelCloseHandle)));
  }
} g_registrar;

}  // namespace

DWORD UserKDataWord(DWORD offset) {
  if (offset >= sizeof t_userKData || (offset & 3)) return 0;
  const volatile BYTE* page = UserKDataPage();
  return *reinterpret_cast<const volatile DWORD*>(page + offset);
}

NamedObjectInfo NamedObjectState(const std::u16string& name) {
  NamedObjectInfo info;
  ObjectTable* t = Table();
  uint64_t stamp = ModuleStamp();
  TableGuard g(t);
  Prune(t, stamp);
  for (const NamedObject& o : t->objects) {
    if (o.kind == kKindFree || name != o.name) continue;
    info.exists = true;
    info.isMutex = o.kind == kKindMutex;
    info.size = o.size;
    info.generation = o.generation;
    for (const ObjectUser& u : o.users)
      if (u.pid) ++info.processes;
  }
  return info;
}

bool PeekNamedMapping(const std::u16string& name, void* out, uint32_t size) {
  ObjectTable* t = Table();
  if (!t || !out) return false;
  uint64_t stamp = ModuleStamp();
  for (uint32_t i = 0; i < kMaxObjects; ++i) {
    const NamedObject& o = t->objects[i];
    if (o.kind != kKindMapping || name != o.name) continue;
    int fd = shm_open(ShmName(stamp, i, o.generation).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    uint32_t n = size < o.size ? size : o.size;
    std::memset(out, 0, size);
    bool ok = pread(fd, out, n, 0) == ssize_t(n);
    close(fd);
    return ok;
  }
  return false;
}

}  // namespace vm

using namespace vm;

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh,
                          DWORD sizeLow, LPCWSTR name) {
  if (file != INVALID_HANDLE_VALUE) {  // only the paging file backs mappings here
    SetLastError(kErrorNotSupported);
    return nullptr;
  }
  if (sizeHigh != 0 || sizeLow == 0 || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!name || !*name) {
    int fd = memfd_create("kalvero-mapping", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(sizeLow)) != 0) {
      if (fd >= 0) close(fd);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return NewHandle(std::make_shared<FileMapping>(fd, sizeLow, EntryRef()));
  }
  std::u16string n;
  if (!ValidName(name, &n)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  ObjectTable* t = Table();
  uint64_t stamp = ModuleStamp();
  EntryRef entry;
  bool existed = false;
  uint32_t size = 0;
  int fd = -1;
  {
    TableGuard g(t);
    int slot = FindOrCreate(t, stamp, n, kKindMapping, sizeLow, &existed);
    if (slot < 0) return nullptr;
    NamedObject& o = t->objects[slot];
    entry.stamp = stamp;
    entry.slot = uint32_t(slot);
    entry.generation = o.generation;
    size = o.size;
    fd = OpenBytes(stamp, entry.slot, entry.generation, size, !existed);
    if (fd < 0) {
      entry.stamp = 0;
      ThreadIdentity me = CallingThreadIdentity();
      for (ObjectUser& u : o.users)
        if (u.pid == me.pid && u.refs && --u.refs == 0) u = ObjectUser();
      if (Unused(o)) FreeEntry(o, uint32_t(slot), stamp);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  HANDLE h = NewHandle(std::make_shared<FileMapping>(fd, size, entry));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

LPVOID MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow, DWORD bytes) {
  auto mapping = LookupHandleAs<FileMapping>(handle);
  if (!mapping) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (offsetHigh || offsetLow >= mapping->size() || (offsetLow & 0xFFF) ||
      bytes > mapping->size() - offsetLow) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (bytes == 0) bytes = mapping->size() - offsetLow;
  int prot = (access & (FILE_MAP_WRITE | 0x000F0000u)) ? PROT_READ | PROT_WRITE : PROT_READ;
  void* p = mmap(nullptr, bytes, prot, MAP_SHARED, mapping->fd(), off_t(offsetLow));
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  mapping->entry().Add();
  auto& v = TheViews();
  std::lock_guard<std::mutex> g(v.lock);
  v.byAddress[reinterpret_cast<uintptr_t>(p)] = View{bytes, mapping};
  return p;
}

BOOL UnmapViewOfFile(LPCVOID address) {
  View view;
  {
    auto& v = TheViews();
    std::lock_guard<std::mutex> g(v.lock);
    auto it = v.byAddress.find(reinterpret_cast<uintptr_t>(address));
    if (it == v.byAddress.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    view = std::move(it->second);
    v.byAddress.erase(it);
  }
  munmap(const_cast<void*>(address), view.length);
  view.mapping->entry().Drop();
  return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  std::shared_ptr<Mutex> mutex;
  bool existed = false;
  if (!name || !*name) {
    mutex = std::make_shared<Mutex>(EntryRef());
  } else {
    std::u16string n;
    if (!ValidName(name, &n)) {
      SetLastError(ERROR_INVALID_NAME);
      return nullptr;
    }
    ObjectTable* t = Table();
    uint64_t stamp = ModuleStamp();
    EntryRef entry;
    {
      TableGuard g(t);
      int slot = FindOrCreate(t, stamp, n, kKindMutex, 0, &existed);
      if (slot < 0) return nullptr;
      entry.stamp = stamp;
      entry.slot = uint32_t(slot);
      entry.generation = t->objects[slot].generation;
    }
    mutex = std::make_shared<Mutex>(entry);
  }
  if (initialOwner && !existed) mutex->Wait(0);
  HANDLE h = NewHandle(mutex);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = LookupHandleAs<Mutex>(handle);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return mutex->Release();
}

DWORD GetCurrentProcessId(void) { return CurrentIdentity(); }

HANDLE GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(intptr_t(-1)); }

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess,
                     LPHANDLE targetHandle, DWORD, BOOL, DWORD options) {
  uint32_t from = ProcessOf(sourceProcess), to = ProcessOf(targetProcess);
  if (!from || !to || !targetHandle) {
    SetLastError(ERROR_INVALID_PARAMETER);  // another application's process is out of reach
    return FALSE;
  }
  auto object = LookupHandle(sourceHandle);
  if (!object || HandleOwnerProcess(sourceHandle) != from) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *targetHandle = NewHandleFor(object, to);
  if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(sourceHandle);
  return TRUE;
}

const volatile BYTE* UserKDataPage(void) {
  t_userKData[USER_KDATA_PROCESS_ID / 4] = CurrentIdentity();
  return reinterpret_cast<const volatile BYTE*>(t_userKData);
}
