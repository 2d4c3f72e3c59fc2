// SQS operations end to end against the local endpoint (started by the ctest fixture): the
// request on the wire, the replies taken apart, the service's error texts, refusals before
// anything is sent, interoperation with boto3, and nothing left open after many operations.
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "cloud/exports.h"
#include "host/services.h"
#include "platform/lasterror.h"
#include "tests/cloud/support.h"

namespace {

const char* kKey = KV_ENDPOINT_KEY_ID;
const char* kSecret = KV_ENDPOINT_SECRET;
// The public host name is used as it stands, in the requests and in the expected URLs;
// endpoint.Use() makes the local endpoint answer for it.
const char* kHost = "sqs.us-east-1.amazonaws.com";
const char* kAccount = "123456789012";

// Holds an open handle for a queue named after the test. SetUp does not create the queue itself,
// so tests call SqsCreateQueue when they need it, and some rely on its absence. The name also
// serves as the key for finding this test's requests in the log.
class Sqs : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_SKIP_WITHOUT_PEER();
    ASSERT_TRUE(endpoint.Use()) << "the local endpoint is not running (KV_ENDPOINT_STATE)";
    // Test name plus pid, so neither another test nor a parallel run shares the queue or its log
    // lines.
    name = std::string("kv") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           "-" + std::to_string(getpid());
    ASSERT_TRUE(SqsOpenQueue(kKey, kSecret, kHost, kAccount, name.c_str(), &queue));
  }
  void TearDown() override {
    // First, because a test that ended early may have left the clock fixed, and the delete below
    // would then be signed with an old time.
    vm::ReleaseSystemTime();
    if (queue) {
      // The result is ignored: the test may have deleted the queue already or never created it.
      SqsDeleteQueue(queue);
      SqsCloseQueue(&queue);
    }
    for (const auto& f : files) unlink(f.c_str());
  }
  // Returns a path without creating the file. A leftover is removed because listings are appended,
  // and the running index keeps several files of one test apart, starting with "-0".
  std::string TempFile() {
    std::string f = "/tmp/kv-sqs-" + name + "-" + std::to_string(files.size());
    unlink(f.c_str());
    files.push_back(f);
    return f;
  }
  std::string Url() const { return std::string("http://") + kHost + "/" + kAccount + "/" + name; }
  // The logged requests of this test's queue whose request line holds `text`.
  std::vector<std::string> Sent(const std::string& text) const {
    std::vector<std::string> out;
    for (const auto& l : endpoint.RequestsWith(name))
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }

  test::Endpoint endpoint;
  std::string name;
  SqsQueueHandle* queue = nullptr;
  std::vector<std::string> files;
};

// Walks one queue through its whole life. The steps depend on each other: receiving needs the sent
// message, and changing or deleting it needs the receipt from receiving.
TEST_F(Sqs, QueueLifecycleEndToEnd) {
  ASSERT_TRUE(SqsCreateQueue(queue)) << GetLastError();
  auto created = Sent("Action=CreateQueue");
  ASSERT_EQ(created.size(), 1u);
  const std::string& line = created[0];
  // The line is checked in two pieces around the time stamp, whose value cannot be predicted.
  EXPECT_NE(line.find("\"POST http://sqs.us-east-1.amazonaws.com/?AWSAccessKeyId=" +
                      std::string(kKey) + "&Action=CreateQueue&QueueName=" + name +
                      "&SignatureMethod=HmacSHA256&SignatureVersion=2&Timestamp="),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("&Version=2011-10-01&Signature="), std::string::npos) << line;
  EXPECT_NE(line.find("[\"User-Agent\", \"KalveroSqsLib\"]"), std::string::npos) << line;
  for (const char* absent : {"Content-Type", "Expect", "Content-MD5"})
    EXPECT_EQ(line.find(absent), std::string::npos) << absent << " in " << line;
  EXPECT_NE(line.find("\"body_length\": 0"), std::string::npos) << "no body: " << line;

  char url[256];
  ASSERT_TRUE(SqsGetQueueUrl(queue, url, sizeof(url)));
  EXPECT_EQ(std::string(url), Url());

  char id[101];
  // Space, "&" and "=" have to be encoded; left as they are, the last two would split the
  // parameter.
  ASSERT_TRUE(SqsSendMessage(queue, "a b&c=d", 0, id, sizeof(id))) << GetLastError();
  EXPECT_GT(std::strlen(id), 10u);
  EXPECT_EQ(Sent("MessageBody=a%20b%26c%3Dd&").size(), 1u);

  std::vector<char> body(kSqsBodyArea), gotId(kSqsMessageIdArea), receipt(kSqsReceiptHandleArea);
  // 7, 8 and 9 are distinct nonzero values that would stand out if they reached the request.
  ASSERT_TRUE(SqsReceiveMessage(queue, 7, 8, 9, body.data(), gotId.data(), receipt.data()));
  EXPECT_STREQ(body.data(), "a b&amp;c=d") << "the body comes back as the reply carries it";
  EXPECT_STREQ(gotId.data(), id);
  ASSERT_GT(std::strlen(receipt.data()), 0u);
  // "Action" followed directly by "SignatureMethod" leaves no room for a parameter whose name
  // sorts between them.
  EXPECT_EQ(Sent("Action=ReceiveMessage&SignatureMethod").size(), 1u)
      << "the ignored arguments add nothing to the request";

  ASSERT_TRUE(SqsChangeMessageVisibility(queue, receipt.data(), 0)) << GetLastError();
  // "Version" sorts before "VisibilityTimeout", which is why the new parameter comes between the
  // version and the signature.
  EXPECT_EQ(Sent("&Version=2011-10-01&VisibilityTimeout=0&Signature=").size(), 1u);
  ASSERT_TRUE(SqsDeleteMessage(queue, receipt.data())) << GetLastError();

  // Code 1 selects VisibilityTimeout; the 45 is read back below, which ties the request to its
  // effect.
  ASSERT_TRUE(SqsSetQueueAttributes(queue, 1, 45));
  EXPECT_EQ(Sent("Attribute.Name=VisibilityTimeout&Attribute.Value=45&").size(), 1u);
  SqsSetQueueAttributes(queue, 4, -1);  // the service decides; the wire is what matters here
  // The value is written as a signed number, so -1 stays "-1" and does not become a large unsigned
  // one.
  EXPECT_EQ(Sent("Attribute.Name=DelaySeconds&Attribute.Value=-1&").size(), 1u);
  char attributes[2048];
  ASSERT_TRUE(SqsGetQueueAttributes(queue, attributes, sizeof(attributes)));
  std::string a = attributes;
  EXPECT_NE(a.find("VisibilityTimeout:45\r\n"), std::string::npos) << a;
  // Zero messages also confirms that the delete above took effect.
  EXPECT_NE(a.find("ApproximateNumberOfMessages:0\r\n"), std::string::npos) << a;
  EXPECT_EQ(a.substr(a.size() - 2), "\r\n");

  std::string listing = TempFile();
  ASSERT_TRUE(SqsListQueues(queue, name.c_str(), listing.c_str()));
  ASSERT_TRUE(SqsListQueues(queue, name.c_str(), listing.c_str()));
  std::string text = test::ReadFile(listing);
  EXPECT_NE(text.find("<QueueUrl>" + Url() + "</QueueUrl>"), std::string::npos) << text;
  // The first and last positions of the tag differ only when it occurs at least twice.
  EXPECT_NE(text.find("<ListQueuesResponse"), text.rfind("<ListQueuesResponse"))
      << "a second listing is appended, not written over the first";

  ASSERT_TRUE(SqsDeleteQueue(queue));
  SetLastError(0);
  // url still holds the address from the earlier call, so the empty text checked below shows that
  // a failed call clears the area.
  EXPECT_FALSE(SqsGetQueueUrl(queue, url, sizeof(url)));
  EXPECT_EQ(GetLastError(), 55u) << "a missing queue";
  EXPECT_STREQ(url, "");

  // The secret key signs the requests and never travels in one.
  auto all = endpoint.RequestsWith(name);
  // Create, URL, send, receive, visibility, delete message, two attribute changes, attribute read,
  // two listings, delete queue and the final failed URL request make 13. A new operation in this
  // test changes the number.
  EXPECT_EQ(all.size(), 13u) << "one request per operation";
  for (const auto& l : all) EXPECT_EQ(l.find(kSecret), std::string::npos) << l;
}

TEST_F(Sqs, ReceiveOnAnEmptyQueueGivesZeroAndEmptyAreas) {
  ASSERT_TRUE(SqsCreateQueue(queue));
  // Filled with 'x' so that the empty texts below must have been written by the call.
  std::vector<char> body(kSqsBodyArea, 'x'), id(kSqsMessageIdArea, 'x'),
      receipt(kSqsReceiptHandleArea, 'x');
  // FALSE alone does not tell an empty queue from a failure; the untouched last error does.
  SetLastError(4321);
  EXPECT_FALSE(SqsReceiveMessage(queue, 0, 0, 0, body.data(), id.data(), receipt.data()));
  EXPECT_EQ(GetLastError(), 4321u) << "no message is not an error of the service";
  EXPECT_STREQ(body.data(), "");
  EXPECT_STREQ(id.data(), "");
  EXPECT_STREQ(receipt.data(), "");
}

TEST_F(Sqs, RangesAreCheckedBeforeAnythingIsSent) {
  ASSERT_TRUE(SqsCreateQueue(queue));
  // One byte above the largest accepted body, and exactly that size.
  const std::string tooLong(65537, 'b'), longest(65536, 'b');
  char id[101], out[64];
  struct Case {
    const char* name;
    std::function<BOOL()> call;
  };
  // Values just past a limit, empty texts that are required, a zero-sized output and a null
  // handle. Each has to give 87 by itself, so the last error is cleared before every call.
  const std::vector<Case> refused = {
      {"visibility 43201", [&] { return SqsChangeMessageVisibility(queue, "r", 43201); }},
      {"empty receipt", [&] { return SqsChangeMessageVisibility(queue, "", 5); }},
      {"delete with empty receipt", [&] { return SqsDeleteMessage(queue, ""); }},
      {"delay 901", [&] { return SqsSendMessage(queue, "m", 901, id, sizeof(id)); }},
      {"body of 65537", [&] { return SqsSendMessage(queue, tooLong.c_str(), 0, id, sizeof(id)); }},
      {"empty body", [&] { return SqsSendMessage(queue, "", 0, id, sizeof(id)); }},
      {"attribute 0", [&] { return SqsSetQueueAttributes(queue, 0, 1); }},
      {"attribute 5", [&] { return SqsSetQueueAttributes(queue, 5, 1); }},
      {"listing without a file", [&] { return SqsListQueues(queue, "p", ""); }},
      {"no room for the URL", [&] { return SqsGetQueueUrl(queue, out, 0); }},
      {"null handle", [&] { return SqsDeleteQueue(nullptr); }},
  };
  // Taken after the create, so any growth in the count comes from a case that should have been
  // refused.
  size_t before = endpoint.RequestsWith(name).size();
  for (const auto& c : refused) {
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(GetLastError(), 87u) << c.name;
  }
  EXPECT_EQ(endpoint.RequestsWith(name).size(), before) << "nothing was sent";

  // The largest accepted values do go out.
  SqsChangeMessageVisibility(queue, "not-a-receipt", 43200);
  EXPECT_EQ(Sent("VisibilityTimeout=43200&").size(), 1u);
  // Both ends of the range, and the step from one digit to two. The "&" after the number in the
  // search keeps 9 or 90 from matching a longer value such as 900.
  for (DWORD delay : {0u, 9u, 10u, 11u, 900u}) {
    EXPECT_TRUE(SqsSendMessage(queue, "m", delay, id, sizeof(id))) << delay;
    EXPECT_EQ(Sent("&DelaySeconds=" + std::to_string(delay) + "&MessageBody=m&").size(), 1u)
        << delay;
  }
  // 'b' needs no encoding, so the body travels at its own length of 65536.
  EXPECT_TRUE(SqsSendMessage(queue, longest.c_str(), 0, id, sizeof(id))) << GetLastError();
  EXPECT_TRUE(SqsSetQueueAttributes(queue, 4, 0));
  EXPECT_EQ(Sent("Attribute.Name=DelaySeconds&Attribute.Value=0&").size(), 1u);
}

TEST_F(Sqs, ErrorRepliesSelectTheLastErrorCode) {
  SqsQueueHandle* wrong = nullptr;
  std::string otherSecret(40, 'w');
  // Same queue name but another secret, so the signature is the only thing that can fail.
  ASSERT_TRUE(SqsOpenQueue(kKey, otherSecret.c_str(), kHost, kAccount, name.c_str(), &wrong));
  SetLastError(0);
  EXPECT_FALSE(SqsCreateQueue(wrong));
  EXPECT_EQ(GetLastError(), 86u) << "a wrong secret: the signature does not match";
  SqsCloseQueue(&wrong);

  // 20 * 60 is 1200 seconds in the past.
  vm::FixSystemTime(static_cast<int64_t>(std::time(nullptr)) - 20 * 60);
  SetLastError(0);
  EXPECT_FALSE(SqsCreateQueue(queue));
  EXPECT_EQ(GetLastError(), 1398u) << "a time stamp 20 minutes old has expired";
  // Restored before the next call, which would otherwise report 1398 again and never reach the
  // check for a missing queue.
  vm::ReleaseSystemTime();

  char url[128];
  SetLastError(0);
  // Both creates above failed, so the service has no queue of this name yet.
  EXPECT_FALSE(SqsGetQueueUrl(queue, url, sizeof(url)));
  EXPECT_EQ(GetLastError(), 55u) << "the queue was never created";

  // The same "does not exist" text selects nothing for an operation that does not look for it,
  // and an error reply with none of the texts leaves the last error as it was.
  char id[101];
  // A value that no reply text selects, so that "left as it was" can be told from a code of 0.
  SetLastError(4321);
  EXPECT_FALSE(SqsSendMessage(queue, "m", 0, id, sizeof(id)));
  EXPECT_EQ(GetLastError(), 4321u);
  ASSERT_TRUE(SqsCreateQueue(queue));
  SetLastError(4321);
  EXPECT_FALSE(SqsDeleteMessage(queue, "no-such-receipt"));
  EXPECT_EQ(GetLastError(), 4321u);
}

TEST_F(Sqs, HostTextsThatAreNotHostNamesAreRefused) {
  // Each entry adds one thing that is not part of a host name: a path, query, fragment, user,
  // space, line break or port; one entry is empty.
  const std::vector<std::string> hosts = {
      "sqs.us-east-1.amazonaws.com/evil", "sqs.us-east-1.amazonaws.com?x=1",
      "sqs.us-east-1.amazonaws.com#f",    "user@sqs.us-east-1.amazonaws.com",
      "sqs.us-east-1.amazonaws.com x",    "sqs.us-east-1.amazonaws.com\r\nX-Injected: 1",
      "sqs.us-east-1.amazonaws.com\n",    "",
      "sqs.us-east-1.amazonaws.com:8080"};
  size_t before = endpoint.RequestsWith(name).size();
  for (const auto& host : hosts) {
    SqsQueueHandle* h = nullptr;
    // Opening accepts any text. The host is checked only when an operation is about to send, so
    // the refusal is expected from SqsCreateQueue.
    ASSERT_TRUE(SqsOpenQueue(kKey, kSecret, host.c_str(), kAccount, name.c_str(), &h));
    SetLastError(0);
    EXPECT_FALSE(SqsCreateQueue(h)) << host;
    EXPECT_EQ(GetLastError(), 87u) << host;
    // Closed inside the loop, as each host gets its own handle and TearDown closes only `queue`.
    SqsCloseQueue(&h);
  }
  EXPECT_EQ(endpoint.RequestsWith(name).size(), before) << "nothing was sent";
  EXPECT_EQ(vm::OpenInternetHandleCount(), 0);
}

TEST_F(Sqs, ListingPrefixIsPercentEncoded) {
  ASSERT_TRUE(SqsCreateQueue(queue));
  std::string listing = TempFile();
  // Sent without encoding, the "&" would end the prefix and add a second Action to the request.
  std::string hostile = name + "&Action=DeleteQueue";
  ASSERT_TRUE(SqsListQueues(queue, hostile.c_str(), listing.c_str()));
  auto sent = Sent("Action=ListQueues");
  ASSERT_EQ(sent.size(), 1u);
  // "&" becomes %26 and "=" becomes %3D, so the whole text stays one value.
  EXPECT_NE(sent[0].find("QueueNamePrefix=" + name + "%26Action%3DDeleteQueue&"),
            std::string::npos)
      << sent[0];
  EXPECT_EQ(sent[0].find("&Action=DeleteQueue"), std::string::npos) << sent[0];
  char url[256];
  EXPECT_TRUE(SqsGetQueueUrl(queue, url, sizeof(url))) << "the queue is still there";

  ASSERT_TRUE(SqsListQueues(queue, name.c_str(), listing.c_str()));
  EXPECT_EQ(Sent("&QueueNamePrefix=" + name + "&").size(), 1u) << "a plain name goes unchanged";
  // An empty prefix is accepted, in contrast to an empty file name, which is refused with 87.
  ASSERT_TRUE(SqsListQueues(queue, "", listing.c_str()));
  EXPECT_NE(test::ReadFile(listing).find(Url()), std::string::npos);

  EXPECT_FALSE(SqsListQueues(queue, "p", "/nonexistent-dir/listing.xml"))
      << "a file that cannot be opened";
}

// In each call the given size includes the terminating zero, so one character fewer fits, and a
// shortened text still counts as success.
TEST_F(Sqs, OutputTextsAreCutToTheCallersArea) {
  ASSERT_TRUE(SqsCreateQueue(queue));
  char area[32];
  std::memset(area, '#', sizeof(area));
  ASSERT_TRUE(SqsGetQueueUrl(queue, area, 10));
  // Size 10 gives nine characters and the zero at index 9; the remaining 22 of the 32 bytes have
  // to keep their '#'.
  EXPECT_EQ(std::string(area), Url().substr(0, 9));
  EXPECT_EQ(std::string(area + 10, 22), std::string(22, '#')) << "nothing written past the area";

  std::memset(area, '#', sizeof(area));
  ASSERT_TRUE(SqsSendMessage(queue, "m", 0, area, 8));
  EXPECT_EQ(std::strlen(area), 7u);
  EXPECT_EQ(area[8], '#');

  std::memset(area, '#', sizeof(area));
  ASSERT_TRUE(SqsGetQueueAttributes(queue, area, 20));
  // The text fills all 19 characters, even if that ends in the middle of a line; the SNS attribute
  // calls keep whole lines instead.
  EXPECT_EQ(std::strlen(area), 19u);
  EXPECT_EQ(area[20], '#');
}

TEST_F(Sqs, InteroperatesWithBoto3) {
  ASSERT_TRUE(SqsCreateQueue(queue));
  // The script path is quoted because it passes through a shell; the port tells the peer which
  // endpoint to talk to.
  std::string peer = "python3 " + test::ShellQuote(std::string(KV_ENDPOINT_DIR) + "/boto_peer.py") +
                     " " + std::to_string(endpoint.port);
  char id[101];
  ASSERT_TRUE(SqsSendMessage(queue, "sent by Skevo: 1 & 2 <3>", 0, id, sizeof(id)));
  // boto3 decodes the reply, so the text has to come back exactly as it was sent.
  EXPECT_EQ(test::RunCommand(peer + " receive " + Url(), ""), "sent by Skevo: 1 & 2 <3>");

  std::string peerId = test::RunCommand(peer + " send " + Url() + " 'sent by boto3 & co'", "");
  // The output is used as a message ID below; one that holds '<' is no ID, so the test stops and
  // shows it.
  ASSERT_EQ(peerId.find('<'), std::string::npos) << peerId;
  std::vector<char> body(kSqsBodyArea), gotId(kSqsMessageIdArea), receipt(kSqsReceiptHandleArea);
  ASSERT_TRUE(SqsReceiveMessage(queue, 0, 0, 0, body.data(), gotId.data(), receipt.data()));
  // The library hands over the body as the reply carries it, so the "&" sent by the peer arrives
  // as "&amp;".
  EXPECT_STREQ(body.data(), "sent by boto3 &amp; co");
  EXPECT_EQ(std::string(gotId.data()), peerId);
  EXPECT_TRUE(SqsDeleteMessage(queue, receipt.data()));
}

// Every kind of path once (success, a service error, a refusal before sending, a refused host,
// a missing queue): afterwards no Internet handle, digest object, heap block or descriptor of
// the calls is left.
TEST_F(Sqs, OperationsLeaveNothingOpen) {
  ASSERT_TRUE(SqsCreateQueue(queue));
  // Opened before the baselines are taken, so its memory belongs to them; for the same reason it
  // is closed only after the comparison.
  SqsQueueHandle* badHost = nullptr;
  ASSERT_TRUE(SqsOpenQueue(kKey, kSecret, "bad/host", kAccount, name.c_str(), &badHost));
  // Descriptors and heap blocks are compared with these starting values, since the process already
  // holds some. The Internet handles and digest objects must go back to zero.
  const int fds = test::OpenDescriptors();
  const int blocks = vm::LiveLocalBlocks();
  std::vector<char> body(kSqsBodyArea), id(kSqsMessageIdArea), receipt(kSqsReceiptHandleArea);
  char messageId[101];
  EXPECT_TRUE(SqsSendMessage(queue, "leak check", 0, messageId, sizeof(messageId)));
  ASSERT_TRUE(SqsReceiveMessage(queue, 0, 0, 0, body.data(), id.data(), receipt.data()));
  EXPECT_TRUE(SqsDeleteMessage(queue, receipt.data()));
  EXPECT_FALSE(SqsChangeMessageVisibility(queue, "bogus", 5));   // the service refuses
  EXPECT_FALSE(SqsSendMessage(queue, "m", 901, messageId, 101));  // refused before sending
  EXPECT_FALSE(SqsCreateQueue(badHost));                          // host refused
  // Opened and closed between the two measurements, so opening and closing a queue handle is
  // covered by the check as well.
  SqsQueueHandle* h = nullptr;
  EXPECT_TRUE(SqsOpenQueue(kKey, kSecret, kHost, kAccount, "missing-queue-x", &h));
  EXPECT_FALSE(SqsGetQueueUrl(h, messageId, sizeof(messageId)));  // 55 from the service
  EXPECT_TRUE(SqsCloseQueue(&h));
  EXPECT_EQ(vm::OpenInternetHandleCount(), 0);
  EXPECT_EQ(vm::OpenCryptObjectCount(), 0);
  EXPECT_EQ(vm::LiveLocalBlocks(), blocks) << "every working area was released";
  EXPECT_EQ(test::OpenDescriptors(), fds) << "every connection was closed";
  SqsCloseQueue(&badHost);
}

}  // namespace
