// The five enumerations of listing files under fuzzed files, output area sizes, cursors and file
// sizes. Checked on every input: no write past the caller's area (the sanitizer sees that), the
// text in it is terminated, an entry found moves the cursor forward and none moves it back,
// every window is released, and an enumeration that goes on ends within a bound.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/exports.h"
#include "host/services.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

uint32_t Word(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// In memory where the host has a memory file system: every input writes the file once and
// every step opens it again.
const std::string& FileName() {
  static std::string* name = new std::string(
      std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/kv-fuzz-listing-" +
      std::to_string(getpid()) + ".xml");
  return *name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 11) return 0;
  const uint8_t which = data[0] % 5;
  const DWORD outSize = (DWORD(data[1]) | DWORD(data[2]) << 8) % 2100;
  // Mostly small cursors and sizes near the file's own; sometimes anything at all.
  DWORD cursor = Word(data + 3);
  if (!(data[0] & 0x80)) cursor %= 4096;
  const DWORD content = static_cast<DWORD>(size - 11);
  DWORD fileSize = Word(data + 7);
  if (!(data[0] & 0x40)) fileSize = content + (fileSize % 64) - 32;

  FILE* f = fopen(FileName().c_str(), "wb");
  if (!f) return 0;
  fwrite(data + 11, 1, content, f);
  fclose(f);

  const int blocks = vm::LiveLocalBlocks();
  std::vector<char> out(outSize ? outSize : 1);
  const char* name = FileName().c_str();
  for (int step = 0; step < 64; ++step) {
    const DWORD before = cursor;
    BOOL result = FALSE;
    switch (which) {
      case 0: result = SqsFindQueue(name, out.data(), outSize, &cursor, fileSize); break;
      case 1: result = SnsFindTopic(name, out.data(), outSize, &cursor, fileSize); break;
      case 2: result = SnsFindSubscriptions(name, out.data(), outSize, &cursor, fileSize); break;
      case 3: result = FindFirstFileInBucket(name, fileSize, out.data(), outSize, &cursor); break;
      case 4: result = FindFirstBucket(name, fileSize, out.data(), outSize, &cursor); break;
    }
    Check(vm::LiveLocalBlocks() == blocks, "the window is released");
    if (outSize) Check(memchr(out.data(), 0, outSize) != nullptr, "out is terminated");
    if (!result) break;
    // An empty out ends the enumeration for the caller: an empty window (the cursor stays) or
    // an entry whose text is empty or cut to nothing (the cursor moved past it).
    if (!outSize || out[0] == 0) {
      Check(cursor >= before, "the cursor never moves back");
      break;
    }
    Check(cursor > before, "an entry moves the cursor forward");
  }
  return 0;
}
