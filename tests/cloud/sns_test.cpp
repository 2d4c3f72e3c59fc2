// SNS operations against the local endpoint (signatures verified by an independent signer), with
// the request lines read back from its log, and canned replies from a scripted loopback server.
#include "cloud/cloud.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/exports.h"
#include "host/services.h"
#include "platform/lasterror.h"
#include "tests/cloud/support.h"

using namespace cloudtest;

namespace {

// Each test talks to its own host name, so that its requests can be told apart in the shared log.
std::string UniqueHost() {
  // current_test_info() is null outside a running test, so this may be called from SetUp or a test
  // body but not from a static initialiser.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string host = "sns.t" + std::to_string(getpid()) + "-";
  // The inner cast matters because tolower is undefined for a negative char. In process 4711 the
  // test TopicAttributesReadAndSet gets "sns.t4711-topicattributesreadandset.example".
  for (char c : name) host += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return host + ".example";
}

// Gives each test its own host, topic name, open handle and temporary directory. The handle starts
// without a topic ARN, since SetUp only opens it; a test that needs the ARN calls SnsCreateTopic
// first. Calls are checked from both ends: by result and last error, and by the request lines that
// Lines() picks from the endpoint's log.
class SnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_SKIP_WITHOUT_PEER();
    // Has to come before any operation, because it directs the requests to the local endpoint.
    ASSERT_TRUE(test::Endpoint().Use()) << "the local endpoint is not running (KV_ENDPOINT_STATE)";
    host_ = UniqueHost();
    // Topics that a test leaves at the endpoint must not meet those of a later test: the pid
    // separates processes and the serial separates tests within one, as in "kv-4711-1" and
    // "kv-4711-2".
    topic_ = "kv-" + std::to_string(getpid()) + "-" + std::to_string(++serial_);
    handle_ = Open(topic_);
    ASSERT_NE(handle_, nullptr);
  }
  // Runs even after SetUp stopped at a failed assertion, when handle_ may still be null.
  void TearDown() override {
    if (handle_) SnsCloseTopic(&handle_);
    EXPECT_EQ(vm::OpenInternetHandleCount(), 0) << "every operation closes what it opened";
  }
  // Uses EXPECT_TRUE because the ASSERT macros need a function that returns void; on failure the
  // caller can find a null handle. The caller owns the result: TearDown closes only handle_, and a
  // test closes any other handle itself.
  SnsTopicHandle* Open(const std::string& topic, const char* display = "Shown") {
    SnsTopicHandle* h = nullptr;
    EXPECT_TRUE(
        SnsOpenTopic(KeyId(), Secret(), "123456789012", host_.c_str(), topic.c_str(), display, &h));
    return h;
  }
  // The request lines this test's host received since `from`.
  std::vector<std::string> Lines(size_t from = 0) {
    // `from` is an index into the shared log, usually an Endpoint::Count() taken just before the
    // calls of interest. The host filter then drops what other tests sent in the meantime.
    std::vector<std::string> out;
    for (const auto& r : Endpoint::Since(from)) {
      if (r.Header("Host") == host_) out.push_back(r.line);
    }
    return out;
  }
  // Collects the entries of a listing file through one of the find functions, SnsFindTopic or
  // SnsFindSubscriptions, which share this signature.
  static std::vector<std::string> Enumerate(BOOL (*find)(LPCSTR, LPSTR, DWORD, DWORD*, DWORD),
                                            const std::string& file) {
    std::vector<std::string> out;
    DWORD size = static_cast<DWORD>(ReadFile(file).size());
    char entry[1024];
    // Kept outside the loop because find carries its place in the file here from one call to the
    // next; resetting it would give the first entry again and again.
    DWORD cursor = 0;
    // Ends on FALSE or on an empty entry, whichever comes first. A file of size 0 is never handed
    // to find at all.
    while (size > 0 && find(file.c_str(), entry, sizeof entry, &cursor, size) && entry[0]) {
      out.push_back(entry);
    }
    return out;
  }

  // Static because googletest builds a new fixture object for each test, so an ordinary member
  // would start again at 0 and repeat topic names.
  static int serial_;
  std::string host_, topic_;
  SnsTopicHandle* handle_ = nullptr;
  TempDir dir_;
};
int SnsTest::serial_ = 0;

// SnsCreateTopic has not run, so the handle holds no topic ARN, and the operations that need one
// must give 87 without a request.
TEST_F(SnsTest, FreshHandleRefusesTopicOperationsAndSendsNothing) {
  // Starts with text so that the check below can tell an emptied area from an untouched one.
  char out[256] = "old";
  // The lambdas capture by reference and run in the loop below, not here, so each one gets its own
  // trace and a fresh last error.
  const std::vector<std::pair<const char*, std::function<BOOL()>>> cases = {
      {"delete", [&] { return SnsDeleteTopic(handle_); }},
      {"publish", [&] { return SnsPublish(handle_, "s", "m"); }},
      {"subscribe", [&] { return SnsSubscribe(handle_, "a@example.com", 3); }},
      {"list subscriptions", [&] { return SnsListSubscriptions(handle_, dir_.File("s").c_str()); }},
      {"get attributes", [&] { return SnsGetTopicAttributes(handle_, out, sizeof out); }},
      {"set attributes", [&] { return SnsSetTopicAttributes(handle_, 2, "x"); }},
      {"no handle", [&] { return SnsCreateTopic(nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // Cleared for each case, so that 87 must come from the call under test and not from the one
    // before.
    SetLastError(0);
    EXPECT_FALSE(c.second());
    EXPECT_EQ(GetLastError(), 87u);
  }
  EXPECT_STREQ(out, "") << "out is emptied first";
  // Counting from the start of the log is enough here, since the host belongs to this test alone.
  EXPECT_TRUE(Lines().empty());
  EXPECT_FALSE(Exists(dir_.File("s")));

  // These need no topic ARN.
  EXPECT_TRUE(SnsListTopics(handle_, dir_.File("topics.xml").c_str()));
  // Has to be the last call: once it stores an ARN, the refusals above would turn into real
  // requests.
  EXPECT_TRUE(SnsCreateTopic(handle_));
}

TEST_F(SnsTest, CreateStoresTheArnAndASecondCreateReplacesIt) {
  ASSERT_TRUE(SnsCreateTopic(handle_)) << GetLastError();
  // The endpoint builds the ARN from a fixed region, the account given to SnsOpenTopic and the
  // topic name.
  const std::string arn = "arn:aws:sns:us-east-1:123456789012:" + topic_;
  ASSERT_NE(handle_->topicArn, nullptr);
  EXPECT_EQ(handle_->topicArn, arn);
  // Kept as an address only. Its text must not be read after the second create, which releases the
  // area.
  const char* first = handle_->topicArn;
  ASSERT_TRUE(SnsCreateTopic(handle_));
  EXPECT_EQ(handle_->topicArn, arn);
  // As void pointers, googletest compares and prints addresses; the texts are equal, so only the
  // addresses can show the replacement.
  EXPECT_NE(static_cast<const void*>(handle_->topicArn), static_cast<const void*>(first))
      << "a new ARN area replaces the old one (which is released: the leak check sees it)";
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  // Parameters travel in byte order of their names, which puts "AWSAccessKeyId" before "Action"
  // because 'W' sorts before 'c'. The expected text stops at "Timestamp=", as the value changes
  // with every run.
  EXPECT_NE(lines[0].find("POST http://" + host_ + "/?AWSAccessKeyId=" + KeyId() +
                          "&Action=CreateTopic&Name=" + topic_ +
                          "&SignatureMethod=HmacSHA256"
                          "&SignatureVersion=2&Timestamp="),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find("Version=2011"), std::string::npos) << "SNS sends no Version";
}

TEST_F(SnsTest, PublishLimitsAndEncodedValues) {
  ASSERT_TRUE(SnsCreateTopic(handle_));
  // Lengths in bytes, and whether SnsPublish accepts them.
  struct Case {
    size_t subject, message;
    BOOL result;
  };
  // A subject may have 0 to 100 bytes and a message 1 to 32768. Each refused case breaks one limit
  // while the other length stays in range, so the refusal can be put down to that limit.
  const std::vector<Case> cases = {
      {100, 32768, TRUE}, {0, 1, TRUE}, {101, 1, FALSE}, {1, 32769, FALSE}, {1, 0, FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.subject) + "/" + std::to_string(c.message));
    size_t before = Endpoint::Count();
    // Characters that must be encoded, so that the message travels at three times its size.
    std::string message;
    while (message.size() < c.message) message += "a b&c=d:";
    // The loop adds eight bytes at a time and can overshoot: for 32769 it stops at 32776 and this
    // cuts the excess, while 32768 is hit exactly.
    message.resize(c.message);
    std::string subject(c.subject, 'S');
    SetLastError(0);
    EXPECT_EQ(SnsPublish(handle_, subject.c_str(), message.c_str()), c.result) << GetLastError();
    std::vector<std::string> lines = Lines(before);
    // A refused length must show both signs, code 87 and no request; the wire checks below need a
    // line and are left out.
    if (!c.result) {
      EXPECT_EQ(GetLastError(), 87u);
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    const std::string& l = lines[0];
    // The long message is checked by its start only: "a b&c=d:" encoded once, then the beginning
    // of the next repetition, which shows that encoding goes on past the first group.
    const std::string encoded = c.message == 1 ? "a" : "a%20b%26c%3Dd%3Aa%20b";
    EXPECT_NE(l.find("&Action=Publish&Message=" + encoded), std::string::npos);
    // 'S' needs no encoding, so the subject appears as given. With length 0 the expected text is
    // "&Subject=&Timestamp=": an empty subject is still sent as a parameter.
    EXPECT_NE(l.find("&Subject=" + subject + "&Timestamp="), std::string::npos);
    // Every colon of the ARN travels as %3A. The signature follows the sorted parameters instead
    // of taking its place among them.
    EXPECT_NE(
        l.find("&TopicArn=arn%3Aaws%3Asns%3Aus-east-1%3A123456789012%3A" + topic_ + "&Signature="),
        std::string::npos);
  }
}

// Follows six subscriptions from request to listing to removal. The order of `cases` is also the
// expected order of the request lines and of the listed entries.
TEST_F(SnsTest, SubscribeEachProtocolListEnumerateAndUnsubscribe) {
  ASSERT_TRUE(SnsCreateTopic(handle_));
  struct Case {
    DWORD code;
    const char* protocol;
    std::string endpoint;
  };
  const std::vector<Case> cases = {
      {1, "http", "http://hooks.example/a"},
      {2, "https", "https://hooks.example/b"},
      {3, "email", "ops@example.com"},
      {4, "email-json", "json@example.com"},
      {5, "sms", "+15555550100"},
      {6, "sqs", "arn:aws:sqs:us-east-1:123456789012:kv-queue"},
  };
  // Taken after the create, so that the lines counted below are the subscriptions alone.
  size_t before = Endpoint::Count();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    EXPECT_TRUE(SnsSubscribe(handle_, c.endpoint.c_str(), c.code)) << GetLastError();
  }
  std::vector<std::string> lines = Lines(before);
  // Fatal, because the loop below indexes lines by case number.
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    // The parameter name after the protocol closes the match; without it "http" would also match
    // "https", and "email" would match "email-json".
    EXPECT_NE(lines[i].find(std::string("&Protocol=") + cases[i].protocol + "&SignatureMethod="),
              std::string::npos)
        << lines[i];
  }
  before = Endpoint::Count();
  // The values just outside the accepted codes 1 to 6.
  for (DWORD bad : {0u, 7u}) {
    SetLastError(0);
    EXPECT_FALSE(SnsSubscribe(handle_, "x@example.com", bad));
    EXPECT_EQ(GetLastError(), 87u);
  }
  // An empty endpoint is refused locally too, as the unchanged log confirms.
  EXPECT_FALSE(SnsSubscribe(handle_, "", 3));
  EXPECT_TRUE(Lines(before).empty());

  // Listed into a file, enumerated entry by entry: protocol, ARN, endpoint.
  std::string file = dir_.File("subs.xml");
  ASSERT_TRUE(SnsListSubscriptions(handle_, file.c_str()));
  std::vector<std::string> entries = Enumerate(SnsFindSubscriptions, file);
  ASSERT_EQ(entries.size(), cases.size()) << ReadFile(file);
  std::string emailArn;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string& e = entries[i];
    // The comma is part of the prefix so that "email," cannot match an entry that starts with
    // "email-json,".
    std::string prefix = std::string(cases[i].protocol) + ",";
    EXPECT_EQ(e.rfind(prefix, 0), 0u) << e;
    // An entry reads "protocol,ARN;endpoint", so everything after the first semicolon is the
    // endpoint.
    EXPECT_EQ(e.substr(e.find(';') + 1), cases[i].endpoint);
    // The ARN lies between the comma and the semicolon. For "email," it starts at index 6 and its
    // length is the semicolon's index minus 6.
    if (cases[i].code == 3) emailArn = e.substr(prefix.size(), e.find(';') - prefix.size());
  }
  ASSERT_FALSE(emailArn.empty());

  // Attributes of one subscription, then unsubscribe it.
  char out[3072];
  ASSERT_TRUE(SnsGetSubscriptionAttribtues(handle_, emailArn.c_str(), out, sizeof out));
  EXPECT_NE(std::string(out).find("Endpoint:ops@example.com\r\n"), std::string::npos) << out;
  EXPECT_TRUE(SnsUnsubscribe(handle_, emailArn.c_str()));
  // The old listing goes first, so that the count below comes from the new reply alone; its six
  // entries would otherwise be able to hide the removal.
  unlink(file.c_str());
  ASSERT_TRUE(SnsListSubscriptions(handle_, file.c_str()));
  EXPECT_EQ(Enumerate(SnsFindSubscriptions, file).size(), cases.size() - 1);
}

// Two listings go into one file, and the enumeration has to cross from the first reply into the
// second.
TEST_F(SnsTest, ListTopicsAppendsAndEnumeratesBothReplies) {
  // Opened on the same host as handle_, so only the topic name differs. TearDown does not know
  // this handle, hence the close at the end of the test.
  SnsTopicHandle* other = Open(topic_ + "-b");
  ASSERT_TRUE(SnsCreateTopic(handle_));
  ASSERT_TRUE(SnsCreateTopic(other));
  std::string file = dir_.File("topics.xml");
  ASSERT_TRUE(SnsListTopics(handle_, file.c_str()));
  ASSERT_TRUE(SnsListTopics(other, file.c_str()));
  const std::string both = ReadFile(file);
  EXPECT_EQ(both.find("<ListTopicsResponse"), 0u);
  // Searching from index 1 skips the first reply's own opening tag at index 0.
  EXPECT_NE(both.find("<ListTopicsResponse", 1), std::string::npos)
      << "the second reply is appended";
  // Only this test's two ARNs are counted, because the endpoint may also list topics that other
  // tests left behind.
  int mine = 0;
  for (const auto& arn : Enumerate(SnsFindTopic, file)) {
    if (arn == handle_->topicArn || arn == other->topicArn) ++mine;
  }
  // Two topics times two replies. A count of 2 would mean that the enumeration stopped at the end
  // of the first reply.
  EXPECT_EQ(mine, 4) << "both topics in both replies";
  SnsCloseTopic(&other);
}

TEST_F(SnsTest, TopicAttributesReadAndSet) {
  ASSERT_TRUE(SnsCreateTopic(handle_));
  char out[3072];
  ASSERT_TRUE(SnsGetTopicAttributes(handle_, out, sizeof out));
  EXPECT_NE(std::string(out).find("TopicArn:" + std::string(handle_->topicArn) + "\r\n"),
            std::string::npos)
      << out;

  // A code and text for SnsSetTopicAttributes, with the encoded parameters they must turn into.
  struct Case {
    DWORD code;
    const char* text;
    std::string wire;  // the attribute pairs on the request line
  };
  // Code 2 sends the display name, and a null text falls back to "Shown" from SnsOpenTopic. Code 3
  // wraps the number in JSON, so "5" travels as
  // {"http":{"defaultHealthyRetryPolicy":{"numRetries":5}}}. Code 1 sends an empty value whatever
  // the text is.
  const std::vector<Case> cases = {
      {2, "Alerts_1", "&AttributeName=DisplayName&AttributeValue=Alerts_1&"},
      {2, nullptr, "&AttributeName=DisplayName&AttributeValue=Shown&"},
      {3, "5",
       "&AttributeName=DeliveryPolicy&AttributeValue=%7B%22http%22%3A%7B%22defaultHealthy"
       "RetryPolicy%22%3A%7B%22numRetries%22%3A5%7D%7D%7D&"},
      {1, "ignored", "&AttributeName=Policy&AttributeValue=&"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    size_t before = Endpoint::Count();
    BOOL r = SnsSetTopicAttributes(handle_, c.code, c.text);
    std::vector<std::string> lines = Lines(before);
    ASSERT_EQ(lines.size(), 1u);
    // Each wire text ends in "&", which proves that the value stops there and is not merely the
    // start of a longer one.
    EXPECT_NE(lines[0].find("&Action=SetTopicAttributes" + c.wire), std::string::npos) << lines[0];
    // For the other codes the endpoint's verdict is left open and only the request line counts.
    if (c.code == 2) {
      EXPECT_TRUE(r);
    }
  }
  // A value not used above, so reading it back can only reflect this call.
  ASSERT_TRUE(SnsSetTopicAttributes(handle_, 2, "Alerts_2"));
  ASSERT_TRUE(SnsGetTopicAttributes(handle_, out, sizeof out));
  EXPECT_NE(std::string(out).find("DisplayName:Alerts_2\r\n"), std::string::npos) << out;

  // Refused before anything is sent.
  size_t before = Endpoint::Count();
  // Each case breaks one precondition. The temporary strings behind c_str() live until the end of
  // the full expression, so they outlast the call that reads them.
  const std::vector<std::pair<const char*, std::function<BOOL()>>> bad = {
      {"code 0", [&] { return SnsSetTopicAttributes(handle_, 0, "x"); }},
      {"code 4", [&] { return SnsSetTopicAttributes(handle_, 4, "x"); }},
      {"display name of 101",
       [&] { return SnsSetTopicAttributes(handle_, 2, std::string(101, 'd').c_str()); }},
      {"no retries", [&] { return SnsSetTopicAttributes(handle_, 3, nullptr); }},
      {"retries beyond the policy area",
       [&] { return SnsSetTopicAttributes(handle_, 3, std::string(202, '9').c_str()); }},
      {"outSize 0", [&] { return SnsGetTopicAttributes(handle_, out, 0); }},
      {"subscription ARN empty",
       [&] { return SnsGetSubscriptionAttribtues(handle_, "", out, sizeof out); }},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.first);
    SetLastError(0);
    EXPECT_FALSE(c.second());
    EXPECT_EQ(GetLastError(), 87u);
  }
  EXPECT_TRUE(Lines(before).empty());
  // One digit fewer than the refused 202, which pins the limit from both sides.
  EXPECT_TRUE(SnsSetTopicAttributes(handle_, 3, std::string(201, '9').c_str()))
      << "201 digits still fit the policy area";

  // A small area keeps the whole lines that fit and is never overrun; the reply was "200", so
  // the result is 1.
  ASSERT_TRUE(SnsGetTopicAttributes(handle_, out, sizeof out));
  // Taken after the last change of an attribute, so the short read below sees the same reply and
  // can be compared with it byte for byte.
  std::string full(out);
  // 64 bytes for the call and 16 guard bytes behind them; a write past the given size would change
  // a '#'.
  std::string small(64 + 16, '#');
  // A value that the library does not set here, so finding it again shows that shortening the
  // output is not reported as an error.
  SetLastError(4242);
  EXPECT_TRUE(SnsGetTopicAttributes(handle_, &small[0], 64));
  EXPECT_EQ(GetLastError(), 4242u);
  EXPECT_EQ(small.substr(64), std::string(16, '#'));
  std::string kept(small.c_str());
  // A length below 64 means that the terminating zero also lies inside the given area.
  EXPECT_LT(kept.size(), 64u);
  EXPECT_LT(kept.size(), full.size());
  EXPECT_EQ(full.compare(0, kept.size(), kept), 0) << "the lines before the one that did not fit";
  // An empty result is allowed, for the case that even the first line is longer than the area.
  EXPECT_TRUE(kept.empty() || kept.substr(kept.size() - 2) == "\r\n") << kept;
}

TEST_F(SnsTest, DeletedTopicAndBadCredentialsGiveTheirCodes) {
  ASSERT_TRUE(SnsCreateTopic(handle_));
  ASSERT_TRUE(SnsDeleteTopic(handle_));
  SetLastError(0);
  // The handle keeps its ARN after the delete: without one the call would be refused with 87,
  // whereas 2 comes from the service's reply.
  EXPECT_FALSE(SnsSubscribe(handle_, "a@example.com", 3));
  EXPECT_EQ(GetLastError(), 2u) << "subscription to a topic that does not exist";

  std::string wrong(Secret());
  // Changes one character and keeps the length. The test for 'x' makes sure that the replacement
  // really differs from the original.
  wrong[0] = wrong[0] == 'x' ? 'y' : 'x';
  SnsTopicHandle* bad = nullptr;
  // Opening succeeds with a wrong secret; the mismatch only appears when the service checks a
  // signed request.
  ASSERT_TRUE(SnsOpenTopic(KeyId(), wrong.c_str(), "123456789012", host_.c_str(), "t", "", &bad));
  SetLastError(0);
  EXPECT_FALSE(SnsCreateTopic(bad));
  EXPECT_EQ(GetLastError(), 86u);
  EXPECT_EQ(bad->topicArn, nullptr);
  SnsCloseTopic(&bad);

  // A time stamp from an hour ago has expired.
  vm::FixSystemTime(time(nullptr) - 3600);
  SetLastError(0);
  EXPECT_FALSE(SnsCreateTopic(handle_));
  // The fixture's TearDown does not restore the clock, so the test has to do it before later tests
  // sign anything.
  vm::ReleaseSystemTime();
  EXPECT_EQ(GetLastError(), 1398u);
}

// Replies the endpoint does not give: the texts of each operation's own error, a "200" without
// an ARN, and a failed listing that leaves the file alone.
TEST(SnsScriptedTest, CannedReplies) {
  TempDir dir;
  SnsTopicHandle* h = nullptr;
  ASSERT_TRUE(SnsOpenTopic("AKIDSCRIPTED00000000", std::string(40, 's').c_str(), "123456789012",
                           "sns.us-east-1.amazonaws.com", "t", "", &h));
  // The server's lambda holds references to reply and status, so both are set before each call.
  // Declaring them before the server makes them outlive it.
  std::string reply;
  std::string status = "200 OK";
  ScriptedServer server([&](int fd, const std::string&, const std::string&) {
    ScriptedServer::Reply(fd, status, reply);
  });
  reply = "<CreateTopicResponse><CreateTopicResult></CreateTopicResult></CreateTopicResponse>";
  // 4242 is none of the codes expected in this test, so it shows when a call leaves the last error
  // alone.
  SetLastError(4242);
  EXPECT_FALSE(SnsCreateTopic(h));
  EXPECT_EQ(GetLastError(), 4242u) << "a missing ARN sets no code";
  EXPECT_EQ(h->topicArn, nullptr);

  // The handle needs an ARN from here on; without one several calls below would be refused with 87
  // before they reach the server.
  reply =
      "<CreateTopicResponse><CreateTopicResult><TopicArn>arn:aws:sns:us-east-1:1:t</TopicArn>"
      "</CreateTopicResult></CreateTopicResponse>";
  ASSERT_TRUE(SnsCreateTopic(h));

  struct Case {
    const char* name;
    std::string body;
    std::function<BOOL()> call;
    DWORD code;
  };
  std::string file = dir.File("subs.xml");
  // The same "Topic does not exist" text gives 2 for subscribing but no code for publishing, so
  // each operation has its own list of texts. In the case with two texts "expired" stands first in
  // the reply, yet 86 wins: the order of the checks decides, not the position.
  const std::vector<Case> cases = {
      {"list: topic not found", "<Code>NotFound</Code><Message>TopicNotFound</Message>",
       [&] { return SnsListSubscriptions(h, file.c_str()); }, 55},
      {"subscribe: no topic", "<Message>Topic does not exist</Message>",
       [&] { return SnsSubscribe(h, "a@b.c", 3); }, 2},
      {"publish: no topic text for it", "<Message>Topic does not exist</Message>",
       [&] { return SnsPublish(h, "", "m"); }, 4242},
      {"both texts: the first in order", "Request has expired ... does not match",
       [&] { return SnsDeleteTopic(h); }, 86},
      {"date", "AWS Authentication requires a valid Date or X-Amz-Date header",
       [&] { return SnsUnsubscribe(h, "arn:x"); }, 1398},
  };
  // With this status the calls go on to look for error texts in the body.
  status = "400 Bad Request";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply = c.body;
    SetLastError(4242);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), c.code);
  }
  // The first case was the only one that named this file, and it failed.
  EXPECT_FALSE(Exists(file)) << "a failed listing writes nothing";
  SnsCloseTopic(&h);
}

// Attribute lines as the reply carries them: key, ":", value, CR LF; a key whose value the one
// read did not deliver still gives its key and ":".
TEST(SnsScriptedTest, AttributeLinesOfCannedReplies) {
  // No topic is created here, because this operation takes the subscription ARN as an argument and
  // works without one in the handle.
  SnsTopicHandle* h = nullptr;
  ASSERT_TRUE(SnsOpenTopic("AKIDSCRIPTED00000000", std::string(40, 's').c_str(), "123456789012",
                           "sns.us-east-1.amazonaws.com", "t", "", &h));
  std::string reply;
  ScriptedServer server([&](int fd, const std::string&, const std::string&) {
    ScriptedServer::Reply(fd, "200 OK", reply);
  });
  struct Case {
    const char* name;
    std::string reply, lines;
  };
  // In the cut-off case the value has no closing tag, so its text is dropped and the output ends
  // at "Policy:" without CR LF. A reply without any key gives an empty text and still counts as
  // success.
  const std::vector<Case> cases = {
      {"one", "<entry><key>Owner</key><value>123</value></entry>", "Owner:123\r\n"},
      {"two", "<key>Owner</key><value>123</value><key>DisplayName</key><value>d</value>",
       "Owner:123\r\nDisplayName:d\r\n"},
      {"value cut off", "<key>Owner</key><value>123</value><key>Policy</key><value>{\"Ver",
       "Owner:123\r\nPolicy:"},
      {"none", "<GetSubscriptionAttributesResult/>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply = c.reply;
    char out[256];
    // Filled with '#', so an empty or short result can only come from the call's own terminating
    // zero.
    memset(out, '#', sizeof out);
    EXPECT_TRUE(SnsGetSubscriptionAttribtues(h, "arn:s", out, sizeof out));
    EXPECT_EQ(std::string(out), c.lines);
  }
  SnsCloseTopic(&h);
}

}  // namespace
