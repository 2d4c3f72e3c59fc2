// Test support for the cloud client: botocore's reference signatures, and the local endpoint
// that the ctest fixture started (its port, the proxy setting that points at it, its log).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test {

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

// botocore's signature for the arguments of reference_sign.py.
inline std::string RunReference(const std::vector<std::string>& args, const std::string& input) {
  std::string cmd = "python3 " + ShellQuote(std::string(KV_ENDPOINT_DIR) + "/reference_sign.py");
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

  // The logged requests whose text contains `marker`.
  std::vector<std::string> RequestsWith(const std::string& marker) const {
    std::vector<std::string> out;
    for (const auto& l : Log())
      if (l.find(marker) != std::string::npos) out.push_back(l);
    return out;
  }
};

}  // namespace test
