// SQS replies that the endpoint does not give, from a scripted loopback server: what each
// operation takes out of a "200" reply that lacks a tag, and the last error it leaves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cloud/exports.h"
#include "host/services.h"
#include "platform/lasterror.h"
#include "tests/cloud/support.h"

using namespace cloudtest;

namespace {

// All replies carry status 200, so the outcome depends on the body alone. Attribute reading
// accepts an empty or incomplete list, while a missing URL, message ID or receipt handle makes the
// call return FALSE.
TEST(SqsScriptedTest, OutputsOfRepliesWithMissingTags) {
  SqsQueueHandle* q = nullptr;
  ASSERT_TRUE(SqsOpenQueue("AKIDSCRIPTED00000000", std::string(40, 's').c_str(),
                           "sqs.us-east-1.amazonaws.com", "123456789012", "q", &q));
  // The server reads this by reference at each request; it is declared first so that it outlives
  // the server.
  std::string reply;
  ScriptedServer server([&](int fd, const std::string&, const std::string&) {
    ScriptedServer::Reply(fd, "200 OK", reply);
  });
  std::vector<char> body(kSqsBodyArea), id(kSqsMessageIdArea), receipt(kSqsReceiptHandleArea);
  char out[256];
  struct Case {
    const char* name;
    std::string reply;
    std::function<BOOL()> call;
    BOOL result;
    std::string text;  // what the output area holds afterwards (for receiving: the body)
  };
  // Shared setup for receiving, which fills three areas instead of `out`.
  auto receive = [&] {
    return SqsReceiveMessage(q, 0, 0, 0, body.data(), id.data(), receipt.data());
  };
  // A name without its value still gives "C:", but no CR LF after it. When the receipt handle is
  // missing, the body and ID found earlier stay in their areas although the call fails, and the
  // "&amp;" is not decoded.
  const std::vector<Case> cases = {
      {"attributes: none", "<GetQueueAttributesResult/>",
       [&] { return SqsGetQueueAttributes(q, out, sizeof out); }, TRUE, ""},
      {"attributes: two, then a name without its value",
       "<Attribute><Name>A</Name><Value>1</Value></Attribute>"
       "<Attribute><Name>B</Name><Value>2</Value></Attribute><Attribute><Name>C</Name>",
       [&] { return SqsGetQueueAttributes(q, out, sizeof out); }, TRUE, "A:1\r\nB:2\r\nC:"},
      {"URL missing", "<GetQueueUrlResult/>", [&] { return SqsGetQueueUrl(q, out, sizeof out); },
       FALSE, ""},
      {"message ID missing", "<SendMessageResult/>",
       [&] { return SqsSendMessage(q, "m", 0, out, sizeof out); }, FALSE, ""},
      {"receipt handle missing: the texts before it stay",
       "<Message><MessageId>m-1</MessageId><Body>b &amp; c</Body></Message>", receive, FALSE,
       "b &amp; c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply = c.reply;
    // Set before each call, so that an unchanged 4242 proves that neither success nor a missing
    // tag touches the last error.
    SetLastError(4242);
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(GetLastError(), 4242u) << "no code of the library";
    // The expected text doubles as the selector: only the receiving case has this one, and its
    // results are in body, id and receipt.
    if (c.text == "b &amp; c") {
      EXPECT_EQ(std::string(body.data()), c.text);
      EXPECT_STREQ(id.data(), "m-1");
      EXPECT_STREQ(receipt.data(), "");
    } else {
      EXPECT_EQ(std::string(out), c.text);
    }
  }
  SqsCloseQueue(&q);
  EXPECT_EQ(vm::OpenInternetHandleCount(), 0);
}

}  // namespace
