// The HTTP exchange that every operation runs, the two ways of reading a reply, and the search
// of a failed reply for the service's error texts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cloud/cloud.h"

const ReplyText kQueryServiceErrors[3] = {
    {"does not match", ERROR_INVALID_PASSWORD},
    {"Request has expired", ERROR_TIME_SKEW},
    {"AWS Authentication requires a valid Date", ERROR_TIME_SKEW},
};

BOOL IsServiceHostName(const char* host) {
  if (!host || !*host) return FALSE;
  for (const char* p = host; *p; ++p) {
    char c = *p;
    BOOL ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_';
    if (!ok) return FALSE;
  }
  return TRUE;
}

void CloseServiceRequest(ServiceExchange* ex) {
  if (ex->request) InternetCloseHandle(ex->request);
  if (ex->connection) InternetCloseHandle(ex->connection);
  if (ex->root) InternetCloseHandle(ex->root);
  ex->request = ex->connection = ex->root = NULL;
}

BOOL OpenServiceRequest(ServiceExchange* ex, const char* host, LPCWSTR agent, const char* verb,
                        const char* object, DWORD flags, const char* const* headerLines,
                        DWORD headerCount) {
  memset(ex, 0, sizeof(*ex));
  // The host goes into the request as it stands: a text that could carry a path, a query, a
  // user part, a port or a line end would change where or what the request goes.
  if (!IsServiceHostName(host) || !verb || !object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ex->root = InternetOpenW(agent, 0, NULL, NULL, 0);
  if (!ex->root) return FALSE;
  ex->connection =
      InternetConnectA(ex->root, host, INTERNET_DEFAULT_HTTP_PORT, NULL, NULL,
                       INTERNET_SERVICE_HTTP, 0, 0);
  if (!ex->connection) {
    CloseServiceRequest(ex);
    return FALSE;
  }
  ex->request = HttpOpenRequestA(ex->connection, verb, object, NULL, NULL, NULL, flags, 0);
  if (!ex->request) {
    CloseServiceRequest(ex);
    return FALSE;
  }
  for (DWORD i = 0; i < headerCount; ++i) {
    if (!HttpAddRequestHeadersA(ex->request, headerLines[i], (DWORD)-1,
                                HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
      CloseServiceRequest(ex);
      return FALSE;
    }
  }
  return TRUE;
}

BOOL QueryServiceStatus(ServiceExchange* ex) {
  DWORD size = sizeof(ex->status);
  memset(ex->status, 0, sizeof(ex->status));
  if (!HttpQueryInfoW(ex->request, HTTP_QUERY_STATUS_CODE, ex->status, &size, NULL)) return FALSE;
  ex->status[9] = 0;
  return TRUE;
}

BOOL SendServiceRequest(ServiceExchange* ex, const char* host, LPCWSTR agent, const char* verb,
                        const char* object, DWORD flags, const char* const* headerLines,
                        DWORD headerCount) {
  if (!OpenServiceRequest(ex, host, agent, verb, object, flags, headerLines, headerCount))
    return FALSE;
  if (!HttpSendRequestW(ex->request, NULL, 0, NULL, 0) || !QueryServiceStatus(ex)) {
    DWORD error = GetLastError();
    CloseServiceRequest(ex);
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL BeginStreamedRequest(ServiceExchange* ex, DWORD length) {
  INTERNET_BUFFERSW buffers;
  memset(&buffers, 0, sizeof(buffers));
  buffers.dwStructSize = sizeof(buffers);
  buffers.dwBufferTotal = length;
  return HttpSendRequestExW(ex->request, &buffers, NULL, HSR_INITIATE, 0);
}

BOOL WriteRequestBody(ServiceExchange* ex, const void* data, DWORD length) {
  DWORD written = 0;
  return InternetWriteFile(ex->request, data, length, &written) && written == length;
}

BOOL EndStreamedRequest(ServiceExchange* ex) {
  return HttpEndRequestW(ex->request, NULL, 0, 0) && QueryServiceStatus(ex);
}

BOOL StatusIs(const ServiceExchange* ex, const char* code) {
  for (int i = 0; i < 3; ++i)
    if (ex->status[i] != (WCHAR)(unsigned char)code[i]) return FALSE;
  return TRUE;
}

char* ReadReplyOnce(ServiceExchange* ex, DWORD n) {
  // n + 1 must not wrap to a small area that the read of n bytes would overrun.
  if (n == 0xFFFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  char* reply = (char*)NewArea(n + 1);
  if (!reply) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  memset(reply, 0, (size_t)n + 1);
  DWORD got = 0;
  // A reply that broke off, or ran out of a bound, is a failed exchange: its part is not
  // examined, and the read's error stays as the last error.
  BOOL ok = InternetReadFile(ex->request, reply, n, &got);
  if (ok && got < n) {
    // A short read is the reply's end; whether it was the whole reply, the next read says (it
    // delivers nothing more either way).
    char probe;
    DWORD more = 0;
    ok = InternetReadFile(ex->request, &probe, 1, &more) && more == 0;
  }
  if (!ok) {
    DWORD error = GetLastError();
    FreeArea(reply);
    SetLastError(error);
    return NULL;
  }
  return reply;
}

void ReleaseReply(char* reply) { FreeArea(reply); }

BOOL StreamReplyToFile(ServiceExchange* ex, const char* fileName, DWORD chunk, DWORD* total) {
  if (total) *total = 0;
  char* area = (char*)NewArea(chunk);
  if (!area) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  FILE* file = fileName ? fopen(fileName, "a+b") : NULL;
  if (!file) {
    FreeArea(area);
    return FALSE;
  }
  // A listing reply is bounded in size: a server that sends without end must not fill the
  // device's storage. A smaller limit that the caller set for the Internet client holds instead.
  DWORD limit = 0;
  DWORD limitSize = sizeof(limit);
  if (!InternetQueryOptionW(ex->request, INTERNET_OPTION_MAX_REPLY_SIZE, &limit, &limitSize) ||
      limit == 0 || limit > kListingReplyLimit)
    limit = kListingReplyLimit;
  DWORD count = 0;
  BOOL ok = TRUE;
  for (;;) {
    memset(area, 0, chunk);
    DWORD got = 0;
    if (!InternetReadFile(ex->request, area, chunk, &got)) {
      ok = FALSE;  // the reply broke off: what the file holds is not the whole listing
      break;
    }
    if (got == 0) break;
    if (got > limit - count) {
      SetLastError(ERROR_INTERNET_TIMEOUT);  // a bound of the exchange ended it
      ok = FALSE;
      break;
    }
    if (fwrite(area, 1, got, file) != got) {
      ok = FALSE;  // the listing would be incomplete
      break;
    }
    count += got;
  }
  if (fclose(file) != 0) ok = FALSE;
  FreeArea(area);
  if (total) *total = count;
  return ok;
}

void ExamineReply(const char* reply, const ReplyText* table, DWORD count, BOOL lastFoundWins) {
  if (!reply) return;
  for (DWORD i = 0; i < count; ++i) {
    if (strstr(reply, table[i].text)) {
      SetLastError(table[i].code);
      if (!lastFoundWins) return;
    }
  }
}
