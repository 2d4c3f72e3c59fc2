// The module's shared segment: one POSIX shared-memory object (a memfd when the module is
// private to the process) holding the header, the device-state area and physical RAM. Boot
// creates and lays it out; Attach maps one that another process booted.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "host/kernel/kernel.h"
#include "host/waveform.h"
#include "platform/kernel.h"

namespace vm {
namespace kernel {
namespace {

struct SegmentMap {
  std::recursive_mutex bootLock;      // Boot, Attach, Shutdown and the first implicit boot
  std::atomic<uint8_t*> base{nullptr};
  size_t headerMapSize = 0;           // [0, ramOffset) is mapped at base
  uint8_t* ram = nullptr;
  size_t ramMapSize = 0;
  int fd = -1;
  bool bootedHere = false;
  std::string createdName;            // a named segment this process created (unlinked at exit)
  ModuleConfig config;
  bool exitHookSet = false;
  // Watching (vm::Watch): base is a private copy of the watched segment's [0, ramOffset), ram
  // and fd are the watched segment's, read-only; watched maps its [0, ramOffset) read-only.
  uint8_t* watched = nullptr;
  std::string watchedName;
};

SegmentMap& Map() {
  static SegmentMap* map = new SegmentMap();  // never destroyed: used until the process ends
  return *map;
}

// Sets where a segment map's [0, ramOffset) lies; for the process's own map also the header
// that every access reaches first.
void SetBase(SegmentMap& m, uint8_t* base) {
  m.base.store(base);
  if (&m == &Map()) g_header.store(reinterpret_cast<SegmentHeader*>(base), std::memory_order_release);
}

// Changes whenever this process maps or unmaps a segment: state records found before belong to
// another mapping then.
std::atomic<uint32_t> g_mappingGeneration{1};

// Register models ask for their state record by name on every access. Each thread keeps the
// records it found, by the name's address, checked against the name itself (an address may be
// reused for another name) and against the mapping generation.
struct FoundRecord {   // all zero: nothing found (so the thread's table needs no constructor)
  const char* key;
  uint32_t generation;
  uint32_t size;
  void* record;
  char name[sizeof(DirEntry::name)];
};
constexpr unsigned kFoundRecords = 16;   // power of two
// Initial-exec: the host library is loaded with the program, and the lookup stays a plain load.
__attribute__((tls_model("initial-exec"))) thread_local FoundRecord t_found[kFoundRecords];

FoundRecord& FoundSlot(const char* name) {
  return t_found[(uintptr_t(name) >> 2) & (kFoundRecords - 1)];
}

struct FaultPlan {
  int skip = 0;
  int count = 0;
};
struct Faults {
  std::mutex lock;
  std::map<int, FaultPlan> plan;   // by Fault; other subsystems may add kinds
};
Faults& FaultTable() {
  static Faults* f = new Faults();
  return *f;
}

uint32_t RoundUp(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

uint64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

std::string ShmName(const std::string& name) { return name[0] == '/' ? name : "/" + name; }

// The segment's own locks, as Boot leaves them (also in a watcher's private copy, which may
// have been taken while a process of the module held them): free.
void InitSegmentLocks(SegmentHeader* h) {
  h->stateLock = ProcessLock{};
  h->deviceLock = ProcessLock{};
}

// Drops this process's view of the current segment: reservations first (they pin pool blocks
// in the segment), then the mappings.
void Unmap(SegmentMap& m) {
  if (!m.base.load()) return;
  BindRecentHistory(false);
  g_mappingGeneration.fetch_add(1, std::memory_order_acq_rel);
  ReleaseAllReservations();
  munmap(m.base.load(), m.headerMapSize);
  if (m.watched) munmap(m.watched, m.headerMapSize);
  m.watched = nullptr;
  m.watchedName.clear();
  if (m.ram) munmap(m.ram, m.ramMapSize);
  close(m.fd);
  SetBase(m, nullptr);
  m.ram = nullptr;
  m.fd = -1;
  if (!m.createdName.empty()) {
    shm_unlink(m.createdName.c_str());
    m.createdName.clear();
  }
}

void UnlinkAtExit() {
  auto& m = Map();
  std::lock_guard<std::recursive_mutex> g(m.bootLock);
  if (!m.createdName.empty()) shm_unlink(m.createdName.c_str());
  m.createdName.clear();
}

// Maps [0, ramOffset) and the memory (SDRAM and SRAM) of an open segment; false (nothing mapped) on failure.
bool MapSegment(SegmentMap& m, int fd, uint32_t ramOffset, uint32_t ramSize) {
  void* base = mmap(nullptr, ramOffset, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return false;
  void* ram = mmap(nullptr, ramSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, ramOffset);
  if (ram == MAP_FAILED) {
    munmap(base, ramOffset);
    return false;
  }
  m.fd = fd;
  m.headerMapSize = ramOffset;
  m.ram = static_cast<uint8_t*>(ram);
  m.ramMapSize = ramSize;
  g_mappingGeneration.fetch_add(1, std::memory_order_acq_rel);
  SetBase(m, static_cast<uint8_t*>(base));
  return true;
}

ModuleConfig ConfigFromHeader(const SegmentHeader* h) {
  ModuleConfig c;
  c.segmentName = h->segmentName;
  c.mainId = h->mainId;
  c.clockConfig = h->clockConfigAtReset;
  c.osMajor = h->osMajor;
  c.osMinor = h->osMinor;
  c.osBuild = h->osBuild;
  c.ramBase = h->ramBase;
  c.ramSize = h->ramSize;
  c.sramBase = h->sramBase;
  c.sramSize = h->sramSize;
  c.physPoolOffset = h->poolOffset;
  c.physPoolSize = h->poolSize;
  c.serviceTableBytes = h->serviceTableBytes;
  for (int s = 0; s < 50; ++s)
    if (h->missingSlots[s / 32] & (1u << (s % 32))) c.missingSlots.push_back(s);
  c.virtualTime = h->virtualTime != 0;
  c.trace = h->trace != 0;
  return c;
}

// KV_MODULE_SEGMENT, when it holds a name a segment can have (letters, digits, '.', '-', '_');
// empty otherwise, with a message for a name that cannot be used.
std::string SegmentNameFromEnvironment() {
  const char* v = std::getenv("KV_MODULE_SEGMENT");
  if (!v || !*v) return std::string();
  std::string name(v);
  bool ok = name.size() < sizeof(SegmentHeader::segmentName) - 1;
  for (char ch : name)
    ok = ok && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                ch == '.' || ch == '-' || ch == '_');
  if (!ok || name == "." || name == "..") {
    std::fprintf(stderr,
                 "kalvero vm: KV_MODULE_SEGMENT must be a name of letters, digits, '.', '-' and '_' "
                 "(at most %zu); the module stays private to this process\n",
                 sizeof(SegmentHeader::segmentName) - 2);
    return std::string();
  }
  return name;
}

// Reads and checks the header of an open segment: a module's, laid out as this build lays it out.
bool ProbeSegment(int fd, SegmentHeader* probe) {
  struct stat st;
  return fstat(fd, &st) == 0 && uint64_t(st.st_size) >= sizeof(SegmentHeader) &&
         pread(fd, probe, sizeof *probe, 0) == ssize_t(sizeof *probe) &&
         probe->magic == kSegmentMagic && probe->version == kSegmentVersion &&
         probe->fileSize == uint64_t(st.st_size) &&
         uint64_t(probe->ramOffset) + probe->ramSize + probe->sramSize == probe->fileSize &&
         probe->deviceOffset <= probe->ramOffset &&
         probe->deviceUsed <= probe->ramOffset - probe->deviceOffset &&
         probe->dirCount <= kMaxDirEntries;
}

// Copies the watched segment's header, tables and state records into the private copy. The
// module's processes go on meanwhile and this process takes none of their locks, so a record
// that changed while it was copied is copied once more, and then taken as it is: a model's
// record changes in short steps, and a record that changes all the time (the ring of recent
// trace entries) checks its entries itself.
void CopyWatched(SegmentMap& m) {
  const auto* live = reinterpret_cast<const SegmentHeader*>(m.watched);
  uint32_t tables = __atomic_load_n(&live->deviceOffset, __ATOMIC_ACQUIRE);
  std::memcpy(m.base.load(), m.watched, tables);
  auto* copy = reinterpret_cast<SegmentHeader*>(m.base.load());
  uint32_t end = copy->deviceOffset + copy->deviceUsed;
  if (copy->dirCount > kMaxDirEntries || end > m.headerMapSize || end < copy->deviceOffset) {
    copy->dirCount = 0;   // a header caught in the middle of a change: no records this time
    copy->deviceUsed = 0;
  }
  for (uint32_t i = 0; i < copy->dirCount; ++i) {
    const DirEntry& e = copy->dir[i];
    if (e.offset < copy->deviceOffset || e.size > end - copy->deviceOffset ||
        e.offset - copy->deviceOffset > end - copy->deviceOffset - e.size)
      continue;
    uint8_t* to = m.base.load() + e.offset;
    const uint8_t* from = m.watched + e.offset;
    std::memcpy(to, from, e.size);
    if (std::memcmp(to, from, e.size) != 0) std::memcpy(to, from, e.size);
  }
  InitSegmentLocks(copy);
}

}  // namespace

// The segment's locks wait without a bound for a live holder; a holder that died (an attached
// process that ended or was killed inside a register access) is taken over. Its last update may
// be half done, as on a module whose driver process died: the models' state stays usable.
void LockSegment(ProcessLock* m) { AcquireProcessLock(m, kProcessLockForever); }
void UnlockSegment(ProcessLock* m) { ReleaseProcessLock(m); }

std::atomic<SegmentHeader*> g_header{nullptr};

SegmentHeader* HeaderOrBoot() {
  auto& m = Map();
  std::lock_guard<std::recursive_mutex> g(m.bootLock);
  if (!m.base.load()) Boot(ModuleConfig());
  return reinterpret_cast<SegmentHeader*>(m.base.load());
}

uint8_t* SegmentBase() { return reinterpret_cast<uint8_t*>(Header()); }
int SegmentFd() {
  Header();
  return Map().fd;
}
uint8_t* RamHost() {
  Header();
  return Map().ram;
}

uint32_t MemorySize() {
  SegmentHeader* h = Header();
  return h->ramSize + h->sramSize;
}

bool MemoryOffset(uint32_t physical, uint32_t size, uint32_t* offset) {
  SegmentHeader* h = Header();
  if (physical >= h->ramBase && uint64_t(physical - h->ramBase) + size <= h->ramSize) {
    *offset = physical - h->ramBase;
    return true;
  }
  if (h->sramSize && physical >= h->sramBase &&
      uint64_t(physical - h->sramBase) + size <= h->sramSize) {
    *offset = h->ramSize + (physical - h->sramBase);
    return true;
  }
  return false;
}

uint32_t MemoryPhysical(uint32_t offset) {
  SegmentHeader* h = Header();
  return offset < h->ramSize ? h->ramBase + offset : h->sramBase + (offset - h->ramSize);
}
bool BootedHere() { return Map().bootedHere; }
bool SegmentMapped() { return Map().base.load() != nullptr; }
std::recursive_mutex& MappingLock() { return Map().bootLock; }

bool Faulted(Fault fault) { return ConsumeFault(fault); }

}  // namespace kernel

using namespace kernel;

void Boot(const ModuleConfig& requested) {
  auto& m = Map();
  std::lock_guard<std::recursive_mutex> g(m.bootLock);
  Unmap(m);

  ModuleConfig c = requested;
  // An application that names no segment can still be watched: the environment names it.
  if (c.segmentName.empty()) c.segmentName = SegmentNameFromEnvironment();
  // Keep the layout sound: whole pages, RAM inside the 32-bit space, the pool inside RAM.
  c.ramBase &= ~kPageMask;
  if (c.ramSize < kPageSize) c.ramSize = kPageSize;
  c.ramSize &= ~kPageMask;
  if (uint64_t(c.ramBase) + c.ramSize > 0x100000000ull) c.ramSize = uint32_t(0x100000000ull - c.ramBase);
  c.physPoolOffset &= ~kPageMask;
  if (c.physPoolOffset > c.ramSize) c.physPoolOffset = c.ramSize;
  c.physPoolSize &= ~kPageMask;
  if (c.physPoolSize > c.ramSize - c.physPoolOffset) c.physPoolSize = c.ramSize - c.physPoolOffset;
  if (c.serviceTableBytes > 200) c.serviceTableBytes = 200;
  c.sramBase &= ~kPageMask;
  c.sramSize = (c.sramSize + kPageMask) & ~kPageMask;
  if (uint64_t(c.sramBase) + c.sramSize > 0x100000000ull ||
      (c.sramSize && c.sramBase < c.ramBase + uint64_t(c.ramSize) && c.ramBase < c.sramBase + uint64_t(c.sramSize))) {
    std::fprintf(stderr, "kalvero vm: internal SRAM at 0x%08x overlaps SDRAM or the address space end; left out\n",
                 c.sramBase);
    c.sramSize = 0;
  }

  int fd;
  std::string shmName;
  if (c.segmentName.empty()) {
    fd = memfd_create("kalvero-module", MFD_CLOEXEC);
  } else {
    shmName = ShmName(c.segmentName);
    shm_unlink(shmName.c_str());
    fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    std::fprintf(stderr, "kalvero vm: cannot create the module segment '%s': %s\n",
                 c.segmentName.c_str(), std::strerror(errno));
    std::abort();
  }

  uint32_t poolPages = c.physPoolSize / kPageSize;
  uint32_t regFileOffset = RoundUp(sizeof(SegmentHeader), 64);
  uint32_t poolOwnersOffset = RoundUp(regFileOffset + kRegFileCapacity * sizeof(RegFileEntry), 64);
  uint32_t deviceOffset = RoundUp(poolOwnersOffset + poolPages * sizeof(uint16_t), kPageSize);
  uint32_t ramOffset = deviceOffset + kDeviceAreaSize;
  uint32_t memorySize = c.ramSize + c.sramSize;
  uint64_t fileSize = uint64_t(ramOffset) + memorySize;
  if (memorySize < c.ramSize || ftruncate(fd, off_t(fileSize)) != 0 ||
      !MapSegment(m, fd, ramOffset, memorySize)) {
    std::fprintf(stderr, "kalvero vm: cannot size or map the module segment (%llu bytes): %s\n",
                 (unsigned long long)fileSize, std::strerror(errno));
    std::abort();
  }
  if (!shmName.empty()) {
    m.createdName = shmName;
    if (!m.exitHookSet) {
      std::atexit(UnlinkAtExit);
      m.exitHookSet = true;
    }
  }

  auto* h = reinterpret_cast<SegmentHeader*>(m.base.load());
  h->version = kSegmentVersion;
  h->fileSize = fileSize;
  h->regFileOffset = regFileOffset;
  h->poolOwnersOffset = poolOwnersOffset;
  h->deviceOffset = deviceOffset;
  h->deviceSize = kDeviceAreaSize;
  h->deviceUsed = 0;
  h->ramOffset = ramOffset;
  std::snprintf(h->segmentName, sizeof h->segmentName, "%s", c.segmentName.c_str());
  h->mainId = c.mainId;
  h->clockConfigAtReset = c.clockConfig;
  h->clockConfig = c.clockConfig;
  h->osMajor = c.osMajor;
  h->osMinor = c.osMinor;
  h->osBuild = c.osBuild;
  h->ramBase = c.ramBase;
  h->ramSize = c.ramSize;
  h->sramBase = c.sramBase;
  h->sramSize = c.sramSize;
  h->poolOffset = c.physPoolOffset;
  h->poolSize = c.physPoolSize;
  h->serviceTableBytes = c.serviceTableBytes;
  for (int s : c.missingSlots)
    if (s >= 0 && s < 50) h->missingSlots[s / 32] |= 1u << (s % 32);
  h->virtualTime = c.virtualTime ? 1 : 0;
  h->trace = c.trace ? 1 : 0;
  h->bootMonotonicNs = MonotonicNs();
  InitSegmentLocks(h);
  __atomic_store_n(&h->magic, kSegmentMagic, __ATOMIC_RELEASE);

  m.config = c;
  m.bootedHere = true;
  SetTracing(c.trace);
  ClearLogs();
  ClearFaults();
  ResetThreadCpu();
  RecordWaveforms(false);
  ClearWaveforms();
  ResetBlocks();
  BindRecentHistory(true);
  if (c.waveforms) RecordWaveforms(true);   // the outputs as reset leaves them, at time 0
}

bool Attach(const std::string& segmentName) {
  if (segmentName.empty()) return false;
  auto& m = Map();
  std::lock_guard<std::recursive_mutex> g(m.bootLock);
  std::string shmName = ShmName(segmentName);
  int fd = shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return false;
  SegmentHeader probe;
  if (!ProbeSegment(fd, &probe)) {
    close(fd);
    return false;
  }
  // Map the new segment before letting go of the old one, so a failure changes nothing.
  SegmentMap fresh;
  if (!MapSegment(fresh, fd, probe.ramOffset, probe.ramSize + probe.sramSize)) {
    close(fd);
    return false;
  }
  Unmap(m);
  m.fd = fresh.fd;
  m.headerMapSize = fresh.headerMapSize;
  m.ram = fresh.ram;
  m.ramMapSize = fresh.ramMapSize;
  g_mappingGeneration.fetch_add(1, std::memory_order_acq_rel);
  SetBase(m, fresh.base.load());
  m.bootedHere = false;
  m.config = ConfigFromHeader(reinterpret_cast<SegmentHeader*>(m.base.load()));
  SetTracing(m.config.trace);
  BindRecentHistory(true);
  return true;
}

bool Watch(const std::string& segmentName) {
  if (segmentName.empty()) return false;
  auto& m = Map();
  std::lock_guard<std::recursive_mutex> g(m.bootLock);
  int fd = shm_open(ShmName(segmentName).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  SegmentHeader probe;
  if (!ProbeSegment(fd, &probe)) {
    close(fd);
    return false;
  }
  uint32_t memory = probe.ramSize + probe.sramSize;
  void* watched = mmap(nullptr, probe.ramOffset, PROT_READ, MAP_SHARED, fd, 0);
  void* ram = watched == MAP_FAILED ? MAP_FAILED
                                    : mmap(nullptr, memory, PROT_READ, MAP_SHARED, fd, probe.ramOffset);
  void* copy = ram == MAP_FAILED ? MAP_FAILED
                                 : mmap(nullptr, probe.ramOffset, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (copy == MAP_FAILED) {
    if (ram != MAP_FAILED) munmap(ram, memory);
    if (watched != MAP_FAILED) munmap(watched, probe.ramOffset);
    close(fd);
    return false;
  }
  Unmap(m);
  m.fd = fd;
  m.headerMapSize = probe.ramOffset;
  m.ram = static_cast<uint8_t*>(ram);
  m.ramMapSize = memory;
  m.watched = static_cast<uint8_t*>(watched);
  m.watchedName = segmentName;
  SetBase(m, static_cast<uint8_t*>(copy));
  CopyWatched(m);
  g_mappingGeneration.fetch_add(1, std::memory_order_acq_rel);
  m.bootedHere = false;
  m.config = ConfigFromHeader(reinterpret_cast<SegmentHeader*>(m.base.load()));
  SetTracing(false);
  BindRecentHistory(true);
  return true;
}

bool RefreshWatch() {
  auto& m = Map();
  std::lock_guard<std::recursive_mutex> g(m.bootLock);
  if (!m.watched) return false;
  // The module's name goes when the process that booted it ends or boots again: the segment
  // this process still maps is then no module's any more.
  struct stat st;
  if (fstat(m.fd, &st) != 0 || st.st_nlink == 0) return false;
  CopyWatched(m);
  return true;
}

bool Watching() {
  auto& m = Map();
  std::lock_guard<std::recursive_mutex> g(m.bootLock);
  return m.watched != nullptr;
}

void Shutdown() {
  auto& m = Map();
  std::lock_guard<std::recursive_mutex> g(m.bootLock);
  Unmap(m);
  m.bootedHere = false;
}

const ModuleConfig& Config() {
  Header();
  return Map().config;
}

void* SegmentState(const char* name, size_t size) {
  uint32_t generation = g_mappingGeneration.load(std::memory_order_acquire);
  if (name) {
    FoundRecord& f = FoundSlot(name);
    if (f.key == name && f.generation == generation && size <= f.size &&
        std::strcmp(f.name, name) == 0)
      return f.record;
  }
  SegmentHeader* h = Header();
  if (!name || std::strlen(name) >= sizeof(DirEntry::name)) {
    ReportGuestError("state record name too long: %s", name ? name : "(null)");
    return nullptr;
  }
  uint32_t held = 0;
  void* record = nullptr;
  {
    StateLock lock;
    uint8_t* base = SegmentBase();
    for (uint32_t i = 0; i < h->dirCount && !record; ++i) {
      DirEntry& e = h->dir[i];
      if (std::strcmp(e.name, name) != 0) continue;
      if (size > e.size) {
        ReportGuestError("state record %s asked with %zu bytes, holds %u", name, size, e.size);
        return nullptr;
      }
      record = base + e.offset;
      held = e.size;
    }
    if (!record) {
      uint32_t need = RoundUp(uint32_t(size), 64);
      if (h->dirCount == kMaxDirEntries || size > h->deviceSize ||
          need > h->deviceSize - h->deviceUsed) {
        ReportGuestError("no room in the device-state area for %s (%zu bytes)", name, size);
        return nullptr;
      }
      DirEntry& e = h->dir[h->dirCount++];
      std::snprintf(e.name, sizeof e.name, "%s", name);
      e.offset = h->deviceOffset + h->deviceUsed;
      e.size = uint32_t(size);
      h->deviceUsed += need;
      std::memset(base + e.offset, 0, size);
      record = base + e.offset;
      held = e.size;
    }
  }
  // Kept only when no mapping change came between (the record belongs to this mapping).
  if (generation == g_mappingGeneration.load(std::memory_order_acquire)) {
    FoundRecord& f = FoundSlot(name);
    f.key = name;
    f.generation = generation;
    f.size = held;
    f.record = record;
    std::snprintf(f.name, sizeof f.name, "%s", name);
  }
  return record;
}

void* PhysToHost(uint32_t physical, uint32_t size) {
  uint32_t off;
  if (!MemoryOffset(physical, size, &off)) return nullptr;
  return RamHost() + off;
}

bool PhysRead(uint32_t physical, void* out, uint32_t size) {
  void* p = PhysToHost(physical, size);
  if (!p || !out) return false;
  std::memcpy(out, p, size);
  return true;
}

bool PhysWrite(uint32_t physical, const void* data, uint32_t size) {
  void* p = PhysToHost(physical, size);
  if (!p || !data) return false;
  std::memcpy(p, data, size);
  return true;
}

void LockDeviceState() { LockSegment(&Header()->deviceLock); }
void UnlockDeviceState() { UnlockSegment(&Header()->deviceLock); }

// ---- faults

void InjectFault(Fault fault, int skip, int count) {
  auto& f = FaultTable();
  std::lock_guard<std::mutex> g(f.lock);
  f.plan[int(fault)] = FaultPlan{skip < 0 ? 0 : skip, count < 0 ? 0 : count};
}

void ClearFaults() {
  auto& f = FaultTable();
  std::lock_guard<std::mutex> g(f.lock);
  f.plan.clear();
}

bool ConsumeFault(Fault fault) {
  auto& f = FaultTable();
  std::lock_guard<std::mutex> g(f.lock);
  auto it = f.plan.find(int(fault));
  if (it == f.plan.end() || it->second.count == 0) return false;
  FaultPlan& p = it->second;
  if (p.skip > 0) {
    --p.skip;
    return false;
  }
  --p.count;
  return true;
}

// ---- time

uint64_t NowNs() {
  SegmentHeader* h = Header();
  StateLock lock;
  if (h->virtualTime) return h->virtualNs;
  int64_t t = int64_t(MonotonicNs() - h->bootMonotonicNs) + h->realOffsetNs;
  return t < 0 ? 0 : uint64_t(t);
}

void AdvanceTime(uint64_t ns) {
  SegmentHeader* h = Header();
  StateLock lock;
  if (h->virtualTime)
    h->virtualNs += ns;
  else
    h->realOffsetNs += int64_t(ns);
}

}  // namespace vm

void Sleep(DWORD milliseconds) {
  using namespace vm::kernel;
  SegmentHeader* h = Header();
  if (h->virtualTime) {
    // Virtual time: the sleeper moves the module's clock and lets other threads run.
    vm::AdvanceTime(uint64_t(milliseconds) * 1000000ull);
    sched_yield();
    return;
  }
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec ts{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

DWORD GetTickCount(void) { return DWORD(vm::NowNs() / 1000000ull); }
