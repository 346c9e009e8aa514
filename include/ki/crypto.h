/*
** The crypto module (152, "kicrypto"): Base64 text coding, the ISAAC
** secure random generators, MD5 and SHA-512 digests, the AES block
** functions, the key store and the encoders that encipher archive pages
** and stored keys.
**
** Encoders work block by block without chaining (electronic code book); a
** short tail is padded to a whole block and followed by one pad-count
** byte. Results returned as const pointers (key names, export texts, key
** data, initialisation vectors) live in per-thread buffers that the next
** call of the same kind overwrites; copy what you keep. Results returned
** through KtString or byte out-pointers are new heap blocks: free them with
** KiDeallocate. Misuse is reported as diagnostic KI_CRYPTO_MSG_MISUSE of
** module 152 (severity KI_SEVERITY_DEBUG, one text naming the function and
** the fault) and answered KI_STATUS_CRYPTO_MISUSE. Nothing here locks: one
** object is used by one thread at a time and key-store calls must not
** overlap.
**
** The built-in seed and pass phrase are obfuscation, not secrecy: with
** their default values anyone who has this source can remake the built-in
** keys and so unwrap the page key kept in an enciphered archive's header.
** An installation that needs secrecy sets its own seed and pass phrase
** (KI_CONTROL_CRYPTO_SEED, KI_CONTROL_CRYPTO_PASS_PHRASE) right after the
** module starts and before any key is added, and keeps them secret; its
** archives then open only where the same settings are made.
*/
#ifndef KI_CRYPTO_H
#define KI_CRYPTO_H

#include "ki/crypto_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtSecureRandom *KtSecureRandom;
typedef struct _KtMd5State *KtMd5State;
typedef struct _KtSha512State *KtSha512State;
typedef struct _KtEncoder *KtEncoder;

/* The module's entry (protocol 4). */
KI_API KtStatus KiEntryCrypto(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* ---- Base64 (standard alphabet, CR LF after every 72 characters and at the end) ---- */

/* A new text of length bytes; 0, or KI_STATUS_CRYPTO_TEXT_NO_MEMORY (text null) when memory runs out. */
KI_API KtStatus KiBase64Encode(KtNat32 length, const void *bytes, KtString *text) KI_NOEXCEPT;
/* Lenient decode (non-alphabet characters skipped) into a new buffer; a text
   with no byte gives length 0 and a null buffer. KI_STATUS_CRYPTO_TEXT_NO_MEMORY without memory. */
KI_API KtStatus KiBase64Decode(const char *text, KtNat32 *length, KtNat8 **bytes) KI_NOEXCEPT;

/* ---- Secure random generators (ISAAC) ---- */

/* A generator seeded from the operating system's random source; null without memory. */
KI_API KtSecureRandom KvSecureRandomGeneratorCreate(void) KI_NOEXCEPT;
/* Re-seed from a 32-bit seed: the same seed always gives the same sequence. */
KI_API KtStatus KvSecureRandomGeneratorInitialise(KtSecureRandom generator, KtNat32 seed) KI_NOEXCEPT;
/* The next 32-bit value. */
KI_API KtNat32 KvSecureRandomGeneratorNat32(KtSecureRandom generator) KI_NOEXCEPT;
/* A new generator whose next values are those of generator; null without memory. */
KI_API KtSecureRandom KvSecureRandomGeneratorCopy(KtSecureRandom generator) KI_NOEXCEPT;
/* Unlinks and frees a generator (null is ignored); returns null. */
KI_API KtSecureRandom KvSecureRandomGeneratorDestroy(KtSecureRandom generator) KI_NOEXCEPT;

/* ---- MD5 (RFC 1321) ---- */

KI_API KtMd5State KvMd5Create(void) KI_NOEXCEPT;
KI_API KtStatus KvMd5Destroy(KtMd5State state) KI_NOEXCEPT;
KI_API KtStatus KvMd5Initialise(KtMd5State state) KI_NOEXCEPT;
KI_API KtStatus KvMd5ProcessPart(KtMd5State state, KtNat32 length, const void *bytes) KI_NOEXCEPT;
/* Does nothing: the digest completes in KvMd5GetDigest. */
KI_API KtStatus KvMd5ProcessAll(KtMd5State state) KI_NOEXCEPT;
/* Completes the digest into out[16] and clears the state (initialise before reuse). */
KI_API KtStatus KvMd5GetDigest(KtMd5State state, KtNat8 *out) KI_NOEXCEPT;

/* ---- SHA-512 (FIPS 180-2) ---- */

KI_API KtSha512State KvSha512Create(void) KI_NOEXCEPT;
KI_API KtStatus KvSha512Destroy(KtSha512State state) KI_NOEXCEPT;
KI_API KtStatus KvSha512Initialise(KtSha512State state) KI_NOEXCEPT;
KI_API KtStatus KvSha512ProcessPart(KtSha512State state, KtNat32 length, const void *bytes) KI_NOEXCEPT;
/* Completes the message; exactly once, after the last part. */
KI_API KtStatus KvSha512ProcessAll(KtSha512State state) KI_NOEXCEPT;
/* Writes the 64-byte digest to out; the state is not changed. */
KI_API KtStatus KvSha512GetDigest(KtSha512State state, KtNat8 *out) KI_NOEXCEPT;

/* ---- AES block functions (FIPS-197) ----
   Round keys hold 4 x (rounds + 1) words, each word four schedule bytes in
   big-endian order; 60 words is enough for every key size. */

/* Encryption schedule of a 128-, 192- or 256-bit key: 10, 12 or 14; 0 for another size. */
KI_API int rijndaelKeySetupEnc(KtNat32 *round_keys, const KtNat8 *key, int key_bits) KI_NOEXCEPT;
/* Decryption schedule (reversed, inverse column mixing inside): the round count, or 0. */
KI_API int rijndaelKeySetupDec(KtNat32 *round_keys, const KtNat8 *key, int key_bits) KI_NOEXCEPT;
/* One 16-byte block; in and out may be the same. */
KI_API void rijndaelEncrypt(const KtNat32 *round_keys, int rounds, const KtNat8 *in, KtNat8 *out) KI_NOEXCEPT;
KI_API void rijndaelDecrypt(const KtNat32 *round_keys, int rounds, const KtNat8 *in, KtNat8 *out) KI_NOEXCEPT;

/* ---- Byte order of 32-bit words, in place ---- */

/* Each of byte_count / 4 words gets its bytes in big-endian order. */
KI_API void kv_cr_convert_to_bigendian(void *words, KtNat32 byte_count) KI_NOEXCEPT;
/* The little-endian counterpart (no change on a little-endian host). */
KI_API void kv_cr_convert_to_littleendian(void *words, KtNat32 byte_count) KI_NOEXCEPT;

/* ---- Hexadecimal key texts ---- */

/* byte_count bytes from two hex digits each; KI_STATUS_CRYPTO_MISUSE for an
   odd text, a count below half its length, or a character that is no hex digit. */
KI_API KtStatus kv_cr_key_string_to_raw(const char *text, KtNat32 byte_count, KtNat8 *bytes) KI_NOEXCEPT;
/* A new text of upper-case hex digit pairs; KI_STATUS_CRYPTO_TEXT_NO_MEMORY without memory. */
KI_API KtStatus kv_cr_key_raw_to_string(KtNat32 byte_count, const KtNat8 *bytes, KtString *text) KI_NOEXCEPT;

/* ---- Encoders ---- */

/* An encoder for algorithm 1 (AES) or 4 (Blowfish), not started; null otherwise. */
KI_API KtEncoder KvEncoderCreate(KtNat32 algorithm) KI_NOEXCEPT;
/* Frees the encoder, its session key and vectors; null is ignored. 0. */
KI_API KtStatus KvEncoderDestroy(KtEncoder encoder) KI_NOEXCEPT;
/* The algorithm id; KI_CRYPTO_ALG_NONE for null. */
KI_API KtNat32 KvEncoderGetAlgId(KtEncoder encoder) KI_NOEXCEPT;
/* Sets the direction and makes the session key from a key of the given kind. */
KI_API KtStatus KvEncoderStart(KtEncoder encoder, KtNat32 direction, KtNat32 kind,
                               const KtData *key_data) KI_NOEXCEPT;
/* Keeps an initialisation vector of the key size; length 0 restores the saved one. */
KI_API KtStatus KvEncoderSetInitVector(KtEncoder encoder, KtNat32 length, const void *bytes) KI_NOEXCEPT;
/* Output bytes that processing length bytes gives (data: the input, for the
   pad count); 0 when not started or the pad count is corrupt. */
KI_API KtNat32 KvEncoderGetOutputSize(KtEncoder encoder, KtNat32 length, const void *data) KI_NOEXCEPT;
/* Enciphers or deciphers a block into a new buffer. */
KI_API KtStatus KvEncoderProcessMem(KtEncoder encoder, KtNat32 length, const void *input,
                                    KtNat32 *out_length, void **out_buffer) KI_NOEXCEPT;
/* Text to Base64 of its enciphered bytes, or Base64 back to the text. */
KI_API KtStatus KvEncoderProcessText(KtEncoder encoder, const char *text, KtString *out_text) KI_NOEXCEPT;
/* Byte-wise processing is not supported: copies the byte and returns KI_STATUS_CRYPTO_NOT_BYTE_WISE. */
KI_API KtStatus KvEncoderProcessByte(KtEncoder encoder, KtNat32 ignored, const KtNat8 *in,
                                     KtNat8 *out) KI_NOEXCEPT;
/* Do nothing; 0. */
KI_API KtStatus KvEncoderProcessPart(KtEncoder encoder) KI_NOEXCEPT;
KI_API KtStatus KvEncoderProcessAll(KtEncoder encoder) KI_NOEXCEPT;

/* ---- Key store ---- */

/* "KVD:AES128", "KVD:Blowfish", or null for an unsupported id. */
KI_API const char *KvCryptoGetAlgName(KtNat32 algorithm) KI_NOEXCEPT;
/* 16 for both algorithms, 0 for an unsupported id. */
KI_API KtNat32 KvCryptoGetAlgKeySize(KtNat32 algorithm) KI_NOEXCEPT;
/* The id of the algorithm with exactly that name, or KI_CRYPTO_ALG_NONE. */
KI_API KtNat32 KvCryptoGetAlgId(const char *name) KI_NOEXCEPT;
/* 4 (Blowfish) or 1 (AES), at random. */
KI_API KtNat32 KvCryptoRandomSelectAlg(void) KI_NOEXCEPT;
/* Fresh random key bytes of the algorithm's key size (per-thread buffer). */
KI_API KtStatus KvCryptoGenerateKeyData(KtNat32 algorithm, KtNat32 *length, const KtNat8 **bytes) KI_NOEXCEPT;
/* A fresh initialisation vector of the key size (its own per-thread buffer:
   bytes of KvCryptoGenerateKeyData stay valid). */
KI_API KtStatus KvCryptoGenerateInitVector(KtNat32 algorithm, KtNat32 *length,
                                           const KtNat8 **bytes) KI_NOEXCEPT;
/* Derives a key from bytes (method 1: reversed and chained by XOR; other:
   XOR with their SHA-512), stores it as "key<id>" and answers kind 3 and a
   KtNat32 cell with the new id, ready for KvEncoderStart. */
KI_API KtStatus KvCryptoGenerateKey(KtNat32 algorithm, KtNat32 method, KtNat32 length, const KtNat8 *bytes,
                                    KtNat32 *kind, KtData *key_data) KI_NOEXCEPT;
/* Imports an export text (key_data->value.str, key type 5) under key id >= 64; name may be null. */
KI_API KtStatus KvCryptoAddKey(KtNat32 algorithm, const char *name, KtNat32 key_id, KtNat32 key_type,
                               const KtData *key_data) KI_NOEXCEPT;
/* Fills three KtString cells: name (null when nameless), algorithm name, export text. Ids >= 64. */
KI_API KtStatus KvCryptoGetKey(KtNat32 key_id, KtData *values) KI_NOEXCEPT;
/* The id of the live key with that name, or KI_KEY_ID_NONE. */
KI_API KtNat32 KvCryptoGetKeyId(const char *name) KI_NOEXCEPT;
/* The live key's name (per-thread buffer); "" for a nameless key, null when no such key. */
KI_API const char *KvCryptoGetKeyName(KtNat32 key_id) KI_NOEXCEPT;
/* KI_STATUS_CRYPTO_MISUSE when no live key has that id. */
KI_API KtStatus KvCryptoDeleteKey(KtNat32 key_id) KI_NOEXCEPT;

KI_END_DECLS

#endif
