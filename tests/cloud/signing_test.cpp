// The signing primitives: HMAC against the RFC vectors and libcrypto, base64, the two
// percent-encoders, the two time stamps, the S3 text to sign, and signatures checked against
// botocore's own signers.
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cloud/cloud.h"
#include "host/services.h"
#include "tests/cloud/support.h"

namespace {

// Two lowercase digits per byte, high half first, so 0x0b becomes "0b" and a digest can be
// compared directly with the hex literals of the test vectors.
std::string Hex(const BYTE* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::string Repeat(unsigned char c, size_t n) { return std::string(n, static_cast<char>(c)); }

// Both HMAC functions take key and text as C strings, so neither may contain a zero byte: it would
// end the string early and a different message would be hashed.
struct HmacCase {
  const char* name;
  std::string key, text, sha256, sha1;
};

TEST(Hmac, MatchesRfcVectors) {
  std::string seq;
  // Counts from 1 to 25, not from 0, because a leading zero byte would turn this key into an empty
  // C string.
  for (int i = 1; i <= 25; ++i) seq += static_cast<char>(i);
  const std::vector<HmacCase> cases = {
      {"rfc case 1", Repeat(0x0b, 20), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"rfc case 2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"rfc case 3", Repeat(0xaa, 20), Repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"rfc case 4", seq, Repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
  };
  // Keys longer than the block (which the handles never hold) are hashed first, as RFC 2104 says.
  const std::string large = "Test Using Larger Than Block-Size Key - Hash Key First";
  // Both hashes work on blocks of 64 bytes, so the keys of 131 and 80 bytes each take the long-key
  // branch, which the table below never reaches with its keys of at most 25 bytes.
  BYTE big256[32], big1[20];
  ASSERT_TRUE(HmacSha256(Repeat(0xaa, 131).c_str(), large.c_str(), big256));
  EXPECT_EQ(Hex(big256, 32), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  ASSERT_TRUE(HmacSha1(Repeat(0xaa, 80).c_str(), large.c_str(), big1));
  EXPECT_EQ(Hex(big1, 20), "aa4ae5e15272d00e95705637ce8a3b55ed402112");
  for (const auto& c : cases) {
    BYTE d256[32] = {}, d1[20] = {};
    ASSERT_TRUE(HmacSha256(c.key.c_str(), c.text.c_str(), d256)) << c.name;
    ASSERT_TRUE(HmacSha1(c.key.c_str(), c.text.c_str(), d1)) << c.name;
    EXPECT_EQ(Hex(d256, 32), c.sha256) << c.name;
    EXPECT_EQ(Hex(d1, 20), c.sha1) << c.name;
  }
  // Checked after all the calls above, so an object left open by either HMAC function, with a long
  // or a short key, shows up in this one count.
  EXPECT_EQ(vm::OpenCryptObjectCount(), 0) << "every context and hash object is released";
}

TEST(Hmac, AgreesWithLibcryptoForEveryKeyLengthUpToTheBlock) {
  const std::string text = "POST\nsqs.us-east-1.amazonaws.com\n/\nAction=ListQueues";
  // Stops at 64, the block size of both hashes: shorter keys are padded with zeros and a key of
  // exactly 64 bytes needs no padding, so both edges of the padding are covered.
  for (size_t n = 1; n <= 64; ++n) {
    std::string key;
    // Yields printable bytes from '!' (33) up to at most 'z' (122), never zero, so c_str() hands
    // over the whole key. Since 7 and 90 share no factor, the bytes of one key all differ (33, 40,
    // 47, ...), and a dropped or swapped byte changes the digest.
    for (size_t i = 0; i < n; ++i) key += static_cast<char>('!' + (i * 7) % 90);
    BYTE ours[32], theirs[32];
    unsigned int len = 0;
    ASSERT_TRUE(HmacSha256(key.c_str(), text.c_str(), ours));
    // libcrypto is told the key length, while HmacSha256 has to find it from the terminator; equal
    // digests show that both used the same n bytes.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(n),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), theirs, &len);
    EXPECT_EQ(Hex(ours, 32), Hex(theirs, 32)) << "key of " << n << " bytes";
    BYTE ours1[20], theirs1[20];
    ASSERT_TRUE(HmacSha1(key.c_str(), text.c_str(), ours1));
    HMAC(EVP_sha1(), key.data(), static_cast<int>(n),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), theirs1, &len);
    EXPECT_EQ(Hex(ours1, 20), Hex(theirs1, 20)) << "key of " << n << " bytes";
  }
}

// The rest of a is zero, which equals the HMAC padding and would hide a read past the terminator.
// The rest of b is 'Z', so code that took a fixed-size block from the key would give another
// digest for b.
TEST(Hmac, DependsOnTheKeyBytesAloneNotOnWhatFollowsThem) {
  char a[48] = "Jefe";
  char b[48];
  std::memset(b, 'Z', sizeof(b));
  std::memcpy(b, "Jefe", 5);  // same key, other bytes after its terminator
  BYTE da[32], db[32];
  ASSERT_TRUE(HmacSha256(a, "what do ya want for nothing?", da));
  ASSERT_TRUE(HmacSha256(b, "what do ya want for nothing?", db));
  EXPECT_EQ(Hex(da, 32), Hex(db, 32));
}

TEST(Base64, EncodesRfc4648VectorsAndDigestSizes) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    char out[16];
    // The filler makes a missing terminator visible: the string built from out would run on into
    // the 'x' bytes. This matters most for the empty input, whose only output is the terminator.
    std::memset(out, 'x', sizeof(out));
    ASSERT_TRUE(Base64Encode(reinterpret_cast<const BYTE*>(v.first.data()),
                             static_cast<DWORD>(v.first.size()), out, sizeof(out)));
    EXPECT_EQ(std::string(out), v.second);
  }
  BYTE digest[32];
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<BYTE>(i * 37 + 1);
  char text[45];
  // 32 bytes are ten groups of three and two left over, so 11 * 4 = 44 characters with a single
  // '=' at the end; text has exactly one more byte for the terminator.
  ASSERT_TRUE(Base64Encode(digest, 32, text, sizeof(text)));
  EXPECT_EQ(std::strlen(text), 44u);
  EXPECT_EQ(text[43], '=');
  EXPECT_NE(text[42], '=');
  // A SHA-1 digest of 20 bytes is six groups and two left over: 7 * 4 = 28 characters, again with
  // one '='.
  ASSERT_TRUE(Base64Encode(digest, 20, text, 30));
  EXPECT_EQ(std::strlen(text), 28u);
  EXPECT_EQ(text[27], '=');
  EXPECT_NE(text[26], '=');
}

TEST(Base64, StopsWhenTheTerminatorDoesNotFit) {
  BYTE digest[32] = {};
  char text[46];
  std::memset(text, '#', sizeof(text));
  // The full text needs 45 bytes with its terminator. With 44 the call writes all the characters
  // and then fails, so on FALSE the output is not a terminated string and must not be read as one.
  EXPECT_FALSE(Base64Encode(digest, 32, text, 44));
  EXPECT_EQ(std::string(text, 44), std::string(43, 'A') + "=") << "44 characters written";
  EXPECT_EQ(text[44], '#') << "nothing written at or past outSize";
  // Even an empty input needs one byte for the terminator, so an area of size 0 is refused.
  EXPECT_FALSE(Base64Encode(digest, 0, text, 0));
}

// The two encoders differ in one character of this table: a value escapes '/' while a path keeps
// it as its separator. A space becomes %20, not '+', and the byte 0xE9 checks that a char with its
// high bit set is not treated as a negative number.
TEST(UrlEncode, ValueAndPathTables) {
  struct Case {
    const char* in;
    const char* value;
    const char* path;
  };
  const Case cases[] = {
      {"a b", "a%20b", "a%20b"},
      {"+", "%2B", "%2B"},
      {"/b/k", "%2Fb%2Fk", "/b/k"},
      {"x=y&z", "x%3Dy%26z", "x%3Dy%26z"},
      {"-_.~Az09", "-_.~Az09", "-_.~Az09"},
      {"\xE9", "%E9", "%E9"},
      {":", "%3A", "%3A"},
      {"\r\n#?", "%0D%0A%23%3F", "%0D%0A%23%3F"},
  };
  for (const auto& c : cases) {
    char out[64];
    ASSERT_TRUE(UrlEncodeValue(c.in, out, 100, sizeof(out))) << c.in;
    EXPECT_STREQ(out, c.value);
    ASSERT_TRUE(UrlEncodePath(c.in, out, sizeof(out))) << c.in;
    EXPECT_STREQ(out, c.path);
  }
}

TEST(UrlEncode, RefusesEmptyOverLongAndUnfittingInputs) {
  // Room for 1025 characters at three bytes each plus the terminator, so the refusal of the
  // 1025-character path comes from the length limit and not from a full buffer.
  char out[3 * 1025 + 1];
  std::string atLimit(1024, 'a'), overLimit(1025, 'a');
  struct Case {
    const char* name;
    bool isPath;
    const char* in;
    // limit caps the input length of a value and is not passed for paths, hence the 0 in their
    // rows. outSize counts the terminator: "a b" becomes "a%20b", five characters, so 5 is too
    // small and 6 just fits.
    DWORD limit, outSize;
    bool ok;
  };
  const Case cases[] = {
      {"empty value", false, "", 10, sizeof(out), false},
      {"null value", false, nullptr, 10, sizeof(out), false},
      {"value at limit", false, "abcde", 5, sizeof(out), true},
      {"value one over limit", false, "abcdef", 5, sizeof(out), false},
      {"encoded form does not fit", false, "a b", 10, 5, false},
      {"encoded form just fits", false, "a b", 10, 6, true},
      {"empty path", true, "", 0, sizeof(out), false},
      {"path of 1024", true, atLimit.c_str(), 0, sizeof(out), true},
      {"path of 1025", true, overLimit.c_str(), 0, sizeof(out), false},
  };
  for (const auto& c : cases) {
    // Refilled for each case so that the empty string expected after a refusal must have been
    // written by this call.
    std::memset(out, 'x', sizeof(out));
    SetLastError(0);
    BOOL r = c.isPath ? UrlEncodePath(c.in, out, c.outSize)
                      : UrlEncodeValue(c.in, out, c.limit, c.outSize);
    EXPECT_EQ(r != 0, c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(out[0], '\0') << c.name << ": out is left empty";
      EXPECT_EQ(GetLastError(), 87u) << c.name;
    }
  }
}

TEST(TimeStamps, FormatTheFixedMoment) {
  vm::FixSystemTime(1435561509);  // 2015-06-29 07:05:09 UTC, a Monday
  // Both areas are exact: the query stamp has 24 characters and the HTTP date 31, plus a
  // terminator each.
  char stamp[25], date[32];
  std::memset(stamp, 'x', sizeof(stamp));
  std::memset(date, 'x', sizeof(date));
  FormatQueryTimestamp(stamp);
  FormatHttpDate(date);
  // The colons arrive already escaped as %3A, so the stamp goes into a query as it is; encoding it
  // again would turn each '%' into %25.
  EXPECT_STREQ(stamp, "2015-06-29T07%3A05%3A09Z");
  EXPECT_STREQ(date, "Mon, 29 Jun 2015 07:05:09 +0000");
  vm::FixSystemTime(946684799);  // 1999-12-31 23:59:59, a Friday: leading zeros and the year
  FormatQueryTimestamp(stamp);
  FormatHttpDate(date);
  EXPECT_STREQ(stamp, "1999-12-31T23%3A59%3A59Z");
  EXPECT_STREQ(date, "Fri, 31 Dec 1999 23:59:59 +0000");
  vm::FixSystemTime(951782400);  // 2000-02-29 00:00:00, a Tuesday
  FormatHttpDate(date);
  EXPECT_STREQ(date, "Tue, 29 Feb 2000 00:00:00 +0000");
  vm::ReleaseSystemTime();
}

TEST(S3Signing, TextToSignAndSignatureMatchBotocore) {
  KV_SKIP_WITHOUT_PEER();
  char out[4096];
  std::memset(out, 0, sizeof(out));
  const char* date = "Mon, 29 Jun 2015 07:05:09 +0000";
  // 3 for the method, 3 line feeds, 31 for the date, 1 line feed and 4 for the path make 42; the
  // return value leaves out the terminator. The two empty lines stand for the absent Content-MD5
  // and Content-Type.
  EXPECT_EQ(BuildS3StringToSign("PUT", date, "/b/k", out), 42u);
  EXPECT_EQ(std::string(out), std::string("PUT\n\n\n") + date + "\n/b/k");
  char untouched[8] = "";
  EXPECT_EQ(BuildS3StringToSign(nullptr, date, "/b/k", untouched), 0u);
  EXPECT_EQ(BuildS3StringToSign("PUT", nullptr, "/b/k", untouched), 0u);
  EXPECT_EQ(BuildS3StringToSign("PUT", date, nullptr, untouched), 0u);
  EXPECT_STREQ(untouched, "");

  const char* secret = KV_ENDPOINT_SECRET;
  for (const char* path : {"/b/k", "/bucket/a key.txt", "/bucket"}) {
    // A 20-byte SHA-1 digest gives 28 base64 characters, so 29 bytes are needed with the
    // terminator.
    char sig[30];
    ASSERT_TRUE(SignS3Request(secret, "PUT", path, date, sig)) << path;
    EXPECT_EQ(std::strlen(sig), 28u);
    // botocore signs the path as it appears on the request line: the encoded form.
    char encoded[1024];
    // SignS3Request was given the plain path and the reference gets the encoded one. For
    // "/bucket/a key.txt" the signatures can agree only if the signer itself signs
    // "/bucket/a%20key.txt".
    ASSERT_TRUE(UrlEncodePath(path, encoded, sizeof(encoded)));
    std::string ref = test::RunReference(
        {"s3", "PUT", encoded, date, secret}, "");
    EXPECT_EQ(sig, ref) << path;
  }
}

TEST(SignQueryRequest, SqsAndSnsFormsMatchBotocore) {
  KV_SKIP_WITHOUT_PEER();
  // The timestamp is part of the signed text, so the clock must stand still for the literal
  // queries below to match.
  vm::FixSystemTime(1435561509);
  QueryCredentials who = {KV_ENDPOINT_KEY_ID, KV_ENDPOINT_SECRET,
                          "sqs.us-east-1.amazonaws.com"};
  // The pairs are handed over unsorted and come out in byte order among the fixed ones, which is
  // why AWSAccessKeyId precedes Action ('W' sorts before 'c'). Values must already be encoded:
  // ab%2Bc%3D%3D appears unchanged in the query.
  QueryPair pairs[] = {{"VisibilityTimeout", "30"}, {"ReceiptHandle", "ab%2Bc%3D%3D"}};
  char signedText[2048], object[2048];
  ASSERT_TRUE(SignQueryRequest(&who, "/123456789012/q", "ChangeMessageVisibility", pairs, 2,
                               TRUE, signedText, sizeof(signedText), object, sizeof(object)));
  const std::string query =
      "AWSAccessKeyId=" KV_ENDPOINT_KEY_ID "&Action=ChangeMessageVisibility&ReceiptHandle=ab%2Bc%"
      "3D%3D&SignatureMethod=HmacSHA256&SignatureVersion=2&Timestamp=2015-06-29T07%3A05%3A09Z&"
      "Version=2011-10-01&VisibilityTimeout=30";
  EXPECT_EQ(std::string(signedText),
            "POST\nsqs.us-east-1.amazonaws.com\n/123456789012/q\n" + query);
  std::string obj = object;
  const std::string head = "/123456789012/q?" + query + "&Signature=";
  ASSERT_EQ(obj.compare(0, head.size(), head), 0) << obj;
  // Base64 may contain '+', '/' and '=', so the signature is percent-encoded in the request object
  // and has to be decoded before the comparison.
  std::string ours = test::PercentDecode(obj.substr(head.size()));
  EXPECT_EQ(ours, test::RunReference({"v2", who.host, "/123456789012/q", who.secretKey}, query));

  // SNS: no Version pair, the object starts with "?", the signature covers the path "/".
  QueryCredentials sns = {who.accessKeyId, who.secretKey, "sns.us-east-1.amazonaws.com"};
  QueryPair snsPairs[] = {{"TopicArn", "arn%3Aaws%3Asns%3Aus-east-1%3A123456789012%3At"},
                          {"Subject", "hi"},
                          {"Message", "a%20b"}};
  ASSERT_TRUE(SignQueryRequest(&sns, "/", "Publish", snsPairs, 3, FALSE, signedText,
                               sizeof(signedText), object, sizeof(object)));
  const std::string snsQuery =
      "AWSAccessKeyId=" KV_ENDPOINT_KEY_ID "&Action=Publish&Message=a%20b&SignatureMethod="
      "HmacSHA256&SignatureVersion=2&Subject=hi&Timestamp=2015-06-29T07%3A05%3A09Z&TopicArn=arn%"
      "3Aaws%3Asns%3Aus-east-1%3A123456789012%3At";
  obj = object;
  // 12 is the leading "?" plus the 11 characters of "&Signature=".
  ASSERT_EQ(obj.compare(0, snsQuery.size() + 12, "?" + snsQuery + "&Signature="), 0) << obj;
  EXPECT_EQ(test::PercentDecode(obj.substr(snsQuery.size() + 12)),
            test::RunReference({"v2", sns.host, "/", sns.secretKey}, snsQuery));
  vm::ReleaseSystemTime();
}

TEST(SignQueryRequest, RefusesTextsThatDoNotFitTheirAreas) {
  QueryCredentials who = {KV_ENDPOINT_KEY_ID, KV_ENDPOINT_SECRET,
                          "sqs.us-east-1.amazonaws.com"};
  std::string big(300, 'a');
  QueryPair pairs[] = {{"MessageBody", big.c_str()}};
  // The 300-byte message alone exceeds the 256 bytes for the signed text, so the first call fails
  // there although the object area is larger.
  char signedText[256], object[600];
  std::memset(object, 'x', sizeof(object));
  SetLastError(0);
  EXPECT_FALSE(SignQueryRequest(&who, "/", "SendMessage", pairs, 1, TRUE, signedText,
                                sizeof(signedText), object, sizeof(object)));
  EXPECT_EQ(GetLastError(), 87u);
  char bigSigned[1024];
  // Now the signed text fits and the object is the one that does not. The size passed is 400
  // although the array has 600 bytes, which leaves filler behind the limit to show an overrun by
  // either call.
  EXPECT_FALSE(SignQueryRequest(&who, "/", "SendMessage", pairs, 1, TRUE, bigSigned,
                                sizeof(bigSigned), object, 400));
  EXPECT_EQ(object[0], '\0') << "a request object that did not fit is not left half built";
  EXPECT_EQ(object[400], 'x') << "nothing written past its area";
}

}  // namespace
