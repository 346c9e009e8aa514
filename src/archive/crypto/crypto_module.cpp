/*
** The crypto module (152, "kicrypto"): its record, entry, controls,
** call-back table, bytecode bindings and misuse diagnostics.
**
** The record lives from the module's initialise to its terminate and holds
** the list of live secure random generators, the two digest state free
** lists and the settings the key store is made from (seed, pass phrase,
** initialisation-vector byte). The settings start at the built-in values
** at every initialise, so archives and exported keys stay interchangeable
** between processes; setting one through a control remakes the key store.
** The settings are write-only and never appear in a diagnostic.
**
** The module takes no locks: its registries are filled while modules
** initialise, and one object is used by one thread at a time.
*/
#include <openssl/crypto.h>

#include <cassert>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "archive/crypto/crypto_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/module.h"
#include "system/kit/module_descriptor.h"
#include "system/kit/vm_binding.h"

namespace {

#define KV_CR_BANNER "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4"
constexpr KtNat32 kVersion = 0x8038301u;
constexpr KtNat32 kBuildTime = 0x4F26DB92u;

// Built-in values: changing any of them changes every built-in key, and so
// every exported key text and enciphered archive.
constexpr KtNat32 kBuiltInSeed = 0x4B9E1C07u;
constexpr char kBuiltInPassPhrase[] = "q7Vr!mK2#xLp9@eWz";  // 17 printable characters
constexpr KtNat32 kBuiltInIvConstant = 0xA5u;
static_assert(sizeof kBuiltInPassPhrase - 1 == 17, "the pass phrase keys a 17-byte Blowfish key");

struct KvCryptoModule {
  KvCrSecureRandom *generators;  // live list, newest first
  KtFreeList sha512_states;
  KtFreeList md5_states;
  KvCrSettings settings;
  bool bindings_registered;
};

KvCryptoModule *g_module = nullptr;

void set_pass_phrase(KvCrSettings *s, const char *text, size_t length) noexcept {
  assert(length >= 1 && length <= KV_CR_PASS_PHRASE_MAX);
  std::memcpy(s->pass_phrase, text, length);
  s->pass_phrase[length] = '\0';
  s->pass_phrase_length = KtNat32(length);
}

KtStatus crypto_terminate() noexcept;

KtStatus crypto_initialise() noexcept {
  if (g_module) return KI_STATUS_OK;
  g_module = static_cast<KvCryptoModule *>(KiAllocate(sizeof(KvCryptoModule)));
  if (!g_module) return KI_STATUS_NO_MEMORY;
  std::memset(g_module, 0, sizeof *g_module);
  g_module->settings.seed = kBuiltInSeed;
  g_module->settings.iv_constant = kBuiltInIvConstant;
  set_pass_phrase(&g_module->settings, kBuiltInPassPhrase, sizeof kBuiltInPassPhrase - 1);
  KtStatus status = kv_cr_digest_lists_create(&g_module->sha512_states, &g_module->md5_states);
  if (!KI_FAILED(status)) status |= kv_cr_key_store_initialise();
  if (KI_FAILED(status)) crypto_terminate();  // the next system start tries again from scratch
  return status;
}

KtStatus crypto_terminate() noexcept {
  if (!g_module) return KI_STATUS_OK;
  KtStatus status = kv_cr_key_store_terminate();
  if (g_module->md5_states) status |= KiFreeListDestroy(g_module->md5_states);
  if (g_module->sha512_states) status |= KiFreeListDestroy(g_module->sha512_states);
  g_module->md5_states = g_module->sha512_states = nullptr;
  kv_cr_generators_free_all(&g_module->generators);
  OPENSSL_cleanse(&g_module->settings, sizeof g_module->settings);
  KiDeallocate(g_module);
  g_module = nullptr;
  return status;
}

// ---- controls ----

KtStatus crypto_control_get(KtNat32 control, KtData *cell) noexcept {
  switch (control) {
    case KI_CONTROL_CRYPTO_SEED:
    case KI_CONTROL_CRYPTO_IV_CONSTANT:
      cell->type = KI_TYPE_NAT32;
      cell->value.n32 = 0;  // write-only
      return KI_STATUS_OK;
    case KI_CONTROL_CRYPTO_PASS_PHRASE:
      cell->type = KI_TYPE_STRING;
      cell->value.str = nullptr;  // write-only
      return KI_STATUS_OK;
    default:
      return KI_STATUS_UNKNOWN_ID;
  }
}

KtStatus crypto_control_set(KtNat32 control, KtData *cell) noexcept {
  if (!g_module) return KI_STATUS_UNKNOWN_ID;
  KvCrSettings &s = g_module->settings;
  switch (control) {
    case KI_CONTROL_CRYPTO_SEED:
      s.seed = cell->value.n32;
      return kv_cr_test_key_store();
    case KI_CONTROL_CRYPTO_PASS_PHRASE: {
      const char *text = cell->value.str;
      const size_t length = text ? std::strlen(text) : 0;
      bool printable = length >= 1 && length <= KV_CR_PASS_PHRASE_MAX;
      for (size_t i = 0; printable && i < length; ++i) printable = text[i] >= 0x20 && text[i] <= 0x7E;
      if (!printable) {
        kv_cr_misuse("KiControlSet called with a pass phrase that is not 1 to 56 printable characters.");
        return KV_CR_STATUS_MISUSE;
      }
      set_pass_phrase(&s, text, length);
      return kv_cr_test_key_store();
    }
    case KI_CONTROL_CRYPTO_IV_CONSTANT:
      if (cell->value.n32 > 0xFF) {
        kv_cr_misuse("KiControlSet called with an initialisation-vector byte above 255.");
        return KV_CR_STATUS_MISUSE;
      }
      s.iv_constant = cell->value.n32;
      return KI_STATUS_OK;
    default:
      return KI_STATUS_UNKNOWN_ID;
  }
}

// ---- bytecode bindings ----
// Each function of the table below reaches bytecode through a stub made
// from its signature (system/vm_binding.h).

// ---- the call-back table ----

struct KvCrFunction {
  KtNat32 id;  // 0: bound to bytecode only
  const char *name;
  void *function;
  KvVmStub stub;
};

#define KV_CR_FUNCTION(id, f) {id, #f, reinterpret_cast<void *>(&f), &KvVmStubFor<&f>::call}

const KvCrFunction kFunctions[] = {
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_BASE64_ENCODE, KiBase64Encode),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_BASE64_DECODE, KiBase64Decode),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_RANDOM_SELECT_ALG, KvCryptoRandomSelectAlg),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_GENERATE_KEY_DATA, KvCryptoGenerateKeyData),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_GENERATE_INIT_VECTOR, KvCryptoGenerateInitVector),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_GENERATE_KEY, KvCryptoGenerateKey),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_ADD_KEY, KvCryptoAddKey),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_DELETE_KEY, KvCryptoDeleteKey),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_GET_KEY, KvCryptoGetKey),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_GET_KEY_ID, KvCryptoGetKeyId),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_GET_KEY_NAME, KvCryptoGetKeyName),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_GET_ALG_ID, KvCryptoGetAlgId),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_GET_ALG_NAME, KvCryptoGetAlgName),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_GET_ALG_KEY_SIZE, KvCryptoGetAlgKeySize),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_CREATE, KvEncoderCreate),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_DESTROY, KvEncoderDestroy),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_GET_ALG_ID, KvEncoderGetAlgId),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_START, KvEncoderStart),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_SET_INIT_VECTOR, KvEncoderSetInitVector),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_GET_OUTPUT_SIZE, KvEncoderGetOutputSize),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_PART, KvEncoderProcessPart),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_ALL, KvEncoderProcessAll),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_MEM, KvEncoderProcessMem),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_TEXT, KvEncoderProcessText),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_BYTE, KvEncoderProcessByte),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_SHA512_CREATE, KvSha512Create),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_SHA512_DESTROY, KvSha512Destroy),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_SHA512_INITIALISE, KvSha512Initialise),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_SHA512_PROCESS_PART, KvSha512ProcessPart),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_SHA512_PROCESS_ALL, KvSha512ProcessAll),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_SHA512_GET_DIGEST, KvSha512GetDigest),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_RANDOM_CREATE, KvSecureRandomGeneratorCreate),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_RANDOM_INITIALISE, KvSecureRandomGeneratorInitialise),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_RANDOM_DESTROY, KvSecureRandomGeneratorDestroy),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_RANDOM_COPY, KvSecureRandomGeneratorCopy),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_RANDOM_NAT32, KvSecureRandomGeneratorNat32),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_MD5_CREATE, KvMd5Create),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_MD5_DESTROY, KvMd5Destroy),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_MD5_INITIALISE, KvMd5Initialise),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_MD5_PROCESS_PART, KvMd5ProcessPart),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_MD5_PROCESS_ALL, KvMd5ProcessAll),
    KV_CR_FUNCTION(KI_CALL_BACK_CRYPTO_MD5_GET_DIGEST, KvMd5GetDigest),
    KV_CR_FUNCTION(0, KiEntryCrypto),
};

KtStatus crypto_call_back(KtNat32 mode, KtNat32 callback, KtData *cell) noexcept {
  if (mode != KI_CALL_BACK_GET) return KI_STATUS_BAD_ARGUMENT;  // nothing here can be replaced
  for (const KvCrFunction &f : kFunctions) {
    if (f.id == 0 || f.id != callback) continue;
    if (cell) {
      cell->type = KI_TYPE_FUNC;
      cell->value.ptr = f.function;
    }
    return KI_STATUS_OK;
  }
  return KI_STATUS_BAD_ARGUMENT;
}

// Registers the bindings once; without the machine nothing is registered
// and the next update asks again.
KtStatus crypto_update() noexcept {
  if (!g_module) return KI_STATUS_OK;
  return kv_vm_register_once(g_module->bindings_registered, kFunctions);
}

const KtModuleDescriptor kCryptoModule = {
    KI_MODULE_CRYPTO, "kicrypto", KV_CR_BANNER, kVersion, KV_SS_BUILD_TAG, kBuildTime, true,
    crypto_control_set, crypto_control_get,
    crypto_initialise, nullptr, nullptr, crypto_terminate, crypto_update, crypto_call_back,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

// ---- shared with the module's topics ----

void kv_cr_misuse(const char *text) noexcept {
  KiDiagnosticBegin(KI_SEVERITY_DEBUG, KV_CR_MSG_MISUSE, KI_MODULE_CRYPTO);
  KiDiagnosticString(text);
  KiDiagnosticEnd();
}

void kv_cr_misuse_format(const char *format, ...) noexcept {
  char text[KI_DIAGNOSTIC_TEXT_SIZE];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  kv_cr_misuse(text);
}

const KvCrSettings *kv_cr_settings() noexcept { return g_module ? &g_module->settings : nullptr; }

KtFreeList kv_cr_free_list(KtNat32 id) noexcept {
  if (!g_module) return nullptr;
  if (id == KI_FREE_LIST_CRYPTO_SHA512) return g_module->sha512_states;
  if (id == KI_FREE_LIST_CRYPTO_MD5) return g_module->md5_states;
  return nullptr;
}

KvCrSecureRandom **kv_cr_generator_list() noexcept { return g_module ? &g_module->generators : nullptr; }

extern "C" KtStatus KiEntryCrypto(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kCryptoModule, query, answer);
}
