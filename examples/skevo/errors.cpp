// Last-error codes that the cloud client and the platform's Internet client leave, with their
// platform names and a sentence for a user at a shell.
#include <cstdio>

#include "examples/skevo/skevo_cli.h"

namespace skevo {

namespace {

// One row of the table below. The pointers refer to string literals, so nothing has to be freed.
struct ErrorInfo {
  unsigned code;
  const char* name;
  const char* sentence;
};

// Searched from the top, so a code should appear only once: a second row for it would not be
// reached. The row for 0 matters, since a call can fail and leave no error code; without it the
// user would see only the general text at the end of DescribeError.
const ErrorInfo kErrors[] = {
    {0, "ERROR_SUCCESS",
     "The service refused without a reason the client knows (a bucket or queue that does not "
     "exist, for example)."},
    {2, "ERROR_FILE_NOT_FOUND",
     "The key, the topic or the local file does not exist (an upload also needs the local file "
     "to be writable)."},
    {8, "ERROR_NOT_ENOUGH_MEMORY", "There was not enough memory for the request."},
    {29, "ERROR_WRITE_FAULT", "The local file could not be written completely."},
    {38, "ERROR_HANDLE_EOF", "The local file is shorter than the length to upload."},
    {55, "ERROR_DEV_NOT_EXIST", "The queue or the topic does not exist."},
    {58, "ERROR_BAD_NET_RESP", "The service answered with a server error."},
    {86, "ERROR_INVALID_PASSWORD",
     "The service rejected the signature: check AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY."},
    {87, "ERROR_INVALID_PARAMETER", "An argument was refused before anything was sent."},
    {145, "ERROR_DIR_NOT_EMPTY", "The bucket is not empty: delete its keys first."},
    {267, "ERROR_DIRECTORY", "The bucket listing was refused: the bucket may not exist."},
    {1398, "ERROR_TIME_SKEW",
     "The request time is too far from the service's clock: check the system clock."},
    {1901, "ERROR_INVALID_TIME", "The service demands a valid date on the request."},
    {12002, "ERROR_INTERNET_TIMEOUT", "The endpoint did not answer in time."},
    {12007, "ERROR_INTERNET_NAME_NOT_RESOLVED", "The endpoint's host name could not be resolved."},
    {12029, "ERROR_INTERNET_CANNOT_CONNECT", "No connection to the endpoint could be made."},
    {12030, "ERROR_INTERNET_CONNECTION_ABORTED", "The connection to the endpoint was broken."},
    {12152, "ERROR_HTTP_INVALID_SERVER_RESPONSE", "The endpoint's answer was not understood."},
};

}  // namespace

// Joins name, number and sentence: 145 gives "ERROR_DIR_NOT_EMPTY (145): The bucket is not empty:
// delete its keys first." The result has no line end; Fail adds one.
std::string DescribeError(unsigned code) {
  for (const auto& e : kErrors) {
    if (e.code == code) {
      return std::string(e.name) + " (" + std::to_string(code) + "): " + e.sentence;
    }
  }
  // A code without a row still shows its number, so 5 gives "error 5: " and the general sentence.
  // The result is therefore not empty for any code.
  return "error " + std::to_string(code) + ": a platform error that the client does not describe.";
}

}  // namespace skevo
