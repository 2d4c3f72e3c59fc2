// Enumeration of listing files: entries in file order across appended replies, the cursor's step
// and reset, windows and their edges, cut texts, argument checks, and that out is never overrun.
#include "cloud/exports.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/lasterror.h"

namespace {

// Writes small listing files into a temporary directory and reads them back through the five find
// exports. Adapters give the exports one argument order, so the same tables can run over each of
// them. A find call searches a window of the file at the cursor, moves the cursor past the start
// of the entry it found and copies the entry's text to out; Walk repeats this to the end. The
// fixture records each file it writes, and TearDown removes them all.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a literal.
    char tmpl[] = "/tmp/kv_listing_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The files go first, since rmdir removes only an empty directory.
    for (const auto& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  // Writes a listing file and returns its name.
  std::string Write(const std::string& content) {
    // The count of files written so far makes the name unique within the test.
    std::string name = dir_ + "/list" + std::to_string(files_.size()) + ".xml";
    // The stream is a temporary, closed at the end of this statement, so the content is on file
    // before a find call reads it. Binary mode keeps offsets in the string equal to offsets in the
    // file, which the cursor checks rely on.
    std::ofstream(name, std::ios::binary) << content;
    files_.push_back(name);
    return name;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

// The exports in one shape: (file, size, out, outSize, cursor), whatever their argument order.
using FindFn = std::function<BOOL(LPCSTR, DWORD, LPSTR, DWORD, DWORD*)>;
// The queue, topic and subscription exports take the file size last, while the two bucket exports
// take it second. The adapter hides that difference from the tables.
const FindFn kFindQueue = [](LPCSTR f, DWORD s, LPSTR o, DWORD n, DWORD* c) {
  return SqsFindQueue(f, o, n, c, s);
};
const FindFn kFindTopic = [](LPCSTR f, DWORD s, LPSTR o, DWORD n, DWORD* c) {
  return SnsFindTopic(f, o, n, c, s);
};
const FindFn kFindSubscription = [](LPCSTR f, DWORD s, LPSTR o, DWORD n, DWORD* c) {
  return SnsFindSubscriptions(f, o, n, c, s);
};
const FindFn kFindKey = [](LPCSTR f, DWORD s, LPSTR o, DWORD n, DWORD* c) {
  return FindFirstFileInBucket(f, s, o, n, c);
};
const FindFn kFindBucket = [](LPCSTR f, DWORD s, LPSTR o, DWORD n, DWORD* c) {
  return FindFirstBucket(f, s, o, n, c);
};

std::string QueuesReply(const std::vector<std::string>& urls) {
  std::string x = "<?xml version=\"1.0\"?><ListQueuesResponse><ListQueuesResult>";
  for (const auto& u : urls) x += "<QueueUrl>" + u + "</QueueUrl>";
  return x +
         "</ListQueuesResult><ResponseMetadata><RequestId>7a62c49f-347e-4fc4-9331-6e8e7a96aa73"
         "</RequestId></ResponseMetadata></ListQueuesResponse>\n";
}

// Walks a file as a typical caller does: while the result is 1 and out is not empty.
std::vector<std::string> Walk(const FindFn& find, const std::string& file, DWORD outSize = 512) {
  // Each call gets the cursor that the call before left, so the entries come out in file order.
  // Starting from 0 covers the whole file.
  std::vector<std::string> entries;
  DWORD size = 0;
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  // Opened at its end, the stream's position is the file's size.
  size = static_cast<DWORD>(in.tellg());
  DWORD cursor = 0;
  std::vector<char> out(outSize);
  // The bound ends the walk even if the cursor stops moving; the surplus entries then fail the
  // comparison instead of hanging the test.
  for (int guard = 0; guard < 1000; ++guard) {
    // Two endings are possible: a zero result when no entry is left, and a result of 1 with an
    // empty out when the cursor lies past the data.
    if (!find(file.c_str(), size, out.data(), outSize, &cursor) || out[0] == '\0') break;
    entries.push_back(out.data());
  }
  return entries;
}

// The file holds two complete XML documents one after the other, which is not a well-formed
// document as a whole. The walk must pass the end of the first reply and its metadata to reach the
// third address.
TEST_F(ListingTest, TwoAppendedRepliesEnumerateInFileOrder) {
  const std::string a = "https://sqs.us-east-1.amazonaws.com/123456789012/alpha";
  const std::string b = "https://sqs.us-east-1.amazonaws.com/123456789012/beta";
  const std::string c = "https://sqs.us-east-1.amazonaws.com/123456789012/gamma";
  std::string file = Write(QueuesReply({a, b}) + QueuesReply({c}));
  EXPECT_EQ(Walk(kFindQueue, file), (std::vector<std::string>{a, b, c}));
}

// Shows the output form of each kind: the bare address or ARN for queues and topics,
// "protocol,arn;endpoint" for subscriptions, "key:size" with a line end for keys, and "name:date"
// for buckets.
TEST_F(ListingTest, EachExportYieldsItsEntryText) {
  struct Case {
    const char* name;
    FindFn find;
    std::string xml;
    std::vector<std::string> expected;
  };
  // The owner block stands before the first bucket and inside each key entry. Its DisplayName tag
  // must not be taken for a bucket's Name tag, which the expected lists would reveal as an extra
  // "webfile".
  const std::string owner =
      "<Owner><ID>75aa57f09aa0c8caeab4f8c24e99d10f8e7faeebf76c078efc7c6caea54ba06a"
      "</ID><DisplayName>webfile</DisplayName></Owner>";
  const std::vector<Case> cases = {
      {"topics",
       kFindTopic,
       "<ListTopicsResponse><ListTopicsResult><Topics>"
       "<member><TopicArn>arn:aws:sns:us-east-1:123456789012:alerts</TopicArn></member>"
       "<member><TopicArn>arn:aws:sns:us-east-1:123456789012:builds</TopicArn></member>"
       "</Topics></ListTopicsResult></ListTopicsResponse>",
       {"arn:aws:sns:us-east-1:123456789012:alerts", "arn:aws:sns:us-east-1:123456789012:builds"}},
      {"subscriptions",
       kFindSubscription,
       "<ListSubscriptionsByTopicResponse><ListSubscriptionsByTopicResult><Subscriptions><member>"
       "<TopicArn>arn:aws:sns:us-east-1:123456789012:alerts</TopicArn><Protocol>email</Protocol>"
       "<SubscriptionArn>arn:aws:sns:us-east-1:123456789012:alerts:6b0e71bd-7e97-4d97-80ce-"
       "4a0994e55286"
       "</SubscriptionArn><Owner>123456789012</Owner><Endpoint>ops@example.com</Endpoint></member>"
       "<member><TopicArn>arn:aws:sns:us-east-1:123456789012:alerts</TopicArn><Protocol>sqs</"
       "Protocol>"
       "<SubscriptionArn>arn:aws:sns:us-east-1:123456789012:alerts:0a1b2c3d</SubscriptionArn>"
       "<Owner>123456789012</Owner><Endpoint>arn:aws:sqs:us-east-1:123456789012:q</Endpoint></"
       "member>"
       "</Subscriptions></ListSubscriptionsByTopicResult></ListSubscriptionsByTopicResponse>",
       {"email,arn:aws:sns:us-east-1:123456789012:alerts:6b0e71bd-7e97-4d97-80ce-4a0994e55286;"
        "ops@example.com",
        "sqs,arn:aws:sns:us-east-1:123456789012:alerts:0a1b2c3d;arn:aws:sqs:us-east-1:123456789012:"
        "q"}},
      {"keys",
       kFindKey,
       "<ListBucketResult><Name>pics</Name><Prefix></Prefix><Marker></Marker><MaxKeys>1000</"
       "MaxKeys>"
       "<IsTruncated>false</IsTruncated><Contents><Key>photos/a.jpg</Key>"
       "<LastModified>2026-12-22T10:00:00.000Z</"
       "LastModified><ETag>&quot;9b2cf535f27731c974343645a3985328"
       "&quot;</ETag><Size>1234</Size>" +
           owner +
           "<StorageClass>STANDARD</StorageClass></Contents>"
           "<Contents><Key>b c.txt</Key><LastModified>2026-12-22T10:00:01.000Z</LastModified>"
           "<ETag>&quot;d41d8cd98f00b204e9800998ecf8427e&quot;</ETag><Size>0</Size>" +
           owner + "<StorageClass>STANDARD</StorageClass></Contents></ListBucketResult>",
       {"photos/a.jpg:1234\r\n", "b c.txt:0\r\n"}},
      {"buckets",
       kFindBucket,
       "<ListAllMyBucketsResult>" + owner +
           "<Buckets>"
           "<Bucket><Name>pics</Name><CreationDate>2026-12-22T09:00:00.000Z</CreationDate></Bucket>"
           "<Bucket><Name>logs</Name><CreationDate>2026-12-22T09:30:00.000Z</CreationDate></Bucket>"
           "</Buckets></ListAllMyBucketsResult>",
       {"pics:2026-12-22T09:00:00.000Z", "logs:2026-12-22T09:30:00.000Z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Walk(c.find, Write(c.xml)), c.expected);
  }
}

// The step is counted from the start of the opening tag. Here the tag has 10 characters and the
// address 94, so 50 bytes on is the address's 41st character: behind this entry's tag and well
// before the next one.
TEST_F(ListingTest, CursorStepsFiftyBytesPastTheOpeningTag) {
  const std::string url = "http://queue.example/123456789012/" + std::string(60, 'q');
  const std::string xml = QueuesReply({url, url + "2"});
  std::string file = Write(xml);
  DWORD cursor = 0;
  char out[256];
  ASSERT_TRUE(SqsFindQueue(file.c_str(), out, sizeof out, &cursor, xml.size()));
  EXPECT_EQ(url, out);
  EXPECT_EQ(cursor, xml.find("<QueueUrl>") + 50);
  // The next search starts inside the first entry, behind its opening tag, and finds the second.
  ASSERT_TRUE(SqsFindQueue(file.c_str(), out, sizeof out, &cursor, xml.size()));
  EXPECT_EQ(url + "2", out);
  EXPECT_EQ(cursor, xml.find("<QueueUrl>", xml.find("<QueueUrl>") + 1) + 50);

  // From a cursor in the middle of the file the walk resumes there.
  cursor = static_cast<DWORD>(xml.find("<QueueUrl>") + 1);
  // The cursor stands just after the first tag's "<", so that tag can no longer match and the
  // first entry is passed over.
  ASSERT_TRUE(SqsFindQueue(file.c_str(), out, sizeof out, &cursor, xml.size()));
  EXPECT_EQ(url + "2", out);
}

// A cursor at or beyond the file size less one counts as the end. With a size of 1 even cursor 0
// qualifies, as do 1 and 7. The reset to 0 means that a further call with the same variable starts
// the list again.
TEST_F(ListingTest, EndOfFileResetsTheCursor) {
  std::string file = Write(QueuesReply({"http://h/123456789012/q"}));
  char out[64];
  for (DWORD start : {0u, 1u, 7u}) {
    DWORD cursor = start;
    SetLastError(4242);
    EXPECT_FALSE(SqsFindQueue(file.c_str(), out, sizeof out, &cursor, 1)) << start;
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(GetLastError(), 4242u) << "the end of the list sets no code";
  }
  // Cursor at fileSize - 1 on a real size.
  DWORD size = static_cast<DWORD>(QueuesReply({"http://h/123456789012/q"}).size());
  DWORD cursor = size - 1;
  EXPECT_FALSE(SqsFindQueue(file.c_str(), out, sizeof out, &cursor, size));
  EXPECT_EQ(cursor, 0u);
}

// After the last entry the closing tags still lie ahead, so the cursor has not reached the end of
// the file. The call returns zero and empties out but does not reset the cursor; a caller who
// wants to start over must set it to 0.
TEST_F(ListingTest, TailWithoutEntryGivesZeroAndKeepsTheCursor) {
  const std::string xml = QueuesReply({"https://sqs.us-east-1.amazonaws.com/123456789012/only"});
  std::string file = Write(xml);
  DWORD cursor = 0;
  char out[128];
  ASSERT_TRUE(SqsFindQueue(file.c_str(), out, sizeof out, &cursor, xml.size()));
  DWORD after = cursor;
  EXPECT_FALSE(SqsFindQueue(file.c_str(), out, sizeof out, &cursor, xml.size()));
  EXPECT_EQ(cursor, after);
  EXPECT_STREQ(out, "");
}

// The stated size runs 4096 bytes past the real data, so a cursor 10 bytes past the data is not
// yet the end by that size. Nothing can be read there, and the result is 1 with an empty out and
// an unmoved cursor. This is why a caller must test out as well as the result.
TEST_F(ListingTest, FileSizeBeyondTheDataGivesOneWithEmptyOut) {
  const std::string xml = QueuesReply({"https://sqs.us-east-1.amazonaws.com/123456789012/only"});
  std::string file = Write(xml);
  char out[128];
  DWORD cursor = static_cast<DWORD>(xml.size() + 10);
  EXPECT_TRUE(SqsFindQueue(file.c_str(), out, sizeof out, &cursor, xml.size() + 4096));
  EXPECT_STREQ(out, "");
  EXPECT_EQ(cursor, xml.size() + 10);
}

// An entry is found only when it lies inside the window at the cursor: W bytes for each export
// (1024, 2000, 500). The filler puts the entry's last byte exactly at W, then one byte beyond (only
// the last field is lost: the cursor has moved), then the first pair beyond (nothing found, the
// cursor stays).
TEST_F(ListingTest, EntryMustEndInsideTheWindow) {
  struct Case {
    const char* name;
    FindFn find;
    size_t window;
    std::string head, tail;  // around the filler: the first pair's tags
    std::string after;       // the entry's later fields
    std::string expected;    // what follows the filler in out
  };
  // The head starts at offset 0, so a cursor that moved reads exactly 50. The windows are 1024
  // bytes for queues, topics and subscriptions, 2000 for keys and 500 for buckets.
  const std::vector<Case> cases = {
      {"queue", kFindQueue, 1024, "<QueueUrl>", "</QueueUrl>", "", ""},
      {"topic", kFindTopic, 1024, "<TopicArn>", "</TopicArn>", "", ""},
      {"subscription", kFindSubscription, 1024, "<Protocol>", "</Protocol>",
       "<SubscriptionArn>s</SubscriptionArn><Endpoint>e</Endpoint>", ",s;e"},
      {"key", kFindKey, 2000, "<Key>", "</Key>", "<Size>5</Size>", ":5\r\n"},
      {"bucket", kFindBucket, 500, "<Name>", "</Name>", "<CreationDate>d</CreationDate>", ":d"},
  };
  for (const auto& c : cases) {
    // The filler that makes the whole entry end on the window's last byte. For keys it is 2000 - 5
    // - 6 - 14 = 1975; for buckets 500 - 6 - 7 - 30 = 457.
    const size_t fits = c.window - c.head.size() - c.tail.size() - c.after.size();
    struct Variant {
      size_t fill;
      BOOL result;
      DWORD cursor;
    };
    // The second variant pushes the first pair's closing tag one byte out of the window. For keys
    // the filler is then 1990, and 5 + 1990 + 6 makes 2001.
    std::vector<Variant> variants = {{fits, TRUE, 50}, {fits + c.after.size() + 1, FALSE, 0}};
    // One byte more than fits cuts only the last field. An entry without later fields has no such
    // case: there one byte more already breaks the first pair, which the second variant covers.
    if (!c.after.empty()) variants.push_back({fits + 1, FALSE, 50});
    for (const auto& v : variants) {
      SCOPED_TRACE(std::string(c.name) + " filler " + std::to_string(v.fill));
      std::string text(v.fill, 'x');
      // The trailing spaces make the file go on after the entry, so a miss comes from the window's
      // edge and not from a short file.
      std::string xml = c.head + text + c.tail + c.after + std::string(64, ' ');
      std::string file = Write(xml);
      // Larger than the widest window, so no text is cut for lack of room in out.
      std::vector<char> out(4096);
      DWORD cursor = 0;
      EXPECT_EQ(c.find(file.c_str(), xml.size(), out.data(), out.size(), &cursor), v.result);
      EXPECT_EQ(cursor, v.cursor);
      if (v.result) {
        EXPECT_EQ(std::string(out.data()), text + c.expected);
      }
    }
  }
}

TEST_F(ListingTest, TextsAreCutAndOutNeverOverrun) {
  const std::string arn = "arn:aws:sns:us-east-1:123456789012:a-long-topic-name";
  std::string topics =
      Write("<member><TopicArn>" + arn + "</TopicArn></member>" + std::string(60, ' '));
  char out[16];
  memset(out, '#', sizeof out);
  DWORD cursor = 0;
  // Room for 10 bytes means 9 characters and the terminator at index 9, so index 10 must still
  // hold the fill. For a topic a cut text still counts as success.
  ASSERT_TRUE(SnsFindTopic(topics.c_str(), out, 10, &cursor, 128));
  EXPECT_STREQ(out, arn.substr(0, 9).c_str());
  EXPECT_EQ(out[10], '#');

  // Every export, every small size: the bytes past outSize stay as they were.
  struct Case {
    const char* name;
    FindFn find;
    std::string xml;
    std::string full;
  };
  const std::vector<Case> cases = {
      {"queue", kFindQueue, "<QueueUrl>http://h/1/q</QueueUrl>", "http://h/1/q"},
      {"topic", kFindTopic, "<TopicArn>arn:x:t</TopicArn>", "arn:x:t"},
      {"subscription", kFindSubscription,
       "<Protocol>sms</Protocol><SubscriptionArn>arn:s</SubscriptionArn><Endpoint>+155</Endpoint>",
       "sms,arn:s;+155"},
      {"key", kFindKey, "<Key>dir/k</Key><Size>77</Size>", "dir/k:77\r\n"},
      {"bucket", kFindBucket, "<Name>bk</Name><CreationDate>2026</CreationDate>", "bk:2026"},
  };
  for (const auto& c : cases) {
    // The shortest entries end before the 50-byte cursor step, the queue entry being 33 bytes
    // long; the spaces keep the moved cursor inside the file.
    std::string file = Write(c.xml + std::string(64, ' '));
    // Runs from room for the terminator alone to the first size that holds everything. "bk:2026"
    // has 7 characters, so its sizes go from 1 to 8.
    for (DWORD n = 1; n <= c.full.size() + 1; ++n) {
      SCOPED_TRACE(std::string(c.name) + " outSize " + std::to_string(n));
      // Eight bytes beyond the stated size act as a guard: a write past outSize changes a "#"
      // there without leaving the vector.
      std::vector<char> buf(n + 8, '#');
      DWORD cur = 0;
      BOOL r = c.find(file.c_str(), c.xml.size() + 64, buf.data(), n, &cur);
      for (size_t i = n; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#');
      std::string got(buf.data());
      // The text must be shorter than outSize, which proves that the terminator lies inside the
      // caller's area.
      ASSERT_LT(got.size(), n);
      // The length is not fixed here: a cut may give fewer than n - 1 characters, but what is
      // there must match the start of the entry. The result of a cut call is left open too, and is
      // checked only at full size.
      EXPECT_EQ(got, c.full.substr(0, got.size())) << "a cut text is a prefix of the entry";
      if (n == c.full.size() + 1) {
        EXPECT_TRUE(r);
        EXPECT_EQ(got, c.full);
      }
    }
  }
}

// The cursor moves as soon as the first field is found, before the later ones are looked for. A
// zero result therefore does not prove that the list has ended; an unfinished entry gives it too.
TEST_F(ListingTest, MissingLaterFieldGivesZeroAfterTheCursorMoved) {
  const std::string xml =
      "<member><Protocol>email</Protocol><SubscriptionArn>arn:s</SubscriptionArn>"
      "<Owner>1</Owner></member>" +
      std::string(80, ' ');
  std::string file = Write(xml);
  char out[128];
  DWORD cursor = 0;
  // The protocol and the ARN are present but the endpoint is not. The tag starts at offset 8,
  // behind "<member>", so the cursor ends at 58.
  EXPECT_FALSE(SnsFindSubscriptions(file.c_str(), out, sizeof out, &cursor, xml.size()));
  EXPECT_EQ(cursor, xml.find("<Protocol>") + 50);

  const std::string keys = "<Contents><Key>k</Key></Contents>" + std::string(80, ' ');
  std::string kfile = Write(keys);
  cursor = 0;
  // The key has no size. Its tag starts at offset 10, so the cursor ends at 60 although the call
  // fails.
  EXPECT_FALSE(FindFirstFileInBucket(kfile.c_str(), keys.size(), out, sizeof out, &cursor));
  EXPECT_EQ(cursor, keys.find("<Key>") + 50);
}

// Separates two kinds of failure: a bad argument sets a code, while a file that is not there
// returns zero and leaves the last error alone.
TEST_F(ListingTest, ArgumentFaultsGive87AndMissingFileGivesZeroWithoutCode) {
  std::string file = Write(QueuesReply({"http://h/123456789012/q"}));
  const char* f = file.c_str();
  DWORD cursor = 0;
  struct Case {
    const char* name;
    // The calls capture the cursor and the file name by reference, so both must outlive the table.
    std::function<BOOL(char*)> call;
    // Tells whether out must be emptied on refusal. With an outSize of 0 there is no room even for
    // a terminator, so the old text stays. FindFirstBucket also leaves out alone for a file size
    // of 0, where FindFirstFileInBucket empties it.
    bool emptiesOut;
  };
  const std::vector<Case> cases = {
      {"queue empty name", [&](char* o) { return SqsFindQueue("", o, 8, &cursor, 100); }, true},
      {"queue null name", [&](char* o) { return SqsFindQueue(nullptr, o, 8, &cursor, 100); }, true},
      {"queue size 0", [&](char* o) { return SqsFindQueue(f, o, 8, &cursor, 0); }, true},
      {"queue no cursor", [&](char* o) { return SqsFindQueue(f, o, 8, nullptr, 100); }, true},
      {"topic outSize 0", [&](char* o) { return SnsFindTopic(f, o, 0, &cursor, 100); }, false},
      {"topic size 0", [&](char* o) { return SnsFindTopic(f, o, 8, &cursor, 0); }, true},
      {"subs outSize 0", [&](char* o) { return SnsFindSubscriptions(f, o, 0, &cursor, 100); },
       false},
      {"subs empty name", [&](char* o) { return SnsFindSubscriptions("", o, 8, &cursor, 100); },
       true},
      {"key size 0", [&](char* o) { return FindFirstFileInBucket(f, 0, o, 8, &cursor); }, true},
      {"key outSize 0", [&](char* o) { return FindFirstFileInBucket(f, 100, o, 0, &cursor); },
       false},
      {"bucket null out", [&](char*) { return FindFirstBucket(f, 100, nullptr, 8, &cursor); },
       false},
      {"bucket size 0", [&](char* o) { return FindFirstBucket(f, 0, o, 8, &cursor); }, false},
      {"bucket outSize 0", [&](char* o) { return FindFirstBucket(f, 100, o, 0, &cursor); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled anew for each row, so that an emptied out can be told from an untouched one. Its 8
    // bytes match the outSize that the calls pass.
    char out[8] = "old";
    SetLastError(0);
    EXPECT_FALSE(c.call(out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_STREQ(out, c.emptiesOut ? "" : "old");
  }
  const std::string missing = dir_ + "/absent.xml";
  char out[8];
  cursor = 0;
  // The arguments are valid here, so the absent file is the only cause of the zero results. With
  // 4242 still in place, neither the result nor the last error tells a caller this apart from the
  // end of a list.
  SetLastError(4242);
  EXPECT_FALSE(SqsFindQueue(missing.c_str(), out, sizeof out, &cursor, 100));
  EXPECT_FALSE(FindFirstBucket(missing.c_str(), 100, out, sizeof out, &cursor));
  EXPECT_EQ(GetLastError(), 4242u);
}

}  // namespace
