// SNS operations on a topic handle: create and delete the topic, publish, subscribe and
// unsubscribe, read and set attributes, and list topics and subscriptions into a local file
// (enumerated with SnsFindTopic and SnsFindSubscriptions).
//
// A topic is addressed by its ARN, which the handle holds only after SnsCreateTopic has stored
// the ARN the service returned; until then the operations that need it refuse with 87.
#ifndef KV_CLOUD_SNS_H
#define KV_CLOUD_SNS_H

#include "cloud/exports.h"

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

#endif
