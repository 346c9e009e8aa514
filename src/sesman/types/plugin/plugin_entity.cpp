/*
** The plug-in entity type: a record holding a use of a plug-in, its kept
** unknown elements, the entity flags and the switch that writes them into
** the plug-in's "KVD:flags" for as long as the "PlugInEntity" element is
** written. The variables read the plug-in's own "KVD:" arguments; the
** install action hands the plug-in to the plug-ins manager. No copy,
** update, expand, save or restore: the core's defaults serve.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write.
*/
#include "sesman/types/plugin/plugin_entity.h"

#include <cstdarg>

#include "ki/control.h"
#include "ki/journal.h"
#include "ki/kva_module.h"
#include "ki/notify.h"
#include "ki/plugin.h"
#include "ki/plugin_ids.h"
#include "ki/plugins_manager.h"
#include "ki/sesman_ids.h"
#include "ki/version.h"
#include "sesman/core/public_api.h"
#include "sesman/types/type_archive.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

constexpr KtNat32 kType = KI_ENTITY_TYPE_PLUG_IN;
constexpr KtNat32 kPlugInVar = KI_PLUGIN_ENTITY_VARIABLE, kNameVar = KI_PLUGIN_ENTITY_VAR_NAME;
constexpr KtNat32 kVersionVar = KI_PLUGIN_ENTITY_VAR_VERSION, kVersionTextVar = KI_PLUGIN_ENTITY_VAR_VERSION_TEXT;
constexpr KtNat32 kSupplierVar = KI_PLUGIN_ENTITY_VAR_SUPPLIER;
constexpr KtNat32 kFlagsVar = KI_PLUGIN_ENTITY_VAR_FLAGS, kArchiveFlagsVar = KI_PLUGIN_ENTITY_VAR_ARCHIVE_FLAGS;
constexpr KtNat32 kInstall = KI_PLUGIN_ENTITY_ACTION_INSTALL;
constexpr KtNat32 kJournal = KI_ENTITY_ID_JOURNAL;
constexpr const char *kFlagsKey = "KVD:flags";

using GetArgFunc = decltype(&KiPlugInGetArg);
using SetArgFunc = decltype(&KiPlugInSetArg);
using PlugInFunc = KtStatus (*)(KtPlugIn) noexcept;
using InstallFunc = decltype(&KiPlugInsInstallPlugIn);

KtPlugInEntityData *of(void *data) noexcept { return static_cast<KtPlugInEntityData *>(data); }
KtEntityClassRecord *plugin_class() noexcept { return kv_sn_entity_type_get_class(kType); }

void drop_use(KtPlugIn plugin) noexcept {
  if (auto destroy = plugin ? KvCallBackAs<PlugInFunc>(KI_CALL_BACK_PLUGIN_DESTROY) : nullptr) destroy(plugin);
}

KtPlugInEntityData *sn_plugin_create(KtPlugIn plugin, bool counted) noexcept {
  auto *t = kv_sn_type_data_new<KtPlugInEntityData>(plugin_class());
  if (!t) return nullptr;
  t->plugin = plugin;
  if (plugin && !counted) KvPlugInIncrementUseCount(plugin);  // no call-back serves it: named directly
  return t;
}

KtStatus get_plugin_arg(const KtPlugInEntityData *t, const char *key, KtData *out) noexcept {
  auto get = KvCallBackAs<GetArgFunc>(KI_CALL_BACK_PLUGIN_GET_ARG);
  if (!get || !t->plugin) return KI_STATUS_BAD_ARGUMENT;
  return get(t->plugin, key, nullptr, out);
}

// ---- callbacks ----

KtStatus sn_plugin_destroy(KtEntity, void *data, KtNat32) noexcept {
  KtPlugInEntityData *t = of(data);
  if (!t) return KI_STATUS_OK;
  KtStatus s = t->unknown ? kv_sn_kva_unknown_elems_handle(&t->unknown, nullptr, 1) : KtStatus(KI_STATUS_OK);
  drop_use(t->plugin);
  *t = {};
  return s | kv_sn_type_data_free(plugin_class(), t);
}

using Data = KtPlugInEntityData;

// A read of the plug-in's own "KVD:" arguments; no record reads as a bad argument.
template <const char *Key>
KtStatus read_arg(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  if (!t || !value) return KI_STATUS_BAD_ARGUMENT;
  return get_plugin_arg(t, Key, value);
}
constexpr char kNameKey[] = "KVD:name", kVersionKey[] = "KVD:version", kSupplierKey[] = "KVD:supplier";

KtStatus read_plugin(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  if (!t || !value) return KI_STATUS_BAD_ARGUMENT;
  *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->plugin);
  return KI_STATUS_OK;
}
KtStatus read_version_text(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  if (!t || !value) return KI_STATUS_BAD_ARGUMENT;
  KtData version{};
  const KtStatus read = get_plugin_arg(t, kVersionKey, &version);
  if (KI_FAILED(read)) return read;
  KtString text = nullptr;
  const KtStatus s = KiVersionToString(version.value.n32, &text);
  *value = kv_cell_pointer(KI_TYPE_STRING, text);
  return s;
}
KtStatus read_flags(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  if (!t || !value) return KI_STATUS_BAD_ARGUMENT;
  *value = kv_cell_word(KI_TYPE_BITFIELD, t->entity_flags);
  return KI_STATUS_OK;
}
KtStatus write_flags(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  t->entity_flags = value->value.n32;
  return KI_STATUS_OK;
}
KtStatus read_archive_flags(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  if (!t || !value) return KI_STATUS_BAD_ARGUMENT;
  *value = kv_cell_boolean(t->archive_flags);
  return KI_STATUS_OK;
}
KtStatus write_archive_flags(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  t->archive_flags = value->value.n32 ? 1 : 0;
  return KI_STATUS_OK;
}

constexpr KvVariableRow<Data> kRows[] = {
    kv_var<Data>(kPlugInVar, KI_TYPE_GENERIC_PTR, read_plugin),
    kv_var<Data>(kNameVar, KI_TYPE_STRING, read_arg<kNameKey>),
    kv_var<Data>(kVersionVar, KI_TYPE_ENUM, read_arg<kVersionKey>),
    kv_var<Data>(kVersionTextVar, KI_TYPE_STRING, read_version_text),
    kv_var<Data>(kSupplierVar, KI_TYPE_STRING, read_arg<kSupplierKey>),
    kv_var<Data>(kFlagsVar, KI_TYPE_BITFIELD, read_flags, write_flags),
    kv_var<Data>(kArchiveFlagsVar, KI_TYPE_BOOLEAN, read_archive_flags, write_archive_flags),
};
constexpr auto kVariables = kv_sn_variables<Data>(kRows);

KtStatus sn_plugin_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return kv_variable_get(kVariables, e, of(data), variable, value);
}

KtStatus sn_plugin_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return kv_variable_set(kVariables, e, of(data), variable, value);
}

KtStatus sn_plugin_action(KtEntity, void *data, KtNat32 action, va_list args) noexcept {
  if (kv_sn_type_variable(action) != kInstall) return KV_SN_NOT_SERVED;
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  auto *result = va_arg(args, KtPlugInDesc *);
  if (action & kJournal) KiJournalEnd();
  KtPlugInEntityData *t = of(data);
  if (!t || !t->plugin || !result) return KI_STATUS_BAD_ARGUMENT;
  auto install = KvCallBackAs<InstallFunc>(KI_CALL_BACK_PLUGINS_INSTALL_PLUGIN);
  return install ? install(t->plugin, result) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}

KtStatus sn_plugin_debug(void *data, KtNat32) noexcept {
  return kv_sn_session_output_message(nullptr, "PlugIn: %p\n", data ? static_cast<void *>(of(data)->plugin) : nullptr);
}

// ---- "PlugInEntity" ----

KtStatus sn_plugin_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KtPlugInEntityData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  auto set = KvCallBackAs<SetArgFunc>(KI_CALL_BACK_PLUGIN_SET_ARG);
  KtData before{};
  // The entity's flags stand in the plug-in only while it is written.
  const bool swap = t->archive_flags && t->plugin && set && !KI_FAILED(get_plugin_arg(t, kFlagsKey, &before));
  if (swap) {
    const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, t->entity_flags);
    set(t->plugin, kFlagsKey, nullptr, &flags);
  }
  KtStatus s = KvKVAWriteStartElement(writer, KI_TAG_SESMAN_PLUGIN_ENTITY, attributes);
  if (t->plugin) s |= KvKVAInterpreterWrite(KI_KVA_TAG_AS_REFERENCE | KI_TAG_PLUGIN, writer, 0, 0, t->plugin);
  s |= KvKVAWriteEndElement();
  if (swap) set(t->plugin, kFlagsKey, nullptr, &before);
  return s;
}

// The plug-in of a "PlugIn" sub-element, taken over: the read stack no
// longer frees it.
KtPlugIn sn_plugin_kva_fetch_child(KtKVAChild *child) noexcept { return static_cast<KtPlugIn>(kv_kva_take(child)); }

KtStatus sn_plugin_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  // With several plug-ins only the last is kept: the read stack frees the others.
  KtKVAChild *kept = nullptr;
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    if (!(child->group & 0xFF) && child->tag == KI_TAG_PLUGIN) kept = child;
  });
  KtPlugIn plugin = kept ? sn_plugin_kva_fetch_child(kept) : nullptr;
  if (KI_FAILED(status)) {
    drop_use(plugin);
    return status;
  }
  KtPlugInEntityData *t = sn_plugin_create(plugin, true);  // the read's use becomes the entity's
  if (!t) {
    drop_use(plugin);
    return KI_STATUS_NO_MEMORY;
  }
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  if (KI_FAILED(returned)) sn_plugin_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return status | returned;
}

constexpr auto sn_plugin_kva_destructor = kv_sn_type_kva_destructor<KI_TAG_SESMAN_PLUGIN_ENTITY, sn_plugin_destroy>;
constexpr auto sn_plugin_kva_handle_unknown = kv_sn_type_kva_unknown<KtPlugInEntityData>;

}  // namespace

const TypeModuleSpec kv_sn_plugin_type{
    .class_name = "plug-in",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_PLUGIN_ENTITY, .name = "PlugInEntity", .version = 0, .read = sn_plugin_kva_read,
                .write = sn_plugin_kva_write,
                .destructor = sn_plugin_kva_destructor, .unknown = sn_plugin_kva_handle_unknown},
    .free_list = KI_FREE_LIST_SESMAN_PLUGINS,
    .data_size = sizeof(KtPlugInEntityData),
    .callbacks = {.destroy = sn_plugin_destroy, .set_var = sn_plugin_set_var, .get_var = sn_plugin_get_var,
                  .action = sn_plugin_action, .debug = sn_plugin_debug},
    .class_flags = KI_ENTITY_REMOVE_FLAGS | KI_ENTITY_CLASS_DEFERRED,
    .variables = KvVariableKeys<kVariables>::list};

// A given "arguments" word means the caller's use of the plug-in is handed over.
KtEntity kv_sn_plugin_create(const char *name, void *plug_in, void *arguments) noexcept {
  KtEntityClassRecord *c = plugin_class();
  KtPlugInEntityData *t = c ? sn_plugin_create(static_cast<KtPlugIn>(plug_in), arguments != nullptr) : nullptr;
  return t ? kv_sn_type_entity_create(name, c, t) : nullptr;
}
