// skevo: S3, SQS and SNS from a shell, over the cloud client library.
//
// Credentials come from AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY; the endpoint host from
// --endpoint (each service has its usual host otherwise). A failed command prints the library's
// last error by its platform name and number with a sentence, and exits with status 1.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cloud/exports.h"
#include "cloud/exports.h"
#include "cloud/exports.h"
#include "cloud/exports.h"
#include "examples/skevo/skevo_cli.h"
#include "platform/lasterror.h"

namespace skevo {

namespace {

// Goes to stdout with status 0 for --help, and to stderr with status 1 through Usage. The parsing
// does not read this text: Run compares the option names and RunS3, RunSqs and RunSns the command
// words and argument counts, so a new command has to be added in both places.
const char kUsage[] =
    "usage: skevo [options] SERVICE COMMAND [ARGUMENTS]\n"
    "\n"
    "  s3 mb BUCKET                 make a bucket\n"
    "  s3 rb BUCKET                 remove an empty bucket\n"
    "  s3 put FILE BUCKET/KEY       upload a local file\n"
    "  s3 get BUCKET/KEY FILE       download to a local file (replaced only on success)\n"
    "  s3 rm BUCKET/KEY             delete a key\n"
    "  s3 ls [BUCKET]               list a bucket's keys, or all buckets\n"
    "  sqs create QUEUE             create a queue\n"
    "  sqs send QUEUE BODY          send a message (--delay SECONDS)\n"
    "  sqs receive QUEUE            receive one message\n"
    "  sqs delete QUEUE RECEIPT     delete a received message by its receipt handle\n"
    "  sqs delete-queue QUEUE       delete a queue\n"
    "  sqs list [PREFIX]            list queues\n"
    "  sns create-topic TOPIC       create a topic and show its ARN\n"
    "  sns publish TOPIC MESSAGE    publish a message (--subject TEXT)\n"
    "  sns subscribe TOPIC PROTOCOL ENDPOINT\n"
    "                               subscribe (http, https, email, email-json, sms, sqs)\n"
    "  sns unsubscribe SUBSCRIPTION-ARN\n"
    "  sns delete-topic TOPIC       delete a topic\n"
    "  sns list [TOPIC]             list topics, or a topic's subscriptions\n"
    "\n"
    "options:\n"
    "  --endpoint HOST   the service's endpoint host (no scheme, port or path)\n"
    "  --account ID      the 12-digit account ID (SQS; default: AWS_ACCOUNT_ID)\n"
    "  --quiet           no progress bar on transfers\n"
    "\n"
    "Credentials come from AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY. The platform's proxy\n"
    "setting (http_proxy) applies. The exit status is 0 on success and 1 otherwise.\n";

// The command line and environment in one place: Run fills it, and the three service functions
// only read it. By the time one of them is called, `args` holds at least two entries and `keyId`
// and `secret` are not empty.
struct Options {
  std::string endpoint;
  std::string account;
  // Read only by "sns publish"; other commands accept the option and ignore it.
  std::string subject;
  // Seconds, read only by "sqs send".
  unsigned delay = 0;
  bool quiet = false;
  std::vector<std::string> args;  // SERVICE COMMAND ARGUMENTS
  std::string keyId, secret;
};

// Returns the exit status 1, so that callers can write `return Usage(...)`. An empty `problem`
// prints the usage text alone, as when too few words were given.
int Usage(const std::string& problem) {
  if (!problem.empty()) fprintf(stderr, "skevo: %s\n\n", problem.c_str());
  fputs(kUsage, stderr);
  return 1;
}

// A failed library call: what was attempted, then the last error.
int Fail(const std::string& what) {
  // The code is read before anything is printed, so the output cannot change it. Callers write
  // `return Fail(...)`, which runs before the session objects of the calling function are
  // destroyed; closing a handle therefore cannot replace the error that is reported.
  unsigned code = GetLastError();
  fprintf(stderr, "skevo: %s failed: %s\n", what.c_str(), DescribeError(code).c_str());
  return 1;
}

// ---- progress bar, driven by the library's progress callback ----

struct Progress {
  bool enabled = false;
  // Set once a line has been drawn, so that EndProgress adds a line end only where there is a line
  // to end.
  bool drawn = false;
  // Starts at -1 so that even 0 percent counts as a change and is drawn.
  int lastPercent = -1;
};
// Global because the library's callback receives two counts and no pointer to the caller's state.
// A transfer sets `enabled` just before the library call, and EndProgress puts everything back to
// its initial values.
Progress g_progress;

// Redraws one line on stderr in place, by starting with a carriage return and ending without a
// newline. With a known total it shows a bar: 50 of 200 bytes is 25 percent, and 25 * 30 / 100
// fills 7 of the 30 cells. With a total of 0 or less it shows only the byte count.
void DrawProgress(INT done, INT total) {
  if (!g_progress.enabled) return;
  const int width = 30;
  char bar[width + 1];
  if (total > 0) {
    // Widened before multiplying: as a 32-bit value, `done * 100` would overflow from about 21
    // million bytes on.
    long long pct = static_cast<long long>(done) * 100 / total;
    // More bytes than the announced total would otherwise show as over 100 percent.
    if (pct > 100) pct = 100;
    // Skips calls that would not change the percentage, but draws the last one regardless, so that
    // the final byte count appears.
    if (pct == g_progress.lastPercent && done != total) return;
    g_progress.lastPercent = static_cast<int>(pct);
    int fill = static_cast<int>(pct * width / 100);
    for (int i = 0; i < width; ++i) bar[i] = i < fill ? '#' : '-';
    bar[width] = '\0';
    fprintf(stderr, "\r[%s] %3lld%%  %d / %d bytes", bar, pct, done, total);
  } else {
    fprintf(stderr, "\r[transferring] %d bytes", done);
  }
  g_progress.drawn = true;
  fflush(stderr);
}

// Has to run after the transfer and before any message, which would otherwise continue on the
// bar's line. The reset also turns drawing off until the next transfer enables it.
void EndProgress() {
  if (g_progress.drawn) fputc('\n', stderr);
  g_progress = Progress();
}

// ---- helpers ----

// A temporary listing file, removed when it goes out of scope.
class TempFile {
 public:
  // Creates the file and closes it again at once, because the library calls are given its name and
  // not a descriptor. If mkstemp fails, `name_` stays empty, so ok() is false and the destructor
  // removes nothing.
  TempFile() {
    const char* dir = getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/skevo-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable buffer with a
    // terminating zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd >= 0) {
      close(fd);
      name_ = name.data();
    }
  }
  ~TempFile() {
    if (!name_.empty()) unlink(name_.c_str());
  }
  bool ok() const { return !name_.empty(); }
  const char* name() const { return name_.c_str(); }
  // For the listing calls that do not report a size themselves. A file that cannot be examined
  // counts as 0 bytes, which callers treat as an empty listing.
  DWORD Size() const {
    struct stat st;
    return stat(name_.c_str(), &st) == 0 ? static_cast<DWORD>(st.st_size) : 0;
  }

 private:
  std::string name_;
};

// "bucket/key", "/bucket/key" or "s3://bucket/key" as the library's path "/bucket/key".
std::string S3Path(std::string text) {
  if (text.compare(0, 5, "s3://") == 0) text = text.substr(5);
  while (!text.empty() && text[0] == '/') text = text.substr(1);
  return "/" + text;
}

// The services' XML carries "&", "<" and the like as character references; a user reads them
// decoded.
std::string XmlText(const std::string& text) {
  // The five references that XML predefines; numeric ones such as "&#10;" pass through unchanged.
  static const std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  // One pass from left to right that does not look at its own output again, so "&amp;lt;" becomes
  // "&lt;" and not "<". `i` moves past the whole reference on a match and by one byte otherwise.
  for (size_t i = 0; i < text.size();) {
    bool matched = false;
    for (const auto& e : kEntities) {
      size_t n = strlen(e.first);
      if (text.compare(i, n, e.first) == 0) {
        out += e.second;
        i += n;
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

// Walks a listing file with one of the find exports until it reports no further entry.
void Enumerate(const std::function<BOOL(char*, DWORD, DWORD*)>& find,
               const std::function<void(const std::string&)>& each) {
  // One buffer serves all entries, each overwriting the one before; `each` receives its own string
  // made from it.
  std::vector<char> out(4096);
  // Carries the position from one find call to the next, so it has to live outside the loop and
  // start at 0.
  DWORD cursor = 0;
  // The bound ends the loop even if a find call goes on returning entries. A false result and an
  // empty entry both count as the end, so the caller cannot tell a failing find call from a
  // finished listing.
  for (int guard = 0; guard < 1000000; ++guard) {
    if (!find(out.data(), static_cast<DWORD>(out.size()), &cursor) || out[0] == '\0') break;
    each(out.data());
  }
}

// ---- S3 ----

struct S3Session {
  // Stays null when opening fails, and then there is nothing to close. Otherwise the destructor
  // closes the handle on each return path of RunS3.
  S3Handle* handle = nullptr;
  ~S3Session() {
    if (handle) S3Close(&handle);
  }
};

// The size of one key from the bucket's listing, or 0 when it is not listed: the progress
// callback's total for a download.
INT KeySize(S3Handle* handle, const std::string& path) {
  // Declared before the temporary file and so destroyed after it: the saved code is put back as
  // the very last step, on the early returns as well.
  struct KeepError {
    DWORD code = GetLastError();
    ~KeepError() { SetLastError(code); }
  } keep;  // a failed look-up must not stand in for the download's own error
  // The search starts at 1 to pass the leading slash: "/b/dir/x" gives bucket "/b" and key
  // "dir/x". A path without a key gives 0 and no listing is requested.
  size_t slash = path.find('/', 1);
  if (slash == std::string::npos) return 0;
  std::string bucket = path.substr(0, slash), key = path.substr(slash + 1);
  TempFile list;
  INT size = 0;
  if (!list.ok() || !S3ListBucket(handle, bucket.c_str(), list.name(), &size) || size <= 0)
    return 0;
  INT found = 0;
  Enumerate(
      [&](char* out, DWORD n, DWORD* cursor) {
        return FindFirstFileInBucket(list.name(), static_cast<DWORD>(size), out, n, cursor);
      },
      [&](const std::string& entry) {
        // "key:size" CR LF
        if (entry.compare(0, key.size() + 1, key + ":") == 0) {
          // For key "a.txt" and entry "a.txt:120" the digits start at offset 6 and give 120;
          // strtol stops at the line end.
          found = static_cast<INT>(strtol(entry.c_str() + key.size() + 1, nullptr, 10));
        }
      });
  return found;
}

// Opens the session, then tries the commands one after the other. Word and argument count must
// both match, so a known command with the wrong number of arguments falls through to the usage
// message at the end.
int RunS3(const Options& o) {
  const std::string& cmd = o.args[1];
  // Cannot wrap below zero, because Run refuses fewer than two words. Here `n` counts only what
  // follows SERVICE and COMMAND, and arg(0) is the first of those.
  const size_t n = o.args.size() - 2;
  auto arg = [&](size_t i) { return o.args[2 + i]; };
  S3Session s;
  std::string host = o.endpoint.empty() ? "s3.amazonaws.com" : o.endpoint;
  if (!S3Open(&s.handle, o.keyId.c_str(), o.secret.c_str(), host.c_str()))
    return Fail("opening S3");

  if (cmd == "mb" && n == 1) {
    std::string path = S3Path(arg(0));
    if (!S3MakeDirectory(s.handle, path.c_str())) return Fail("making bucket " + path);
    // The `+ 1` drops the slash that S3Path put in front, so the bucket is shown by its plain
    // name.
    printf("made bucket %s\n", path.c_str() + 1);
    return 0;
  }
  if (cmd == "rb" && n == 1) {
    std::string path = S3Path(arg(0));
    if (!S3RemoveDirectory(s.handle, path.c_str())) return Fail("removing bucket " + path);
    printf("removed bucket %s\n", path.c_str() + 1);
    return 0;
  }
  if (cmd == "rm" && n == 1) {
    std::string path = S3Path(arg(0));
    if (!S3DeleteFile(s.handle, path.c_str())) return Fail("deleting " + path);
    printf("deleted %s\n", path.c_str());
    return 0;
  }
  if (cmd == "put" && n == 2) {
    std::string local = arg(0), path = S3Path(arg(1));
    struct stat st;
    if (stat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      fprintf(stderr, "skevo: %s: %s\n", local.c_str(), strerror(errno ? errno : ENOENT));
      return 1;
    }
    // Refused here, before any request, because an empty file would only fail in the library.
    if (st.st_size == 0) {
      fprintf(stderr, "skevo: %s is empty: the library uploads files of at least one byte\n",
              local.c_str());
      return 1;
    }
    // The limit is the largest signed 32-bit value, the range of the counts that DrawProgress
    // receives: 2147483647 bytes pass, one more is refused. It also ensures that the casts to
    // DWORD below lose nothing.
    if (static_cast<unsigned long long>(st.st_size) > 0x7FFFFFFFull) {
      fprintf(stderr, "skevo: %s is larger than 2 GiB, more than one upload can carry\n",
              local.c_str());
      return 1;
    }
    DWORD remaining = static_cast<DWORD>(st.st_size);
    g_progress.enabled = !o.quiet;
    BOOL ok = S3UploadFile(s.handle, local.c_str(), static_cast<DWORD>(st.st_size), path.c_str(),
                           &remaining, DrawProgress);
    EndProgress();
    if (!ok) return Fail("uploading " + local + " to " + path);
    printf("uploaded %s to %s (%lld bytes)\n", local.c_str(), path.c_str(),
           static_cast<long long>(st.st_size));
    return 0;
  }
  if (cmd == "get" && n == 2) {
    std::string path = S3Path(arg(0)), local = arg(1);
    // The library appends; the client downloads into a fresh side file and puts it in place
    // only when the whole object has arrived.
    std::string part = local + ".skevo-part";
    // A side file left by an interrupted run would otherwise keep its bytes in front of the new
    // download, since the library appends.
    unlink(part.c_str());
    // The side file is made here first: a local file that cannot be opened is reported with the
    // system's own reason, before anything is downloaded.
    FILE* side = fopen(part.c_str(), "ab");
    if (side == NULL) {
      fprintf(stderr, "skevo: cannot open %s for the download: %s\n", part.c_str(),
              strerror(errno));
      return 1;
    }
    fclose(side);
    // The look-up costs a listing of the bucket, so it is left out when no bar will be drawn. It
    // has to come before the download, which takes the total as an argument. A key that is not
    // found gives 0, and the download goes ahead.
    INT total = o.quiet ? 0 : KeySize(s.handle, path);
    INT received = 0;
    g_progress.enabled = !o.quiet;
    BOOL ok = S3DownloadFile(s.handle, path.c_str(), part.c_str(), total, &received, DrawProgress);
    EndProgress();
    if (!ok) {
      // Saved around the clean-up and set again, because Fail reads the last error only afterwards
      // and should report the download's own.
      unsigned code = GetLastError();
      unlink(part.c_str());
      SetLastError(code);
      return Fail("downloading " + path);
    }
    // The side file lies in the same directory as its target, so this is a plain rename that
    // replaces an existing file in one step. Until then the old local file is untouched, and if
    // the rename fails it stays as it was.
    if (rename(part.c_str(), local.c_str()) != 0) {
      fprintf(stderr, "skevo: cannot put the download in place as %s: %s\n", local.c_str(),
              strerror(errno));
      unlink(part.c_str());
      return 1;
    }
    printf("downloaded %s to %s (%d bytes)\n", path.c_str(), local.c_str(), received);
    return 0;
  }
  if (cmd == "ls" && n <= 1) {
    TempFile list;
    if (!list.ok()) return Usage("cannot create a temporary listing file");
    INT size = 0;
    if (n == 0) {
      if (!S3ListAllBuckets(s.handle, 0, list.name(), &size)) return Fail("listing buckets");
      // An empty listing prints nothing and still counts as success.
      if (size > 0) {
        Enumerate(
            [&](char* out, DWORD m, DWORD* c) {
              return FindFirstBucket(list.name(), static_cast<DWORD>(size), out, m, c);
            },
            [](const std::string& e) {
              size_t colon = e.find(':');
              printf("%-40s %s\n", e.substr(0, colon).c_str(), e.substr(colon + 1).c_str());
            });
      }
      return 0;
    }
    std::string path = S3Path(arg(0));
    if (!S3ListBucket(s.handle, path.c_str(), list.name(), &size)) return Fail("listing " + path);
    if (size > 0) {
      Enumerate(
          [&](char* out, DWORD m, DWORD* c) {
            return FindFirstFileInBucket(list.name(), static_cast<DWORD>(size), out, m, c);
          },
          [](const std::string& e) {
            // "key:size" CR LF; keys may hold ":" themselves, the size never does.
            std::string line = e.substr(0, e.find_last_not_of("\r\n") + 1);
            // Splitting at the last colon keeps those in the key: "a:b:12" gives key "a:b" and
            // size "12".
            size_t colon = line.rfind(':');
            printf("%12s  %s\n", line.substr(colon + 1).c_str(), line.substr(0, colon).c_str());
          });
    }
    return 0;
  }
  return Usage("unknown or incomplete s3 command: " + cmd);
}

// ---- SQS ----

struct SqsSession {
  SqsQueueHandle* handle = nullptr;
  ~SqsSession() {
    if (handle) SqsCloseQueue(&handle);
  }
};

// Follows the pattern of RunS3, except that the queue belongs to the handle: its name is given on
// opening, and the later calls pass only the handle. The account ID is therefore checked before
// the session is opened.
int RunSqs(const Options& o) {
  const std::string& cmd = o.args[1];
  const size_t n = o.args.size() - 2;
  auto arg = [&](size_t i) { return o.args[2 + i]; };
  if (o.account.empty()) return Usage("SQS needs the account ID: --account ID or AWS_ACCOUNT_ID");
  std::string host = o.endpoint.empty() ? "sqs.us-east-1.amazonaws.com" : o.endpoint;
  // For "list" the first argument is a prefix and not a queue, so the handle is opened with an
  // empty name, as it is when no argument was given.
  std::string queue = (cmd == "list" || n == 0) ? "" : arg(0);
  SqsSession s;
  if (!SqsOpenQueue(o.keyId.c_str(), o.secret.c_str(), host.c_str(), o.account.c_str(),
                    queue.c_str(), &s.handle)) {
    return Fail("opening queue '" + queue + "'");
  }
  if (cmd == "create" && n == 1) {
    if (!SqsCreateQueue(s.handle)) return Fail("creating queue " + queue);
    char url[1024];
    // The queue exists by now, so a failure to get its URL only changes what is printed, not the
    // exit status.
    if (SqsGetQueueUrl(s.handle, url, sizeof url))
      printf("%s\n", url);
    else
      printf("created queue %s\n", queue.c_str());
    return 0;
  }
  if (cmd == "delete-queue" && n == 1) {
    if (!SqsDeleteQueue(s.handle)) return Fail("deleting queue " + queue);
    printf("deleted queue %s\n", queue.c_str());
    return 0;
  }
  if (cmd == "send" && n == 2) {
    char id[128];
    if (!SqsSendMessage(s.handle, arg(1).c_str(), o.delay, id, sizeof id)) {
      return Fail("sending to " + queue);
    }
    printf("MessageId: %s\n", id);
    return 0;
  }
  if (cmd == "receive" && n == 1) {
    // The vectors start zero-filled, so `body[0]` can be tested below even if the call wrote
    // nothing.
    std::vector<char> body(65537), id(101), receipt(1025);
    // Clears any older code, so that a false result with the last error still at 0 and no body can
    // be read as an empty queue. That case gets its own message, also with status 1; anything else
    // is reported as a failure.
    SetLastError(0);
    if (!SqsReceiveMessage(s.handle, 0, 0, 0, body.data(), id.data(), receipt.data())) {
      if (GetLastError() == 0 && body[0] == '\0') {
        fprintf(stderr, "skevo: no message received from %s\n", queue.c_str());
        return 1;
      }
      return Fail("receiving from " + queue);
    }
    // Only the body is decoded. The receipt handle is printed as it came, ready to be passed to
    // "sqs delete".
    printf("MessageId: %s\nReceiptHandle: %s\nBody: %s\n", id.data(), receipt.data(),
           XmlText(body.data()).c_str());
    return 0;
  }
  if (cmd == "delete" && n == 2) {
    if (!SqsDeleteMessage(s.handle, arg(1).c_str())) return Fail("deleting the message");
    printf("deleted the message from %s\n", queue.c_str());
    return 0;
  }
  if (cmd == "list" && n <= 1) {
    TempFile list;
    if (!list.ok()) return Usage("cannot create a temporary listing file");
    std::string prefix = n == 1 ? arg(0) : "";
    if (!SqsListQueues(s.handle, prefix.c_str(), list.name())) return Fail("listing queues");
    // SqsListQueues does not report a length, so it is taken from the file; SqsFindQueue needs it
    // as its last argument.
    DWORD size = list.Size();
    if (size > 0) {
      Enumerate(
          [&](char* out, DWORD m, DWORD* c) { return SqsFindQueue(list.name(), out, m, c, size); },
          [](const std::string& e) { printf("%s\n", e.c_str()); });
    }
    return 0;
  }
  return Usage("unknown or incomplete sqs command: " + cmd);
}

// ---- SNS ----

struct SnsSession {
  SnsTopicHandle* handle = nullptr;
  ~SnsSession() {
    if (handle) SnsCloseTopic(&handle);
  }
};

// The words a user may type for PROTOCOL, with the numbers that SnsSubscribe takes for them. The
// keys must agree with the list in the usage text.
const std::map<std::string, DWORD> kProtocols = {{"http", 1},       {"https", 2}, {"email", 3},
                                                 {"email-json", 4}, {"sms", 5},   {"sqs", 6}};

// The handle is opened with a topic name but does not know the topic's address at first. Commands
// that act on a topic therefore call `attach` before their own request; listing all topics and
// unsubscribing do without it.
int RunSns(const Options& o) {
  const std::string& cmd = o.args[1];
  const size_t n = o.args.size() - 2;
  auto arg = [&](size_t i) { return o.args[2 + i]; };
  std::string host = o.endpoint.empty() ? "sns.us-east-1.amazonaws.com" : o.endpoint;
  // Listing topics and unsubscribing address no topic; the handle still carries a name.
  bool needsTopic = !(cmd == "unsubscribe" || (cmd == "list" && n == 0));
  // "skevo" is only a filler for the handle. It also stands in when a command lacks its topic
  // argument, and such a command then ends at the usage message.
  std::string topic = needsTopic && n > 0 ? arg(0) : "skevo";
  // No SNS request carries the account ID; the handle holds one all the same.
  std::string account = o.account.empty() ? "000000000000" : o.account;
  SnsSession s;
  if (!SnsOpenTopic(o.keyId.c_str(), o.secret.c_str(), account.c_str(), host.c_str(), topic.c_str(),
                    "", &s.handle)) {
    return Fail("opening topic '" + topic + "'");
  }
  // Creating a topic that exists gives its ARN: how the handle learns the topic's address.
  auto attach = [&]() { return SnsCreateTopic(s.handle) != 0; };

  if (cmd == "create-topic" && n == 1) {
    if (!attach()) return Fail("creating topic " + topic);
    // The handle keeps the ARN to itself; the topic listing shows it.
    std::string arn;
    TempFile list;
    // The topic has been created at this point, so a failing or empty listing leaves `arn` empty
    // and the plain message is printed instead, still with status 0.
    if (list.ok() && SnsListTopics(s.handle, list.name()) && list.Size() > 0) {
      DWORD size = list.Size();
      Enumerate(
          [&](char* out, DWORD m, DWORD* c) { return SnsFindTopic(list.name(), out, m, c, size); },
          [&](const std::string& e) {
            // The size test keeps the subtraction below from wrapping. The comparison includes the
            // colon before the name, so topic "news" matches an ARN ending in ":news" but not one
            // ending in ":oldnews".
            if (e.size() > topic.size() &&
                e.compare(e.size() - topic.size() - 1, std::string::npos, ":" + topic) == 0) {
              arn = e;
            }
          });
    }
    printf("%s\n", arn.empty() ? ("created topic " + topic).c_str() : arn.c_str());
    return 0;
  }
  if (cmd == "delete-topic" && n == 1) {
    // `attach` sends a create request, so a topic that did not exist is made first and then
    // deleted, and the command succeeds.
    if (!attach()) return Fail("finding topic " + topic);
    if (!SnsDeleteTopic(s.handle)) return Fail("deleting topic " + topic);
    printf("deleted topic %s\n", topic.c_str());
    return 0;
  }
  if (cmd == "publish" && n == 2) {
    if (!attach()) return Fail("finding topic " + topic);
    if (!SnsPublish(s.handle, o.subject.c_str(), arg(1).c_str()))
      return Fail("publishing to " + topic);
    printf("published %zu bytes to %s\n", arg(1).size(), topic.c_str());
    return 0;
  }
  if (cmd == "subscribe" && n == 3) {
    // Looked up before `attach`, so a mistyped protocol does not create a topic.
    auto p = kProtocols.find(arg(1));
    if (p == kProtocols.end()) return Usage("unknown protocol: " + arg(1));
    if (!attach()) return Fail("finding topic " + topic);
    if (!SnsSubscribe(s.handle, arg(2).c_str(), p->second)) return Fail("subscribing to " + topic);
    printf("subscribed %s (%s) to %s\n", arg(2).c_str(), arg(1).c_str(), topic.c_str());
    return 0;
  }
  if (cmd == "unsubscribe" && n == 1) {
    if (!SnsUnsubscribe(s.handle, arg(0).c_str())) return Fail("unsubscribing " + arg(0));
    printf("unsubscribed %s\n", arg(0).c_str());
    return 0;
  }
  if (cmd == "list" && n <= 1) {
    TempFile list;
    if (!list.ok()) return Usage("cannot create a temporary listing file");
    if (n == 0) {
      if (!SnsListTopics(s.handle, list.name())) return Fail("listing topics");
      DWORD size = list.Size();
      if (size > 0) {
        Enumerate([&](char* out, DWORD m,
                      DWORD* c) { return SnsFindTopic(list.name(), out, m, c, size); },
                  [](const std::string& e) { printf("%s\n", e.c_str()); });
      }
      return 0;
    }
    if (!attach()) return Fail("finding topic " + topic);
    if (!SnsListSubscriptions(s.handle, list.name()))
      return Fail("listing subscriptions of " + topic);
    // Taken after the listing call has filled the file; measured earlier it would be 0 and nothing
    // would be printed.
    DWORD size = list.Size();
    if (size > 0) {
      Enumerate([&](char* out, DWORD m,
                    DWORD* c) { return SnsFindSubscriptions(list.name(), out, m, c, size); },
                [](const std::string& e) {
                  // "protocol,subscription ARN;endpoint"
                  size_t comma = e.find(','),
                         semi = e.find(';', comma == std::string::npos ? 0 : comma);
                  // Printed as protocol, endpoint, ARN. In "sqs,arn:q;target" the comma is at 3
                  // and the semicolon at 9, so the ARN is the 9 - 3 - 1 = 5 characters between
                  // them. Without a semicolon the endpoint stays blank and the last column takes
                  // the rest of the entry.
                  printf("%-10s %-30s %s\n", e.substr(0, comma).c_str(),
                         semi == std::string::npos ? "" : e.substr(semi + 1).c_str(),
                         e.substr(comma + 1, semi - comma - 1).c_str());
                });
    }
    return 0;
  }
  return Usage("unknown or incomplete sns command: " + cmd);
}

}  // namespace

// Reads options and words in any order, then checks the word count, then the credentials, and only
// then calls a service. The result is the process's exit status.
int Run(int argc, char** argv) {
  Options o;
  // Read before the arguments, so that --account replaces it.
  if (const char* a = getenv("AWS_ACCOUNT_ID")) o.account = a;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument whatever it looks like, even if it begins with dashes, and moves `i`
    // past it so the loop does not see it again. False means that the command line ended.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    // Returns at once, so help works without credentials and whatever words came before it.
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--endpoint") {
      if (!value(&o.endpoint)) return Usage("--endpoint needs a host");
    } else if (a == "--account") {
      if (!value(&o.account)) return Usage("--account needs an ID");
    } else if (a == "--subject") {
      if (!value(&o.subject)) return Usage("--subject needs a text");
    } else if (a == "--delay") {
      std::string d;
      char* end = nullptr;
      if (!value(&d)) return Usage("--delay needs a number of seconds");
      unsigned long v = strtoul(d.c_str(), &end, 10);
      // `end` must have reached the end of the text, so "5s" is refused and "5" accepted. The
      // upper bound keeps the cast below from dropping bits.
      if (d.empty() || *end != '\0' || v > 0xFFFFFFFFul) return Usage("bad --delay: " + d);
      o.delay = static_cast<unsigned>(v);
    } else if (a == "--quiet" || a == "-q") {
      o.quiet = true;
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      return Usage("unknown option " + a);
    } else {
      // Everything else is a plain word, including "--" alone and text with a single dash, except
      // -h and -q.
      o.args.push_back(a);
    }
  }
  if (o.args.size() < 2) return Usage("");
  const char* id = getenv("AWS_ACCESS_KEY_ID");
  const char* secret = getenv("AWS_SECRET_ACCESS_KEY");
  // A variable that is set but empty counts as missing.
  if (!id || !*id || !secret || !*secret) {
    fprintf(stderr, "skevo: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY in the environment\n");
    return 1;
  }
  o.keyId = id;
  o.secret = secret;
  const std::string& service = o.args[0];
  if (service == "s3") return RunS3(o);
  if (service == "sqs") return RunSqs(o);
  if (service == "sns") return RunSns(o);
  return Usage("unknown service: " + service);
}

}  // namespace skevo
