// S3 operations against the local endpoint (signatures verified by an independent signer) and,
// for replies the endpoint never gives, against a scripted loopback server.
#include "cloud/exports.h"
#include "host/services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cloud/exports.h"
#include "platform/lasterror.h"
#include "tests/cloud/support.h"

using namespace cloudtest;

namespace {

const char kHost[] = "s3.amazonaws.com";

// Every progress call of the last transfer.
std::vector<std::pair<INT, INT>> g_calls;
void Record(INT done, INT total) { g_calls.emplace_back(done, total); }

class S3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_SKIP_WITHOUT_PEER();
    ASSERT_TRUE(test::Endpoint().Use()) << "the local endpoint is not running (KV_ENDPOINT_STATE)";
    ASSERT_TRUE(S3Open(&handle_, KeyId(), Secret(), kHost));
    bucket_ = "/kv-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (auto& c : bucket_) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(S3MakeDirectory(handle_, bucket_.c_str())) << GetLastError();
  }
  void TearDown() override {
    if (handle_) S3Close(&handle_);
    EXPECT_EQ(vm::OpenInternetHandleCount(), 0) << "every operation closes what it opened";
  }
  // Lists the bucket into a fresh file and enumerates it.
  std::vector<std::string> Keys() {
    std::string list = dir_.File("keys.xml");
    unlink(list.c_str());
    INT size = 0;
    EXPECT_TRUE(S3ListBucket(handle_, bucket_.c_str(), list.c_str(), &size));
    std::vector<std::string> keys;
    char out[512];
    DWORD cursor = 0;
    while (
        FindFirstFileInBucket(list.c_str(), static_cast<DWORD>(size), out, sizeof out, &cursor) &&
        out[0]) {
      keys.push_back(out);
    }
    return keys;
  }
  BOOL Upload(const std::string& local, DWORD length, const std::string& key, DWORD* remaining) {
    g_calls.clear();
    return S3UploadFile(handle_, local.c_str(), length, (bucket_ + "/" + key).c_str(), remaining,
                        Record);
  }

  S3Handle* handle_ = nullptr;
  std::string bucket_;
  TempDir dir_;
};

TEST_F(S3Test, UploadListDownloadDeleteAndRemove) {
  const std::string content = Pattern(250000);
  std::string local = dir_.File("up.bin");
  WriteFile(local, content);
  DWORD remaining = 0;
  ASSERT_TRUE(Upload(local, content.size(), "photos/a.bin", &remaining)) << GetLastError();
  EXPECT_EQ(Keys(), (std::vector<std::string>{"photos/a.bin:250000\r\n"}));

  // The download appends: what the file held stays in front.
  std::string down = dir_.File("down.bin");
  WriteFile(down, "old content|");
  INT received = -1;
  g_calls.clear();
  ASSERT_TRUE(S3DownloadFile(handle_, (bucket_ + "/photos/a.bin").c_str(), down.c_str(), 777,
                             &received, Record));
  EXPECT_EQ(ReadFile(down), "old content|" + content);
  EXPECT_EQ(received, 250000);
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls.back(), std::make_pair(INT(250000), INT(777)))
      << "the caller's total is passed on";

  // All buckets: this one is among them.
  std::string all = dir_.File("buckets.xml");
  INT size = 0;
  ASSERT_TRUE(S3ListAllBuckets(handle_, 12345, all.c_str(), &size));
  EXPECT_EQ(size, static_cast<INT>(ReadFile(all).size()));
  bool found = false;
  char out[256];
  DWORD cursor = 0;
  while (FindFirstBucket(all.c_str(), static_cast<DWORD>(size), out, sizeof out, &cursor) &&
         out[0]) {
    if (std::string(out).rfind(bucket_.substr(1) + ":", 0) == 0) found = true;
  }
  EXPECT_TRUE(found);

  // A bucket with a key cannot be removed.
  SetLastError(0);
  EXPECT_FALSE(S3RemoveDirectory(handle_, bucket_.c_str()));
  EXPECT_EQ(GetLastError(), 145u);
  ASSERT_TRUE(S3DeleteFile(handle_, (bucket_ + "/photos/a.bin").c_str()));
  SetLastError(0);
  EXPECT_FALSE(S3DownloadFile(handle_, (bucket_ + "/photos/a.bin").c_str(), down.c_str(), 0,
                              &received, nullptr));
  EXPECT_EQ(GetLastError(), 2u) << "a missing key";
  EXPECT_TRUE(S3RemoveDirectory(handle_, bucket_.c_str()));

  // The bucket is gone: its listing is refused with 267 and the file is not touched.
  std::string list = dir_.File("gone.xml");
  WriteFile(list, "kept");
  SetLastError(0);
  EXPECT_FALSE(S3ListBucket(handle_, bucket_.c_str(), list.c_str(), &size));
  EXPECT_EQ(GetLastError(), 267u);
  EXPECT_EQ(ReadFile(list), "kept");
  bucket_.clear();
}

// Pieces of 102400 bytes: the callback after each, the pointer after each but the last.
TEST_F(S3Test, UploadPiecesCallbacksAndPointerStores) {
  struct Case {
    DWORD size;
    std::vector<std::pair<INT, INT>> calls;
    DWORD pointer;  // what the remaining pointer holds afterwards (it starts at 0xDEAD)
  };
  const std::vector<Case> cases = {
      {1, {{1, 1}}, 0xDEAD},
      {102400, {{102400, 102400}}, 0xDEAD},
      {102401, {{102400, 102401}, {102401, 102401}}, 1},
      {204801, {{102400, 204801}, {204800, 204801}, {204801, 204801}}, 1},
  };
  size_t before = Endpoint::Count();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string content = Pattern(c.size, c.size);
    std::string local = dir_.File("p.bin");
    WriteFile(local, content);
    DWORD remaining = 0xDEAD;
    ASSERT_TRUE(Upload(local, c.size, "k" + std::to_string(c.size), &remaining));
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(remaining, c.pointer);
    std::string down = dir_.File("p.down");
    unlink(down.c_str());
    INT received = 0;
    ASSERT_TRUE(S3DownloadFile(handle_, (bucket_ + "/k" + std::to_string(c.size)).c_str(),
                               down.c_str(), 0, &received, nullptr));
    EXPECT_TRUE(ReadFile(down) == content);
  }
  // On the wire: the declared length, the date line and the authorization line, and no header
  // that would stall the upload.
  auto log = Endpoint::Since(before);
  int puts = 0;
  for (const auto& r : log) {
    if (r.line.rfind("PUT ", 0) != 0 || r.line.find(bucket_ + "/k") == std::string::npos) continue;
    ++puts;
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.bodyLength));
    EXPECT_EQ(r.Header("Authorization").rfind(std::string("AWS ") + KeyId() + ":", 0), 0u);
    EXPECT_EQ(r.Header("Date").size(), 31u);
    EXPECT_EQ(r.Header("Expect"), "");
  }
  EXPECT_EQ(puts, 4);
}

TEST_F(S3Test, PathsAreSentAsTheyWereSigned) {
  // A space, and characters that would otherwise end the path or start a query.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"a b.txt", "/a%20b.txt"},
      {"q?x=1&y#z", "/q%3Fx%3D1%26y%23z"},
      {"caf\xc3\xa9~.-_", "/caf%C3%A9~.-_"},
  };
  std::string local = dir_.File("s.bin");
  WriteFile(local, "spaced");
  for (const auto& k : keys) {
    SCOPED_TRACE(k.first);
    size_t before = Endpoint::Count();
    DWORD remaining = 0;
    ASSERT_TRUE(Upload(local, 6, k.first, &remaining)) << GetLastError();
    int seen = 0;
    for (const auto& r : Endpoint::Since(before)) {
      if (r.line.find(bucket_ + "/") != std::string::npos) {
        ++seen;
        EXPECT_NE(r.line.find(bucket_ + k.second + " HTTP/1.1"), std::string::npos) << r.line;
      }
    }
    EXPECT_EQ(seen, 1);
  }
  std::vector<std::string> listed = Keys();
  EXPECT_EQ(listed.size(), keys.size());
  for (const auto& k : keys) {
    std::string down = dir_.File("s.down");
    unlink(down.c_str());
    INT received = 0;
    ASSERT_TRUE(S3DownloadFile(handle_, (bucket_ + "/" + k.first).c_str(), down.c_str(), 0,
                               &received, nullptr));
    EXPECT_EQ(ReadFile(down), "spaced");
    ASSERT_TRUE(S3DeleteFile(handle_, (bucket_ + "/" + k.first).c_str()));
  }
}

TEST_F(S3Test, ArgumentFaultsGive87AndSendNothing) {
  std::string local = dir_.File("v.bin");
  WriteFile(local, "x");
  const std::string key = bucket_ + "/k";
  DWORD remaining = 0;
  INT n = 0;
  const std::vector<std::pair<const char*, std::function<BOOL()>>> cases = {
      {"upload length 0",
       [&] { return S3UploadFile(handle_, local.c_str(), 0, key.c_str(), &remaining, nullptr); }},
      {"upload no pointer",
       [&] { return S3UploadFile(handle_, local.c_str(), 1, key.c_str(), nullptr, nullptr); }},
      {"upload empty file name",
       [&] { return S3UploadFile(handle_, "", 1, key.c_str(), &remaining, nullptr); }},
      {"upload empty path",
       [&] { return S3UploadFile(handle_, local.c_str(), 1, "", &remaining, nullptr); }},
      {"upload no handle",
       [&] { return S3UploadFile(nullptr, local.c_str(), 1, key.c_str(), &remaining, nullptr); }},
      {"download empty path",
       [&] { return S3DownloadFile(handle_, "", local.c_str(), 0, &n, nullptr); }},
      {"download no file",
       [&] { return S3DownloadFile(handle_, key.c_str(), nullptr, 0, &n, nullptr); }},
      {"download no counter",
       [&] { return S3DownloadFile(handle_, key.c_str(), local.c_str(), 0, nullptr, nullptr); }},
      {"delete empty path", [&] { return S3DeleteFile(handle_, ""); }},
      {"remove no path", [&] { return S3RemoveDirectory(handle_, nullptr); }},
      {"make no handle", [&] { return S3MakeDirectory(nullptr, "/b"); }},
      {"list no size",
       [&] { return S3ListBucket(handle_, bucket_.c_str(), local.c_str(), nullptr); }},
      {"list empty file", [&] { return S3ListBucket(handle_, bucket_.c_str(), "", &n); }},
      {"list all no size", [&] { return S3ListAllBuckets(handle_, 0, local.c_str(), nullptr); }},
      {"path over 1024",
       [&] {
         return S3DeleteFile(handle_,
                             (bucket_ + "/" + std::string(1024 - bucket_.size(), 'k')).c_str());
       }},
      {"encoded path over 1023",
       [&] { return S3DeleteFile(handle_, (bucket_ + "/" + std::string(400, ' ')).c_str()); }},
  };
  size_t before = Endpoint::Count();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    SetLastError(0);
    EXPECT_FALSE(c.second());
    EXPECT_EQ(GetLastError(), 87u);
  }
  for (const auto& r : Endpoint::Since(before)) {
    EXPECT_EQ(r.line.find(bucket_), std::string::npos) << "sent: " << r.line;
  }
  EXPECT_EQ(ReadFile(local), "x");
}

TEST_F(S3Test, UploadOfMissingOrReadOnlyFileGives2) {
  std::string ro = dir_.File("ro.bin");
  WriteFile(ro, "read only");
  chmod(ro.c_str(), 0444);
  // A folder cannot be opened for reading and writing either, not even by root.
  const std::string folder = dir_.File("folder");
  mkdir(folder.c_str(), 0755);
  DWORD remaining = 0;
  for (const std::string& f : {dir_.File("absent.bin"), ro, folder}) {
    SCOPED_TRACE(f);
    if (f == ro && geteuid() == 0) continue;  // root opens a read-only file for writing
    SetLastError(0);
    EXPECT_FALSE(Upload(f, 9, "k", &remaining));
    EXPECT_EQ(GetLastError(), 2u);
  }
  EXPECT_EQ(Keys(), std::vector<std::string>{}) << "nothing was stored";
}

TEST_F(S3Test, WrongSecretGives86) {
  S3Handle* bad = nullptr;
  std::string wrong = std::string(Secret());
  wrong[0] = wrong[0] == 'x' ? 'y' : 'x';
  ASSERT_TRUE(S3Open(&bad, KeyId(), wrong.c_str(), kHost));
  std::string local = dir_.File("w.bin");
  WriteFile(local, "w");
  DWORD remaining = 0;
  INT n = 0;
  const std::vector<std::pair<const char*, std::function<BOOL()>>> cases = {
      {"make", [&] { return S3MakeDirectory(bad, "/kv-never-made"); }},
      {"upload",
       [&] {
         return S3UploadFile(bad, local.c_str(), 1, (bucket_ + "/k").c_str(), &remaining, nullptr);
       }},
      {"download",
       [&] {
         return S3DownloadFile(bad, (bucket_ + "/k").c_str(), local.c_str(), 0, &n, nullptr);
       }},
      {"delete", [&] { return S3DeleteFile(bad, (bucket_ + "/k").c_str()); }},
      {"remove", [&] { return S3RemoveDirectory(bad, bucket_.c_str()); }},
      {"list all", [&] { return S3ListAllBuckets(bad, 0, dir_.File("l.xml").c_str(), &n); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    SetLastError(0);
    EXPECT_FALSE(c.second());
    EXPECT_EQ(GetLastError(), 86u);
  }
  EXPECT_EQ(ReadFile(local), "w");
  S3Close(&bad);
}

// ---- replies that only a scripted server gives ----

class S3ScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(S3Open(&handle_, "AKIDSCRIPTED00000000", std::string(40, 's').c_str(), kHost));
  }
  void TearDown() override {
    S3Close(&handle_);
    EXPECT_EQ(vm::OpenInternetHandleCount(), 0) << "every operation closes what it opened";
  }
  S3Handle* handle_ = nullptr;
  TempDir dir_;
};

TEST_F(S3ScriptedTest, StatusDecidesEachOperation) {
  struct Case {
    const char* name;
    std::string status, body;
    std::function<BOOL(S3Handle*, const std::string& file)> call;
    BOOL result;
    DWORD error;       // expected last error when the result is 0 (0xFFFF: unchanged)
    std::string file;  // what the listing file holds afterwards (it starts as "old|")
  };
  const std::string skew =
      "<Error><Code>RequestTimeTooSkewed</Code><Message>The difference between the "
      "request time and the current time is too large.</Message>"
      "<MaxAllowedSkewMilliseconds>900000</MaxAllowedSkewMilliseconds>"
      "<Code2>does not match</Code2></Error>";
  INT n = 0;
  const std::vector<Case> cases = {
      {"delete answered 200", "200 OK", "",
       [](S3Handle* h, const std::string&) { return S3DeleteFile(h, "/b/k"); }, FALSE, 0xFFFF,
       "old|"},
      {"delete answered 204", "204 No Content", "",
       [](S3Handle* h, const std::string&) { return S3DeleteFile(h, "/b/k"); }, TRUE, 0, "old|"},
      {"delete: both texts, the later code stays", "403 Forbidden", skew,
       [](S3Handle* h, const std::string&) { return S3DeleteFile(h, "/b/k"); }, FALSE, 86, "old|"},
      {"remove answered 200", "200 OK", "",
       [](S3Handle* h, const std::string&) { return S3RemoveDirectory(h, "/b"); }, FALSE, 0xFFFF,
       "old|"},
      {"make: skew", "403 Forbidden",
       "<MaxAllowedSkewMilliseconds>900000</MaxAllowedSkewMilliseconds>",
       [](S3Handle* h, const std::string&) { return S3MakeDirectory(h, "/b"); }, FALSE, 1398,
       "old|"},
      {"make: date", "403 Forbidden",
       "AWS authentication requires a valid Date or x-amz-date header",
       [](S3Handle* h, const std::string&) { return S3MakeDirectory(h, "/b"); }, FALSE, 1901,
       "old|"},
      {"list answered 301", "301 Moved Permanently", "<Error>moved</Error>",
       [&](S3Handle* h, const std::string& f) { return S3ListBucket(h, "/b", f.c_str(), &n); },
       TRUE, 0, "old|<Error>moved</Error>"},
      {"list answered 404", "404 Not Found", "<Error>none</Error>",
       [&](S3Handle* h, const std::string& f) { return S3ListBucket(h, "/b", f.c_str(), &n); },
       FALSE, 267, "old|"},
      {"list answered 500", "500 Internal Server Error", "<Error>busy</Error>",
       [&](S3Handle* h, const std::string& f) { return S3ListBucket(h, "/b", f.c_str(), &n); },
       FALSE, 58, "old|"},
      {"list all: skew", "403 Forbidden", skew,
       [&](S3Handle* h, const std::string& f) { return S3ListAllBuckets(h, 0, f.c_str(), &n); },
       FALSE, 1398, "old|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](int fd, const std::string&, const std::string&) {
      ScriptedServer::Reply(fd, c.status, c.body);
    });
    std::string file = dir_.File("list.xml");
    WriteFile(file, "old|");
    SetLastError(0xFFFF);
    EXPECT_EQ(c.call(handle_, file), c.result);
    if (!c.result) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(ReadFile(file), c.file);
  }
}

TEST_F(S3ScriptedTest, RequestLineCannotBeChangedByThePath) {
  std::vector<std::string> heads;
  {
    ScriptedServer server([](int fd, const std::string&, const std::string&) {
      ScriptedServer::Reply(fd, "204 No Content", "");
    });
    EXPECT_TRUE(S3DeleteFile(handle_, "/b/k HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /other"));
    heads = server.Heads();
  }
  ASSERT_EQ(heads.size(), 1u);
  std::string line = heads[0].substr(0, heads[0].find("\r\n"));
  EXPECT_EQ(line,
            "DELETE "
            "http://s3.amazonaws.com/b/k%20HTTP/1.1%0D%0AX-Injected%3A%201%0D%0A%0D%0AGET%20/other "
            "HTTP/1.1");
  EXPECT_EQ(heads[0].find("X-Injected:"), std::string::npos);
}

// A file shorter than the declared length, or a peer that stops taking the body: the call ends at
// once with 0 and the peer sees the connection end instead of waiting for the rest of the body.
TEST_F(S3ScriptedTest, BrokenUploadEndsTheRequestAtOnce) {
  std::string local = dir_.File("short.bin");
  WriteFile(local, Pattern(150000));
  size_t bodySeen = 0;
  long declared = -1;
  int connections = 0;
  {
    ScriptedServer server([&](int fd, const std::string& head, const std::string& early) {
      declared = ScriptedServer::ContentLength(head);
      // Blocks until the body is complete or the client ends the connection.
      bodySeen =
          early.size() + ScriptedServer::ReadBody(fd, static_cast<size_t>(declared) - early.size());
      if (bodySeen == static_cast<size_t>(declared)) ScriptedServer::Reply(fd, "200 OK", "");
    });
    DWORD remaining = 0;
    SetLastError(0);
    EXPECT_FALSE(S3UploadFile(handle_, local.c_str(), 300000, "/b/k", &remaining, nullptr));
    EXPECT_EQ(GetLastError(), 38u) << "the local file ended early";
    EXPECT_EQ(remaining, 300000u - 102400u) << "the first piece went out";
    connections = server.connections();
  }
  // The aborted request may end before its head reached the server; if it did reach it, the
  // server saw the declared length and the connection end short of it.
  if (connections > 0 && declared >= 0) {
    EXPECT_EQ(declared, 300000);
    EXPECT_LT(bodySeen, 300000u);
  }

  // The peer reads the head and closes: the writes fail, and so does the call.
  std::string big = dir_.File("big.bin");
  WriteFile(big, Pattern(4 << 20));
  {
    ScriptedServer server(
        [](int fd, const std::string&, const std::string&) { shutdown(fd, SHUT_RDWR); });
    DWORD remaining = 0;
    EXPECT_FALSE(S3UploadFile(handle_, big.c_str(), 4 << 20, "/b/k", &remaining, nullptr));
  }
}

// A service that refuses an upload answers as soon as it has the request head, before the body:
// the call still ends at once, and the refusal's text selects the code as for a small upload.
TEST_F(S3ScriptedTest, UploadAnsweredBeforeItsBodyTakesTheCodeFromTheReply) {
  std::string local = dir_.File("big.bin");
  WriteFile(local, Pattern(3 << 20));
  struct Case {
    const char* name;
    std::string body;
    bool drain;  // the server reads the rest of the body after its answer, or closes
    DWORD error;
  };
  const std::vector<Case> cases = {
      {"signature, drained", "<Error><Message>... does not match ...</Message></Error>", true, 86},
      {"signature, closed", "<Error><Message>... does not match ...</Message></Error>", false, 86},
      {"skew", "<MaxAllowedSkewMilliseconds>900000</MaxAllowedSkewMilliseconds>", true, 1398},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](int fd, const std::string&, const std::string&) {
      ScriptedServer::Reply(fd, "403 Forbidden", c.body);
      if (c.drain) ScriptedServer::ReadBody(fd, 4 << 20);
    });
    DWORD remaining = 0;
    SetLastError(0);
    EXPECT_FALSE(S3UploadFile(handle_, local.c_str(), 3 << 20, "/b/k", &remaining, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(S3ScriptedTest, FailedWriteToTheLocalFileGivesZero) {
  if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string body = Pattern(300000);
  ScriptedServer server([&](int fd, const std::string&, const std::string&) {
    ScriptedServer::Reply(fd, "200 OK", body);
  });
  INT received = 0, size = 0;
  EXPECT_FALSE(S3DownloadFile(handle_, "/b/k", "/dev/full", 0, &received, nullptr));
  EXPECT_FALSE(S3ListBucket(handle_, "/b", "/dev/full", &size));
  EXPECT_FALSE(S3ListAllBuckets(handle_, 0, "/dev/full", &size));
}

}  // namespace

namespace {

// A reply that breaks off before its declared length is no complete download or listing. The
// server breaks the connection once the client has taken the first piece (the download's progress
// callback says so), or after a pause for the listings, which have no callback.
std::atomic<bool> g_firstPiece{false};
void FirstPiece(INT, INT) { g_firstPiece = true; }

TEST_F(S3ScriptedTest, ReplyBrokenOffGivesZero) {
  ScriptedServer server([](int fd, const std::string& head, const std::string&) {
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\nConnection: close\r\n\r\n";
    reply += std::string(150000, 'p');
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    bool download = head.find("GET http://s3.amazonaws.com/b/k ") == 0;
    for (int i = 0; i < 100 && !(download && g_firstPiece); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(download ? 100 : 5));
    }
  });
  const std::string down = dir_.File("down.bin"), list = dir_.File("list.xml");
  INT received = 0, size = 0;
  g_firstPiece = false;
  EXPECT_FALSE(S3DownloadFile(handle_, "/b/k", down.c_str(), 0, &received, FirstPiece));
  EXPECT_TRUE(g_firstPiece);
  EXPECT_EQ(received, 150000) << "the count shows what did arrive";
  EXPECT_EQ(ReadFile(down).size(), 150000u);
  EXPECT_FALSE(S3ListBucket(handle_, "/b", list.c_str(), &size));
  EXPECT_FALSE(S3ListAllBuckets(handle_, 0, list.c_str(), &size));
}

// A download past 2 GiB: the received count is a 32-bit value; counting the bytes must not
// overflow a signed integer on the way (the count wraps as the 32-bit value it is).
TEST_F(S3ScriptedTest, DownloadPastTwoGibibytesCountsWithoutOverflow) {
  const uint64_t total = (uint64_t(1) << 31) + 100000;
  ScriptedServer server([&](int fd, const std::string&, const std::string&) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) +
                       "\r\nConnection: close\r\n\r\n";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::vector<char> piece(1 << 20, 'z');
    for (uint64_t sent = 0; sent < total;) {
      ssize_t n = send(fd, piece.data(), std::min<uint64_t>(piece.size(), total - sent),
                       MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<uint64_t>(n);
    }
  });
  INT received = 0;
  ASSERT_TRUE(S3DownloadFile(handle_, "/b/k", "/dev/null", 0, &received, nullptr));
  EXPECT_EQ(static_cast<uint32_t>(received), static_cast<uint32_t>(total));
}

}  // namespace
