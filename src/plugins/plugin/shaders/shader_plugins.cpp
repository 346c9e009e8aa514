/*
** Shader plug-ins (class 3): the handler functions that register an
** archive plug-in's prototype with the shader database, or, while the
** engine starts, merge its code into the prototype already registered
** under that class and name; enable, disable and unload of a shader
** reference (hide and unhide); and the announcements to the session
** manager's shader table, made only while its "light studio" interface
** shader exists.
**
** Runs while plug-ins are initialised, enabled or disabled, one thread at
** a time; the merge only while the engine starts, when no instance of the
** registered prototype runs.
*/
#include <cstring>

#include "ki/diagnostics.h"
#include "ki/gstring.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "plugins/plugin/plugin_private.h"
#include "plugins/plugin/shaders/shaders_private.h"
#include "system/kit/cells.h"
#include "system/kit/text_copy.h"

namespace {

constexpr KtNat32 kNotifyClass = 3;
constexpr KtStatus kHideAccepted = 0x10;  // a hide announcement answered with this bit succeeded
constexpr KtStatus kNotFound = KI_STATUS_FAIL;
constexpr KtStatus kAlreadyRegistered = KI_STATUS_WARNING;

bool archive_with_prototype(KtPlugIn p) noexcept { return p->type == KI_PLUGIN_TYPE_ARCHIVE && p->data; }

KtShaderPrototype payload(KtPlugIn p) noexcept { return static_cast<KtShaderPrototype>(p->data); }

// The prototype of a shader reference; kNotFound or KI_STATUS_BAD_ARGUMENT.
KtStatus resolve(KtShaderPrototype *p, KtNat32 shader_class, const char *name) noexcept {
  if (*p) return KI_STATUS_OK;
  if (!name) return KI_STATUS_BAD_ARGUMENT;
  *p = KiShaderPrototypeFindFromName(shader_class, name);
  return *p ? KI_STATUS_OK : kNotFound;
}

KtStatus hide_or_show(KtShaderPrototype p, KtNat32 shader_class, const char *name, bool show) noexcept {
  KtStatus status = resolve(&p, shader_class, name);
  if (status != KI_STATUS_OK) return status;
  if (show && KiShaderPrototypeIsHidden(p)) status = KiShaderPrototypeUnhide(p);
  if (!show && !KiShaderPrototypeIsHidden(p)) status = KiShaderPrototypeHide(p);
  return status | kv_pl_announce(p, show ? KV_PL_ANNOUNCE_CHANGED : KV_PL_ANNOUNCE_HIDDEN);
}

// Notification 142: the name, the plug-in's and the registered versions.
KtStatus notify_kept_newer(const char *name, KtVersion plugin_version, KtVersion registered) noexcept {
  auto notify = kv_pl_bound<KvPlSessionNotify>(&KvPlContext::sesman, KV_PL_SM_SESSION_NOTIFY);
  if (!notify) return KI_STATUS_OK;
  auto convert = kv_pl_bound<decltype(&KvStringToGString)>(&KvPlContext::sesman, KV_PL_SM_STRING_TO_GSTRING);
  const char *text = convert && name ? convert(name) : name;
  return notify(nullptr, kNotifyClass, KI_PLUGIN_EVENT_KEPT_NEWER, nullptr, text ? text : name, plugin_version,
                registered);
}

// Warning 1343 and notification 135 with the name ("NULL" without one).
KtStatus refuse(const char *name) noexcept {
  const char *shown = name ? name : "NULL";
  kv_pl_report_text(KI_STATUS_WARNING, KI_PLUGIN_MSG_NEEDS_NEWER, shown);
  return kv_pl_notify_texts(KI_PLUGIN_EVENT_NEEDS_NEWER, shown);
}

KtStatus enquire_word(KtShaderPrototype p, KtNat32 query, KtNat32 *word) noexcept {
  KtData cell{};
  const KtStatus status = KiShaderPrototypeEnquire(p, query, nullptr, &cell);
  if (status == KI_STATUS_OK) *word = cell.value.n32;
  return status;
}

KtStatus swap_code(KtShaderPrototype a, KtShaderPrototype b, KtNat32 slot, KtNat32 kind) noexcept {
  KtData in_a{}, in_b{};
  KtStatus status = KiShaderPrototypeGetEntryCode(a, slot, kind, &in_a);
  if (status == KI_STATUS_OK) status = KiShaderPrototypeGetEntryCode(b, slot, kind, &in_b);
  if (status == KI_STATUS_OK) status = KiShaderPrototypeSetEntryCode(a, slot, kind, &in_b);
  if (status == KI_STATUS_OK) status = KiShaderPrototypeSetEntryCode(b, slot, kind, &in_a);
  return status;
}

// Step 7d: the registered prototype takes the plug-in's bytecode, and the
// plug-in's prototype E's former bytecode, which is destroyed with it.
// Every slot that keeps bytecode is exchanged (bounds and the on-set hook
// too): a slot left behind would keep an image that the plug-in's
// prototype frees when it is destroyed.
KtStatus merge_bytecode(KtShaderPrototype e, KtShaderPrototype p, KtVersion vp) noexcept {
  static constexpr KtNat32 kSlots[] = {
      KI_SHADER_ENTRY_PREVIEW,    KI_SHADER_ENTRY_FULL,       KI_SHADER_ENTRY_UNIFORMS,  KI_SHADER_ENTRY_LOAD,
      KI_SHADER_ENTRY_UNLOAD,     KI_SHADER_ENTRY_INITIALISE, KI_SHADER_ENTRY_TERMINATE, KI_SHADER_ENTRY_PRERENDER,
      KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_ENTRY_INVERSE,    KI_SHADER_ENTRY_AUTOSETUP, KI_SHADER_ENTRY_SET_ARG,
      KI_SHADER_ENTRY_GET_ARG,    KI_SHADER_ENTRY_GET_SET_FLAG, KI_SHADER_ENTRY_PRESCATTER,
      KI_SHADER_ENTRY_SCATTER_INTEGRAL, KI_SHADER_ENTRY_SCATTER, KI_SHADER_ENTRY_POSTSCATTER,
      KI_SHADER_ENTRY_BOUNDS,     KI_SHADER_ENTRY_ONSETARG,
  };
  KtData full{};
  KtStatus status = KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_KV_BYTECODE, &full);
  if (status != KI_STATUS_OK || !full.value.ptr) return status;
  for (KtNat32 slot : kSlots) {
    KtData previous{};
    status = KiShaderPrototypeGetEntryCode(e, slot, KI_SHADER_CODE_KV_BYTECODE, &previous);
    if (status == KI_STATUS_OK) status = KiShaderPrototypeSetEntryCode(e, slot, KI_SHADER_CODE_KV_BYTECODE, &full);
    if (status == KI_STATUS_OK) status = KiShaderPrototypeSetEntryCode(p, slot, KI_SHADER_CODE_KV_BYTECODE, &previous);
    if (status != KI_STATUS_OK) return status;
  }
  KtData versions{};
  status = KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_VERSIONS, nullptr, &versions);
  auto history = static_cast<KtCollection>(versions.value.ptr);
  KtNat32 n = 0;
  if (status == KI_STATUS_OK && history) status = KiCollectionGetCount(history, KI_INDEX_VERSION, &n);
  for (KtNat32 i = 0; i < n && status == KI_STATUS_OK; ++i) {
    void *element = nullptr;
    status = KiCollectionGetElement(history, KI_INDEX_VERSION, i, &element);
    if (status != KI_STATUS_OK || !element) break;
    const KtVersion version = static_cast<KtVersionedElement *>(element)->version;
    KtData in_e[2] = {{}, kv_cell_nat32(version)}, in_p[2] = {{}, kv_cell_nat32(version)};
    if (KiShaderPrototypeGetEntryCode(e, KI_SHADER_ENTRY_ADAPTOR, KI_SHADER_CODE_KV_BYTECODE, in_e) != KI_STATUS_OK)
      continue;  // E has no record of that version: nothing to exchange
    status = KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_ADAPTOR, KI_SHADER_CODE_KV_BYTECODE, in_p);
    if (status == KI_STATUS_OK) {
      in_e[1] = in_p[1] = kv_cell_nat32(version);
      status = KiShaderPrototypeSetEntryCode(e, KI_SHADER_ENTRY_ADAPTOR, KI_SHADER_CODE_KV_BYTECODE, in_p) |
               KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_ADAPTOR, KI_SHADER_CODE_KV_BYTECODE, in_e);
    }
  }
  if (status != KI_STATUS_OK) return status;
  const KtData version = kv_cell_enum(vp);
  return KiShaderPrototypeSetArg(e, "KVD:version", nullptr, &version);
}

// Step 7f: GPU code of one kind; *done when E keeps its own.
KtStatus merge_gpu(KtShaderPrototype e, KtShaderPrototype p, KtNat32 kind, bool newer, bool *kept) noexcept {
  static constexpr KtNat32 kOwn[] = {KI_SHADER_ENTRY_FULL, KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_UNIFORMS};
  static constexpr KtNat32 kExchanged[] = {KI_SHADER_ENTRY_FULL, KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_UNIFORMS,
                                           KI_SHADER_ENTRY_TYPE_SPECIFIC};
  *kept = false;
  if (newer) {
    for (KtNat32 slot : kOwn) {
      KtData code{};
      if (KiShaderPrototypeGetEntryCode(e, slot, kind, &code) == KI_STATUS_OK && code.value.ptr) {
        *kept = true;
        return KI_STATUS_OK;
      }
    }
  }
  for (KtNat32 slot : kExchanged) {
    KtData code{};
    KtStatus status = KiShaderPrototypeGetEntryCode(p, slot, kind, &code);
    if (status == KI_STATUS_OK && code.value.ptr) status = swap_code(e, p, slot, kind);
    if (status != KI_STATUS_OK) return status;
  }
  return KI_STATUS_OK;
}

// Step 7: the engine is starting and a prototype of that class and name exists.
KtStatus merge(KtPlugIn plugin, const char *name) noexcept {
  KtShaderPrototype p = payload(plugin);
  KtNat32 cls = 0;
  KtData plugin_name{};
  KtStatus status = enquire_word(p, KI_SHADER_PROTO_CLASS, &cls) |
                    KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_NAME, nullptr, &plugin_name);
  KtShaderPrototype e = status == KI_STATUS_OK ? KiShaderPrototypeFindFromName(cls, plugin_name.value.str) : nullptr;
  if (e) {
    KtVersion ve = 0, vp = 0;
    status = enquire_word(e, KI_SHADER_PROTO_VERSION, &ve) | enquire_word(p, KI_SHADER_PROTO_VERSION, &vp);
    const bool newer = ve > vp;
    if (status == KI_STATUS_OK && newer) {
      KiDiagnosticBegin(KI_STATUS_DEBUG, KI_PLUGIN_MSG_KEPT_NEWER, KI_MODULE_PLUGIN);
      KiDiagnosticString(name);
      KiDiagnosticNat32(vp);
      KiDiagnosticNat32(ve);
      KiDiagnosticEnd();
      status |= notify_kept_newer(name, vp, ve);
    } else if (status == KI_STATUS_OK) {
      status = merge_bytecode(e, p, vp);
    }
    bool kept = false;
    if (status == KI_STATUS_OK) status = merge_gpu(e, p, KI_SHADER_CODE_CG_SHADER, newer, &kept);
    if (status == KI_STATUS_OK) status = merge_gpu(e, p, KI_SHADER_CODE_OPENGL2_SHADER, newer, &kept);
    if (status != KI_STATUS_OK) return status | refuse(name);
  }
  kv_pl_report_text(KI_STATUS_WARNING, KI_PLUGIN_MSG_SHADER_LOADED, name);
  status = KiShaderPrototypeDestroyInstance(p);
  plugin->data = nullptr;
  return status;
}

// Step 5: no prototype of that class and name yet.
KtStatus register_new(KtPlugIn plugin, const char *name) noexcept {
  KtShaderPrototype p = payload(plugin);
  const KtStatus registered = KiShaderPrototypeRegister(p);
  KvPlContext *c = kv_pl_context();
  if (!(c && c->show_disabled) && (plugin->flags & KI_PLUGIN_FLAG_DISABLED)) KiShaderPrototypeHide(p);
  if (registered != KI_STATUS_OK) return registered;
  if (KiModuleIsInitialised(KI_MODULE_SESMAN, 0) == KI_STATUS_OK) {
    const KtStatus announced = kv_pl_announce(p, KV_PL_ANNOUNCE_CHANGED);
    if (announced != KI_STATUS_OK) return announced;
  }
  kv_pl_report_text(KI_STATUS_WARNING, KI_PLUGIN_MSG_SHADER_LOADED, name);
  return KI_STATUS_OK;
}

KtStatus initialise_archive(KtPlugIn plugin) noexcept {
  KtShaderPrototype p = payload(plugin);
  KtData name_cell{}, class_cell{};
  char *name = nullptr;
  if (KiShaderPrototypeGetArg(p, "KVD:name", nullptr, &name_cell) == KI_STATUS_OK)
    name = kv_ss_text_copy(name_cell.value.str);
  bool exists = false;
  if (KiShaderPrototypeGetArg(p, "KVD:class", nullptr, &class_cell) == KI_STATUS_OK && name)
    exists = KvShaderExists(class_cell.value.n32, name) != 0;
  const KtVersion required = plugin->required_version & ~KtVersion{0xFFF};
  const bool usable = required <= KI_PLUGIN_ENGINE_VERSION;
  KtStatus status;
  if (!name || !usable) {
    status = KI_STATUS_NOT_SUPPORTED;
    refuse(name);
    if (!usable) {
      KiDiagnosticBegin(KI_STATUS_WARNING, KI_PLUGIN_MSG_VERSIONS, KI_MODULE_PLUGIN);
      KiDiagnosticNat32(plugin->required_version);
      KiDiagnosticNat32(KiVersionCurrent());
      KiDiagnosticEnd();
    }
  } else if (!exists) {
    status = register_new(plugin, name);
  } else if (!KiSystemGetStarting()) {
    status = kAlreadyRegistered;  // the plug-in keeps its prototype
  } else {
    status = merge(plugin, name);
  }
  KiDeallocate(name);
  return status;
}

}  // namespace

KtStatus kv_pl_announce(KtShaderPrototype p, KtNat32 mode) noexcept {
  static constexpr char kLightStudio[] = "light studio";
  auto modify = kv_pl_bound<KvPlShaderTableModify>(&KvPlContext::sesman, KV_PL_SM_SHADER_TABLE_MODIFY);
  if (!modify || !KvShaderExists(KI_SHADER_CLASS_INTERFACE, kLightStudio)) return KI_STATUS_OK;
  const KtStatus status = modify(p, mode);
  return mode == KV_PL_ANNOUNCE_HIDDEN && (status & kHideAccepted) ? KI_STATUS_OK : status;
}

KtStatus kv_pl_initialise_shader(KtPlugIn plugin, void *a, void *b) noexcept {
  if (!plugin) return KI_STATUS_BAD_ARGUMENT;
  if (plugin->type == KI_PLUGIN_TYPE_NATIVE) {
    const KtStatus status = kv_pl_native_initialise(plugin, a, b);
    if (status == KI_STATUS_OK)
      kv_pl_report_text(KI_STATUS_INFO, KI_PLUGIN_MSG_SHADER_LOADED, plugin->name ? plugin->name : "Unknown");
    return status;
  }
  return archive_with_prototype(plugin) ? initialise_archive(plugin) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_pl_enable_shader(KtPlugIn plugin) noexcept {
  if (!plugin) return KI_STATUS_BAD_ARGUMENT;
  if (plugin->type == KI_PLUGIN_TYPE_NATIVE) return kv_pl_native_enable(plugin);
  if (!archive_with_prototype(plugin)) return KI_STATUS_BAD_ARGUMENT;
  if (plugin->flags & KI_PLUGIN_FLAG_DISABLED) return KI_STATUS_OK;
  return KiPlugInShaderEnable(payload(plugin), 0, nullptr);
}

KtStatus kv_pl_disable_shader(KtPlugIn plugin) noexcept {
  if (!plugin) return KI_STATUS_BAD_ARGUMENT;
  if (plugin->type == KI_PLUGIN_TYPE_NATIVE) return kv_pl_native_disable(plugin);
  return archive_with_prototype(plugin) ? KiPlugInShaderDisable(payload(plugin), 0, nullptr) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_pl_unload_shader(KtPlugIn plugin) noexcept {
  if (!plugin) return KI_STATUS_BAD_ARGUMENT;
  if (plugin->type == KI_PLUGIN_TYPE_NATIVE) return kv_pl_native_unload(plugin);
  if (plugin->type != KI_PLUGIN_TYPE_ARCHIVE) return KI_STATUS_BAD_ARGUMENT;
  if (!plugin->data) return KI_STATUS_OK;
  const KtStatus status = KiPlugInShaderUnload(payload(plugin), 0, nullptr);
  if (status == KI_STATUS_OK) plugin->data = nullptr;
  return status;
}

KtStatus kv_pl_destructor_shader(KtPlugIn plugin, void *data) noexcept {
  if (!plugin) return KI_STATUS_BAD_ARGUMENT;
  // An initialised plug-in has handed its prototype to the shader database.
  if (plugin->type == KI_PLUGIN_TYPE_ARCHIVE && data && !plugin->initialised)
    return KiShaderPrototypeDestroyInstance(static_cast<KtShaderPrototype>(data));
  return KI_STATUS_OK;
}

extern "C" {

KtStatus KiPlugInShaderEnable(KtShaderPrototype p, KtNat32 shader_class, const char *name) noexcept {
  return hide_or_show(p, shader_class, name, true);
}

KtStatus KiPlugInShaderDisable(KtShaderPrototype p, KtNat32 shader_class, const char *name) noexcept {
  return hide_or_show(p, shader_class, name, false);
}

KtStatus KiPlugInShaderUnload(KtShaderPrototype p, KtNat32 shader_class, const char *name) noexcept {
  return hide_or_show(p, shader_class, name, false);
}

KtStatus KiPlugInShaderInitialise(KtPlugInShaderRegisterFunc reg, KtNat32 shader_class, const char *name) noexcept {
  if (!reg) return KI_STATUS_BAD_ARGUMENT;
  reg();  // its own result is not used
  KtShaderPrototype p = name ? KiShaderPrototypeFindFromName(shader_class, name) : nullptr;
  return p ? kv_pl_announce(p, KV_PL_ANNOUNCE_CHANGED) : KI_STATUS_OK;
}

}  // extern "C"
