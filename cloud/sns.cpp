// SNS operations over the query interface: every request is a POST with the signed query on the
// request line ("?" and the pairs, the path "/" signed), agent "KalveroSnsLib", no body, and no
// "Version" pair.

#include <stdlib.h>
#include <string.h>

#include "cloud/cloud.h"

namespace {

const DWORD kArea = 2048;         // signed text and request object of the fixed operations
const DWORD kEncodedArn = 1024;   // an encoded topic ARN, subscription ARN or endpoint
const DWORD kEncodedName = 1024;  // an encoded topic name
const DWORD kEncodedSubject = 512;
const DWORD kEncodedValue = 512;     // an encoded attribute value
const DWORD kDeliveryPolicy = 256;   // the plain delivery-policy JSON
const DWORD kReply = 1024;           // single read of the ordinary replies
const DWORD kAttributeReply = 3072;  // single read of the attribute replies
const DWORD kListingChunk = 32768;  // listings stream in these pieces; a failed one reads this much

const DWORD kMaxSubject = 100;
const DWORD kMaxMessage = 32768;
const DWORD kMaxTopicName = 256;
const DWORD kMaxPublishArn = 300;
const DWORD kMaxDisplayName = 100;

const WCHAR kAgent[] = TEXT("KalveroSnsLib");
const char* const kProtocols[] = {"http", "https", "email", "email-json", "sms", "sqs"};

BOOL Invalid() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

bool HasArn(const SnsTopicHandle* handle) {
  return handle != NULL && handle->topicArn != NULL && handle->topicArn[0] != '\0';
}

// Percent-encodes a value into its area. An empty value is no error: the pair goes out empty.
// A value over its limit, or whose encoded form would not fit the area, is refused with 87.
bool EncodeValue(LPCSTR text, char* out, DWORD outSize, DWORD limit) {
  memset(out, 0, outSize);
  if (text == NULL || text[0] == '\0') return true;
  return UrlEncodeValue(text, out, limit, outSize) != 0;
}

DWORD Length(LPCSTR text) { return text != NULL ? static_cast<DWORD>(strlen(text)) : 0; }

// The SNS and SQS error texts of a failed reply, then the operation's own.
void Examine(const char* reply, const char* extraText, DWORD extraCode) {
  ReplyText table[4] = {kQueryServiceErrors[0],
                        kQueryServiceErrors[1],
                        kQueryServiceErrors[2],
                        {extraText, extraCode}};
  ExamineReply(reply, table, extraText != NULL ? 4 : 3, FALSE);
}

// Signs the request (path "/", no "Version"), builds the object "?" + pairs and runs the
// exchange up to the status. The signed text and the object live in two areas of areaSize bytes,
// released before the reply is read.
BOOL Send(const SnsTopicHandle* handle, const char* action, const QueryPair* pairs, DWORD pairCount,
          DWORD areaSize, ServiceExchange* ex) {
  char* signedText = static_cast<char*>(NewArea(areaSize));
  char* object = static_cast<char*>(NewArea(areaSize));
  if (signedText == NULL || object == NULL) {
    FreeArea(signedText);
    FreeArea(object);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  QueryCredentials who = {handle->accessKeyId, handle->secretKey, handle->host};
  BOOL ok = SignQueryRequest(&who, "/", action, pairs, pairCount, FALSE, signedText, areaSize,
                             object, areaSize);
  FreeArea(signedText);
  if (ok) {
    ok = SendServiceRequest(ex, handle->host, kAgent, "POST", object, INTERNET_FLAG_KEEP_CONNECTION,
                            NULL, 0);
  }
  FreeArea(object);
  return ok;
}

// Runs one request and reads its reply once, at most replySize bytes. On "200" *reply holds the
// reply (release it with ReleaseReply) and the result is 1; otherwise the reply is examined and
// the result is 0.
BOOL Exchange(const SnsTopicHandle* handle, const char* action, const QueryPair* pairs,
              DWORD pairCount, DWORD areaSize, DWORD replySize, char** reply,
              const char* extraText = NULL, DWORD extraCode = 0) {
  *reply = NULL;
  ServiceExchange ex;
  if (!Send(handle, action, pairs, pairCount, areaSize, &ex)) return FALSE;
  char* text = ReadReplyOnce(&ex, replySize);
  BOOL ok = StatusIs(&ex, "200");
  CloseServiceRequest(&ex);
  if (text == NULL) return FALSE;
  if (!ok) {
    Examine(text, extraText, extraCode);
    ReleaseReply(text);
    return FALSE;
  }
  *reply = text;
  return TRUE;
}

// An operation whose reply only shows success (a failed one is examined).
BOOL StatusOnly(const SnsTopicHandle* handle, const char* action, const QueryPair* pairs,
                DWORD pairCount, DWORD areaSize = kArea, const char* extraText = NULL,
                DWORD extraCode = 0) {
  char* reply = NULL;
  BOOL ok =
      Exchange(handle, action, pairs, pairCount, areaSize, kReply, &reply, extraText, extraCode);
  ReleaseReply(reply);
  return ok;
}

// A listing: on "200" the reply goes to the end of the file, chunk by chunk; a failed one is
// read (32768 bytes) and examined.
BOOL List(const SnsTopicHandle* handle, const char* action, const QueryPair* pairs, DWORD pairCount,
          LPCSTR fileName, const char* extraText, DWORD extraCode) {
  ServiceExchange ex;
  if (!Send(handle, action, pairs, pairCount, kArea, &ex)) return FALSE;
  BOOL ok = FALSE;
  if (StatusIs(&ex, "200")) {
    ok = StreamReplyToFile(&ex, fileName, kListingChunk, NULL);
    CloseServiceRequest(&ex);
  } else {
    char* reply = ReadReplyOnce(&ex, kListingChunk);
    CloseServiceRequest(&ex);
    if (reply != NULL) Examine(reply, extraText, extraCode);
    ReleaseReply(reply);
  }
  return ok;
}

// Attribute lines from a reply: key ":" value CR LF for each <key>/<value> pair, the value
// searched after its key. Only whole lines are kept: when the next one does not fit, out keeps
// the lines before it, so that a cut value is never taken for a whole one. The reply was "200":
// the result is 1 however many lines fitted.
void AttributeLines(const char* reply, LPSTR out, DWORD outSize) {
  const char* at = reply;
  DWORD length = 0;
  for (;;) {
    const char* key;
    const char* value;
    const char* afterKey;
    const char* next;
    DWORD keyLength, valueLength;
    if (!FindBetween(at, "<key>", "</key>", &key, &keyLength, &afterKey)) break;
    if (!FindBetween(key, "<value>", "</value>", &value, &valueLength, &next)) {
      // The key is appended with its ":" before its value is searched.
      if (keyLength + 1 <= outSize - 1 - length) {
        AppendCut(out, outSize, key, keyLength);
        AppendCut(out, outSize, ":", 1);
      }
      return;
    }
    if (keyLength + 1 + valueLength + 2 > outSize - 1 - length) return;
    AppendCut(out, outSize, key, keyLength);
    AppendCut(out, outSize, ":", 1);
    AppendCut(out, outSize, value, valueLength);
    AppendCut(out, outSize, "\r\n", 2);
    length += keyLength + 1 + valueLength + 2;
    at = next;
  }
}

BOOL GetAttributes(const SnsTopicHandle* handle, const char* action, const QueryPair* pairs,
                   DWORD pairCount, LPSTR out, DWORD outSize) {
  char* reply = NULL;
  if (!Exchange(handle, action, pairs, pairCount, kArea, kAttributeReply, &reply)) return FALSE;
  AttributeLines(reply, out, outSize);
  ReleaseReply(reply);
  return TRUE;
}

}  // namespace

BOOL SnsCreateTopic(SnsTopicHandle* handle) {
  if (handle == NULL || handle->topicName == NULL) return Invalid();
  char name[kEncodedName];
  if (!EncodeValue(handle->topicName, name, sizeof name, kMaxTopicName)) return FALSE;
  QueryPair pairs[] = {{"Name", name}};
  char* reply = NULL;
  if (!Exchange(handle, "CreateTopic", pairs, 1, kArea, kReply, &reply)) return FALSE;
  const char* begin;
  const char* next;
  DWORD length;
  BOOL found = FindBetween(reply, "<TopicArn>", "</TopicArn>", &begin, &length, &next);
  char* arn = found ? static_cast<char*>(NewArea(length + 1)) : NULL;
  if (arn != NULL) memcpy(arn, begin, length);
  ReleaseReply(reply);
  // A reply without the ARN: 0 without a code.
  if (!found) return FALSE;
  if (arn == NULL) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // The new ARN replaces, and releases, the one the handle held.
  FreeArea(handle->topicArn);
  handle->topicArn = arn;
  return TRUE;
}

BOOL SnsDeleteTopic(SnsTopicHandle* handle) {
  if (!HasArn(handle)) return Invalid();
  char arn[kEncodedArn];
  if (!EncodeValue(handle->topicArn, arn, sizeof arn, Length(handle->topicArn))) {
    return FALSE;
  }
  QueryPair pairs[] = {{"TopicArn", arn}};
  return StatusOnly(handle, "DeleteTopic", pairs, 1);
}

BOOL SnsPublish(SnsTopicHandle* handle, LPCSTR subject, LPCSTR message) {
  if (!HasArn(handle) || message == NULL) return Invalid();
  size_t messageLength = strlen(message);
  size_t subjectLength = subject != NULL ? strlen(subject) : 0;
  if (messageLength == 0 || messageLength > kMaxMessage || subjectLength > kMaxSubject) {
    return Invalid();
  }
  // The encoded message: four times its length, allocated.
  DWORD messageArea = static_cast<DWORD>(4 * messageLength);
  char* encodedMessage = static_cast<char*>(NewArea(messageArea));
  if (encodedMessage == NULL) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  char encodedSubject[kEncodedSubject];
  char arn[kEncodedArn];
  BOOL ok = FALSE;
  if (EncodeValue(message, encodedMessage, messageArea, static_cast<DWORD>(messageLength)) &&
      EncodeValue(subject, encodedSubject, sizeof encodedSubject, kMaxSubject) &&
      EncodeValue(handle->topicArn, arn, sizeof arn, kMaxPublishArn)) {
    DWORD area =
        static_cast<DWORD>(strlen(encodedSubject) + strlen(encodedMessage) + strlen(arn) + 2000);
    QueryPair pairs[] = {
        {"Message", encodedMessage}, {"Subject", encodedSubject}, {"TopicArn", arn}};
    ok = StatusOnly(handle, "Publish", pairs, 3, area);
  }
  FreeArea(encodedMessage);
  return ok;
}

BOOL SnsSubscribe(SnsTopicHandle* handle, LPCSTR endpoint, DWORD protocol) {
  if (!HasArn(handle) || endpoint == NULL || endpoint[0] == '\0' || protocol < 1 || protocol > 6) {
    return Invalid();
  }
  char encodedEndpoint[kEncodedArn];
  char arn[kEncodedArn];
  if (!EncodeValue(endpoint, encodedEndpoint, sizeof encodedEndpoint, Length(endpoint)) ||
      !EncodeValue(handle->topicArn, arn, sizeof arn, Length(handle->topicArn))) {
    return FALSE;
  }
  QueryPair pairs[] = {
      {"Endpoint", encodedEndpoint}, {"Protocol", kProtocols[protocol - 1]}, {"TopicArn", arn}};
  return StatusOnly(handle, "Subscribe", pairs, 3, kArea, "Topic does not exist",
                    ERROR_FILE_NOT_FOUND);
}

BOOL SnsUnsubscribe(SnsTopicHandle* handle, LPCSTR subscriptionArn) {
  if (handle == NULL) return Invalid();
  char arn[kEncodedArn];
  DWORD limit = subscriptionArn != NULL ? Length(subscriptionArn) : 0;
  if (!EncodeValue(subscriptionArn, arn, sizeof arn, limit)) return FALSE;
  QueryPair pairs[] = {{"SubscriptionArn", arn}};
  return StatusOnly(handle, "Unsubscribe", pairs, 1);
}

BOOL SnsListTopics(SnsTopicHandle* handle, LPCSTR fileName) {
  if (handle == NULL || fileName == NULL || fileName[0] == '\0') return Invalid();
  return List(handle, "ListTopics", NULL, 0, fileName, NULL, 0);
}

BOOL SnsListSubscriptions(SnsTopicHandle* handle, LPCSTR fileName) {
  if (!HasArn(handle) || fileName == NULL || fileName[0] == '\0') return Invalid();
  char arn[kEncodedArn];
  if (!EncodeValue(handle->topicArn, arn, sizeof arn, Length(handle->topicArn))) {
    return FALSE;
  }
  QueryPair pairs[] = {{"TopicArn", arn}};
  return List(handle, "ListSubscriptionsByTopic", pairs, 1, fileName, "TopicNotFound",
              ERROR_DEV_NOT_EXIST);
}

BOOL SnsGetTopicAttributes(SnsTopicHandle* handle, LPSTR out, DWORD outSize) {
  if (out != NULL && outSize != 0) out[0] = '\0';
  if (!HasArn(handle) || out == NULL || outSize == 0) return Invalid();
  char arn[kEncodedArn];
  if (!EncodeValue(handle->topicArn, arn, sizeof arn, Length(handle->topicArn))) {
    return FALSE;
  }
  QueryPair pairs[] = {{"TopicArn", arn}};
  return GetAttributes(handle, "GetTopicAttributes", pairs, 1, out, outSize);
}

BOOL SnsGetSubscriptionAttribtues(SnsTopicHandle* handle, LPCSTR subscriptionArn, LPSTR out,
                                  DWORD outSize) {
  if (out != NULL && outSize != 0) out[0] = '\0';
  if (handle == NULL || subscriptionArn == NULL || subscriptionArn[0] == '\0' || out == NULL ||
      outSize == 0) {
    return Invalid();
  }
  char arn[kEncodedArn];
  if (!EncodeValue(subscriptionArn, arn, sizeof arn, Length(subscriptionArn))) {
    return FALSE;
  }
  QueryPair pairs[] = {{"SubscriptionArn", arn}};
  return GetAttributes(handle, "GetSubscriptionAttributes", pairs, 1, out, outSize);
}

BOOL SnsSetTopicAttributes(SnsTopicHandle* handle, DWORD attribute, LPCSTR text) {
  if (!HasArn(handle) || attribute < 1 || attribute > 3) return Invalid();
  char value[kEncodedValue];
  memset(value, 0, sizeof value);
  const char* name = "Policy";
  if (attribute == 2) {
    name = "DisplayName";
    if (text != NULL && strlen(text) > kMaxDisplayName) return Invalid();
    const char* display = text != NULL ? text : handle->displayName;
    if (!EncodeValue(display, value, sizeof value, 255)) return FALSE;
  } else if (attribute == 3) {
    name = "DeliveryPolicy";
    static const char kPrefix[] = "{\"http\":{\"defaultHealthyRetryPolicy\":{\"numRetries\":";
    static const char kSuffix[] = "}}}";
    // The JSON is built in its 256-byte area: the caller's text may take what the fixed parts
    // leave, and must be there.
    if (text == NULL || text[0] == '\0' ||
        strlen(text) > kDeliveryPolicy - 1 - (sizeof kPrefix - 1) - (sizeof kSuffix - 1)) {
      return Invalid();
    }
    char policy[kDeliveryPolicy];
    memset(policy, 0, sizeof policy);
    strcpy(policy, kPrefix);
    strcat(policy, text);
    strcat(policy, kSuffix);
    if (!EncodeValue(policy, value, sizeof value, 512)) return FALSE;
  }
  char arn[kEncodedArn];
  if (!EncodeValue(handle->topicArn, arn, sizeof arn, Length(handle->topicArn))) {
    return FALSE;
  }
  QueryPair pairs[] = {{"AttributeName", name}, {"AttributeValue", value}, {"TopicArn", arn}};
  return StatusOnly(handle, "SetTopicAttributes", pairs, 3);
}
