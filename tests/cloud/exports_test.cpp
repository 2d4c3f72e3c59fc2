// The deliverable Skevo exports the client's 38 functions and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Lists the built library's dynamic symbols with nm and compares their names with the expected
// set, so a missing name and an extra one both fail. Names must agree letter for letter,
// "SnsGetSubscriptionAttribtues" included.
TEST(SkevoExports, ExactlyTheClientsFunctions) {
  const std::set<std::string> expected = {
      "SqsOpenQueue", "SqsCloseQueue", "SnsOpenTopic", "SnsCloseTopic", "S3Open", "S3Close",
      "SqsChangeMessageVisibility", "SqsDeleteMessage", "SqsSetQueueAttributes",
      "SqsGetQueueAttributes", "SqsCreateQueue", "SqsListQueues", "SqsGetQueueUrl",
      "SqsDeleteQueue", "SqsReceiveMessage", "SqsSendMessage", "SnsCreateTopic", "SnsDeleteTopic",
      "SnsPublish", "SnsSubscribe", "SnsUnsubscribe", "SnsListTopics", "SnsListSubscriptions",
      "SnsGetTopicAttributes", "SnsGetSubscriptionAttribtues", "SnsSetTopicAttributes",
      "S3UploadFile", "S3DownloadFile", "S3DeleteFile", "S3RemoveDirectory", "S3MakeDirectory",
      "S3ListBucket", "S3ListAllBuckets", "SqsFindQueue", "SnsFindTopic", "SnsFindSubscriptions",
      "FindFirstFileInBucket", "FindFirstBucket"};
  // The --defined-only option leaves out symbols the library merely imports. Error output is
  // dropped, so a failing nm shows only in its exit status.
  std::string cmd = std::string("nm -D --defined-only '") + KV_SKEVO_LIBRARY + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char address[64], type[8], name[400];
    // Each width is one less than its array, leaving room for the terminator. The type is not
    // examined, so an exported variable counts as much as a function.
    if (sscanf(line, "%63s %7s %399s", address, type, name) == 3) exported.insert(name);
  }
  // pclose waits for nm and returns its status. Checking it before the sets tells an unreadable
  // library from one with wrong exports.
  ASSERT_EQ(pclose(p), 0) << "nm could not read " << KV_SKEVO_LIBRARY;
  EXPECT_EQ(exported, expected);
}

}  // namespace
