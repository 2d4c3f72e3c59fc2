// Kernel object handles: unique, closed once, objects destroyed when the last user lets go.
#include <gtest/gtest.h>

#include "host/handles.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"

namespace {
// Follows objects through the handle table with a probe that counts its destruction in the test's
// own variable. Lookups share ownership with the table, so closing a handle makes it invalid at
// once, while the object goes only with its last reference.
struct Probe : vm::HandleObject {
  explicit Probe(int* destroyed) : destroyed(destroyed) {}
  ~Probe() override { ++*destroyed; }
  const char* TypeName() const override { return "probe"; }
  int* destroyed;
};
}  // namespace

TEST(Handles, CloseDestroysOnceAndRejectsASecondClose) {
  int destroyed = 0;
  size_t before = vm::OpenHandleCount();
  HANDLE a = vm::NewHandle(std::make_shared<Probe>(&destroyed));
  HANDLE b = vm::NewHandle(std::make_shared<Probe>(&destroyed));
  ASSERT_NE(a, b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  EXPECT_EQ(vm::OpenHandleCount(), before + 2);
  EXPECT_TRUE(vm::LookupHandleAs<Probe>(a));

  EXPECT_TRUE(CloseHandle(a));
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(vm::LookupHandle(a));
  // Cleared first, so the 6 (ERROR_INVALID_HANDLE) read below must come from the second close.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(a));
  EXPECT_EQ(GetLastError(), 6u);
  EXPECT_EQ(destroyed, 1);

  auto held = vm::LookupHandle(b);  // a call still using the object
  EXPECT_TRUE(CloseHandle(b));
  EXPECT_EQ(destroyed, 1) << "the object must outlive a call that still holds it";
  // Drops the last reference, which is what takes the count from 1 to 2.
  held.reset();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(vm::OpenHandleCount(), before);
}
