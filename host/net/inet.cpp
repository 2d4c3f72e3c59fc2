// The platform's Internet client over libcurl.
//
// A root handle holds the agent text, a connection the host and port, a request the verb, the
// request object and the header lines that the caller added. Sending starts one libcurl transfer
// on a connection of its own (never reused), driven through a multi handle so that the caller's
// reads, and the writes of a streamed send, pace the transfer. The request on the wire is the
// one the caller built: request line, the caller's headers and the body; the layer removes what
// libcurl would add by itself that a server might sign or wait for (Content-Type, Accept,
// Expect: 100-continue). The proxy is the environment's http_proxy / no_proxy, which libcurl
// reads: that is this platform's pre-configured proxy setting.
#include "platform/inet.h"

#include <curl/curl.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/services.h"
#include "host/text.h"
#include "platform/lasterror.h"

namespace {

enum class Kind : uint32_t { Root = 0x524F4F54, Connection = 0x434F4E4E, Request = 0x52455153 };

struct InetHandle {
  Kind kind;
  explicit InetHandle(Kind k) : kind(k) {}
  virtual ~InetHandle() = default;
};

struct Root : InetHandle {
  Root() : InetHandle(Kind::Root) {}
  std::string agent;
};

struct Connection : InetHandle {
  Connection() : InetHandle(Kind::Connection) {}
  std::string agent;
  std::string host;
  uint16_t port = 80;
};

// Replies are buffered ahead of the caller's reads up to this much; then the transfer pauses.
constexpr size_t kReceiveHighWater = 256u << 10;

struct Request : InetHandle {
  Request() : InetHandle(Kind::Request) {}
  ~Request() override { Stop(); }

  std::string agent, host, verb, object;
  uint16_t port = 80;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value as the caller gave them

  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headerList = nullptr;
  bool started = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  long status = 0;
  bool headersDone = false;

  std::string received;
  size_t receivedOffset = 0;
  bool receivePaused = false;
  size_t highWater = kReceiveHighWater;  // at least what the current read asks for

  bool streamed = false;
  uint64_t uploadTotal = 0, uploadSent = 0;
  std::string upload;
  size_t uploadOffset = 0;
  bool uploadPaused = false;

  size_t Buffered() const { return received.size() - receivedOffset; }

  void Stop() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (headerList) curl_slist_free_all(headerList);
    easy = nullptr;
    multi = nullptr;
    headerList = nullptr;
  }
};

std::mutex g_lock;
std::unordered_set<InetHandle*>& Live() {
  static std::unordered_set<InetHandle*> live;
  return live;
}

HINTERNET Track(InetHandle* h) {
  std::lock_guard<std::mutex> g(g_lock);
  Live().insert(h);
  return h;
}

template <typename T>
T* As(HINTERNET handle, Kind kind) {
  std::lock_guard<std::mutex> g(g_lock);
  auto* h = static_cast<InetHandle*>(handle);
  if (!h || !Live().count(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (h->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return static_cast<T*>(h);
}

void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsTokenChar(char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// A host name: letters, digits, "-", "." and "_". Anything else (a path, a query, a user part,
// a port, white space, line ends) would change where or what the request goes.
bool IsHostName(const std::string& host) {
  if (host.empty()) return false;
  for (char c : host) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The request object goes on the request line as the caller built it; bytes that cannot stand
// in a request target are percent-encoded (a path that a caller signs in encoded form then
// reaches the server in that same form), and "/" goes before a bare query.
std::string RequestTarget(const std::string& object) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  if (object.empty() || object[0] != '/') out += '/';
  for (unsigned char c : object) {
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"#<>\\^`{|}", c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

DWORD ErrorOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    default:
      return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  size_t n = size * count;
  std::string line(data, n);
  if (line.compare(0, 5, "HTTP/") == 0) {
    size_t sp = line.find(' ');
    r->status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
    r->headersDone = false;
  } else if (line == "\r\n" || line == "\n") {
    // The end of an interim (1xx) reply's headers is not the end of the reply's.
    if (r->status >= 200) r->headersDone = true;
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  size_t n = size * count;
  if (r->Buffered() >= r->highWater) {
    r->receivePaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (r->receivedOffset > 0 && r->receivedOffset * 2 >= r->received.size()) {
    r->received.erase(0, r->receivedOffset);
    r->receivedOffset = 0;
  }
  r->received.append(data, n);
  return n;
}

size_t OnUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  size_t avail = r->upload.size() - r->uploadOffset;
  if (avail == 0) {
    if (r->uploadSent >= r->uploadTotal) return 0;
    r->uploadPaused = true;
    return CURL_READFUNC_PAUSE;
  }
  size_t n = std::min(avail, size * count);
  std::memcpy(buffer, r->upload.data() + r->uploadOffset, n);
  r->uploadOffset += n;
  r->uploadSent += n;
  if (r->uploadOffset == r->upload.size()) {
    r->upload.clear();
    r->uploadOffset = 0;
  }
  return n;
}

// Runs the transfer until `ready` holds or it has ended. Every wait is bounded by the transfer's
// own time-outs (connect and low-speed limits set at the start).
template <typename Pred>
void Drive(Request* r, Pred ready) {
  while (!r->done && !ready()) {
    int running = 0;
    curl_multi_perform(r->multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(r->multi, &left)) {
      if (m->msg == CURLMSG_DONE) {
        r->done = true;
        r->result = m->data.result;
      }
    }
    if (r->done || ready()) break;
    // A paused transfer makes no progress by itself: let the caller act.
    if (r->receivePaused || (r->uploadPaused && r->upload.size() == r->uploadOffset)) break;
    curl_multi_poll(r->multi, nullptr, 0, 100, nullptr);
  }
}

bool Start(Request* r, bool streamed, uint64_t total) {
  CurlGlobalInit();
  r->easy = curl_easy_init();
  r->multi = curl_multi_init();
  if (!r->easy || !r->multi) {
    r->Stop();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  CURL* e = r->easy;
  std::string url = "http://" + r->host;
  if (r->port != 80) url += ":" + std::to_string(r->port);
  url += RequestTarget(r->object);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 60L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, r->agent.c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, r);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, r);

  const std::string& verb = r->verb;
  if (streamed) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(total));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, OnUpload);
    // Room for a whole written piece (the cloud client writes 102400 bytes at a time), so that
    // each write is handed over in one call.
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(e, CURLOPT_READDATA, r);
    if (verb != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
  } else if (verb == "POST" || verb == "PUT") {
    // No body: the request carries "Content-Length: 0", as the platform's client sends it.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L);
    if (verb != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
  } else if (verb == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (verb != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }

  curl_slist* list = nullptr;
  for (const auto& h : r->headers) list = curl_slist_append(list, (h.first + ":" + h.second).c_str());
  for (const char* removed : {"Content-Type:", "Accept:", "Expect:", "Transfer-Encoding:"}) {
    bool callerSet = false;
    for (const auto& h : r->headers)
      if (strncasecmp(h.first.c_str(), removed, h.first.size()) == 0 &&
          removed[h.first.size()] == ':')
        callerSet = true;
    if (!callerSet) list = curl_slist_append(list, removed);
  }
  r->headerList = list;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

  r->streamed = streamed;
  r->uploadTotal = total;
  if (curl_multi_add_handle(r->multi, e) != CURLM_OK) {
    r->Stop();
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return false;
  }
  r->started = true;
  return true;
}

bool FailIfEnded(Request* r) {
  if (r->done && r->result != CURLE_OK) {
    SetLastError(ErrorOf(r->result));
    return true;
  }
  return false;
}

// The request is sent in full: runs the transfer until the reply's headers have arrived. A
// transfer that failed, or ended without a reply, sets the last error and answers false.
bool AwaitReplyHeaders(Request* r) {
  Drive(r, [r] { return r->headersDone; });
  if (FailIfEnded(r)) return false;
  if (!r->headersDone) {
    SetLastError(ERROR_INTERNET_CONNECTION_ABORTED);
    return false;
  }
  return true;
}

}  // namespace

namespace vm {
int OpenInternetHandleCount() {
  std::lock_guard<std::mutex> g(g_lock);
  return static_cast<int>(Live().size());
}
}  // namespace vm

HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxyName, LPCWSTR proxyBypass,
                        DWORD flags) {
  if (accessType != INTERNET_OPEN_TYPE_PRECONFIG) {
    // Only the pre-configured proxy setting (the environment's) is served here.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* r = new Root();
  r->agent = vm::Narrow(agent);
  return Track(r);
}

HINTERNET InternetConnectA(HINTERNET internet, LPCSTR serverName, INTERNET_PORT serverPort,
                           LPCSTR userName, LPCSTR password, DWORD service, DWORD flags,
                           DWORD context) {
  Root* root = As<Root>(internet, Kind::Root);
  if (!root) return nullptr;
  if (service != INTERNET_SERVICE_HTTP || userName || password) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!serverName || !IsHostName(serverName)) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  auto* c = new Connection();
  c->agent = root->agent;
  c->host = serverName;
  c->port = serverPort ? serverPort : INTERNET_DEFAULT_HTTP_PORT;
  return Track(c);
}

HINTERNET HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR objectName, LPCSTR version,
                           LPCSTR referrer, LPCSTR* acceptTypes, DWORD flags, DWORD context) {
  Connection* c = As<Connection>(connection, Kind::Connection);
  if (!c) return nullptr;
  std::string v = verb && *verb ? verb : "GET";
  for (char ch : v)
    if (!IsTokenChar(ch)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  auto* r = new Request();
  r->agent = c->agent;
  r->host = c->host;
  r->port = c->port;
  r->verb = v;
  r->object = objectName ? objectName : "/";
  return Track(r);
}

BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD headersLength,
                            DWORD modifiers) {
  Request* r = As<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!headers || r->started) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string text = headersLength == static_cast<DWORD>(-1) ? std::string(headers)
                                                             : std::string(headers, headersLength);
  std::vector<std::pair<std::string, std::string>> parsed;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 2;
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos) {
      SetLastError(ERROR_HTTP_INVALID_HEADER);
      return FALSE;
    }
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    for (char ch : name)
      if (!IsTokenChar(ch)) {
        SetLastError(ERROR_HTTP_INVALID_HEADER);
        return FALSE;
      }
    // A bare CR or LF inside a value would start a header of its own.
    for (char ch : value)
      if (ch == '\r' || ch == '\n' || ch == '\0') {
        SetLastError(ERROR_HTTP_INVALID_HEADER);
        return FALSE;
      }
    parsed.emplace_back(name, value);
  }
  for (auto& p : parsed) {
    bool replaced = false;
    if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
      for (auto& h : r->headers)
        if (strcasecmp(h.first.c_str(), p.first.c_str()) == 0) {
          h.second = p.second;
          replaced = true;
          break;
        }
    }
    if (!replaced) r->headers.push_back(p);
  }
  return TRUE;
}

BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength) {
  Request* r = As<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (r->started || (headers && headersLength) || (optional && optionalLength)) {
    // Extra headers and a body in the send are not used by the library and not served here.
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!Start(r, false, 0)) return FALSE;
  return AwaitReplyHeaders(r) ? TRUE : FALSE;
}

BOOL HttpSendRequestExW(HINTERNET request, INTERNET_BUFFERSW* buffersIn,
                        INTERNET_BUFFERSW* buffersOut, DWORD flags, DWORD context) {
  Request* r = As<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (r->started || !buffersIn || buffersIn->dwStructSize != sizeof(INTERNET_BUFFERSW) ||
      buffersIn->lpvBuffer || buffersIn->lpcszHeader) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!Start(r, true, buffersIn->dwBufferTotal)) return FALSE;
  // Connect and send the request head; the body follows with InternetWriteFile.
  Drive(r, [r] { return r->uploadPaused || r->headersDone; });
  if (FailIfEnded(r)) return FALSE;
  return TRUE;
}

BOOL InternetWriteFile(HINTERNET request, LPCVOID buffer, DWORD bytesToWrite,
                       LPDWORD bytesWritten) {
  Request* r = As<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!bytesWritten || (!buffer && bytesToWrite) || !r->streamed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *bytesWritten = 0;
  if (FailIfEnded(r)) return FALSE;
  // Bytes past the declared length would be read as the start of another request.
  uint64_t room = r->uploadTotal - r->uploadSent - (r->upload.size() - r->uploadOffset);
  DWORD n = static_cast<DWORD>(std::min<uint64_t>(bytesToWrite, room));
  r->upload.append(static_cast<const char*>(buffer), n);
  if (r->uploadPaused) {
    r->uploadPaused = false;
    curl_easy_pause(r->easy, CURLPAUSE_CONT);
  }
  Drive(r, [r] { return r->upload.size() == r->uploadOffset; });
  if (FailIfEnded(r)) return FALSE;
  if (r->upload.size() != r->uploadOffset) {
    // The server answered before it took the whole body.
    SetLastError(ERROR_INTERNET_CONNECTION_ABORTED);
    return FALSE;
  }
  *bytesWritten = n;
  return TRUE;
}

BOOL HttpEndRequestW(HINTERNET request, INTERNET_BUFFERSW* buffersOut, DWORD flags,
                     DWORD context) {
  Request* r = As<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!r->streamed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (FailIfEnded(r)) return FALSE;
  if (r->uploadSent < r->uploadTotal && !r->headersDone) {
    // Fewer bytes than declared: the request cannot be completed.
    r->Stop();
    r->done = true;
    r->result = CURLE_SEND_ERROR;
    SetLastError(ERROR_INTERNET_CONNECTION_ABORTED);
    return FALSE;
  }
  return AwaitReplyHeaders(r) ? TRUE : FALSE;
}

BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength,
                    LPDWORD index) {
  Request* r = As<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!bufferLength || infoLevel != HTTP_QUERY_STATUS_CODE) {
    SetLastError(bufferLength ? ERROR_HTTP_HEADER_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!r->headersDone) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return FALSE;
  }
  std::string text = std::to_string(r->status);
  DWORD need = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
  if (!buffer || *bufferLength < need) {
    *bufferLength = need;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* out = static_cast<WCHAR*>(buffer);
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<WCHAR>(text[i]);
  out[text.size()] = 0;
  *bufferLength = need - sizeof(WCHAR);  // the length of the text, without its terminator
  return TRUE;
}

BOOL InternetReadFile(HINTERNET request, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) {
  Request* r = As<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!bytesRead || (!buffer && bytesToRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *bytesRead = 0;
  if (!r->headersDone) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  r->highWater = std::max<size_t>(kReceiveHighWater, bytesToRead);
  while (r->Buffered() < bytesToRead && !r->done) {
    if (r->receivePaused) {
      r->receivePaused = false;
      curl_easy_pause(r->easy, CURLPAUSE_CONT);
    }
    size_t before = r->Buffered();
    Drive(r, [r, before] { return r->Buffered() > before; });
  }
  size_t n = std::min<size_t>(bytesToRead, r->Buffered());
  if (n == 0 && r->done && r->result != CURLE_OK) {
    SetLastError(ErrorOf(r->result));
    return FALSE;
  }
  std::memcpy(buffer, r->received.data() + r->receivedOffset, n);
  r->receivedOffset += n;
  *bytesRead = static_cast<DWORD>(n);
  return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle) {
  InetHandle* h = static_cast<InetHandle*>(handle);
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (!h || !Live().erase(h)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  delete h;
  return TRUE;
}
