// The encoders against independent oracles: base64 and both HMACs against libcrypto, both
// percent-encoders against their definition (decoding gives the input back; only the passed
// characters stand unencoded; a refusal leaves an empty text and 87).
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/cloud.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Passed(unsigned char c, bool path) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != 0 && strchr("-_.~", c) != nullptr) || (path && c == '/');
}

void CheckPercent(const std::string& text, DWORD maxLength, DWORD outSize, bool path) {
  std::vector<char> out(outSize ? outSize : 1, 'X');
  SetLastError(0);
  BOOL ok = path ? UrlEncodePath(text.c_str(), out.data(), outSize)
                 : UrlEncodeValue(text.c_str(), out.data(), maxLength, outSize);
  const DWORD limit = path ? 1024 : maxLength;
  const bool fits = !text.empty() && text.size() <= limit && 3 * text.size() + 1 <= outSize;
  if (!ok) {
    Check(GetLastError() == ERROR_INVALID_PARAMETER, "a refusal sets 87");
    if (outSize) Check(out[0] == 0, "a refusal leaves an empty text");
    // Only an input that could not fit may be refused; an encoded form that does fit although
    // three bytes were allowed for each is the encoder's own stricter reading.
    Check(!fits, "an input that fits is encoded");
    return;
  }
  Check(!text.empty() && text.size() <= limit, "only a valid input is encoded");
  std::string encoded(out.data());
  Check(encoded.size() < outSize, "the text fits its area with its terminator");
  std::string decoded;
  for (size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      Check(i + 2 < encoded.size() && Hex(encoded[i + 1]) >= 0 && Hex(encoded[i + 2]) >= 0,
            "an escape is % and two upper-case hex digits");
      unsigned char b = static_cast<unsigned char>(Hex(encoded[i + 1]) * 16 + Hex(encoded[i + 2]));
      Check(!Passed(b, path), "a passed character is not escaped");
      decoded += static_cast<char>(b);
      i += 2;
    } else {
      Check(Passed(static_cast<unsigned char>(c), path), "only passed characters stand unencoded");
      decoded += c;
    }
  }
  Check(decoded == text, "decoding gives the input back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t op = data[0] % 4;
  const DWORD param = DWORD(data[1]) | DWORD(data[2]) << 8;
  const uint8_t* rest = data + 3;
  const size_t n = size - 3;
  switch (op) {
    case 0: {  // base64 into an area of a fuzzed size
      const DWORD outSize = param % 400;
      std::vector<char> out(outSize ? outSize : 1, 'X');
      std::vector<unsigned char> expected(4 * ((n + 2) / 3) + 1);
      int length = EVP_EncodeBlock(expected.data(), rest, static_cast<int>(n));
      BOOL ok = Base64Encode(rest, static_cast<DWORD>(n), out.data(), outSize);
      if (DWORD(length) + 1 <= outSize) {
        Check(ok, "an area that holds the text and its terminator is enough");
        Check(memcmp(out.data(), expected.data(), size_t(length) + 1) == 0, "base64 as libcrypto's");
      } else {
        Check(!ok, "a too small area is refused");
        Check(memcmp(out.data(), expected.data(), outSize) == 0, "what was written is the start");
      }
      break;
    }
    case 1:
    case 2: {  // the percent-encoders; the text runs to the first zero byte
      std::string text(reinterpret_cast<const char*>(rest), strnlen(reinterpret_cast<const char*>(rest), n));
      CheckPercent(text, param % 1100, (param >> 4) % 3400, op == 2);
      break;
    }
    case 3: {  // HMAC: key and text separated by the first zero byte; keys of up to 64 bytes
      const char* p = reinterpret_cast<const char*>(rest);
      size_t keyLength = strnlen(p, n);
      if (keyLength > 64 || keyLength == n) return 0;
      std::string key(p, keyLength);
      std::string text(p + keyLength + 1, strnlen(p + keyLength + 1, n - keyLength - 1));
      const EVP_MD* md = (param & 1) ? EVP_sha1() : EVP_sha256();
      unsigned char expected[32];
      unsigned int expectedLength = 0;
      HMAC(md, key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), expected,
           &expectedLength);
      BYTE digest[32];
      BOOL ok = (param & 1) ? HmacSha1(key.c_str(), text.c_str(), digest)
                            : HmacSha256(key.c_str(), text.c_str(), digest);
      Check(ok, "the HMAC is computed");
      Check(memcmp(digest, expected, expectedLength) == 0, "the HMAC is libcrypto's");
      break;
    }
  }
  return 0;
}
