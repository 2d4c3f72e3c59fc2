// SQS operations: each builds a signed query request (signature version 2, "Version=2011-10-01"),
// runs one exchange with the agent "KalveroSqsLib" and reduces the reply to 1 or 0.
#include <stdlib.h>
#include <string.h>

#include "cloud/cloud.h"

namespace {

const WCHAR kAgent[] = {'K', 'a', 'l', 'v', 'e', 'r', 'o', 'S', 'q', 's', 'L', 'i', 'b', 0};

enum {
  kArea = 2048,                // signed text and request object of the ordinary operations
  kReply = 2048,               // single read of the ordinary operations
  kReceiveArea = 67584,        // signed text and request object of SqsReceiveMessage
  kReceiveReply = 69632,       // its single read
  kListChunk = 2048,           // SqsListQueues streams in chunks of this size
  kReceiptLimit = 1024,        // longest receipt handle accepted
  kReceiptArea = 4096,         // its encoded form
  kBodyLimit = 65536,          // longest message body
  kPrefixLimit = 256,          // longest queue-name prefix accepted for a listing
  kPathArea = 1 + 12 + 1 + 80 + 1,
};

BOOL Invalid() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL ValidHandle(const SqsQueueHandle* h) {
  return h && h->accessKeyId && h->secretKey && h->host && h->accountId && h->queueName;
}

// "/" + account ID + "/" + queue name for the queue's own operations, "/" for the service's.
void BuildPath(const SqsQueueHandle* h, BOOL onQueue, char* path) {
  TextBuilder b;
  TextBegin(&b, path, kPathArea);
  TextAppend(&b, "/");
  if (onQueue) {
    TextAppend(&b, h->accountId);
    TextAppend(&b, "/");
    TextAppend(&b, h->queueName);
  }
  if (!b.ok) path[0] = 0;
}

// Signs the request into the two areas and runs the exchange: verb "POST", keep-connection,
// no body. On failure nothing is left open.
BOOL Exchange(const SqsQueueHandle* h, const char* action, BOOL onQueue, const QueryPair* pairs,
              DWORD count, char* signedText, char* object, DWORD areaSize, ServiceExchange* ex) {
  char path[kPathArea];
  BuildPath(h, onQueue, path);
  if (!path[0]) return Invalid();
  QueryCredentials who = {h->accessKeyId, h->secretKey, h->host};
  if (!SignQueryRequest(&who, path, action, pairs, count, TRUE, signedText, areaSize, object,
                        areaSize))
    return FALSE;
  return SendServiceRequest(ex, h->host, kAgent, "POST", object, INTERNET_FLAG_KEEP_CONNECTION,
                            NULL, 0);
}

// Examines a failed reply with the SQS and SNS texts and, where given, the operation's own.
void ExamineFailure(const char* reply, const ReplyText* extra) {
  ReplyText table[4];
  memcpy(table, kQueryServiceErrors, sizeof(kQueryServiceErrors));
  DWORD n = 3;
  if (extra) table[n++] = *extra;
  ExamineReply(reply, table, n, FALSE);
}

// A handler takes an operation's outputs from its "200" reply; null: the status is all.
typedef BOOL (*ReplyHandler)(const char* reply, void* context);

// The shared read-examine-release routine of every operation that reads its reply once: signs
// into the two areas, runs the exchange, reads at most replySize bytes, closes, then hands a
// "200" reply to the handler or examines a failed one, and releases the reply.
BOOL RunInAreas(const SqsQueueHandle* h, const char* action, BOOL onQueue, const QueryPair* pairs,
                DWORD count, char* signedText, char* object, DWORD areaSize, DWORD replySize,
                ReplyHandler handler, void* context, const ReplyText* extra) {
  ServiceExchange ex;
  if (!Exchange(h, action, onQueue, pairs, count, signedText, object, areaSize, &ex))
    return FALSE;
  char* reply = ReadReplyOnce(&ex, replySize);
  CloseServiceRequest(&ex);
  if (!reply) return FALSE;
  BOOL result;
  if (StatusIs(&ex, "200")) {
    result = handler ? handler(reply, context) : TRUE;
  } else {
    ExamineFailure(reply, extra);
    result = FALSE;
  }
  ReleaseReply(reply);
  return result;
}

// The ordinary operation: fixed areas of 2048 bytes on the stack, one read of 2048 bytes.
BOOL Run(const SqsQueueHandle* h, const char* action, BOOL onQueue, const QueryPair* pairs,
         DWORD count, ReplyHandler handler, void* context, const ReplyText* extra) {
  char signedText[kArea];
  char object[kArea];
  return RunInAreas(h, action, onQueue, pairs, count, signedText, object, kArea, kReply, handler,
                    context, extra);
}

// An operation whose request areas are too large for the stack: they come from the heap.
BOOL RunInHeapAreas(const SqsQueueHandle* h, const char* action, const QueryPair* pairs,
                    DWORD count, DWORD areaSize, DWORD replySize, ReplyHandler handler,
                    void* context) {
  char* signedText = (char*)NewArea(areaSize);
  char* object = signedText ? (char*)NewArea(areaSize) : NULL;
  BOOL result = FALSE;
  if (object)
    result = RunInAreas(h, action, TRUE, pairs, count, signedText, object, areaSize, replySize,
                        handler, context, NULL);
  FreeArea(signedText);
  FreeArea(object);
  return result;
}

struct OutArea {
  char* out;
  DWORD size;
};

BOOL TakeAttributeLines(const char* reply, void* context) {
  OutArea* a = (OutArea*)context;
  const char* at = reply;
  for (;;) {
    const char* name;
    const char* afterName;
    DWORD nameLength;
    if (!FindBetween(at, "<Name>", "</Name>", &name, &nameLength, &afterName)) break;
    AppendCut(a->out, a->size, name, nameLength);
    AppendCut(a->out, a->size, ":", 1);
    // "<Value>" is searched after the "<Name>" found.
    const char* value;
    const char* afterValue;
    DWORD valueLength;
    if (!FindBetween(name, "<Value>", "</Value>", &value, &valueLength, &afterValue)) break;
    AppendCut(a->out, a->size, value, valueLength);
    AppendCut(a->out, a->size, "\r\n", 2);
    at = afterValue;
  }
  return TRUE;
}

BOOL TakeQueueUrl(const char* reply, void* context) {
  OutArea* a = (OutArea*)context;
  const char* url;
  DWORD length;
  if (!FindBetween(reply, "<QueueUrl>", "</QueueUrl>", &url, &length, NULL)) return FALSE;
  CopyCut(a->out, a->size, url, length);
  return TRUE;
}

BOOL TakeMessageId(const char* reply, void* context) {
  OutArea* a = (OutArea*)context;
  const char* id;
  DWORD length;
  if (!FindBetween(reply, "<MessageId>", "</MessageId>", &id, &length, NULL)) return FALSE;
  CopyCut(a->out, a->size, id, length);
  return TRUE;
}

// SqsReceiveMessage's three output areas.
struct MessageAreas {
  char* body;
  char* messageId;
  char* receiptHandle;
};

// Each pair is searched from the start of the reply; a missing one (also an empty queue) ends
// with 0 and no code, the texts copied so far staying.
BOOL TakeMessage(const char* reply, void* context) {
  MessageAreas* m = (MessageAreas*)context;
  const char* text;
  DWORD length;
  if (!FindBetween(reply, "<Body>", "</Body>", &text, &length, NULL)) return FALSE;
  CopyCut(m->body, kSqsBodyArea, text, length);
  if (!FindBetween(reply, "<MessageId>", "</MessageId>", &text, &length, NULL)) return FALSE;
  CopyCut(m->messageId, kSqsMessageIdArea, text, length);
  if (!FindBetween(reply, "<ReceiptHandle>", "</ReceiptHandle>", &text, &length, NULL))
    return FALSE;
  CopyCut(m->receiptHandle, kSqsReceiptHandleArea, text, length);
  return TRUE;
}

// A decimal text of a 32-bit value in its own small area.
void Decimal(int64_t value, char* out, DWORD size) {
  TextBuilder b;
  TextBegin(&b, out, size);
  TextAppendDecimal(&b, value);
}

}  // namespace

BOOL SqsChangeMessageVisibility(SqsQueueHandle* handle, const char* receiptHandle,
                                DWORD visibilityTimeout) {
  if (!ValidHandle(handle) || !receiptHandle || !*receiptHandle || visibilityTimeout > 43200)
    return Invalid();
  char encoded[kReceiptArea];
  memset(encoded, 0, sizeof(encoded));
  if (!UrlEncodeValue(receiptHandle, encoded, kReceiptLimit, sizeof(encoded))) return FALSE;
  char timeout[10];
  Decimal(visibilityTimeout, timeout, sizeof(timeout));
  QueryPair pairs[2] = {{"ReceiptHandle", encoded}, {"VisibilityTimeout", timeout}};
  return Run(handle, "ChangeMessageVisibility", TRUE, pairs, 2, NULL, NULL, NULL);
}

BOOL SqsDeleteMessage(SqsQueueHandle* handle, const char* receiptHandle) {
  if (!ValidHandle(handle) || !receiptHandle || !*receiptHandle) return Invalid();
  char encoded[kReceiptArea];
  memset(encoded, 0, sizeof(encoded));
  if (!UrlEncodeValue(receiptHandle, encoded, kReceiptLimit, sizeof(encoded))) return FALSE;
  QueryPair pairs[1] = {{"ReceiptHandle", encoded}};
  return Run(handle, "DeleteMessage", TRUE, pairs, 1, NULL, NULL, NULL);
}

BOOL SqsSetQueueAttributes(SqsQueueHandle* handle, DWORD attribute, LONG value) {
  static const char* const kNames[4] = {"VisibilityTimeout", "MaximumMessageSize",
                                        "MessageRetentionPeriod", "DelaySeconds"};
  if (!ValidHandle(handle) || attribute < 1 || attribute > 4) return Invalid();
  char text[20];
  Decimal(value, text, sizeof(text));
  QueryPair pairs[2] = {{"Attribute.Name", kNames[attribute - 1]}, {"Attribute.Value", text}};
  return Run(handle, "SetQueueAttributes", TRUE, pairs, 2, NULL, NULL, NULL);
}

BOOL SqsGetQueueAttributes(SqsQueueHandle* handle, char* out, DWORD outSize) {
  if (out && outSize) out[0] = 0;
  // An area with no room even for the terminator cannot receive the lines.
  if (!ValidHandle(handle) || !out || !outSize) return Invalid();
  QueryPair pairs[1] = {{"AttributeName.1", "All"}};
  OutArea area = {out, outSize};
  return Run(handle, "GetQueueAttributes", TRUE, pairs, 1, TakeAttributeLines, &area, NULL);
}

BOOL SqsCreateQueue(SqsQueueHandle* handle) {
  if (!ValidHandle(handle)) return Invalid();
  QueryPair pairs[1] = {{"QueueName", handle->queueName}};
  return Run(handle, "CreateQueue", FALSE, pairs, 1, NULL, NULL, NULL);
}

BOOL SqsListQueues(SqsQueueHandle* handle, const char* prefix, const char* fileName) {
  if (!ValidHandle(handle) || !fileName || !*fileName) return Invalid();
  // The prefix is percent-encoded so that it cannot add parameters of its own; names of
  // letters, digits, "-" and "_" go out unchanged.
  char encoded[3 * kPrefixLimit + 1];
  memset(encoded, 0, sizeof(encoded));
  if (prefix && *prefix && !UrlEncodeValue(prefix, encoded, kPrefixLimit, sizeof(encoded)))
    return FALSE;
  QueryPair pairs[1] = {{"QueueNamePrefix", encoded}};
  char signedText[kArea];
  char object[kArea];
  ServiceExchange ex;
  if (!Exchange(handle, "ListQueues", FALSE, pairs, 1, signedText, object, kArea, &ex))
    return FALSE;
  BOOL result = FALSE;
  if (StatusIs(&ex, "200")) {
    result = StreamReplyToFile(&ex, fileName, kListChunk, NULL);
  } else {
    char* reply = ReadReplyOnce(&ex, kReply);
    if (reply) {
      ExamineFailure(reply, NULL);
      ReleaseReply(reply);
    }
  }
  CloseServiceRequest(&ex);
  return result;
}

BOOL SqsGetQueueUrl(SqsQueueHandle* handle, char* out, DWORD outSize) {
  if (out && outSize) out[0] = 0;
  if (!ValidHandle(handle) || !out || !outSize) return Invalid();
  static const ReplyText kMissing = {"queue does not exist", ERROR_DEV_NOT_EXIST};
  QueryPair pairs[1] = {{"QueueName", handle->queueName}};
  OutArea area = {out, outSize};
  return Run(handle, "GetQueueUrl", FALSE, pairs, 1, TakeQueueUrl, &area, &kMissing);
}

BOOL SqsDeleteQueue(SqsQueueHandle* handle) {
  if (!ValidHandle(handle)) return Invalid();
  return Run(handle, "DeleteQueue", TRUE, NULL, 0, NULL, NULL, NULL);
}

BOOL SqsReceiveMessage(SqsQueueHandle* handle, DWORD unused1, DWORD unused2, DWORD unused3,
                       char* body, char* messageId, char* receiptHandle) {
  if (body) body[0] = 0;
  if (messageId) messageId[0] = 0;
  if (receiptHandle) receiptHandle[0] = 0;
  if (!ValidHandle(handle) || !body || !messageId || !receiptHandle) return Invalid();

  MessageAreas areas = {body, messageId, receiptHandle};
  return RunInHeapAreas(handle, "ReceiveMessage", NULL, 0, kReceiveArea, kReceiveReply,
                        TakeMessage, &areas);
}

BOOL SqsSendMessage(SqsQueueHandle* handle, const char* body, DWORD delaySeconds,
                    char* messageId, DWORD messageIdSize) {
  if (messageId && messageIdSize) messageId[0] = 0;
  if (!ValidHandle(handle) || !body || !messageId || !messageIdSize || delaySeconds > 900)
    return Invalid();
  size_t bodyLength = strlen(body);
  if (bodyLength == 0 || bodyLength > kBodyLimit) return Invalid();

  DWORD encodedSize = (DWORD)(4 * bodyLength);
  char* encoded = (char*)NewArea(encodedSize);
  if (!encoded) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  memset(encoded, 0, encodedSize);
  if (!UrlEncodeValue(body, encoded, kBodyLimit, encodedSize)) {
    FreeArea(encoded);
    return FALSE;
  }
  DWORD areaSize = (DWORD)strlen(encoded) + 2000;
  char delay[10];
  Decimal(delaySeconds, delay, sizeof(delay));
  QueryPair pairs[2] = {{"DelaySeconds", delay}, {"MessageBody", encoded}};
  OutArea area = {messageId, messageIdSize};
  BOOL result = RunInHeapAreas(handle, "SendMessage", pairs, 2, areaSize, kReply, TakeMessageId,
                               &area);
  FreeArea(encoded);
  return result;
}
