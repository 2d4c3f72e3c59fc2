// Interoperation with boto3: what the library uploads, boto3 downloads byte for byte, and the
// other way round, through the same endpoint.
#include <gtest/gtest.h>

#include <string>

#include "cloud/exports.h"
#include "platform/lasterror.h"
#include "tests/cloud/support.h"

using namespace cloudtest;

namespace {

// Sends content both ways between the library and boto3 at five sizes and compares the bytes.
// SetUp opens the S3 handle and makes a bucket; the test uploads with one side and downloads with
// the other; TearDown removes the objects, then the bucket, then the handle. Both sides use the
// same endpoint, credentials and bucket. The bucket name holds the process id and the size, so the
// parameter runs do not share one.
class S3InteropTest : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    KV_SKIP_WITHOUT_PEER();
    ASSERT_TRUE(endpoint_.Use()) << "the local endpoint is not running (KV_ENDPOINT_STATE)";
    ASSERT_TRUE(S3Open(&handle_, KeyId(), Secret(), "s3.amazonaws.com"));
    bucket_ = "/kv-interop-" + std::to_string(getpid()) + "-" + std::to_string(GetParam());
    ASSERT_TRUE(S3MakeDirectory(handle_, bucket_.c_str())) << GetLastError();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp skipped or failed, so the handle may still be
    // null here.
    if (!handle_) return;
    // The results of both deletes are ignored, because an object may be absent: size 0 uploads
    // nothing from the library. The bucket must be empty for the removal below to succeed.
    S3DeleteFile(handle_, (bucket_ + "/from-library").c_str());
    S3DeleteFile(handle_, (bucket_ + "/from-boto3").c_str());
    EXPECT_TRUE(S3RemoveDirectory(handle_, bucket_.c_str()));
    S3Close(&handle_);
  }
  // Runs boto3's side; true when it succeeded.
  bool Boto3(const std::string& op, const std::string& path, const std::string& file) {
    // Error output is merged into the normal output and any text counts as failure, so the script
    // must print nothing when it succeeds. Its exit status is not looked at.
    std::string cmd = "python3 " + test::ShellQuote(KV_BOTO3_SCRIPT) + " " + op + " " +
                      std::to_string(endpoint_.port) + " " + KeyId() + " " + Secret() + " " +
                      test::ShellQuote(path) + " " + test::ShellQuote(file) + " 2>&1";
    std::string out = test::RunCommand(cmd, "");
    EXPECT_EQ(out, "") << cmd;
    return out.empty();
  }
  test::Endpoint endpoint_;
  S3Handle* handle_ = nullptr;
  std::string bucket_;
  TempDir dir_;
};

TEST_P(S3InteropTest, LibraryAndBoto3ReadWhatTheOtherWrote) {
  const size_t size = GetParam();
  // The second argument changes with the size, 7 for an empty file and 102407 for 102400 bytes.
  const std::string content = Pattern(size, static_cast<unsigned>(size) + 7);
  const std::string local = dir_.File("content.bin");
  WriteFile(local, content);

  // Library up, boto3 down (the library uploads at least one byte).
  if (size > 0) {
    DWORD remaining = 0;
    ASSERT_TRUE(S3UploadFile(handle_, local.c_str(), static_cast<DWORD>(size),
                             (bucket_ + "/from-library").c_str(), &remaining, nullptr))
        << GetLastError();
    const std::string got = dir_.File("boto3.bin");
    ASSERT_TRUE(Boto3("get", bucket_ + "/from-library", got));
    EXPECT_TRUE(ReadFile(got) == content) << "boto3 read back " << ReadFile(got).size() << " bytes";
  }

  // boto3 up, library down.
  ASSERT_TRUE(Boto3("put", bucket_ + "/from-boto3", local));
  const std::string down = dir_.File("library.bin");
  // Starts at -1 so that the check for size 0 proves that the download wrote the count.
  INT received = -1;
  ASSERT_TRUE(S3DownloadFile(handle_, (bucket_ + "/from-boto3").c_str(), down.c_str(),
                             static_cast<INT>(size), &received, nullptr))
      << GetLastError();
  EXPECT_EQ(received, static_cast<INT>(size));
  EXPECT_TRUE(ReadFile(down) == content)
      << "the library read back " << ReadFile(down).size() << " bytes";
}

// The sizes take in the empty and the one-byte object, then 102400 and one byte more, on and just
// past the chunk size used in the exchange tests. The last, 50 << 20, is 52,428,800 bytes, or 512
// such chunks.
INSTANTIATE_TEST_SUITE_P(Sizes, S3InteropTest,
                         ::testing::Values(size_t(0), size_t(1), size_t(102400), size_t(102401),
                                           size_t(50) << 20));

}  // namespace
