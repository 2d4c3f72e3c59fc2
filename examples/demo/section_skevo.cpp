// The command-line client skevo, run as a user runs it against the local endpoint: a bucket made,
// a file uploaded with its progress bar, listed, downloaded and compared, a failure shown by its
// platform error, and an SNS topic with a subscription and a message.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "demo.h"
#include "local_endpoint.h"

namespace {

const char* kKey = demo::kEndpointKeyId;
const char* kSecret = demo::kEndpointSecret;

// Runs "skevo ARGS" in the folder, prints the command and what it printed (the progress bar in
// its last state), and returns the exit status.
int Skevo(const std::string& folder, const std::string& args) {
  std::string out = folder + "/out.txt";
  std::string cmd = "cd " + demo::Quote(folder) + " && AWS_ACCESS_KEY_ID=" + kKey +
                    " AWS_SECRET_ACCESS_KEY=" + kSecret + " " + demo::Quote(KV_SKEVO_PATH) + " " +
                    args + " >" + demo::Quote(out) + " 2>&1 </dev/null";
  int rc = std::system(cmd.c_str());
  int status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::printf("   $ skevo %s\n", args.c_str());
  std::string text = demo::ReadAll(out);
  std::string line;
  for (char c : text) {
    if (c == '\r') {
      line.clear();  // the bar redraws itself: keep its last state
    } else if (c == '\n') {
      std::printf("     %s\n", line.c_str());
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) std::printf("     %s\n", line.c_str());
  if (status != 0) std::printf("     (exit status %d)\n", status);
  return status;
}

int RunSkevo(const demo::Options&) {
  if (!demo::EndpointAvailable()) {
    std::printf("   skipped: python3 with moto and botocore is needed for the local endpoint\n");
    return 0;
  }
  demo::LocalEndpoint endpoint;
  if (!endpoint.Start(kKey, kSecret)) {
    std::printf("   the local endpoint did not start\n");
    return 1;
  }
  const std::string& dir = endpoint.state;
  // A file of 300000 bytes: three pieces of 102400 bytes and a last one.
  {
    std::string content(300000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    FILE* f = std::fopen((dir + "/holiday.jpg").c_str(), "wb");
    if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size()) return 1;
    std::fclose(f);
  }
  int failures = 0;
  auto expect = [&](int status, int wanted) {
    if (status != wanted) {
      std::printf("     UNEXPECTED: exit status %d, wanted %d\n", status, wanted);
      ++failures;
    }
  };
  expect(Skevo(dir, "s3 mb photos"), 0);
  expect(Skevo(dir, "s3 put holiday.jpg photos/2026/holiday.jpg"), 0);
  expect(Skevo(dir, "s3 ls photos"), 0);
  expect(Skevo(dir, "s3 get photos/2026/holiday.jpg copy.jpg"), 0);
  bool same = demo::ReadAll(dir + "/holiday.jpg") == demo::ReadAll(dir + "/copy.jpg");
  std::printf("     copy.jpg is %s holiday.jpg\n", same ? "byte for byte" : "NOT");
  if (!same) ++failures;
  expect(Skevo(dir, "s3 rb photos"), 1);
  expect(Skevo(dir, "s3 rm photos/2026/holiday.jpg"), 0);
  expect(Skevo(dir, "s3 rb photos"), 0);
  expect(Skevo(dir, "sns create-topic alerts"), 0);
  expect(Skevo(dir, "sns subscribe alerts email ops@example.com"), 0);
  expect(Skevo(dir, "sns publish alerts 'disk almost full' --subject Warning"), 0);
  expect(Skevo(dir, "sns list alerts"), 0);
  expect(Skevo(dir, "sns delete-topic alerts"), 0);
  return failures ? 1 : 0;
}

}  // namespace

KV_DEMO_SECTION(91, "skevo", "S3 and SNS at a shell with the skevo client", RunSkevo);
