// Allocation failures: every export runs once to count its working areas, then once for each of
// them with exactly that one failing. Each such run gives 0 with ERROR_NOT_ENOUGH_MEMORY and
// leaves nothing behind: no block of the local heap, no Internet handle, no open file (the
// sanitizer build also checks for leaks of any other kind).
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cloud/cloud.h"
#include "host/services.h"
#include "host/vmodule.h"
#include "platform/lasterror.h"
#include "tests/cloud/support.h"

using namespace cloudtest;

namespace {

// One reply that every operation takes as a success: all the texts any of them looks for.
const std::string kReply =
    "<R><QueueUrl>http://q/1/q</QueueUrl><TopicArn>arn:aws:sns:us-east-1:1:t</TopicArn>"
    "<Body>b</Body><MessageId>m-1</MessageId><ReceiptHandle>r-1</ReceiptHandle>"
    "<Attribute><Name>A</Name><Value>1</Value></Attribute><entry><key>k</key><value>v</value>"
    "</entry><Contents><Key>k</Key><Size>1</Size></Contents><Bucket><Name>b</Name>"
    "<CreationDate>d</CreationDate></Bucket></R>";

// An export call: `setup` (not counted) prepares what it needs, `call` is the export.
struct Export {
  // The defaults let a row of the table give only a name and a call. An empty std::function tests
  // as false, which is how the test knows that there is nothing to set up or undo.
  Export(const char* n, std::function<BOOL()> c, std::function<void()> s = {},
         std::function<void()> u = {})
      : name(n), call(std::move(c)), setup(std::move(s)), undo(std::move(u)) {}
  const char* name;
  std::function<BOOL()> call;
  std::function<void()> setup;  // may be empty
  std::function<void()> undo;   // releases what a successful call made; may be empty
};

// Holds what the calls work on: the scripted server, one open handle of each kind, output areas
// and input files. The calls capture this object and read its members when they run, so they must
// not be used after the fixture is gone.
class Allocation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The request is read to its end before the reply goes out. `early` holds the body bytes that
    // came along with the head: for a body of 150000 with 1000 of them in `early`, 149000 are
    // still read. The comparison is signed, so a length of zero or less reads nothing.
    server_.reset(new ScriptedServer([](int fd, const std::string& head, const std::string& early) {
      long length = ScriptedServer::ContentLength(head);
      if (length > static_cast<long>(early.size()))
        ScriptedServer::ReadBody(fd, static_cast<size_t>(length) - early.size());
      // The blank belongs to the 7 characters compared, so only the whole method name matches. A
      // 204 reply carries no body, hence the empty text.
      bool deletion = head.compare(0, 7, "DELETE ") == 0;
      ScriptedServer::Reply(fd, deletion ? "204 No Content" : "200 OK", deletion ? "" : kReply);
    }));
    ASSERT_TRUE(SqsOpenQueue("AKIDSCRIPTED00000000", std::string(40, 's').c_str(),
                             "sqs.us-east-1.amazonaws.com", "123456789012", "q", &queue_));
    ASSERT_TRUE(SnsOpenTopic("AKIDSCRIPTED00000000", std::string(40, 's').c_str(),
                             "123456789012", "sns.us-east-1.amazonaws.com", "t", "", &topic_));
    // Needs the handle from SnsOpenTopic, so it comes after it; the scripted reply supplies the
    // TopicArn.
    ASSERT_TRUE(SnsCreateTopic(topic_));
    ASSERT_TRUE(S3Open(&bucket_, "AKIDSCRIPTED00000000", std::string(40, 's').c_str(),
                       "s3.amazonaws.com"));
    // The size must stay equal to the 150000 that the S3UploadFile row passes as the length.
    WriteFile(upload_ = dir_.File("up.bin"), Pattern(150000));
    // The file holds exactly kReply, which is why the find rows can pass the size of kReply as the
    // size of the listing.
    WriteFile(listing_ = dir_.File("listing.xml"), kReply);
  }
  void TearDown() override {
    // Faults go first, so that one still armed cannot strike the closing calls below. The handles
    // are closed while the server still exists.
    vm::ClearFaults();
    SqsCloseQueue(&queue_);
    SnsCloseTopic(&topic_);
    S3Close(&bucket_);
    server_.reset();
  }

  // Builds the table of calls without running any. An open row closes its handle in `undo`, a
  // close row opens one in `setup`, and the request rows use the fixture's handles. Lambdas with
  // [=] copy the local strings and helpers, because they run after this function has returned.
  std::vector<Export> Exports() {
    const std::string key(20, 'K'), secret(40, 's');
    // Turns a function of a handle into a call without arguments. The handle is read from the
    // member at each call, not when the table is built; `f` is copied because the parameter is
    // gone by then.
    auto sqs = [this](std::function<BOOL(SqsQueueHandle*)> f) { return [this, f] { return f(queue_); }; };
    auto sns = [this](std::function<BOOL(SnsTopicHandle*)> f) { return [this, f] { return f(topic_); }; };
    auto s3 = [this](std::function<BOOL(S3Handle*)> f) { return [this, f] { return f(bucket_); }; };
    // Called anew in each run, so an output file left by the run before is removed first. On the
    // first run there is none, and the failed unlink is ignored. The returned string lives until
    // the export it is passed to has returned.
    auto file = [this](const char* name) {
      std::string path = dir_.File(name);
      unlink(path.c_str());
      return path;
    };
    auto size = static_cast<DWORD>(kReply.size());
    return {
        {"SqsOpenQueue",
         [=] { return SqsOpenQueue(key.c_str(), secret.c_str(), "h", "123456789012", "q", &sqsOpened_); },
         {}, [this] { SqsCloseQueue(&sqsOpened_); }},
        {"SqsCloseQueue", [this] { return SqsCloseQueue(&sqsOpened_); },
         [=] { SqsOpenQueue(key.c_str(), secret.c_str(), "h", "123456789012", "q", &sqsOpened_); },
         {}},
        {"SnsOpenTopic",
         [=] { return SnsOpenTopic(key.c_str(), secret.c_str(), "1", "h", "t", "d", &snsOpened_); },
         {}, [this] { SnsCloseTopic(&snsOpened_); }},
        {"SnsCloseTopic", [this] { return SnsCloseTopic(&snsOpened_); },
         [=] { SnsOpenTopic(key.c_str(), secret.c_str(), "1", "h", "t", "d", &snsOpened_); }, {}},
        {"S3Open", [=] { return S3Open(&s3Opened_, key.c_str(), secret.c_str(), "h"); }, {},
         [this] { S3Close(&s3Opened_); }},
        {"S3Close", [this] { return S3Close(&s3Opened_); },
         [=] { S3Open(&s3Opened_, key.c_str(), secret.c_str(), "h"); }, {}},
        {"SqsChangeMessageVisibility",
         sqs([](SqsQueueHandle* q) { return SqsChangeMessageVisibility(q, "r-1", 5); })},
        {"SqsDeleteMessage", sqs([](SqsQueueHandle* q) { return SqsDeleteMessage(q, "r-1"); })},
        {"SqsSetQueueAttributes",
         sqs([](SqsQueueHandle* q) { return SqsSetQueueAttributes(q, 1, 30); })},
        {"SqsGetQueueAttributes", sqs([this](SqsQueueHandle* q) {
           return SqsGetQueueAttributes(q, out_, sizeof out_);
         })},
        {"SqsCreateQueue", sqs([](SqsQueueHandle* q) { return SqsCreateQueue(q); })},
        {"SqsListQueues", sqs([=](SqsQueueHandle* q) {
           return SqsListQueues(q, "p", file("queues.xml").c_str());
         })},
        {"SqsGetQueueUrl",
         sqs([this](SqsQueueHandle* q) { return SqsGetQueueUrl(q, out_, sizeof out_); })},
        {"SqsDeleteQueue", sqs([](SqsQueueHandle* q) { return SqsDeleteQueue(q); })},
        {"SqsReceiveMessage", sqs([this](SqsQueueHandle* q) {
           // No sizes are passed for these three areas, so the vectors must keep the lengths given
           // by the kSqs...Area constants.
           return SqsReceiveMessage(q, 0, 0, 0, body_.data(), id_.data(), receipt_.data());
         })},
        {"SqsSendMessage",
         sqs([this](SqsQueueHandle* q) { return SqsSendMessage(q, "m", 0, out_, sizeof out_); })},
        {"SnsCreateTopic", sns([](SnsTopicHandle* t) { return SnsCreateTopic(t); })},
        {"SnsDeleteTopic", sns([](SnsTopicHandle* t) { return SnsDeleteTopic(t); })},
        {"SnsPublish", sns([](SnsTopicHandle* t) { return SnsPublish(t, "s", "m"); })},
        {"SnsSubscribe", sns([](SnsTopicHandle* t) { return SnsSubscribe(t, "a@b.c", 3); })},
        {"SnsUnsubscribe", sns([](SnsTopicHandle* t) { return SnsUnsubscribe(t, "arn:s"); })},
        {"SnsListTopics",
         sns([=](SnsTopicHandle* t) { return SnsListTopics(t, file("topics.xml").c_str()); })},
        {"SnsListSubscriptions", sns([=](SnsTopicHandle* t) {
           return SnsListSubscriptions(t, file("subscriptions.xml").c_str());
         })},
        {"SnsGetTopicAttributes",
         sns([this](SnsTopicHandle* t) { return SnsGetTopicAttributes(t, out_, sizeof out_); })},
        {"SnsGetSubscriptionAttribtues", sns([this](SnsTopicHandle* t) {
           return SnsGetSubscriptionAttribtues(t, "arn:s", out_, sizeof out_);
         })},
        {"SnsSetTopicAttributes",
         sns([](SnsTopicHandle* t) { return SnsSetTopicAttributes(t, 2, "name"); })},
        {"S3UploadFile", s3([this](S3Handle* h) {
           // A local of its own for each call, so no run sees a value left by another.
           DWORD remaining = 0;
           return S3UploadFile(h, upload_.c_str(), 150000, "/b/k", &remaining, nullptr);
         })},
        {"S3DownloadFile", s3([=](S3Handle* h) {
           INT received = 0;
           return S3DownloadFile(h, "/b/k", file("down.bin").c_str(), 0, &received, nullptr);
         })},
        {"S3DeleteFile", s3([](S3Handle* h) { return S3DeleteFile(h, "/b/k"); })},
        {"S3RemoveDirectory", s3([](S3Handle* h) { return S3RemoveDirectory(h, "/b"); })},
        {"S3MakeDirectory", s3([](S3Handle* h) { return S3MakeDirectory(h, "/b"); })},
        {"S3ListBucket", s3([=](S3Handle* h) {
           INT n = 0;
           return S3ListBucket(h, "/b", file("keys.xml").c_str(), &n);
         })},
        {"S3ListAllBuckets", s3([=](S3Handle* h) {
           INT n = 0;
           return S3ListAllBuckets(h, 0, file("buckets.xml").c_str(), &n);
         })},
        {"SqsFindQueue",
         [=] {
           // The cursor starts at 0 in every call. Were it shared, a failing run would begin
           // wherever the counting run had left it.
           DWORD cursor = 0;
           return SqsFindQueue(listing_.c_str(), out_, sizeof out_, &cursor, size);
         }},
        {"SnsFindTopic",
         [=] {
           DWORD cursor = 0;
           return SnsFindTopic(listing_.c_str(), out_, sizeof out_, &cursor, size);
         }},
        {"SnsFindSubscriptions",
         [=] {
           // The reply has no subscription entry: a listing of one is written for this one.
           std::string path = dir_.File("subs.xml");
           std::string text =
               "<member><Protocol>email</Protocol><SubscriptionArn>arn:s</SubscriptionArn>"
               "<Endpoint>a@b.c</Endpoint></member>";
           WriteFile(path, text);
           DWORD cursor = 0;
           // The size is that of the text just written, not `size`, which belongs to listing_.
           return SnsFindSubscriptions(path.c_str(), out_, sizeof out_, &cursor,
                                       static_cast<DWORD>(text.size()));
         }},
        {"FindFirstFileInBucket",
         [=] {
           DWORD cursor = 0;
           return FindFirstFileInBucket(listing_.c_str(), size, out_, sizeof out_, &cursor);
         }},
        {"FindFirstBucket",
         [=] {
           DWORD cursor = 0;
           return FindFirstBucket(listing_.c_str(), size, out_, sizeof out_, &cursor);
         }},
    };
  }

  std::unique_ptr<ScriptedServer> server_;
  SqsQueueHandle* queue_ = nullptr;
  SnsTopicHandle* topic_ = nullptr;
  S3Handle* bucket_ = nullptr;
  // Kept apart from the three handles above, so that the open and close rows never disturb the
  // handles the other rows depend on.
  SqsQueueHandle* sqsOpened_ = nullptr;
  SnsTopicHandle* snsOpened_ = nullptr;
  S3Handle* s3Opened_ = nullptr;
  char out_[512] = {};
  std::vector<char> body_ = std::vector<char>(kSqsBodyArea), id_ = std::vector<char>(kSqsMessageIdArea),
                    receipt_ = std::vector<char>(kSqsReceiptHandleArea);
  TempDir dir_;
  std::string upload_, listing_;
};

// For each export, the counting run sets how many failing runs follow. With a counter of 40 before
// the call and 43 after it, `allocations` is 3 and n takes 0, 1 and 2, each letting n allocations
// through and failing the next.
TEST_F(Allocation, EveryExportWithEachOfItsAllocationsFailingGivesEightAndLeavesNothing) {
  auto exports = Exports();
  // 6 rows open or close, 10 are queue requests, 10 topic requests, 7 storage requests and 5
  // search a listing. A row added to the table needs this number raised.
  ASSERT_EQ(exports.size(), 38u) << "every export of the client";
  // The scripted server closes its side of a connection a moment after the client: counts of
  // descriptors are taken once it has.
  auto settled = [](int expected) {
    // Waits at most 100 times 10 ms, about a second, and then returns the count as it is, so a
    // descriptor that stays open fails the check instead of hanging the test.
    for (int wait = 0; wait < 100 && OpenDescriptors() > expected; ++wait) usleep(10000);
    return OpenDescriptors();
  };
  // Gives the connections made in SetUp time to close. Counted too early, they would raise the
  // baseline, and every later count would fall short of it.
  usleep(200000);
  const int descriptors = OpenDescriptors();
  for (const Export& e : exports) {
    SCOPED_TRACE(e.name);
    if (e.setup) e.setup();
    // Taken after the setup, whose own allocations must not count as the export's.
    uint64_t before = vm::LocalAllocCount();
    // ASSERT, because a call that stopped early would give too low a count; a failure here ends
    // the test for the remaining exports as well.
    ASSERT_TRUE(e.call()) << "the export succeeds when its allocations do";
    const int allocations = static_cast<int>(vm::LocalAllocCount() - before);
    if (e.undo) e.undo();
    // An export that allocates nothing skips this loop and is only checked for success.
    for (int n = 0; n < allocations; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n + 1) + " of " + std::to_string(allocations));
      if (e.setup) e.setup();
      // Blocks held by a handle that the setup opened are part of this baseline, so only what the
      // call itself leaves behind makes a difference.
      const int blocks = vm::LiveLocalBlocks();
      // Armed after the setup, so that the failure strikes the export: n allocations pass, then
      // one fails.
      vm::InjectFault(vm::Fault::LocalAlloc, n, 1);
      // Clears any older code, so the expected error can only have been set during the call.
      SetLastError(0);
      BOOL result = e.call();
      // Read at once, before the calls below get a chance to change it.
      DWORD error = GetLastError();
      // Comes before the undo and the next setup, which must not meet a fault that the call did
      // not use up.
      vm::ClearFaults();
      EXPECT_FALSE(result);
      EXPECT_EQ(error, DWORD(ERROR_NOT_ENOUGH_MEMORY));
      EXPECT_EQ(vm::LiveLocalBlocks(), blocks) << "every area of the call was released";
      EXPECT_EQ(vm::OpenInternetHandleCount(), 0);
      EXPECT_EQ(settled(descriptors), descriptors) << "no file or connection left open";
      if (e.undo) e.undo();  // a failed open made no handle: this finds none
    }
  }
}

}  // namespace
