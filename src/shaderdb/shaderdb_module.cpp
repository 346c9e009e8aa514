/*
** The shader database module (155, "kishaddb"): its entry, state record
** (context 155, copied word for word for render threads), controls,
** call-back table, the shared change counter, the capability constraint
** type 5 and the diagnostics helper of the folder.
**
** Initialise builds the class table, the interface class 0x8C0001 and the
** placeholder prototypes "unknown"; terminate destroys every prototype and
** the data dictionary. Only the call-backs of this layer are answered; the
** others of the table have no function here and answer 18.
*/
#include <atomic>
#include <cstring>

#include "ki/constraint.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/system_ids.h"
#include "shaderdb/shaderdb_private.h"
#include "system/kit/module_descriptor.h"
#include "system/kit/vm_binding.h"

namespace {

constexpr KtNat32 kBuildTime = 0x50AB8326u;

KtStatus refresh(KvDbState *s) noexcept {
  KtData cell{};
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell) == KI_STATUS_OK)
    s->global_status = static_cast<KtStatus *>(cell.value.ptr);
  return KI_STATUS_OK;
}

// A render thread's copy shares every pointer with its source.
KtStatus context_copy(void *source, void **slot) noexcept {
  auto *copy = static_cast<KvDbState *>(KiAllocate(sizeof(KvDbState)));
  if (!copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, source, sizeof(KvDbState));
  copy->is_copy = true;
  *slot = copy;
  return refresh(copy);
}

KtStatus context_delete(void *context) noexcept {
  KiDeallocate(context);
  return KI_STATUS_OK;
}

KtStatus context_update(void *) noexcept { return KI_STATUS_OK; }

KtStatus db_initialise() noexcept {
  if (kv_db_state()) return KI_STATUS_OK;
  auto *s = static_cast<KvDbState *>(KiAllocate(sizeof(KvDbState)));
  if (!s) return KI_STATUS_NO_MEMORY;
  std::memset(s, 0, sizeof *s);
  s->warning_level = 15;
  s->serial = 1;
  s->shader_time = 1;
  s->engine_version = KV_DB_DEFAULT_ENGINE_VERSION;
  s->ui_setup = 2;
  s->change_counter = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32)));
  KtStatus status = s->change_counter ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  if (s->change_counter) *s->change_counter = 2;
  status |= KiContextRegister(KI_MODULE_SHADERDB, s, context_copy, context_delete, context_update);
  if (KI_FAILED(status)) {
    KiDeallocate(s->change_counter);
    KiDeallocate(s);
    return status;
  }
  status |= refresh(s);
  status |= kv_db_define_capability_constraint();
  status |= kv_db_classes_initialise(s);
  status |= KiShaderClassCreate(KI_SHADER_CLASS_INTERFACE, "interface");
  status |= kv_db_register_placeholders();
  return status;
}

KtStatus db_terminate() noexcept {
  KvDbState *s = kv_db_state();
  if (!s) return KI_STATUS_OK;
  KtStatus status = kv_db_classes_terminate(s);
  kv_db_dictionary_terminate(s);
  if (s->current) status |= kv_db_prototype_destroy(s->current);  // a registration left open
  KiDeallocate(s->setup_image_path);
  KiDeallocate(s->change_counter);
  KiContextUnregister(KI_MODULE_SHADERDB);
  KiDeallocate(s);
  return status;
}

// ---- controls ----

KtStatus db_control_get(KtNat32 control, KtData *cell) noexcept {
  KvDbState *s = kv_db_state();
  if (!s || !cell) return KI_STATUS_BAD_ARGUMENT;
  switch (control) {
    case KI_CONTROL_SHADERDB_WARNING_LEVEL: kv_db_cell(cell, KI_TYPE_BITFIELD, s->warning_level); return 0;
    case KI_CONTROL_SHADERDB_ENGINE_VERSION: kv_db_cell(cell, KI_TYPE_ENUM, s->engine_version); return 0;
    case KI_CONTROL_SHADERDB_UI_SETUP: kv_db_cell(cell, KI_TYPE_BITFIELD, s->ui_setup); return 0;
    case KI_CONTROL_SHADERDB_ALLOW_SEALED: kv_db_cell(cell, KI_TYPE_BOOLEAN, s->allow_sealed); return 0;
    case KI_CONTROL_SHADERDB_HIDE_SEALED: kv_db_cell(cell, KI_TYPE_BOOLEAN, s->hide_sealed); return 0;
    case KI_CONTROL_SHADERDB_ISOLATE_SETUP: kv_db_cell(cell, KI_TYPE_BOOLEAN, s->isolate_setup); return 0;
    case KI_CONTROL_SHADERDB_SETUP_NO_BACKGROUND:
      kv_db_cell(cell, KI_TYPE_BOOLEAN, s->setup_no_background);
      return 0;
    case KI_CONTROL_SHADERDB_SETUP_IMAGE_PATH:
      kv_db_cell_ptr(cell, KI_TYPE_STRING, s->setup_image_path);
      return 0;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

// The set functions take the value word without testing the cell's type.
KtStatus db_control_set(KtNat32 control, KtData *cell) noexcept {
  KvDbState *s = kv_db_state();
  if (!s || !cell) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 word = cell->value.n32;
  switch (control) {
    case KI_CONTROL_SHADERDB_WARNING_LEVEL:
      if (word >= 64) return 0x20000002u;
      s->warning_level = word;
      return 0;
    case KI_CONTROL_SHADERDB_ENGINE_VERSION: return kv_db_set_engine_version(s, word);
    case KI_CONTROL_SHADERDB_UI_SETUP: return KI_STATUS_NOT_SUPPORTED;
    case KI_CONTROL_SHADERDB_ALLOW_SEALED: s->allow_sealed = word; return 0;
    case KI_CONTROL_SHADERDB_HIDE_SEALED: s->hide_sealed = word; return 0;
    case KI_CONTROL_SHADERDB_ISOLATE_SETUP: s->isolate_setup = word; return 0;
    case KI_CONTROL_SHADERDB_SETUP_NO_BACKGROUND: s->setup_no_background = word; return 0;
    case KI_CONTROL_SHADERDB_SETUP_IMAGE_PATH: {
      char *copy = nullptr;
      if (cell->value.str && !(copy = kv_db_text_copy(cell->value.str))) return KI_STATUS_NO_MEMORY;
      KiDeallocate(s->setup_image_path);
      s->setup_image_path = copy;
      return 0;
    }
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

// ---- call-backs ----

struct CallBack {
  KtNat32 id;
  void *function;
};

template <class F>
void *fn(F f) noexcept {
  return reinterpret_cast<void *>(f);
}

const CallBack *call_backs() noexcept {
  static const CallBack table[] = {
      {KI_CALL_BACK_SHADERDB_GET_SHADER_DATA, fn(&KvShaderGetData)},
      {KI_CALL_BACK_SHADERDB_CURRENT_PROTO, fn(&KvShaderGetCurrentProto)},
      {KI_CALL_BACK_SHADERDB_EXISTS, fn(&KvShaderExists)},
      {KI_CALL_BACK_SHADERDB_ADD_CAPABILITY, fn(&KvShaderPrototypeAddCapability)},
      {KI_CALL_BACK_SHADERDB_HAS_CAPABILITY, fn(&KiShaderHasCapability)},
      {KI_CALL_BACK_SHADERDB_DICTIONARY_DESTROY, fn(&KiDataDictionaryDestroy)},
      {KI_CALL_BACK_SHADERDB_DICTIONARY_ADD, fn(&KiDataDictionaryAdd)},
      {KI_CALL_BACK_SHADERDB_DICTIONARY_FIND_HISTORY, fn(&KiDataDictionaryFindHistory)},
      {KI_CALL_BACK_SHADERDB_DICTIONARY_FIND, fn(&KiDataDictionaryFindDefinition)},
      {KI_CALL_BACK_SHADERDB_DICTIONARY_GET, fn(&KiDataDictionaryGet)},
      {0x9B0408u, fn(&KiShaderGetFlags)},
      {0x9B0409u, fn(&KiShaderEnquire)},
      {0x9B040Eu, fn(&KiShaderPostrender)},
      {0x9B040Fu, fn(&KiShaderPrerender)},
      {0x9B0410u, fn(&KiShaderReset)},
      {0x9B0412u, fn(&KiShaderCopy)},
      {0x9B0413u, fn(&KiShaderDestroy)},
      {0x9B0415u, fn(&KiShaderCreate)},
      {0x9B0418u, fn(&KiShaderGetArg)},
      {0x9B0419u, fn(&KiShaderSetArg)},
      {0x9B041Du, fn(&KiShaderExecuteEntry)},
      {0x9B042Au, fn(&KiShaderDecrementReferenceCount)},
      {0x9B042Bu, fn(&KiShaderIncrementReferenceCount)},
      {0x9B042Cu, fn(&KiShaderGetEntry)},
      {0x9B042Du, fn(&KiShaderSetEntry)},
      {0x9B042Eu, fn(&KiShaderGetGlobalUse)},
      {0x9B0430u, fn(&KiShaderSetGlobalUse)},
      {0x9B0431u, fn(&KiShaderUseGlobal)},
      {0x9B0432u, fn(&KiShaderGetShaderPrototype)},
      {0x9B0433u, fn(&KiShaderArgFindFromName)},
      {0x9B0434u, fn(&KiShaderParameterEnquire)},
      {0x9B0435u, fn(&KiShaderGetPrototypes)},
      {0x9B0436u, fn(&KiShaderClassCreate)},
      {0x9B0437u, fn(&KiShaderPrototypeCommit)},
      {0x9B0438u, fn(&KiShaderPrototypeCreateInstance)},
      {0x9B0439u, fn(&KiShaderPrototypeDestroyInstance)},
      {0x9B043Au, fn(&KiShaderPrototypeRegister)},
      {0x9B043Bu, fn(&KiShaderPrototypeUnregister)},
      {0x9B043Cu, fn(&KiShaderPrototypeSetArg)},
      {0x9B043Du, fn(&KiShaderPrototypeGetArg)},
      {0x9B0440u, fn(&KiShaderPrototypeCreate)},
      {0x9B0441u, fn(&KvShaderPrototypeGetLatestVersion)},
      {0x9B0442u, fn(&KiShaderPrototypeOverride)},
      {0x9B0443u, fn(&KiShaderPrototypeEnquire)},
      {0x9B0444u, fn(&KiShaderPrototypeFindFromName)},
      {0x9B0445u, fn(&KiShaderArgSeal)},
      {0x9B0446u, fn(&KiShaderPrototypeHide)},
      {0x9B0447u, fn(&KiShaderPrototypeUnhide)},
      {0x9B0448u, fn(&KiShaderPrototypeIsHidden)},
      {0x9B0449u, fn(&KiShaderGetArgFlags)},
      {0x9B044Au, fn(&KiShaderSetArgFlags)},
      {0, nullptr},
  };
  return table;
}

KtStatus db_call_back(KtNat32 mode, KtNat32 callback, KtData *cell) noexcept {
  if (!cell || mode != KI_CALL_BACK_GET) return KV_DB_INVALID;
  for (const CallBack *c = call_backs(); c->id; ++c)
    if (c->id == callback) {
      kv_db_cell_ptr(cell, KI_TYPE_FUNC, c->function);
      return KI_STATUS_OK;
    }
  kv_db_cell_ptr(cell, KI_TYPE_NULL, nullptr);
  return KV_DB_INVALID;
}

KtStatus db_execute(KtNat32) noexcept { return KV_DB_INVALID; }
const char *db_process_name(KtNat32) noexcept { return nullptr; }

const KvVmBinding kBindings[] = {
    {"KiDataDictionaryFindDefinition", &KvVmStubFor<&KiDataDictionaryFindDefinition>::call},
    {"KiDataDictionaryGet", &KvVmStubFor<&KiDataDictionaryGet>::call},
    {"KiShaderHasCapability", &KvVmStubFor<&KiShaderHasCapability>::call},
    {"KiShaderArgIsSealed", &KvVmStubFor<&KiShaderArgIsSealed>::call},
    {"KiShaderArgSeal", &KvVmStubFor<&KiShaderArgSeal>::call},
    {"KiShaderIsSealed", &KvVmStubFor<&KiShaderIsSealed>::call},
    {"KiShaderSeal", &KvVmStubFor<&KiShaderSeal>::call},
    {"KiShaderIsProtected", &KvVmStubFor<&KiShaderIsProtected>::call},
    {"KiShaderUnProtect", &KvVmStubFor<&KiShaderUnProtect>::call},
    {"KiShaderProtect", &KvVmStubFor<&KiShaderProtect>::call},
    {"KiShaderGetFlags", &KvVmStubFor<&KiShaderGetFlags>::call},
    {"KiShaderExecuteEntry", &KvVmStubFor<&KiShaderExecuteEntry>::call},
    {"KiShaderCopy", &KvVmStubFor<&KiShaderCopy>::call},
    {"KiShaderDestroy", &KvVmStubFor<&KiShaderDestroy>::call},
    {"KiShaderCreate", &KvVmStubFor<&KiShaderCreate>::call},
    {"KiShaderDecrementReferenceCount", &KvVmStubFor<&KiShaderDecrementReferenceCount>::call},
    {"KiShaderIncrementReferenceCount", &KvVmStubFor<&KiShaderIncrementReferenceCount>::call},
    {"KiShaderSetArgFlags", &KvVmStubFor<&KiShaderSetArgFlags>::call},
    {"KiShaderGetArgFlags", &KvVmStubFor<&KiShaderGetArgFlags>::call},
    {"KiShaderGetArg", &KvVmStubFor<&KiShaderGetArg>::call},
    {"KiShaderSetArg", &KvVmStubFor<&KiShaderSetArg>::call},
    {"KiShaderEnquire", &KvVmStubFor<&KiShaderEnquire>::call},
    {"KiShaderPostrender", &KvVmStubFor<&KiShaderPostrender>::call},
    {"KiShaderPrerender", &KvVmStubFor<&KiShaderPrerender>::call},
    {"KiShaderReset", &KvVmStubFor<&KiShaderReset>::call},
    {"KiShaderArgFindFromName", &KvVmStubFor<&KiShaderArgFindFromName>::call},
    {"KiShaderPrototypeOverride", &KvVmStubFor<&KiShaderPrototypeOverride>::call},
    {"KiShaderPrototypeEnquire", &KvVmStubFor<&KiShaderPrototypeEnquire>::call},
    {"KiShaderGetShaderPrototype", &KvVmStubFor<&KiShaderGetShaderPrototype>::call},
    {"KiShaderParameterEnquire", &KvVmStubFor<&KiShaderParameterEnquire>::call},
    {"KiShaderPrototypeFindFromName", &KvVmStubFor<&KiShaderPrototypeFindFromName>::call},
    {"KiEntryShaderDatabase", &KvVmStubFor<&KiEntryShaderDatabase>::call},
};

KtStatus db_update() noexcept {
  KvDbState *s = kv_db_state();
  if (!s) return KI_STATUS_OK;
  refresh(s);
  return kv_vm_register_once(s->bindings_registered, kBindings);
}

const KtModuleDescriptor kShaderDatabase = {
    KI_MODULE_SHADERDB, "kishaddb", KV_SS_BANNER, KV_SS_VERSION, KV_SS_BUILD_TAG, kBuildTime, true,
    db_control_set, db_control_get,
    db_initialise, nullptr, db_execute, db_terminate, db_update, db_call_back,
    nullptr, nullptr, db_process_name, nullptr,
};

// Constraint type 5: a null shader passes; any other must carry every listed capability.
KtStatus capability_check(KtParamConstraint constraint, const KtData *value, KtBoolean *ok) noexcept {
  if (!ok) return KV_DB_INVALID;
  *ok = KI_FALSE;
  if (!value) return KV_DB_INVALID;
  auto shader = static_cast<KtShader>(value->value.ptr);
  if (!shader) {
    *ok = KI_TRUE;
    return KI_STATUS_OK;
  }
  KtData count{}, values{};
  if (KiParamConstraintEnquire(constraint, KI_PARAM_CONSTRAINT_ITEM_COUNT, &count) != KI_STATUS_OK ||
      KiParamConstraintEnquire(constraint, KI_PARAM_CONSTRAINT_ITEM_VALUES, &values) != KI_STATUS_OK)
    return KV_DB_INVALID;
  const auto *listed = static_cast<const KtNat32 *>(values.value.ptr);
  for (KtNat32 i = 0; i < count.value.n32; ++i) {
    KtBoolean has = KI_FALSE;
    if (!listed || KiShaderHasCapability(shader, listed[i], &has) != KI_STATUS_OK || !has) return KI_STATUS_OK;
  }
  *ok = KI_TRUE;
  return KI_STATUS_OK;
}

}  // namespace

KvDbState *kv_db_state() noexcept { return static_cast<KvDbState *>(KiContext(KI_MODULE_SHADERDB)); }

void kv_db_report(KtStatus status, KtInt32 number, std::initializer_list<KvDbArg> args) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_SHADERDB);
  for (const KvDbArg &a : args) switch (a.kind) {
      case KvDbArg::kInt: KiDiagnosticInt32(a.i); break;
      case KvDbArg::kNat: KiDiagnosticNat32(a.n); break;
      case KvDbArg::kText: KiDiagnosticString(a.s ? a.s : "(null)"); break;
      case KvDbArg::kPtr: KiDiagnosticGenericPtr(a.p); break;
    }
  KiDiagnosticEnd();
}

char *kv_db_text_copy(const char *text) noexcept {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(KiAllocate(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// The constraint registry is made anew with system services, so each
// start of the engine defines the type once.
KtStatus kv_db_define_capability_constraint() noexcept {
  KtStatus status = KiParamConstraintTypeClone(KI_CONSTRAINT_TYPE_CAPABILITY, KI_CONSTRAINT_TYPE_ENUMERATION);
  if (status == KI_STATUS_OK)
    status = KiParamConstraintTypeSetFunc(KI_PARAM_CONSTRAINT_OP_CHECK, reinterpret_cast<KtFunc>(&capability_check));
  if (status == KI_STATUS_OK) status = KiParamConstraintTypeCommit();
  return status;
}

void kv_db_record_change(KtShader shader) noexcept {
  KvDbState *s = kv_db_state();
  if (!s || !s->change_counter || !shader || !shader->data) return;
  shader->data->last_change = std::atomic_ref<KtNat32>(*s->change_counter).fetch_add(1) + 1;
}

extern "C" KtStatus KiEntryShaderDatabase(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kShaderDatabase, query, answer);
}
