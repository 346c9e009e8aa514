/*
** MD5 (RFC 1321) and SHA-512 (FIPS 180-2) digest states, computed by
** OpenSSL's libcrypto behind the module's interface.
**
** A state is one block of the module's free lists (KI_FREE_LIST_CRYPTO_MD5,
** KI_FREE_LIST_CRYPTO_SHA512) holding the library's context: for MD5 the four
** chaining words, the bit length (low word first) and the 64-byte buffer,
** for SHA-512 the eight chaining words, the bit length and the 128-byte
** buffer. Reading an MD5 digest completes it and clears the state;
** SHA-512 completes in KvSha512ProcessAll and its digest (the chaining
** words, big-endian) can then be read any number of times. States are
** wiped before they go back to their list. A state is used by one thread
** at a time; the free lists lock themselves.
*/
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level contexts are the state records
#include <openssl/crypto.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstddef>
#include <cstring>

#include "archive/crypto/crypto_private.h"
#include "system/kit/endian.h"

static_assert(offsetof(MD5_CTX, A) == 0 && offsetof(MD5_CTX, Nl) == 16 && offsetof(MD5_CTX, data) == 24 &&
                  sizeof(static_cast<MD5_CTX *>(nullptr)->data) == 64,
              "MD5 state: chaining words, bit length, 64-byte buffer");
static_assert(offsetof(SHA512_CTX, h) == 0 && sizeof(static_cast<SHA512_CTX *>(nullptr)->u) == 128,
              "SHA-512 state: chaining words first, 128-byte buffer");

struct _KtMd5State {
  MD5_CTX context;
};
struct _KtSha512State {
  SHA512_CTX context;
};

namespace {

// The module's list of that id; null while the module is down.
KtFreeList list_of(KtNat32 list_id) noexcept {
  const KvCryptoModule *m = kv_cr_module();
  if (!m) return nullptr;
  return list_id == KI_FREE_LIST_CRYPTO_SHA512 ? m->sha512_states : m->md5_states;
}

void *state_allocate(KtNat32 list_id, const char *function) noexcept {
  KtFreeList list = list_of(list_id);
  if (!list) {
    kv_cr_misuse_format("%s called before the crypto module was initialised.", function);
    return nullptr;
  }
  return KiFreeListAllocate(list);
}

KtStatus state_release(KtNat32 list_id, void *state, size_t size) noexcept {
  if (!state) return KI_STATUS_OK;
  KtFreeList list = list_of(list_id);
  if (!list) {  // the state went with its list: nothing to touch
    kv_cr_misuse("Digest state destroyed after the crypto module was terminated.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  OPENSSL_cleanse(state, size);
  return KiFreeListDeallocate(list, state);
}

bool refuse_null(const void *state, const char *function) noexcept {
  if (state) return false;
  kv_cr_misuse_format("%s called with a null state.", function);
  return true;
}

}  // namespace

KtStatus kv_cr_digest_lists_create(KtFreeList *sha512, KtFreeList *md5) noexcept {
  *sha512 = KiFreeListCreate(KI_FREE_LIST_CRYPTO_SHA512, sizeof(_KtSha512State));
  *md5 = KiFreeListCreate(KI_FREE_LIST_CRYPTO_MD5, sizeof(_KtMd5State));
  return (*sha512 ? KI_STATUS_OK : KI_STATUS_NO_MEMORY) | (*md5 ? KI_STATUS_OK : KI_STATUS_NO_MEMORY);
}

extern "C" {

// ---- MD5 ----

KtMd5State KvMd5Create(void) noexcept {
  return static_cast<KtMd5State>(state_allocate(KI_FREE_LIST_CRYPTO_MD5, "KvMd5Create"));
}

KtStatus KvMd5Destroy(KtMd5State state) noexcept {
  return state_release(KI_FREE_LIST_CRYPTO_MD5, state, sizeof *state);
}

KtStatus KvMd5Initialise(KtMd5State state) noexcept {
  if (refuse_null(state, "KvMd5Initialise")) return KI_STATUS_CRYPTO_MISUSE;
  MD5_Init(&state->context);
  return KI_STATUS_OK;
}

KtStatus KvMd5ProcessPart(KtMd5State state, KtNat32 length, const void *bytes) noexcept {
  if (refuse_null(state, "KvMd5ProcessPart")) return KI_STATUS_CRYPTO_MISUSE;
  if (!length) return KI_STATUS_OK;
  if (!bytes) {
    kv_cr_misuse("KvMd5ProcessPart called with null bytes.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  MD5_Update(&state->context, bytes, length);
  return KI_STATUS_OK;
}

KtStatus KvMd5ProcessAll(KtMd5State) noexcept { return KI_STATUS_OK; }

KtStatus KvMd5GetDigest(KtMd5State state, KtNat8 *out) noexcept {
  if (!out) return KI_STATUS_OK;
  if (refuse_null(state, "KvMd5GetDigest")) return KI_STATUS_CRYPTO_MISUSE;
  MD5_Final(out, &state->context);
  OPENSSL_cleanse(state, sizeof *state);
  return KI_STATUS_OK;
}

// ---- SHA-512 ----

KtSha512State KvSha512Create(void) noexcept {
  return static_cast<KtSha512State>(state_allocate(KI_FREE_LIST_CRYPTO_SHA512, "KvSha512Create"));
}

KtStatus KvSha512Destroy(KtSha512State state) noexcept {
  return state_release(KI_FREE_LIST_CRYPTO_SHA512, state, sizeof *state);
}

KtStatus KvSha512Initialise(KtSha512State state) noexcept {
  if (refuse_null(state, "KvSha512Initialise")) return KI_STATUS_CRYPTO_MISUSE;
  SHA512_Init(&state->context);
  return KI_STATUS_OK;
}

KtStatus KvSha512ProcessPart(KtSha512State state, KtNat32 length, const void *bytes) noexcept {
  if (refuse_null(state, "KvSha512ProcessPart")) return KI_STATUS_CRYPTO_MISUSE;
  if (!length) return KI_STATUS_OK;
  if (!bytes) {
    kv_cr_misuse("KvSha512ProcessPart called with null bytes.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  SHA512_Update(&state->context, bytes, length);
  return KI_STATUS_OK;
}

KtStatus KvSha512ProcessAll(KtSha512State state) noexcept {
  if (refuse_null(state, "KvSha512ProcessAll")) return KI_STATUS_CRYPTO_MISUSE;
  // The final chaining words stay in the context; GetDigest reads them.
  unsigned char digest[SHA512_DIGEST_LENGTH];
  SHA512_Final(digest, &state->context);
  OPENSSL_cleanse(digest, sizeof digest);
  return KI_STATUS_OK;
}

KtStatus KvSha512GetDigest(KtSha512State state, KtNat8 *out) noexcept {
  if (!out) return KI_STATUS_OK;
  if (refuse_null(state, "KvSha512GetDigest")) return KI_STATUS_CRYPTO_MISUSE;
  for (int i = 0; i < 8; ++i) kv_ss_put_be64(out + 8 * i, state->context.h[i]);
  return KI_STATUS_OK;
}

// ---- byte order of 32-bit words ----

void kv_cr_convert_to_bigendian(void *words, KtNat32 byte_count) noexcept {
  if (!words) return;
  auto *p = static_cast<unsigned char *>(words);
  for (KtNat32 i = 0; i + 4 <= byte_count; i += 4) {
    KtNat32 w;
    std::memcpy(&w, p + i, 4);
    kv_ss_put_be32(p + i, w);
  }
}

void kv_cr_convert_to_littleendian(void *words, KtNat32 byte_count) noexcept {
  if (!words) return;
  auto *p = static_cast<unsigned char *>(words);
  for (KtNat32 i = 0; i + 4 <= byte_count; i += 4) {
    KtNat32 w;
    std::memcpy(&w, p + i, 4);
    kv_ss_put_le32(p + i, w);
  }
}

}  // extern "C"
