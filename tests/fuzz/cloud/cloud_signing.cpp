// The S3 text to sign and signature, and the signed query of SQS and SNS, against their
// definitions with libcrypto as the oracle: the text to sign is verb, three line ends, date, line
// end and the encoded path; the S3 signature is base64 of its HMAC-SHA1; a signed query object
// is the sorted pairs and "&Signature=" with the encoded base64 HMAC-SHA256 of the signed text.
// Areas of fuzzed sizes are never overrun (the sanitizer sees that).
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/cloud.h"
#include "host/services.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

// The input as zero-separated texts.
std::vector<std::string> Split(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  return parts;
}

std::string Base64(const unsigned char* data, size_t n) {
  std::vector<unsigned char> out(4 * ((n + 2) / 3) + 1);
  EVP_EncodeBlock(out.data(), data, static_cast<int>(n));
  return reinterpret_cast<char*>(out.data());
}

std::string Hmac(const EVP_MD* md, const std::string& key, const std::string& text) {
  unsigned char digest[32];
  unsigned int length = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
  return Base64(digest, length);
}

std::string Encode(const std::string& text, bool path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool passed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.' || c == '~' || (path && c == '/');
    if (passed) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  vm::FixSystemTime(1435561509);  // 2015-06-29 07:05:09 UTC: the same stamp on every run
  const uint8_t op = data[0] & 1;
  const DWORD areaSize = (DWORD(data[1]) | DWORD(data[2]) << 8) % 5000;
  std::vector<std::string> t = Split(data + 3, size - 3);
  while (t.size() < 8) t.emplace_back();
  const std::string& key = t[0].size() > 40 ? t[0].substr(0, 40) : t[0];

  if (op == 0) {  // S3: verb, date, path
    const std::string &verb = t[1], &date = t[2], &path = t[3];
    std::vector<char> text(kS3StringToSignArea, 'X');
    DWORD length = BuildS3StringToSign(verb.c_str(), date.c_str(), path.c_str(), text.data());
    const std::string expected = verb + "\n\n\n" + date + "\n" + path;
    if (expected.size() + 1 <= kS3StringToSignArea) {
      Check(length == expected.size(), "the text's length is returned");
      Check(expected == text.data(), "the text to sign is as defined");
    } else {
      Check(length == 0, "a text that does not fit is refused");
    }
    std::vector<char> signature(kS3SignatureArea, 'X');
    BOOL ok = SignS3Request(key.c_str(), verb.c_str(), path.c_str(), date.c_str(), signature.data());
    const std::string encodedPath = Encode(path, true);
    const std::string toSign = verb + "\n\n\n" + date + "\n" + encodedPath;
    if (ok) {
      Check(!path.empty() && path.size() <= 1024, "only a valid path is signed");
      Check(Hmac(EVP_sha1(), key, toSign) == signature.data(), "the signature is libcrypto's");
    } else {
      Check(path.empty() || path.size() > 1024 || 3 * path.size() + 1 > 1024 ||
                toSign.size() + 1 > kS3StringToSignArea,
            "a valid path within its areas is signed");
    }
    return 0;
  }

  // A signed query: host, path, action, then up to four name=value pairs.
  const std::string keyId = t[1].substr(0, 20), &host = t[2], &path = t[3], &action = t[4];
  std::vector<std::string> names, values;
  for (size_t i = 5; i + 1 < t.size() && names.size() < 4; i += 2) {
    if (t[i].empty()) continue;
    names.push_back(t[i]);
    values.push_back(t[i + 1]);
  }
  std::vector<QueryPair> pairs;
  for (size_t i = 0; i < names.size(); ++i) pairs.push_back({names[i].c_str(), values[i].c_str()});
  QueryCredentials who = {keyId.c_str(), key.c_str(), host.c_str()};
  const BOOL isSqs = (data[0] & 2) != 0;
  std::vector<char> signedText(areaSize ? areaSize : 1, 'X'), object(areaSize ? areaSize : 1, 'X');
  BOOL ok = SignQueryRequest(&who, path.c_str(), action.c_str(), pairs.data(),
                             static_cast<DWORD>(pairs.size()), isSqs, signedText.data(), areaSize,
                             object.data(), areaSize);
  if (!ok) return 0;  // a text that did not fit its area
  const std::string text = signedText.data();
  const std::string head = "POST\n" + host + "\n" + path + "\n";
  Check(text.compare(0, head.size(), head) == 0, "the signed text begins with verb, host, path");
  const std::string query = text.substr(head.size());
  Check(query.find("Timestamp=2015-06-29T07%3A05%3A09Z") != std::string::npos, "the stamp");
  const std::string signature = "&Signature=" + Encode(Hmac(EVP_sha256(), key, text), false);
  const std::string expected = (isSqs ? path : std::string()) + "?" + query + signature;
  Check(expected == object.data(), "the object is the query and its signature");
  vm::ReleaseSystemTime();
  return 0;
}
