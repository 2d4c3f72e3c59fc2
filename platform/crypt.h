// The platform's cryptographic provider, as far as the cloud client needs it: SHA-1 and SHA-256
// digests through verify-only provider contexts and hash objects.
#ifndef KV_PLATFORM_CRYPT_H
#define KV_PLATFORM_CRYPT_H

#include "platform/types.h"

// A digest is made by acquiring a provider context, creating a hash in it, feeding the data in one
// or more calls and reading the value; the hash is destroyed before its context is released.
typedef uintptr_t HCRYPTPROV;
typedef uintptr_t HCRYPTHASH;
typedef uintptr_t HCRYPTKEY;
typedef DWORD ALG_ID;

#define PROV_RSA_FULL 1
// CALG_SHA_256 needs a provider of this type; SHA-1 also works with PROV_RSA_FULL.
#define PROV_RSA_AES 24
#define CRYPT_VERIFYCONTEXT 0xF0000000u

#define CALG_SHA1 0x00008004u
#define CALG_SHA_256 0x0000800Cu

#define HP_HASHVAL 0x0002
#define HP_HASHSIZE 0x0004

#define NTE_BAD_HASH 0x80090002u
#define NTE_BAD_ALGID 0x80090008u
#define NTE_BAD_FLAGS 0x80090009u
#define NTE_BAD_TYPE 0x8009000Au
#define NTE_BAD_UID 0x80090001u
#define NTE_PROV_TYPE_NOT_DEF 0x80090017u

KV_PLATFORM_API BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container,
                                          LPCWSTR providerName, DWORD providerType, DWORD flags);
KV_PLATFORM_API BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
KV_PLATFORM_API BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key,
                                     DWORD flags, HCRYPTHASH* hash);
KV_PLATFORM_API BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
// For HP_HASHVAL, length passes the buffer size in and the digest size out, 20 bytes for SHA-1 or
// 32 for SHA-256; reading it finishes the hash, which then takes no more data.
KV_PLATFORM_API BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length,
                                       DWORD flags);
KV_PLATFORM_API BOOL CryptDestroyHash(HCRYPTHASH hash);

#endif
