/*
** The crypto module (152, "kicrypto"): its record, entry, control table,
** function table (call-backs and bytecode bindings from one list) and
** misuse diagnostics.
**
** The record lives from the module's initialise to its terminate and holds
** the list of live secure random generators, the two digest state free
** lists, the key store and the settings the key store is made from (seed,
** pass phrase, initialisation-vector byte). The settings start at the
** built-in values at every initialise, so archives and exported keys stay
** interchangeable between processes. They are start-up settings: setting
** the seed or the pass phrase remakes the key store, so all three are
** refused once the store holds a key beyond the built-in ones (a key of an
** open archive would be lost). They are write-only and never appear in a
** diagnostic.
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
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

#define KV_CR_BANNER "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4"
constexpr KtNat32 kVersion = KV_SS_VERSION_8_3_8_1;
constexpr KtNat32 kBuildTime = 0x4F26DB92u;

// Built-in values: changing any of them changes every built-in key, and so
// every exported key text and enciphered archive.
constexpr KtNat32 kBuiltInSeed = 0x4B9E1C07u;
constexpr char kBuiltInPassPhrase[] = "q7Vr!mK2#xLp9@eWz";  // 17 printable characters
constexpr KtNat32 kBuiltInIvConstant = 0xA5u;
static_assert(sizeof kBuiltInPassPhrase - 1 == 17, "the pass phrase keys a 17-byte Blowfish key");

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
// Write-only start-up settings: a get answers the type with a zero value.

void *module_record() noexcept { return g_module; }

KvCrSettings &settings_of(void *record) noexcept { return static_cast<KvCryptoModule *>(record)->settings; }

// Every setting is refused once remaking the store would drop an added key.
bool too_late() noexcept {
  if (!kv_cr_key_store_holds_added_keys()) return false;
  kv_cr_misuse("KiControlSet called with a key-store setting after keys beyond the built-in ones were added.");
  return true;
}

KtStatus set_seed(void *record, const KtData *cell) noexcept {
  if (too_late()) return KI_STATUS_CRYPTO_MISUSE;
  settings_of(record).seed = cell->value.n32;
  return kv_cr_test_key_store();
}

KtStatus set_pass_phrase_rule(void *record, const KtData *cell) noexcept {
  const char *text = cell->value.str;
  const size_t length = text ? std::strlen(text) : 0;
  bool printable = length >= 1 && length <= KV_CR_PASS_PHRASE_MAX;
  for (size_t i = 0; printable && i < length; ++i) printable = text[i] >= ' ' && text[i] <= '~';
  if (!printable) {
    kv_cr_misuse("KiControlSet called with a pass phrase that is not 1 to 56 printable characters.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  if (too_late()) return KI_STATUS_CRYPTO_MISUSE;
  set_pass_phrase(&settings_of(record), text, length);
  return kv_cr_test_key_store();
}

KtStatus set_iv_constant(void *record, const KtData *cell) noexcept {
  if (cell->value.n32 > 0xFF) {
    kv_cr_misuse("KiControlSet called with an initialisation-vector byte above 255.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  if (too_late()) return KI_STATUS_CRYPTO_MISUSE;
  settings_of(record).iv_constant = cell->value.n32;
  return KI_STATUS_OK;
}

const KvControlRow kControls[] = {
    // key material: the host's alone
    kv_control_host_only(KV_CONTROL_RULES(KI_CONTROL_CRYPTO_SEED, KI_TYPE_NAT32, nullptr, set_seed)),
    kv_control_host_only(KV_CONTROL_RULES(KI_CONTROL_CRYPTO_PASS_PHRASE, KI_TYPE_STRING, nullptr, set_pass_phrase_rule)),
    kv_control_host_only(KV_CONTROL_RULES(KI_CONTROL_CRYPTO_IV_CONSTANT, KI_TYPE_NAT32, nullptr, set_iv_constant)),
};

const KvControlTable kControlTable = {
    .rows = kControls,
    .record = module_record,
    .unknown = KI_STATUS_UNKNOWN_ID,
    .read_only = KI_STATUS_UNKNOWN_ID,
};

// ---- functions: the call-back table and the bytecode bindings ----
// Every call-back is get only; the entry is offered to bytecode alone.

const KvFunctionRow kFunctions[] = {
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_BASE64_ENCODE, KiBase64Encode),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_BASE64_DECODE, KiBase64Decode),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_RANDOM_SELECT_ALG, KvCryptoRandomSelectAlg),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_GENERATE_KEY_DATA, KvCryptoGenerateKeyData),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_GENERATE_INIT_VECTOR, KvCryptoGenerateInitVector),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_GENERATE_KEY, KvCryptoGenerateKey),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_ADD_KEY, KvCryptoAddKey),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_DELETE_KEY, KvCryptoDeleteKey),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_GET_KEY, KvCryptoGetKey),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_GET_KEY_ID, KvCryptoGetKeyId),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_GET_KEY_NAME, KvCryptoGetKeyName),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_GET_ALG_ID, KvCryptoGetAlgId),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_GET_ALG_NAME, KvCryptoGetAlgName),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_GET_ALG_KEY_SIZE, KvCryptoGetAlgKeySize),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_CREATE, KvEncoderCreate),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_DESTROY, KvEncoderDestroy),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_GET_ALG_ID, KvEncoderGetAlgId),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_START, KvEncoderStart),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_SET_INIT_VECTOR, KvEncoderSetInitVector),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_GET_OUTPUT_SIZE, KvEncoderGetOutputSize),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_PART, KvEncoderProcessPart),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_ALL, KvEncoderProcessAll),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_MEM, KvEncoderProcessMem),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_TEXT, KvEncoderProcessText),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_BYTE, KvEncoderProcessByte),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_SHA512_CREATE, KvSha512Create),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_SHA512_DESTROY, KvSha512Destroy),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_SHA512_INITIALISE, KvSha512Initialise),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_SHA512_PROCESS_PART, KvSha512ProcessPart),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_SHA512_PROCESS_ALL, KvSha512ProcessAll),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_SHA512_GET_DIGEST, KvSha512GetDigest),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_RANDOM_CREATE, KvSecureRandomGeneratorCreate),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_RANDOM_INITIALISE, KvSecureRandomGeneratorInitialise),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_RANDOM_DESTROY, KvSecureRandomGeneratorDestroy),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_RANDOM_COPY, KvSecureRandomGeneratorCopy),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_RANDOM_NAT32, KvSecureRandomGeneratorNat32),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_MD5_CREATE, KvMd5Create),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_MD5_DESTROY, KvMd5Destroy),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_MD5_INITIALISE, KvMd5Initialise),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_MD5_PROCESS_PART, KvMd5ProcessPart),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_MD5_PROCESS_ALL, KvMd5ProcessAll),
    KV_FUNCTION(KI_CALL_BACK_CRYPTO_MD5_GET_DIGEST, KvMd5GetDigest),
    KV_FUNCTION(0, KiEntryCrypto),
};

// Nothing here can be replaced: sets and unknown ids alike are bad arguments.
const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
};

// Registers the bindings once; without the machine nothing is registered
// and the next update asks again.
KtStatus crypto_update() noexcept {
  if (!g_module) return KI_STATUS_OK;
  return kv_functions_register_once(g_module->bindings_registered, kFunctions);
}

const KtModuleDescriptor kCryptoModule = {
    .id = KI_MODULE_CRYPTO, .name = "kicrypto", .banner = KV_CR_BANNER, .version = kVersion, .build_time = kBuildTime,
    .control_set = kv_control_set_from<kControlTable>, .control_get = kv_control_get_from<kControlTable>,
    .initialise = crypto_initialise, .terminate = crypto_terminate, .update = crypto_update,
    .call_back = kv_call_back_from<kCallBacks>,
};

}  // namespace

// ---- shared with the module's topics ----

void kv_cr_misuse(const char *text) noexcept {
  KiDiagnosticBegin(KI_SEVERITY_DEBUG, KI_CRYPTO_MSG_MISUSE, KI_MODULE_CRYPTO);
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

KvCryptoModule *kv_cr_module() noexcept { return g_module; }

extern "C" KtStatus KiEntryCrypto(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kCryptoModule, query, answer);
}
