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

// A handle record is nothing but pointers to the texts it owns, so that one routine opens and
// one closes every kind. A field's area is its fixed size (0: the text's length + 1) and keep
// the most characters it takes (0: all).
struct TextField {
  const char* text;  // null: the field stays absent
  DWORD area;
  DWORD keep;
};

// Releases every text of a record of `slots` pointers, then the record.
void CloseRecord(void* record, DWORD slots) {
  char** texts = (char**)record;
  for (DWORD i = 0; i < slots; ++i) FreeText(texts[i]);
  FreeArea(record);
}

// A record of `slots` pointers with field i filled from fields[i], or null with 8 when any
// allocation fails (everything allocated is released again).
void* OpenRecord(DWORD slots, const TextField* fields) {
  char** texts = (char**)NewArea(slots * (DWORD)sizeof(char*));
  if (!texts) return NULL;
  for (DWORD i = 0; i < slots; ++i) {
    if (!fields[i].text) continue;
    texts[i] = CopyText(fields[i].text, fields[i].area, fields[i].keep);
    if (!texts[i]) {
      CloseRecord(texts, slots);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return NULL;
    }
  }
  return texts;
}

// The open functions' end: the caller's pointer receives the record, or null on failure.
template <typename Handle>
BOOL Opened(Handle** handle, void* record) {
  *handle = (Handle*)record;
  return record != NULL;
}

// The close functions: 0 when there is no handle; otherwise release it and clear the pointer.
template <typename Handle>
BOOL Close(Handle** handle, DWORD slots) {
  if (!handle || !*handle) return FALSE;
  CloseRecord(*handle, slots);
  *handle = NULL;
  return TRUE;
}

enum {
  kSqsSlots = sizeof(SqsQueueHandle) / sizeof(char*),
  kSnsSlots = sizeof(SnsTopicHandle) / sizeof(char*),
  kS3Slots = sizeof(S3Handle) / sizeof(char*),
};
static_assert(kSqsSlots * sizeof(char*) == sizeof(SqsQueueHandle), "texts only");
static_assert(kSnsSlots * sizeof(char*) == sizeof(SnsTopicHandle), "texts only");
static_assert(kS3Slots * sizeof(char*) == sizeof(S3Handle), "texts only");

}  // namespace

BOOL SqsOpenQueue(const char* accessKeyId, const char* secretKey, const char* host,
                  const char* accountId, const char* queueName, SqsQueueHandle** handle) {
  if (!handle || !accessKeyId || !secretKey || !host || !accountId || !queueName) return Invalid();
  if (strlen(accessKeyId) != 20 || strlen(secretKey) != 40 || strlen(accountId) != 12)
    return Invalid();
  if (strlen(queueName) > 80 || !IsNameChars(queueName)) return Invalid();

  // In the order of the record's fields.
  const TextField fields[kSqsSlots] = {
      {accessKeyId, 21, 0}, {secretKey, 41, 0}, {host, 0, 0}, {accountId, 13, 0},
      {queueName, 0, 0}};
  return Opened(handle, OpenRecord(kSqsSlots, fields));
}

BOOL SqsCloseQueue(SqsQueueHandle** handle) { return Close(handle, kSqsSlots); }

BOOL SnsOpenTopic(const char* accessKeyId, const char* secretKey, const char* accountId,
                  const char* host, const char* topicName, const char* displayName,
                  SnsTopicHandle** handle) {
  if (!handle || !accessKeyId || !secretKey || !accountId || !host || !topicName || !displayName)
    return Invalid();
  if (!*accessKeyId || !*secretKey || !*accountId || !*host || !*topicName) return Invalid();
  if (strlen(topicName) > 256 || !IsNameChars(topicName)) return Invalid();
  if (strlen(displayName) > 100 || !IsNameChars(displayName)) return Invalid();

  const TextField fields[kSnsSlots] = {{accessKeyId, 21, 20}, {secretKey, 41, 40},
                                       {host, 0, 0},          {topicName, 0, 0},
                                       {NULL, 0, 0},  // topicArn: absent until created
                                       {displayName, 0, 0},   {accountId, 13, 12}};
  return Opened(handle, OpenRecord(kSnsSlots, fields));
}

BOOL SnsCloseTopic(SnsTopicHandle** handle) { return Close(handle, kSnsSlots); }

BOOL S3Open(S3Handle** handle, const char* accessKeyId, const char* secretKey, const char* host) {
  if (!handle || !accessKeyId || !secretKey || !host) return Invalid();
  const TextField fields[kS3Slots] = {{accessKeyId, 21, 20}, {secretKey, 41, 40}, {host, 0, 0}};
  return Opened(handle, OpenRecord(kS3Slots, fields));
}

BOOL S3Close(S3Handle** handle) { return Close(handle, kS3Slots); }
