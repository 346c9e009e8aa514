/*
** Shader-extension plug-ins (class 2): a list of prototypes that add no
** shader but carry locale names and help texts. A prototype named "shader
** arguments" of the dictionary class names the standard parameters (the
** engine's data dictionary and every registered definition that uses a
** standard parameter); any other names a registered prototype, which takes
** its texts.
**
** Runs while plug-ins are initialised, one thread at a time, and changes
** the shader database's definitions without locks of its own.
*/
#include <cstring>

#include "ki/collection.h"
#include "ki/containers.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/vm_ids.h"
#include "plugins/plugin/plugin_private.h"
#include "plugins/plugin/shaders/shaders_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kMissing = KI_STATUS_FAIL;  // no dictionary, or no holding prototype
constexpr char kShaderArguments[] = "shader arguments";
constexpr KtNat32 kFirstStandardUid = 10000;

KtStatus announce_registered(KtShaderPrototype p) noexcept {
  return KiModuleIsInitialised(KI_MODULE_SESMAN, 0) == KI_STATUS_OK ? kv_pl_announce(p, KV_PL_ANNOUNCE_CHANGED)
                                                                    : KI_STATUS_OK;
}

KtNat32 count_of(KtCollection c) noexcept {
  KtNat32 n = 0;
  return c && KiCollectionGetCount(c, KI_INDEX_INSERTION, &n) == KI_STATUS_OK ? n : 0;
}
KtParameterDef definition_at(KtCollection c, KtNat32 i) noexcept {
  void *e = nullptr;
  KiCollectionGetElement(c, KI_INDEX_INSERTION, i, &e);
  return static_cast<KtParameterDef>(e);
}
KtCollection parameters_of(KtShaderPrototype p) noexcept {
  KtData cell{};
  return KiShaderPrototypeGetArg(p, "KVD:parameters", nullptr, &cell) == KI_STATUS_OK
             ? static_cast<KtCollection>(cell.value.ptr)
             : nullptr;
}

// The definition of the list with that uid, or null.
KtParameterDef with_uid(KtCollection list, KtNat32 uid) noexcept {
  for (KtNat32 i = 0, n = count_of(list); i < n; ++i) {
    KtParameterDef d = definition_at(list, i);
    KtData cell{};
    if (KiParameterEnquire(d, KI_PARAM_ITEM_UID, &cell) == KI_STATUS_OK && cell.value.n32 == uid) return d;
  }
  return nullptr;
}

KtStatus give_names(KtParameterDef target, KtParameterDef source) noexcept {
  const KtData from = kv_cell_pointer(KI_TYPE_GENERIC_PTR, source);
  return KiParameterOverride(target, KI_PARAM_OVERRIDE_LOCALE_NAMES, &from);
}

// "shader arguments": names for the standard parameters.
KtStatus name_standard_parameters(KtShaderPrototype s) noexcept {
  KtCollection given = parameters_of(s);
  KtStatus status = KI_STATUS_OK;
  void *dictionary = KiDataDictionaryGet(1);
  if (dictionary && KvDataDictionaryGetShaderProto(dictionary)) {
    for (KtNat32 i = 0, n = count_of(given); i < n; ++i) {
      KtParameterDef x = definition_at(given, i);
      KtData uid{};
      KtParameterDef standard = nullptr;
      if (KiParameterEnquire(x, KI_PARAM_ITEM_UID, &uid) == KI_STATUS_OK &&
          KiDataDictionaryFindDefinition(dictionary, uid.value.n32, &standard) == KI_STATUS_OK && standard)
        give_names(standard, x);
    }
  } else {
    status = kMissing;  // the registered definitions are still named below
  }
  for (KtNat32 c = 0, classes = KvShaderClassGetClassesCount(); c < classes; ++c) {
    KtShaderPrototype *all = nullptr;
    KtNat32 count = 0;
    if (KvShaderGetAllPrototypes(KvShaderClassGetByIndex(c), &all, &count) != KI_STATUS_OK) continue;
    for (KtNat32 k = 0; k < count; ++k) {
      KtCollection defs = parameters_of(all[k]);
      bool changed = false;
      for (KtNat32 i = 0, n = count_of(defs); i < n; ++i) {
        KtParameterDef d = definition_at(defs, i);
        KtData uid{};
        if (KiParameterGetArg(d, "KVD:used std param uid", nullptr, &uid) != KI_STATUS_OK ||
            uid.value.n32 < kFirstStandardUid)
          continue;
        if (KtParameterDef x = with_uid(given, uid.value.n32)) changed |= give_names(d, x) == KI_STATUS_OK;
      }
      if (changed) announce_registered(all[k]);
    }
    KiDeallocate(all);
  }
  return status;
}

// Any other prototype: its texts go to the registered one of its class and name.
KtStatus name_registered(KtShaderPrototype s, KtNat32 cls, const char *name) noexcept {
  KtShaderPrototype e = KiShaderPrototypeFindFromName(cls, name);
  if (!e) return KI_STATUS_NOT_SUPPORTED;
  const KtData from = kv_cell_pointer(KI_TYPE_GENERIC_PTR, s);
  const KtStatus status = KiShaderPrototypeOverride(e, KI_SHADER_PROTO_LOCALE_NAME, &from) |
                          KiShaderPrototypeOverride(e, KI_SHADER_PROTO_HELP, &from);
  return status == KI_STATUS_OK ? announce_registered(e) : status;
}

KtStatus apply(KtShaderPrototype s) noexcept {
  KtData cls{}, name{};
  KtStatus status = KiShaderPrototypeEnquire(s, KI_SHADER_PROTO_CLASS, nullptr, &cls) |
                    KiShaderPrototypeEnquire(s, KI_SHADER_PROTO_NAME, nullptr, &name);
  if (status != KI_STATUS_OK) return status;
  if (!name.value.str) return KI_STATUS_VM_FAILED;  // the error a nameless prototype answers
  if (cls.value.n32 == KI_SHADER_CLASS_DICTIONARY && std::strcmp(name.value.str, kShaderArguments) == 0)
    return name_standard_parameters(s);
  return name_registered(s, cls.value.n32, name.value.str);
}

}  // namespace

KtStatus kv_pl_initialise_shader_extension(KtPlugIn plugin, void *a, void *b) noexcept {
  if (!plugin) return KI_STATUS_BAD_ARGUMENT;
  if (plugin->type == KI_PLUGIN_TYPE_NATIVE) {
    const KtStatus status = kv_pl_native_initialise(plugin, a, b);
    if (status != KI_STATUS_OK) return status;
  } else if (plugin->type == KI_PLUGIN_TYPE_ARCHIVE && plugin->data) {
    auto *first = static_cast<_gref *>(plugin->data);
    _gref *node = first;
    do {
      if (node->item)
        if (const KtStatus status = apply(static_cast<KtShaderPrototype>(node->item))) return status;
      node = node->next;
    } while (node && node != first);
  } else {
    return KI_STATUS_BAD_ARGUMENT;
  }
  kv_pl_report_text(KI_STATUS_INFO, KV_PL_MSG_EXTENSION_LOADED, plugin->name ? plugin->name : "Unknown");
  return KI_STATUS_OK;
}

KtStatus kv_pl_destructor_shader_extension(KtPlugIn plugin, void *data) noexcept {
  if (!plugin) return KI_STATUS_BAD_ARGUMENT;
  if (plugin->type != KI_PLUGIN_TYPE_ARCHIVE || !data) return KI_STATUS_OK;
  auto *first = static_cast<_gref *>(data);
  KtStatus status = KI_STATUS_OK;
  _gref *node = first;
  do {
    if (node->item) status |= KiShaderPrototypeDestroyInstance(static_cast<KtShaderPrototype>(node->item));
    node = node->next;
  } while (node && node != first);
  return status | KiGenericReferenceDestroy(first, nullptr);
}
