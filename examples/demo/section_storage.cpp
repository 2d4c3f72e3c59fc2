// Storage section: Vaultry on release 5 (the file system and the kernel's fixed entries) and on
// release 7 (the storage manager's functions by name in "coredll.dll"), with the same results.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "demo.h"
#include "host/loader.h"
#include "host/storage.h"
#include "host/vmodule.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"
#include "storecompat/storecompat.h"

namespace {

std::string Utf8(const WCHAR* s) {
  std::string out;
  for (; *s; ++s) out += *s < 0x80 ? char(*s) : '?';
  return out;
}

// The format attribute makes the compiler check the arguments against the format. It needs this
// separate declaration because GCC does not take it there on a definition.
std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* format, ...) {
  // Longer text is cut to 511 characters and the terminating zero.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

// Appends one line per partition. The store handle is only borrowed: the caller opens and closes
// it.
void ListPartitions(HANDLE store, std::vector<std::string>& out) {
  PARTINFO part{};
  part.cbSize = sizeof(part);
  HANDLE search = FindFirstPartitionCompat(store, &part);
  // No search handle was obtained on this path, so there is nothing to close.
  if (search == INVALID_HANDLE_VALUE) {
    out.push_back("    no partitions");
    return;
  }
  // The find-first call has already filled the record, so the body runs once before the next one
  // is asked for.
  do {
    std::string where = part.szVolumeName[0] ? "mounted at " + Utf8(part.szVolumeName)
                                             : std::string("not mounted");
    out.push_back(Line("    partition %-8s type 0x%02X, %llu sectors, %s, %s",
                       Utf8(part.szPartitionName).c_str(), part.bPartType,
                       (unsigned long long)part.snNumSectors, Utf8(part.szFileSys).c_str(),
                       where.c_str()));
  } while (FindNextPartitionCompat(search, &part));
  FindClosePartitionCompat(search);
}

// Lists every store with its partitions.
bool ListStores(std::vector<std::string>& out) {
  STOREINFO info{};
  info.cbSize = sizeof(info);
  HANDLE search = FindFirstStoreCompat(&info);
  // Finding no store at all is a failure, whereas a store without partitions only gets a line
  // saying so.
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    out.push_back(Line("  store %s \"%s\": %llu sectors of %u bytes, %llu free",
                       Utf8(info.szDeviceName).c_str(), Utf8(info.szStoreName).c_str(),
                       (unsigned long long)info.snNumSectors, info.dwBytesPerSector,
                       (unsigned long long)info.snFreeSectors));
    // The search yields only a record; listing the partitions takes a handle, opened here by
    // device name and closed again within the same round.
    HANDLE store = OpenStoreCompat(info.szDeviceName);
    if (store == INVALID_HANDLE_VALUE) return false;
    ListPartitions(store, out);
    CloseHandle(store);
  } while (FindNextStoreCompat(search, &info));
  FindCloseStoreCompat(search);
  return true;
}

// Creates a partition "Data" on the USB disk, mounts it and lists the stores again.
bool CreateAndMount(std::vector<std::string>& out) {
  HANDLE store = OpenStoreCompat(TEXT("DSK3:"));
  if (store == INVALID_HANDLE_VALUE) return false;
  bool ok = CreatePartitionCompat(store, TEXT("Data"), 65536) == TRUE;
  out.push_back(Line("  create partition Data of 65536 sectors on DSK3: -> %s", ok ? "TRUE" : "FALSE"));
  // A failed creation leaves the handle invalid, which also makes the mount below count as failed
  // without being tried. The result of that mount is what the function returns.
  HANDLE part = ok ? OpenPartitionCompat(store, TEXT("Data")) : INVALID_HANDLE_VALUE;
  ok = part != INVALID_HANDLE_VALUE && MountPartitionCompat(part) == TRUE;
  out.push_back(Line("  mount it -> %s", ok ? "TRUE" : "FALSE"));
  if (part != INVALID_HANDLE_VALUE) {
    // Mounting again is refused: the storage manager says why.
    SetLastError(0);
    // The last error was cleared first, so the number printed is not left over from an earlier
    // call. This result is only recorded and does not change the return value.
    BOOL again = MountPartitionCompat(part);
    out.push_back(Line("  mount it again -> %s (error %u)", again ? "TRUE" : "FALSE", GetLastError()));
    CloseHandle(part);
  }
  CloseHandle(store);
  return ok;
}

// Boots a module with the given release and runs the whole sequence on it. The resets come before
// the first storage call so that a run starts afresh; RunStorage reads the call counts afterwards.
bool RunOn(uint32_t release, const demo::Options& opts, std::vector<std::string>& out) {
  vm::ModuleConfig config;
  config.osMajor = release;
  config.echoDebug = opts.echoDebug;
  if (opts.cpu) config.mainId = opts.cpu->mainId;
  vm::Boot(config);
  vm::ResetStorage();
  vm::ResetLibraryUse();
  bool ok = IsStorageManagerRunningCompat() == TRUE;
  out.push_back(Line("  storage manager running: %s", ok ? "yes" : "no"));
  // Each step runs only if those before it succeeded, so a failure shortens the list of lines. The
  // second listing shows the stores with the new partition.
  ok = ok && ListStores(out);
  ok = ok && CreateAndMount(out);
  ok = ok && ListStores(out);
  return ok;
}

int RunStorage(const demo::Options& opts) {
  // One list per release. The lines must not mention the release, or the comparison at the end
  // would fail; RunStorage prints that heading itself.
  std::vector<std::string> results[2];
  // Release 5 and a later one, or only the release on the command line.
  uint32_t releases[2] = {5, 7};
  int count = 2;
  if (opts.osRelease) {
    releases[0] = opts.osRelease;
    count = 1;
  }
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    // RunOn stands before the && so that a failure on the first release does not skip the second.
    ok = RunOn(releases[i], opts, results[i]) && ok;
    int files = 0, entries = 0, byName = 0;
    // Each comparison adds 0 or 1. The calls are counted before the next round resets them.
    for (const auto& c : vm::StorageCalls()) {
      files += c.path == vm::StorageCall::FileSystem;
      entries += c.path == vm::StorageCall::KernelEntry;
      byName += c.path == vm::StorageCall::CoreDll;
    }
    // If release 7 made 20 calls by name, 20 loads, 20 releases and no kernel-entry call are
    // expected. File-system calls are printed but not checked.
    auto use = vm::LibraryUseOf(u"coredll.dll");
    std::printf("   release %u: %s\n", releases[i],
                releases[i] == 5 ? "through \\StoreMgr and the kernel's fixed entries"
                                 : "by name in coredll.dll");
    for (const auto& line : results[i]) std::printf("   %s\n", line.c_str());
    std::printf("     (%d file-system calls, %d kernel-entry calls, %d coredll.dll calls; "
                "coredll.dll loaded %d and released %d times)\n",
                files, entries, byName, use.loads, use.releases);
    // Release 5 loads nothing; later releases load and release coredll.dll once per call. The
    // running test reads "\StoreMgr" on every release.
    ok = ok && use.loads == use.releases &&
         (releases[i] == 5 ? byName == 0 && use.loads == 0 : entries == 0 && use.loads == byName);
  }
  // With a single release the second list is empty, so comparing would report a difference.
  if (count == 1) return ok ? 0 : 1;
  // Equal means the same lines in the same order, including error numbers and sector counts.
  bool same = results[0] == results[1];
  std::printf("   both releases give the same results: %s\n", same ? "yes" : "no");
  return ok && same ? 0 : 1;
}

}  // namespace

KV_DEMO_SECTION(80, "storage", "Vaultry: stores and partitions on release 5 and release 7",
                RunStorage);
