// The cloud client: starts the local test endpoint (moto behind signature checks) on
// 127.0.0.1, then creates a queue, sends and receives a message, lists the queues and deletes
// what it made, all through the library Skevo.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/exports.h"
#include "platform/lasterror.h"
#include "demo.h"
#include "local_endpoint.h"

namespace {

// Takes one queue through its whole life against a local endpoint, using a single handle for every
// call. The endpoint is started with the same key pair that opens the queue, so signatures made
// with it can be matched. The steps build on each other: the queue must exist before a message is
// sent, and the message must be received before it can be deleted. Most results pass through
// check, which counts failures, and the run goes on after one.
const char* kKey = demo::kEndpointKeyId;
const char* kSecret = demo::kEndpointSecret;
const char* kHost = "sqs.us-east-1.amazonaws.com";
const char* kAccount = "123456789012";

int RunCloud(const demo::Options&) {
  // A missing Python setup counts as a skip and returns 0, not as a failure.
  if (!demo::EndpointAvailable()) {
    std::printf("   skipped: python3 with moto and botocore is needed for the local endpoint\n");
    return 0;
  }
  demo::LocalEndpoint endpoint;
  if (!endpoint.Start(kKey, kSecret)) {
    std::printf("   the local endpoint did not start\n");
    return 1;
  }
  SqsQueueHandle* q = nullptr;
  if (!SqsOpenQueue(kKey, kSecret, kHost, kAccount, "kalvero-demo", &q)) {
    std::printf("   SqsOpenQueue failed, error %u\n", GetLastError());
    return 1;
  }
  int failures = 0;
  // Hands the result back so that a caller can print or use output buffers only after success.
  auto check = [&](BOOL ok, const char* what) {
    if (ok) {
      std::printf("   %-28s ok\n", what);
    } else {
      std::printf("   %-28s failed, error %u\n", what, GetLastError());
      ++failures;
    }
    return ok;
  };

  check(SqsCreateQueue(q), "SqsCreateQueue");
  char url[256];
  if (check(SqsGetQueueUrl(q, url, sizeof(url)), "SqsGetQueueUrl"))
    std::printf("      queue URL: %s\n", url);
  char id[101];
  const char* text = "Hello from the module: 21.5 C & rising";
  if (check(SqsSendMessage(q, text, 0, id, sizeof(id)), "SqsSendMessage"))
    std::printf("      sent \"%s\" as %s\n", text, id);
  // The receive call is given no sizes, so each buffer must have the full area the library's
  // constants name.
  std::vector<char> body(kSqsBodyArea), gotId(kSqsMessageIdArea), receipt(kSqsReceiptHandleArea);
  if (check(SqsReceiveMessage(q, 0, 0, 0, body.data(), gotId.data(), receipt.data()),
            "SqsReceiveMessage")) {
    std::printf("      received \"%s\" (as the reply carries it), ID %s\n", body.data(),
                gotId.data());
    // Deleting needs the receipt handle filled in by the receive, hence the nesting.
    check(SqsDeleteMessage(q, receipt.data()), "SqsDeleteMessage");
  }
  std::string listing = endpoint.state + "/listing.xml";
  if (check(SqsListQueues(q, "kalvero", listing.c_str()), "SqsListQueues")) {
    std::string xml = demo::ReadAll(listing);
    for (size_t at = xml.find("<QueueUrl>"); at != std::string::npos;
         at = xml.find("<QueueUrl>", at + 1)) {
      // The 10 below is the length of "<QueueUrl>"; an entry with no closing tag ends the scan.
      size_t end = xml.find("</QueueUrl>", at);
      if (end == std::string::npos) break;
      std::printf("      listed: %s\n", xml.substr(at + 10, end - at - 10).c_str());
    }
  }
  check(SqsDeleteQueue(q), "SqsDeleteQueue");
  // Cleared first so that a 55 found below cannot be left over from an earlier call.
  SetLastError(0);
  BOOL gone = !SqsGetQueueUrl(q, url, sizeof(url)) && GetLastError() == 55;
  std::printf("   %-28s %s\n", "queue gone afterwards", gone ? "yes (error 55)" : "NO");
  if (!gone) ++failures;
  SqsCloseQueue(&q);
  return failures ? 1 : 0;
}

}  // namespace

KV_DEMO_SECTION(90, "cloud", "SQS through Skevo against a local endpoint", RunCloud);
