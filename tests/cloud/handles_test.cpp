// Opening and closing the three service handles through the deliverable's exports.
#include <gtest/gtest.h>

#include <string>

#include "cloud/cloud.h"

namespace {

// Opens and closes queue, topic and S3 handles, checking which arguments are accepted, what the
// handle then holds and what becomes of the caller's pointer. These strings have the exact lengths
// SqsOpenQueue demands: 20, 40 and 12 characters. In the validation tables the pointer starts at a
// local sentinel, so a refused open that touched it would show. Made-up hosts such as "h" are
// accepted, so opening does not depend on reaching a service.
const std::string kKey(20, 'K'), kSecret(40, 's'), kAccount(12, '1');

// Each refused row breaks one rule only, so a failure names the rule. Credentials must have their
// exact length; the queue name may be empty, may have up to 80 characters, and is refused with a
// dot or a space.
TEST(SqsOpenQueue, ValidationTable) {
  struct Case {
    const char* name;
    std::string key, secret, account, queue;
    bool ok;
  };
  const Case cases[] = {
      {"valid", kKey, kSecret, kAccount, "orders-1_a", true},
      {"queue name of 80", kKey, kSecret, kAccount, std::string(80, 'q'), true},
      {"empty queue name", kKey, kSecret, kAccount, "", true},
      {"key id of 19", std::string(19, 'K'), kSecret, kAccount, "q", false},
      {"key id of 21", std::string(21, 'K'), kSecret, kAccount, "q", false},
      {"secret of 39", kKey, std::string(39, 's'), kAccount, "q", false},
      {"secret of 41", kKey, std::string(41, 's'), kAccount, "q", false},
      {"account of 11", kKey, kSecret, std::string(11, '1'), "q", false},
      {"account of 13", kKey, kSecret, std::string(13, '1'), "q", false},
      {"queue name of 81", kKey, kSecret, kAccount, std::string(81, 'q'), false},
      {"queue name with a dot", kKey, kSecret, kAccount, "a.b", false},
      {"queue name with a space", kKey, kSecret, kAccount, "a b", false},
  };
  for (const auto& c : cases) {
    SqsQueueHandle sentinel;
    SqsQueueHandle* h = &sentinel;
    // Reset for every row, so a 87 left by an earlier refusal cannot satisfy the check.
    SetLastError(0);
    BOOL r = SqsOpenQueue(c.key.c_str(), c.secret.c_str(), "sqs.example.com", c.account.c_str(),
                          c.queue.c_str(), &h);
    EXPECT_EQ(r != 0, c.ok) << c.name;
    if (c.ok) {
      // Stops the test if the pointer was not replaced: the sentinel is a local object that
      // SqsOpenQueue did not make, so it must not reach SqsCloseQueue.
      ASSERT_NE(h, &sentinel) << c.name;
      EXPECT_EQ(std::string(h->queueName), c.queue) << c.name;
      EXPECT_EQ(std::string(h->secretKey), c.secret) << c.name;
      EXPECT_EQ(std::string(h->host), "sqs.example.com") << c.name;
      EXPECT_TRUE(SqsCloseQueue(&h));
    } else {
      // 87 is ERROR_INVALID_PARAMETER, the code for every refused row.
      EXPECT_EQ(GetLastError(), 87u) << c.name;
      EXPECT_EQ(h, &sentinel) << c.name << ": the caller's pointer stays as it was";
    }
  }
  SqsQueueHandle* h = nullptr;
  EXPECT_FALSE(SqsOpenQueue(kKey.c_str(), kSecret.c_str(), nullptr, kAccount.c_str(), "q", &h));
  EXPECT_EQ(GetLastError(), 87u);
  // With no place to put the handle the call also returns zero.
  EXPECT_FALSE(SqsOpenQueue(kKey.c_str(), kSecret.c_str(), "h", kAccount.c_str(), "q", nullptr));
}

// The rules differ from those for queues: credentials need only be non-empty, the topic takes 1 to
// 256 characters, and the display name 0 to 100 without a space. The account comes before the host
// in this call, the reverse of SqsOpenQueue.
TEST(SnsOpenTopic, ValidationTable) {
  struct Case {
    const char* name;
    std::string key, secret, account, host, topic, display;
    bool ok;
  };
  const Case cases[] = {
      {"valid", kKey, kSecret, kAccount, "sns.example.com", "alerts", "Alerts_1", true},
      {"topic of 256, empty display", kKey, kSecret, kAccount, "h", std::string(256, 't'), "",
       true},
      {"display name of 100", kKey, kSecret, kAccount, "h", "t", std::string(100, 'd'), true},
      {"topic of 257", kKey, kSecret, kAccount, "h", std::string(257, 't'), "", false},
      {"empty topic", kKey, kSecret, kAccount, "h", "", "", false},
      {"display of 101", kKey, kSecret, kAccount, "h", "t", std::string(101, 'd'), false},
      {"display with a space", kKey, kSecret, kAccount, "h", "t", "a b", false},
      {"empty key id", "", kSecret, kAccount, "h", "t", "", false},
      {"empty secret", kKey, "", kAccount, "h", "t", "", false},
      {"empty account", kKey, kSecret, "", "h", "t", "", false},
      {"empty host", kKey, kSecret, kAccount, "", "t", "", false},
  };
  for (const auto& c : cases) {
    SnsTopicHandle sentinel;
    SnsTopicHandle* h = &sentinel;
    SetLastError(0);
    BOOL r = SnsOpenTopic(c.key.c_str(), c.secret.c_str(), c.account.c_str(), c.host.c_str(),
                          c.topic.c_str(), c.display.c_str(), &h);
    EXPECT_EQ(r != 0, c.ok) << c.name;
    if (c.ok) {
      ASSERT_NE(h, &sentinel);
      EXPECT_EQ(h->topicArn, nullptr) << "no ARN until the topic is created";
      EXPECT_EQ(std::string(h->displayName), c.display);
      EXPECT_TRUE(SnsCloseTopic(&h));
    } else {
      EXPECT_EQ(GetLastError(), 87u) << c.name;
      EXPECT_EQ(h, &sentinel) << c.name;
    }
  }
  // Longer credentials are cut to their areas: first 20, 40 and 12 characters kept.
  SnsTopicHandle* h = nullptr;
  // The key id here has 23 characters and opens with 20 kept, while SqsOpenQueue refuses even 21.
  // A caller therefore gets no sign that a credential was cut.
  ASSERT_TRUE(SnsOpenTopic((kKey + "XYZ").c_str(), (kSecret + "XYZ").c_str(),
                           (kAccount + "XYZ").c_str(), "h", "t", "", &h));
  EXPECT_EQ(std::string(h->accessKeyId), kKey);
  EXPECT_EQ(std::string(h->secretKey), kSecret);
  EXPECT_EQ(std::string(h->accountId), kAccount);
  SnsCloseTopic(&h);
}

// One-letter credentials and an empty host pass, since an empty string counts as present; only a
// null argument is refused.
TEST(S3Open, ChecksPresenceOnly) {
  S3Handle* h = nullptr;
  ASSERT_TRUE(S3Open(&h, "k", "s", ""));  // an empty host: only the first exchange fails
  EXPECT_STREQ(h->host, "");
  EXPECT_TRUE(S3Close(&h));
  S3Handle sentinel;
  S3Handle* s = &sentinel;
  // Each round makes one argument null: round 0 the key id, round 1 the secret, round 2 the host.
  // The other two stay valid, so the refusal can only come from that one.
  for (int missing = 0; missing < 3; ++missing) {
    SetLastError(0);
    EXPECT_FALSE(S3Open(&s, missing == 0 ? nullptr : "k", missing == 1 ? nullptr : "s",
                        missing == 2 ? nullptr : "h"));
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_EQ(s, &sentinel);
  }
  EXPECT_FALSE(S3Open(nullptr, "k", "s", "h"));
}

// Closing takes the address of the caller's pointer and sets the pointer to null. A repeated close
// through the same variable therefore finds null and returns zero instead of using a closed
// handle.
TEST(CloseHandle, SecondCloseSeesNullAndReturnsZero) {
  SqsQueueHandle* q = nullptr;
  ASSERT_TRUE(SqsOpenQueue(kKey.c_str(), kSecret.c_str(), "h", kAccount.c_str(), "q", &q));
  EXPECT_TRUE(SqsCloseQueue(&q));
  EXPECT_EQ(q, nullptr);
  // An unusual value, set before both failing closes, shows that neither the null handle nor the
  // null address changes the last error.
  SetLastError(1234);
  EXPECT_FALSE(SqsCloseQueue(&q));
  EXPECT_FALSE(SqsCloseQueue(nullptr));
  EXPECT_EQ(GetLastError(), 1234u) << "closing sets no last-error code";

  SnsTopicHandle* t = nullptr;
  ASSERT_TRUE(SnsOpenTopic(kKey.c_str(), kSecret.c_str(), kAccount.c_str(), "h", "t", "", &t));
  EXPECT_TRUE(SnsCloseTopic(&t));
  EXPECT_FALSE(SnsCloseTopic(&t));
  S3Handle* s = nullptr;
  ASSERT_TRUE(S3Open(&s, "k", "s", "h"));
  EXPECT_TRUE(S3Close(&s));
  EXPECT_FALSE(S3Close(&s));
}

}  // namespace
