/*
** The shader database module (155, "kishaddb"): its entry, state record
** (context 155, copied word for word for render threads), controls,
** call-back table, the shared change counter, the capability constraint
** type 5 and the diagnostics helper of the folder.
**
** Initialise builds the class table, the interface class and the
** placeholder prototypes "unknown"; terminate destroys every prototype and
** the data dictionary. The call-back rows hand out the unjournalled bodies;
** the binding rows bind the public names to bytecode once, at an update
** after the bytecode machine is up; the prototype archive elements are
** declared at the first update that finds the archive module. Only the call-backs of this layer are
** there, the others of the numbered range answer KI_STATUS_UNKNOWN_ID.
*/
#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "ki/constraint.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/crypto_ids.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/kva_ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/postprocess_ids.h"
#include "ki/shading_ids.h"
#include "ki/simple_tree_ids.h"
#include "ki/system_ids.h"
#include "shaderdb/shaderdb_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kBuildTime = 0x50AB8326u;

// The ids of the bound call-backs, in KvDbBound order.
constexpr KtNat32 kBoundIds[] = {
    KI_DRIVER_OP_CHECK_INTERRUPT,
    KI_CALL_BACK_POSTPROCESS_LIST_SET,
    KI_CALL_BACK_POSTPROCESS_LIST_GET,
    KI_CALL_BACK_KVA_DESTROY_UNKNOWN_DATA,
    KI_CALL_BACK_KVA_ATTRIBUTE_ADD,
    KI_CALL_BACK_KVA_ATTRIBUTE_GET,
    KI_CALL_BACK_KVA_WRITE_START_ELEMENT,
    KI_CALL_BACK_KVA_WRITE_END_ELEMENT,
    KI_CALL_BACK_KVA_WRITE_COMMENT,
    KI_CALL_BACK_KVA_READ_STACK_GET_DATA,
    KI_CALL_BACK_KVA_READ_STACK_SET_DATA,
    KI_CALL_BACK_KVA_READ_STACK_GET_PREV,
    KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTE,
    KI_CALL_BACK_KVA_READ_STACK_RETURN,
    KI_CALL_BACK_KVA_READ_STACK_GET_SUB_ELEMENTS,
    KI_CALL_BACK_KVA_READ_STACK_GET_ID,
    KI_CALL_BACK_KVA_INTERPRETER_DECLARE,
    KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE_EX,
    KI_CALL_BACK_KVA_INTERPRETER_ASSIGN_CHILD,
    KI_CALL_BACK_KVA_INTERPRETER_DEFINE_ENUMERATION,
    KI_CALL_BACK_KVA_INTERPRETER_GET,
    KI_CALL_BACK_KVA_INTERPRETER_WRITE,
    KI_CALL_BACK_KVA_DATA_TYPE_GET_TAG,
    KI_CALL_BACK_KVA_READ,
    KI_CALL_BACK_KVA_WRITE,
    KI_CALL_BACK_KVA_CREATE_DATA_SOURCE_MEMORY,
    KI_CALL_BACK_KVA_DATA_SOURCE_MEMORY_SET_BUFFER,
    KI_CALL_BACK_KVA_DATA_SOURCE_MEMORY_GET_BUFFER,
    KI_CALL_BACK_KVA_DESTROY_DATA_SOURCE,
    KI_CALL_BACK_KVA_ELEMENT_WRITER_GET_FLAGS,
    KI_CALL_BACK_KVA_OBJECT_DESTROY,
    KI_CALL_BACK_CRYPTO_BASE64_ENCODE,
    KI_CALL_BACK_CRYPTO_BASE64_DECODE,
    KI_CALL_BACK_SIMPLE_TREE_PRE_TONE,
    KI_CALL_BACK_SIMPLE_TREE_POST_TONE,
    KI_CALL_BACK_SHADING_BACKGROUND_GET,
    KI_CALL_BACK_SHADING_BACKGROUND_SET,
    KI_CALL_BACK_SHADING_TONE_LIST_GET,
    KI_CALL_BACK_SHADING_TONE_LIST_SET,
    KI_CALL_BACK_SHADING_SHADER_REFERENCE_CREATE,
    KI_CALL_BACK_SHADING_SHADER_REFERENCE_DESTROY,
    KI_CALL_BACK_SHADING_GENERIC_LIGHT_CREATE,
    KI_CALL_BACK_SHADING_GENERIC_LIGHT_DESTROY,
    KI_CALL_BACK_SHADING_LIGHT_DESTROY_SHADOW,
    KI_CALL_BACK_SHADING_LIGHT_SET_METHOD,
    KI_CALL_BACK_SHADING_GET_GLOBALS,
    KI_CALL_BACK_SHADING_EXECUTE,
};
// Only the number of ids is checked. An id put in the wrong place still compiles and binds another
// module's function to that KvDbBound value, so the two lists must be edited in step.
static_assert(std::size(kBoundIds) == KV_DB_BOUND_COUNT, "one id per bound call-back");

// Run by initialise, update and every copy: the status word and the
// call-backs of other modules, which may have come or gone since.
KtStatus refresh(KvDbState *s) noexcept {
  KtData cell{};
  // When the control cannot be read, the pointer found earlier is kept. The word belongs to the
  // system; only its address is held here.
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell) == KI_STATUS_OK)
    s->global_status = static_cast<KtStatus *>(cell.value.ptr);
  // Every entry is stored anew, null included, so a function of a module that has gone is dropped.
  // The stores are atomic because another thread may read an entry at the same moment; relaxed
  // order is enough, as each pointer stands alone.
  for (KtNat32 i = 0; i < KV_DB_BOUND_COUNT; ++i)
    std::atomic_ref<void *>(s->bound[i]).store(KiCallBackGet(kBoundIds[i]), std::memory_order_relaxed);
  return KI_STATUS_OK;
}

// A render thread's copy shares classes, prototypes and the change counter
// with its source, but owns its strings: setting the set-up image path on
// the copy must not free the main thread's.
KtStatus context_copy(void *source, void **slot) noexcept {
  auto *copy = static_cast<KvDbState *>(KiAllocate(sizeof(KvDbState)));
  if (!copy) return KI_STATUS_NO_MEMORY;
  // The source's thread may be counting meanwhile: its counters are read
  // whole, the rest byte for byte.
  auto *from = static_cast<KvDbState *>(source);
  // The record is copied in two pieces around the counters: the bytes before serial and those from
  // change_counter on. A field placed between these two offsets is in neither piece and needs its
  // own line, as serial and shader_time have.
  constexpr size_t kCounters = offsetof(KvDbState, serial), kAfter = offsetof(KvDbState, change_counter);
  // Guards the gap left by the two copies: shader_time must end before the second piece begins, or
  // its bytes would be read without the atomic load.
  static_assert(offsetof(KvDbState, shader_time) + sizeof(KtNat32) <= kAfter);
  std::memcpy(copy, from, kCounters);
  std::memcpy(reinterpret_cast<char *>(copy) + kAfter, reinterpret_cast<const char *>(from) + kAfter,
              sizeof(KvDbState) - kAfter);
  // Serial and shader_time belong to each context and only start from the source's values. The
  // shared counter is different: its address is copied, so source and copy count in the same word.
  copy->serial = kv_db_counter(from->serial).load(std::memory_order_relaxed);
  copy->shader_time = kv_db_counter(from->shader_time).load(std::memory_order_relaxed);
  copy->is_copy = true;
  // The copied pointer still leads to the source's list. Left in place, context_delete would free
  // it under the source.
  copy->compare_list = nullptr;  // each context compares into its own list
  copy->compare_capacity = 0;
  const char *path = static_cast<const KvDbState *>(source)->setup_image_path;
  // Until this succeeds the copy holds the source's path pointer. On failure therefore only the
  // record is freed, never the path, and the slot is not written.
  if (path && !(copy->setup_image_path = kv_db_text_copy(path))) {
    KiDeallocate(copy);
    return KI_STATUS_NO_MEMORY;
  }
  *slot = copy;
  return refresh(copy);
}

KtStatus context_delete(void *context) noexcept {
  if (!context) return KI_STATUS_OK;  // a copy that failed before its record was made
  // Only what a copy owns is freed: its path, its compare list and the record. Classes, prototypes
  // and the change counters are shared with the source and stay until db_terminate.
  KiDeallocate(static_cast<KvDbState *>(context)->setup_image_path);
  KiDeallocate(static_cast<KvDbState *>(context)->compare_list);
  KiDeallocate(context);
  return KI_STATUS_OK;
}

KtStatus context_update(void *) noexcept { return KI_STATUS_OK; }

// Declared ahead because db_initialise calls it to undo a start that failed halfway.
KtStatus db_terminate() noexcept;

KtStatus db_initialise() noexcept {
  // A second start finds the record and changes nothing, so the counters and classes already in
  // use survive.
  if (kv_db_state()) return KI_STATUS_OK;
  auto *s = static_cast<KvDbState *>(KiAllocate(sizeof(KvDbState)));
  if (!s) return KI_STATUS_NO_MEMORY;
  // Whatever is not set below starts as zero or null. The clean-up paths and the flag for the
  // bytecode bindings count on that.
  std::memset(s, 0, sizeof *s);
  s->warning_level = 15;
  s->serial = 1;
  s->shader_time = 1;
  s->engine_version = KV_DB_DEFAULT_ENGINE_VERSION;
  s->ui_setup = 2;
  // Both words are allocated apart from the record, so that a render thread's copy, which takes
  // over the pointers, sees the same counts.
  s->change_counter = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32)));
  s->all_changed = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32)));
  KtStatus status = s->change_counter && s->all_changed ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  // The first change takes the stamp 3, since kv_db_record_change adds one before it stamps.
  if (s->change_counter) *s->change_counter = 2;
  if (s->all_changed) *s->all_changed = 0;  // below every stamp: nothing marked yet
  // Registered before the class table is built, because kv_db_state finds the record only through
  // its context. The functions called below and db_terminate reach it that way.
  status |= KiContextRegister(KI_MODULE_SHADERDB, s, context_copy, context_delete, context_update);
  if (KI_FAILED(status)) {
    KiDeallocate(s->change_counter);
    KiDeallocate(s->all_changed);
    KiDeallocate(s);
    return status;
  }
  // From here results are joined with |= and tested once at the end, so a failing step does not
  // stop the later ones and each must cope with what the earlier ones left.
  status |= refresh(s);
  kv_db_setup_reset(&s->setup.fallback);
  status |= kv_db_define_capability_constraint();
  status |= kv_db_classes_initialise(s);
  // Needs the class table, so it comes after kv_db_classes_initialise.
  status |= KiShaderClassCreate(KI_SHADER_CLASS_INTERFACE, "interface");
  if (KI_FAILED(status)) db_terminate();  // nothing stops a module whose start failed
  return status;
}

KtStatus db_terminate() noexcept {
  KvDbState *s = kv_db_state();
  if (!s) return KI_STATUS_OK;
  // The prototypes go before the data dictionary, since they leave their standard definitions to
  // it. The other way round, destroying a prototype would read the flags of freed definitions.
  KtStatus status = kv_db_classes_terminate(s);
  kv_db_dictionary_terminate(s);
  if (s->current) status |= kv_db_shader_prototype_destroy(s->current);  // a registration left open
  KiDeallocate(s->setup_image_path);
  KiDeallocate(s->compare_list);
  KiDeallocate(s->change_counter);
  KiDeallocate(s->all_changed);
  // The context stays registered until the work above is done, because that work may look up the
  // record through kv_db_state. The record itself is freed last.
  KiContextUnregister(KI_MODULE_SHADERDB);
  KiDeallocate(s);
  return status;
}

// ---- controls ----
// The sets take the value word without testing the cell's type (the
// image path, a text, only a text).

KtStatus set_warning_level(void *record, const KtData *cell) noexcept {
  // Levels 0 to 63 are taken. 64 and above are refused with a warning and the old level stays.
  if (cell->value.n32 >= 64) return KI_STATUS_WARNING | KI_STATUS_FAIL;
  static_cast<KvDbState *>(record)->warning_level = cell->value.n32;
  return KI_STATUS_OK;
}

KtStatus set_engine_version(void *record, const KtData *cell) noexcept {
  return kv_db_set_engine_version(static_cast<KvDbState *>(record), cell->value.n32);
}

KtStatus set_image_path(void *record, const KtData *cell) noexcept {
  auto *s = static_cast<KvDbState *>(record);
  char *copy = nullptr;
  // The copy is made before the old path is freed. That keeps the old path when memory runs out,
  // and it lets a caller pass in the very pointer it read from this control. A null text clears
  // the path.
  if (cell->value.str && !(copy = kv_db_text_copy(cell->value.str))) return KI_STATUS_NO_MEMORY;
  KiDeallocate(s->setup_image_path);
  s->setup_image_path = copy;
  return KI_STATUS_OK;
}

// The control table is constant while the record comes and goes with the module, so the table
// holds this function and not an address. It answers null before the start and after the end.
void *state_record() noexcept { return kv_db_state(); }

// A control whose change has a side condition names its own set function here; the plain fields
// are written directly. A field that owns memory, such as the image path, must not become a plain
// row, or a set would store the caller's pointer and lose the old text.
const KvControlRow kControlRows[] = {
    KV_CONTROL_RULE_SET(KI_CONTROL_SHADERDB_WARNING_LEVEL, KI_TYPE_BITFIELD, KvDbState, warning_level,
                        set_warning_level),
    KV_CONTROL_RULE_SET(KI_CONTROL_SHADERDB_ENGINE_VERSION, KI_TYPE_ENUM, KvDbState, engine_version,
                        set_engine_version),
    KV_CONTROL_READ_ONLY(KI_CONTROL_SHADERDB_UI_SETUP, KI_TYPE_BITFIELD, KvDbState, ui_setup),
    // the protection of sealed arguments: the host's alone
    kv_control_host_only(KV_CONTROL_FIELD(KI_CONTROL_SHADERDB_ALLOW_SEALED, KI_TYPE_BOOLEAN, KvDbState, allow_sealed)),
    kv_control_host_only(KV_CONTROL_FIELD(KI_CONTROL_SHADERDB_HIDE_SEALED, KI_TYPE_BOOLEAN, KvDbState, hide_sealed)),
    KV_CONTROL_FIELD(KI_CONTROL_SHADERDB_ISOLATE_SETUP, KI_TYPE_BOOLEAN, KvDbState, isolate_setup),
    KV_CONTROL_FIELD(KI_CONTROL_SHADERDB_SETUP_NO_BACKGROUND, KI_TYPE_BOOLEAN, KvDbState, setup_no_background),
    KV_CONTROL_RULE_SET(KI_CONTROL_SHADERDB_SETUP_IMAGE_PATH, KI_TYPE_STRING, KvDbState, setup_image_path,
                        set_image_path),
};

// Writing the read-only control answers KI_STATUS_NOT_SUPPORTED. The any_payload setting goes with
// the set functions above, which take the value word without looking at its type.
const KvControlTable kControls = {
    .rows = kControlRows,
    .record = state_record,
    .read_only = KI_STATUS_NOT_SUPPORTED,
    .any_payload = true,
};


// ---- the function table: call-backs and bytecode bindings ----

// Call-backs hand out the bodies: a caller through a call-back is not journalled.
const KvFunctionRow kCallBackRows[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_GET_SHADER_DATA, KvShaderGetData),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_CURRENT_PROTO, KvShaderGetCurrentProto),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_EXISTS, KvShaderExists),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_ADD_CAPABILITY, KvShaderPrototypeAddCapability),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_HAS_CAPABILITY, KiShaderHasCapability),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_DICTIONARY_DESTROY, KiDataDictionaryDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_DICTIONARY_ADD, KiDataDictionaryAdd),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_DICTIONARY_FIND_HISTORY, KiDataDictionaryFindHistory),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_DICTIONARY_FIND, KiDataDictionaryFindDefinition),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_DICTIONARY_GET, KiDataDictionaryGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_GET_FLAGS, db_ShaderGetFlags),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_ENQUIRE, db_ShaderEnquire),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_POSTRENDER, KiShaderPostrender),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PRERENDER, db_ShaderPrerender),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_RESET, db_ShaderReset),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_COPY, db_ShaderCopy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_DESTROY, db_ShaderDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_CREATE, db_ShaderCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_GET_ARG, db_ShaderGetArg),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_SET_ARG, db_ShaderSetArg),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_GET_PREDEFINED_ARG, db_ShaderGetPredefinedArg),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_EXECUTE_ENTRY, KiShaderExecuteEntry),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_DECREMENT_REFERENCE_COUNT, KiShaderDecrementReferenceCount),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_INCREMENT_REFERENCE_COUNT, KiShaderIncrementReferenceCount),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_GET_ENTRY, db_ShaderGetEntry),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_SET_ENTRY, db_ShaderSetEntry),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_GET_GLOBAL_USE, db_ShaderGetGlobalUse),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_SET_GLOBAL_USE, db_ShaderSetGlobalUse),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_USE_GLOBAL, db_ShaderUseGlobal),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_GET_SHADER_PROTOTYPE, db_ShaderGetShaderPrototype),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_ARG_FIND_FROM_NAME, db_ShaderArgFindFromName),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PARAMETER_ENQUIRE, db_ShaderParameterEnquire),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_GET_PROTOTYPES, db_ShaderGetPrototypes),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_CLASS_CREATE, KiShaderClassCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PROTOTYPE_COMMIT, db_ShaderPrototypeCommit),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PROTOTYPE_CREATE_INSTANCE, db_ShaderPrototypeCreateInstance),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PROTOTYPE_DESTROY_INSTANCE, db_ShaderPrototypeDestroyInstance),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PROTOTYPE_REGISTER, db_ShaderPrototypeRegister),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PROTOTYPE_UNREGISTER, db_ShaderPrototypeUnregister),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PROTOTYPE_SET_ARG, db_ShaderPrototypeSetArg),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PROTOTYPE_GET_ARG, db_ShaderPrototypeGetArg),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PROTOTYPE_CREATE, db_ShaderPrototypeCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PROTOTYPE_GET_LATEST_VERSION, KvShaderPrototypeGetLatestVersion),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PROTOTYPE_OVERRIDE, db_ShaderPrototypeOverride),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PROTOTYPE_ENQUIRE, db_ShaderPrototypeEnquire),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PROTOTYPE_FIND_FROM_NAME, db_ShaderPrototypeFindFromName),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_ARG_SEAL, db_ShaderArgSeal),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PROTOTYPE_HIDE, db_ShaderPrototypeHide),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PROTOTYPE_UNHIDE, db_ShaderPrototypeUnhide),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_PROTOTYPE_IS_HIDDEN, db_ShaderPrototypeIsHidden),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_GET_ARG_FLAGS, db_ShaderGetArgFlags),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADERDB_SET_ARG_FLAGS, db_ShaderSetArgFlags),
};

// The names bound to bytecode, in registration order; the public functions,
// journalled where they journal.
const KvFunctionRow kBindings[] = {
    KV_FUNCTION(0, KiDataDictionaryDestroy),
    KV_FUNCTION(0, KiDataDictionaryAdd),
    KV_FUNCTION(0, KiDataDictionaryFindHistory),
    KV_FUNCTION(0, KiDataDictionaryFindDefinition),
    KV_FUNCTION(0, KiDataDictionaryGet),
    KV_FUNCTION(0, KiShaderHasCapability),
    KV_FUNCTION(0, KiShaderGetData),
    KV_FUNCTION(0, KiMaterialImport),
    KV_FUNCTION(0, KiMaterialExport),
    KV_FUNCTION(0, KiShaderImport),
    KV_FUNCTION(0, KiShaderExport),
    KV_FUNCTION(0, KiShaderImportSealed),
    KV_FUNCTION(0, KiShaderExportSealed),
    KV_FUNCTION(0, KiShaderArgIsSealed),
    KV_FUNCTION(0, KiShaderArgSeal),
    KV_FUNCTION(0, KiShaderIsSealed),
    KV_FUNCTION(0, KiShaderSeal),
    KV_FUNCTION(0, KiShaderIsProtected),
    KV_FUNCTION(0, KiShaderUnProtect),
    KV_FUNCTION(0, KiShaderProtect),
    KV_FUNCTION(0, KiShaderGetFlags),
    KV_FUNCTION(0, KiShaderExecuteEntry),
    KV_FUNCTION(0, KiShaderCopy),
    KV_FUNCTION(0, KiShaderDestroy),
    KV_FUNCTION(0, KiShaderReplace),
    KV_FUNCTION(0, KiShaderCreate),
    KV_FUNCTION(0, KiShaderDecrementReferenceCount),
    KV_FUNCTION(0, KiShaderIncrementReferenceCount),
    KV_FUNCTION(0, KiShaderGetId),
    KV_FUNCTION(0, KiShaderSetId),
    KV_FUNCTION(0, KiShaderSetColour),
    KV_FUNCTION(0, KiShaderGetPredefinedArg),
    KV_FUNCTION(0, KiShaderSetPredefinedArg),
    KV_FUNCTION(0, KiShaderSetArgFlags),
    KV_FUNCTION(0, KiShaderGetArgFlags),
    KV_FUNCTION(0, KiShaderGetArgById),
    KV_FUNCTION(0, KiShaderSetArgById),
    KV_FUNCTION(0, KiShaderGetArg),
    KV_FUNCTION(0, KiShaderSetArg),
    KV_FUNCTION(0, KiShaderEnquire),
    KV_FUNCTION(0, KiShaderInverse),
    KV_FUNCTION(0, KiShaderAliasPostrender),
    KV_FUNCTION(0, KiShaderAliasPrerender),
    KV_FUNCTION(0, KiShaderPostscatter),
    KV_FUNCTION(0, KiShaderScatter),
    KV_FUNCTION(0, KiShaderScatterIntegral),
    KV_FUNCTION(0, KiShaderPrescatter),
    KV_FUNCTION(0, KiShaderPostrender),
    KV_FUNCTION(0, KiShaderPrerender),
    KV_FUNCTION(0, KiShaderReset),
    KV_FUNCTION(0, KiShaderCompare),
    KV_FUNCTION(0, KiShaderArgFindFromName),
    KV_FUNCTION(0, KiShaderPrototypeOverride),
    KV_FUNCTION(0, KiShaderPrototypeEnquire),
    KV_FUNCTION(0, KiShaderGetShaderPrototype),
    KV_FUNCTION(0, KiShaderParameterEnquire),
    KV_FUNCTION(0, KiShaderGetGlobalUse),
    KV_FUNCTION(0, KiShaderSetGlobalUse),
    KV_FUNCTION(0, KiShaderUseGlobal),
    KV_FUNCTION(0, KiShaderGetEntry),
    KV_FUNCTION(0, KiShaderSetEntry),
    KV_FUNCTION(0, KiShaderPrototypeIsHidden),
    KV_FUNCTION(0, KiShaderPrototypeUnhide),
    KV_FUNCTION(0, KiShaderPrototypeHide),
    KV_FUNCTION(0, KiShaderPrototypeCreateInterfaces),
    KV_FUNCTION(0, KiShaderPrototypeUnregister),
    KV_FUNCTION(0, KiShaderPrototypeRegister),
    KV_FUNCTION(0, KiShaderPrototypeGetArg),
    KV_FUNCTION(0, KiShaderPrototypeSetArg),
    KV_FUNCTION(0, KiShaderPrototypeGetEntryCode),
    KV_FUNCTION(0, KiShaderPrototypeSetEntryCode),
    KV_FUNCTION(0, KiShaderPrototypeDestroyInstance),
    KV_FUNCTION(0, KiShaderPrototypeCreateInstance),
    KV_FUNCTION(0, KiShaderGetPrototypes),
    KV_FUNCTION(0, KiShaderClassCreate),
    KV_FUNCTION(0, KiShaderPrototypeCommit),
    KV_FUNCTION(0, KiShaderPrototypeCreate),
    KV_FUNCTION(0, KiShaderPrototypeFindFromName),
    KV_FUNCTION(0, KiEntryShaderDatabase),
    KV_FUNCTION(0, KvShaderDataGetArgFlagsAddr),
    KV_FUNCTION(0, KvShaderDataGetShader),
    KV_FUNCTION(0, KvShaderDataMarkInvalid),
    KV_FUNCTION(0, KvShaderGetLastChangeTime),
    KV_FUNCTION(0, KvShaderHasArg),
};

// Nothing here can be replaced; the others of the numbered range have no
// function in this layer.
const KvCallBackTable kCallBacks = {
    .functions = kCallBackRows,
    .unknown = KV_DB_INVALID,
    .get_only = KV_DB_INVALID,
};

// The module has no operation numbers of its own, so every number is refused and db_process_name
// has no name to give.
KtStatus db_execute(KtNat32) noexcept { return KV_DB_INVALID; }
const char *db_process_name(KtNat32) noexcept { return nullptr; }

KtStatus db_update() noexcept {
  KvDbState *s = kv_db_state();
  if (!s) return KI_STATUS_OK;
  // Other modules may have started or stopped since the last update, so their functions are
  // fetched again before anything below uses them.
  refresh(s);
  // The fallback set-up is put back to its defaults only while no set-up is current; an active one
  // is not disturbed.
  if (!s->setup.current) kv_db_setup_reset(&s->setup.fallback);
  const KtStatus status = kv_db_update_kvaio();
  // The flag in the record remembers that the names were registered, so later updates do not
  // repeat it. The registration runs even when the archive step failed, and both results are
  // joined.
  return status | kv_functions_register_once(s->bindings_registered, kBindings);
}

// Ties the tables and functions of this module together. It must come after them, as the control
// and call-back handlers are made from kControls and kCallBacks when compiled.
const KtModuleDescriptor kShaderDatabase = {
    .id = KI_MODULE_SHADERDB, .name = "kishaddb", .build_time = kBuildTime,
    .control_set = kv_control_set_from<kControls>, .control_get = kv_control_get_from<kControls>,
    .initialise = db_initialise, .execute = db_execute, .terminate = db_terminate, .update = db_update,
    .call_back = kv_call_back_strict_from<kCallBacks>, .process_name = db_process_name,
};

// Constraint type 5: a null shader passes; any other must carry every listed capability.
KtStatus capability_check(KtParamConstraint constraint, const KtData *value, KtBoolean *ok) noexcept {
  // Two answers leave this function: the status says whether the check could be made, ok whether
  // the shader passes. Since ok is set to false at once, every early return below refuses the
  // shader.
  if (!ok) return KV_DB_INVALID;
  *ok = KI_FALSE;
  if (!value) return KV_DB_INVALID;
  auto shader = static_cast<KtShader>(value->value.ptr);
  if (!shader) {
    *ok = KI_TRUE;
    return KI_STATUS_OK;
  }
  // The type is cloned from the enumeration type, so the listed capabilities are kept as its
  // items, and their number and values are asked for like those of an enumeration.
  KtData count{}, values{};
  if (KiParamConstraintEnquire(constraint, KI_PARAM_CONSTRAINT_ITEM_COUNT, &count) != KI_STATUS_OK ||
      KiParamConstraintEnquire(constraint, KI_PARAM_CONSTRAINT_ITEM_VALUES, &values) != KI_STATUS_OK)
    return KV_DB_INVALID;
  const auto *listed = static_cast<const KtNat32 *>(values.value.ptr);
  // The first capability that is missing ends the check: with two listed and one carried, ok stays
  // false and the status is OK. An empty list never enters the loop, so any shader passes.
  for (KtNat32 i = 0; i < count.value.n32; ++i) {
    KtBoolean has = KI_FALSE;
    if (!listed || KiShaderHasCapability(shader, listed[i], &has) != KI_STATUS_OK || !has) return KI_STATUS_OK;
  }
  *ok = KI_TRUE;
  return KI_STATUS_OK;
}

}  // namespace

// Looked up on each call and not kept, because a render thread has its own copy. The result is
// null before the module's start and after its end, so callers test it.
KvDbState *kv_db_state() noexcept { return static_cast<KvDbState *>(KiContext(KI_MODULE_SHADERDB)); }

void *kv_db_bound_fetch(KvDbState *s, KvDbBound which) noexcept {
  // Looks one function up at once, for a caller that cannot wait for the next update. The array
  // index is the KvDbBound value, as in refresh.
  void *f = KiCallBackGet(kBoundIds[which]);
  // Only a function that was found is stored. Unlike refresh, a miss leaves the entry as it was
  // and just answers null.
  if (f) std::atomic_ref<void *>(s->bound[which]).store(f, std::memory_order_relaxed);
  return f;
}

KtStatus kv_db_check_interrupt() noexcept {
  KvDbState *s = kv_db_state();
  auto check = kv_db_bound<KtStatus (*)()>(KV_DB_BOUND_CHECK_INTERRUPT);
  // With no interrupt function bound there is nothing to ask, so work goes on as if not
  // interrupted. Any non-zero answer counts as an interrupt.
  if (!check || !check()) return KI_STATUS_OK;
  // The bit is added in one atomic step, so status bits set by another thread at the same moment
  // are not lost. The caller gets the interrupt as a return value even when the status word is
  // unknown.
  if (s->global_status) std::atomic_ref<KtStatus>(*s->global_status).fetch_or(KI_DRIVER_INTERRUPTED);
  return KI_DRIVER_INTERRUPTED;
}

void kv_db_report(KtStatus status, KtInt32 number, std::initializer_list<KvDbArg> args) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_SHADERDB);
  // The arguments are sent in list order between begin and end, and the message takes them by
  // position. A call must therefore list them in the order and with the kinds its message number
  // expects.
  for (const KvDbArg &a : args) switch (a.kind) {
      case KvDbArg::kInt: KiDiagnosticInt32(a.i); break;
      case KvDbArg::kNat: KiDiagnosticNat32(a.n); break;
      // A null text is sent as "(null)", so callers may pass on a name that was never given, as
      // kv_db_proto_use_global does.
      case KvDbArg::kText: KiDiagnosticString(a.s ? a.s : "(null)"); break;
      case KvDbArg::kPtr: KiDiagnosticGenericPtr(a.p); break;
    }
  KiDiagnosticEnd();
}

char *kv_db_text_copy(const char *text) noexcept {
  // Null comes back both for a null text and when memory runs out. A caller for whom these differ
  // tests the text first, as context_copy and set_image_path do.
  if (!text) return nullptr;
  // The count includes the closing zero, so an empty text still takes one byte and gives a real
  // copy, not null.
  const size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(KiAllocate(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// The constraint registry is made anew with system services, so each
// start of the engine defines the type once.
KtStatus kv_db_define_capability_constraint() noexcept {
  // A type is defined in three steps: clone, set the functions, commit. Each step runs only when
  // the one before succeeded, so a failed clone never leads to a function being set or a type
  // being committed.
  KtStatus status = KiParamConstraintTypeClone(KI_CONSTRAINT_TYPE_CAPABILITY, KI_CONSTRAINT_TYPE_ENUMERATION);
  if (status == KI_STATUS_OK)
    status = KiParamConstraintTypeSetFunc(KI_PARAM_CONSTRAINT_OP_CHECK, reinterpret_cast<KtFunc>(&capability_check));
  if (status == KI_STATUS_OK) status = KiParamConstraintTypeCommit();
  return status;
}

void kv_db_record_change(KtShader shader) noexcept {
  KvDbState *s = kv_db_state();
  KtShaderData *d = kv_db_shader_data(shader);
  // A shader without data has nowhere to keep a stamp, and the counter is then left alone.
  if (!s || !s->change_counter || !d) return;
  // fetch_add gives the value before the addition, hence the + 1: with the counter at 2 the shader
  // gets 3 and the counter holds 3. The counter is shared by all render threads, and the atomic
  // step keeps two changes from getting the same stamp.
  d->last_change = std::atomic_ref<KtNat32>(*s->change_counter).fetch_add(1) + 1;
}

// One stamp stands for a change to every instance: an instance reset
// before it (its last reset below the stamp) runs its uniforms again.
extern "C" void KvShaderMarkAllInvalid(void) noexcept {
  KvDbState *s = kv_db_state();
  if (!s || !s->change_counter || !s->all_changed) return;
  // The stamp comes from the same counter as the single changes, so it can be compared with the
  // reset times of the instances. No instance is visited; the cost is the same for one shader or
  // thousands.
  const KtNat32 stamp = std::atomic_ref<KtNat32>(*s->change_counter).fetch_add(1) + 1;
  std::atomic_ref<KtNat32>(*s->all_changed).store(stamp);
}

bool kv_db_marked_by_all(const KtShaderData *d) noexcept {
  const KvDbState *s = kv_db_state();
  // The comparison is strict: with a stamp of 10, an instance last reset at 9 is due and one reset
  // at 10 is not. Before the first mark the word is 0, and no unsigned reset time lies below that.
  return s && s->all_changed && d->last_reset < std::atomic_ref<KtNat32>(*s->all_changed).load();
}

extern "C" KtStatus db_EntryShaderDatabase(KtNat32 query, KtData *answer) noexcept {
  // Every query about the module is answered from its descriptor, so a new handler has to be
  // entered there to be reachable.
  return kv_ss_module_answer(kShaderDatabase, query, answer);
}
