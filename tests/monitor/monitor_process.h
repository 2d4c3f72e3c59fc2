// The monitor as a test starts it: its own process, on a free port of 127.0.0.1, watching a
// segment the test names; what it answers, through cpp-httplib's client.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"

extern char** environ;

namespace mt {

inline std::string UniqueSegment(const char* what) {
  static int counter = 0;
  return std::string("kv-monitor-") + what + "-" + std::to_string(getpid()) + "-" +
         std::to_string(++counter);
}

class MonitorProcess {
 public:
  // Starts the monitor; false when it did not report its address within 10 s.
  bool Start(const std::string& segment) {
    int out[2];
    if (pipe(out) != 0) return false;
    errPath_ = "/tmp/" + segment + ".monitor-stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words = test::ProgramArgv(KV_MONITOR_EXE, {"--port", "0", segment});
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      pid_ = -1;
      return false;
    }
    // The first line names the address: "kalvero-monitor: module 'X' at http://127.0.0.1:PORT/".
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n > 0) line.append(buf, size_t(n));
      else if (n == 0) break;
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(out[0]);
    size_t at = line.find("http://127.0.0.1:");
    if (at == std::string::npos) return false;
    port_ = std::atoi(line.c_str() + at + 17);
    return port_ > 0;
  }

  ~MonitorProcess() {
    Stop();
    if (!errPath_.empty()) std::remove(errPath_.c_str());
  }

  // SIGTERM, and its exit status (-1 when it had to be killed or was not running).
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }

  bool Running() const { return pid_ > 0 && kill(pid_, 0) == 0; }
  int Port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::string Stderr() const {
    std::ifstream f(errPath_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  httplib::Result Get(const std::string& path) const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c.Get(path.c_str());
  }

  // GET /api/state until `ok` holds for its body (at most 10 s); the last body.
  std::string StateUntil(const std::function<bool(const std::string&)>& ok) const {
    std::string body;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      auto r = Get("/api/state");
      if (r && r->status == 200) {
        body = r->body;
        if (ok(body)) return body;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return body;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string errPath_;
};

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The flat JSON object of the monitor's compact state that starts with `start` (e.g.
// {"output":0,), up to its closing brace; empty when there is none.
inline std::string Object(const std::string& json, const std::string& start) {
  size_t at = json.find(start);
  if (at == std::string::npos) return std::string();
  size_t end = json.find('}', at);
  return end == std::string::npos ? std::string() : json.substr(at, end + 1 - at);
}

// A number field of a flat object: "name":VALUE.
inline double Number(const std::string& object, const std::string& name) {
  size_t at = object.find("\"" + name + "\":");
  return at == std::string::npos ? -1e300 : std::strtod(object.c_str() + at + name.size() + 3, nullptr);
}

}  // namespace mt
