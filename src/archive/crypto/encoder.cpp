/*
** Encoders: one cipher algorithm and one session key that encipher or
** decipher whole memory blocks and texts, and the block scheme they share
** with the key store.
**
** Blocks are processed one by one without chaining (electronic code
** book). A tail of r bytes shorter than a plain block P is padded to a
** whole block (byte i >= r is byte i - 1 XOR i) and followed by one byte
** holding the pad count P - r, so enciphered output is at most one block
** and one byte longer than the input; deciphering reads that count back
** from the last input byte. Output goes straight into one allocation per
** call; only the padded tail and the last deciphered block pass through a
** scratch block, which is wiped.
**
** The initialisation vector is only kept with the encoder: no chaining
** uses it. An encoder is used by one thread at a time; starts with stored
** keys go through the key store, whose calls must not overlap.
*/
#include <openssl/crypto.h>

#include <cassert>
#include <cstring>
#include <memory>

#include "archive/crypto/crypto_private.h"

// ---- the algorithm base ----

KcSessionKey *KcEncryptionAlg::makeKey(KtNat32, KtNat32, const KtNat8 *) const { return nullptr; }
// Does nothing here because the base makeKey hands out no session key. An algorithm whose makeKey
// allocates needs its own deleteKey, since KcEncoder and kv_cr_process_with_raw_key release their
// keys through it alone.
void KcEncryptionAlg::deleteKey(KcSessionKey *) const noexcept {}
KtNat32 KcEncryptionAlg::getKeySize() const noexcept { return 0; }
bool KcEncryptionAlg::acceptsKeyLength(KtNat32) const noexcept { return false; }

// Sizes are worked out in 64 bits and 0 stands for "does not fit or is corrupt", but also for an
// empty input, so callers must look at the length to tell these apart. With 16-byte blocks on both
// sides, 20 bytes encipher to 2 * 16 + 1 = 33. Deciphering those 33 gives 32 less the pad count
// 12, which is 20 again.
KtNat32 KcEncryptionAlg::getOutputSize(KtNat32 direction, KtNat32 length, const KtNat8 *data) const noexcept {
  const uint64_t plain = getPlainBlockSize(), enciphered = getEncryptedBlockSize();
  uint64_t size;
  if (direction == KI_CRYPTO_ENCRYPT) {
    const uint64_t q = length / plain;
    size = length % plain == 0 ? q * enciphered : (q + 1) * enciphered + 1;
  } else {
    size = length / enciphered * plain;
    // The count byte exists only when the length is not a whole number of blocks. Without data the
    // count cannot be read, so the result is an upper bound: 32 rather than 20 for the 33-byte
    // input above.
    if (data && length % enciphered) {
      // Reads the pad count, which stands outside the enciphered blocks and so is available before
      // any key is used.
      const KtNat8 pad = data[length - 1];
      // Encipherment writes 1 .. P - 1; anything else is a corrupt input.
      if (pad == 0 || pad >= plain || pad > size) return 0;
      size -= pad;
    }
  }
  // A 32-bit length close to the maximum can grow past 32 bits once the extra block and count byte
  // are added. That becomes 0 rather than a wrapped, too small size.
  return size > 0xFFFFFFFFu ? 0 : KtNat32(size);
}

// Input advances by plain blocks and output by enciphered blocks, so the two offsets drift apart
// when the sizes differ. The loop does not stop at a failing block: the statuses are ORed together
// and judged at the end.
KtStatus KcEncryptionAlg::encryptBlocks(const KcSessionKey *key, size_t count, const KtNat8 *in,
                                        KtNat8 *out) const noexcept {
  const size_t plain = getPlainBlockSize(), enciphered = getEncryptedBlockSize();
  KtStatus status = KI_STATUS_OK;
  for (size_t b = 0; b < count; ++b) status |= encryptBlock(key, in + b * plain, out + b * enciphered);
  return status;
}

KtStatus KcEncryptionAlg::decryptBlocks(const KcSessionKey *key, size_t count, const KtNat8 *in,
                                        KtNat8 *out) const noexcept {
  const size_t plain = getPlainBlockSize(), enciphered = getEncryptedBlockSize();
  KtStatus status = KI_STATUS_OK;
  for (size_t b = 0; b < count; ++b) status |= decryptBlock(key, in + b * enciphered, out + b * plain);
  return status;
}

// Writes one enciphered block plus the count byte, so out needs room for getEncryptedBlockSize() +
// 1 bytes. With an 8-byte block and 6 bytes ending in 0x41, byte 6 becomes 0x41 ^ 6 = 0x47, byte 7
// becomes 0x47 ^ 7 = 0x40, and the count is 2.
KtStatus KcEncryptionAlg::padRemainder(const KcSessionKey *key, KtNat32 length, const KtNat8 *in,
                                       KtNat8 *out) const noexcept {
  const KtNat32 plain = getPlainBlockSize();
  // A rest of 0 must not come here: block[i - 1] would have no predecessor, and a count equal to
  // the block size is one getOutputSize rejects.
  assert(length >= 1 && length < plain && plain <= KV_CR_MAX_BLOCK);
  KtNat8 block[KV_CR_MAX_BLOCK];
  std::memcpy(block, in, length);
  // Bounded by the block as well, which an optimising build cannot see from the assertion alone.
  for (KtNat32 i = length; i < plain && i < KV_CR_MAX_BLOCK; ++i) block[i] = KtNat8(block[i - 1] ^ i);
  const KtStatus status = encryptBlock(key, block, out);
  // The count is stored as it is, after the enciphered block, where getOutputSize looks for it.
  out[getEncryptedBlockSize()] = KtNat8(plain - length);
  OPENSSL_cleanse(block, sizeof block);
  return status;
}

// Null means either an unknown id or no memory; KvEncoderCreate checks the id first to keep the
// two apart. The caller owns the object.
KcEncryptionAlg *kv_cr_alg_create(KtNat32 id) noexcept {
  if (id == KI_CRYPTO_ALG_AES128) return new (std::nothrow) KcAes128;
  if (id == KI_CRYPTO_ALG_BLOWFISH) return new (std::nothrow) KcBlowfish;
  return nullptr;
}

// Turns the exceptions of makeKey into statuses, as its callers are noexcept. *out is null after a
// failure, and a makeKey that returns null without throwing is reported as lack of memory.
KtStatus kv_cr_make_session_key(const KcEncryptionAlg *alg, KtNat32 direction, KtNat32 length,
                                const KtNat8 *key, KcSessionKey **out, const char *function) noexcept {
  *out = nullptr;
  try {
    *out = alg->makeKey(direction, length, key);
    return *out ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  } catch (const KcCryptoFailure &failure) {
    // The message is general, while the status returned is the one carried by the exception.
    kv_cr_misuse_format("%s called with a key length the algorithm cannot take.", function);
    return failure.status;
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
}

// ---- the block scheme ----

KtStatus kv_cr_process_blocks(const KcEncryptionAlg *alg, const KcSessionKey *key, KtNat32 direction,
                              KtNat32 length, const KtNat8 *in, KtNat8 *out, KtNat32 capacity,
                              KtNat32 *out_length, const char *function) noexcept {
  // These conditions are checked in debug builds only, so callers must have established them,
  // along with a capacity of at least getOutputSize bytes.
  assert(alg && key && in && out && out_length);
  assert(direction == KI_CRYPTO_ENCRYPT || direction == KI_CRYPTO_DECRYPT);
  const KtNat32 plain = alg->getPlainBlockSize(), enciphered = alg->getEncryptedBlockSize();
  // In place only where a block keeps its size.
  assert(in != out || plain == enciphered);
  *out_length = 0;
  const KtNat32 size = alg->getOutputSize(direction, length, in);
  KtStatus status = KI_STATUS_OK;

  if (direction == KI_CRYPTO_ENCRYPT) {
    // Size 0 with a non-empty input can only be the 32-bit overflow here, because enciphering
    // makes at least one block of any input. An empty input passes on and produces nothing.
    if (size == 0 && length) {
      kv_cr_misuse_format("%s called with more bytes than a 32-bit length can encipher.", function);
      return KI_STATUS_CRYPTO_MISUSE;
    }
    assert(size <= capacity);
    // For 20 bytes in 16-byte blocks, whole is 1 and rest is 4: one block goes through
    // encryptBlocks, and the last 4 bytes become a padded block and a count byte.
    const KtNat32 whole = length / plain, rest = length % plain;
    status |= alg->encryptBlocks(key, whole, in, out);
    if (rest)
      status |= alg->encryptRemainder(key, rest, in + size_t(whole) * plain, out + size_t(whole) * enciphered);
    *out_length = size;
    return status;
  }

  if (length == 0) return KI_STATUS_OK;
  // Also keeps blocks at 1 or more below; with 0, blocks - 1 would wrap to a huge count.
  if (length < enciphered) {
    kv_cr_misuse_format("%s called with less than one enciphered block.", function);
    return KI_STATUS_CRYPTO_MISUSE;
  }
  // At least one whole block is present at this point, so a size of 0 comes from getOutputSize
  // rejecting the count byte.
  if (size == 0) {
    kv_cr_misuse_format("%s called with a corrupt pad count.", function);
    return KI_STATUS_CRYPTO_MISUSE;
  }
  assert(size <= capacity);
  const KtNat32 blocks = length / enciphered;
  // All blocks but the last are full plain text and can be written straight to out.
  status |= alg->decryptBlocks(key, blocks - 1, in, out);
  // The last block deciphers to a full plain block, but out may have room only for its unpadded
  // part, so it is deciphered aside and copied in part.
  KtNat8 scratch[KV_CR_MAX_BLOCK];
  status |= alg->decryptBlock(key, in + size_t(blocks - 1) * enciphered, scratch);
  // A remainder of 0 means the last block is entirely text. For a size of 20 with 16-byte blocks
  // the tail is 4 bytes, copied to out + 16; for a size of 32 it is all 16.
  const KtNat32 tail = size % plain ? size % plain : plain;
  std::memcpy(out + size_t(blocks - 1) * plain, scratch, tail);
  OPENSSL_cleanse(scratch, sizeof scratch);
  *out_length = size;
  return status;
}

namespace {
// Named in the misuse messages of both functions below, so a direct call of
// kv_cr_process_with_session is reported under this name too.
constexpr const char *kRawKeyFunction = "kv_cr_process_with_raw_key";
}  // namespace

KtStatus kv_cr_process_with_session(const KcEncryptionAlg *alg, const KcSessionKey *session, KtNat32 direction,
                                    KtNat32 length, const KtNat8 *in, KtNat8 *out, KtNat32 capacity,
                                    KtNat32 *out_length) noexcept {
  // A real check, since kv_cr_process_blocks only asserts the capacity. A size of 0 passes here
  // and is left to that function, which can tell an empty input from a bad one.
  if (alg->getOutputSize(direction, length, in) > capacity) return KI_STATUS_CRYPTO_MISUSE;
  return kv_cr_process_blocks(alg, session, direction, length, in, out, capacity, out_length, kRawKeyFunction);
}

// Builds a session key for one call and releases it whether or not the processing succeeded. The
// direction given to the key and to the processing must be the same, so one argument serves both.
KtStatus kv_cr_process_with_raw_key(KtNat32 id, KtNat32 direction, KtNat32 key_length, const KtNat8 *key,
                                    KtNat32 length, const KtNat8 *in, KtNat8 *out, KtNat32 capacity,
                                    KtNat32 *out_length) noexcept {
  const KvCrAlgorithms algorithms{};
  const KcEncryptionAlg *alg = algorithms.find(id);
  if (!alg) return KI_STATUS_CRYPTO_FAIL;
  KcSessionKey *session = nullptr;
  KtStatus status = kv_cr_make_session_key(alg, direction, key_length, key, &session, kRawKeyFunction);
  if (KI_FAILED(status)) return status;
  status = kv_cr_process_with_session(alg, session, direction, length, in, out, capacity, out_length);
  alg->deleteKey(session);
  return status;
}

// ---- the encoder ----

namespace {

KcEncoder *from_handle(KtEncoder e) noexcept { return reinterpret_cast<KcEncoder *>(e); }

// Each flat function names itself when handed a null encoder.
bool refuse_null(const KcEncoder *e, const char *function) noexcept {
  if (e) return false;
  kv_cr_misuse_format("%s called with KtEncoder enc equal to NULL", function);
  return true;
}

// Takes the pointer by reference and nulls it, so calling it again on the same vector does
// nothing. The size must be the one the vector was allocated with, which is the algorithm's key
// size.
void free_vector(KtNat8 *&vector, KtNat32 size) noexcept {
  if (!vector) return;
  OPENSSL_cleanse(vector, size);
  KiDeallocate(vector);
  vector = nullptr;
}

KtNat8 *copy_of(const KtNat8 *bytes, KtNat32 size) noexcept {
  auto *copy = static_cast<KtNat8 *>(KiAllocate(size));
  if (copy) std::memcpy(copy, bytes, size);
  return copy;
}

}  // namespace

// The algorithm goes last: it supplies the vector size for wiping and is needed to release the
// session key.
KcEncoder::~KcEncoder() {
  const KtNat32 size = algorithm->getKeySize();
  algorithm->deleteKey(session_key);
  free_vector(iv_working, size);
  free_vector(iv_saved, size);
  delete algorithm;
}

// Overwrites session_key without releasing an earlier one, so start must have deleted that first.
// The same holds for startStored. After a failure session_key is null.
KtStatus KcEncoder::makeSessionKey(KtNat32 length, const KtNat8 *key) noexcept {
  return kv_cr_make_session_key(algorithm, direction, length, key, &session_key, "KcEncoder::start");
}

KtStatus KcEncoder::startStored(KtNat32 key_id) noexcept {
  session_key = kv_cr_init_alg_with_stored_key(algorithm, key_id, direction);
  return session_key ? KI_STATUS_OK : KI_STATUS_CRYPTO_FAIL;
}

// Kind 5: a live key of that name, else the export text imported under it.
// A start that fails after the import takes the imported key out again.
KtStatus KcEncoder::startEncrypted(const KtData *cells) noexcept {
  // The first cell holds the name and the third the export text; the second is not read here. A
  // first cell that is not a string leaves the name null, and the search for a live key is
  // skipped.
  const char *name = cells[0].type == KI_TYPE_STRING ? cells[0].value.str : nullptr;
  if (name) {
    const KtNat32 id = KvCryptoGetKeyId(name);
    if (id != KI_KEY_ID_NONE) return startStored(id);
  }
  const KtNat32 id = kv_cr_get_next_key_id();
  const KtStatus status = KvCryptoAddKey(algorithm->getId(), name, id, KI_CRYPTO_KEY_ENCRYPTED, &cells[2]);
  if (KI_FAILED(status)) return status;
  // Returns the status of the import rather than plain success, so a non-failing code from
  // KvCryptoAddKey reaches the caller.
  if (!KI_FAILED(startStored(id))) return status;
  KvCryptoDeleteKey(id);
  return KI_STATUS_CRYPTO_FAIL;
}

// An unknown direction is refused before anything changes, so the previous key and direction
// survive it. Every later failure leaves the encoder with the new direction and no session key,
// and processing is then refused until a start succeeds.
KtStatus KcEncoder::start(KtNat32 dir, KtNat32 kind, const KtData *key_data) noexcept {
  if (dir > KI_CRYPTO_DECRYPT) {
    kv_cr_misuse("KvEncoderStart called with an unknown direction.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  direction = dir;
  // The old key goes before the new key data is examined, so a failed start cannot leave a key
  // made for the other direction in use.
  algorithm->deleteKey(session_key);
  session_key = nullptr;
  // Starting with no key is a way to drop the current one; it succeeds, but processMem and
  // processText will refuse to work.
  if (kind == KI_CRYPTO_KEY_NONE) return KI_STATUS_OK;
  if (kind > KI_CRYPTO_KEY_ENCRYPTED) return KI_STATUS_CRYPTO_BAD_KIND;
  if (!key_data) {
    kv_cr_misuse("KvEncoderStart called with null key data.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  switch (kind) {
    case KI_CRYPTO_KEY_RAW: {
      const KtDataArray &raw = key_data->value.array;
      if (key_data->type != KI_TYPE_NAT8_ARRAY || (!raw.data && raw.count)) {
        kv_cr_misuse("KvEncoderStart called with raw key data that is not a KtNat8 array.");
        return KI_STATUS_CRYPTO_MISUSE;
      }
      return makeSessionKey(raw.count, static_cast<const KtNat8 *>(raw.data));
    }
    case KI_CRYPTO_KEY_HEX: {
      const char *text = key_data->value.str;
      if (!text) {
        kv_cr_misuse("KvEncoderStart called with a null key text.");
        return KI_STATUS_CRYPTO_MISUSE;
      }
      const size_t digits = std::strlen(text);
      KtNat8 raw[KV_CR_KEY_MAX];
      // Keeps the digit pairs within raw, as digits / 2 is the byte count passed on. An odd digit
      // is lost in that division but not accepted: kv_cr_key_string_to_raw rejects odd lengths.
      if (digits / 2 > sizeof raw) {
        kv_cr_misuse("KcEncoder::start called with a key length the algorithm cannot take.");
        return KI_STATUS_CRYPTO_MISUSE;
      }
      KtStatus status = kv_cr_key_string_to_raw(text, KtNat32(digits / 2), raw);
      if (!KI_FAILED(status)) status = makeSessionKey(KtNat32(digits / 2), raw);
      // Reached after success and failure alike, so the key bytes do not stay on the stack.
      OPENSSL_cleanse(raw, sizeof raw);
      return status;
    }
    case KI_CRYPTO_KEY_ID:
      return startStored(key_data->value.n32);
    case KI_CRYPTO_KEY_NAME: {
      const KtNat32 id = KvCryptoGetKeyId(key_data->value.str);
      if (id == KI_KEY_ID_NONE) {
        kv_cr_misuse("KcEncoder::start invalid key name.");
        return KI_STATUS_CRYPTO_FAIL;
      }
      return startStored(id);
    }
    // Only KI_CRYPTO_KEY_ENCRYPTED arrives here, because higher kinds were refused above. key_data
    // is then an array of cells, not a single value.
    default:
      return startEncrypted(key_data);
  }
}

// Keeps two copies: a working vector and a saved one. A non-zero length replaces both, and length
// 0 makes a fresh working copy from the saved one, failing if there is none. A vector of the wrong
// size is refused after both old copies are gone.
KtStatus KcEncoder::setInitVector(KtNat32 length, const KtNat8 *bytes) noexcept {
  const KtNat32 size = algorithm->getKeySize();
  free_vector(iv_working, size);
  if (length) {
    free_vector(iv_saved, size);
    if (length != size || !bytes) {
      kv_cr_misuse("KvEncoderSetInitVector called with a vector that is not of the key size.");
      return KI_STATUS_CRYPTO_MISUSE;
    }
    iv_working = copy_of(bytes, size);
    if (iv_working) iv_saved = copy_of(bytes, size);
    return iv_working && iv_saved ? KI_STATUS_OK : KI_STATUS_CRYPTO_FAIL;
  }
  if (!iv_saved) return KI_STATUS_CRYPTO_FAIL;
  iv_working = copy_of(iv_saved, size);
  return iv_working ? KI_STATUS_OK : KI_STATUS_CRYPTO_FAIL;
}

// Allocates the result, with extra zero bytes after it that are not counted in *out_length. The
// caller releases the buffer with KiDeallocate; on failure both outputs stay 0 and null once the
// pointer check has passed.
KtStatus KcEncoder::processMem(KtNat32 length, const KtNat8 *input, KtNat32 extra, KtNat32 *out_length,
                               KtNat8 **out_buffer, const char *function) noexcept {
  if (!out_length || !out_buffer || !input) {
    kv_cr_misuse_format("%s called with a null input or out buffer.", function);
    return KI_STATUS_CRYPTO_MISUSE;
  }
  *out_length = 0;
  *out_buffer = nullptr;
  if (!algorithm) return KI_STATUS_CRYPTO_NO_ALGORITHM;
  if (!session_key || (direction != KI_CRYPTO_ENCRYPT && direction != KI_CRYPTO_DECRYPT)) {
    kv_cr_misuse_format("%s called with an encoder that has no session key.", function);
    return KI_STATUS_CRYPTO_MISUSE;
  }
  const size_t size = algorithm->getOutputSize(direction, length, input);
  // Asks for at least one byte, so an empty result still has a buffer. If size is 0 because the
  // input is corrupt or too long, kv_cr_process_blocks refuses it before writing anything.
  auto *out = static_cast<KtNat8 *>(KiAllocate(size + extra ? size + extra : 1));
  if (!out) return KI_STATUS_NO_MEMORY;
  KtNat32 produced = 0;
  const KtStatus status = kv_cr_process_blocks(algorithm, session_key, direction, length, input, out,
                                               KtNat32(size), &produced, function);
  if (KI_FAILED(status)) {
    KiDeallocate(out);
    return status;
  }
  assert(produced == size);
  std::memset(out + produced, 0, extra);
  *out_length = produced;
  *out_buffer = out;
  return status;
}

// Enciphering yields Base64 text and deciphering expects it. Unlike processMem, any non-zero
// status counts as a failure here, not just one that KI_FAILED recognises.
KtStatus KcEncoder::processText(const char *text, KtString *out_text) noexcept {
  constexpr const char *kFunction = "KvEncoderProcessText";
  if (!text || !out_text) {
    kv_cr_misuse("KvEncoderProcessText called with a null text or out text.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  *out_text = nullptr;
  if (!algorithm) return KI_STATUS_CRYPTO_NO_ALGORITHM;
  if (!session_key || (direction != KI_CRYPTO_ENCRYPT && direction != KI_CRYPTO_DECRYPT)) {
    kv_cr_misuse("KvEncoderProcessText called with an encoder that has no session key.");
    return KI_STATUS_CRYPTO_MISUSE;
  }

  if (direction == KI_CRYPTO_DECRYPT) {
    KtNat32 length = 0;
    KtNat8 *bytes = nullptr;
    KtStatus status = KiBase64Decode(text, &length, &bytes);
    if (status == KI_STATUS_CRYPTO_TEXT_NO_MEMORY) return KI_STATUS_FATAL_NO_MEMORY;  // no failure bit in the decoder's
    if (status) return status;
    KtNat32 produced = 0;
    KtNat8 *plain = nullptr;
    if (length) {
      // The one extra byte becomes the terminator of the deciphered text, since the terminator
      // itself is never enciphered.
      status = processMem(length, bytes, 1, &produced, &plain, kFunction);
      KiDeallocate(bytes);
      if (status) {
        // processMem hands over a buffer even with a non-zero status that is not a failure, so it
        // has to be released here.
        KiDeallocate(plain);
        return status;
      }
    } else {
      plain = static_cast<KtNat8 *>(KiAllocate(1));  // nothing enciphered: the empty text
      if (!plain) return KI_STATUS_NO_MEMORY;
      plain[0] = 0;
    }
    *out_text = reinterpret_cast<KtString>(plain);
    return KI_STATUS_OK;
  }

  KtNat32 length = 0;
  KtNat8 *enciphered = nullptr;
  // No extra byte is needed, because the Base64 encoder is given the length.
  KtStatus status = processMem(KtNat32(std::strlen(text)), reinterpret_cast<const KtNat8 *>(text), 0, &length,
                               &enciphered, kFunction);
  if (status) {
    KiDeallocate(enciphered);
    return status;
  }
  KtString encoded = nullptr;
  status = KiBase64Encode(length, enciphered, &encoded);
  KiDeallocate(enciphered);
  if (status || !encoded) return KI_STATUS_FATAL_NO_MEMORY;  // the encoder's only failure
  *out_text = encoded;
  return KI_STATUS_OK;
}

extern "C" {

KtEncoder KvEncoderCreate(KtNat32 algorithm) noexcept {
  const KvCrAlgorithms algorithms{};
  if (!algorithms.find(algorithm)) {
    kv_cr_misuse_format("KvEncoderCreate invalid call (encryption algorithm with ID = %i not yet implemented).",
                        KtInt32(algorithm));
    return nullptr;
  }
  // The encoder gets an algorithm object of its own, which its destructor deletes; if the encoder
  // cannot be allocated, the object is deleted here instead.
  KcEncryptionAlg *alg = kv_cr_alg_create(algorithm);
  if (!alg) return nullptr;
  auto *encoder = new (std::nothrow) KcEncoder(alg);
  if (!encoder) delete alg;
  return reinterpret_cast<KtEncoder>(encoder);
}

// A null encoder is accepted, as deleting a null pointer does nothing.
KtStatus KvEncoderDestroy(KtEncoder encoder) noexcept {
  delete from_handle(encoder);
  return KI_STATUS_OK;
}

KtNat32 KvEncoderGetAlgId(KtEncoder encoder) noexcept {
  KcEncoder *e = from_handle(encoder);
  if (refuse_null(e, "KvEncoderGetAlgId")) return KI_CRYPTO_ALG_NONE;
  return e->algorithm->getId();
}

KtStatus KvEncoderStart(KtEncoder encoder, KtNat32 direction, KtNat32 kind, const KtData *key_data) noexcept {
  KcEncoder *e = from_handle(encoder);
  if (refuse_null(e, "KvEncoderStart")) return KI_STATUS_CRYPTO_MISUSE;
  return e->start(direction, kind, key_data);
}

KtStatus KvEncoderSetInitVector(KtEncoder encoder, KtNat32 length, const void *bytes) noexcept {
  KcEncoder *e = from_handle(encoder);
  if (refuse_null(e, "KvEncoderSetInitVector")) return KI_STATUS_CRYPTO_MISUSE;
  return e->setInitVector(length, static_cast<const KtNat8 *>(bytes));
}

// The result depends on the direction set by KvEncoderStart, and is 0 before that. When
// deciphering, pass the data as well to have the padding subtracted; with null data the size is
// only an upper bound.
KtNat32 KvEncoderGetOutputSize(KtEncoder encoder, KtNat32 length, const void *data) noexcept {
  KcEncoder *e = from_handle(encoder);
  if (refuse_null(e, "KvEncoderGetOutputSize")) return 0;
  if (e->direction == KI_CRYPTO_NOT_STARTED) return 0;
  return e->algorithm->getOutputSize(e->direction, length, static_cast<const KtNat8 *>(data));
}

KtStatus KvEncoderProcessMem(KtEncoder encoder, KtNat32 length, const void *input, KtNat32 *out_length,
                             void **out_buffer) noexcept {
  KcEncoder *e = from_handle(encoder);
  if (refuse_null(e, "KvEncoderProcessMem")) return KI_STATUS_CRYPTO_MISUSE;
  if (!out_buffer) {
    kv_cr_misuse("KvEncoderProcessMem called with a null input or out buffer.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  // A local pointer makes sure *out_buffer ends up null when processMem returns early without
  // setting it.
  KtNat8 *out = nullptr;
  const KtStatus status =
      e->processMem(length, static_cast<const KtNat8 *>(input), 0, out_length, &out, "KvEncoderProcessMem");
  *out_buffer = out;
  return status;
}

KtStatus KvEncoderProcessText(KtEncoder encoder, const char *text, KtString *out_text) noexcept {
  KcEncoder *e = from_handle(encoder);
  if (refuse_null(e, "KvEncoderProcessText")) return KI_STATUS_CRYPTO_MISUSE;
  return e->processText(text, out_text);
}

// Copies the byte unchanged and says so through the status, because the algorithms work on whole
// blocks.
KtStatus KvEncoderProcessByte(KtEncoder encoder, KtNat32, const KtNat8 *in, KtNat8 *out) noexcept {
  if (refuse_null(from_handle(encoder), "KvEncoderProcessByte")) return KI_STATUS_CRYPTO_MISUSE;
  if (!in || !out) {
    kv_cr_misuse("KvEncoderProcessByte called with a null byte pointer.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  *out = *in;
  return KI_STATUS_CRYPTO_NOT_BYTE_WISE;
}

// Nothing is held back between calls: KvEncoderProcessMem and KvEncoderProcessText finish their
// padding in the same call. The encoder is not looked at, so null is accepted too.
KtStatus KvEncoderProcessPart(KtEncoder) noexcept { return KI_STATUS_OK; }
KtStatus KvEncoderProcessAll(KtEncoder) noexcept { return KI_STATUS_OK; }

// ---- hexadecimal key texts ----

KtStatus kv_cr_key_string_to_raw(const char *text, KtNat32 byte_count, KtNat8 *bytes) noexcept {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const size_t length = text ? std::strlen(text) : 0;
  // Together with the loop this demands exactly byte_count digit pairs: a longer text fails here,
  // a shorter one fails at its terminator. "0aF3" with a byte count of 2 gives 0x0A and 0xF3.
  // Bytes before a bad digit have already been written when the call fails.
  bool ok = text && bytes && length % 2 == 0 && byte_count >= length / 2;
  // Stops at the first character that is no digit, the terminator included.
  for (KtNat32 i = 0; ok && i < byte_count; ++i) {
    const int high = digit(text[2 * size_t(i)]);
    // The second character is read only if the first is a digit, so reading never goes past the
    // terminator.
    const int low = high < 0 ? -1 : digit(text[2 * size_t(i) + 1]);
    if (low < 0) ok = false;
    else bytes[i] = KtNat8(high << 4 | low);
  }
  if (ok) return KI_STATUS_OK;
  kv_cr_misuse("kv_cr_key_string_to_raw called with a text that is not the byte count in hexadecimal digit pairs.");
  return KI_STATUS_CRYPTO_MISUSE;
}

// Writes two upper-case digits per byte, high half first, so 0xA5 becomes "A5", and
// kv_cr_key_string_to_raw reads the text back. No bytes give an empty text; the caller releases
// the result, which is null when memory runs out.
KtStatus kv_cr_key_raw_to_string(KtNat32 byte_count, const KtNat8 *bytes, KtString *text) noexcept {
  if (!text || (!bytes && byte_count)) {
    kv_cr_misuse("kv_cr_key_raw_to_string called with null bytes or a null out text.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  constexpr char kDigits[] = "0123456789ABCDEF";
  char *out = static_cast<char *>(KiAllocate(2 * size_t(byte_count) + 1));
  *text = out;
  if (!out) return KI_STATUS_CRYPTO_TEXT_NO_MEMORY;
  for (KtNat32 i = 0; i < byte_count; ++i) {
    out[2 * size_t(i)] = kDigits[bytes[i] >> 4];
    out[2 * size_t(i) + 1] = kDigits[bytes[i] & 15];
  }
  out[2 * size_t(byte_count)] = '\0';
  return KI_STATUS_OK;
}

}  // extern "C"
