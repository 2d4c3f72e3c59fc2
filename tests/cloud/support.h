// Test support for the cloud client's tests: the local endpoint that the ctest fixture started
// (its port, the proxy setting that points at it, its request log) and the credential it
// accepts, botocore's reference signatures, temporary files, and a scripted loopback server for
// the replies the endpoint never gives.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cstdio>

namespace test {

// The process's open file descriptors.
inline int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}


inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs a command with `input` on its standard input; returns its standard output, trimmed.
inline std::string RunCommand(const std::string& command, const std::string& input) {
  char path[] = "/tmp/kv-cloud-input-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "<mkstemp failed>";
  if (!input.empty() && write(fd, input.data(), input.size()) != (ssize_t)input.size()) {
    close(fd);
    return "<write failed>";
  }
  close(fd);
  std::string full = command + " < " + path;
  FILE* p = popen(full.c_str(), "r");
  std::string out;
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (rc != 0) out = "<exit " + std::to_string(rc) + "> " + out;
  }
  unlink(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Why the tests that need python3's moto, botocore and boto3 cannot run here (one line: what is
// missing and how to install it), or empty when they can. Under the endpoint's fixture the line
// is the one its start left in the state folder; elsewhere the endpoint's control asks python3.
inline std::string PeerMissing() {
  static const std::string why = [] {
    std::string line;
    if (const char* state = std::getenv("KV_ENDPOINT_STATE")) {
      std::ifstream f(std::string(state) + "/missing");
      std::getline(f, line);
      return line;
    }
    std::string cmd = ShellQuote(KV_PYTHON) + " " +
                      ShellQuote(std::string(KV_ENDPOINT_DIR) + "/control.py") + " check";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::string("python3 cannot be run");
    char buf[512];
    while (fgets(buf, sizeof buf, p)) line += buf;
    int rc = pclose(p);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return rc == 0 ? std::string() : line;
  }();
  return why;
}

// Whether this machine must run the tests that need them (CI=true or KV_REQUIRE_CLOUD_PEER=1).
inline bool PeerRequired() {
  const char* ci = std::getenv("CI");
  const char* required = std::getenv("KV_REQUIRE_CLOUD_PEER");
  return (ci && std::string(ci) == "true") || (required && std::string(required) == "1");
}

// In a test's SetUp or body: skips the test, with PeerMissing()'s line, when python3 lacks the
// modules it needs (fails it where they are required).
#define KV_SKIP_WITHOUT_PEER()                          \
  do {                                                  \
    const std::string kv_why = test::PeerMissing();     \
    if (!kv_why.empty()) {                              \
      if (test::PeerRequired()) FAIL() << kv_why;       \
      GTEST_SKIP() << kv_why;                           \
    }                                                   \
  } while (0)

// botocore's signature for the arguments of reference_sign.py.
inline std::string RunReference(const std::vector<std::string>& args, const std::string& input) {
  std::string cmd = ShellQuote(KV_PYTHON) + " " +
                    ShellQuote(std::string(KV_ENDPOINT_DIR) + "/reference_sign.py");
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  return RunCommand(cmd, input);
}

inline std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}




// ---- files ----

class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/kv_cloud_XXXXXX";
    if (mkdtemp(t)) path_ = t;
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::string cmd = "rm -rf '" + path_ + "'";
      if (system(cmd.c_str()) != 0) {
      }
    }
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& name, const std::string& content) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << content;
}

inline bool Exists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

// Deterministic content of a given size.
inline std::string Pattern(size_t size, unsigned seed = 1) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

// ---- credentials the endpoint knows ----

inline const char* KeyId() { return KV_ENDPOINT_KEY_ID; }
inline const char* Secret() { return KV_ENDPOINT_SECRET; }

// ---- the endpoint's request log ----

// One logged request: its request line and headers as they arrived.
struct LoggedRequest {
  std::string line;
  std::vector<std::pair<std::string, std::string>> headers;
  long bodyLength = 0;
  std::string Header(const std::string& name) const {
    for (const auto& h : headers) {
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    }
    return "";
  }
};

// Reads a JSON string starting at s[i] == '"'; advances i past it.
inline std::string JsonString(const std::string& s, size_t& i) {
  std::string out;
  ++i;
  while (i < s.size() && s[i] != '"') {
    char c = s[i++];
    if (c != '\\') {
      out += c;
      continue;
    }
    char e = s[i++];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        unsigned v = static_cast<unsigned>(strtoul(s.substr(i, 4).c_str(), nullptr, 16));
        i += 4;
        if (v < 0x80) {
          out += static_cast<char>(v);
        } else if (v < 0x800) {
          out += static_cast<char>(0xC0 | (v >> 6));
          out += static_cast<char>(0x80 | (v & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (v >> 12));
          out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (v & 0x3F));
        }
        break;
      }
      default:
        out += e;
    }
  }
  ++i;
  return out;
}

// Parses one line of the endpoint's log: {"line": "...", "headers": [[n, v], ...], "body_length":
// N}
inline LoggedRequest ParseLogLine(const std::string& json) {
  LoggedRequest r;
  size_t at = json.find("\"line\"");
  if (at != std::string::npos) {
    size_t i = json.find('"', json.find(':', at));
    r.line = JsonString(json, i);
  }
  at = json.find("\"headers\"");
  if (at != std::string::npos) {
    size_t i = json.find('[', at) + 1;
    for (;;) {
      size_t open = json.find_first_of("[]", i);
      if (open == std::string::npos || json[open] == ']') break;
      size_t q = json.find('"', open);
      std::string name = JsonString(json, q);
      q = json.find('"', q);
      std::string value = JsonString(json, q);
      r.headers.emplace_back(name, value);
      i = json.find(']', q) + 1;
    }
  }
  at = json.find("\"body_length\"");
  if (at != std::string::npos)
    r.bodyLength = strtol(json.c_str() + json.find(':', at) + 1, nullptr, 10);
  return r;
}

// The endpoint the fixture started: the folder named by KV_ENDPOINT_STATE holds its port and
// its request log. Use() points http_proxy at it (and clears no_proxy).
struct Endpoint {
  std::string state;
  int port = 0;

  bool Use() {
    const char* s = std::getenv("KV_ENDPOINT_STATE");
    if (!s) return false;
    state = s;
    std::string p = ReadFile(state + "/port");
    port = std::atoi(p.c_str());
    if (port <= 0) return false;
    std::string proxy = "http://127.0.0.1:" + std::to_string(port);
    setenv("http_proxy", proxy.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    return true;
  }

  // The request log, one JSON line per request.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::ifstream f(state + "/requests.jsonl");
    std::string line;
    while (std::getline(f, line)) lines.push_back(line);
    return lines;
  }

  // The state folder, and its log parsed, for tests that need no proxy set.
  static std::string StateDir() {
    const char* s = getenv("KV_ENDPOINT_STATE");
    return s ? s : "";
  }
  static std::vector<LoggedRequest> Requests() {
    std::vector<LoggedRequest> out;
    std::ifstream in(StateDir() + "/requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) out.push_back(ParseLogLine(line));
    }
    return out;
  }
  static size_t Count() { return Requests().size(); }
  // The requests logged since a count taken earlier.
  static std::vector<LoggedRequest> Since(size_t count) {
    auto all = Requests();
    return std::vector<LoggedRequest>(all.begin() + static_cast<long>(std::min(count, all.size())),
                                      all.end());
  }

  // The logged requests whose text contains `marker`.
  std::vector<std::string> RequestsWith(const std::string& marker) const {
    std::vector<std::string> out;
    for (const auto& l : Log())
      if (l.find(marker) != std::string::npos) out.push_back(l);
    return out;
  }
};

// ---- a scripted loopback server ----

// Accepts connections on 127.0.0.1 and hands each, with its request head read, to a script.
// While it lives, http_proxy points at it, so that the library's requests for any host arrive
// here.
class ScriptedServer {
 public:
  using Script = std::function<void(int fd, const std::string& head, const std::string& early)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    const char* old = getenv("http_proxy");
    if (old) oldProxy_ = old, hadProxy_ = true;
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(port_)).c_str(), 1);
    thread_ = std::thread([this] { Loop(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    if (hadProxy_)
      setenv("http_proxy", oldProxy_.c_str(), 1);
    else
      unsetenv("http_proxy");
  }
  int connections() const { return connections_; }
  std::vector<std::string> Heads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
  }

  // Reads up to n body bytes (after those already read); returns how many arrived before the
  // peer closed or n were read.
  static size_t ReadBody(int fd, size_t n) {
    std::vector<char> buf(65536);
    size_t got = 0;
    while (got < n) {
      ssize_t r = recv(fd, buf.data(), std::min(buf.size(), n - got), 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }
  static void Reply(int fd, const std::string& status, const std::string& body) {
    std::string r = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body;
    send(fd, r.data(), r.size(), MSG_NOSIGNAL);
  }
  static long ContentLength(const std::string& head) {
    std::string lower = head;
    for (auto& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? -1 : strtol(head.c_str() + at + 17, nullptr, 10);
  }

 private:
  void Loop() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      std::string head, early;
      char buf[4096];
      for (;;) {
        ssize_t r = recv(c, buf, sizeof buf, 0);
        if (r <= 0) break;
        head.append(buf, static_cast<size_t>(r));
        size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
          early = head.substr(end + 4);
          head.resize(end + 4);
          break;
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        heads_.push_back(head);
      }
      script_(c, head, early);
      close(c);
    }
  }

  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::string> heads_;
  std::string oldProxy_;
  bool hadProxy_ = false;
};

}  // namespace test

// The tests of SNS, S3, listings and the command-line client name the same helpers so.
namespace cloudtest = test;
