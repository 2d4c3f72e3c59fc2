// The cryptographic provider's digest calls over libcrypto: a provider context is a small
// record of its type, a hash object an EVP digest context. Only SHA-1 and SHA-256 are served.
#include "platform/crypt.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>

#include "host/services.h"
#include "platform/lasterror.h"

namespace {

constexpr uint32_t kProvMagic = 0x50524F56;  // "PROV"
constexpr uint32_t kHashMagic = 0x48415348;  // "HASH"

struct Provider {
  uint32_t magic;
  DWORD type;
};

struct Hash {
  uint32_t magic;
  ALG_ID alg;
  EVP_MD_CTX* ctx;
  bool finished;
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int valueLength;
};

// Live objects are counted (a test shows that every one was released); a handle is checked by
// its tag, which is cleared when the object is released.
std::atomic<int> g_live{0};

Provider* AsProvider(HCRYPTPROV h) {
  auto* p = reinterpret_cast<Provider*>(h);
  return p && p->magic == kProvMagic ? p : nullptr;
}
Hash* AsHash(HCRYPTHASH h) {
  auto* p = reinterpret_cast<Hash*>(h);
  return p && p->magic == kHashMagic ? p : nullptr;
}

// The digests, fetched once: an implicit fetch on every initialisation costs as much as
// hashing a short text.
const EVP_MD* Sha1() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return md;
}
const EVP_MD* Sha256() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

namespace vm {
int OpenCryptObjectCount() {
  return g_live.load();
}
}  // namespace vm

BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName,
                          DWORD providerType, DWORD flags) {
  if (!provider) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (providerType != PROV_RSA_FULL && providerType != PROV_RSA_AES) {
    SetLastError(NTE_PROV_TYPE_NOT_DEF);
    return FALSE;
  }
  // Only verify-only contexts exist here: there is no key store behind this provider.
  if (flags != CRYPT_VERIFYCONTEXT || container) {
    SetLastError(NTE_BAD_FLAGS);
    return FALSE;
  }
  auto* p = new Provider{kProvMagic, providerType};
  ++g_live;
  *provider = reinterpret_cast<HCRYPTPROV>(p);
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  Provider* p = AsProvider(provider);
  if (!p) {
    SetLastError(NTE_BAD_UID);
    return FALSE;
  }
  p->magic = 0;
  --g_live;
  delete p;
  return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash) {
  Provider* p = AsProvider(provider);
  if (!p || !hash) {
    SetLastError(p ? ERROR_INVALID_PARAMETER : NTE_BAD_UID);
    return FALSE;
  }
  const EVP_MD* md = nullptr;
  if (algorithm == CALG_SHA1) md = Sha1();
  // SHA-256 is offered by the AES provider type only, as on the module.
  if (algorithm == CALG_SHA_256 && p->type == PROV_RSA_AES) md = Sha256();
  if (!md || key || flags) {
    SetLastError(md ? NTE_BAD_FLAGS : NTE_BAD_ALGID);
    return FALSE;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  auto* h = new Hash{};
  h->magic = kHashMagic;
  h->alg = algorithm;
  h->ctx = ctx;
  ++g_live;
  *hash = reinterpret_cast<HCRYPTHASH>(h);
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
  Hash* h = AsHash(hash);
  if (!h) {
    SetLastError(NTE_BAD_HASH);
    return FALSE;
  }
  // Once the value has been read the object is finished and takes no more data.
  if (h->finished || (!data && length) || flags) {
    SetLastError(h->finished ? NTE_BAD_HASH : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (length && EVP_DigestUpdate(h->ctx, data, length) != 1) {
    SetLastError(NTE_BAD_HASH);
    return FALSE;
  }
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
  Hash* h = AsHash(hash);
  if (!h || !length) {
    SetLastError(h ? ERROR_INVALID_PARAMETER : NTE_BAD_HASH);
    return FALSE;
  }
  const DWORD size = h->alg == CALG_SHA1 ? 20 : 32;
  if (param == HP_HASHSIZE) {
    if (data && *length >= 4) std::memcpy(data, &size, 4);
    *length = 4;
    return TRUE;
  }
  if (param != HP_HASHVAL) {
    SetLastError(NTE_BAD_TYPE);
    return FALSE;
  }
  if (!data || *length < size) {
    *length = size;
    SetLastError(234);  // ERROR_MORE_DATA
    return FALSE;
  }
  if (!h->finished) {
    if (EVP_DigestFinal_ex(h->ctx, h->value, &h->valueLength) != 1) {
      SetLastError(NTE_BAD_HASH);
      return FALSE;
    }
    h->finished = true;
  }
  std::memcpy(data, h->value, size);
  *length = size;
  return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
  Hash* h = AsHash(hash);
  if (!h) {
    SetLastError(NTE_BAD_HASH);
    return FALSE;
  }
  EVP_MD_CTX_free(h->ctx);
  h->magic = 0;
  --g_live;
  delete h;
  return TRUE;
}
