// The exported functions of the cloud service client, for callers in C and C++.
#ifndef KV_CLOUD_EXPORTS_H
#define KV_CLOUD_EXPORTS_H

#include "cloud/cloud.h"

#define KV_CLOUD_API extern "C" __attribute__((visibility("default")))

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

#endif
