/*
** The key store: the crypto module's in-memory registry of cipher keys,
** alive from the module's initialise to its terminate and reached through
** the module record.
**
** Every key has an id, an optional unique name and an algorithm. No key is
** held in the clear: its bytes are enciphered with another stored key (its
** protector, chosen at random among the live keys) or, for a key added
** while no key is live, with a procedural cipher keyed by the pass phrase,
** and kept as Base64 text. Reading a key deciphers its whole chain of
** protectors. At start-up 64 built-in keys (ids 0-31 Blowfish, 32-63 AES)
** are drawn from an ISAAC generator under the built-in seed, so every
** process with the same settings has the same built-in keys; afterwards
** the store's generator is seeded from the operating system and fresh key
** bytes and initialisation vectors come straight from the system's random
** source. A key is exported as the Base64 text of its bytes enciphered
** with built-in key 0, preceded by that wrapping key's id.
**
** The built-in records depend on the settings alone, and making them (a
** Blowfish key schedule per key) was a large share of every engine start:
** the first start in a process with some settings keeps what it stored
** (names, protectors, enciphered texts; nothing in the clear) under a
** digest of the seed and pass phrase, and a later start or remake with
** the same settings copies those records (locked, as engines may start on
** several threads over a process's life). A few settings are kept; others
** make them afresh.
**
** Keys are few (the built-in keys and one or two per open enciphered
** archive): lookups by name and id assignment scan the list, which is kept
** in ascending id order; an id index (binary tree keyed id + 1, as the tree
** takes no key 0) answers most lookups by id. Results handed out by
** pointer live in per-thread buffers until the next call of the same kind.
** No lock: calls must not overlap.
*/
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "archive/crypto/crypto_private.h"
#include "ki/containers.h"
#include "ki/diagnostics.h"
#include "system/kit/cells.h"
#include "system/kit/endian.h"
#include "system/memory/allocation_failure.h"

// The store's part of the module record.
struct KvCrKeyStore {
  _kt_key *head;         // lowest id first; deleted records stay while they protect others
  KtNat32 live;          // records not deleted
  KtBinaryTree index;    // id + 1 -> live record
  KtSecureRandom generator;
};

namespace {

// The store of the running module; null while it is down.
KvCrKeyStore *store() noexcept {
  const KvCryptoModule *m = kv_cr_module();
  return m ? m->store : nullptr;
}

constexpr size_t kExportTextMax = 512;  // Base64 of 258 bytes with its line ends
constexpr size_t kDigestTextMax = 96;   // Base64 of 64 bytes

// Per-thread result buffers, each overwritten by the next call of its kind.
struct KeyBuffer {
  KtNat8 bytes[KV_CR_KEY_MAX];
  KtNat32 length;
};
thread_local KeyBuffer t_key;                                 // cr_get_key
thread_local KtNat8 t_key_data[KV_CR_KEY_MAX];                // KvCryptoGenerateKeyData
thread_local KtNat8 t_init_vector[KV_CR_KEY_MAX];             // KvCryptoGenerateInitVector
thread_local char t_key_name[KV_CR_KEY_NAME_MAX + 1];         // KvCryptoGetKeyName
thread_local char t_export_name[KV_CR_KEY_NAME_MAX + 1];      // KvCryptoGetKey
thread_local char t_export_text[kExportTextMax];              // KvCryptoGetKey
thread_local char t_digest_text[kDigestTextMax];              // cr_get_key_sha512_from_id

// Scratch key bytes wiped when they go out of scope.
struct Scratch {
  KtNat8 bytes[KV_CR_KEY_BUFFER + 1];
  ~Scratch() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

bool store_up(const char *function) noexcept {
  if (store()) return true;
  kv_cr_misuse_format("%s called before the crypto module was initialised.", function);
  return false;
}

uintptr_t index_key(KtNat32 id) noexcept { return uintptr_t(id) + 1; }

_kt_key *find_live(KtNat32 id) noexcept {
  const KvCrKeyStore *s = store();
  if (!s || id == KI_KEY_ID_NONE) return nullptr;
  void *data = nullptr;
  if (KiBinaryTreeGetData(s->index, index_key(id), &data) == 0 && data) return static_cast<_kt_key *>(data);
  for (_kt_key *r = s->head; r && r->id <= id; r = r->next)
    if (!r->deleted && r->id == id) return r;
  return nullptr;
}

_kt_key *find_by_name(const char *name) noexcept {
  const KvCrKeyStore *s = store();
  if (!s || !name) return nullptr;
  for (_kt_key *r = s->head; r; r = r->next)
    if (!r->deleted && r->name && std::strcmp(r->name, name) == 0) return r;
  return nullptr;
}

void free_record(_kt_key *r) noexcept {
  KiDeallocate(r->name);
  if (r->text) OPENSSL_cleanse(r->text, std::strlen(r->text));
  KiDeallocate(r->text);
  KiDeallocate(r);
}

// Unlinks and frees a record no other record names as protector; a
// deleted protector whose last user this was goes the same way.
void remove_record(_kt_key *r) noexcept {
  while (r) {
    assert(r->users == 0);
    _kt_key *protector = r->protector;
    if (r->previous) r->previous->next = r->next;
    else store()->head = r->next;
    if (r->next) r->next->previous = r->previous;
    free_record(r);
    r = nullptr;
    if (protector) {
      assert(protector->users > 0);
      if (--protector->users == 0 && protector->deleted) r = protector;
    }
  }
}

void delete_live(_kt_key *r) noexcept {
  KvCrKeyStore *s = store();
  assert(!r->deleted && s->live > 0);
  KiBinaryTreeRemove(s->index, index_key(r->id));
  --s->live;
  if (r->users > 0) {
    r->deleted = 1;  // still needed to decipher its users
    return;
  }
  remove_record(r);
}

KtNat32 generator_nat32() noexcept { return KvSecureRandomGeneratorNat32(store()->generator); }

// n bytes: generator values stored as little-endian words.
void generator_bytes(KtNat8 *out, KtNat32 n) noexcept {
  for (KtNat32 i = 0; i < n; i += 4) {
    KtNat8 word[4];
    kv_ss_put_le32(word, generator_nat32());
    std::memcpy(out + i, word, n - i < 4 ? n - i : 4);
  }
}

// Fresh key bytes from the operating system; the store's generator only
// when the system's source fails.
KtStatus fresh_bytes(KtNat8 *out, KtNat32 n, const char *function) noexcept {
  if (kv_cr_os_random(out, n)) return KI_STATUS_OK;
  if (!store_up(function)) return KI_STATUS_CRYPTO_FAIL;
  generator_bytes(out, n);
  return KI_STATUS_OK;
}

// The cipher of the key that has no protector: XOR with the pass phrase,
// then Blowfish keyed with the pass phrase. data holds 257 bytes.
KtStatus procedural_cipher(KtNat32 direction, KtNat32 length, KtNat8 *data, KtNat32 *out_length) noexcept {
  const KvCrSettings *settings = &kv_cr_module()->settings;
  assert(settings && settings->pass_phrase_length > 0);
  const auto *phrase = reinterpret_cast<const KtNat8 *>(settings->pass_phrase);
  const KtNat32 n = settings->pass_phrase_length;
  if (direction == KI_CRYPTO_ENCRYPT)
    for (KtNat32 i = 0; i < length; ++i) data[i] ^= phrase[i % n];
  const KtStatus status = kv_cr_process_with_raw_key(KI_CRYPTO_ALG_BLOWFISH, direction, n, phrase, length, data,
                                                     data, KV_CR_KEY_BUFFER, out_length);
  if (KI_FAILED(status)) return KI_STATUS_CRYPTO_FAIL;
  if (direction == KI_CRYPTO_DECRYPT)
    for (KtNat32 i = 0; i < *out_length; ++i) data[i] ^= phrase[i % n];
  return status;
}

// The built-in keys' enciphering session keys while they are being made:
// each new key is enciphered with its protector's session key at once,
// where deciphering the protector's chain again cost a Blowfish key
// schedule per link (most of an engine start's time). The bytes stored are
// the same. Wiped and gone once the built-in keys are made.
struct BuiltInSessions {
  const KvCrAlgorithms algorithms{};
  const _kt_key *record[KI_CRYPTO_BUILT_IN_KEYS] = {};
  const KcEncryptionAlg *alg[KI_CRYPTO_BUILT_IN_KEYS] = {};
  KcSessionKey *key[KI_CRYPTO_BUILT_IN_KEYS] = {};

  BuiltInSessions() = default;
  BuiltInSessions(const BuiltInSessions &) = delete;
  BuiltInSessions &operator=(const BuiltInSessions &) = delete;
  ~BuiltInSessions() {
    for (KtNat32 id = 0; id < KI_CRYPTO_BUILT_IN_KEYS; ++id)
      if (key[id]) alg[id]->deleteKey(key[id]);
  }
  // Without memory for it a key is simply not kept: its users take the chain.
  void keep(const _kt_key *r, KtNat32 length, const KtNat8 *plain) noexcept {
    if (!r || r->id >= KI_CRYPTO_BUILT_IN_KEYS || key[r->id]) return;
    const KcEncryptionAlg *a = algorithms.find(r->algorithm);
    KcSessionKey *session = nullptr;
    const KvOptionalAllocations optional;
    if (!a || KI_FAILED(kv_cr_make_session_key(a, KI_CRYPTO_ENCRYPT, length, plain, &session, "cr_add_key")) || !session)
      return;
    record[r->id] = r, alg[r->id] = a, key[r->id] = session;
  }
  // The enciphering session key of a protector, or null.
  KtNat32 slot(const _kt_key *protector) const noexcept {
    const KtNat32 id = protector->id;
    return id < KI_CRYPTO_BUILT_IN_KEYS && record[id] == protector ? id : KI_CRYPTO_BUILT_IN_KEYS;
  }
};

// Enciphers or deciphers data (257 bytes) in place with a record's protector.
KtStatus protect(const _kt_key *r, KtNat32 direction, KtNat32 length, KtNat8 *data, KtNat32 *out_length,
                 const BuiltInSessions *known = nullptr) noexcept {
  if (!r->protector) return procedural_cipher(direction, length, data, out_length);
  if (known && direction == KI_CRYPTO_ENCRYPT) {
    const KtNat32 at = known->slot(r->protector);
    if (at < KI_CRYPTO_BUILT_IN_KEYS)
      return kv_cr_process_with_session(known->alg[at], known->key[at], direction, length, data, data,
                                        KV_CR_KEY_BUFFER, out_length);
  }
  KtNat32 key_length = 0;
  const KtNat8 *key = nullptr;
  KtStatus status = cr_get_key(r->protector, &key_length, &key);
  if (KI_FAILED(status)) return status;
  // The protector's bytes sit in the shared buffer only until its session key exists.
  return status | kv_cr_process_with_raw_key(r->protector->algorithm, direction, key_length, key, length, data,
                                              data, KV_CR_KEY_BUFFER, out_length);
}

void free_all_records() noexcept {
  KvCrKeyStore *s = store();
  for (_kt_key *r = s->head; r;) {
    _kt_key *next = r->next;
    free_record(r);
    r = next;
  }
  s->head = nullptr;
  s->live = 0;
}

// cr_add_key, enciphering with a built-in key's session key where known
// holds it.
KtStatus add_key(const char *name, KtNat32 key_id, KtNat32 algorithm, KtNat32 length, KtNat8 *bytes,
                 const BuiltInSessions *known) noexcept {
  const KvCrAlgorithms algorithms{};
  const KcEncryptionAlg *alg = algorithms.find(algorithm);
  const char *fault = nullptr;
  if (!alg) fault = "cr_add_key called with wrong encryption algorihtm ID.";
  else if (key_id == KI_KEY_ID_NONE) fault = "cr_add_key called with wrong key ID (KI_KEY_ID_NONE).";
  else if (find_live(key_id)) fault = "cr_add_key called with wrong key ID (key ID already exists in key store).";
  else if (name && std::strlen(name) > KV_CR_KEY_NAME_MAX) fault = "cr_add_key called with too long key name.";
  else if (find_by_name(name))
    fault = "cr_add_key called with wrong key name (key name already exists in key store).";
  else if (length > KV_CR_KEY_MAX) fault = "cr_add_key called with too long key.";
  if (fault) {
    kv_cr_misuse(fault);
    return KI_STATUS_CRYPTO_MISUSE;
  }
  if (length == 0 || !bytes) return KI_STATUS_CRYPTO_MISUSE;
  // A key no session key can be made from could never be read, nor protect another.
  if (!alg->acceptsKeyLength(length)) {
    kv_cr_misuse("cr_add_key called with a key length the algorithm cannot take.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  if (!store_up("cr_add_key")) return KI_STATUS_CRYPTO_MISUSE;

  auto *r = static_cast<_kt_key *>(KiAllocate(sizeof(_kt_key)));
  if (!r) return KI_STATUS_FATAL_NO_MEMORY;
  std::memset(r, 0, sizeof *r);
  r->id = key_id;
  r->algorithm = algorithm;
  if (name) {
    r->name = static_cast<char *>(KiAllocate(std::strlen(name) + 1));
    if (!r->name) {
      KiDeallocate(r);
      return KI_STATUS_FATAL_NO_MEMORY;
    }
    std::strcpy(r->name, name);
  }

  // The protector: the v-th live record, v drawn modulo the live count. A
  // deleted record stays only while a listed record needs it, so no live
  // key means an empty list.
  KvCrKeyStore *s = store();
  assert(s->live > 0 || !s->head);
  if (s->live > 0) {
    KtNat32 skip = generator_nat32() % s->live;
    _kt_key *p = s->head;
    for (;; p = p->next) {
      assert(p);
      if (p->deleted) continue;
      if (skip-- == 0) break;
    }
    r->protector = p;
    ++p->users;
  }

  _kt_key *after = nullptr;
  for (_kt_key *p = s->head; p && p->id <= key_id; p = p->next) after = p;
  r->previous = after;
  r->next = after ? after->next : s->head;
  if (r->next) r->next->previous = r;
  if (after) after->next = r;
  else s->head = r;
  ++s->live;
  KtStatus status = KI_STATUS_OK;
  if (KiBinaryTreeInsert(s->index, index_key(key_id), r) != 0) status = KI_STATUS_FATAL_NO_MEMORY;

  KtNat32 enciphered = 0;
  if (!KI_FAILED(status)) status |= protect(r, KI_CRYPTO_ENCRYPT, length, bytes, &enciphered, known);
  if (!KI_FAILED(status)) {
    const KtStatus encoded = KiBase64Encode(enciphered, bytes, &r->text);
    status |= encoded;
    // KI_STATUS_CRYPTO_TEXT_NO_MEMORY carries no failure bit.
    if (!r->text && !KI_FAILED(status)) status |= KI_STATUS_CRYPTO_FAIL;
  }
  if (KI_FAILED(status)) delete_live(r);
  return status;
}

// The built-in records as the first start with some settings stored them,
// process-wide: what a later start with the same settings copies. Only
// what the store itself holds is kept (enciphered texts), under a digest
// of the settings that fix them, never the pass phrase itself.
struct BuiltInRecord {
  std::string name, text;
  KtNat32 algorithm;
  KtNat32 protector;  // its id; KI_KEY_ID_NONE for the procedural cipher
};
using SettingsDigest = std::array<KtNat8, 64>;
struct BuiltInKeys {
  SettingsDigest digest;
  std::vector<BuiltInRecord> records;  // ids 0-63 in order
};
// A few settings are kept, so that a program switching between two seeds
// still copies; the oldest goes first.
constexpr size_t kKeptSettings = 4;
struct BuiltInCache {
  std::mutex lock;
  std::vector<BuiltInKeys> kept;
};

BuiltInCache &built_in_cache() noexcept {
  static BuiltInCache cache;  // lives for the process
  return cache;
}

bool settings_digest(const KvCrSettings &settings, SettingsDigest *out) noexcept {
  KtNat8 seed[4];
  kv_ss_put_le32(seed, settings.seed);
  const KtNat32 n = std::min<KtNat32>(settings.pass_phrase_length, KV_CR_PASS_PHRASE_MAX);
  KtSha512State state = nullptr;
  {
    const KvOptionalAllocations optional;  // without it the keys are made afresh
    state = KvSha512Create();
  }
  if (!state) return false;
  KtStatus status = KvSha512Initialise(state);
  status |= KvSha512ProcessPart(state, sizeof seed, seed);
  status |= KvSha512ProcessPart(state, n, settings.pass_phrase);
  status |= KvSha512ProcessAll(state);
  status |= KvSha512GetDigest(state, out->data());
  status |= KvSha512Destroy(state);
  return status == KI_STATUS_OK;
}

// Keeps the store's built-in records (all of them, in id order) for the
// starts after; without memory for it nothing is kept.
void keep_built_in_records(const SettingsDigest &digest) noexcept {
  BuiltInCache &cache = built_in_cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  try {
    BuiltInKeys keys{digest, {}};
    keys.records.reserve(KI_CRYPTO_BUILT_IN_KEYS);
    for (const _kt_key *r = store()->head; r && r->id < KI_CRYPTO_BUILT_IN_KEYS; r = r->next)
      keys.records.push_back(
          {r->name ? r->name : "", r->text, r->algorithm, r->protector ? r->protector->id : KI_KEY_ID_NONE});
    if (keys.records.size() != KI_CRYPTO_BUILT_IN_KEYS) return;
    if (cache.kept.size() == kKeptSettings) cache.kept.erase(cache.kept.begin());
    cache.kept.push_back(std::move(keys));
  } catch (...) {  // without memory the next start makes them again
  }
}

char *text_of(const std::string &text) noexcept {
  auto *copy = static_cast<char *>(KiAllocate(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The kept records copied into the empty store, as making them would have
// stored them. False when none are kept for these settings; a copy that
// runs out of memory answers so in *status (the records made so far stay
// listed, as a failed make leaves them).
bool copy_built_in_records(const SettingsDigest &digest, KtStatus *status) noexcept {
  BuiltInCache &cache = built_in_cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  const BuiltInKeys *keys = nullptr;
  for (const BuiltInKeys &k : cache.kept)
    if (k.digest == digest) keys = &k;
  if (!keys) return false;
  KvCrKeyStore *s = store();
  assert(!s->head && s->live == 0);
  _kt_key *made[KI_CRYPTO_BUILT_IN_KEYS] = {};
  _kt_key *tail = nullptr;
  *status = KI_STATUS_OK;
  for (KtNat32 id = 0; id < KI_CRYPTO_BUILT_IN_KEYS; ++id) {
    const BuiltInRecord &k = keys->records[id];
    auto *r = static_cast<_kt_key *>(KiAllocate(sizeof(_kt_key)));
    if (r) {
      std::memset(r, 0, sizeof *r);
      r->name = text_of(k.name);
      r->text = text_of(k.text);
    }
    if (!r || !r->name || !r->text) {
      if (r) free_record(r);
      *status = KI_STATUS_FATAL_NO_MEMORY;
      return true;
    }
    r->id = id;
    r->algorithm = k.algorithm;
    if (k.protector != KI_KEY_ID_NONE) {
      assert(k.protector < id && made[k.protector]);  // protectors come from the live keys before
      r->protector = made[k.protector];
      ++r->protector->users;
    }
    r->previous = tail;
    if (tail) tail->next = r;
    else s->head = r;
    tail = made[id] = r;
    ++s->live;
    if (KiBinaryTreeInsert(s->index, index_key(id), r) != 0) {
      delete_live(r);  // as a failed addition leaves the store
      *status = KI_STATUS_FATAL_NO_MEMORY;
      return true;
    }
  }
  return true;
}

// Start-up steps 2-4: the built-in keys under the built-in seed, then a
// generator seeded from the operating system for everything after.
KtStatus make_built_in_keys() noexcept {
  const KvCrSettings *settings = &kv_cr_module()->settings;
  KvCrKeyStore *s = store();
  SettingsDigest digest;
  const bool digested = settings_digest(*settings, &digest);
  KtStatus copied = KI_STATUS_OK;
  if (digested && copy_built_in_records(digest, &copied)) {
    // The seeded generator is not needed: its draws made the records copied.
    s->generator = KvSecureRandomGeneratorCreate();
    return s->generator ? copied : copied | KI_STATUS_FATAL_NO_MEMORY;
  }
  s->generator = KvSecureRandomGeneratorCreate();
  if (!s->generator) return KI_STATUS_FATAL_NO_MEMORY;
  KtStatus status = KvSecureRandomGeneratorInitialise(s->generator, settings->seed);
  BuiltInSessions sessions;
  for (KtNat32 id = 0; id < KI_CRYPTO_BUILT_IN_KEYS && !KI_FAILED(status); ++id) {
    const bool blowfish = id < KI_CRYPTO_BUILT_IN_KEYS / 2;
    const KtNat32 algorithm = blowfish ? KI_CRYPTO_ALG_BLOWFISH : KI_CRYPTO_ALG_AES128;
    char name[16];
    std::snprintf(name, sizeof name, blowfish ? "blowfish%03u" : "aes%03u",
                  blowfish ? id : id - KI_CRYPTO_BUILT_IN_KEYS / 2);
    Scratch key, plain;
    const KtNat32 length = KvCryptoGetAlgKeySize(algorithm);
    generator_bytes(key.bytes, length);  // the draws that fix the built-in keys
    std::memcpy(plain.bytes, key.bytes, length);  // adding enciphers key.bytes in place
    status |= add_key(name, id, algorithm, length, key.bytes, &sessions);
    if (!KI_FAILED(status)) sessions.keep(find_live(id), length, plain.bytes);
  }
  // The seeded state must not outlive the built-in keys. A fresh generator
  // draws its seed from the operating system (the clock only as fallback).
  KvSecureRandomGeneratorDestroy(s->generator);
  s->generator = KvSecureRandomGeneratorCreate();
  if (!s->generator) status |= KI_STATUS_FATAL_NO_MEMORY;
  if (digested && status == KI_STATUS_OK) keep_built_in_records(digest);
  return status;
}

}  // namespace

// ---- life cycle ----

KtStatus kv_cr_key_store_initialise() noexcept {
  KvCryptoModule *m = kv_cr_module();
  assert(m && !m->store);
  auto *s = static_cast<KvCrKeyStore *>(KiAllocate(sizeof(KvCrKeyStore)));
  if (!s) return KI_STATUS_NO_MEMORY;
  std::memset(s, 0, sizeof *s);
  s->index = KiBinaryTreeCreate(nullptr);
  if (!s->index) {
    KiDeallocate(s);
    return KI_STATUS_NO_MEMORY;
  }
  m->store = s;
  return make_built_in_keys();
}

KtStatus kv_cr_key_store_terminate() noexcept {
  KvCryptoModule *m = kv_cr_module();
  if (!m || !m->store) return KI_STATUS_OK;
  free_all_records();
  KvCrKeyStore *s = m->store;
  KtStatus status = KiBinaryTreeDestroy(s->index);
  KvSecureRandomGeneratorDestroy(s->generator);
  KiDeallocate(s);
  m->store = nullptr;
  return status;
}

KtStatus kv_cr_test_key_store() noexcept {
  if (!store_up("kv_cr_test_key_store")) return KI_STATUS_CRYPTO_MISUSE;
  free_all_records();
  KvCrKeyStore *s = store();
  KtStatus status = KiBinaryTreeDestroy(s->index);
  s->index = KiBinaryTreeCreate(nullptr);
  if (!s->index) return KI_STATUS_NO_MEMORY;
  KvSecureRandomGeneratorDestroy(s->generator);
  s->generator = nullptr;
  return status | make_built_in_keys();
}

bool kv_cr_key_store_holds_added_keys() noexcept {
  const KvCrKeyStore *s = store();
  for (const _kt_key *r = s ? s->head : nullptr; r; r = r->next)
    if (r->id >= KI_CRYPTO_BUILT_IN_KEYS) return true;
  return false;
}

// ---- internal operations ----

KtStatus cr_add_key(const char *name, KtNat32 key_id, KtNat32 algorithm, KtNat32 length, KtNat8 *bytes) noexcept {
  return add_key(name, key_id, algorithm, length, bytes, nullptr);
}

KtStatus cr_get_key(const _kt_key *record, KtNat32 *length, const KtNat8 **bytes) noexcept {
  assert(record && length && bytes);
  *length = 0;
  *bytes = nullptr;
  KtNat32 stored = 0;
  KtNat8 *decoded = nullptr;
  KtStatus status = KiBase64Decode(record->text, &stored, &decoded);
  if (!decoded || stored > KV_CR_KEY_BUFFER) {
    KiDeallocate(decoded);
    return status | KI_STATUS_CRYPTO_FAIL;
  }
  Scratch plain;
  std::memcpy(plain.bytes, decoded, stored);
  KiDeallocate(decoded);
  KtNat32 plain_length = 0;
  status |= protect(record, KI_CRYPTO_DECRYPT, stored, plain.bytes, &plain_length);
  if (KI_FAILED(status)) return status;
  assert(plain_length <= KV_CR_KEY_MAX);
  std::memcpy(t_key.bytes, plain.bytes, plain_length);
  t_key.length = plain_length;
  *length = plain_length;
  *bytes = t_key.bytes;
  return status;
}

KcSessionKey *kv_cr_init_alg_with_stored_key(const KcEncryptionAlg *alg, KtNat32 key_id,
                                             KtNat32 direction) noexcept {
  const _kt_key *r = find_live(key_id);
  if (!r || !alg || r->algorithm != alg->getId()) return nullptr;
  KtNat32 length = 0;
  const KtNat8 *key = nullptr;
  if (KI_FAILED(cr_get_key(r, &length, &key))) return nullptr;
  KcSessionKey *session = nullptr;
  kv_cr_make_session_key(alg, direction, length, key, &session, "kv_cr_init_alg_with_stored_key");
  return session;
}

// Ids 0-63 belong to the built-in keys and KI_KEY_ID_NONE is none: a candidate
// that wraps into them starts again at 64.
KtNat32 kv_cr_get_next_key_id() noexcept {
  if (!store_up("kv_cr_get_next_key_id")) return KI_KEY_ID_NONE;
  KtNat32 candidate = generator_nat32() + KI_CRYPTO_BUILT_IN_KEYS;
  for (;;) {
    if (candidate < KI_CRYPTO_BUILT_IN_KEYS || candidate == KI_KEY_ID_NONE) candidate = KI_CRYPTO_BUILT_IN_KEYS;
    if (!find_live(candidate)) return candidate;
    ++candidate;
  }
}

const char *cr_get_key_sha512_from_id(KtNat32 key_id) noexcept {
  const _kt_key *r = find_live(key_id);
  if (!r) return nullptr;
  KtNat32 length = 0;
  const KtNat8 *key = nullptr;
  if (KI_FAILED(cr_get_key(r, &length, &key))) return nullptr;
  KtSha512State state = KvSha512Create();
  if (!state) return nullptr;
  KtNat8 digest[64];
  KvSha512Initialise(state);
  KvSha512ProcessPart(state, length, key);
  KvSha512ProcessAll(state);
  KvSha512GetDigest(state, digest);
  KvSha512Destroy(state);
  KtString text = nullptr;
  const KtStatus status = KiBase64Encode(sizeof digest, digest, &text);
  OPENSSL_cleanse(digest, sizeof digest);
  if (status || !text || std::strlen(text) >= kDigestTextMax) {
    KiDeallocate(text);
    return nullptr;
  }
  std::strcpy(t_digest_text, text);
  KiDeallocate(text);
  return t_digest_text;
}

extern "C" {

// ---- algorithms ----

const char *KvCryptoGetAlgName(KtNat32 algorithm) noexcept {
  const KvCrAlgorithms algorithms{};
  const KcEncryptionAlg *alg = algorithms.find(algorithm);
  return alg ? alg->getName() : nullptr;
}

KtNat32 KvCryptoGetAlgKeySize(KtNat32 algorithm) noexcept {
  const KvCrAlgorithms algorithms{};
  const KcEncryptionAlg *alg = algorithms.find(algorithm);
  return alg ? alg->getKeySize() : 0;
}

KtNat32 KvCryptoGetAlgId(const char *name) noexcept {
  if (!name) return KI_CRYPTO_ALG_NONE;
  const KvCrAlgorithms algorithms{};
  for (KtNat32 id = 1; id <= 4; ++id) {
    const KcEncryptionAlg *alg = algorithms.find(id);
    if (alg && std::strcmp(alg->getName(), name) == 0) return id;
  }
  return KI_CRYPTO_ALG_NONE;
}

KtNat32 KvCryptoRandomSelectAlg(void) noexcept {
  KtNat32 v = 0;
  if (store()) v = generator_nat32();
  else kv_cr_os_random(&v, sizeof v);
  return (v & 1) ? KI_CRYPTO_ALG_BLOWFISH : KI_CRYPTO_ALG_AES128;
}

// ---- key material ----

KtStatus KvCryptoGenerateKeyData(KtNat32 algorithm, KtNat32 *length, const KtNat8 **bytes) noexcept {
  if (!length || !bytes) {
    kv_cr_misuse("KvCryptoGenerateKeyData called with a null out length or out bytes.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  const KtNat32 size = KvCryptoGetAlgKeySize(algorithm);
  *length = size;
  *bytes = t_key_data;
  return fresh_bytes(t_key_data, size, "KvCryptoGenerateKeyData");
}

// The vector chains fresh bytes r: v[0] = r[0] XOR c, v[i] = v[i-1] XOR r[i].
// r is drawn into its own buffer, so key data handed out before stays valid
// and no vector ever repeats the bytes of a key.
KtStatus KvCryptoGenerateInitVector(KtNat32 algorithm, KtNat32 *length, const KtNat8 **bytes) noexcept {
  if (!length || !bytes) {
    kv_cr_misuse("KvCryptoGenerateInitVector called with a null out length or out bytes.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  *bytes = t_init_vector;
  *length = 0;
  const KvCryptoModule *m = kv_cr_module();
  const KvCrSettings *settings = m ? &m->settings : nullptr;
  if (!settings) {
    kv_cr_misuse("KvCryptoGenerateInitVector called before the crypto module was initialised.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  const KtNat32 size = KvCryptoGetAlgKeySize(algorithm);
  Scratch r;
  const KtStatus status = fresh_bytes(r.bytes, size, "KvCryptoGenerateInitVector");
  for (KtNat32 i = 0; i < size; ++i)
    t_init_vector[i] = KtNat8(r.bytes[i] ^ (i ? t_init_vector[i - 1] : KtNat8(settings->iv_constant)));
  *length = size;
  return status;
}

KtStatus KvCryptoGenerateKey(KtNat32 algorithm, KtNat32 method, KtNat32 length, const KtNat8 *bytes, KtNat32 *kind,
                             KtData *key_data) noexcept {
  if (length > KV_CR_KEY_MAX) {
    kv_cr_misuse("KvCryptoGenerateKey called with too long key.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  if (!bytes || !kind || !key_data || length == 0) {
    kv_cr_misuse("KvCryptoGenerateKey called with no key bytes or a null out argument.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  if (!store_up("KvCryptoGenerateKey")) return KI_STATUS_CRYPTO_MISUSE;
  Scratch k;
  KtStatus status = KI_STATUS_OK;
  if (method == 1) {
    k.bytes[0] = bytes[length - 1];
    for (KtNat32 i = 1; i < length; ++i) k.bytes[i] = KtNat8(bytes[length - 1 - i] ^ k.bytes[i - 1]);
  } else {
    KtSha512State state = KvSha512Create();
    if (!state) return KI_STATUS_NO_MEMORY;
    KtNat8 digest[64];
    status |= KvSha512Initialise(state);
    status |= KvSha512ProcessPart(state, length, bytes);
    status |= KvSha512ProcessAll(state);
    status |= KvSha512GetDigest(state, digest);
    status |= KvSha512Destroy(state);
    for (KtNat32 i = 0; i < length; ++i) k.bytes[i] = KtNat8(bytes[i] ^ digest[i % 64]);
    OPENSSL_cleanse(digest, sizeof digest);
    if (KI_FAILED(status)) return status;
  }
  const KtNat32 id = kv_cr_get_next_key_id();
  char name[24];
  std::snprintf(name, sizeof name, "key%u", id);
  status |= cr_add_key(name, id, algorithm, length, k.bytes);
  if (KI_FAILED(status)) return status;
  *kind = KI_CRYPTO_KEY_ID;
  *key_data = kv_cell_nat32(id);
  return status;
}

KtStatus KvCryptoAddKey(KtNat32 algorithm, const char *name, KtNat32 key_id, KtNat32 key_type,
                        const KtData *key_data) noexcept {
  if (key_id < KI_CRYPTO_BUILT_IN_KEYS) {
    kv_cr_misuse("KvCryptoAddKey called with wrong key ID (you cannot add built-in keys).");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  if (!key_data) return KI_STATUS_CRYPTO_MISUSE;
  if (key_type != KI_CRYPTO_KEY_ENCRYPTED) {
    kv_cr_misuse("KvCryptoAddKey called with wrong key type (only KI_CRYPTO_KEY_ENCRYPTED type of key is accepted).");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  if (!store_up("KvCryptoAddKey")) return KI_STATUS_CRYPTO_MISUSE;
  KtNat32 length = 0;
  KtNat8 *decoded = nullptr;
  KtStatus status = KiBase64Decode(key_data->value.str, &length, &decoded);
  if (status == KI_STATUS_CRYPTO_TEXT_NO_MEMORY) return KI_STATUS_FATAL_NO_MEMORY;  // the decoder's answer has no failure bit
  if (status) return status;
  if (length >= KV_CR_KEY_BUFFER + 1) {
    KiDeallocate(decoded);
    kv_cr_misuse("KvCryptoAddKey called with too long key.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  if (length < 2) {
    KiDeallocate(decoded);
    kv_cr_misuse("KvCryptoAddKey called with a key text that holds no key.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  const _kt_key *wrapping = find_live(decoded[0]);
  Scratch buffer;
  const KtNat32 enciphered = length - 1;
  std::memcpy(buffer.bytes, decoded + 1, enciphered);
  KiDeallocate(decoded);
  if (!wrapping) {
    kv_cr_misuse("KvCryptoAddKey called with a text wrapped by a key the store does not hold.");
    return KI_STATUS_CRYPTO_FAIL;
  }
  KtNat32 wrap_length = 0;
  const KtNat8 *wrap_key = nullptr;
  status |= cr_get_key(wrapping, &wrap_length, &wrap_key);
  if (KI_FAILED(status)) return status;
  KtNat32 plain = 0;
  status |= kv_cr_process_with_raw_key(wrapping->algorithm, KI_CRYPTO_DECRYPT, wrap_length, wrap_key, enciphered,
                                       buffer.bytes, buffer.bytes, KV_CR_KEY_BUFFER, &plain);
  if (KI_FAILED(status)) return status;
  return status | cr_add_key(name, key_id, algorithm, plain, buffer.bytes);
}

KtStatus KvCryptoGetKey(KtNat32 key_id, KtData *values) noexcept {
  if (!values) {
    kv_cr_misuse("KvCryptoGetKey called with a null out array.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  if (key_id < KI_CRYPTO_BUILT_IN_KEYS) {
    kv_cr_misuse("KvCryptoGetKey called with the id of a built-in key.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  const _kt_key *r = find_live(key_id);
  if (!r) {
    kv_cr_misuse("KvCryptoGetKey called with the id of no live key.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  const char *name = nullptr;
  if (r->name) {
    std::strcpy(t_export_name, r->name);
    name = t_export_name;
  }
  values[0] = kv_cell_string(name);
  values[1] = kv_cell_string(KvCryptoGetAlgName(r->algorithm));
  values[2] = kv_cell_string(nullptr);

  // buffer: the wrapping key's id, then the key bytes enciphered with it.
  Scratch buffer;
  KtNat32 length = 0;
  const KtNat8 *key = nullptr;
  KtStatus status = cr_get_key(r, &length, &key);
  if (KI_FAILED(status)) return status;
  const KtNat32 key_length = length;
  std::memcpy(buffer.bytes + 1, key, key_length);
  const _kt_key *wrapping = find_live(0);
  if (!wrapping) return status | KI_STATUS_CRYPTO_FAIL;
  status |= cr_get_key(wrapping, &length, &key);
  if (KI_FAILED(status)) return status;
  KtNat32 enciphered = 0;
  status |= kv_cr_process_with_raw_key(wrapping->algorithm, KI_CRYPTO_ENCRYPT, length, key, key_length,
                                       buffer.bytes + 1, buffer.bytes + 1, KV_CR_KEY_BUFFER, &enciphered);
  if (KI_FAILED(status)) return status;
  buffer.bytes[0] = KtNat8(wrapping->id);
  KtString text = nullptr;
  const KtStatus encoded = KiBase64Encode(enciphered + 1, buffer.bytes, &text);
  if (encoded || !text || std::strlen(text) >= kExportTextMax) {
    KiDeallocate(text);
    return status | encoded | KI_STATUS_CRYPTO_FAIL;
  }
  std::strcpy(t_export_text, text);
  KiDeallocate(text);
  values[2] = kv_cell_string(t_export_text);
  return status;
}

KtNat32 KvCryptoGetKeyId(const char *name) noexcept {
  const _kt_key *r = find_by_name(name);
  return r ? r->id : KI_KEY_ID_NONE;
}

const char *KvCryptoGetKeyName(KtNat32 key_id) noexcept {
  const _kt_key *r = find_live(key_id);
  if (!r) return nullptr;
  std::strcpy(t_key_name, r->name ? r->name : "");
  return t_key_name;
}

KtStatus KvCryptoDeleteKey(KtNat32 key_id) noexcept {
  _kt_key *r = find_live(key_id);
  if (!r) {
    kv_cr_misuse("KvCryptoDeleteKey called with the id of no live key.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  delete_live(r);
  return KI_STATUS_OK;
}

}  // extern "C"
