// Vaultry's routing: by name in "coredll.dll" on releases other than 5, through the file system
// and the kernel's fixed entries on release 5; the library's handle of "coredll.dll"; the guarded
// store name; the storage manager's running test.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "fixture.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"
#include "storecompat/storecompat.h"

namespace {

using storetest::BootRelease;
using storetest::StorageTest;

uint64_t A(const void* p) { return reinterpret_cast<uintptr_t>(p); }
uint32_t W(HANDLE h) { return uint32_t(reinterpret_cast<uintptr_t>(h)); }

// Argument values that no other argument shares, so their order shows in the call.
HANDLE const kStore = reinterpret_cast<HANDLE>(0x5100);
HANDLE const kPartition = reinterpret_cast<HANDLE>(0x5200);
HANDLE const kSearch = reinterpret_cast<HANDLE>(0x5300);
const WCHAR kName[] = TEXT("Alpha");
STOREINFO g_store;
PARTINFO g_part;
constexpr uint64_t kSectors = 0x100000005ull;
constexpr uint32_t kHandleResult = 0x7A10;  // what a handle-returning function is scripted to give

struct Case {
  const char* label;
  const char16_t* lookup;              // the name looked up in "coredll.dll"
  std::function<uint32_t()> call;      // the export, with the arguments below
  std::vector<uint64_t> forwarded;     // what the looked-up function receives
  uint32_t entry;                      // release 5: the entry called
  std::vector<uint64_t> entryArgs;     // release 5: its 32-bit arguments
  bool flag;                           // the result is a success flag (else a handle)
  const char* fileCall = nullptr;      // release 5 through the file system: the call made
  std::u16string fileText;             // and its path
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

std::vector<Case> Cases() {
  uint64_t S = A(kStore), P = A(kPartition), F = A(kSearch), N = A(kName);
  uint64_t SI = A(&g_store), PI = A(&g_part);
  return {
      {"DismountStore", u"DismountStore", [] { return uint32_t(DismountStoreCompat(kStore)); },
       {S}, 0xF000E3F8, {S}, true, nullptr, u""},
      {"FormatStore", u"FormatStore", [] { return uint32_t(FormatStoreCompat(kStore)); }, {S},
       0xF000E3F4, {S}, true, nullptr, u""},
      {"FindNextStore", u"FindNextStore",
       [] { return uint32_t(FindNextStoreCompat(kSearch, &g_store)); }, {F, SI}, 0xF000DFF8,
       {F, SI}, true, nullptr, u""},
      {"FindCloseStore", u"FindCloseStore", [] { return uint32_t(FindCloseStoreCompat(kSearch)); },
       {F}, 0xF000E000, {F}, true, nullptr, u""},
      {"GetStoreInfo", u"GetStoreInfo",
       [] { return uint32_t(GetStoreInfoCompat(kStore, &g_store)); }, {S, SI}, 0xF000E3FC,
       {S, SI}, true, nullptr, u""},
      {"CreatePartition", u"CreatePartition",
       [] { return uint32_t(CreatePartitionCompat(kStore, kName, kSectors)); }, {S, N, kSectors},
       0xF000E3F0, {S, N, 0, 1, 5, 1}, true, nullptr, u""},
      {"CreatePartitionEx", u"CreatePartitionEx",
       [] { return uint32_t(CreatePartitionExCompat(kStore, kName, 0x0C, kSectors)); },
       {S, N, 0x0C, kSectors}, 0xF000E3F0, {S, N, 0x0C, 1, 5, 0}, true, nullptr, u""},
      {"DeletePartition", u"DeletePartition",
       [] { return uint32_t(DeletePartitionCompat(kStore, kName)); }, {S, N}, 0xF000E3EC, {S, N},
       true, nullptr, u""},
      {"OpenPartition", u"OpenPartition", [] { return W(OpenPartitionCompat(kStore, kName)); },
       {S, N}, 0xF000E3E8, {S, N}, false, nullptr, u""},
      {"MountPartition", u"MountPartition",
       [] { return uint32_t(MountPartitionCompat(kPartition)); }, {P}, 0xF000E3E4, {P}, true, nullptr, u""},
      {"DismountPartition", u"DismountPartition",
       [] { return uint32_t(DismountPartitionCompat(kPartition)); }, {P}, 0xF000E3E0, {P}, true, nullptr, u""},
      {"RenamePartition", u"RenamePartition",
       [] { return uint32_t(RenamePartitionCompat(kPartition, kName)); }, {P, N}, 0xF000E3DC,
       {P, N}, true, nullptr, u""},
      {"SetPartitionAttributes", u"SetPartitionAttributes",
       [] { return uint32_t(SetPartitionAttributesCompat(kPartition, 0x00C0FFEE)); },
       {P, 0x00C0FFEE}, 0xF000E3D8, {P, 0x00C0FFEE}, true, nullptr, u""},
      {"GetPartitionInfo", u"GetPartitionInfo",
       [] { return uint32_t(GetPartitionInfoCompat(kPartition, &g_part)); }, {P, PI}, 0xF000E3D0,
       {P, PI}, true, nullptr, u""},
      {"FormatPartition", u"FormatPartition",
       [] { return uint32_t(FormatPartitionCompat(kPartition)); }, {P}, 0xF000E3CC, {P, 0, 1},
       true, nullptr, u""},
      {"FormatPartitionEx", u"FormatPartitionEx",
       [] { return uint32_t(FormatPartitionExCompat(kPartition, 0x0C, TRUE)); }, {P, 0x0C, 1},
       0xF000E3CC, {P, 0x0C, 0}, true, nullptr, u""},
      {"FindFirstPartition", u"FindFirstPartition",
       [] { return W(FindFirstPartitionCompat(kStore, &g_part)); }, {S, PI}, 0xF000E3C8, {S, PI},
       false, nullptr, u""},
      {"FindNextPartition", u"FindNextPartition",
       [] { return uint32_t(FindNextPartitionCompat(kSearch, &g_part)); }, {F, PI}, 0xF000DFF8,
       {F, PI}, true, nullptr, u""},
      {"FindClosePartition", u"FindClosePartition",
       [] { return uint32_t(FindClosePartitionCompat(kSearch)); }, {F}, 0xF000E000, {F}, true, nullptr, u""},
      // The two whose release-5 path is the file system.
      {"OpenStore", u"OpenStore", [] { return W(OpenStoreCompat(kName)); }, {N}, 0, {}, false,
       "CreateFileW", u"\\StoreMgr\\Alpha"},
      {"FindFirstStore", u"FindFirstStore", [] { return W(FindFirstStoreCompat(&g_store)); },
       {SI}, 0, {}, false, "FindFirstFileW", u"\\StoreMgr"},
  };
}

class EveryExport : public StorageTest, public ::testing::WithParamInterface<Case> {};

TEST_P(EveryExport, ForwardsByNameLoadingAndReleasingCoreDllOnce) {
  const Case& c = GetParam();
  // A result of 2 from a success-flag function is passed on unchanged.
  uint32_t scripted = c.flag ? 2 : kHandleResult;
  vm::ScriptCoreDllResult(c.lookup, scripted);
  EXPECT_EQ(c.call(), scripted);

  auto use = CoreDll();
  EXPECT_EQ(use.loads, 1);
  EXPECT_EQ(use.releases, 1);
  EXPECT_EQ(use.references, 0);
  EXPECT_EQ(use.lookups, std::vector<std::u16string>{c.lookup});
  auto calls = vm::StorageCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, vm::StorageCall::CoreDll);
  EXPECT_EQ(calls[0].args, c.forwarded);
}

TEST_P(EveryExport, AbsentFunctionGivesFailureValueAndNextCallReleasesTheLibrary) {
  const Case& c = GetParam();
  vm::SetCoreDllFunctionPresent(c.lookup, false);
  SetLastError(0);
  uint32_t failure = c.flag ? uint32_t(FALSE) : W(INVALID_HANDLE_VALUE);
  EXPECT_EQ(c.call(), failure);
  EXPECT_EQ(GetLastError(), uint32_t(ERROR_PROC_NOT_FOUND)) << "the failed lookup's error stays";
  EXPECT_TRUE(vm::StorageCalls().empty());
  auto use = CoreDll();
  EXPECT_EQ(use.loads, 1);
  EXPECT_EQ(use.releases, 0);
  EXPECT_EQ(use.references, 1) << "left loaded until the next call";

  // The next call of another export releases it, then does its own load and release.
  bool mount = std::u16string(c.lookup) != u"MountPartition";
  vm::ScriptCoreDllResult(mount ? u"MountPartition" : u"DismountPartition", 1);
  EXPECT_TRUE(mount ? MountPartitionCompat(kPartition) : DismountPartitionCompat(kPartition));
  use = CoreDll();
  EXPECT_EQ(use.loads, 2);
  EXPECT_EQ(use.releases, 2);
  EXPECT_EQ(use.references, 0);
  EXPECT_EQ(use.badReleases, 0);
}

TEST_P(EveryExport, LibraryThatDoesNotLoadGivesFailureValue) {
  const Case& c = GetParam();
  vm::InjectFault(vm::Fault::LoadLibrary);
  SetLastError(0);
  uint32_t failure = c.flag ? uint32_t(FALSE) : W(INVALID_HANDLE_VALUE);
  EXPECT_EQ(c.call(), failure);
  EXPECT_EQ(GetLastError(), uint32_t(ERROR_MOD_NOT_FOUND));
  auto use = CoreDll();
  EXPECT_EQ(use.loads, 0);
  EXPECT_EQ(use.failedLoads, 1);
  EXPECT_TRUE(use.lookups.empty());
  EXPECT_TRUE(vm::StorageCalls().empty());
}

TEST_P(EveryExport, Release5CallsTheFixedEntryAndFoldsFlagsToTrueOrFalse) {
  const Case& c = GetParam();
  BootRelease(5);
  if (c.fileCall) {
    g_store.cbSize = 0;  // the find's record is refused: the result is the file call's
    uint32_t result = c.call();
    auto calls = vm::StorageCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, vm::StorageCall::FileSystem);
    EXPECT_EQ(calls[0].name, c.fileCall);
    EXPECT_EQ(calls[0].text, c.fileText);
    EXPECT_EQ(result, calls[0].result);
    EXPECT_EQ(result, W(INVALID_HANDLE_VALUE));
    EXPECT_EQ(CoreDll().loads, 0);
    return;
  }
  // 2 is not success on this path; 1 is. A handle passes unchanged.
  std::vector<uint32_t> answers = c.flag ? std::vector<uint32_t>{2, 1, 0}
                                         : std::vector<uint32_t>{kHandleResult};
  for (uint32_t answer : answers) {
    vm::ClearStorageCalls();
    vm::ScriptKernelEntryResult(c.entry, answer);
    uint32_t expected = c.flag ? (answer == 1 ? 1u : 0u) : answer;
    EXPECT_EQ(c.call(), expected) << "entry answered " << answer;
    auto calls = vm::StorageCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, vm::StorageCall::KernelEntry);
    EXPECT_EQ(calls[0].entry, c.entry);
    EXPECT_EQ(calls[0].args, c.entryArgs);
  }
  EXPECT_EQ(CoreDll().loads, 0) << "release 5 loads nothing";
  EXPECT_TRUE(CoreDll().lookups.empty());
}

INSTANTIATE_TEST_SUITE_P(Vaultry, EveryExport, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(StorageTest, Release5OpensStoreAsFileUnderStoreMgr) {
  BootRelease(5);
  HANDLE store = OpenStoreCompat(TEXT("DSK2:"));
  ASSERT_NE(store, INVALID_HANDLE_VALUE);
  auto calls = vm::StorageCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "CreateFileW");
  EXPECT_EQ(calls[0].text, u"\\StoreMgr\\DSK2:");
  // Access 0, share 0, no security attributes, disposition 0, flags 0, no template.
  std::vector<uint64_t> rest(calls[0].args.begin() + 1, calls[0].args.end());
  EXPECT_EQ(rest, (std::vector<uint64_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(calls[0].result, W(store));

  STOREINFO info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetStoreInfoCompat(store, &info));
  EXPECT_EQ(std::u16string(info.szStoreName), u"SD Memory Card");
  EXPECT_EQ(CoreDll().loads, 0);
}

TEST_F(StorageTest, Release5CutsALongStoreNameTo245Characters) {
  BootRelease(5);
  std::u16string name(300, u'x');
  for (size_t i = 0; i < name.size(); ++i) name[i] = char16_t(u'a' + i % 26);
  SetLastError(0);
  EXPECT_EQ(OpenStoreCompat(name.c_str()), INVALID_HANDLE_VALUE);  // no such store
  auto calls = vm::StorageCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, u"\\StoreMgr\\" + name.substr(0, 245));
  EXPECT_EQ(GetLastError(), uint32_t(ERROR_FILE_NOT_FOUND));
}

// Two pages: the first readable, the second not.
struct GuardPage {
  GuardPage() {
    page = sysconf(_SC_PAGESIZE);
    base = static_cast<char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base + page, page, PROT_NONE);
  }
  ~GuardPage() { munmap(base, 2 * page); }
  // `text` placed so that its last character ends the readable page; with `terminated` the
  // terminator is that last character.
  WCHAR* AtEnd(const std::u16string& text, bool terminated) {
    size_t chars = text.size() + (terminated ? 1 : 0);
    WCHAR* at = reinterpret_cast<WCHAR*>(base + page) - chars;
    std::memcpy(at, text.data(), text.size() * sizeof(WCHAR));
    if (terminated) at[text.size()] = 0;
    return at;
  }
  long page;
  char* base;
};

TEST_F(StorageTest, Release5UnreadableStoreNameGivesError160WithoutOpening) {
  BootRelease(5);
  GuardPage guard;
  struct {
    const char* what;
    LPCWSTR name;
  } cases[] = {
      {"wholly unreadable", reinterpret_cast<LPCWSTR>(guard.base + guard.page)},
      {"null", nullptr},
      {"runs into an unreadable page", guard.AtEnd(u"DSK2:", false)},
  };
  for (const auto& c : cases) {
    vm::ClearStorageCalls();
    SetLastError(0);
    EXPECT_EQ(OpenStoreCompat(c.name), INVALID_HANDLE_VALUE) << c.what;
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_BAD_ARGUMENTS)) << c.what;
    EXPECT_TRUE(vm::StorageCalls().empty()) << c.what << ": a partly read name is not opened";
  }
  // A name whose terminator is the last readable character is read whole.
  HANDLE store = OpenStoreCompat(guard.AtEnd(u"DSK2:", true));
  EXPECT_NE(store, INVALID_HANDLE_VALUE);
}

TEST_F(StorageTest, Release5FindsStoresWithAFindOnStoreMgr) {
  BootRelease(5);
  STOREINFO info{};
  info.cbSize = sizeof(info);
  HANDLE search = FindFirstStoreCompat(&info);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  auto calls = vm::StorageCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "FindFirstFileW");
  EXPECT_EQ(calls[0].text, u"\\StoreMgr");
  EXPECT_EQ(calls[0].args[1], A(&info)) << "the caller's record is the find record";
  EXPECT_EQ(std::u16string(info.szDeviceName), u"DSK1:");
  // The search continues and closes through the search-handle entries.
  ASSERT_TRUE(FindNextStoreCompat(search, &info));
  EXPECT_EQ(std::u16string(info.szDeviceName), u"DSK2:");
  EXPECT_TRUE(FindCloseStoreCompat(search));
  EXPECT_EQ(vm::StorageCalls().back().entry, 0xF000E000u);
}

TEST_F(StorageTest, StorageManagerRunningReadsAttributesTwiceWhenTheFirstReadSucceeds) {
  const uint32_t kFail = 0xFFFFFFFF, kMounted = 0x110, kPlain = 0x010;
  struct {
    std::vector<uint32_t> answers;
    BOOL running;
    int reads;
  } cases[] = {
      {{kFail}, FALSE, 1},
      {{kMounted, kMounted}, TRUE, 2},
      {{kMounted, kPlain}, FALSE, 2},  // the second read decides
      {{kPlain, kMounted}, TRUE, 2},
      {{kMounted, kFail}, FALSE, 2},   // gone between the reads: not running
  };
  for (uint32_t release : {5u, 7u}) {
    BootRelease(release);
    for (const auto& c : cases) {
      vm::ResetStorage();
      vm::ScriptStoreMgrAttributes(c.answers);
      EXPECT_EQ(IsStorageManagerRunningCompat(), c.running)
          << "release " << release << ", first answer " << c.answers[0];
      EXPECT_EQ(vm::StoreMgrAttributeReads(), c.reads);
    }
    vm::ResetStorage();
    EXPECT_TRUE(IsStorageManagerRunningCompat());
    vm::SetStorageManagerRunning(false);
    EXPECT_FALSE(IsStorageManagerRunningCompat());
  }
  EXPECT_EQ(CoreDll().loads, 0);
}

TEST_F(StorageTest, ReleaseTestIsMadeOnEveryCall) {
  vm::ScriptCoreDllResult(u"DismountStore", 1);
  EXPECT_TRUE(DismountStoreCompat(kStore));
  BootRelease(5);
  vm::ScriptKernelEntryResult(0xF000E3F8, 1);
  EXPECT_TRUE(DismountStoreCompat(kStore));
  BootRelease(6);
  vm::ScriptCoreDllResult(u"DismountStore", 1);
  EXPECT_TRUE(DismountStoreCompat(kStore));
  auto calls = vm::StorageCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].path, vm::StorageCall::CoreDll);
  EXPECT_EQ(calls[1].path, vm::StorageCall::KernelEntry);
  EXPECT_EQ(calls[2].path, vm::StorageCall::CoreDll);
}

// Calls from several threads share the process's one library handle. Each forwarded call keeps
// its own handle and releases only that one; a failed lookup's leftover is taken out atomically.
// With every call slowed down, a call that released a load another call still used would run
// into an unloaded library, release one time too many, or leave a load behind.
TEST_F(StorageTest, ConcurrentCallsNeitherLeakNorReleaseALibraryInUse) {
  vm::SetStorageCallDelay(200);
  vm::SetCoreDllFunctionPresent(u"FormatStore", false);  // some lookups fail
  HANDLE store = OpenStoreCompat(TEXT("DSK1:"));
  ASSERT_NE(store, INVALID_HANDLE_VALUE);
  vm::ResetLibraryUse();

  constexpr int kThreads = 8, kRounds = 60;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        STOREINFO info{};
        info.cbSize = sizeof(info);
        bool ok = true;
        switch ((t + i) % 3) {
          case 0: ok = GetStoreInfoCompat(store, &info) && info.snNumSectors == 131072; break;
          case 1: ok = !FormatStoreCompat(store); break;
          case 2: ok = DismountStoreCompat(reinterpret_cast<HANDLE>(0x5100)) == FALSE; break;
        }
        if (!ok) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // One more call takes any leftover out.
  EXPECT_TRUE(CloseHandle(store));
  EXPECT_FALSE(DismountStoreCompat(reinterpret_cast<HANDLE>(0x5100)));

  auto use = CoreDll();
  EXPECT_EQ(vm::CallsWhileUnloaded(), 0);
  EXPECT_EQ(use.badReleases, 0);
  EXPECT_EQ(use.failedLookups, kThreads * kRounds / 3);
  EXPECT_EQ(use.loads, kThreads * kRounds + 1);
  EXPECT_EQ(use.releases, use.loads);
  EXPECT_EQ(use.references, 0);
  EXPECT_TRUE(vm::GuestErrors().empty());
}

}  // namespace
