// The exported functions of the cloud service client Skevo, for callers in C and C++: service
// handles, SQS, SNS and S3 operations, and the enumeration of listing files. Every export returns
// 1 or 0; on 0 the calling thread's last error (GetLastError) says why.
//
// The handles are records that the client owns; a caller holds only the pointer that the open
// function stored and passes it back, and its address to the close function.
#ifndef KV_CLOUD_EXPORTS_H
#define KV_CLOUD_EXPORTS_H

#include "platform/types.h"

#ifdef __cplusplus
#define KV_CLOUD_API extern "C" __attribute__((visibility("default")))
#else
#define KV_CLOUD_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
struct SqsQueueHandle;
struct SnsTopicHandle;
struct S3Handle;
#else
typedef struct SqsQueueHandle SqsQueueHandle;
typedef struct SnsTopicHandle SnsTopicHandle;
typedef struct S3Handle S3Handle;
#endif

// Handles.
KV_CLOUD_API BOOL SqsOpenQueue(const char* accessKeyId, const char* secretKey, const char* host,
                               const char* accountId, const char* queueName,
                               SqsQueueHandle** handle);
KV_CLOUD_API BOOL SqsCloseQueue(SqsQueueHandle** handle);
KV_CLOUD_API BOOL SnsOpenTopic(const char* accessKeyId, const char* secretKey,
                               const char* accountId, const char* host, const char* topicName,
                               const char* displayName, SnsTopicHandle** handle);
KV_CLOUD_API BOOL SnsCloseTopic(SnsTopicHandle** handle);
KV_CLOUD_API BOOL S3Open(S3Handle** handle, const char* accessKeyId, const char* secretKey,
                         const char* host);
KV_CLOUD_API BOOL S3Close(S3Handle** handle);

// SQS.
KV_CLOUD_API BOOL SqsChangeMessageVisibility(SqsQueueHandle* handle, const char* receiptHandle,
                                             DWORD visibilityTimeout);
KV_CLOUD_API BOOL SqsDeleteMessage(SqsQueueHandle* handle, const char* receiptHandle);
KV_CLOUD_API BOOL SqsSetQueueAttributes(SqsQueueHandle* handle, DWORD attribute, LONG value);
KV_CLOUD_API BOOL SqsGetQueueAttributes(SqsQueueHandle* handle, char* out, DWORD outSize);
KV_CLOUD_API BOOL SqsCreateQueue(SqsQueueHandle* handle);
KV_CLOUD_API BOOL SqsListQueues(SqsQueueHandle* handle, const char* prefix, const char* fileName);
KV_CLOUD_API BOOL SqsGetQueueUrl(SqsQueueHandle* handle, char* out, DWORD outSize);
KV_CLOUD_API BOOL SqsDeleteQueue(SqsQueueHandle* handle);
// The three arguments after the handle are kept in the interface and have no effect.
KV_CLOUD_API BOOL SqsReceiveMessage(SqsQueueHandle* handle, DWORD unused1, DWORD unused2,
                                    DWORD unused3, char* body, char* messageId,
                                    char* receiptHandle);
KV_CLOUD_API BOOL SqsSendMessage(SqsQueueHandle* handle, const char* body, DWORD delaySeconds,
                                 char* messageId, DWORD messageIdSize);

// Capacities of SqsReceiveMessage's output areas.
enum { kSqsBodyArea = 65537, kSqsMessageIdArea = 101, kSqsReceiptHandleArea = 1025 };

// ---- SNS: a topic is addressed by the ARN that SnsCreateTopic stored in the handle; until then
// the operations that need it refuse with 87.

// Subscription protocols of SnsSubscribe.
#define SNS_PROTOCOL_HTTP 1
#define SNS_PROTOCOL_HTTPS 2
#define SNS_PROTOCOL_EMAIL 3
#define SNS_PROTOCOL_EMAIL_JSON 4
#define SNS_PROTOCOL_SMS 5
#define SNS_PROTOCOL_SQS 6

// Attributes of SnsSetTopicAttributes.
#define SNS_ATTRIBUTE_POLICY 1
#define SNS_ATTRIBUTE_DISPLAY_NAME 2
#define SNS_ATTRIBUTE_DELIVERY_POLICY 3

KV_CLOUD_API BOOL SnsCreateTopic(SnsTopicHandle* handle);
KV_CLOUD_API BOOL SnsDeleteTopic(SnsTopicHandle* handle);
KV_CLOUD_API BOOL SnsPublish(SnsTopicHandle* handle, LPCSTR subject, LPCSTR message);
KV_CLOUD_API BOOL SnsSubscribe(SnsTopicHandle* handle, LPCSTR endpoint, DWORD protocol);
KV_CLOUD_API BOOL SnsUnsubscribe(SnsTopicHandle* handle, LPCSTR subscriptionArn);
KV_CLOUD_API BOOL SnsListTopics(SnsTopicHandle* handle, LPCSTR fileName);
KV_CLOUD_API BOOL SnsListSubscriptions(SnsTopicHandle* handle, LPCSTR fileName);
// out receives one line per attribute: key, ":", value, CR LF.
KV_CLOUD_API BOOL SnsGetTopicAttributes(SnsTopicHandle* handle, LPSTR out, DWORD outSize);
KV_CLOUD_API BOOL SnsGetSubscriptionAttribtues(SnsTopicHandle* handle, LPCSTR subscriptionArn,
                                               LPSTR out, DWORD outSize);
KV_CLOUD_API BOOL SnsSetTopicAttributes(SnsTopicHandle* handle, DWORD attribute, LPCSTR text);

// ---- S3: paths are "/" + bucket, optionally followed by "/" + key.

// Progress of a transfer: (bytes done, bytes in total), called on the caller's thread between
// two chunks.
typedef void (*S3ProgressRoutine)(INT done, INT total);

KV_CLOUD_API BOOL S3UploadFile(S3Handle* handle, LPCSTR localFile, DWORD length, LPCSTR path,
                               DWORD* remaining, S3ProgressRoutine progress);
KV_CLOUD_API BOOL S3DownloadFile(S3Handle* handle, LPCSTR path, LPCSTR localFile, INT total,
                                 INT* received, S3ProgressRoutine progress);
KV_CLOUD_API BOOL S3DeleteFile(S3Handle* handle, LPCSTR path);
KV_CLOUD_API BOOL S3RemoveDirectory(S3Handle* handle, LPCSTR path);
KV_CLOUD_API BOOL S3MakeDirectory(S3Handle* handle, LPCSTR path);
KV_CLOUD_API BOOL S3ListBucket(S3Handle* handle, LPCSTR path, LPCSTR fileName, INT* size);
KV_CLOUD_API BOOL S3ListAllBuckets(S3Handle* handle, DWORD ignored, LPCSTR fileName, INT* size);

// ---- Listing files: the listing operations append the services' XML replies to a local file;
// these walk such a file one entry per call with a byte cursor that the caller keeps between
// calls (0 to begin; set back to 0 at the end of the file). Results: 1 with a non-empty out (an
// entry, the cursor moved), 1 with an empty out (nothing could be read at the cursor: stop), 0
// (the enumeration is over or failed).

KV_CLOUD_API BOOL SqsFindQueue(LPCSTR fileName, LPSTR out, DWORD outSize, DWORD* cursor,
                               DWORD fileSize);
KV_CLOUD_API BOOL SnsFindTopic(LPCSTR fileName, LPSTR out, DWORD outSize, DWORD* cursor,
                               DWORD fileSize);
KV_CLOUD_API BOOL SnsFindSubscriptions(LPCSTR fileName, LPSTR out, DWORD outSize, DWORD* cursor,
                                       DWORD fileSize);
KV_CLOUD_API BOOL FindFirstFileInBucket(LPCSTR fileName, DWORD fileSize, LPSTR out, DWORD outSize,
                                        DWORD* cursor);
KV_CLOUD_API BOOL FindFirstBucket(LPCSTR fileName, DWORD fileSize, LPSTR out, DWORD outSize,
                                  DWORD* cursor);

#endif
