// Internal interface of the cloud service client: the signing primitives, the service handles
// and the HTTP exchange that every SQS, SNS and S3 operation is built from.
#ifndef KV_CLOUD_CLOUD_H
#define KV_CLOUD_CLOUD_H

#include "cloud/exports.h"
#include "platform/inet.h"
#include "platform/lasterror.h"
#include "platform/types.h"

// Error codes that the client sets besides those of platform/lasterror.h.
#ifndef ERROR_DEV_NOT_EXIST
#define ERROR_DEV_NOT_EXIST 55
#endif
#ifndef ERROR_INVALID_PASSWORD
#define ERROR_INVALID_PASSWORD 86
#endif
#ifndef ERROR_DIR_NOT_EMPTY
#define ERROR_DIR_NOT_EMPTY 145
#endif
#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267
#endif
#ifndef ERROR_TIME_SKEW
#define ERROR_TIME_SKEW 1398
#endif
#ifndef ERROR_INVALID_TIME
#define ERROR_INVALID_TIME 1901
#endif

// ---- Service handles ----------------------------------------------------------------------

struct SqsQueueHandle {
  char* accessKeyId;  // 20 characters
  char* secretKey;    // 40 characters
  char* host;
  char* accountId;    // 12 characters
  char* queueName;    // up to 80 of letters, digits, "-", "_"
};

struct SnsTopicHandle {
  char* accessKeyId;
  char* secretKey;
  char* host;
  char* topicName;
  char* topicArn;  // absent until SnsCreateTopic stores one
  char* displayName;
  char* accountId;
};

struct S3Handle {
  char* accessKeyId;
  char* secretKey;
  char* host;
};

// ---- Signing primitives -------------------------------------------------------------------

enum {
  kSha256Size = 32,
  kSha1Size = 20,
  kQueryTimestampSize = 25,  // 24 characters and a terminator
  kHttpDateSize = 32,        // 31 characters and a terminator
  kS3StringToSignArea = 4096,
  kS3PathLimit = 1024,
  kQuerySignatureLimit = 176,
  kS3SignatureArea = 29,  // 28 characters and a terminator
};

BOOL HmacSha256(const char* key, const char* text, BYTE* digest);
BOOL HmacSha1(const char* key, const char* text, BYTE* digest);
BOOL Base64Encode(const BYTE* data, DWORD length, char* out, DWORD outSize);
// outSize is the destination's capacity: an input whose encoded form would not fit it is
// refused like an over-long one (empty out, 87, result 0).
BOOL UrlEncodeValue(const char* text, char* out, DWORD maxLength, DWORD outSize);
BOOL UrlEncodePath(const char* text, char* out, DWORD outSize);
void FormatQueryTimestamp(char* out);
void FormatHttpDate(char* out);
DWORD BuildS3StringToSign(const char* verb, const char* date, const char* resource, char* out);
// out: kS3SignatureArea bytes.
BOOL SignS3Request(const char* key, const char* verb, const char* path, const char* date,
                   char* out);

// One name=value pair of a signed query; the value is already encoded.
struct QueryPair {
  const char* name;
  const char* value;
};

// The identity a query request is signed with.
struct QueryCredentials {
  const char* accessKeyId;
  const char* secretKey;
  const char* host;
};

// Builds the signed text in signedText (capacity signedSize) and the request object in object
// (capacity objectSize): the fixed pairs and the operation's pairs in ascending byte order of
// their names, then "&Signature=". The SQS form carries "Version=2011-10-01" and puts the path
// before the "?"; the SNS form starts with "?". A text that does not fit its area ends with 87.
BOOL SignQueryRequest(const QueryCredentials* who, const char* path, const char* action,
                      const QueryPair* pairs, DWORD pairCount, BOOL isSqs, char* signedText,
                      DWORD signedSize, char* object, DWORD objectSize);

// ---- Working areas --------------------------------------------------------------------------

// A zeroed working area from the platform's local heap, or null with the last error 8.
void* NewArea(DWORD size);
// Releases an area of NewArea (null is allowed).
void FreeArea(void* area);

// ---- Bounded texts --------------------------------------------------------------------------

// Appends to a terminated text in an area of fixed capacity; once a piece does not fit the
// builder stays failed and the area keeps what fitted before it.
struct TextBuilder {
  char* area;
  DWORD capacity;
  DWORD length;
  BOOL ok;
};
void TextBegin(TextBuilder* b, char* area, DWORD capacity);
void TextAppend(TextBuilder* b, const char* text);
void TextAppendN(TextBuilder* b, const char* text, DWORD n);
void TextAppendDecimal(TextBuilder* b, int64_t value);

// Finds open, then close after it, searching from `from`. On success *start points just after
// the open tag and *length counts the text up to the close tag; *next is just after the close.
BOOL FindBetween(const char* from, const char* open, const char* close, const char** start,
                 DWORD* length, const char** next);
// Copies up to n bytes of src into out (capacity outSize), cut to fit, always terminated when
// outSize is not 0.
void CopyCut(char* out, DWORD outSize, const char* src, DWORD n);
// Appends in the same way to the terminated text already in out.
void AppendCut(char* out, DWORD outSize, const char* src, DWORD n);

// ---- The HTTP exchange ------------------------------------------------------------------

// True for a text that names a host and nothing else: letters, digits, "-", "." and "_".
BOOL IsServiceHostName(const char* host);

struct ServiceExchange {
  HINTERNET root;
  HINTERNET connection;
  HINTERNET request;
  WCHAR status[10];
};

// Steps 1 to 4: root handle with the agent, connection to host port 80, request with verb,
// object and flags, then the header lines (each with its CR LF) in order. A host that is not a
// host name is refused with 87 before anything is opened.
BOOL OpenServiceRequest(ServiceExchange* ex, const char* host, LPCWSTR agent, const char* verb,
                        const char* object, DWORD flags, const char* const* headerLines,
                        DWORD headerCount);
// Reads the status code as text into ex->status.
BOOL QueryServiceStatus(ServiceExchange* ex);
// Opens, sends without body and reads the status; on failure everything is closed.
BOOL SendServiceRequest(ServiceExchange* ex, const char* host, LPCWSTR agent, const char* verb,
                        const char* object, DWORD flags, const char* const* headerLines,
                        DWORD headerCount);
// A request whose body of `length` bytes follows with WriteRequestBody; EndStreamedRequest
// finishes it and reads the status. On failure these leave the handles open for the caller's
// CloseServiceRequest.
BOOL BeginStreamedRequest(ServiceExchange* ex, DWORD length);
BOOL WriteRequestBody(ServiceExchange* ex, const void* data, DWORD length);
BOOL EndStreamedRequest(ServiceExchange* ex);
// The status text begins with the three characters of `code`.
BOOL StatusIs(const ServiceExchange* ex, const char* code);
// One read of at most n bytes into a new zeroed area of n + 1 bytes (terminated). Null with 8
// when the area cannot be had, null with the read's error when the reply broke off or ran out
// of a bound. Release it with ReleaseReply.
char* ReadReplyOnce(ServiceExchange* ex, DWORD n);
void ReleaseReply(char* reply);
// The most bytes a listing reply may have (a real listing page is well below 2 MiB); a longer
// one ends the listing with 0 and ERROR_INTERNET_TIMEOUT. A smaller process-wide
// INTERNET_OPTION_MAX_REPLY_SIZE of the Internet client takes its place.
enum { kListingReplyLimit = 4u << 20 };
// Appends the reply to the local file (mode "a+b") in chunks; 0 without a code when the file
// cannot be opened, 0 with 8 when the chunk area cannot be had. *total (may be null) receives
// the bytes appended.
BOOL StreamReplyToFile(ServiceExchange* ex, const char* fileName, DWORD chunk, DWORD* total);
void CloseServiceRequest(ServiceExchange* ex);

// A reply text and the error code it selects.
struct ReplyText {
  const char* text;
  DWORD code;
};
// Searches the reply for the texts in order. The first one found sets its code; with
// lastFoundWins every text is tested and the last one found sets its code. Nothing found: the
// last-error code stays as it was.
void ExamineReply(const char* reply, const ReplyText* table, DWORD count, BOOL lastFoundWins);

// The texts that every SQS and SNS operation examines, in their order.
extern const ReplyText kQueryServiceErrors[3];

#endif
