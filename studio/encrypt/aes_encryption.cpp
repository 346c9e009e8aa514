/*
** AES-128 blocks through libcrypto's ECB cipher with padding off: one key
** schedule each way, made when the cipher is made and reused for every
** block (the rounds are libcrypto's, checked against FIPS-197).
*/
#include <openssl/evp.h>

#include <cstring>

#include "encrypt/options_cipher.h"
#include "encrypt/studio_keys.h"

namespace pelorin {

// Runs 16-byte blocks through two libcrypto contexts, one per direction, keyed from a studio key
// slot. The constructor stores a complete pair in m_ctx or leaves it null, and both Run and
// RunBlocks test that pointer first. Single blocks pass through the object's own buffers into a
// new array; longer runs go straight from the caller's input to its output. Calls share this
// state, so they must not overlap on one object.
struct AESEncryption::Schedules {
  EVP_CIPHER_CTX *encrypt = nullptr;
  EVP_CIPHER_CTX *decrypt = nullptr;
  ~Schedules() {
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
  }
};

AESEncryption::AESEncryption(KeySlot slot)
    : m_rounds(10), m_keyLength(4), m_in(new unsigned char[32]()), m_out(new unsigned char[32]()), m_key{},
      m_ctx(nullptr) {
  StudioKeys keys;
  // The range test comes first because the slot then indexes hasAes; any failure here leaves m_ctx
  // null.
  if (slot < KeySlot0 || slot > KeySlot3 || LoadStudioKeys(keys) != KeyFileState::Ok || !keys.hasAes[slot]) return;
  std::memcpy(m_key, keys.aes[slot].data(), 16);
  auto *schedules = new Schedules;
  schedules->encrypt = EVP_CIPHER_CTX_new();
  schedules->decrypt = EVP_CIPHER_CTX_new();
  // With padding on, decryption would hold back the last block and the `written` checks below
  // would fail.
  const bool made = schedules->encrypt && schedules->decrypt &&
                    EVP_EncryptInit_ex(schedules->encrypt, EVP_aes_128_ecb(), nullptr, m_key, nullptr) == 1 &&
                    EVP_DecryptInit_ex(schedules->decrypt, EVP_aes_128_ecb(), nullptr, m_key, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(schedules->encrypt, 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(schedules->decrypt, 0) == 1;
  if (made) m_ctx = schedules;
  else delete schedules;
}

AESEncryption::~AESEncryption() {
  delete m_ctx;
  delete[] m_in;
  delete[] m_out;
  // A plain memset of memory about to die could be optimised away.
  OPENSSL_cleanse(m_key, sizeof m_key);
}

unsigned char *AESEncryption::Run(const unsigned char *in, bool encrypt) {
  if (!m_ctx || !in) return nullptr;
  std::memcpy(m_in, in, 16);
  int written = 0;
  const int ok = encrypt ? EVP_EncryptUpdate(m_ctx->encrypt, m_out, &written, m_in, 16)
                         : EVP_DecryptUpdate(m_ctx->decrypt, m_out, &written, m_in, 16);
  if (ok != 1 || written != 16) return nullptr;
  // The caller owns this array and releases it with delete[].
  auto *result = new unsigned char[32]();
  std::memcpy(result, m_out, 16);
  return result;
}

bool AESEncryption::RunBlocks(const unsigned char *in, unsigned char *out, size_t blocks, bool encrypt) {
  if (!m_ctx) return false;
  for (size_t done = 0; done < blocks;) {
    // 2^20 blocks are 16777216 bytes, which fits an int; 2^20 + 5 blocks take two passes, the
    // second of 5.
    const size_t take = blocks - done < (1u << 20) ? blocks - done : (1u << 20);  // int-sized calls
    const int bytes = static_cast<int>(take * 16);
    int written = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(m_ctx->encrypt, out + done * 16, &written, in + done * 16, bytes)
                           : EVP_DecryptUpdate(m_ctx->decrypt, out + done * 16, &written, in + done * 16, bytes);
    // Chunks finished before a failure stay in `out`.
    if (ok != 1 || written != bytes) return false;
    done += take;
  }
  return true;
}

bool AESEncryption::EncryptBlocks(const unsigned char *in, unsigned char *out, size_t blocks) {
  return RunBlocks(in, out, blocks, true);
}
bool AESEncryption::DecryptBlocks(const unsigned char *in, unsigned char *out, size_t blocks) {
  return RunBlocks(in, out, blocks, false);
}

unsigned char *AESEncryption::Encrypt(const unsigned char *in) { return Run(in, true); }
unsigned char *AESEncryption::Decrypt(const unsigned char *in) { return Run(in, false); }

}  // namespace pelorin
