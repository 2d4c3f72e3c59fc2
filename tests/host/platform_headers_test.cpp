// An application includes the event calls and the storage calls in one file: the platform's
// headers agree on the types they share.
#include <gtest/gtest.h>

#include <type_traits>

#include "platform/files.h"
#include "platform/storage.h"
#include "platform/kernel.h"
#include "platform/sync.h"

namespace {

static_assert(std::is_same<LPSECURITY_ATTRIBUTES, SECURITY_ATTRIBUTES*>::value,
              "one security-attributes type for events and files");
static_assert(sizeof(SECURITY_ATTRIBUTES) == 12, "three 32-bit words");

TEST(PlatformHeaders, EventAndFileCallsTakeTheSameSecurityAttributes) {
  SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  HANDLE event = CreateEventW(&attributes, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(event));
}

}  // namespace
