// The platform's Internet client: root handle, connection, request, headers, plain and streamed
// send, status query, read and close, as the cloud client uses them.
#ifndef KV_PLATFORM_INET_H
#define KV_PLATFORM_INET_H

#include "platform/types.h"

typedef void* HINTERNET;
typedef WORD INTERNET_PORT;

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_SERVICE_HTTP 3

#define INTERNET_FLAG_RELOAD 0x80000000u
#define INTERNET_FLAG_KEEP_CONNECTION 0x00400000u

#define HTTP_ADDREQ_FLAG_ADD 0x20000000u
#define HTTP_ADDREQ_FLAG_REPLACE 0x80000000u

#define HTTP_QUERY_STATUS_CODE 19

#define HSR_INITIATE 0x00000008u

// Options of InternetSetOptionW / InternetQueryOptionW: each a DWORD. Set on a null handle they
// are the process-wide defaults for the handles opened afterwards; set on a handle they hold for
// it and for the handles opened under it (root, then connection, then request).
//   CONNECT_TIMEOUT  ms the connection may take                                 default 60000
//   SEND_TIMEOUT     ms from the send (or one body write) to its completion, and
//                    from the end of the request to the end of the reply's headers default 60000
//   RECEIVE_TIMEOUT  ms one InternetReadFile may wait for its whole count; a reply
//                    that declares no length must end within it, counted from its
//                    headers                                                     default 60000
//   LOW_SPEED_LIMIT  bytes a second below which, for LOW_SPEED_TIME seconds,
//   LOW_SPEED_TIME   the transfer ends                                default 64 bytes over 30 s
//   MAX_REPLY_SIZE   the most reply body bytes that reads hand out; reading past it
//                    fails                                                  default 0: no limit
// An exchange ended by any of these bounds fails with ERROR_INTERNET_TIMEOUT.
#define INTERNET_OPTION_CONNECT_TIMEOUT 2
#define INTERNET_OPTION_SEND_TIMEOUT 5
#define INTERNET_OPTION_RECEIVE_TIMEOUT 6
#define INTERNET_OPTION_LOW_SPEED_LIMIT 0x4B560001u
#define INTERNET_OPTION_LOW_SPEED_TIME 0x4B560002u
#define INTERNET_OPTION_MAX_REPLY_SIZE 0x4B560003u

// Errors the Internet client leaves as the thread's last error.
#define ERROR_INTERNET_TIMEOUT 12002
#define ERROR_INTERNET_INTERNAL_ERROR 12004
#define ERROR_INTERNET_INVALID_URL 12005
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007
#define ERROR_INTERNET_INVALID_OPTION 12009
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018
#define ERROR_INTERNET_CANNOT_CONNECT 12029
#define ERROR_INTERNET_CONNECTION_ABORTED 12030
#define ERROR_HTTP_HEADER_NOT_FOUND 12150
#define ERROR_HTTP_INVALID_HEADER 12153
#define ERROR_INVALID_HANDLE 6
#define ERROR_INSUFFICIENT_BUFFER 122

// The record that describes a streamed send: 40 bytes on the module.
typedef struct _INTERNET_BUFFERSW {
  DWORD dwStructSize;
  struct _INTERNET_BUFFERSW* Next;
  LPCWSTR lpcszHeader;
  DWORD dwHeadersLength;
  DWORD dwHeadersTotal;
  LPVOID lpvBuffer;
  DWORD dwBufferLength;
  DWORD dwBufferTotal;
  DWORD dwOffsetLow;
  DWORD dwOffsetHigh;
} INTERNET_BUFFERSW;

#ifdef __cplusplus
static_assert(sizeof(INTERNET_BUFFERSW) == 40, "INTERNET_BUFFERSW is 40 bytes on the module");
#endif

KV_PLATFORM_API HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxyName,
                                        LPCWSTR proxyBypass, DWORD flags);
KV_PLATFORM_API HINTERNET InternetConnectA(HINTERNET internet, LPCSTR serverName,
                                           INTERNET_PORT serverPort, LPCSTR userName,
                                           LPCSTR password, DWORD service, DWORD flags,
                                           DWORD context);
KV_PLATFORM_API HINTERNET HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR objectName,
                                           LPCSTR version, LPCSTR referrer, LPCSTR* acceptTypes,
                                           DWORD flags, DWORD context);
// headersLength (DWORD)-1: the text runs to its terminator. The text holds one or more header
// lines, each ended by CR LF.
KV_PLATFORM_API BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers,
                                            DWORD headersLength, DWORD modifiers);
KV_PLATFORM_API BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength,
                                      LPVOID optional, DWORD optionalLength);
KV_PLATFORM_API BOOL HttpSendRequestExW(HINTERNET request, INTERNET_BUFFERSW* buffersIn,
                                        INTERNET_BUFFERSW* buffersOut, DWORD flags,
                                        DWORD context);
KV_PLATFORM_API BOOL InternetWriteFile(HINTERNET request, LPCVOID buffer, DWORD bytesToWrite,
                                       LPDWORD bytesWritten);
KV_PLATFORM_API BOOL HttpEndRequestW(HINTERNET request, INTERNET_BUFFERSW* buffersOut,
                                     DWORD flags, DWORD context);
// bufferLength is in bytes, in and out; the status text is written as wide characters.
KV_PLATFORM_API BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer,
                                    LPDWORD bufferLength, LPDWORD index);
// Delivers as many bytes as asked unless the reply ends first; 0 bytes read means the end. When
// the reply broke off or ran out of a bound, the bytes that came before are delivered and the
// read after them fails with ERROR_INTERNET_CONNECTION_ABORTED or ERROR_INTERNET_TIMEOUT.
KV_PLATFORM_API BOOL InternetReadFile(HINTERNET request, LPVOID buffer, DWORD bytesToRead,
                                      LPDWORD bytesRead);
KV_PLATFORM_API BOOL InternetCloseHandle(HINTERNET handle);
KV_PLATFORM_API BOOL InternetSetOptionW(HINTERNET handle, DWORD option, LPVOID buffer,
                                        DWORD bufferLength);
KV_PLATFORM_API BOOL InternetQueryOptionW(HINTERNET handle, DWORD option, LPVOID buffer,
                                          LPDWORD bufferLength);

#endif
