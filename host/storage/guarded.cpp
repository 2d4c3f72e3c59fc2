// Guarded reads of a caller's memory. The kernel reads through the address space of the process
// itself, so an unreadable address fails the read (EFAULT) instead of raising a fault.
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>

#include "platform/guarded.h"

namespace {

constexpr uintptr_t kPage = 4096;

// Reads `bytes` at `source` into `dest`; the number of bytes read before an unreadable page.
size_t ReadOwnMemory(void* dest, const void* source, size_t bytes) {
  iovec local{dest, bytes};
  iovec remote{const_cast<void*>(source), bytes};
  ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return n < 0 ? 0 : size_t(n);
}

}  // namespace

BOOL CopyCallerTextW(WCHAR* dest, LPCWSTR source, DWORD maxChars, DWORD* copied) {
  DWORD done = 0;
  BOOL ok = TRUE;
  if (!source && maxChars) ok = FALSE;
  // One page at a time, so that a text ending just before an unreadable page reads whole.
  while (ok && done < maxChars) {
    uintptr_t at = reinterpret_cast<uintptr_t>(source + done);
    size_t toPageEnd = kPage - at % kPage;
    size_t chars = toPageEnd / sizeof(WCHAR);
    if (chars == 0) chars = 1;  // a character that straddles two pages
    if (chars > maxChars - done) chars = maxChars - done;
    WCHAR chunk[kPage / sizeof(WCHAR) + 1];
    size_t got = ReadOwnMemory(chunk, source + done, chars * sizeof(WCHAR)) / sizeof(WCHAR);
    size_t i = 0;
    for (; i < got && chunk[i] != 0; ++i) dest[done + i] = chunk[i];
    done += DWORD(i);
    if (i < got) break;        // the terminator
    if (got < chars) ok = FALSE;  // unreadable before the end of the text
  }
  if (copied) *copied = done;
  return ok;
}
