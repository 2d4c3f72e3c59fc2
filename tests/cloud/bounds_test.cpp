// Exchanges with a misbehaving server on loopback: every reply, however broken, slow or endless,
// gets the same verdict every time and within the bounds of the Internet client's options.
// The test sets the process-wide bounds small (one second) so that each case takes seconds.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud.h"
#include "host/services.h"
#include "platform/inet.h"
#include "platform/lasterror.h"
#include "tests/cloud/support.h"

using namespace cloudtest;

namespace {

const DWORD kNoCode = 4242;  // the last error before the call: no code was set
const double kBoundSeconds = 8;  // far above the one-second bounds, far below ctest's limit

void Send(int fd, const std::string& text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Closes with a reset instead of an orderly end.
void Reset(int fd) {
  linger l = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Waits until the client closes its side, at most `seconds`.
void AwaitClose(int fd, int seconds) {
  char buf[4096];
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0 && recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

// Sends `piece` again and again, every `pause`, until the client goes or `seconds` pass.
void SendWithoutEnd(int fd, const std::string& piece, std::chrono::milliseconds pause,
                    int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) return;
    if (pause.count()) std::this_thread::sleep_for(pause);
  }
}

// A reply that every single-reply operation takes as a success.
const std::string kGoodBody =
    "<R><QueueUrl>http://q/1/q</QueueUrl><TopicArn>arn:aws:sns:t</TopicArn><Body>b</Body>"
    "<MessageId>m-1</MessageId><ReceiptHandle>r-1</ReceiptHandle></R>";

std::string Head(const std::string& status, const std::string& headers) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n";
}

class Bounds : public ::testing::Test {
 protected:
  void SetUp() override {
    Set(INTERNET_OPTION_SEND_TIMEOUT, 1000);
    Set(INTERNET_OPTION_RECEIVE_TIMEOUT, 1000);
    Set(INTERNET_OPTION_LOW_SPEED_LIMIT, 100);
    Set(INTERNET_OPTION_LOW_SPEED_TIME, 1);
    ASSERT_TRUE(SqsOpenQueue("AKIDSCRIPTED00000000", std::string(40, 's').c_str(),
                             "sqs.us-east-1.amazonaws.com", "123456789012", "q", &queue_));
    ASSERT_TRUE(SnsOpenTopic("AKIDSCRIPTED00000000", std::string(40, 's').c_str(),
                             "123456789012", "sns.us-east-1.amazonaws.com", "t", "", &topic_));
    ASSERT_TRUE(S3Open(&bucket_, "AKIDSCRIPTED00000000", std::string(40, 's').c_str(),
                       "s3.amazonaws.com"));
  }
  void TearDown() override {
    SqsCloseQueue(&queue_);
    SnsCloseTopic(&topic_);
    S3Close(&bucket_);
    Set(INTERNET_OPTION_SEND_TIMEOUT, 60000);
    Set(INTERNET_OPTION_RECEIVE_TIMEOUT, 60000);
    Set(INTERNET_OPTION_LOW_SPEED_LIMIT, 64);
    Set(INTERNET_OPTION_LOW_SPEED_TIME, 30);
    Set(INTERNET_OPTION_MAX_REPLY_SIZE, 0);
    EXPECT_EQ(vm::OpenInternetHandleCount(), 0) << "every exchange closed what it opened";
  }
  static void Set(DWORD option, DWORD value) {
    ASSERT_TRUE(InternetSetOptionW(nullptr, option, &value, sizeof value)) << option;
  }

  // One export, its result, its last error and how long it took.
  struct Outcome {
    BOOL result;
    DWORD error;
    double seconds;
  };
  Outcome Run(const std::function<BOOL()>& call) {
    SetLastError(kNoCode);
    auto start = std::chrono::steady_clock::now();
    BOOL result = call();
    DWORD error = GetLastError();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {result, error, seconds};
  }

  // The exports that read one reply, each with its reply size.
  std::vector<std::pair<const char*, std::function<BOOL()>>> SingleReplyExports() {
    return {
        {"SqsGetQueueUrl", [this] { return SqsGetQueueUrl(queue_, out_, sizeof out_); }},
        {"SqsReceiveMessage",
         [this] {
           return SqsReceiveMessage(queue_, 0, 0, 0, body_.data(), id_.data(), receipt_.data());
         }},
        {"SqsSendMessage", [this] { return SqsSendMessage(queue_, "m", 0, out_, sizeof out_); }},
        {"SnsCreateTopic", [this] { return SnsCreateTopic(topic_); }},
    };
  }
  // The exports that stream a reply to a file.
  std::vector<std::pair<const char*, std::function<BOOL()>>> StreamingExports() {
    return {
        {"SqsListQueues", [this] { return SqsListQueues(queue_, "", File("queues.xml")); }},
        {"S3ListBucket",
         [this] {
           INT size = 0;
           return S3ListBucket(bucket_, "/b", File("keys.xml"), &size);
         }},
        {"S3DownloadFile",
         [this] {
           INT received = 0;
           return S3DownloadFile(bucket_, "/b/k", File("down.bin"), 0, &received, nullptr);
         }},
    };
  }
  std::vector<std::pair<const char*, std::function<BOOL()>>> AllExports() {
    auto all = SingleReplyExports();
    for (auto& e : StreamingExports()) all.push_back(e);
    return all;
  }
  const char* File(const char* name) {
    files_.push_back(dir_.File(name));
    unlink(files_.back().c_str());
    return files_.back().c_str();
  }

  SqsQueueHandle* queue_ = nullptr;
  SnsTopicHandle* topic_ = nullptr;
  S3Handle* bucket_ = nullptr;
  char out_[512] = {};
  std::vector<char> body_ = std::vector<char>(kSqsBodyArea), id_ = std::vector<char>(kSqsMessageIdArea),
                    receipt_ = std::vector<char>(kSqsReceiptHandleArea);
  TempDir dir_;
  std::vector<std::string> files_;
};

// A body without end (no length, never closed, as fast as the connection takes it) ends every
// streaming export: the listings at their size limit, the download at the receive bound.
TEST_F(Bounds, AnEndlessBodyEndsEveryStreamingExportWithTheTimeOutError) {
  ScriptedServer server([](int fd, const std::string&, const std::string&) {
    Send(fd, Head("200 OK", ""));
    SendWithoutEnd(fd, std::string(65536, 'x'), std::chrono::milliseconds(0), 20);
  });
  for (auto& e : StreamingExports()) {
    SCOPED_TRACE(e.first);
    Outcome o = Run(e.second);
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.error, DWORD(ERROR_INTERNET_TIMEOUT));
    EXPECT_LT(o.seconds, kBoundSeconds);
  }
  // The listing stopped at its limit, not later.
  EXPECT_LE(ReadFile(files_[0]).size(), size_t(kListingReplyLimit));
}

// A smaller reply limit that the caller set for the whole process holds for the listings: a
// listing within it is whole, one past it ends with the time-out error.
TEST_F(Bounds, AListingPastTheCallersReplyLimitEnds) {
  Set(INTERNET_OPTION_MAX_REPLY_SIZE, 10000);
  for (size_t size : {size_t(9000), size_t(20000)}) {
    SCOPED_TRACE(size);
    ScriptedServer server([size](int fd, const std::string&, const std::string&) {
      ScriptedServer::Reply(fd, "200 OK", std::string(size, 'l'));
    });
    Outcome o = Run([this] { return SqsListQueues(queue_, "", File("queues.xml")); });
    EXPECT_EQ(o.result, size < 10000 ? TRUE : FALSE);
    EXPECT_EQ(o.error, size < 10000 ? kNoCode : DWORD(ERROR_INTERNET_TIMEOUT));
  }
}

// A body of two bytes a second: every export ends at its bound with the time-out error and
// nothing is reported complete, whether the reply declares a length or not.
TEST_F(Bounds, ATricklingBodyEndsEveryExportWithTheTimeOutError) {
  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "declared length" : "no length");
    ScriptedServer server([declared](int fd, const std::string&, const std::string&) {
      Send(fd, Head("200 OK", declared ? "Content-Length: 100000\r\n" : ""));
      SendWithoutEnd(fd, "<R", std::chrono::milliseconds(1000), 20);
    });
    for (auto& e : AllExports()) {
      SCOPED_TRACE(e.first);
      Outcome o = Run(e.second);
      EXPECT_FALSE(o.result);
      EXPECT_EQ(o.error, DWORD(ERROR_INTERNET_TIMEOUT));
      EXPECT_LT(o.seconds, kBoundSeconds);
    }
  }
}

// A reply cut short gives every export 0 with 12030, whether the cut had happened by the time
// the status was read (all in one piece) or only afterwards (a pause before the body).
TEST_F(Bounds, AReplyCutShortIsAFailedExchangeEveryTime) {
  struct Cut {
    const char* name;
    std::string head;
    std::string body;
  };
  const std::vector<Cut> cuts = {
      {"declared length not met", Head("200 OK", "Content-Length: 3000\r\n"), kGoodBody},
      {"chunked, cut after one chunk", Head("200 OK", "Transfer-Encoding: chunked\r\n"),
       "10\r\n" + kGoodBody.substr(0, 16) + "\r\n"},
  };
  for (const Cut& cut : cuts) {
    for (int pauseMs : {0, 300}) {
      SCOPED_TRACE(std::string(cut.name) + (pauseMs ? ", body after a pause" : ", one piece"));
      ScriptedServer server([&](int fd, const std::string&, const std::string&) {
        if (pauseMs == 0) {
          Send(fd, cut.head + cut.body);
        } else {
          Send(fd, cut.head);
          std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
          Send(fd, cut.body);
        }
        shutdown(fd, SHUT_WR);
        AwaitClose(fd, 5);
      });
      for (auto& e : AllExports()) {
        SCOPED_TRACE(e.first);
        Outcome o = Run(e.second);
        EXPECT_FALSE(o.result);
        EXPECT_EQ(o.error, DWORD(ERROR_INTERNET_CONNECTION_ABORTED));
      }
    }
  }
}

// The faults of a hostile or broken server, each against one export of every kind: a reply
// read once, a listing streamed to a file and a download. Each answers 0 or 1 with the error
// code stated (kNoCode: none set), within the bound.
TEST_F(Bounds, FaultTable) {
  struct Verdict {
    BOOL result;
    DWORD error;
  };
  struct Case {
    const char* name;
    std::function<void(int fd)> serve;
    Verdict single, listing, download;
  };
  const Verdict kOk = {TRUE, kNoCode};
  const Verdict kAborted = {FALSE, ERROR_INTERNET_CONNECTION_ABORTED};
  const Verdict kTimeOut = {FALSE, ERROR_INTERNET_TIMEOUT};
  const Verdict kNoCodeFailure = {FALSE, kNoCode};
  const std::string good = Head("200 OK", "Content-Length: " + std::to_string(kGoodBody.size()) +
                                              "\r\n") +
                           kGoodBody;
  const std::vector<Case> cases = {
      {"a good reply", [&](int fd) { Send(fd, good); }, kOk, kOk, kOk},
      {"reset at once", [](int fd) { Reset(fd); }, kAborted, kAborted, kAborted},
      {"reset in the middle of the headers",
       [](int fd) {
         Send(fd, "HTTP/1.1 200 OK\r\nContent-Le");
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         Reset(fd);
       },
       kAborted, kAborted, kAborted},
      {"closed after the headers",
       [](int fd) { Send(fd, Head("200 OK", "Content-Length: 500\r\n")); }, kAborted, kAborted,
       kAborted},
      {"a length longer than the body, then silence",
       [&](int fd) {
         Send(fd, Head("200 OK", "Content-Length: 100000\r\n") + kGoodBody);
         AwaitClose(fd, 5);
       },
       // The single read waits for its whole count: the receive bound ends it.
       kTimeOut, kTimeOut, kTimeOut},
      {"a length shorter than the body",
       [&](int fd) {
         Send(fd, Head("200 OK", "Content-Length: 10\r\n") + kGoodBody);
       },
       // Ten bytes hold none of the texts; the listing and the download take those ten.
       kNoCodeFailure, kOk, kOk},
      {"a huge header line",
       [](int fd) {
         Send(fd, "HTTP/1.1 200 OK\r\nX-Big: " + std::string(300000, 'h') + "\r\n\r\n");
       },
       kAborted, kAborted, kAborted},
      {"headers without end",
       [](int fd) {
         Send(fd, "HTTP/1.1 200 OK\r\n");
         SendWithoutEnd(fd, "X-More: yes\r\n", std::chrono::milliseconds(1), 20);
       },
       // The send bound covers the reply's headers.
       kTimeOut, kTimeOut, kTimeOut},
      {"a silent server", [](int fd) { AwaitClose(fd, 10); }, kTimeOut, kTimeOut, kTimeOut},
      {"a junk status line", [](int fd) { Send(fd, "JUNK 200\r\n\r\n<R/>"); }, kAborted, kAborted,
       kAborted},
      {"100-continue before the reply",
       [&](int fd) { Send(fd, "HTTP/1.1 100 Continue\r\n\r\n" + good); }, kOk, kOk, kOk},
      {"a server failure",
       [](int fd) {
         ScriptedServer::Reply(fd, "500 Internal Server Error", "<Error>InternalError</Error>");
       },
       // S3's bucket listing takes no error text for a listing.
       kNoCodeFailure, kNoCodeFailure, kNoCodeFailure},
      {"a server failure naming a bad signature",
       [](int fd) {
         ScriptedServer::Reply(fd, "503 Slow Down", "<Message>... does not match ...</Message>");
       },
       {FALSE, ERROR_INVALID_PASSWORD}, {FALSE, ERROR_INVALID_PASSWORD},
       {FALSE, ERROR_INVALID_PASSWORD}},
      {"bad XML",
       [](int fd) { ScriptedServer::Reply(fd, "200 OK", "<R><QueueUrl>http://q<MessageId"); },
       kNoCodeFailure, kOk, kOk},
      {"no tags at all", [](int fd) { ScriptedServer::Reply(fd, "200 OK", "nothing here"); },
       kNoCodeFailure, kOk, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](int fd, const std::string&, const std::string&) { c.serve(fd); });
    struct Probe {
      const char* name;
      std::function<BOOL()> call;
      Verdict expected;
    };
    const std::vector<Probe> probes = {
        {"SqsGetQueueUrl", [this] { return SqsGetQueueUrl(queue_, out_, sizeof out_); }, c.single},
        {"SqsListQueues", [this] { return SqsListQueues(queue_, "", File("queues.xml")); },
         c.listing},
        {"S3DownloadFile",
         [this] {
           INT received = 0;
           return S3DownloadFile(bucket_, "/b/k", File("down.bin"), 0, &received, nullptr);
         },
         c.download},
    };
    for (const Probe& p : probes) {
      SCOPED_TRACE(p.name);
      Outcome o = Run(p.call);
      EXPECT_EQ(o.result, p.expected.result);
      EXPECT_EQ(o.error, p.expected.error);
      EXPECT_LT(o.seconds, kBoundSeconds);
    }
  }
}

// A server that refuses an upload answers as soon as it has the request's head and closes
// without reading the body: the client reads that answer before it judges the failed send, so
// the reply's text selects the code on every run.
TEST_F(Bounds, AnUploadAnsweredEarlyTakesItsCodeFromTheReplyEveryTime) {
  std::string local = dir_.File("up.bin");
  WriteFile(local, Pattern(2 << 20));
  ScriptedServer server([](int fd, const std::string&, const std::string&) {
    ScriptedServer::Reply(fd, "403 Forbidden", "<Error><Message>... does not match ...</Message>");
    Reset(fd);
  });
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE(run);
    DWORD remaining = 0;
    Outcome o = Run([&] {
      return S3UploadFile(bucket_, local.c_str(), 2 << 20, "/b/k", &remaining, nullptr);
    });
    ASSERT_FALSE(o.result);
    ASSERT_EQ(o.error, DWORD(ERROR_INVALID_PASSWORD));
  }
}

TEST(InternetOptions, DefaultsAreStatedAndInheritedByEveryHandle) {
  struct Option {
    DWORD option;
    DWORD value;
  };
  const Option defaults[] = {{INTERNET_OPTION_CONNECT_TIMEOUT, 60000},
                             {INTERNET_OPTION_SEND_TIMEOUT, 60000},
                             {INTERNET_OPTION_RECEIVE_TIMEOUT, 60000},
                             {INTERNET_OPTION_LOW_SPEED_LIMIT, 64},
                             {INTERNET_OPTION_LOW_SPEED_TIME, 30},
                             {INTERNET_OPTION_MAX_REPLY_SIZE, 0}};
  for (const Option& d : defaults) {
    DWORD value = 0xDEAD, size = sizeof value;
    ASSERT_TRUE(InternetQueryOptionW(nullptr, d.option, &value, &size)) << d.option;
    EXPECT_EQ(value, d.value) << d.option;
  }
  DWORD receive = 1234;
  ASSERT_TRUE(InternetSetOptionW(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, 4));
  HINTERNET root = InternetOpenW(u"agent", 0, nullptr, nullptr, 0);
  receive = 60000;
  ASSERT_TRUE(InternetSetOptionW(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, 4));
  DWORD value = 0, size = sizeof value;
  ASSERT_TRUE(InternetQueryOptionW(root, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, &size));
  EXPECT_EQ(value, 1234u) << "a handle keeps what held when it was opened";
  HINTERNET connection = InternetConnectA(root, "h", 80, nullptr, nullptr, 3, 0, 0);
  ASSERT_TRUE(InternetQueryOptionW(connection, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, &size));
  EXPECT_EQ(value, 1234u) << "and hands it on";
  EXPECT_FALSE(InternetSetOptionW(root, 99, &value, 4));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_INVALID_OPTION));
  EXPECT_FALSE(InternetSetOptionW(root, INTERNET_OPTION_SEND_TIMEOUT, &value, 2));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  InternetCloseHandle(connection);
  InternetCloseHandle(root);
}

}  // namespace
