// Service handles: opening checks the caller's texts and copies them into areas the library
// owns; closing releases them and clears the caller's pointer.
#include <stdlib.h>
#include <string.h>

#include "cloud/cloud.h"

namespace {

// A zeroed copy of at most `keep` bytes of text (all of it when keep is 0), or null.
char* CopyText(const char* text, DWORD area, DWORD keep) {
  size_t length = strlen(text);
  if (keep && length > keep) length = keep;
  size_t size = area ? area : length + 1;
  char* p = (char*)NewArea(size);
  if (!p) return NULL;
  memset(p, 0, size);
  memcpy(p, text, length);
  return p;
}

// Releases a text after wiping it: the secret key must not linger in freed memory.
void FreeText(char* p) {
  if (!p) return;
  volatile char* v = p;
  while (*v) *v++ = 0;
  FreeArea(p);
}

BOOL IsNameChars(const char* text) {
  for (const char* p = text; *p; ++p) {
    char c = *p;
    BOOL ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return FALSE;
  }
  return TRUE;
}

BOOL Invalid() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL NoMemory() {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

}  // namespace

BOOL SqsOpenQueue(const char* accessKeyId, const char* secretKey, const char* host,
                  const char* accountId, const char* queueName, SqsQueueHandle** handle) {
  if (!handle || !accessKeyId || !secretKey || !host || !accountId || !queueName) return Invalid();
  if (strlen(accessKeyId) != 20 || strlen(secretKey) != 40 || strlen(accountId) != 12)
    return Invalid();
  if (strlen(queueName) > 80 || !IsNameChars(queueName)) return Invalid();

  SqsQueueHandle* h = (SqsQueueHandle*)NewArea(sizeof(SqsQueueHandle));
  if (!h) {
    *handle = NULL;
    return NoMemory();
  }
  memset(h, 0, sizeof(*h));
  h->accessKeyId = CopyText(accessKeyId, 21, 0);
  h->secretKey = CopyText(secretKey, 41, 0);
  h->host = CopyText(host, 0, 0);
  h->accountId = CopyText(accountId, 13, 0);
  h->queueName = CopyText(queueName, 0, 0);
  if (!h->accessKeyId || !h->secretKey || !h->host || !h->accountId || !h->queueName) {
    SqsCloseQueue(&h);
    *handle = NULL;
    return NoMemory();
  }
  *handle = h;
  return TRUE;
}

BOOL SqsCloseQueue(SqsQueueHandle** handle) {
  if (!handle || !*handle) return FALSE;
  SqsQueueHandle* h = *handle;
  FreeText(h->accessKeyId);
  FreeText(h->secretKey);
  FreeText(h->host);
  FreeText(h->accountId);
  FreeText(h->queueName);
  FreeArea(h);
  *handle = NULL;
  return TRUE;
}

BOOL SnsOpenTopic(const char* accessKeyId, const char* secretKey, const char* accountId,
                  const char* host, const char* topicName, const char* displayName,
                  SnsTopicHandle** handle) {
  if (!handle || !accessKeyId || !secretKey || !accountId || !host || !topicName || !displayName)
    return Invalid();
  if (!*accessKeyId || !*secretKey || !*accountId || !*host || !*topicName) return Invalid();
  if (strlen(topicName) > 256 || !IsNameChars(topicName)) return Invalid();
  if (strlen(displayName) > 100 || !IsNameChars(displayName)) return Invalid();

  SnsTopicHandle* h = (SnsTopicHandle*)NewArea(sizeof(SnsTopicHandle));
  if (!h) {
    *handle = NULL;
    return NoMemory();
  }
  memset(h, 0, sizeof(*h));
  h->accessKeyId = CopyText(accessKeyId, 21, 20);
  h->secretKey = CopyText(secretKey, 41, 40);
  h->host = CopyText(host, 0, 0);
  h->topicName = CopyText(topicName, 0, 0);
  h->displayName = CopyText(displayName, 0, 0);
  h->accountId = CopyText(accountId, 13, 12);
  if (!h->accessKeyId || !h->secretKey || !h->host || !h->topicName || !h->displayName ||
      !h->accountId) {
    SnsCloseTopic(&h);
    *handle = NULL;
    return NoMemory();
  }
  *handle = h;
  return TRUE;
}

BOOL SnsCloseTopic(SnsTopicHandle** handle) {
  if (!handle || !*handle) return FALSE;
  SnsTopicHandle* h = *handle;
  FreeText(h->accessKeyId);
  FreeText(h->secretKey);
  FreeText(h->host);
  FreeText(h->topicName);
  FreeText(h->topicArn);
  FreeText(h->displayName);
  FreeText(h->accountId);
  FreeArea(h);
  *handle = NULL;
  return TRUE;
}

BOOL S3Open(S3Handle** handle, const char* accessKeyId, const char* secretKey, const char* host) {
  if (!handle || !accessKeyId || !secretKey || !host) return Invalid();
  S3Handle* h = (S3Handle*)NewArea(sizeof(S3Handle));
  if (!h) {
    *handle = NULL;
    return NoMemory();
  }
  memset(h, 0, sizeof(*h));
  h->accessKeyId = CopyText(accessKeyId, 21, 20);
  h->secretKey = CopyText(secretKey, 41, 40);
  h->host = CopyText(host, 0, 0);
  if (!h->accessKeyId || !h->secretKey || !h->host) {
    S3Close(&h);
    *handle = NULL;
    return NoMemory();
  }
  *handle = h;
  return TRUE;
}

BOOL S3Close(S3Handle** handle) {
  if (!handle || !*handle) return FALSE;
  S3Handle* h = *handle;
  FreeText(h->accessKeyId);
  FreeText(h->secretKey);
  FreeText(h->host);
  FreeArea(h);
  *handle = NULL;
  return TRUE;
}
