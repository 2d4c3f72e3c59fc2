// The HTTP exchange over the host's Internet client, against the local endpoint's S3 and SQS:
// streamed uploads, reads that deliver what was asked, replies streamed to a file, the S3
// error texts, a bare query object, and the search of error replies.
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "cloud/cloud.h"
#include "host/services.h"
#include "tests/cloud/support.h"

namespace {

// Runs the exchange functions end to end: OpenS3 signs and opens a request, the body goes out at
// once or as a declared-length stream, then the status and the reply are read and the exchange is
// closed. The fixture's tests share the local endpoint and a bucket name carrying the process id.
// Those that create the bucket must empty it before deleting it. The last two suites work without
// the fixture: one reads from a scripted server, the other searches fixed texts and needs no
// connection.
const char* kKey = KV_ENDPOINT_KEY_ID;
const char* kSecret = KV_ENDPOINT_SECRET;
const WCHAR kAgent[] = u"KalveroS3Library";

class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_SKIP_WITHOUT_PEER();
    ASSERT_TRUE(endpoint.Use()) << "the local endpoint is not running (KV_ENDPOINT_STATE)";
    bucket = "/kv-exchange-" + std::to_string(getpid());
  }
  // Needed because a test may pin the clock with FixSystemTime; without the release, later tests
  // in the process would sign with the shifted time.
  void TearDown() override { vm::ReleaseSystemTime(); }

  // Opens a signed S3 request with its Date and Authorization lines.
  bool OpenS3(ServiceExchange* ex, const char* verb, const std::string& path,
              const char* secret = kSecret) {
    // The areas fit their texts closely: an HTTP date is 29 characters plus the terminator, and a
    // Base64 HMAC-SHA1 signature is 28 plus the terminator.
    char date[32], sig[30];
    FormatHttpDate(date);
    // The signature covers the date text, so the Date line below must carry this same string.
    // Formatting the date a second time could cross a second boundary and break the match.
    if (!SignS3Request(secret, verb, path.c_str(), date, sig)) return false;
    std::string dateLine = std::string("Date:") + date + "\r\n";
    std::string authLine = std::string("Authorization: AWS ") + kKey + ":" + sig + "\r\n";
    const char* lines[2] = {dateLine.c_str(), authLine.c_str()};
    return OpenServiceRequest(ex, "s3.amazonaws.com", kAgent, verb, path.c_str(),
                              INTERNET_FLAG_KEEP_CONNECTION, lines, 2);
  }
  // Sends a request without a body and returns the status digits, a space and the text of one read
  // of the reply. Callers compare the first three characters, so the "<open failed>" and "<send
  // failed>" texts can never pass for a status.
  std::string Simple(const char* verb, const std::string& path, const char* secret = kSecret) {
    ServiceExchange ex;
    if (!OpenS3(&ex, verb, path, secret)) return "<open failed>";
    if (!HttpSendRequestW(ex.request, nullptr, 0, nullptr, 0) || !QueryServiceStatus(&ex)) {
      CloseServiceRequest(&ex);
      return "<send failed>";
    }
    char* reply = ReadReplyOnce(&ex, 1024);
    // The status holds wide characters; its digits are ASCII, so narrowing each to char keeps
    // them. An empty status gets a leading "?", which makes the first three characters differ from
    // any code.
    std::string out = std::string(ex.status[0] ? "" : "?") + char(ex.status[0]) +
                      char(ex.status[1]) + char(ex.status[2]) + " " + (reply ? reply : "");
    ReleaseReply(reply);
    CloseServiceRequest(&ex);
    return out;
  }

  test::Endpoint endpoint;
  std::string bucket;
};

TEST_F(Exchange, StreamedUploadAndReadsThatDeliverWhatWasAsked) {
  ASSERT_EQ(Simple("PUT", bucket).substr(0, 3), "200");
  std::string content;
  // Every line carries its own number, so a lost, repeated or swapped chunk changes the content.
  // The loop stops at 1,600,002 bytes, the first line end at or past 1,600,000.
  for (int i = 0; content.size() < 1600000; ++i) content += "chunk " + std::to_string(i) + "\n";
  const std::string key = bucket + "/big object.bin";  // the space goes out as %20

  ServiceExchange ex;
  ASSERT_TRUE(OpenS3(&ex, "PUT", key));
  ASSERT_TRUE(BeginStreamedRequest(&ex, static_cast<DWORD>(content.size())));
  // 1,600,002 bytes make fifteen full chunks of 102,400 and a last one of 64,002. The sum must
  // equal the length declared to BeginStreamedRequest, or the request fails as in the next test.
  for (size_t at = 0; at < content.size(); at += 102400) {
    DWORD n = static_cast<DWORD>(std::min<size_t>(102400, content.size() - at));
    ASSERT_TRUE(WriteRequestBody(&ex, content.data() + at, n)) << at;
  }
  ASSERT_TRUE(EndStreamedRequest(&ex));
  EXPECT_TRUE(StatusIs(&ex, "200"));
  CloseServiceRequest(&ex);
  // The endpoint's record is searched by the encoded address, and a count of exactly one shows
  // that the upload was neither lost nor sent twice.
  auto put = endpoint.RequestsWith("PUT http://s3.amazonaws.com" + bucket + "/big%20object.bin");
  ASSERT_EQ(put.size(), 1u);
  // Two separate facts are checked: the body length the endpoint recorded, and the length the
  // client declared in its header.
  EXPECT_NE(put[0].find("\"body_length\": " + std::to_string(content.size())), std::string::npos);
  EXPECT_NE(put[0].find("[\"Content-Length\", \"" + std::to_string(content.size()) + "\"]"),
            std::string::npos)
      << put[0];
  for (const char* absent : {"Expect", "Content-Type", "Content-MD5", "Transfer-Encoding"})
    EXPECT_EQ(put[0].find(absent), std::string::npos) << absent << " in " << put[0];
  EXPECT_NE(put[0].find("[\"Date\", \""), std::string::npos) << put[0];

  // A read delivers as many bytes as asked unless the reply ends first.
  ASSERT_TRUE(OpenS3(&ex, "GET", key));
  ASSERT_TRUE(HttpSendRequestW(ex.request, nullptr, 0, nullptr, 0));
  ASSERT_TRUE(QueryServiceStatus(&ex));
  ASSERT_TRUE(StatusIs(&ex, "200"));
  std::vector<char> buf(1200000);
  DWORD got = 0;
  ASSERT_TRUE(InternetReadFile(ex.request, buf.data(), 1200000, &got));
  EXPECT_EQ(got, 1200000u);
  EXPECT_EQ(std::string(buf.data(), got), content.substr(0, got));
  // This read asks for 1,200,000 again, but only 400,002 bytes are left. A short count is still a
  // success, and the end of the reply shows only in the next read, which succeeds with a count of
  // 0.
  ASSERT_TRUE(InternetReadFile(ex.request, buf.data(), 1200000, &got));
  EXPECT_EQ(got, content.size() - 1200000) << "the rest, then the end";
  ASSERT_TRUE(InternetReadFile(ex.request, buf.data(), 10, &got));
  EXPECT_EQ(got, 0u);
  CloseServiceRequest(&ex);

  // Streamed to a file in chunks, appended after what the file held.
  std::string file = "/tmp/kv-exchange-" + std::to_string(getpid());
  {
    FILE* f = fopen(file.c_str(), "wb");
    fputs("old\n", f);
    fclose(f);
  }
  ASSERT_TRUE(OpenS3(&ex, "GET", key));
  ASSERT_TRUE(HttpSendRequestW(ex.request, nullptr, 0, nullptr, 0));
  DWORD total = 0;
  EXPECT_TRUE(StreamReplyToFile(&ex, file.c_str(), 102400, &total));
  CloseServiceRequest(&ex);
  // The total counts the reply's bytes alone, without the four that the file already held.
  EXPECT_EQ(total, content.size());
  // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 1.6 MB.
  EXPECT_TRUE(test::ReadFile(file) == "old\n" + content);
  unlink(file.c_str());

  // The object goes first, because S3 refuses to delete a bucket that still holds one.
  EXPECT_EQ(Simple("DELETE", key).substr(0, 3), "204");
  EXPECT_EQ(Simple("DELETE", bucket).substr(0, 3), "204");
  // This has to come after the last close: it checks that no exchange above, Simple's included,
  // left an Internet handle open.
  EXPECT_EQ(vm::OpenInternetHandleCount(), 0);
}

// Declares 1000 bytes and writes 16. The shortfall comes to light in EndStreamedRequest, since the
// write itself succeeds, and the exchange still has to be closed after that failure.
TEST_F(Exchange, ABodyShorterThanDeclaredFailsTheRequest) {
  ASSERT_EQ(Simple("PUT", bucket).substr(0, 3), "200");
  ServiceExchange ex;
  ASSERT_TRUE(OpenS3(&ex, "PUT", bucket + "/short"));
  ASSERT_TRUE(BeginStreamedRequest(&ex, 1000));
  ASSERT_TRUE(WriteRequestBody(&ex, "only a few bytes", 16));
  EXPECT_FALSE(EndStreamedRequest(&ex));
  CloseServiceRequest(&ex);
  EXPECT_EQ(Simple("GET", bucket + "/short").substr(0, 3), "404") << "nothing was stored";
  EXPECT_EQ(Simple("DELETE", bucket).substr(0, 3), "204");
}

// Both requests are refused with 403, so no bucket comes into being and none is deleted. The wrong
// secret has 40 characters, the usual length of an S3 secret, so it is the signature and not the
// length that is refused.
TEST_F(Exchange, S3ErrorTextsForAWrongKeyAndASkewedDate) {
  std::string reply = Simple("PUT", bucket, "wrong-secret-wrong-secret-wrong-secret-0");
  EXPECT_EQ(reply.substr(0, 3), "403");
  EXPECT_NE(reply.find("does not match"), std::string::npos) << reply;
  // Twenty minutes are 1,200,000 ms, beyond the 900,000 ms that the reply names as the limit. The
  // date is ahead of the endpoint's clock while the secret is right, so the skew alone causes the
  // refusal.
  vm::FixSystemTime(static_cast<int64_t>(std::time(nullptr)) + 20 * 60);
  reply = Simple("PUT", bucket);
  EXPECT_EQ(reply.substr(0, 3), "403");
  EXPECT_NE(reply.find("RequestTimeTooSkewed"), std::string::npos) << reply;
  EXPECT_NE(reply.find("<MaxAllowedSkewMilliseconds>900000</MaxAllowedSkewMilliseconds>"),
            std::string::npos);
}

TEST_F(Exchange, ABareQueryObjectGoesOutAfterASlash) {
  // The SNS form of a request object: "?" and the pairs, signed over the path "/".
  QueryCredentials who = {kKey, kSecret, "sqs.us-east-1.amazonaws.com"};
  // The marker travels as a parameter value and so appears in the request's address, where the
  // endpoint's record can be searched for it. The pairs below hold a pointer into this string,
  // which must outlive them.
  std::string marker = "kv-bare-" + std::to_string(getpid());
  QueryPair pairs[] = {{"QueueNamePrefix", marker.c_str()}, {"Version", "2011-10-01"}};
  char signedText[2048], object[2048];
  ASSERT_TRUE(SignQueryRequest(&who, "/", "ListQueues", pairs, 2, FALSE, signedText,
                               sizeof(signedText), object, sizeof(object)));
  // With no path in front of the "?", the slash seen in the recorded address below must be added
  // during sending. It also has to be there for the request to agree with the signed path.
  ASSERT_EQ(object[0], '?');
  ServiceExchange ex;
  ASSERT_TRUE(SendServiceRequest(&ex, who.host, u"KalveroSnsLib", "POST", object,
                                 INTERNET_FLAG_KEEP_CONNECTION, nullptr, 0));
  EXPECT_TRUE(StatusIs(&ex, "200")) << "the signature over \"/\" verifies";
  CloseServiceRequest(&ex);
  auto sent = endpoint.RequestsWith(marker);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("\"POST http://sqs.us-east-1.amazonaws.com/?AWSAccessKeyId="),
            std::string::npos)
      << sent[0];
}

// The single read's area is n + 1 bytes: for the largest n that would wrap to a tiny area that
// the read overruns, so it is refused as memory that cannot be had.
TEST(ReadReplyOnce, TheLargestCountIsRefusedInsteadOfWrapping) {
  // The server offers 5000 bytes, far more than a wrapped area could take: in 32 bits, 0xFFFFFFFF
  // + 1 is 0.
  test::ScriptedServer server([](int fd, const std::string&, const std::string&) {
    test::ScriptedServer::Reply(fd, "200 OK", std::string(5000, 'r'));
  });
  ServiceExchange ex;
  ASSERT_TRUE(SendServiceRequest(&ex, "sqs.us-east-1.amazonaws.com", u"KalveroSqsLib", "POST",
                                 "/", INTERNET_FLAG_KEEP_CONNECTION, nullptr, 0));
  // Cleared so that the code checked below can only come from the read.
  SetLastError(0);
  char* reply = ReadReplyOnce(&ex, 0xFFFFFFFFu);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  ReleaseReply(reply);
  CloseServiceRequest(&ex);
}

// Checks how texts found in a reply become last-error codes. Without lastWins the first find
// decides, with it a later find replaces the code, and a reply with no match leaves the last error
// as it was.
TEST(ExamineReply, FirstTextFoundSetsTheCode) {
  struct Case {
    const char* reply;
    BOOL lastWins;
    DWORD expected;
  };
  const ReplyText s3Delete[] = {{"RequestTimeTooSkewed", 1398}, {"does not match", 86}};
  const Case query[] = {
      {"... does not match ... Request has expired ...", FALSE, 86},
      {"Request has expired. Timestamp date is x", FALSE, 1398},
      {"AWS Authentication requires a valid Date or X-Amz-Date header", FALSE, 1398},
      {"<Code>Other</Code> does Not Match", FALSE, 4321},  // the search is case-sensitive
      {"", FALSE, 4321},
  };
  for (const auto& c : query) {
    // Set again for each row: a row without a match must still show 4321, and a code left by the
    // row before could otherwise make the next one pass.
    SetLastError(4321);
    ExamineReply(c.reply, kQueryServiceErrors, 3, c.lastWins);
    EXPECT_EQ(GetLastError(), c.expected) << c.reply;
  }
  SetLastError(0);
  ExamineReply("RequestTimeTooSkewed and does not match", s3Delete, 2, TRUE);
  EXPECT_EQ(GetLastError(), 86u) << "both found: the later one's code stays";
  SetLastError(0);
  // Only the first text is present. The search goes on to the second, and failing to find it does
  // not clear the 1398 already set.
  ExamineReply("RequestTimeTooSkewed", s3Delete, 2, TRUE);
  EXPECT_EQ(GetLastError(), 1398u);
}

}  // namespace
