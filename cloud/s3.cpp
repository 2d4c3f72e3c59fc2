// S3 operations over the REST interface: requests addressed by path on the handle's endpoint host,
// authenticated by a "Date:" line and an "Authorization: AWS " line with an HMAC-SHA1 signature,
// agent "KalveroS3Library".
//
// The request line carries the path in the same percent-encoded form that the signature covers,
// so a path with other characters than letters, digits, "-", "_", ".", "~" and "/" can neither
// change the request nor break its signature.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cloud/cloud.h"

#ifndef ERROR_WRITE_FAULT
#define ERROR_WRITE_FAULT 29
#endif
#ifndef ERROR_HANDLE_EOF
#define ERROR_HANDLE_EOF 38
#endif

namespace {

const DWORD kTransferChunk = 102400;  // upload and download pieces
const DWORD kListingChunk = 32768;    // bucket listings
const DWORD kErrorReply = 1024;       // the single read of a failed reply
const DWORD kHeaderArea = 120;        // the date and authorization lines

// The texts searched in a failed reply, in order; the first found sets its code (the deletion
// tests all of them and the last found stays).
const ReplyText kTransferErrors[] = {
    {"does not match", ERROR_INVALID_PASSWORD},
    {"900000", ERROR_TIME_SKEW},
    {"AWS authentication requires a valid Date", ERROR_INVALID_TIME},
    {"key does not exist", ERROR_FILE_NOT_FOUND}};
const ReplyText kMakeErrors[] = {{"does not match", ERROR_INVALID_PASSWORD},
                                 {"900000", ERROR_TIME_SKEW},
                                 {"AWS authentication requires a valid Date", ERROR_INVALID_TIME}};
const ReplyText kRemoveErrors[] = {{"does not match", ERROR_INVALID_PASSWORD},
                                   {"900000", ERROR_TIME_SKEW},
                                   {"not empty", ERROR_DIR_NOT_EMPTY}};
const ReplyText kDeleteErrors[] = {{"RequestTimeTooSkewed", ERROR_TIME_SKEW},
                                   {"does not match", ERROR_INVALID_PASSWORD}};
const ReplyText kListAllErrors[] = {{"RequestTimeTooSkewed", ERROR_TIME_SKEW},
                                    {"does not match", ERROR_INVALID_PASSWORD}};

#define KV_COUNT(a) static_cast<DWORD>(sizeof(a) / sizeof((a)[0]))

const WCHAR kAgent[] = TEXT("KalveroS3Library");

bool Present(LPCSTR text) { return text != NULL && text[0] != '\0'; }

BOOL Invalid() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Signs verb and path and opens the request with its date and authorization lines; the request
// line carries the path as it was signed. send: the request goes out here without a body and its
// status is read; otherwise it is only opened, for the caller to begin with a body. On failure
// everything is closed and the result is 0.
BOOL OpenS3Request(const S3Handle* handle, LPCSTR verb, LPCSTR path, DWORD flags, bool send,
                   ServiceExchange* ex) {
  memset(ex, 0, sizeof *ex);
  char date[kHttpDateSize + 1];
  char signature[kS3SignatureArea];
  char encoded[kS3PathLimit];
  char dateLine[kHeaderArea];
  char authorizationLine[kHeaderArea];
  memset(date, 0, sizeof date);
  memset(signature, 0, sizeof signature);
  memset(encoded, 0, sizeof encoded);
  FormatHttpDate(date);
  if (!SignS3Request(handle->secretKey, verb, path, date, signature)) return FALSE;
  // The same encoding, within the same 1023 bytes, that the signature was made over.
  if (!UrlEncodePath(path, encoded, sizeof encoded)) return FALSE;

  TextBuilder b;
  TextBegin(&b, dateLine, sizeof dateLine);
  TextAppend(&b, "Date:");
  TextAppend(&b, date);
  TextAppend(&b, "\r\n");
  TextBuilder a;
  TextBegin(&a, authorizationLine, sizeof authorizationLine);
  TextAppend(&a, "Authorization: AWS ");
  TextAppendN(&a, handle->accessKeyId, static_cast<DWORD>(strnlen(handle->accessKeyId, 20)));
  TextAppend(&a, ":");
  TextAppend(&a, signature);
  TextAppend(&a, "\r\n");
  if (!b.ok || !a.ok) return Invalid();
  const char* const lines[] = {dateLine, authorizationLine};
  if (send) return SendServiceRequest(ex, handle->host, kAgent, verb, encoded, flags, lines, 2);
  return OpenServiceRequest(ex, handle->host, kAgent, verb, encoded, flags, lines, 2);
}

// Reads the failed reply once, closes, and searches it: result 0 in every case.
BOOL FailWithReply(ServiceExchange* ex, const ReplyText* table, DWORD count, BOOL lastWins) {
  char* reply = ReadReplyOnce(ex, kErrorReply);
  CloseServiceRequest(ex);
  if (reply == NULL) return FALSE;
  ExamineReply(reply, table, count, lastWins);
  ReleaseReply(reply);
  return FALSE;
}

// The operations without a body: delete a key, remove and make a bucket.
BOOL SimpleRequest(S3Handle* handle, LPCSTR verb, LPCSTR path, const char* success,
                   const ReplyText* table, DWORD count, BOOL lastWins) {
  if (handle == NULL || !Present(path)) return Invalid();
  ServiceExchange ex;
  if (!OpenS3Request(handle, verb, path, INTERNET_FLAG_KEEP_CONNECTION, true, &ex)) return FALSE;
  if (StatusIs(&ex, success)) {
    CloseServiceRequest(&ex);
    return TRUE;
  }
  return FailWithReply(&ex, table, count, lastWins);
}

// A bucket listing after its success status: the body goes to the end of the listing file.
BOOL ListToFile(ServiceExchange* ex, LPCSTR fileName, INT* size) {
  DWORD appended = 0;
  BOOL ok = StreamReplyToFile(ex, fileName, kListingChunk, &appended);
  CloseServiceRequest(ex);
  if (ok) *size = static_cast<INT>(appended);
  return ok;
}

}  // namespace

BOOL S3DeleteFile(S3Handle* handle, LPCSTR path) {
  return SimpleRequest(handle, "DELETE", path, "204", kDeleteErrors, KV_COUNT(kDeleteErrors), TRUE);
}

BOOL S3RemoveDirectory(S3Handle* handle, LPCSTR path) {
  return SimpleRequest(handle, "DELETE", path, "204", kRemoveErrors, KV_COUNT(kRemoveErrors),
                       FALSE);
}

BOOL S3MakeDirectory(S3Handle* handle, LPCSTR path) {
  return SimpleRequest(handle, "PUT", path, "200", kMakeErrors, KV_COUNT(kMakeErrors), FALSE);
}

BOOL S3UploadFile(S3Handle* handle, LPCSTR localFile, DWORD length, LPCSTR path, DWORD* remaining,
                  S3ProgressRoutine progress) {
  if (handle == NULL || !Present(localFile) || !Present(path) || length == 0 || remaining == NULL) {
    return Invalid();
  }
  ServiceExchange ex;
  if (!OpenS3Request(handle, "PUT", path, INTERNET_FLAG_KEEP_CONNECTION, false, &ex)) return FALSE;
  // The body length is declared before the first byte: the request's Content-Length.
  if (!BeginStreamedRequest(&ex, length)) {
    CloseServiceRequest(&ex);
    return FALSE;
  }
  // Opened for reading and writing, as callers of the module expect: a read-only file is refused.
  FILE* file = fopen(localFile, "r+b");
  if (file == NULL) {
    CloseServiceRequest(&ex);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  char* chunk = static_cast<char*>(NewArea(kTransferChunk));
  if (chunk == NULL) {
    fclose(file);
    CloseServiceRequest(&ex);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }

  // Exactly length bytes go out, in pieces of 102400. A file shorter than length, or a write that
  // the request refuses, ends the request at once (closing it aborts the transfer), so that the
  // server is not left waiting for the rest of the declared body.
  DWORD left = length;
  bool ok = true;
  bool refused = false;  // a write failed: the service may have answered before the whole body
  while (ok && left > kTransferChunk) {
    if (fread(chunk, 1, kTransferChunk, file) != kTransferChunk) {
      SetLastError(ERROR_HANDLE_EOF);
      ok = false;
    } else if (!WriteRequestBody(&ex, chunk, kTransferChunk)) {
      ok = false;
      refused = true;
    } else {
      left -= kTransferChunk;
      *remaining = left;
      if (progress != NULL) progress(static_cast<INT>(length - left), static_cast<INT>(length));
    }
  }
  if (ok) {
    if (fread(chunk, 1, left, file) != left) {
      SetLastError(ERROR_HANDLE_EOF);
      ok = false;
    } else if (!WriteRequestBody(&ex, chunk, left)) {
      ok = false;
      refused = true;
    } else if (progress != NULL) {
      progress(static_cast<INT>(length), static_cast<INT>(length));
    }
  }
  FreeArea(chunk);
  fclose(file);
  if (refused) {
    // A service that refuses the request (signature, date) answers as soon as it has the head;
    // its reply then says why, as it does for a body that went out whole.
    DWORD error = GetLastError();
    if (QueryServiceStatus(&ex) && !StatusIs(&ex, "200")) {
      SetLastError(error);
      return FailWithReply(&ex, kTransferErrors, KV_COUNT(kTransferErrors), FALSE);
    }
    SetLastError(error);
  }
  if (!ok || !EndStreamedRequest(&ex)) {
    CloseServiceRequest(&ex);
    return FALSE;
  }
  if (StatusIs(&ex, "200")) {
    CloseServiceRequest(&ex);
    return TRUE;
  }
  return FailWithReply(&ex, kTransferErrors, KV_COUNT(kTransferErrors), FALSE);
}

BOOL S3DownloadFile(S3Handle* handle, LPCSTR path, LPCSTR localFile, INT total, INT* received,
                    S3ProgressRoutine progress) {
  if (handle == NULL || !Present(path) || !Present(localFile) || received == NULL) {
    return Invalid();
  }
  ServiceExchange ex;
  if (!OpenS3Request(handle, "GET", path, INTERNET_FLAG_KEEP_CONNECTION, true, &ex)) return FALSE;
  char* chunk = static_cast<char*>(NewArea(kTransferChunk));
  if (chunk == NULL) {
    CloseServiceRequest(&ex);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (!StatusIs(&ex, "200")) {
    FreeArea(chunk);
    return FailWithReply(&ex, kTransferErrors, KV_COUNT(kTransferErrors), FALSE);
  }
  // Appended to, never replaced: an existing file keeps its content in front of the new.
  FILE* file = fopen(localFile, "a+b");
  if (file == NULL) {
    FreeArea(chunk);
    CloseServiceRequest(&ex);
    return FALSE;
  }
  // A failed read of the reply or a failed write to the file gives 0: the file would be missing
  // data, and that must not pass for a complete download.
  bool ok = true;
  // Counted as the unsigned 32-bit value it is: past 2 GiB the signed count wraps, it does not
  // overflow.
  DWORD done = 0;
  *received = 0;  // an empty object arrives as 0 bytes, not as the caller's old count
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(ex.request, chunk, kTransferChunk, &got)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (fwrite(chunk, 1, got, file) != got) {
      SetLastError(ERROR_WRITE_FAULT);
      ok = false;
      break;
    }
    done += got;
    *received = static_cast<INT>(done);
    if (progress != NULL) progress(static_cast<INT>(done), total);
  }
  if (fclose(file) != 0 && ok) {
    SetLastError(ERROR_WRITE_FAULT);
    ok = false;
  }
  FreeArea(chunk);
  CloseServiceRequest(&ex);
  return ok ? TRUE : FALSE;
}

BOOL S3ListBucket(S3Handle* handle, LPCSTR path, LPCSTR fileName, INT* size) {
  if (handle == NULL || !Present(path) || !Present(fileName) || size == NULL) return Invalid();
  ServiceExchange ex;
  if (!OpenS3Request(handle, "GET", path, INTERNET_FLAG_RELOAD, true, &ex)) return FALSE;
  if (ex.status[0] == '4') {
    // Refused: the listing file is left as it was, and the reply is not read.
    CloseServiceRequest(&ex);
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if (ex.status[0] == '5') {
    // A server failure is no listing: its error text must not land in the file as one.
    CloseServiceRequest(&ex);
    SetLastError(ERROR_BAD_NET_RESP);
    return FALSE;
  }
  return ListToFile(&ex, fileName, size);
}

BOOL S3ListAllBuckets(S3Handle* handle, DWORD ignored, LPCSTR fileName, INT* size) {
  (void)ignored;
  if (handle == NULL || !Present(fileName) || size == NULL) return Invalid();
  ServiceExchange ex;
  if (!OpenS3Request(handle, "GET", "/", INTERNET_FLAG_RELOAD, true, &ex)) return FALSE;
  if (!StatusIs(&ex, "200")) {
    return FailWithReply(&ex, kListAllErrors, KV_COUNT(kListAllErrors), FALSE);
  }
  return ListToFile(&ex, fileName, size);
}
