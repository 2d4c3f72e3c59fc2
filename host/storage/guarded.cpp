// Guarded reads of a caller's memory. The kernel reads through the address space of the process
// itself, so an unreadable address fails the read (EFAULT) instead of raising a fault.
//
// The first way is process_vm_readv on the process itself. Where that call is missing (user-mode
// emulators answer ENOSYS; some sandboxes refuse it), the text goes through a pipe of the calling
// thread instead: write() copies from the caller's address and fails with EFAULT when a byte of it
// is unreadable, and the bytes are read back from the other end.
#include <errno.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "platform/guarded.h"

namespace {

constexpr uintptr_t kPage = 4096;  // at most one page per read, within PIPE_BUF: never split

// The calling thread's pipe, opened on first use and closed when the thread ends.
struct ThreadPipe {
  int fd[2] = {-1, -1};
  bool Open() {
    return fd[0] >= 0 || pipe2(fd, O_CLOEXEC | O_NONBLOCK) == 0 || (fd[0] = fd[1] = -1, false);
  }
  ~ThreadPipe() {
    if (fd[0] >= 0) {
      close(fd[0]);
      close(fd[1]);
    }
  }
};

// Reads `bytes` (one page at most) at `source` through the thread's pipe: all of them, or 0 when
// any is unreadable.
size_t ReadThroughPipe(void* dest, const void* source, size_t bytes) {
  thread_local ThreadPipe p;
  if (bytes == 0 || !p.Open()) return 0;
  ssize_t w;
  do {
    w = write(p.fd[1], source, bytes);
  } while (w < 0 && errno == EINTR);
  if (w <= 0) return 0;
  size_t got = 0;
  while (got < size_t(w)) {
    ssize_t r = read(p.fd[0], static_cast<char*>(dest) + got, size_t(w) - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  return got;
}

std::atomic<bool> g_noVmRead{false};  // process_vm_readv is missing here: use the pipe

// Reads `bytes` at `source` into `dest`; the number of bytes read before an unreadable page.
size_t ReadOwnMemory(void* dest, const void* source, size_t bytes) {
  if (!g_noVmRead.load(std::memory_order_relaxed)) {
    iovec local{dest, bytes};
    iovec remote{const_cast<void*>(source), bytes};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n >= 0) return size_t(n);
    if (errno != ENOSYS && errno != EPERM) return 0;
    g_noVmRead.store(true, std::memory_order_relaxed);
  }
  return ReadThroughPipe(dest, source, bytes);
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
