// The last-error code belongs to the calling thread.
#include <gtest/gtest.h>

#include <thread>

#include "platform/lasterror.h"

// Sets 87 here, then reads and overwrites the code in a second thread, which is joined before both
// values are checked.
TEST(LastError, IsKeptPerThread) {
  SetLastError(87);
  DWORD seenByOther = 12345;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(2);
  });
  other.join();
  EXPECT_EQ(seenByOther, 0u) << "a new thread starts with no error";
  EXPECT_EQ(GetLastError(), 87u) << "another thread's error must not leak into this one";
}
