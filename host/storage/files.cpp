// The file-system side of the storage manager: "\StoreMgr", the folder through which release 5
// reaches it (attributes, a find that enumerates stores, and opening a store as a file), and
// the folders that mounted partitions appear at. The module has no other files.
#include "host/storage/model.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"

namespace vm {
namespace storage {
namespace {

// Answers file calls by matching the path against "\StoreMgr" and the mounted folders, then
// handing store searches and opens to the model. A handle obtained here is the model's own, so the
// kernel entries accept it as well. Attribute queries can be scripted, and stopping the storage
// manager makes its folder disappear from all three path calls.
const std::u16string kStoreMgr = u"\\StoreMgr";

// "\StoreMgr" itself, with or without a trailing separator.
bool IsStoreMgr(const std::u16string& path) {
  return SameName(path, kStoreMgr) || SameName(path, kStoreMgr + u"\\");
}

// Works on the copy that Stores() returns. The mounted flag is tested first, so a folder name left
// in a dismounted partition's record does not count.
bool IsMountedFolder(const std::u16string& path) {
  for (const StoreDesc& s : Stores()) {
    for (const PartitionDesc& p : s.partitions) {
      if (p.mounted && SameName(p.volume, path)) return true;
    }
  }
  return false;
}

// The entry address is 0 because no kernel entry is involved.
void LogFile(const char* name, std::vector<uint64_t> args, const std::u16string& path,
             uint32_t result) {
  Log(StorageCall{StorageCall::FileSystem, name, 0, std::move(args), path, result});
}

uint64_t Arg(const void* p) { return reinterpret_cast<uintptr_t>(p); }
uint32_t Word(HANDLE h) { return uint32_t(reinterpret_cast<uintptr_t>(h)); }

}  // namespace
}  // namespace storage
}  // namespace vm

using namespace vm::storage;

DWORD GetFileAttributesW(LPCWSTR path) {
  std::u16string text;
  // An unreadable path returns before a scripted answer is taken and before logging; the find and
  // open calls below do log that failure.
  if (!ReadText(path, MAX_PATH, &text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD result = INVALID_FILE_ATTRIBUTES;
  if (IsStoreMgr(text)) {
    uint32_t scripted = 0;
    // Scripts come before the running check, so they answer even while the storage manager is
    // stopped.
    if (NextScriptedAttributes(&scripted)) {
      result = scripted;
    } else if (Running()) {
      result = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;
    }
  } else if (text == u"\\") {
    result = FILE_ATTRIBUTE_DIRECTORY;
  } else if (IsMountedFolder(text)) {
    result = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;
  }
  // A scripted 0xFFFFFFFF also ends here and sets the error, like a real failure.
  if (result == INVALID_FILE_ATTRIBUTES) SetLastError(ERROR_FILE_NOT_FOUND);
  LogFile("GetFileAttributesW", {Arg(path)}, text, result);
  return result;
}

// The pattern must be the folder itself, without a wildcard. The buffer must have room for a
// STOREINFO, which is what gets written.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW findData) {
  std::u16string text;
  HANDLE result = INVALID_HANDLE_VALUE;
  if (!ReadText(pattern, MAX_PATH, &text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else if (!IsStoreMgr(text) || !Running()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
  } else {
    // The storage manager's find: the record is a store-information record.
    result = FindFirstStore(reinterpret_cast<PSTOREINFO>(findData));
  }
  LogFile("FindFirstFileW", {Arg(pattern), Arg(findData)}, text, Word(result));
  return result;
}

BOOL FindClose(HANDLE search) {
  // Kind 0 means the handle is not a search, so other handles are refused rather than closed.
  if (!SearchKind(search)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(search);
}

HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
  std::u16string text;
  HANDLE result = INVALID_HANDLE_VALUE;
  const std::u16string prefix = kStoreMgr + u"\\";
  if (!ReadText(path, MAX_PATH, &text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else if (text.size() <= prefix.size() || !SameName(text.substr(0, prefix.size()), prefix) ||
             !Running()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
  } else {
    std::u16string device = text.substr(prefix.size());
    result = OpenStore(device.c_str());
  }
  // Access, sharing and disposition do not affect the open; they are just recorded.
  LogFile("CreateFileW",
          {Arg(path), desiredAccess, shareMode, Arg(security), creationDisposition,
           flagsAndAttributes, Arg(templateFile)},
          text, Word(result));
  return result;
}
