// The local test endpoint (moto behind signature checks, tests/endpoint/) for the cloud
// sections: started on 127.0.0.1 in a fresh state folder, with http_proxy pointed at it, and
// stopped again, its folder removed, when the section ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace demo {

// The credential that the demo's own local endpoint is started with and accepts (the test-only
// one of tests/endpoint/credential.txt, given by the build): it opens nothing but that endpoint
// on 127.0.0.1, so it is not a secret of anyone's.
constexpr const char* kEndpointKeyId = KV_ENDPOINT_KEY_ID;
constexpr const char* kEndpointSecret = KV_ENDPOINT_SECRET;

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// python3 with moto and botocore, which the endpoint needs.
inline bool EndpointAvailable() {
  return std::system("python3 -c 'import moto, botocore' >/dev/null 2>&1") == 0;
}

struct LocalEndpoint {
  std::string state, control;
  bool running = false;

  bool Start(const char* keyId, const char* secret) {
    char dir[] = "/tmp/kalvero-demo-endpoint-XXXXXX";
    if (!mkdtemp(dir)) return false;
    state = dir;
    control = std::string(KV_CLOUD_ENDPOINT_DIR) + "/control.py";
    std::string cmd = "python3 " + Quote(control) + " start " + Quote(state) + " --key=" + keyId +
                      ":" + secret + " >/dev/null 2>&1";
    running = std::system(cmd.c_str()) == 0;
    if (!running) return false;
    std::string port = ReadAll(state + "/port");
    setenv("http_proxy", ("http://127.0.0.1:" + port).c_str(), 1);
    unsetenv("no_proxy");
    std::printf("   local endpoint on 127.0.0.1:%s (http_proxy points at it)\n", port.c_str());
    return true;
  }

  ~LocalEndpoint() {
    if (running) {
      std::string cmd = "python3 " + Quote(control) + " stop " + Quote(state) + " >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) std::printf("   (the endpoint did not stop cleanly)\n");
    }
    if (!state.empty()) {
      std::string cmd = "rm -rf " + Quote(state);
      if (std::system(cmd.c_str()) != 0) std::printf("   (%s was not removed)\n", state.c_str());
    }
  }
};

}  // namespace demo
