// The module's storage manager behind both of Vaultry's paths: real effects, the same results on
// release 5 and release 7, its errors; and the platform pieces it rests on (library loading by
// name, the version query, the fixed kernel entries).
#include <sstream>

#include "fixture.h"
#include "platform/kentry.h"
#include "platform/kernel.h"
#include "platform/files.h"
#include "platform/loader.h"
#include "platform/lasterror.h"
#include "platform/version.h"
#include "storecompat/storecompat.h"

namespace {

using storetest::BootRelease;
using storetest::StorageTest;

// Narrows by casting each character, so the text survives only for ASCII, which the names in these
// tests are. The loop stops at the terminator and does not check for null.
std::string N(const WCHAR* s) {
  std::string out;
  for (; *s; ++s) out += char(*s);
  return out;
}

// The callee checks the size word before it fills the record:
// BadArgumentsAreRefusedWithTheirErrors passes a record without it and gets error 87.
STOREINFO StoreRecord() {
  STOREINFO r{};
  r.cbSize = sizeof(r);
  return r;
}
// As with StoreRecord, cbSize has to be set before the record is passed in, or the query fails
// with 87.
PARTINFO PartRecord() {
  PARTINFO r{};
  r.cbSize = sizeof(r);
  return r;
}

// The cast to int prints the partition type as a decimal number instead of a character, so
// PART_DOS32X13 reads as type=12 in the expected lines.
std::string Describe(const PARTINFO& p) {
  std::ostringstream o;
  o << N(p.szPartitionName) << " type=" << int(p.bPartType) << " sectors=" << p.snNumSectors
    << " attrs=" << p.dwAttributes << " volume=" << N(p.szVolumeName) << " fs=" << N(p.szFileSys);
  return o.str();
}

// A session with the storage manager; every result goes into the transcript.
std::vector<std::string> Session() {
  std::vector<std::string> t;
  // The noted call is an argument, so it has finished by the time the body reads GetLastError.
  // Nothing that sets the error may come between the call and its note.
  auto note = [&](const std::string& what, long long v) {
    t.push_back(what + " -> " + std::to_string(v) + " err " + std::to_string(GetLastError()));
    SetLastError(0);  // each call's error is its own
  };
  // Drops any error left from before, so that the first line depends on this session alone.
  SetLastError(0);
  STOREINFO si = StoreRecord();
  HANDLE stores = FindFirstStoreCompat(&si);
  note("FindFirstStore valid", stores != INVALID_HANDLE_VALUE);
  // FindFirstStoreCompat has already filled si with the first store, so the body runs once before
  // the search moves on.
  do {
    t.push_back(N(si.szDeviceName) + " " + N(si.szStoreName) + " sectors=" +
                std::to_string(si.snNumSectors) + " free=" + std::to_string(si.snFreeSectors) +
                " parts=" + std::to_string(si.dwPartitionCount) +
                " mounted=" + std::to_string(si.dwMountCount));
  } while (FindNextStoreCompat(stores, &si));
  // The 0 is a fixed value. What this line records is the error left by the FindNextStoreCompat
  // call that ended the loop.
  note("end of stores", 0);
  note("FindCloseStore", FindCloseStoreCompat(stores));

  HANDLE store = OpenStoreCompat(TEXT("DSK3:"));
  note("OpenStore valid", store != INVALID_HANDLE_VALUE);
  note("CreatePartition Data", CreatePartitionCompat(store, TEXT("Data"), 0x20000));
  note("CreatePartitionEx Logs", CreatePartitionExCompat(store, TEXT("Logs"), PART_DOS32X13, 0x1000));
  // One sector would fit, so the name already in use is what stands in the way.
  note("CreatePartition Data again", CreatePartitionCompat(store, TEXT("Data"), 1));
  HANDLE part = OpenPartitionCompat(store, TEXT("Data"));
  note("OpenPartition valid", part != INVALID_HANDLE_VALUE);
  note("MountPartition", MountPartitionCompat(part));
  note("MountPartition again", MountPartitionCompat(part));
  PARTINFO pi = PartRecord();
  note("GetPartitionInfo", GetPartitionInfoCompat(part, &pi));
  t.push_back(Describe(pi));
  // Has to come while Data is still mounted, because the refusal with error 5 is the point. The
  // partition is needed again below.
  note("DeletePartition mounted", DeletePartitionCompat(store, TEXT("Data")));
  // The open handle follows the partition to its new name, and the mount stays: the search below
  // lists Media with the volume \Hard Disk.
  note("RenamePartition", RenamePartitionCompat(part, TEXT("Media")));
  note("RenamePartition to taken", RenamePartitionCompat(part, TEXT("Logs")));

  // pi still carries its cbSize from PartRecord, so it can be reused for the search.
  HANDLE parts = FindFirstPartitionCompat(store, &pi);
  note("FindFirstPartition valid", parts != INVALID_HANDLE_VALUE);
  do t.push_back(Describe(pi));
  while (FindNextPartitionCompat(parts, &pi));
  note("end of partitions", 0);
  note("FindClosePartition", FindClosePartitionCompat(parts));

  note("DismountPartition", DismountPartitionCompat(part));
  // Formats with another type before the read-only attribute is set, since formatting is refused
  // after that. The type goes from 11 to 12.
  note("FormatPartitionEx", FormatPartitionExCompat(part, PART_DOS32X13, FALSE));
  note("SetPartitionAttributes", SetPartitionAttributesCompat(part, PARTITION_ATTRIBUTE_READONLY));
  note("FormatPartition read-only", FormatPartitionCompat(part));
  note("GetPartitionInfo", GetPartitionInfoCompat(part, &pi));
  t.push_back(Describe(pi));
  // Gives back the 4096 sectors of Logs, so that Media alone counts against the free space read
  // below.
  note("DeletePartition Logs", DeletePartitionCompat(store, TEXT("Logs")));
  // One more than 32 bits can hold. Cut to 32 bits the count would be 0 and fail with 87, so the
  // expected 112 also shows that the full width gets through.
  note("CreatePartition too big", CreatePartitionCompat(store, TEXT("Big"), 0x100000000ull));
  note("GetStoreInfo", GetStoreInfoCompat(store, &si));
  t.push_back("free=" + std::to_string(si.snFreeSectors) + " parts=" +
              std::to_string(si.dwPartitionCount));
  // Mounted again so that the first FormatStore meets a mounted partition and is refused.
  // DismountStore then clears the way for the second.
  note("MountPartition", MountPartitionCompat(part));
  note("FormatStore with a mounted partition", FormatStoreCompat(store));
  note("DismountStore", DismountStoreCompat(store));
  note("FormatStore", FormatStoreCompat(store));
  note("GetStoreInfo", GetStoreInfoCompat(store, &si));
  t.push_back("free=" + std::to_string(si.snFreeSectors) + " parts=" +
              std::to_string(si.dwPartitionCount));
  // The handle is still open, but its partition went with the format, so the call fails with error
  // 6.
  note("GetPartitionInfo of a partition formatted away", GetPartitionInfoCompat(part, &pi));
  CloseHandle(part);
  CloseHandle(store);
  return t;
}

// Runs the same session on release 7, booted by the fixture, and on release 5, then compares the
// transcripts line by line, error codes included. The call log tells which path each run took.
TEST_F(StorageTest, BothPathsHaveTheSameEffects) {
  std::vector<std::string> forwarded = Session();
  int byName = 0;
  // Counted before the reboot and reset below, after which the log holds the second session's
  // calls only.
  for (const auto& c : vm::StorageCalls()) byName += c.path == vm::StorageCall::CoreDll;
  // Every load of the library during the session has been matched by a release.
  EXPECT_EQ(vm::LibraryUseOf(u"coredll.dll").references, 0);

  BootRelease(5);
  // Puts the default stores back, so that both sessions start from the same state.
  vm::ResetStorage();
  std::vector<std::string> release5 = Session();
  int byEntry = 0, byName5 = 0;
  for (const auto& c : vm::StorageCalls()) {
    byEntry += c.path == vm::StorageCall::KernelEntry;
    byName5 += c.path == vm::StorageCall::CoreDll;
  }
  EXPECT_EQ(forwarded, release5);
  // A floor, so that the comparison of counts below cannot pass on a nearly empty log.
  EXPECT_GT(byName, 30);
  EXPECT_EQ(byEntry, byName - 2);  // OpenStore and FindFirstStore go through the file system
  EXPECT_EQ(byName5, 0);

  // What the session did, read back from the model.
  auto expectLine = [&](const std::string& line) {
    // Looks for the whole line anywhere in the transcript. The order of the lines is not checked
    // here.
    EXPECT_NE(std::find(release5.begin(), release5.end(), line), release5.end()) << line;
  };
  expectLine("DSK1: Flash Disk sectors=131072 free=0 parts=1 mounted=1");
  expectLine("DSK3: USB Mass Storage sectors=1048576 free=1048576 parts=0 mounted=0");
  expectLine("MountPartition -> 1 err 0");
  expectLine("MountPartition again -> 0 err 183");
  // 131072 is the 0x20000 sectors asked for, and type 11 is what CreatePartition gave without
  // being told a type.
  expectLine("Data type=11 sectors=131072 attrs=16 volume=\\Hard Disk fs=FATFS");
  expectLine("DeletePartition mounted -> 0 err 5");
  expectLine("RenamePartition to taken -> 0 err 183");
  expectLine("Media type=11 sectors=131072 attrs=16 volume=\\Hard Disk fs=FATFS");
  expectLine("Logs type=12 sectors=4096 attrs=0 volume= fs=FATFS");
  expectLine("FormatPartition read-only -> 0 err 5");
  // Attribute 16 and the volume name went with the dismount. The 2 is the read-only attribute.
  expectLine("Media type=12 sectors=131072 attrs=2 volume= fs=FATFS");
  expectLine("CreatePartition too big -> 0 err 112");
  // 1048576 sectors less the 131072 of Media leaves 917504.
  expectLine("free=917504 parts=1");
  expectLine("FormatStore with a mounted partition -> 0 err 5");
  expectLine("free=1048576 parts=0");
  expectLine("GetPartitionInfo of a partition formatted away -> 0 err 6");
  auto stores = vm::Stores();
  // Index 2 is DSK3. The refused FormatStore is not counted, only the one that succeeded.
  EXPECT_EQ(stores[2].formats, 1u);
  EXPECT_TRUE(stores[2].partitions.empty());
}

TEST_F(StorageTest, SecondMountOnAStoreGetsANumberedFolder) {
  vm::StoreDesc disk = vm::DefaultStores()[2];
  // DSK3 has no partitions by default, so both entries are new and are filled in below.
  disk.partitions.resize(2);
  disk.partitions[0].name = u"A";
  disk.partitions[0].sectors = 10;
  // A counts as mounted from the start, without a mount call, so B is the second mount on this
  // store.
  disk.partitions[0].mounted = true;
  disk.partitions[1].name = u"B";
  disk.partitions[1].sectors = 10;
  vm::SetStores({disk});
  HANDLE store = OpenStoreCompat(TEXT("DSK3:"));
  HANDLE b = OpenPartitionCompat(store, TEXT("B"));
  ASSERT_TRUE(MountPartitionCompat(b));
  PARTINFO pi = PartRecord();
  ASSERT_TRUE(GetPartitionInfoCompat(b, &pi));
  EXPECT_EQ(N(pi.szVolumeName), "\\Hard Disk2");
  // 0x110 is the directory attribute 0x10 together with the temporary attribute 0x100.
  EXPECT_EQ(GetFileAttributesW(TEXT("\\Hard Disk2")), 0x110u) << "a mounted folder";
}

TEST_F(StorageTest, BadArgumentsAreRefusedWithTheirErrors) {
  // The lambdas below capture these by reference, so each pass of the release loop can give them
  // new handles.
  HANDLE store = nullptr, part = nullptr;
  STOREINFO badStore{};  // size word not set
  PARTINFO badPart{};
  std::u16string longName(32, u'n');
  // Each call yields nonzero on success, so handle results are compared with INVALID_HANDLE_VALUE.
  // The dismount case relies on && to reach its second dismount, the one that must fail; it
  // changes the partition's state and stands last.
  struct {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"unknown store", [] { return OpenStoreCompat(TEXT("DSK9:")) != INVALID_HANDLE_VALUE; }, 2},
      {"unknown partition",
       [&] { return OpenPartitionCompat(store, TEXT("Nope")) != INVALID_HANDLE_VALUE; }, 2},
      {"store record without size", [&] { return GetStoreInfoCompat(store, &badStore); }, 87},
      {"partition record without size", [&] { return GetPartitionInfoCompat(part, &badPart); }, 87},
      {"null record", [&] { return GetPartitionInfoCompat(part, nullptr); }, 87},
      {"partition handle as store", [&] { return DismountStoreCompat(part); }, 6},
      {"store handle as partition", [&] { return MountPartitionCompat(store); }, 6},
      {"store handle as search", [&] { return FindCloseStoreCompat(store); }, 6},
      {"empty name", [&] { return CreatePartitionCompat(store, TEXT(""), 1); }, 123},
      {"name with a separator", [&] { return CreatePartitionCompat(store, TEXT("a\\b"), 1); }, 123},
      {"name of 32 characters", [&] { return CreatePartitionCompat(store, longName.c_str(), 1); }, 123},
      {"no sectors", [&] { return CreatePartitionCompat(store, TEXT("Z"), 0); }, 87},
      {"explicit type 0", [&] { return CreatePartitionExCompat(store, TEXT("Z"), 0, 1); }, 87},
      {"full store", [&] { return CreatePartitionCompat(store, TEXT("Z"), 1); }, 112},
      {"dismount what is not mounted",
       [&] { return DismountPartitionCompat(part) && DismountPartitionCompat(part); }, 87},
  };
  for (uint32_t release : {7u, 5u}) {
    BootRelease(release);
    vm::ResetStorage();
    // DSK1 has no free sectors, which the full store case needs. The bad names and type 0 still
    // get 123 and 87 instead of 112, so the arguments are judged before the space.
    store = OpenStoreCompat(TEXT("DSK1:"));
    part = OpenPartitionCompat(store, TEXT("part00"));  // names match without case
    ASSERT_NE(part, INVALID_HANDLE_VALUE);
    for (const auto& c : cases) {
      // Keeps an error from the case before from passing as this one's.
      SetLastError(0);
      EXPECT_FALSE(c.call()) << c.what << " on release " << release;
      EXPECT_EQ(GetLastError(), c.error) << c.what << " on release " << release;
    }
  }
  // After a reset, handles opened before refer to nothing.
  vm::ResetStorage();
  SetLastError(0);
  EXPECT_FALSE(MountPartitionCompat(part));
  EXPECT_EQ(GetLastError(), 6u);
}

// The fixture resets the library counts, so the totals at the end belong to this test alone.
TEST_F(StorageTest, LoaderCountsUsesAndReportsMisuse) {
  HMODULE a = LoadLibraryW(TEXT("COREDLL.DLL"));
  // Another case and no extension, yet the same module: the second load only raises its count to
  // two.
  HMODULE b = LoadLibraryW(TEXT("coredll"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(GetProcAddressW(a, TEXT("OpenStore")), nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddressW(a, TEXT("openstore")), nullptr) << "export names keep their case";
  EXPECT_EQ(GetLastError(), uint32_t(ERROR_PROC_NOT_FOUND));
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(TEXT("nosuch.dll")), nullptr);
  EXPECT_EQ(GetLastError(), uint32_t(ERROR_MOD_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_TRUE(vm::LibraryLoaded(u"coredll.dll"));
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_FALSE(vm::LibraryLoaded(u"coredll.dll"));
  // The failed lookup and the failed load above are ordinary errors, not misuse by the guest.
  EXPECT_TRUE(vm::GuestErrors().empty());

  // Released once too often, and looked into after its last release.
  EXPECT_FALSE(FreeLibrary(a));
  EXPECT_EQ(GetProcAddressW(a, TEXT("OpenStore")), nullptr);
  auto use = vm::LibraryUseOf(u"coredll.dll");
  EXPECT_EQ(use.loads, 2);
  // The third FreeLibrary is counted under badReleases and does not push the references below
  // zero.
  EXPECT_EQ(use.releases, 2);
  EXPECT_EQ(use.badReleases, 1);
  EXPECT_EQ(use.references, 0);
  // One for the extra release and one for the lookup through the stale handle.
  EXPECT_EQ(vm::GuestErrors().size(), 2u);
}

TEST_F(StorageTest, VersionQueryAnswersTheConfiguredRelease) {
  vm::ModuleConfig config;
  config.osMajor = 5;
  config.osMinor = 2;
  config.osBuild = 1236;
  vm::Boot(config);
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof(v);
  ASSERT_TRUE(GetVersionExW(&v));
  // Five 4-byte fields make 20 bytes and the 128 two-byte characters of the service pack text make
  // 256, together 276.
  EXPECT_EQ(v.dwOSVersionInfoSize, 276u);
  EXPECT_EQ(v.dwMajorVersion, 5u);
  EXPECT_EQ(v.dwMinorVersion, 2u);
  EXPECT_EQ(v.dwBuildNumber, 1236u);
  EXPECT_EQ(v.dwPlatformId, uint32_t(VER_PLATFORM_WIN32_CE));

  OSVERSIONINFOW small{};
  // Room for the five numbers but not for the text after them.
  small.dwOSVersionInfoSize = 20;
  SetLastError(0);
  EXPECT_FALSE(GetVersionExW(&small));
  EXPECT_EQ(GetLastError(), uint32_t(ERROR_INVALID_PARAMETER));
  // The refused call left the record as it was.
  EXPECT_EQ(small.dwMajorVersion, 0u);
  EXPECT_FALSE(GetVersionExW(nullptr));
}

TEST_F(StorageTest, KernelEntriesTheKernelDoesNotServeAreGuestErrors) {
  const DWORD args[] = {1, 2, 3};
  EXPECT_EQ(CallKernelEntry(KERNEL_ENTRY(9, 1), args, 3), 0u);
  EXPECT_EQ(CallKernelEntry(KERNEL_ENTRY(7, 2), args, 3), 0u) << "DismountStore takes one";
  // Two calls were made but one was logged, with result 0. The fixture's reset left the log empty
  // before them.
  EXPECT_TRUE(vm::StorageCalls().size() == 1 && vm::StorageCalls()[0].result == 0);
  EXPECT_EQ(vm::GuestErrors().size(), 2u);
}

}  // namespace
