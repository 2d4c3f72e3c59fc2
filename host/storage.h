// The virtual module's storage manager, for tests and the demo: its stores and partitions, the
// "coredll.dll" that exports its functions (each present or absent), scripted results, and a log
// of every call that reached it by name, through a kernel entry or through the file system.
//
// Host code (C++17). The system's libraries never include this header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/vmodule.h"

namespace vm {

struct PartitionDesc {
  std::u16string name;
  uint64_t sectors = 0;
  uint8_t type = 0x0B;       // partition type byte
  uint32_t attributes = 0;   // PARTITION_ATTRIBUTE_* other than MOUNTED
  bool mounted = false;
  std::u16string volume;     // folder it is mounted at (read back; ignored by SetStores)
  uint32_t formats = 0;      // times formatted (read back; ignored by SetStores)
};

struct StoreDesc {
  std::u16string deviceName;   // "DSK1:"; opened as "\StoreMgr\DSK1:"
  std::u16string storeName;
  std::u16string profile;
  std::u16string folder;       // where its partitions mount: "\Storage Card", then "...2"
  uint64_t sectors = 0;
  uint32_t bytesPerSector = 512;
  uint32_t attributes = 0;     // STORE_ATTRIBUTE_*
  uint32_t formats = 0;        // times formatted (read back; ignored by SetStores)
  std::vector<PartitionDesc> partitions;
};

// The three stores of a freshly booted module: "DSK1:" flash with one mounted partition,
// "DSK2:" an SD card with one mounted partition, "DSK3:" a USB disk without partitions.
KV_HOST_API std::vector<StoreDesc> DefaultStores();

// Back to the start: the default stores, the storage manager running, every storage function
// present in "coredll.dll", no scripts, no delay, an empty log. Handles opened before refer to
// nothing afterwards.
KV_HOST_API void ResetStorage();
KV_HOST_API void SetStores(const std::vector<StoreDesc>& stores);
KV_HOST_API std::vector<StoreDesc> Stores();

// Whether "\StoreMgr" exists (its attributes, finds and opens under it).
KV_HOST_API void SetStorageManagerRunning(bool running);
// The next reads of the attributes of "\StoreMgr" answer these values in order (0xFFFFFFFF:
// the read fails with last error 2); later reads answer from the model again.
KV_HOST_API void ScriptStoreMgrAttributes(const std::vector<uint32_t>& answers);
KV_HOST_API int StoreMgrAttributeReads();

// A storage function of "coredll.dll" by its name ("DismountStore", ...): present or absent.
KV_HOST_API void SetCoreDllFunctionPresent(const std::u16string& name, bool present);
// The next `count` calls of a "coredll.dll" function, or of a kernel entry, return `result`
// (and set `lastError` when non-zero) without touching the model.
KV_HOST_API void ScriptCoreDllResult(const std::u16string& name, uint32_t result, int count = 1,
                                     uint32_t lastError = 0);
KV_HOST_API void ScriptKernelEntryResult(uint32_t address, uint32_t result, int count = 1,
                                         uint32_t lastError = 0);

// A call that reached the storage manager.
struct StorageCall {
  enum Path { CoreDll, KernelEntry, FileSystem } path;
  std::string name;             // function, method or file call name
  uint32_t entry = 0;           // the entry's address (KernelEntry)
  std::vector<uint64_t> args;   // arguments in order: pointers and handles as addresses
  std::u16string text;          // the path or name argument, where there is one
  uint32_t result = 0;
};
KV_HOST_API std::vector<StorageCall> StorageCalls();
KV_HOST_API void ClearStorageCalls();

// Calls of a "coredll.dll" function that found the library not loaded at their start or end
// (a caller released it while the call still ran). Each is also a guest error.
KV_HOST_API int CallsWhileUnloaded();
// Every "coredll.dll" storage function takes this long, so that tests can overlap calls.
KV_HOST_API void SetStorageCallDelay(uint32_t microseconds);

// The kernel's fixed call entries: a handler per address, given the call's 32-bit arguments.
using KernelEntryHandler = std::function<uint32_t(const uint32_t* args, uint32_t count)>;
KV_HOST_API void SetKernelEntry(uint32_t address, KernelEntryHandler handler);

}  // namespace vm
