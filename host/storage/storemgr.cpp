// The storage manager's model: stores (block devices) holding partitions, with real effects for
// every operation. Partitions are not laid out on the store's sectors: the free space is the
// store's sectors less those of its partitions, and the biggest partition that can be created is
// all of it (the model keeps no fragmentation). Every partition carries a FAT file system, so a
// partition can be mounted as soon as it exists. Destructive operations (deleting or formatting
// a partition, formatting a store) are refused while a partition concerned is mounted.
#include "host/storage/model.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "host/device.h"
#include "host/handles.h"
#include "platform/kernel.h"
#include "platform/guarded.h"
#include "platform/lasterror.h"

namespace vm {
namespace storage {
namespace {

// The id is what a PartitionHandle remembers, so an open handle still finds its partition after
// RenamePartition has changed the name in desc.
struct Partition {
  uint32_t id;
  PartitionDesc desc;
};

struct Store {
  uint32_t id;
  StoreDesc desc;  // desc.partitions unused: see parts
  std::vector<Partition> parts;
};

// One canned answer for a call. A lastError of 0 means that the caller's last error is left as it
// is, so a script cannot use it to reset the error to 0.
struct Scripted {
  uint32_t result;
  uint32_t lastError;
};

// All fields are guarded by lock, which is not recursive: a function that takes it must not call
// another that does. The helpers that receive a Model& expect the caller to hold it already, and
// the Store and Partition pointers they return are good only until it is released or the vectors
// change.
struct Model {
  std::mutex lock;
  std::vector<Store> stores;
  // Starting at 1 leaves 0 free to mean "not found" in OpenStore.
  uint32_t nextId = 1;  // store and partition ids are never reused, so stale handles find nothing
  bool running = true;
  std::deque<uint32_t> attributeScript;
  int attributeReads = 0;
  // Names listed here are reported as missing by CoreDllFunctionPresent; an empty set means that
  // every function is present.
  std::set<std::u16string> absent;
  std::map<std::u16string, std::deque<Scripted>> coreDllScripts;
  std::map<uint32_t, std::deque<Scripted>> entryScripts;
  std::vector<StorageCall> calls;
  int callsWhileUnloaded = 0;
  uint32_t delayUs = 0;
};

void Load(Model& m, const std::vector<StoreDesc>& stores);

Model& TheModel() {
  // The language runs this initializer once even when several threads arrive together, which is
  // why Load can fill the new model here without taking its lock.
  static Model* model = [] {
    Model* m = new Model();  // never destroyed: handles may outlive main
    Load(*m, DefaultStores());
    return m;
  }();
  return *model;
}

// Handles the storage manager hands out.
struct StoreHandle : HandleObject {
  // Holds an id rather than a Store pointer, because reloading the stores replaces the elements of
  // the vector. Each use looks the id up again through StoreOf.
  explicit StoreHandle(uint32_t id) : storeId(id) {}
  const char* TypeName() const override { return "store"; }
  uint32_t storeId;
};

// Both ids are needed, as PartOf finds the store first and then searches only that store's
// partitions.
struct PartitionHandle : HandleObject {
  PartitionHandle(uint32_t store, uint32_t part) : storeId(store), partId(part) {}
  const char* TypeName() const override { return "partition"; }
  uint32_t storeId, partId;
};

// A search walks the records taken when it started.
const char* SearchName(const STOREINFO*) { return "store search"; }
// The overload is picked by the record type alone; Search passes a null pointer that is not read.
const char* SearchName(const PARTINFO*) { return "partition search"; }

template <class Record>
struct Search : HandleObject {
  const char* TypeName() const override { return SearchName(static_cast<Record*>(nullptr)); }
  // Guards next, so that two threads continuing the same search do not get the same record. It is
  // separate from the model's lock, since the records are copies.
  std::mutex lock;
  std::vector<Record> records;
  size_t next = 0;
};
using StoreSearch = Search<STOREINFO>;
using PartitionSearch = Search<PARTINFO>;

// Replaces all stores but lets nextId run on, so handles from before the load match nothing. Ids
// are dealt in order, each store before its partitions: the default stores take 1 (with partition
// 2), 3 (with partition 4) and 5 on the first load. Outside the model's construction the caller
// must hold the lock.
void Load(Model& m, const std::vector<StoreDesc>& stores) {
  m.stores.clear();
  for (const StoreDesc& desc : stores) {
    Store s{m.nextId++, desc, {}};
    s.desc.partitions.clear();
    for (const PartitionDesc& p : desc.partitions) {
      Partition part{m.nextId++, p};
      // The mounted state lives in desc.mounted alone, and InfoOf adds the attribute bit when a
      // record is made. Keeping the bit here as well would let the two disagree.
      part.desc.attributes &= ~PARTITION_ATTRIBUTE_MOUNTED;
      part.desc.volume.clear();
      s.parts.push_back(part);
    }
    m.stores.push_back(std::move(s));
  }
}

// The pointer leads into m.stores, so it must not be kept after the lock is released.
Store* FindStore(Model& m, uint32_t id) {
  for (auto& s : m.stores) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

Partition* FindPart(Store& s, uint32_t id) {
  for (auto& p : s.parts) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

Partition* FindPart(Store& s, const std::u16string& name) {
  for (auto& p : s.parts) {
    if (SameName(p.desc.name, name)) return &p;
  }
  return nullptr;
}

// The store behind a store handle, with the model locked; null (error 6) for anything else.
Store* StoreOf(Model& m, HANDLE h) {
  // A handle of another kind gives a null object, and a handle whose store has since been replaced
  // gives an id that is not found. Both end in the same error.
  auto obj = LookupHandleAs<StoreHandle>(h);
  Store* s = obj ? FindStore(m, obj->storeId) : nullptr;
  if (!s) SetLastError(ERROR_INVALID_HANDLE);
  return s;
}

// Fails with error 6 when the handle is of another kind or when its store or partition is gone,
// for instance after DeletePartition or FormatStore. The store may come back non-null even though
// the partition is null, so callers must test the returned partition.
Partition* PartOf(Model& m, HANDLE h, Store** store = nullptr) {
  auto obj = LookupHandleAs<PartitionHandle>(h);
  Store* s = obj ? FindStore(m, obj->storeId) : nullptr;
  Partition* p = s ? FindPart(*s, obj->partId) : nullptr;
  if (!p) SetLastError(ERROR_INVALID_HANDLE);
  if (store) *store = s;
  return p;
}

uint64_t UsedSectors(const Store& s) {
  uint64_t used = 0;
  for (const auto& p : s.parts) used += p.desc.sectors;
  return used;
}

// The capacity counts the terminator and must be at least 1. A longer text is cut: a capacity of
// 32 keeps 31 characters and the closing zero.
void CopyName(WCHAR* dest, size_t capacity, const std::u16string& text) {
  size_t n = std::min(text.size(), capacity - 1);
  std::copy(text.begin(), text.begin() + n, dest);
  dest[n] = 0;
}

STOREINFO InfoOf(const Store& s) {
  STOREINFO info{};
  info.cbSize = sizeof(STOREINFO);
  CopyName(info.szDeviceName, DEVICENAMESIZE, s.desc.deviceName);
  CopyName(info.szStoreName, STORENAMESIZE, s.desc.storeName);
  info.dwDeviceClass = STORAGE_DEVICE_CLASS_BLOCK;
  info.sdi.cbSize = sizeof(STORAGEDEVICEINFO);
  CopyName(info.sdi.szProfile, PROFILENAMESIZE, s.desc.profile);
  info.sdi.dwDeviceClass = STORAGE_DEVICE_CLASS_BLOCK;
  info.snNumSectors = s.desc.sectors;
  info.dwBytesPerSector = s.desc.bytesPerSector;
  // The default SD card has 3911680 sectors and one partition of 3000000, which leaves 911680. The
  // subtraction is unsigned, so the partitions of a store must not add up to more than its
  // sectors; CreatePartition keeps to this.
  info.snFreeSectors = s.desc.sectors - UsedSectors(s);
  info.snBiggestPartCreatable = info.snFreeSectors;
  info.dwAttributes = s.desc.attributes;
  info.dwPartitionCount = DWORD(s.parts.size());
  for (const auto& p : s.parts) info.dwMountCount += p.desc.mounted ? 1 : 0;
  return info;
}

PARTINFO InfoOf(const Partition& p) {
  PARTINFO info{};
  info.cbSize = sizeof(PARTINFO);
  CopyName(info.szPartitionName, PARTITIONNAMESIZE, p.desc.name);
  CopyName(info.szFileSys, FILESYSNAMESIZE, u"FATFS");
  CopyName(info.szVolumeName, VOLUMENAMESIZE, p.desc.volume);
  info.snNumSectors = p.desc.sectors;
  // The mounted bit is worked out from the current state each time, which is why the stored
  // attributes must not carry it.
  info.dwAttributes = p.desc.attributes | (p.desc.mounted ? PARTITION_ATTRIBUTE_MOUNTED : 0);
  info.bPartType = p.desc.type;
  return info;
}

// A record the caller passed: present and with its size word set.
template <class Record>
bool RecordOk(const Record* r) {
  // The size must match exactly, so the caller has to set cbSize before the call. The null test
  // comes first because the size is read through the pointer.
  if (!r || r->cbSize != sizeof(Record)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// A partition name: 1 to 31 characters, no path separators.
bool PartitionName(LPCWSTR text, std::u16string* out) {
  // Whatever the reason for the refusal, the caller sees ERROR_INVALID_NAME; a null or unreadable
  // pointer is not told apart from a name that is too long.
  if (!ReadText(text, PARTITIONNAMESIZE - 1, out) || out->empty() ||
      out->find_first_of(u"\\/") != std::u16string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

// The folder a partition of `s` mounts at: the store's folder, numbered from 2 when taken.
std::u16string FreeFolder(Model& m, const Store& s) {
  // Looks at the mounted partitions of every store, since they share one root folder. With
  // "\Storage Card" taken the next is "\Storage Card2", then "\Storage Card3". The loop ends
  // because each round tries a new name against a finite number of mounts.
  for (int n = 1;; ++n) {
    std::u16string folder = s.desc.folder;
    if (n > 1) {
      for (char c : std::to_string(n)) folder += char16_t(c);
    }
    bool taken = false;
    for (const auto& st : m.stores) {
      for (const auto& p : st.parts) taken = taken || (p.desc.mounted && SameName(p.desc.volume, folder));
    }
    if (!taken) return folder;
  }
}

// The storage manager picks a FAT type by size: FAT32 with LBA above 2 GB.
uint8_t AutoType(const Store& s, uint64_t sectors) {
  // The product is 64 bits wide, so large stores do not overflow it. With 512-byte sectors,
  // 4194304 sectors are exactly 2 GB and still give PART_DOS32; one sector more gives
  // PART_DOS32X13.
  return sectors * s.desc.bytesPerSector > (2ull << 30) ? PART_DOS32X13 : PART_DOS32;
}

// A search over `records`: the first goes into the caller's record.
template <class Record>
HANDLE StartSearch(std::vector<Record> records, Record* info) {
  // An empty list yields no handle at all, so the caller has nothing to close and its record is
  // left untouched.
  if (records.empty()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_shared<Search<Record>>();
  search->records = std::move(records);
  *info = search->records[0];
  // Record 0 has just been handed out, so the first ContinueSearch must return record 1.
  search->next = 1;
  return NewHandle(search);
}

template <class Record>
BOOL ContinueSearch(HANDLE handle, Record* info) {
  // The lookup is by record type: a partition search given to FindNextStore is refused with error
  // 6 rather than read as the wrong structure.
  auto s = LookupHandleAs<Search<Record>>(handle);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!RecordOk(info)) return FALSE;
  std::lock_guard<std::mutex> g(s->lock);
  // The position does not move at the end, so further calls keep answering ERROR_NO_MORE_ITEMS
  // until the search is closed.
  if (s->next >= s->records.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  *info = s->records[s->next++];
  return TRUE;
}

}  // namespace

bool SameName(const std::u16string& a, const std::u16string& b) {
  // Only A to Z are folded: "PART00" equals "part00", but accented letters that differ in case
  // remain different.
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool ReadText(LPCWSTR text, size_t max, std::u16string* out) {
  out->clear();
  if (!text) return false;
  WCHAR buffer[MAX_PATH + 1];
  DWORD copied = 0;
  // For a max of 31 up to 32 characters are requested. A text of 31 stops at its terminator with
  // copied at 31, while a longer one fills all 32 and is refused below.
  size_t limit = std::min<size_t>(max + 1, MAX_PATH + 1);  // one more, to see a text too long
  if (!CopyCallerTextW(buffer, text, DWORD(limit), &copied)) return false;
  if (copied > max) return false;
  out->assign(buffer, copied);
  return true;
}

HANDLE OpenStore(LPCWSTR deviceName) {
  std::u16string name;
  if (!ReadText(deviceName, MAX_PATH, &name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto& m = TheModel();
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> g(m.lock);
    for (const auto& s : m.stores) {
      // The loop does not stop at a match, so if two stores share a device name the last one is
      // opened.
      if (SameName(s.desc.deviceName, name)) id = s.id;
    }
  }
  if (!id) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The handle is made after the lock is released. Should the stores be replaced in between, the
  // id simply matches nothing and later calls report an invalid handle.
  return NewHandle(std::make_shared<StoreHandle>(id));
}

BOOL DismountStore(HANDLE store) {
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  Store* s = StoreOf(m, store);
  if (!s) return FALSE;
  // Partitions stay in place and lose only their mount. The call also succeeds when none was
  // mounted, and it clears the way for FormatStore, which refuses while any is.
  for (auto& p : s->parts) {
    p.desc.mounted = false;
    p.desc.volume.clear();
  }
  return TRUE;
}

BOOL FormatStore(HANDLE store) {
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  Store* s = StoreOf(m, store);
  if (!s) return FALSE;
  // Every check comes before the first change, so a refused format leaves the store as it was.
  for (const auto& p : s->parts) {
    if (p.desc.mounted) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  if (s->desc.attributes & STORE_ATTRIBUTE_READONLY) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Handles to the removed partitions stay open but find nothing from here on, since their ids are
  // not given out again.
  s->parts.clear();
  ++s->desc.formats;
  return TRUE;
}

HANDLE FindFirstStore(PSTOREINFO info) {
  if (!RecordOk(info)) return INVALID_HANDLE_VALUE;
  std::vector<STOREINFO> records;
  auto& m = TheModel();
  {
    std::lock_guard<std::mutex> g(m.lock);
    // The records are copied under the lock and the search then runs without it, so later changes
    // to the stores do not show in a search already started.
    for (const auto& s : m.stores) records.push_back(InfoOf(s));
  }
  return StartSearch(std::move(records), info);
}

BOOL FindNextStore(HANDLE search, PSTOREINFO info) { return ContinueSearch(search, info); }

BOOL GetStoreInfo(HANDLE store, PSTOREINFO info) {
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  Store* s = StoreOf(m, store);
  // The handle is judged before the record, so when both are bad the error is the one for the
  // handle. The record is written only on success.
  if (!s || !RecordOk(info)) return FALSE;
  *info = InfoOf(*s);
  return TRUE;
}

BOOL CreatePartition(HANDLE store, LPCWSTR name, uint8_t type, uint64_t sectors, bool autoType) {
  std::u16string text;
  // The name is read from the caller's memory before the lock is taken, so other threads do not
  // wait on that read. It also means that a bad name is reported ahead of a bad store handle.
  if (!PartitionName(name, &text)) return FALSE;
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  Store* s = StoreOf(m, store);
  if (!s) return FALSE;
  if (s->desc.attributes & STORE_ATTRIBUTE_READONLY) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Type 0 is refused only when the caller chooses the type; with autoType the argument is
  // ignored.
  if (sectors == 0 || (!autoType && type == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (FindPart(*s, text)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  // Comparing with what is left, rather than adding the request to the used sectors, keeps a huge
  // request from wrapping round. On the default SD card 911680 sectors fit and 911681 give
  // ERROR_DISK_FULL.
  if (sectors > s->desc.sectors - UsedSectors(*s)) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  PartitionDesc p;
  p.name = text;
  p.sectors = sectors;
  p.type = autoType ? AutoType(*s, sectors) : type;
  // The push may move the vector's elements, so Partition pointers taken earlier in this store are
  // invalid afterwards. The new partition starts out with the defaults of PartitionDesc for
  // everything not set above.
  s->parts.push_back(Partition{m.nextId++, p});
  return TRUE;
}

BOOL DeletePartition(HANDLE store, LPCWSTR name) {
  std::u16string text;
  if (!PartitionName(name, &text)) return FALSE;
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  Store* s = StoreOf(m, store);
  if (!s) return FALSE;
  Partition* p = FindPart(*s, text);
  if (!p) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (p->desc.mounted) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The pointer's distance from the start of the array is its index, which erase needs as an
  // iterator. Later partitions move down one place, and p must not be used again.
  s->parts.erase(s->parts.begin() + (p - s->parts.data()));
  return TRUE;
}

HANDLE OpenPartition(HANDLE store, LPCWSTR name) {
  std::u16string text;
  if (!PartitionName(name, &text)) return INVALID_HANDLE_VALUE;
  auto& m = TheModel();
  uint32_t storeId = 0, partId = 0;
  {
    std::lock_guard<std::mutex> g(m.lock);
    Store* s = StoreOf(m, store);
    if (!s) return INVALID_HANDLE_VALUE;
    Partition* p = FindPart(*s, text);
    if (!p) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    // The ids are copied out while the lock is held, because s and p may dangle once it is
    // released.
    storeId = s->id;
    partId = p->id;
  }
  return NewHandle(std::make_shared<PartitionHandle>(storeId, partId));
}

BOOL MountPartition(HANDLE partition) {
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  Store* s = nullptr;
  Partition* p = PartOf(m, partition, &s);
  if (!p) return FALSE;
  if (p->desc.mounted) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  // The folder is chosen while this partition still counts as unmounted, so it cannot collide with
  // itself. Mounting again after a dismount may therefore give another folder if the old one has
  // been taken meanwhile.
  p->desc.volume = FreeFolder(m, *s);
  p->desc.mounted = true;
  return TRUE;
}

BOOL DismountPartition(HANDLE partition) {
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  Partition* p = PartOf(m, partition);
  if (!p) return FALSE;
  if (!p->desc.mounted) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  p->desc.mounted = false;
  p->desc.volume.clear();
  return TRUE;
}

BOOL RenamePartition(HANDLE partition, LPCWSTR newName) {
  std::u16string text;
  if (!PartitionName(newName, &text)) return FALSE;
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  Store* s = nullptr;
  Partition* p = PartOf(m, partition, &s);
  if (!p) return FALSE;
  Partition* other = FindPart(*s, text);
  // Finding the partition itself is no clash, which allows a change of case alone, such as
  // "part00" to "PART00".
  if (other && other != p) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  p->desc.name = text;
  return TRUE;
}

// Replaces the whole attribute word rather than adding to it, so bits that are not passed are
// cleared.
BOOL SetPartitionAttributes(HANDLE partition, DWORD attributes) {
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  Partition* p = PartOf(m, partition);
  if (!p) return FALSE;
  // Whether a partition is mounted is the storage manager's to say.
  p->desc.attributes = attributes & ~PARTITION_ATTRIBUTE_MOUNTED;
  return TRUE;
}

BOOL GetPartitionInfo(HANDLE partition, PPARTINFO info) {
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  Partition* p = PartOf(m, partition);
  if (!p || !RecordOk(info)) return FALSE;
  *info = InfoOf(*p);
  return TRUE;
}

BOOL FormatPartition(HANDLE partition, uint8_t type, bool autoType) {
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  Store* s = nullptr;
  Partition* p = PartOf(m, partition, &s);
  if (!p) return FALSE;
  if (p->desc.mounted || (p->desc.attributes & PARTITION_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!autoType && type == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The automatic type is worked out afresh from the partition's size and may differ from the one
  // it had. Name, size and attributes are kept.
  p->desc.type = autoType ? AutoType(*s, p->desc.sectors) : type;
  ++p->desc.formats;
  return TRUE;
}

HANDLE FindFirstPartition(HANDLE store, PPARTINFO info) {
  std::vector<PARTINFO> records;
  auto& m = TheModel();
  {
    std::lock_guard<std::mutex> g(m.lock);
    Store* s = StoreOf(m, store);
    // A store without partitions passes this test and then fails in StartSearch with
    // ERROR_NO_MORE_ITEMS, which tells it apart from a bad handle or record.
    if (!s || !RecordOk(info)) return INVALID_HANDLE_VALUE;
    for (const auto& p : s->parts) records.push_back(InfoOf(p));
  }
  return StartSearch(std::move(records), info);
}

BOOL FindNextPartition(HANDLE search, PPARTINFO info) { return ContinueSearch(search, info); }

// A handle that is not found gives a null object, on which both casts yield null, so the answer is
// 0.
int SearchKind(HANDLE search) {
  auto obj = LookupHandle(search);
  if (std::dynamic_pointer_cast<StoreSearch>(obj)) return 1;
  if (std::dynamic_pointer_cast<PartitionSearch>(obj)) return 2;
  return 0;
}

BOOL FindCloseStore(HANDLE search) {
  // The kind is checked first because CloseHandle would accept other handles too, and a store or
  // partition handle must not be closed through this call.
  if (SearchKind(search) != 1) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(search);
}

BOOL FindClosePartition(HANDLE search) {
  if (SearchKind(search) != 2) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(search);
}

bool Running() {
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  return m.running;
}

bool NextScriptedAttributes(uint32_t* answer) {
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  // The read is counted even when no scripted answer is left.
  ++m.attributeReads;
  if (m.attributeScript.empty()) return false;
  *answer = m.attributeScript.front();
  m.attributeScript.pop_front();
  return true;
}

namespace {
template <class Key>
bool Take(std::map<Key, std::deque<Scripted>>& scripts, const Key& key, uint32_t* result) {
  // A used-up queue stays in the map, so a key that is present may still have nothing to give.
  auto it = scripts.find(key);
  if (it == scripts.end() || it->second.empty()) return false;
  Scripted s = it->second.front();
  // Each answer serves one call. The caller must hold the model's lock, or two threads could take
  // the same one.
  it->second.pop_front();
  *result = s.result;
  if (s.lastError) SetLastError(s.lastError);
  return true;
}
}  // namespace

bool TakeScript(const std::u16string& coreDllName, uint32_t* result) {
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  return Take(m.coreDllScripts, coreDllName, result);
}

bool TakeScript(uint32_t entry, uint32_t* result) {
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  return Take(m.entryScripts, entry, result);
}

void Log(StorageCall call) {
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  m.calls.push_back(std::move(call));
}

bool CoreDllFunctionPresent(const std::u16string& name) {
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  // The name must match exactly, including case, unlike store and partition names.
  return !m.absent.count(name);
}

uint32_t CallDelayMicroseconds() {
  auto& m = TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  return m.delayUs;
}

void CountCallWhileUnloaded(const char* name) {
  auto& m = TheModel();
  {
    std::lock_guard<std::mutex> g(m.lock);
    // The lock covers only the count and is released before the report, so that reporting does not
    // run with the model locked.
    ++m.callsWhileUnloaded;
  }
  ReportGuestError("coredll.dll function %s ran while coredll.dll was not loaded", name);
}

}  // namespace storage

namespace {
// The volume is left empty, because SetStores works out the folder when it loads the description.
PartitionDesc Mounted(const char16_t* name, uint64_t sectors, uint8_t type) {
  PartitionDesc p;
  p.name = name;
  p.sectors = sectors;
  p.type = type;
  p.mounted = true;
  return p;
}
}  // namespace

std::vector<StoreDesc> DefaultStores() {
  std::vector<StoreDesc> stores(3);
  stores[0].deviceName = u"DSK1:";
  stores[0].storeName = u"Flash Disk";
  stores[0].profile = u"FlashDisk";
  stores[0].folder = u"\\Flash Disk";
  stores[0].sectors = 131072;  // 64 MB
  stores[0].attributes = STORE_ATTRIBUTE_AUTOMOUNT;
  // The partition fills the disk, so creating another on this store fails with ERROR_DISK_FULL
  // until this one is deleted or the store is formatted.
  stores[0].partitions.push_back(Mounted(u"Part00", 131072, PART_DOS32));

  stores[1].deviceName = u"DSK2:";
  stores[1].storeName = u"SD Memory Card";
  stores[1].profile = u"SDMemory";
  stores[1].folder = u"\\Storage Card";
  stores[1].sectors = 3911680;  // 2 GB card
  stores[1].attributes = STORE_ATTRIBUTE_REMOVABLE | STORE_ATTRIBUTE_AUTOMOUNT;
  // Leaves 911680 sectors free, so a second partition can be created here.
  stores[1].partitions.push_back(Mounted(u"Part00", 3000000, PART_DOS32));

  stores[2].deviceName = u"DSK3:";
  stores[2].storeName = u"USB Mass Storage";
  stores[2].profile = u"USBHDProfile";
  stores[2].folder = u"\\Hard Disk";
  stores[2].sectors = 1048576;  // 512 MB stick, not partitioned
  stores[2].attributes = STORE_ATTRIBUTE_REMOVABLE;
  return stores;
}

void SetStores(const std::vector<StoreDesc>& stores) {
  auto& m = storage::TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  storage::Load(m, stores);
  // Partitions given as mounted mount at their store's folder, as at boot.
  for (auto& s : m.stores) {
    for (size_t i = 0; i < s.parts.size(); ++i) {
      // Load keeps the order of stores and partitions, so the same positions in the argument
      // describe the same items. Two mounted partitions of one store at "\Storage Card" get that
      // folder and "\Storage Card2".
      if (!stores[&s - m.stores.data()].partitions[i].mounted) continue;
      s.parts[i].desc.mounted = false;
      s.parts[i].desc.volume = storage::FreeFolder(m, s);
      s.parts[i].desc.mounted = true;
    }
  }
}

std::vector<StoreDesc> Stores() {
  auto& m = storage::TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  std::vector<StoreDesc> out;
  for (const auto& s : m.stores) {
    // The partitions list in s.desc is kept empty by Load, so it can be filled here from the live
    // parts without duplicates.
    StoreDesc desc = s.desc;
    for (const auto& p : s.parts) desc.partitions.push_back(p.desc);
    out.push_back(desc);
  }
  return out;
}

void ResetStorage() {
  // SetStores takes and releases the lock itself, so it must run before the lock is taken here.
  // Ids are not reset, which keeps handles from before the reset invalid.
  SetStores(DefaultStores());
  auto& m = storage::TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  m.running = true;
  m.attributeScript.clear();
  m.attributeReads = 0;
  m.absent.clear();
  m.coreDllScripts.clear();
  m.entryScripts.clear();
  m.calls.clear();
  m.callsWhileUnloaded = 0;
  m.delayUs = 0;
}

void SetStorageManagerRunning(bool running) {
  auto& m = storage::TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  m.running = running;
}

void ScriptStoreMgrAttributes(const std::vector<uint32_t>& answers) {
  auto& m = storage::TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  // Replaces any answers still waiting, whereas the two result scripts below add to theirs.
  m.attributeScript.assign(answers.begin(), answers.end());
}

int StoreMgrAttributeReads() {
  auto& m = storage::TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  return m.attributeReads;
}

void SetCoreDllFunctionPresent(const std::u16string& name, bool present) {
  auto& m = storage::TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  if (present) {
    m.absent.erase(name);
  } else {
    m.absent.insert(name);
  }
}

void ScriptCoreDllResult(const std::u16string& name, uint32_t result, int count,
                         uint32_t lastError) {
  auto& m = storage::TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  // Answers queue up behind those already there: result 0 twice, followed by result 1 once, is
  // served as 0, 0, 1. A count of zero or less adds nothing.
  for (int i = 0; i < count; ++i) m.coreDllScripts[name].push_back({result, lastError});
}

void ScriptKernelEntryResult(uint32_t address, uint32_t result, int count, uint32_t lastError) {
  auto& m = storage::TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  for (int i = 0; i < count; ++i) m.entryScripts[address].push_back({result, lastError});
}

std::vector<StorageCall> StorageCalls() {
  auto& m = storage::TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  // Returns a copy taken under the lock, so the caller can walk it while other threads go on
  // logging.
  return m.calls;
}

void ClearStorageCalls() {
  auto& m = storage::TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  m.calls.clear();
}

int CallsWhileUnloaded() {
  auto& m = storage::TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  return m.callsWhileUnloaded;
}

void SetStorageCallDelay(uint32_t microseconds) {
  auto& m = storage::TheModel();
  std::lock_guard<std::mutex> g(m.lock);
  // The value is only stored here; CallDelayMicroseconds hands it out, and the waiting is left to
  // its caller.
  m.delayUs = microseconds;
}

}  // namespace vm
