/*
** Private interface between the topics of the crypto module (152): the
** module record and its settings, the ISAAC core that the legacy object
** stream shares, the cipher classes behind the encoders, and the key-store
** operations the encoders rely on. Nothing here is exported.
**
** Key material (key bytes, stored texts, the pass phrase, the seed) never
** goes into a diagnostic: misuse texts name the function and the fault only.
*/
#ifndef KV_CR_CRYPTO_PRIVATE_H
#define KV_CR_CRYPTO_PRIVATE_H

#include <cstddef>
#include <new>

#include "ki/crypto.h"
#include "ki/free_list.h"
#include "ki/memory.h"
#include "ki/status.h"

// ---- module (crypto_module.cpp) ----

// Reports diagnostic KI_CRYPTO_MSG_MISUSE (severity KI_SEVERITY_DEBUG) with one text.
void kv_cr_misuse(const char *text) noexcept;
// The same with a printf-formatted text (C locale numbers).
void kv_cr_misuse_format(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

// The built-in values the key store is made from; controls
// KI_CONTROL_CRYPTO_SEED .. KI_CONTROL_CRYPTO_IV_CONSTANT.
constexpr size_t KV_CR_PASS_PHRASE_MAX = 56;  // the longest Blowfish key
struct KvCrSettings {
  KtNat32 seed;
  KtNat32 iv_constant;  // 0-255
  KtNat32 pass_phrase_length;
  char pass_phrase[KV_CR_PASS_PHRASE_MAX + 1];
};

struct KvCrSecureRandom;
struct KvCrKeyStore;  // key_store.cpp

// The module record, from initialise to terminate.
struct KvCryptoModule {
  KvCrSecureRandom *generators;  // live list, newest first
  KtFreeList sha512_states;      // KI_FREE_LIST_CRYPTO_SHA512
  KtFreeList md5_states;         // KI_FREE_LIST_CRYPTO_MD5
  KvCrKeyStore *store;           // null until the key store is up
  KvCrSettings settings;
  KtNat32 bindings_registered;
};

// The one way to the module's state: null while the module is not initialised.
KvCryptoModule *kv_cr_module() noexcept;

// ---- digests (digest.cpp) ----

// Makes the two state lists; KI_STATUS_NO_MEMORY for each that cannot be made.
KtStatus kv_cr_digest_lists_create(KtFreeList *sha512, KtFreeList *md5) noexcept;

// ---- ISAAC and the secure random generators (isaac.cpp) ----

constexpr int KV_CR_ISAAC_WORDS = 256;

// One ISAAC state. remaining counts the unread results (0-256).
struct KvCrIsaac {
  KtNat32 results[KV_CR_ISAAC_WORDS];
  KtNat32 remaining;
  KtNat32 memory[KV_CR_ISAAC_WORDS];
  KtNat32 aa, bb, cc;
};
// One round: refills all 256 results.
void kv_cr_isaac_round(KvCrIsaac *state) noexcept;
// Initialisation seeded from the results words: fills the memory, runs one
// round and sets remaining to 256.
void kv_cr_isaac_seed(KvCrIsaac *state) noexcept;

// A secure random generator: the state, then the links of the module's
// list of live generators.
struct KvCrSecureRandom {
  KvCrIsaac isaac;
  KvCrSecureRandom *next;
  KvCrSecureRandom *previous;
};
// Frees every generator still linked (module terminate).
void kv_cr_generators_free_all(KvCrSecureRandom **head) noexcept;
// n bytes from the operating system's random source; false when it fails.
bool kv_cr_os_random(void *out, size_t n) noexcept;

// ---- cipher classes (encoder.cpp, aes.cpp, blowfish.cpp) ----

// What makeKey throws for a key length the algorithm cannot take.
struct KcCryptoFailure {
  KtStatus status;
};

// Base of every object of the module: heap blocks come from KiAllocate.
class KcCrObject {
 public:
  virtual ~KcCrObject() = default;
  static void *operator new(size_t size, const std::nothrow_t &) noexcept { return KiAllocate(size); }
  static void operator delete(void *block) noexcept { KiDeallocate(block); }
  static void operator delete(void *block, const std::nothrow_t &) noexcept { KiDeallocate(block); }
};

// An algorithm's expanded key for one direction.
class KcSessionKey : public KcCrObject {};

class KcEncryptionAlg : public KcCrObject {
 public:
  // A new session key (null without memory); throws KcCryptoFailure for a
  // key length the algorithm cannot take. The base makes none.
  virtual KcSessionKey *makeKey(KtNat32 direction, KtNat32 length, const KtNat8 *key) const;
  virtual void deleteKey(KcSessionKey *key) const noexcept;
  virtual KtStatus encryptBlock(const KcSessionKey *key, const KtNat8 *in, KtNat8 *out) const noexcept = 0;
  // Pads the length (1 .. plain block - 1) bytes of in, enciphers them into
  // one block of out and writes the pad count in the byte after it.
  virtual KtStatus encryptRemainder(const KcSessionKey *key, KtNat32 length, const KtNat8 *in,
                                    KtNat8 *out) const noexcept = 0;
  virtual KtStatus decryptBlock(const KcSessionKey *key, const KtNat8 *in, KtNat8 *out) const noexcept = 0;
  // count whole blocks, each as the one-block call would; in may be out.
  // The base calls the one-block functions; an algorithm with a faster way
  // through a run of blocks says so here.
  virtual KtStatus encryptBlocks(const KcSessionKey *key, size_t count, const KtNat8 *in, KtNat8 *out) const noexcept;
  virtual KtStatus decryptBlocks(const KcSessionKey *key, size_t count, const KtNat8 *in, KtNat8 *out) const noexcept;
  virtual const char *getName() const noexcept = 0;
  virtual KtNat32 getId() const noexcept = 0;
  virtual KtNat32 getPlainBlockSize() const noexcept = 0;
  virtual KtNat32 getEncryptedBlockSize() const noexcept = 0;
  // Bytes of new keys; the base answers 0.
  virtual KtNat32 getKeySize() const noexcept;
  // Output length of processing length bytes (data: the input, whose last
  // byte is the pad count); 0 for a corrupt pad count or above 32 bits.
  virtual KtNat32 getOutputSize(KtNat32 direction, KtNat32 length, const KtNat8 *data) const noexcept;
  // True when makeKey takes a key of that many bytes; the base takes none.
  virtual bool acceptsKeyLength(KtNat32 length) const noexcept;

 protected:
  // The shared tail padding: byte i >= length is byte i - 1 XOR i.
  KtStatus padRemainder(const KcSessionKey *key, KtNat32 length, const KtNat8 *in, KtNat8 *out) const noexcept;
};

struct evp_cipher_ctx_st;  // libcrypto's cipher context

class KcAesSessionKey : public KcSessionKey {
 public:
  ~KcAesSessionKey() override;  // wipes the key and frees the context
  KtNat8 key[32];
  KtNat32 rounds;
  KtNat32 round_keys[60];
  evp_cipher_ctx_st *context = nullptr;  // the same key set once in libcrypto, for runs of blocks
};

class KcAes128 : public KcEncryptionAlg {
 public:
  KcSessionKey *makeKey(KtNat32 direction, KtNat32 length, const KtNat8 *key) const override;
  void deleteKey(KcSessionKey *key) const noexcept override;
  bool acceptsKeyLength(KtNat32 length) const noexcept override;
  KtStatus encryptBlock(const KcSessionKey *key, const KtNat8 *in, KtNat8 *out) const noexcept override;
  KtStatus encryptRemainder(const KcSessionKey *key, KtNat32 length, const KtNat8 *in,
                            KtNat8 *out) const noexcept override;
  KtStatus decryptBlock(const KcSessionKey *key, const KtNat8 *in, KtNat8 *out) const noexcept override;
  KtStatus encryptBlocks(const KcSessionKey *key, size_t count, const KtNat8 *in, KtNat8 *out) const noexcept override;
  KtStatus decryptBlocks(const KcSessionKey *key, size_t count, const KtNat8 *in, KtNat8 *out) const noexcept override;
  const char *getName() const noexcept override { return "KVD:AES128"; }
  KtNat32 getId() const noexcept override { return KI_CRYPTO_ALG_AES128; }
  KtNat32 getPlainBlockSize() const noexcept override { return 16; }
  KtNat32 getEncryptedBlockSize() const noexcept override { return 16; }
  KtNat32 getKeySize() const noexcept override { return 16; }
};

class KcBlowfishSessionKey : public KcSessionKey {
 public:
  ~KcBlowfishSessionKey() override;  // wipes the schedule
  KtNat32 P[18];
  KtNat32 S[4][256];
  // The round function over this schedule.
  KtNat32 F(KtNat32 x) const noexcept;
  void Blowfish_Encrypt(KtNat32 *left, KtNat32 *right) const noexcept;
  void Blowfish_Decrypt(KtNat32 *left, KtNat32 *right) const noexcept;
  // 1 when an S-box holds two equal entries.
  int IsWeakKey() const noexcept;
};

class KcBlowfish : public KcEncryptionAlg {
 public:
  KcSessionKey *makeKey(KtNat32 direction, KtNat32 length, const KtNat8 *key) const override;
  void deleteKey(KcSessionKey *key) const noexcept override;
  bool acceptsKeyLength(KtNat32 length) const noexcept override;
  KtStatus encryptBlock(const KcSessionKey *key, const KtNat8 *in, KtNat8 *out) const noexcept override;
  KtStatus encryptRemainder(const KcSessionKey *key, KtNat32 length, const KtNat8 *in,
                            KtNat8 *out) const noexcept override;
  KtStatus decryptBlock(const KcSessionKey *key, const KtNat8 *in, KtNat8 *out) const noexcept override;
  const char *getName() const noexcept override { return "KVD:Blowfish"; }
  KtNat32 getId() const noexcept override { return KI_CRYPTO_ALG_BLOWFISH; }
  KtNat32 getPlainBlockSize() const noexcept override { return 8; }
  KtNat32 getEncryptedBlockSize() const noexcept override { return 8; }
  KtNat32 getKeySize() const noexcept override { return 16; }
};

// The largest block of any algorithm (scratch buffers).
constexpr KtNat32 KV_CR_MAX_BLOCK = 16;

// A new algorithm object for id 1 or 4; null for another id or without memory.
KcEncryptionAlg *kv_cr_alg_create(KtNat32 id) noexcept;
// Both algorithms by value: they hold no state, so a temporary serves any
// caller that needs names, sizes or a session key without an encoder.
struct KvCrAlgorithms {
  KcAes128 aes;
  KcBlowfish blowfish;
  const KcEncryptionAlg *find(KtNat32 id) const noexcept {
    return id == KI_CRYPTO_ALG_AES128 ? static_cast<const KcEncryptionAlg *>(&aes)
           : id == KI_CRYPTO_ALG_BLOWFISH ? &blowfish : nullptr;
  }
};
// makeKey without exceptions: 0; KI_STATUS_CRYPTO_MISUSE (diagnostic naming
// function) for a refused length; KI_STATUS_NO_MEMORY without memory.
KtStatus kv_cr_make_session_key(const KcEncryptionAlg *alg, KtNat32 direction, KtNat32 length,
                                const KtNat8 *key, KcSessionKey **out, const char *function) noexcept;

// The block scheme: enciphers (direction 1) or deciphers length bytes of in
// into out, which holds capacity bytes and may be in itself. The output
// length is the algorithm's getOutputSize. Deciphering needs at least one
// whole block and a pad count of 1 .. block - 1 where there is one.
// function names the caller in a misuse diagnostic.
KtStatus kv_cr_process_blocks(const KcEncryptionAlg *alg, const KcSessionKey *key, KtNat32 direction,
                              KtNat32 length, const KtNat8 *in, KtNat8 *out, KtNat32 capacity,
                              KtNat32 *out_length, const char *function) noexcept;
// The same with a session key the caller made for direction, refusing
// (KI_STATUS_CRYPTO_MISUSE) an output past capacity; and with a raw key of
// algorithm id, for the key store.
KtStatus kv_cr_process_with_session(const KcEncryptionAlg *alg, const KcSessionKey *session, KtNat32 direction,
                                    KtNat32 length, const KtNat8 *in, KtNat8 *out, KtNat32 capacity,
                                    KtNat32 *out_length) noexcept;
KtStatus kv_cr_process_with_raw_key(KtNat32 id, KtNat32 direction, KtNat32 key_length, const KtNat8 *key,
                                    KtNat32 length, const KtNat8 *in, KtNat8 *out, KtNat32 capacity,
                                    KtNat32 *out_length) noexcept;

class KcEncoder : public KcCrObject {
 public:
  explicit KcEncoder(KcEncryptionAlg *alg) noexcept : algorithm(alg) {}
  ~KcEncoder() override;

  KtNat32 direction = KI_CRYPTO_NOT_STARTED;
  KtNat8 *iv_working = nullptr;
  KtNat8 *iv_saved = nullptr;
  KcSessionKey *session_key = nullptr;
  KcEncryptionAlg *algorithm;

  KtStatus start(KtNat32 dir, KtNat32 kind, const KtData *key_data) noexcept;
  KtStatus setInitVector(KtNat32 length, const KtNat8 *bytes) noexcept;
  // Processes into a new block with extra zero bytes after the output (for texts).
  KtStatus processMem(KtNat32 length, const KtNat8 *input, KtNat32 extra, KtNat32 *out_length,
                      KtNat8 **out_buffer, const char *function) noexcept;
  KtStatus processText(const char *text, KtString *out_text) noexcept;

 private:
  KtStatus makeSessionKey(KtNat32 length, const KtNat8 *key) noexcept;
  KtStatus startStored(KtNat32 key_id) noexcept;
  KtStatus startEncrypted(const KtData *cells) noexcept;
};

// ---- key store (key_store.cpp) ----

constexpr KtNat32 KV_CR_KEY_MAX = 256;           // key bytes
constexpr KtNat32 KV_CR_KEY_BUFFER = 257;        // enciphered key bytes
constexpr size_t KV_CR_KEY_NAME_MAX = 512;       // characters of a name

// A stored key. Records are listed in ascending id order; a deleted record
// stays listed (invisible to lookups) while users > 0.
struct _kt_key {
  KtNat32 id;
  char *name;            // null for a nameless key
  KtNat32 algorithm;
  char *text;            // Base64 of the enciphered bytes
  KtNat32 deleted;
  KtNat32 users;         // records whose protector this is
  _kt_key *next;
  _kt_key *previous;
  _kt_key *protector;    // null: the procedural cipher
};

// Module initialise and terminate steps.
KtStatus kv_cr_key_store_initialise() noexcept;
KtStatus kv_cr_key_store_terminate() noexcept;
// Deletes every key and makes the built-in keys again from the settings.
KtStatus kv_cr_test_key_store() noexcept;
// True while the store holds a key beyond the built-in ones (live, or kept
// deleted because it protects another): remaking the store would lose it.
bool kv_cr_key_store_holds_added_keys() noexcept;

// Stores length key bytes (enciphering bytes[0..256] in place).
KtStatus cr_add_key(const char *name, KtNat32 key_id, KtNat32 algorithm, KtNat32 length, KtNat8 *bytes) noexcept;
// A live key's deciphered bytes, in a per-thread buffer.
KtStatus cr_get_key(const _kt_key *record, KtNat32 *length, const KtNat8 **bytes) noexcept;
// A session key of the stored key for alg; null when missing, undecipherable or of another algorithm.
KcSessionKey *kv_cr_init_alg_with_stored_key(const KcEncryptionAlg *alg, KtNat32 key_id, KtNat32 direction) noexcept;
// An id >= 64 that no live key has.
KtNat32 kv_cr_get_next_key_id() noexcept;
// Base64 of the SHA-512 of a key's bytes (per-thread buffer); null on failure.
const char *cr_get_key_sha512_from_id(KtNat32 key_id) noexcept;

#endif
