/*
** The Blowfish algorithm class of the encoders: the standard 16-round
** cipher on 8-byte blocks with keys of 1 to 56 bytes.
**
** The key schedule (the P-array and S-boxes from the digits of pi, mixed
** with the key taken cyclically, first byte most significant) comes from
** OpenSSL's libcrypto; the rounds run here over the session key's copy of
** it. One session key serves both directions. The halves of a block are
** read and written as little-endian words (byte 0 is the least
** significant byte of the left half): the published test vectors are
** big-endian, but archives and stored keys depend on this order.
*/
#define OPENSSL_SUPPRESS_DEPRECATED  // the key schedule is only offered by the low-level API
#include <openssl/blowfish.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>

#include "archive/crypto/crypto_private.h"
#include "system/kit/endian.h"

static_assert(sizeof(BF_KEY) == sizeof(KcBlowfishSessionKey::P) + sizeof(KcBlowfishSessionKey::S),
              "Blowfish schedule: 18 P words, then four 256-word S-boxes");

namespace {

const KcBlowfishSessionKey &bf_key(const KcSessionKey *key) noexcept {
  assert(key);
  return *static_cast<const KcBlowfishSessionKey *>(key);
}

}  // namespace

KcBlowfishSessionKey::~KcBlowfishSessionKey() {
  OPENSSL_cleanse(P, sizeof P);
  OPENSSL_cleanse(S, sizeof S);
}

KtNat32 KcBlowfishSessionKey::F(KtNat32 x) const noexcept {
  return ((S[0][x >> 24] + S[1][(x >> 16) & 0xFF]) ^ S[2][(x >> 8) & 0xFF]) + S[3][x & 0xFF];
}

void KcBlowfishSessionKey::Blowfish_Encrypt(KtNat32 *left, KtNat32 *right) const noexcept {
  KtNat32 l = *left, r = *right;
  for (int i = 0; i < 16; i += 2) {  // two rounds per pass: no swap needed
    l ^= P[i];
    r ^= F(l);
    r ^= P[i + 1];
    l ^= F(r);
  }
  *left = r ^ P[17];
  *right = l ^ P[16];
}

void KcBlowfishSessionKey::Blowfish_Decrypt(KtNat32 *left, KtNat32 *right) const noexcept {
  KtNat32 l = *left, r = *right;
  for (int i = 17; i > 1; i -= 2) {
    l ^= P[i];
    r ^= F(l);
    r ^= P[i - 1];
    l ^= F(r);
  }
  *left = r ^ P[0];
  *right = l ^ P[1];
}

int KcBlowfishSessionKey::IsWeakKey() const noexcept {
  for (const auto &box : S) {
    KtNat32 sorted[256];
    std::copy(std::begin(box), std::end(box), sorted);
    std::sort(std::begin(sorted), std::end(sorted));
    if (std::adjacent_find(std::begin(sorted), std::end(sorted)) != std::end(sorted)) return 1;
  }
  return 0;
}

bool KcBlowfish::acceptsKeyLength(KtNat32 length) const noexcept { return length >= 1 && length <= 56; }

KcSessionKey *KcBlowfish::makeKey(KtNat32, KtNat32 length, const KtNat8 *key) const {
  if (!key || !acceptsKeyLength(length)) throw KcCryptoFailure{KI_STATUS_CRYPTO_MISUSE};
  auto *session = new (std::nothrow) KcBlowfishSessionKey;
  if (!session) return nullptr;
  BF_KEY schedule;
  BF_set_key(&schedule, int(length), key);
  std::memcpy(session->P, schedule.P, sizeof session->P);
  std::memcpy(session->S, schedule.S, sizeof session->S);
  OPENSSL_cleanse(&schedule, sizeof schedule);
  return session;
}

void KcBlowfish::deleteKey(KcSessionKey *key) const noexcept { delete key; }

KtStatus KcBlowfish::encryptBlock(const KcSessionKey *key, const KtNat8 *in, KtNat8 *out) const noexcept {
  KtNat32 l = kv_ss_get_le32(in), r = kv_ss_get_le32(in + 4);
  bf_key(key).Blowfish_Encrypt(&l, &r);
  kv_ss_put_le32(out, l);
  kv_ss_put_le32(out + 4, r);
  return KI_STATUS_OK;
}

KtStatus KcBlowfish::encryptRemainder(const KcSessionKey *key, KtNat32 length, const KtNat8 *in,
                                      KtNat8 *out) const noexcept {
  return padRemainder(key, length, in, out);
}

KtStatus KcBlowfish::decryptBlock(const KcSessionKey *key, const KtNat8 *in, KtNat8 *out) const noexcept {
  KtNat32 l = kv_ss_get_le32(in), r = kv_ss_get_le32(in + 4);
  bf_key(key).Blowfish_Decrypt(&l, &r);
  kv_ss_put_le32(out, l);
  kv_ss_put_le32(out + 4, r);
  return KI_STATUS_OK;
}
