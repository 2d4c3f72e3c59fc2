// The skevo command-line client against the local endpoint, run as a user runs it: a process with
// credentials in its environment, whose output, error text and exit status are read back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/cloud/support.h"
#include "tests/support/program.h"

using namespace cloudtest;

namespace {

// A status of -1 means the process did not end by an ordinary exit, so it can match neither the 0
// nor the 1 that the tests expect.
struct Result {
  int status = -1;
  std::string out, err;
};

class SkevoCliTest : public ::testing::Test {
 protected:
  // The process id in the tag keeps the buckets, queues and topics of test processes running at
  // the same time apart on the shared endpoint. A failed assertion here keeps the test body from
  // running.
  void SetUp() override {
    KV_SKIP_WITHOUT_PEER();
    ASSERT_TRUE(endpoint_.Use()) << "the local endpoint is not running (KV_ENDPOINT_STATE)";
    tag_ = "kv-cli-" + std::to_string(getpid());
  }
  // Runs skevo with the endpoint's credentials (or the given environment) and these arguments.
  Result Run(const std::vector<std::string>& args,
             const std::string& env = std::string("AWS_ACCESS_KEY_ID=") + KeyId() +
                                      " AWS_SECRET_ACCESS_KEY=" + Secret()) {
    // The shell runs this line, and env first drops any inherited credentials and account, then
    // adds the given assignments. With an empty `env` the client therefore sees no credentials at
    // all, whatever the developer's own environment holds. The assignments are not quoted, so
    // their values must hold no spaces or shell characters.
    std::string cmd = "env -u AWS_ACCESS_KEY_ID -u AWS_SECRET_ACCESS_KEY -u AWS_ACCOUNT_ID " + env +
                      " " + test::ProgramCommand(KV_SKEVO);
    // Unquoted, an argument such as "a b & <c>" would be split at its spaces and its signs taken
    // as shell operators.
    for (const auto& a : args) cmd += " " + test::ShellQuote(a);
    const std::string out = dir_.File("out"), err = dir_.File("err");
    // Each run overwrites the same two files, which is why their text is copied into the Result
    // before returning. Input from /dev/null gives end of file at once instead of waiting on a
    // terminal.
    cmd += " >" + out + " 2>" + err + " </dev/null";
    int rc = system(cmd.c_str());
    Result r;
    // system() returns a wait status, not the exit code, and WEXITSTATUS has a meaning only once
    // WIFEXITED holds.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }
  test::Endpoint endpoint_;
  std::string tag_;
  TempDir dir_;
};

TEST_F(SkevoCliTest, S3CommandsMoveAFileAndReportFailures) {
  const std::string bucket = tag_ + "-b";
  // 250000 bytes make two pieces of 102400 and a last one of 45200, so the bar has a step before
  // the end: 102400 of 250000 is 40.96%, shown cut down to 40%.
  const std::string content = Pattern(250000, 3);
  const std::string local = dir_.File("photo.jpg"), back = dir_.File("back.jpg");
  WriteFile(local, content);
  // Old content makes a download that writes nothing, or appends, fail the comparison below.
  WriteFile(back, "stale");

  EXPECT_EQ(Run({"s3", "mb", bucket}).status, 0);
  Result put = Run({"s3", "put", local, bucket + "/holiday/photo.jpg"});
  EXPECT_EQ(put.status, 0) << put.err;
  // The bar follows the library's callback: one step per 102400-byte piece, ending at 100%.
  EXPECT_NE(put.err.find(" 40%  102400 / 250000 bytes"), std::string::npos) << put.err;
  EXPECT_NE(put.err.find("100%  250000 / 250000 bytes"), std::string::npos) << put.err;
  EXPECT_EQ(Run({"s3", "put", "--quiet", local, bucket + "/second"}).err, "");

  Result ls = Run({"s3", "ls", bucket});
  EXPECT_EQ(ls.status, 0);
  EXPECT_EQ(ls.out, "      250000  holiday/photo.jpg\n      250000  second\n");
  // Other buckets may exist on the endpoint, so this only searches; the space after the name rules
  // out a longer name with the same beginning.
  Result all = Run({"s3", "ls"});
  EXPECT_NE(all.out.find(bucket + " "), std::string::npos) << all.out;

  Result get = Run({"s3", "get", "s3://" + bucket + "/holiday/photo.jpg", back});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_TRUE(ReadFile(back) == content) << "the download replaces the local file";
  EXPECT_NE(get.err.find("100%  250000 / 250000 bytes"), std::string::npos) << get.err;

  // Both objects are still in the bucket, so its removal has to be refused; the same command
  // succeeds at the end, after they are deleted.
  Result rb = Run({"s3", "rb", bucket});
  EXPECT_EQ(rb.status, 1);
  EXPECT_NE(rb.err.find("ERROR_DIR_NOT_EMPTY (145): "), std::string::npos) << rb.err;
  Result missing = Run({"s3", "get", bucket + "/nothing", back});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("ERROR_FILE_NOT_FOUND (2): "), std::string::npos) << missing.err;
  EXPECT_TRUE(ReadFile(back) == content) << "a failed download leaves the local file as it was";
  // The object exists, so only the missing local directory can make this fail. The message must
  // carry the system's reason and not a last error of 0.
  Result unopenable = Run({"s3", "get", bucket + "/holiday/photo.jpg", dir_.File("no/such/x")});
  EXPECT_EQ(unopenable.status, 1);
  EXPECT_NE(unopenable.err.find("No such file or directory"), std::string::npos)
      << "the reason the local file could not be opened: " << unopenable.err;
  EXPECT_EQ(unopenable.err.find("error 0"), std::string::npos) << unopenable.err;
  EXPECT_EQ(unopenable.err.find("(0)"), std::string::npos) << unopenable.err;

  EXPECT_EQ(Run({"s3", "rm", bucket + "/holiday/photo.jpg"}).status, 0);
  EXPECT_EQ(Run({"s3", "rm", bucket + "/second"}).status, 0);
  EXPECT_EQ(Run({"s3", "rb", bucket}).status, 0);
}

TEST_F(SkevoCliTest, SqsCommandsCarryAMessage) {
  const std::string queue = tag_ + "-q";
  // Run clears AWS_ACCOUNT_ID, so the account has to come from the command line here. `args` is a
  // copy, and the insertion leaves the caller's list alone.
  auto sqs = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--account", "123456789012", "sqs"});
    return Run(args);
  };
  Result create = sqs({"create", queue});
  EXPECT_EQ(create.status, 0) << create.err;
  EXPECT_EQ(create.out, "http://sqs.us-east-1.amazonaws.com/123456789012/" + queue + "\n");
  Result send = sqs({"send", queue, "a b & <c>"});
  EXPECT_EQ(send.status, 0) << send.err;
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(send.out.rfind("MessageId: ", 0), 0u);
  EXPECT_NE(sqs({"list", tag_}).out.find("/" + queue + "\n"), std::string::npos);

  Result got = sqs({"receive", queue});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("\nBody: a b & <c>\n"), std::string::npos) << got.out;
  size_t at = got.out.find("ReceiptHandle: ");
  ASSERT_NE(at, std::string::npos);
  // "ReceiptHandle: " is 15 characters long. With the label at 40 and the line's end at 75, this
  // takes 20 characters from position 55.
  std::string receipt = got.out.substr(at + 15, got.out.find('\n', at) - at - 15);
  EXPECT_EQ(sqs({"delete", queue, receipt}).status, 0);
  Result empty = sqs({"receive", queue});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("no message received"), std::string::npos);
  EXPECT_EQ(sqs({"delete-queue", queue}).status, 0);
}

TEST_F(SkevoCliTest, SnsCommandsPublishAndList) {
  const std::string topic = tag_ + "-t";
  Result create = Run({"sns", "create-topic", topic});
  EXPECT_EQ(create.status, 0) << create.err;
  EXPECT_EQ(create.out, "arn:aws:sns:us-east-1:123456789012:" + topic + "\n");
  EXPECT_EQ(Run({"sns", "subscribe", topic, "email", "ops@example.com"}).status, 0);
  EXPECT_EQ(Run({"sns", "publish", topic, "disk full", "--subject", "Warning"}).status, 0);
  EXPECT_NE(Run({"sns", "list"}).out.find(":" + topic + "\n"), std::string::npos);
  Result subs = Run({"sns", "list", topic});
  EXPECT_EQ(subs.out.rfind("email      ops@example.com ", 0), 0u) << subs.out;
  // The topic still exists at this point, which leaves the unknown protocol as the reason for the
  // failure.
  EXPECT_EQ(Run({"sns", "subscribe", topic, "pigeon", "x"}).status, 1);
  EXPECT_EQ(Run({"sns", "delete-topic", topic}).status, 0);
}

TEST_F(SkevoCliTest, CredentialsAndUsageErrorsExitWithOne) {
  Result none = Run({"s3", "ls"}, "");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY"), std::string::npos);

  // The key id is right and only the secret differs, so the failure comes from the secret and must
  // be reported as such without printing it.
  Result wrong = Run({"s3", "ls"}, std::string("AWS_ACCESS_KEY_ID=") + KeyId() +
                                       " AWS_SECRET_ACCESS_KEY=" + std::string(40, 'w'));
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("ERROR_INVALID_PASSWORD (86): "), std::string::npos) << wrong.err;
  EXPECT_EQ(wrong.err.find(std::string(40, 'w')), std::string::npos) << "the secret is never shown";

  for (const std::vector<std::string>& args : {std::vector<std::string>{"s3"},
                                               {"s3", "frobnicate"},
                                               {"ftp", "ls"},
                                               {"s3", "--bogus", "ls"},
                                               {"sqs", "list"}}) {
    // These runs carry good credentials, so the usage text must come from the arguments
    // themselves.
    Result r = Run(args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_NE(r.err.find("usage: skevo"), std::string::npos) << r.err;
  }
  Result bad = Run({"--endpoint", "bad host/x", "s3", "ls"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("ERROR_INVALID_PARAMETER (87): "), std::string::npos) << bad.err;
}

}  // namespace
