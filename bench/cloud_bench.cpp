// Cloud client figures, in one run:
//   1. query signatures per second (SignQueryRequest: stamp, canonical text, HMAC-SHA256 through
//      the provider calls, base64, encoding) beside plain libcrypto HMAC-SHA256 of the same
//      signed texts;
//   2. SQS send round trips per second through the deliverable Skevo beside a libcurl loop that
//      opens a new connection per request, both against the same fast local server (a thread
//      of this program on 127.0.0.1 answering every request with a fixed SendMessage reply).
// Goals: signing at least 0.8 of plain HMAC, round trips at least 0.9 of the libcurl loop.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/hmac.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

const char* kKey = KV_ENDPOINT_KEY_ID;  // the local endpoint's test-only credential
const char* kSecret = KV_ENDPOINT_SECRET;
const char* kHost = "sqs.us-east-1.amazonaws.com";

// ---- the fast local server ----
const char kReply[] =
    "<SendMessageResponse><SendMessageResult><MD5OfMessageBody>0</MD5OfMessageBody>"
    "<MessageId>5fea7756-0ea4-451a-a703-a558b933e274</MessageId></SendMessageResult>"
    "</SendMessageResponse>";

// One thread answers connections one at a time, which suffices because both benchmark loops make
// their calls one after another. listener and port are set before the thread starts; stop is
// atomic because Stop writes it while Serve reads it.
struct Server {
  int listener = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;

  bool Start() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // Zero-initialising leaves the port at 0, so the kernel picks a free one; getsockname below
    // reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return false;
    if (listen(listener, 128) != 0) return false;
    socklen_t len = sizeof(a);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this] { Serve(); });
    return true;
  }

  void Serve() {
    // Built once, outside the accept loop. The length is sizeof(kReply) - 1 because the array's
    // terminating NUL is not sent.
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                           std::to_string(sizeof(kReply) - 1) +
                           "\r\nConnection: close\r\n\r\n" + kReply;
    std::vector<char> buf(256 * 1024);
    while (!stop) {
      int c = accept(listener, nullptr, nullptr);
      if (c < 0) continue;
      int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      // The head may arrive in pieces, even with the blank line split between two of them, so the
      // search runs over all bytes collected so far.
      std::string got;
      // The requests have no body: the head ends the request.
      while (got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        got.append(buf.data(), n);
      }
      // Stop's wake-up connection sends nothing, so got is empty and no reply goes out.
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the benchmark.
      if (!got.empty()) send(c, response.data(), response.size(), MSG_NOSIGNAL);
      close(c);
    }
  }

  // Needs a Start that succeeded, since it joins the thread. The flag must be set before the
  // connection is made: Serve may be blocked in accept, and it tests stop again only after
  // finishing with the connection that woke it.
  void Stop() {
    stop = true;
    // Wake the accept with one last connection.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    // Closing without sending makes recv in Serve return 0, which ends its read loop. The listener
    // is closed only after the join, when no accept can be using it.
    close(s);
    thread.join();
    close(listener);
  }
};

// libcurl treats a count smaller than the one it offered as a write error and fails the transfer,
// so the full size is reported.
size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

int main(int argc, char** argv) {
  int signatures = argc > 1 ? std::atoi(argv[1]) : 50000;
  int trips = argc > 2 ? std::atoi(argv[2]) : 2000;

  // ---- 1. signing ----
  std::vector<std::string> bodies;
  // The filler grows from 20 characters at i = 0 to 20 + 37 * 63 = 2351 at i = 63, so signing is
  // measured over short and long texts.
  for (int i = 0; i < 64; ++i) {
    std::string b = "message-" + std::to_string(i) + "-";
    b.append(static_cast<size_t>(20 + 37 * i), static_cast<char>('a' + i % 26));
    bodies.push_back(b);
  }
  QueryCredentials who = {kKey, kSecret, kHost};
  std::vector<char> signedText(8192), object(8192);
  std::vector<std::string> texts;
  // This untimed pass keeps the canonical text for each body, which gives the plain HMAC loop its
  // input.
  for (const auto& b : bodies) {
    QueryPair pairs[2] = {{"DelaySeconds", "0"}, {"MessageBody", b.c_str()}};
    SignQueryRequest(&who, "/123456789012/bench", "SendMessage", pairs, 2, TRUE,
                     signedText.data(), 8192, object.data(), 8192);
    texts.push_back(signedText.data());
  }
  auto t0 = Clock::now();
  for (int i = 0; i < signatures; ++i) {
    const auto& b = bodies[i % bodies.size()];
    QueryPair pairs[2] = {{"DelaySeconds", "0"}, {"MessageBody", b.c_str()}};
    // Areas as SqsSendMessage sizes them: the encoded body's length + 2000 bytes.
    DWORD area = static_cast<DWORD>(b.size()) + 2000;
    if (!SignQueryRequest(&who, "/123456789012/bench", "SendMessage", pairs, 2, TRUE,
                          signedText.data(), area, object.data(), area)) {
      std::fprintf(stderr, "signing failed\n");
      return 1;
    }
  }
  auto t1 = Clock::now();
  unsigned char digest[32];
  unsigned int len = 0;
  // Summing digest bytes and testing the sum in a later printf keeps the results in use, so the
  // compiler cannot drop the HMAC calls as dead code.
  unsigned sink = 0;
  for (int i = 0; i < signatures; ++i) {
    const auto& t = texts[i % texts.size()];
    HMAC(EVP_sha256(), kSecret, 40, reinterpret_cast<const unsigned char*>(t.data()), t.size(),
         digest, &len);
    sink += digest[0];
  }
  auto t2 = Clock::now();
  double ours = signatures / Seconds(t0, t1), plain = signatures / Seconds(t1, t2);
  std::printf("query signing      %10.0f signatures/s   (SignQueryRequest, %d texts)\n", ours,
              signatures);
  std::printf("plain HMAC-SHA256  %10.0f digests/s      (libcrypto HMAC of the same texts)\n",
              plain);
  std::printf("signing ratio      %10.2f                (goal >= 0.80)%s\n", ours / plain,
              sink == 12345 ? " " : "");

  // ---- 2. round trips ----
  Server server;
  if (!server.Start()) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::string proxy = "http://127.0.0.1:" + std::to_string(server.port);
  // libcurl takes its proxy from this variable, so a request for kHost goes to the local server
  // without resolving that name. no_proxy is cleared because a matching entry would bypass the
  // proxy.
  setenv("http_proxy", proxy.c_str(), 1);
  unsetenv("no_proxy");

  void* lib = dlopen(KV_SKEVO_PATH, RTLD_NOW);
  if (!lib) {
    std::fprintf(stderr, "cannot load Skevo: %s\n", dlerror());
    return 1;
  }
  using Open = BOOL (*)(const char*, const char*, const char*, const char*, const char*,
                        SqsQueueHandle**);
  using Send = BOOL (*)(SqsQueueHandle*, const char*, DWORD, char*, DWORD);
  using Close = BOOL (*)(SqsQueueHandle**);
  auto open = reinterpret_cast<Open>(dlsym(lib, "SqsOpenQueue"));
  auto sendMessage = reinterpret_cast<Send>(dlsym(lib, "SqsSendMessage"));
  auto closeQueue = reinterpret_cast<Close>(dlsym(lib, "SqsCloseQueue"));
  SqsQueueHandle* q = nullptr;
  if (!open || !sendMessage || !closeQueue ||
      !open(kKey, kSecret, kHost, "123456789012", "bench", &q)) {
    std::fprintf(stderr, "cannot open a queue handle\n");
    return 1;
  }
  const char* body = "benchmark message body of a typical size: sensor 7, 21.5 C";
  char id[101];
  // The same request object, for the libcurl loop.
  char encoded[256];
  UrlEncodeValue(body, encoded, 256, sizeof(encoded));
  QueryPair pairs[2] = {{"DelaySeconds", "0"}, {"MessageBody", encoded}};
  // Signed once and reused for all the libcurl requests, so that loop's time contains no signing.
  // The local server does not look at the signature.
  SignQueryRequest(&who, "/123456789012/bench", "SendMessage", pairs, 2, TRUE, signedText.data(),
                   8192, object.data(), 8192);
  std::string url = std::string("http://") + kHost + object.data();

  for (int i = 0; i < 50; ++i) sendMessage(q, body, 0, id, sizeof(id));  // warm up
  auto r0 = Clock::now();
  int failed = 0;
  for (int i = 0; i < trips; ++i)
    if (!sendMessage(q, body, 0, id, sizeof(id))) ++failed;
  auto r1 = Clock::now();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto curlOnce = [&] {
    // A new handle starts with an empty connection cache, and FORBID_REUSE closes the connection
    // afterwards, so the cost of connecting is part of each trip.
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Setting POSTFIELDS selects POST. The empty string with size 0 sends no body, which Serve
    // relies on when it stops reading at the end of the head.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Discard);
    bool ok = curl_easy_perform(e) == CURLE_OK;
    curl_easy_cleanup(e);
    return ok;
  };
  for (int i = 0; i < 50; ++i) curlOnce();  // warm up
  auto c0 = Clock::now();
  for (int i = 0; i < trips; ++i)
    if (!curlOnce()) ++failed;
  auto c1 = Clock::now();
  double lib_rate = trips / Seconds(r0, r1), curl_rate = trips / Seconds(c0, c1);
  closeQueue(&q);
  server.Stop();
  std::printf("SQS send via Skevo %10.0f round trips/s  (%d sends, new connection each)\n",
              lib_rate, trips);
  std::printf("libcurl loop       %10.0f round trips/s  (same request, new connection each)\n",
              curl_rate);
  std::printf("round-trip ratio   %10.2f                (goal >= 0.90)\n", lib_rate / curl_rate);
  if (failed) std::printf("failed requests: %d\n", failed);
  // failed counts the timed calls of both loops but not the warm-up calls. A missed goal shows
  // only in the printed ratios.
  return failed ? 1 : 0;
}
