// The reply decoders of the cloud client, through its exports, over a scripted Internet client:
// the input chooses the export, the status, the output area's size, whether the reply ends or
// breaks off after its bytes, and the bytes. Checked on every input: the
// export answers 0 or 1, writes nothing past the caller's areas (the sanitizer sees that),
// closes every Internet handle it opened and releases every working area.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/cloud.h"
#include "host/services.h"
#include "platform/inet.h"
#include "platform/lasterror.h"

namespace {

// The scripted reply of the exchange in progress.
struct Script {
  const char* status = "200";
  const uint8_t* body = nullptr;
  size_t size = 0;
  size_t at = 0;
  bool cut = false;      // the reply breaks off after its bytes instead of ending
  bool cutSeen = false;  // a read reported the break
  int open = 0;       // Internet handles not yet closed
};
Script g;

int g_token;  // the address of this stands for every handle

HINTERNET Open() {
  ++g.open;
  return &g_token;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

}  // namespace

HINTERNET InternetOpenW(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD) { return Open(); }
HINTERNET InternetConnectA(HINTERNET, LPCSTR, INTERNET_PORT, LPCSTR, LPCSTR, DWORD, DWORD, DWORD) {
  return Open();
}
HINTERNET HttpOpenRequestA(HINTERNET, LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR*, DWORD, DWORD) {
  return Open();
}
BOOL HttpAddRequestHeadersA(HINTERNET, LPCSTR, DWORD, DWORD) { return TRUE; }
BOOL HttpSendRequestW(HINTERNET, LPCWSTR, DWORD, LPVOID, DWORD) { return TRUE; }
BOOL HttpSendRequestExW(HINTERNET, INTERNET_BUFFERSW*, INTERNET_BUFFERSW*, DWORD, DWORD) {
  return TRUE;
}
BOOL InternetWriteFile(HINTERNET, LPCVOID, DWORD n, LPDWORD written) {
  *written = n;
  return TRUE;
}
BOOL HttpEndRequestW(HINTERNET, INTERNET_BUFFERSW*, DWORD, DWORD) { return TRUE; }
BOOL HttpQueryInfoW(HINTERNET, DWORD, LPVOID buffer, LPDWORD length, LPDWORD) {
  size_t n = strlen(g.status);
  if (*length < (n + 1) * sizeof(WCHAR)) return FALSE;
  WCHAR* out = static_cast<WCHAR*>(buffer);
  for (size_t i = 0; i <= n; ++i) out[i] = static_cast<WCHAR>(g.status[i]);
  *length = static_cast<DWORD>(n * sizeof(WCHAR));
  return TRUE;
}
BOOL InternetReadFile(HINTERNET, LPVOID buffer, DWORD want, LPDWORD got) {
  size_t left = g.size - g.at;
  if (left == 0 && g.cut) {
    g.cutSeen = true;
    SetLastError(ERROR_INTERNET_CONNECTION_ABORTED);
    return FALSE;
  }
  // As the platform's client does: as many bytes as asked unless the reply ends first.
  size_t n = want < left ? want : left;
  memcpy(buffer, g.body + g.at, n);
  g.at += n;
  *got = static_cast<DWORD>(n);
  return TRUE;
}
BOOL InternetCloseHandle(HINTERNET) {
  --g.open;
  return TRUE;
}
BOOL InternetSetOptionW(HINTERNET, DWORD, LPVOID, DWORD) { return TRUE; }
BOOL InternetQueryOptionW(HINTERNET, DWORD, LPVOID buffer, LPDWORD length) {
  if (!buffer || *length < sizeof(DWORD)) return FALSE;
  *static_cast<DWORD*>(buffer) = 0;
  return TRUE;
}

namespace {

struct Handles {
  SqsQueueHandle* queue = nullptr;
  SnsTopicHandle* topic = nullptr;
  S3Handle* bucket = nullptr;
  std::string file, upload;
  Handles() {
    const std::string secret(40, 's');
    SqsOpenQueue("AKIDFUZZ000000000000", secret.c_str(), "sqs.example", "123456789012", "q",
                 &queue);
    SnsOpenTopic("AKIDFUZZ000000000000", secret.c_str(), "1", "sns.example", "t", "", &topic);
    S3Open(&bucket, "AKIDFUZZ000000000000", secret.c_str(), "s3.example");
    std::string base = "/tmp/kv-fuzz-replies-" + std::to_string(getpid());
    file = base + ".out";
    upload = base + ".up";
    FILE* f = fopen(upload.c_str(), "wb");
    if (f) {
      fputs("upload", f);
      fclose(f);
    }
  }
};

Handles& H() {
  static Handles* h = new Handles();
  return *h;
}

// The topic's ARN as a created topic holds it; SnsCreateTopic may replace it.
void EnsureArn() {
  if (H().topic->topicArn) return;
  static const uint8_t reply[] = "<TopicArn>arn:aws:sns:us-east-1:1:t</TopicArn>";
  g = Script();
  g.body = reply;
  g.size = sizeof reply - 1;
  SnsCreateTopic(H().topic);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const char* const kStatus[] = {"200", "204", "301", "400", "403", "404", "500", "2"};
  Handles& h = H();
  EnsureArn();
  const uint8_t op = data[0];
  const DWORD outSize = data[1] * 3u;  // 0 to 765
  g = Script();
  g.status = kStatus[data[2] & 7];
  g.cut = (data[2] & 8) != 0;
  g.body = data + 4;
  g.size = size - 4;

  const int blocks = vm::LiveLocalBlocks();
  std::vector<char> out(outSize ? outSize : 1);
  std::vector<char> body(kSqsBodyArea), id(kSqsMessageIdArea), receipt(kSqsReceiptHandleArea);
  INT count = 0;
  DWORD remaining = 0;
  BOOL result = FALSE;
  unlink(h.file.c_str());
  switch (op % 18) {
    case 0: result = SqsGetQueueAttributes(h.queue, out.data(), outSize); break;
    case 1: result = SqsGetQueueUrl(h.queue, out.data(), outSize); break;
    case 2:
      result = SqsReceiveMessage(h.queue, 0, 0, 0, body.data(), id.data(), receipt.data());
      break;
    case 3: result = SqsSendMessage(h.queue, "m", 0, out.data(), outSize); break;
    case 4: result = SqsCreateQueue(h.queue); break;
    case 5: result = SqsListQueues(h.queue, "p", h.file.c_str()); break;
    case 6: result = SnsCreateTopic(h.topic); break;
    case 7: result = SnsGetTopicAttributes(h.topic, out.data(), outSize); break;
    case 8: result = SnsGetSubscriptionAttribtues(h.topic, "arn:s", out.data(), outSize); break;
    case 9: result = SnsListTopics(h.topic, h.file.c_str()); break;
    case 10: result = SnsListSubscriptions(h.topic, h.file.c_str()); break;
    case 11: result = SnsSubscribe(h.topic, "a@b.c", 3); break;
    case 12: result = S3DownloadFile(h.bucket, "/b/k", h.file.c_str(), 0, &count, nullptr); break;
    case 13: result = S3ListBucket(h.bucket, "/b", h.file.c_str(), &count); break;
    case 14: result = S3ListAllBuckets(h.bucket, 0, h.file.c_str(), &count); break;
    case 15: result = S3DeleteFile(h.bucket, "/b/k"); break;
    case 16: result = S3UploadFile(h.bucket, h.upload.c_str(), 6, "/b/k", &remaining, nullptr); break;
    case 17: result = S3RemoveDirectory(h.bucket, "/b"); break;
  }
  Check(result == TRUE || result == FALSE, "the result is 0 or 1");
  Check(g.open == 0, "every Internet handle closed");
  Check(vm::LiveLocalBlocks() == blocks, "every working area released");
  if (outSize) Check(memchr(out.data(), 0, outSize) != nullptr, "the output area is terminated");
  Check(memchr(body.data(), 0, body.size()) != nullptr, "the body area is terminated");
  Check(memchr(id.data(), 0, id.size()) != nullptr, "the message ID area is terminated");
  Check(memchr(receipt.data(), 0, receipt.size()) != nullptr, "the receipt area is terminated");
  // An export that saw its reply break off never reports success.
  if (g.cutSeen) Check(result == FALSE, "a reply that broke off is a failed exchange");
  return 0;
}
