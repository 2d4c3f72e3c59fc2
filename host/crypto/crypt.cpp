// The cryptographic provider's digest calls over libcrypto: a provider context is a small
// record of its type, a hash object an EVP digest context. Only SHA-1 and SHA-256 are served.
#include "platform/crypt.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_set>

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

// Live objects: a stale or foreign handle is refused instead of being dereferenced.
std::mutex g_lock;
std::unordered_set<uintptr_t>& Live() {
  static std::unordered_set<uintptr_t> live;
  return live;
}

bool IsLive(uintptr_t h) {
  std::lock_guard<std::mutex> g(g_lock);
  return Live().count(h) != 0;
}
void Track(uintptr_t h) {
  std::lock_guard<std::mutex> g(g_lock);
  Live().insert(h);
}
bool Untrack(uintptr_t h) {
  std::lock_guard<std::mutex> g(g_lock);
  return Live().erase(h) != 0;
}

Provider* AsProvider(HCRYPTPROV h) {
  if (!h || !IsLive(h)) return nullptr;
  auto* p = reinterpret_cast<Provider*>(h);
  return p->magic == kProvMagic ? p : nullptr;
}
Hash* AsHash(HCRYPTHASH h) {
  if (!h || !IsLive(h)) return nullptr;
  auto* p = reinterpret_cast<Hash*>(h);
  return p->magic == kHashMagic ? p : nullptr;
}

}  // namespace

namespace vm {
int OpenCryptObjectCount() {
  std::lock_guard<std::mutex> g(g_lock);
  return static_cast<int>(Live().size());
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
  Track(reinterpret_cast<uintptr_t>(p));
  *provider = reinterpret_cast<HCRYPTPROV>(p);
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  Provider* p = AsProvider(provider);
  if (!p || !Untrack(provider)) {
    SetLastError(NTE_BAD_UID);
    return FALSE;
  }
  p->magic = 0;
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
  if (algorithm == CALG_SHA1) md = EVP_sha1();
  // SHA-256 is offered by the AES provider type only, as on the module.
  if (algorithm == CALG_SHA_256 && p->type == PROV_RSA_AES) md = EVP_sha256();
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
  Track(reinterpret_cast<uintptr_t>(h));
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
  if (!h || !Untrack(hash)) {
    SetLastError(NTE_BAD_HASH);
    return FALSE;
  }
  EVP_MD_CTX_free(h->ctx);
  h->magic = 0;
  delete h;
  return TRUE;
}
