// The few OpenSSL digest calls that the SHA-1 test takes its reference digests from,
// answered here by Windows' own SHA-1 (CNG, bcrypt.dll), so that the test source builds
// for Windows unchanged and is checked against an independent implementation there too.
// Only SHA-1 is offered; the engine argument must be null.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#define EVP_MAX_MD_SIZE 64

struct evp_md_st {
  const wchar_t* algorithm;
  unsigned int size;
};
using EVP_MD = evp_md_st;
using ENGINE = void;

struct evp_md_ctx_st {
  BCRYPT_ALG_HANDLE provider = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned int size = 0;
};
using EVP_MD_CTX = evp_md_ctx_st;

namespace kp_windows_evp {

// A failure of CNG leaves the reference digest meaningless: stop the test program loudly.
inline void Check(NTSTATUS status, const char* what) {
  if (status < 0) {
    std::fprintf(stderr, "%s failed: NTSTATUS 0x%08lx\n", what, static_cast<unsigned long>(status));
    std::abort();
  }
}

inline void Release(EVP_MD_CTX* context) {
  if (context->hash) BCryptDestroyHash(context->hash);
  if (context->provider) BCryptCloseAlgorithmProvider(context->provider, 0);
  context->hash = nullptr;
  context->provider = nullptr;
}

}  // namespace kp_windows_evp

inline const EVP_MD* EVP_sha1() {
  static const EVP_MD sha1{BCRYPT_SHA1_ALGORITHM, 20};
  return &sha1;
}

inline EVP_MD_CTX* EVP_MD_CTX_new() { return new EVP_MD_CTX(); }

inline void EVP_MD_CTX_free(EVP_MD_CTX* context) {
  if (!context) return;
  kp_windows_evp::Release(context);
  delete context;
}

inline int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* /*engine*/) {
  kp_windows_evp::Release(context);
  kp_windows_evp::Check(BCryptOpenAlgorithmProvider(&context->provider, type->algorithm, nullptr, 0),
                        "BCryptOpenAlgorithmProvider");
  kp_windows_evp::Check(BCryptCreateHash(context->provider, &context->hash, nullptr, 0, nullptr, 0, 0),
                        "BCryptCreateHash");
  context->size = type->size;
  return 1;
}

inline int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, size_t count) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  while (count > 0) {
    const ULONG piece = count > 0x40000000u ? 0x40000000u : static_cast<ULONG>(count);
    kp_windows_evp::Check(BCryptHashData(context->hash, const_cast<PUCHAR>(bytes), piece, 0), "BCryptHashData");
    bytes += piece;
    count -= piece;
  }
  return 1;
}

inline int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* md, unsigned int* size) {
  kp_windows_evp::Check(BCryptFinishHash(context->hash, md, context->size, 0), "BCryptFinishHash");
  if (size) *size = context->size;
  return 1;
}

inline int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                      ENGINE* engine) {
  EVP_MD_CTX context;
  EVP_DigestInit_ex(&context, type, engine);
  EVP_DigestUpdate(&context, data, count);
  EVP_DigestFinal_ex(&context, md, size);
  kp_windows_evp::Release(&context);
  return 1;
}
