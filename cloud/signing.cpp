// Request signing and encodings: HMAC-SHA256 and HMAC-SHA1 over the platform's digests, base64,
// the two percent-encoders, the two UTC time stamps, the S3 text to sign and its signature, and
// the signed query of the SQS and SNS operations.
#include <stdlib.h>
#include <string.h>

#include "cloud/cloud.h"
#include "platform/crypt.h"
#include "platform/systime.h"

namespace {

// SHA-1 and SHA-256 both work on 64-byte blocks, so one constant serves both HMACs. A digest with
// another block size, such as SHA-512 with 128 bytes, could not go through Hmac.
const DWORD kBlock = 64;

// RFC 2104 HMAC with a 64-byte block: inner hash of (key ^ 0x36) and the text, outer hash of
// (key ^ 0x5C) and the inner digest. A key longer than the block is first hashed, as the RFC
// says; the handles hold at most 40 bytes, so that path only serves other callers.
BOOL Hmac(DWORD provType, ALG_ID alg, DWORD size, const char* key, const char* text,
          BYTE* digest) {
  if (!key || !text || !digest) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HCRYPTPROV prov = 0;
  // Hashing needs no stored key pair, so CRYPT_VERIFYCONTEXT asks for a context without a key
  // container.
  if (!CryptAcquireContextW(&prov, NULL, NULL, provType, CRYPT_VERIFYCONTEXT)) return FALSE;

  BYTE keyBlock[kBlock];
  // The zero fill is the padding HMAC requires: a key shorter than the block, or the digest of a
  // long one, leaves zeros up to byte 64.
  memset(keyBlock, 0, sizeof(keyBlock));
  DWORD keyLength = (DWORD)strlen(key);
  BOOL ok = TRUE;
  HCRYPTHASH hash = 0;
  if (keyLength > kBlock) {
    DWORD n = size;
    // The && chain stops at the first failed call. The handle is released below whether or not the
    // later calls ran, then set back to 0 so the next block never destroys it a second time.
    ok = CryptCreateHash(prov, alg, 0, 0, &hash) &&
         CryptHashData(hash, (const BYTE*)key, keyLength, 0) &&
         CryptGetHashParam(hash, HP_HASHVAL, keyBlock, &n, 0);
    if (hash) CryptDestroyHash(hash);
    hash = 0;
  } else {
    memcpy(keyBlock, key, keyLength);
  }

  BYTE inner[kBlock], outer[kBlock];
  for (DWORD i = 0; i < kBlock; ++i) {
    inner[i] = (BYTE)(keyBlock[i] ^ 0x36);
    outer[i] = (BYTE)(keyBlock[i] ^ 0x5C);
  }

  // CryptGetHashParam takes the buffer size in n and writes the returned size back, so n is set
  // again before each use.
  DWORD n = size;
  if (ok) {
    ok = CryptCreateHash(prov, alg, 0, 0, &hash) && CryptHashData(hash, inner, kBlock, 0) &&
         CryptHashData(hash, (const BYTE*)text, (DWORD)strlen(text), 0) &&
         CryptGetHashParam(hash, HP_HASHVAL, digest, &n, 0);
    if (hash) CryptDestroyHash(hash);
    hash = 0;
  }
  if (ok) {
    n = size;
    // digest is both input and output here: the inner digest is fed to the outer hash before the
    // final value overwrites it, so no second buffer is needed.
    ok = CryptCreateHash(prov, alg, 0, 0, &hash) && CryptHashData(hash, outer, kBlock, 0) &&
         CryptHashData(hash, digest, size, 0) &&
         CryptGetHashParam(hash, HP_HASHVAL, digest, &n, 0);
    if (hash) CryptDestroyHash(hash);
  }
  // Keep the platform's error of a failed step as the last error through the release.
  DWORD error = GetLastError();
  CryptReleaseContext(prov, 0);
  memset(keyBlock, 0, sizeof(keyBlock));
  memset(inner, 0, sizeof(inner));
  memset(outer, 0, sizeof(outer));
  if (!ok) SetLastError(error);
  return ok ? TRUE : FALSE;
}

// Plain ASCII ranges rather than isalnum, so the locale cannot change what gets encoded. Bytes
// from 0x80 up fail the test and are percent-encoded one by one.
BOOL IsAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Letters, digits and - _ . ~ pass, other bytes become %XX; keepSlash decides about "/". With it
// "a/b c" gives "a/b%20c", without it "a%2Fb%20c". limit counts the plain text, outSize the
// encoded text with its terminator. Empty or null text is refused, so a caller that allows empty
// values must handle them first. On a refusal after the first check, out is an empty string.
BOOL PercentEncode(const char* text, char* out, DWORD limit, DWORD outSize, BOOL keepSlash) {
  static const char kHex[] = "0123456789ABCDEF";
  if (!out || outSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  out[0] = 0;
  size_t length = text ? strlen(text) : 0;
  if (length == 0 || length > limit) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD w = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = (unsigned char)text[i];
    BOOL pass = IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
                (keepSlash && c == '/');
    DWORD need = pass ? 1 : 3;
    if (w + need + 1 > outSize) {  // room for the terminator too
      out[0] = 0;
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (pass) {
      out[w++] = (char)c;
    } else {
      out[w++] = '%';
      // The high half of the byte comes first, in upper-case hex: "/" is 0x2F and gives "2" then
      // "F". c must be unsigned, or a byte above 0x7F would index outside kHex.
      out[w++] = kHex[c >> 4];
      out[w++] = kHex[c & 15];
    }
  }
  out[w] = 0;
  return TRUE;
}

// Writes digits in place with a leading zero (7 gives "07") and no terminator; the template text
// that the caller copied first supplies the rest.
void TwoDigits(char* p, WORD v) {
  p[0] = (char)('0' + (v / 10) % 10);
  p[1] = (char)('0' + v % 10);
}

void FourDigits(char* p, WORD v) {
  p[0] = (char)('0' + (v / 1000) % 10);
  p[1] = (char)('0' + (v / 100) % 10);
  p[2] = (char)('0' + (v / 10) % 10);
  p[3] = (char)('0' + v % 10);
}

}  // namespace

// SHA-256 needs the PROV_RSA_AES provider type; PROV_RSA_FULL, which is enough for SHA-1, does not
// offer it. digest must have room for kSha256Size bytes.
BOOL HmacSha256(const char* key, const char* text, BYTE* digest) {
  return Hmac(PROV_RSA_AES, CALG_SHA_256, kSha256Size, key, text, digest);
}

BOOL HmacSha1(const char* key, const char* text, BYTE* digest) {
  return Hmac(PROV_RSA_FULL, CALG_SHA1, kSha1Size, key, text, digest);
}

// Each three bytes become four characters, and a short last group is padded with "=": the single
// byte 0x4D gives "TQ==". out needs room for the terminator too, so a 32-byte digest takes 45
// bytes. When the room runs out the result is FALSE and out is left without a terminator.
BOOL Base64Encode(const BYTE* data, DWORD length, char* out, DWORD outSize) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (!out || (!data && length)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD w = 0;
  for (DWORD i = 0; i < length; i += 3) {
    DWORD left = length - i;
    DWORD group = (DWORD)data[i] << 16;
    if (left > 1) group |= (DWORD)data[i + 1] << 8;
    if (left > 2) group |= data[i + 2];
    char chars[4];
    chars[0] = kAlphabet[(group >> 18) & 63];
    chars[1] = kAlphabet[(group >> 12) & 63];
    chars[2] = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    chars[3] = left > 2 ? kAlphabet[group & 63] : '=';
    for (int k = 0; k < 4; ++k) {
      if (w >= outSize) return FALSE;
      out[w++] = chars[k];
    }
  }
  if (w >= outSize) return FALSE;
  out[w] = 0;
  return TRUE;
}

BOOL UrlEncodeValue(const char* text, char* out, DWORD maxLength, DWORD outSize) {
  return PercentEncode(text, out, maxLength, outSize, FALSE);
}

BOOL UrlEncodePath(const char* text, char* out, DWORD outSize) {
  return PercentEncode(text, out, kS3PathLimit, outSize, TRUE);
}

void FormatQueryTimestamp(char* out) {
  SYSTEMTIME t;
  GetSystemTime(&t);
  // YYYY-MM-DDTHH%3AMM%3ASSZ: the colons are already encoded for the query.
  memcpy(out, "0000-00-00T00%3A00%3A00Z", kQueryTimestampSize);
  // The offsets match the template: each "%3A" takes three characters, so the minutes start at 16
  // and the seconds at 21.
  FourDigits(out, t.wYear);
  TwoDigits(out + 5, t.wMonth);
  TwoDigits(out + 8, t.wDay);
  TwoDigits(out + 11, t.wHour);
  TwoDigits(out + 16, t.wMinute);
  TwoDigits(out + 21, t.wSecond);
}

void FormatHttpDate(char* out) {
  static const char kDays[] = "SunMonTueWedThuFriSat";
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  SYSTEMTIME t;
  GetSystemTime(&t);
  memcpy(out, "Ddd, 00 Mon 0000 00:00:00 +0000", kHttpDateSize);
  // wDayOfWeek counts from Sunday as 0, so Wednesday (3) picks the three letters at offset 9.
  memcpy(out, kDays + 3 * (t.wDayOfWeek % 7), 3);
  TwoDigits(out + 5, t.wDay);
  // Months count from 1, hence the "- 1" below. A value outside 1 to 12 falls back to January to
  // keep the table index in range.
  WORD month = (t.wMonth >= 1 && t.wMonth <= 12) ? t.wMonth : 1;
  memcpy(out + 8, kMonths + 3 * (month - 1), 3);
  FourDigits(out + 12, t.wYear);
  TwoDigits(out + 17, t.wHour);
  TwoDigits(out + 20, t.wMinute);
  TwoDigits(out + 23, t.wSecond);
}

// Returns the length of the text, or 0 on failure; a built text is never empty, as it holds at
// least its four line breaks. No error code is set here for a refusal.
DWORD BuildS3StringToSign(const char* verb, const char* date, const char* resource, char* out) {
  if (!verb || !date || !resource || !out) return 0;
  DWORD length = (DWORD)(strlen(verb) + strlen(date) + strlen(resource) + 4);
  if (length + 1 > kS3StringToSignArea) return 0;  // it would not fit its area
  TextBuilder b;
  TextBegin(&b, out, kS3StringToSignArea);
  TextAppend(&b, verb);
  // Ends the verb line and leaves the Content-MD5 and Content-Type lines empty, so the signature
  // matches only a request that sends neither header.
  TextAppend(&b, "\n\n\n");
  TextAppend(&b, date);
  TextAppend(&b, "\n");
  TextAppend(&b, resource);
  return b.ok ? b.length : 0;
}

BOOL SignS3Request(const char* key, const char* verb, const char* path, const char* date,
                   char* out) {
  char* encoded = (char*)NewArea(kS3PathLimit);
  char* text = (char*)NewArea(kS3StringToSignArea);
  if (!encoded || !text) {
    FreeArea(encoded);
    FreeArea(text);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  memset(encoded, 0, kS3PathLimit);
  memset(text, 0, kS3StringToSignArea);
  // The signature covers the encoded path, so the request must use the same encoding, with "/"
  // kept as it is.
  BOOL ok = UrlEncodePath(path, encoded, kS3PathLimit);
  BYTE digest[kSha1Size];
  if (ok) ok = BuildS3StringToSign(verb, date, encoded, text) != 0;
  // BuildS3StringToSign can fail without setting a code; this replaces whatever older error was
  // still there.
  if (!ok && GetLastError() != ERROR_INVALID_PARAMETER) SetLastError(ERROR_INVALID_PARAMETER);
  if (ok) ok = HmacSha1(key, text, digest);
  if (ok) ok = Base64Encode(digest, kSha1Size, out, kS3SignatureArea);
  FreeArea(encoded);
  FreeArea(text);
  return ok;
}

// Values in pairs are copied as they stand, so they must already be percent-encoded. The pairs are
// sorted and joined once, that text is signed, and the same bytes are then copied into object,
// which keeps the signed and the sent query identical.
BOOL SignQueryRequest(const QueryCredentials* who, const char* path, const char* action,
                      const QueryPair* pairs, DWORD pairCount, BOOL isSqs, char* signedText,
                      DWORD signedSize, char* object, DWORD objectSize) {
  enum { kMaxPairs = 16 };
  // Up to six pairs are added here, which leaves ten of the sixteen places for the caller.
  if (!who || !who->accessKeyId || !who->secretKey || !who->host || !path || !action ||
      (!pairs && pairCount) || !signedText || !object || pairCount + 6 > kMaxPairs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char stamp[kQueryTimestampSize];
  FormatQueryTimestamp(stamp);

  QueryPair all[kMaxPairs];
  DWORD n = 0;
  all[n].name = "AWSAccessKeyId";
  all[n++].value = who->accessKeyId;
  all[n].name = "Action";
  all[n++].value = action;
  all[n].name = "SignatureMethod";
  all[n++].value = "HmacSHA256";
  all[n].name = "SignatureVersion";
  all[n++].value = "2";
  all[n].name = "Timestamp";
  all[n++].value = stamp;
  if (isSqs) {
    all[n].name = "Version";
    all[n++].value = "2011-10-01";
  }
  for (DWORD i = 0; i < pairCount; ++i) all[n++] = pairs[i];
  // Ascending byte order of the names (upper case before lower case); insertion sort keeps
  // equal names in the order given.
  for (DWORD i = 1; i < n; ++i) {
    // For a publish this yields AWSAccessKeyId, Action, Message, SignatureMethod,
    // SignatureVersion, Subject, Timestamp, TopicArn. "AWS..." precedes "Action" because "W" sorts
    // before "c".
    QueryPair p = all[i];
    DWORD j = i;
    while (j > 0 && strcmp(all[j - 1].name, p.name) > 0) {
      all[j] = all[j - 1];
      --j;
    }
    all[j] = p;
  }

  memset(signedText, 0, signedSize);
  TextBuilder s;
  TextBegin(&s, signedText, signedSize);
  TextAppend(&s, "POST\n");
  TextAppend(&s, who->host);
  TextAppend(&s, "\n");
  TextAppend(&s, path);
  TextAppend(&s, "\n");
  // Marks where the query starts after the three header lines, so it can be copied out later
  // without them.
  DWORD queryStart = s.length;
  for (DWORD i = 0; i < n; ++i) {
    if (i) TextAppend(&s, "&");
    TextAppend(&s, all[i].name);
    TextAppend(&s, "=");
    TextAppend(&s, all[i].value ? all[i].value : "");
  }
  if (!s.ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  BYTE digest[kSha256Size + 1];
  char signature[45];
  char encoded[177];
  memset(digest, 0, sizeof(digest));
  memset(signature, 0, sizeof(signature));
  memset(encoded, 0, sizeof(encoded));
  if (!HmacSha256(who->secretKey, signedText, digest)) return FALSE;
  // Base64 may contain "+", "/" and "=", which have their own meaning in a query, so the signature
  // is percent-encoded before it is appended.
  if (!Base64Encode(digest, kSha256Size, signature, sizeof(signature)) ||
      !UrlEncodeValue(signature, encoded, kQuerySignatureLimit, sizeof(encoded))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  memset(object, 0, objectSize);
  TextBuilder o;
  TextBegin(&o, object, objectSize);
  // Only SQS gets the path in object; otherwise object starts at "?", although the path was still
  // signed.
  if (isSqs) TextAppend(&o, path);
  TextAppend(&o, "?");
  TextAppendN(&o, signedText + queryStart, s.length - queryStart);
  // The signature goes last and outside the sorted pairs, since it cannot be part of the text it
  // signs.
  TextAppend(&o, "&Signature=");
  TextAppend(&o, encoded);
  if (!o.ok) {
    // Clears the partly built request so that a failed call leaves no cut query in object.
    memset(object, 0, objectSize);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
