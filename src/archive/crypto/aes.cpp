/*
** The AES block cipher (FIPS-197) for the encoders: the key-schedule
** interface (round count and round keys) and the AES-128 algorithm class.
**
** The cipher itself is OpenSSL's libcrypto. Our round keys are 4 x (rounds
** + 1) words, each holding four schedule bytes in big-endian order (the
** first word of a 128-bit key 2b 7e 15 16 ... is 0x2b7e1516); libcrypto
** keeps its words in an order that depends on how it was built, so each
** call of the block functions converts between the two. The decryption
** schedule is the encryption schedule reversed four words at a time, with
** the inverse column mixing applied to every round key but the first and
** the last. Blocks are independent (no chaining); in and out may be the
** same block.
**
** Encoders process pages of many blocks: a session key also holds a
** libcrypto cipher context keyed once for its direction, and runs of
** blocks go through it in one call, so the library's fastest code (AES
** instructions where the processor has them) does the work. The result is
** the same cipher, block for block.
*/
#define OPENSSL_SUPPRESS_DEPRECATED  // the block functions take an explicit schedule
#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cassert>
#include <climits>
#include <cstring>

#include "archive/crypto/crypto_private.h"

static_assert(sizeof(static_cast<AES_KEY *>(nullptr)->rd_key) == 60 * sizeof(KtNat32), "AES schedule of 60 words");

namespace {

constexpr int kMaxWords = 60;

int words_of(int rounds) noexcept { return 4 * (rounds + 1); }
bool valid_rounds(int rounds) noexcept { return rounds == 10 || rounds == 12 || rounds == 14; }

// True when libcrypto's schedule words are byte-swapped against ours. The
// first round key of an encryption schedule is the cipher key itself.
bool library_words_swapped() noexcept {
  static const bool swapped = [] {
    const unsigned char key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    AES_KEY k;
    AES_set_encrypt_key(key, 128, &k);
    assert(k.rd_key[0] == 0x00010203u || k.rd_key[0] == 0x03020100u);
    return k.rd_key[0] != 0x00010203u;
  }();
  return swapped;
}

KtNat32 convert(KtNat32 w, bool swapped) noexcept { return swapped ? __builtin_bswap32(w) : w; }

int export_schedule(const AES_KEY &k, KtNat32 *round_keys) noexcept {
  const bool swapped = library_words_swapped();
  for (int i = 0; i < words_of(k.rounds); ++i) round_keys[i] = convert(k.rd_key[i], swapped);
  return k.rounds;
}

void import_schedule(const KtNat32 *round_keys, int rounds, AES_KEY *k) noexcept {
  const bool swapped = library_words_swapped();
  k->rounds = rounds;
  for (int i = 0; i < words_of(rounds); ++i) k->rd_key[i] = convert(round_keys[i], swapped);
}

bool valid_key_bits(int bits) noexcept { return bits == 128 || bits == 192 || bits == 256; }

const KcAesSessionKey &aes_key(const KcSessionKey *key) noexcept {
  assert(key);
  return *static_cast<const KcAesSessionKey *>(key);
}

const EVP_CIPHER *cipher_of(KtNat32 length) noexcept {
  return length == 16 ? EVP_aes_128_ecb() : length == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}

// A context keyed for one direction, without padding; null on failure.
EVP_CIPHER_CTX *context_for(KtNat32 direction, KtNat32 length, const KtNat8 *key) noexcept {
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  if (!c) return nullptr;
  const int encrypt = direction == KI_CRYPTO_ENCRYPT ? 1 : 0;
  if (EVP_CipherInit_ex(c, cipher_of(length), nullptr, key, nullptr, encrypt) != 1 ||
      EVP_CIPHER_CTX_set_padding(c, 0) != 1) {
    EVP_CIPHER_CTX_free(c);
    return nullptr;
  }
  return c;
}

// count blocks through the session's context. The context was keyed for
// the direction its key was made for, which is the only one it serves.
KtStatus run_blocks(const KcSessionKey *key, size_t count, const KtNat8 *in, KtNat8 *out) noexcept {
  EVP_CIPHER_CTX *c = aes_key(key).context;
  assert(c);
  constexpr size_t kMostBytes = size_t(INT_MAX) / 16 * 16;  // the library counts in int
  for (size_t left = count * 16; left;) {
    const size_t n = left < kMostBytes ? left : kMostBytes;
    int produced = 0;
    if (EVP_CipherUpdate(c, out, &produced, in, int(n)) != 1 || size_t(produced) != n)
      return KI_STATUS_CRYPTO_FAIL;
    in += n;
    out += n;
    left -= n;
  }
  return KI_STATUS_OK;
}

}  // namespace

extern "C" {

int rijndaelKeySetupEnc(KtNat32 *round_keys, const KtNat8 *key, int key_bits) noexcept {
  if (!round_keys || !key || !valid_key_bits(key_bits)) return 0;
  AES_KEY k;
  AES_set_encrypt_key(key, key_bits, &k);
  const int rounds = export_schedule(k, round_keys);
  OPENSSL_cleanse(&k, sizeof k);
  return rounds;
}

int rijndaelKeySetupDec(KtNat32 *round_keys, const KtNat8 *key, int key_bits) noexcept {
  if (!round_keys || !key || !valid_key_bits(key_bits)) return 0;
  AES_KEY k;
  AES_set_decrypt_key(key, key_bits, &k);
  const int rounds = export_schedule(k, round_keys);
  OPENSSL_cleanse(&k, sizeof k);
  return rounds;
}

void rijndaelEncrypt(const KtNat32 *round_keys, int rounds, const KtNat8 *in, KtNat8 *out) noexcept {
  if (!round_keys || !in || !out || !valid_rounds(rounds)) {
    kv_cr_misuse("rijndaelEncrypt called with a null block or schedule or a wrong round count.");
    return;
  }
  AES_KEY k;
  import_schedule(round_keys, rounds, &k);
  AES_encrypt(in, out, &k);
}

void rijndaelDecrypt(const KtNat32 *round_keys, int rounds, const KtNat8 *in, KtNat8 *out) noexcept {
  if (!round_keys || !in || !out || !valid_rounds(rounds)) {
    kv_cr_misuse("rijndaelDecrypt called with a null block or schedule or a wrong round count.");
    return;
  }
  AES_KEY k;
  import_schedule(round_keys, rounds, &k);
  AES_decrypt(in, out, &k);
}

}  // extern "C"

// ---- the AES-128 algorithm ----

static_assert(sizeof(static_cast<KcAesSessionKey *>(nullptr)->round_keys) == kMaxWords * sizeof(KtNat32),
              "session key holds the longest schedule");

// Key lengths 16, 24 and 32 bytes; direction 1 gets the encryption schedule.
bool KcAes128::acceptsKeyLength(KtNat32 length) const noexcept {
  return length == 16 || length == 24 || length == 32;
}

KcSessionKey *KcAes128::makeKey(KtNat32 direction, KtNat32 length, const KtNat8 *key) const {
  if (!key || !acceptsKeyLength(length)) throw KcCryptoFailure{KI_STATUS_CRYPTO_MISUSE};
  auto *session = new (std::nothrow) KcAesSessionKey;
  if (!session) return nullptr;
  std::memcpy(session->key, key, length);
  const int bits = int(length) * 8;
  const int rounds = direction == KI_CRYPTO_ENCRYPT ? rijndaelKeySetupEnc(session->round_keys, key, bits)
                                                    : rijndaelKeySetupDec(session->round_keys, key, bits);
  assert(valid_rounds(rounds));
  session->rounds = KtNat32(rounds);
  session->context = context_for(direction, length, key);
  if (!session->context) {
    delete session;
    return nullptr;
  }
  return session;
}

KcAesSessionKey::~KcAesSessionKey() {
  EVP_CIPHER_CTX_free(context);  // wipes what the library kept
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(round_keys, sizeof round_keys);
}

void KcAes128::deleteKey(KcSessionKey *key) const noexcept { delete key; }

KtStatus KcAes128::encryptBlock(const KcSessionKey *key, const KtNat8 *in, KtNat8 *out) const noexcept {
  const KcAesSessionKey &k = aes_key(key);
  rijndaelEncrypt(k.round_keys, int(k.rounds), in, out);
  return KI_STATUS_OK;
}

KtStatus KcAes128::encryptRemainder(const KcSessionKey *key, KtNat32 length, const KtNat8 *in,
                                    KtNat8 *out) const noexcept {
  return padRemainder(key, length, in, out);
}

KtStatus KcAes128::decryptBlock(const KcSessionKey *key, const KtNat8 *in, KtNat8 *out) const noexcept {
  const KcAesSessionKey &k = aes_key(key);
  rijndaelDecrypt(k.round_keys, int(k.rounds), in, out);
  return KI_STATUS_OK;
}

KtStatus KcAes128::encryptBlocks(const KcSessionKey *key, size_t count, const KtNat8 *in,
                                 KtNat8 *out) const noexcept {
  return run_blocks(key, count, in, out);
}

KtStatus KcAes128::decryptBlocks(const KcSessionKey *key, size_t count, const KtNat8 *in,
                                 KtNat8 *out) const noexcept {
  return run_blocks(key, count, in, out);
}
