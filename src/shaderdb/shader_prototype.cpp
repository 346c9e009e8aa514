/*
** The prototype record and its registration protocol: creation (the new
** record becomes the current prototype), shading globals, the reserved
** "KVD:" keys, native entry slots, capabilities, commit and destruction.
**
** Native entries live here, code of other kinds in entry_code.cpp; slots
** no native function takes are refused. A prototype owns its
** collections, its identity records and their names, its versions records,
** capabilities and locale texts; definitions flagged LOCAL are its own,
** standard ones belong to the data dictionary.
*/
#include <cctype>
#include <cstring>
#include <string>

#include <strings.h>

#include "ki/memory.h"
#include "shaderdb/shaderdb_private.h"

namespace {

// The shading module's globals, in index order; the first kTextureSpace
// carry the texture-space mark by name.
const char *const kGlobals[] = {
    "prim", "poly", "alpha", "Cb", "Ci", "Co", "dPds", "dPdt", "dPdu", "dPdv", "ds", "dt", "du", "dv",
    "E", "I", "modI", "N", "Ng", "P", "Pw", "s", "t", "Ti", "To", "u", "unitI", "v", "xi", "yi", "xs",
    "ys", "kgauss", "kmean", "kabs", "kmin", "kmax", "phong_power", "specular_power", "xp", "yp", "Bi",
    "Bo", "xf", "yf", "Fwidth", "Fheight", "sample_type", "reverse", "inside_solid", "inside_shadow",
    "glob_kt", "Pm", "Ni",
};
// Taken from the array, so a name added to kGlobals widens every new prototype's use table without
// a second edit. The order still matters, because a global's index is its position here.
constexpr KtNat32 kGlobalCount = sizeof kGlobals / sizeof kGlobals[0];

// Only these six names set the texture-space mark. dPdu, dPdv, du and dv do not, though they look
// alike.
bool is_texture_space_global(const char *name) noexcept {
  for (const char *g : {"s", "t", "dPds", "dPdt", "ds", "dt"})
    if (std::strcmp(g, name) == 0) return true;
  return false;
}

// The match is exact and case-sensitive: "alpha" gives 2 and "N" gives 17, while "n" gives -1. The
// pointer must not be null, so callers test the name first.
KtInt32 global_index(const char *name) noexcept {
  for (KtNat32 i = 0; i < kGlobalCount; ++i)
    if (std::strcmp(kGlobals[i], name) == 0) return static_cast<KtInt32>(i);
  return -1;
}

// Native table position of an entry slot; -1 for a slot kept nowhere.
KtInt32 native_of(KtNat32 slot) noexcept {
  // A slot answering -1 here is not refused yet: entry_cell then tries it as an access kind. The
  // version and adaptor slots never reach this switch, as kv_db_entry_access handles them earlier.
  switch (slot) {
    case KI_SHADER_ENTRY_PREVIEW: return KV_DB_N_PREVIEW;
    case KI_SHADER_ENTRY_FULL: return KV_DB_N_FULL;
    case KI_SHADER_ENTRY_UNIFORMS: return KV_DB_N_UNIFORMS;
    case KI_SHADER_ENTRY_LOAD: return KV_DB_N_LOAD;
    case KI_SHADER_ENTRY_UNLOAD: return KV_DB_N_UNLOAD;
    case KI_SHADER_ENTRY_PRERENDER: return KV_DB_N_PRERENDER;
    case KI_SHADER_ENTRY_POSTRENDER: return KV_DB_N_POSTRENDER;
    case KI_SHADER_ENTRY_INVERSE: return KV_DB_N_INVERSE;
    case KI_SHADER_ENTRY_AUTOSETUP: return KV_DB_N_AUTOSETUP;
    case KI_SHADER_ENTRY_BOUNDS: return KV_DB_N_BOUNDS;
    case KI_SHADER_ENTRY_PRESCATTER: return KV_DB_N_PRESCATTER;
    case KI_SHADER_ENTRY_SCATTER: return KV_DB_N_SCATTER;
    case KI_SHADER_ENTRY_POSTSCATTER: return KV_DB_N_POSTSCATTER;
    case KI_SHADER_ENTRY_ONSETARG: return KV_DB_N_ONSETARG;
    case KI_SHADER_ENTRY_SCATTER_INTEGRAL: return KV_DB_N_SCATTER_INTEGRAL;
    default: return -1;
  }
}

}  // namespace

// Access kinds 100-144, 146-150 and 152 map to slots 0-50.
KtInt32 kv_db_access_slot(KtNat32 kind) noexcept {
  // The slots are packed, so the offset grows by one after the gap at 145: 144 gives 44, 146 gives
  // 45, 150 gives 49, and 152 takes the last slot, 50. Kinds 145 and 151 fall through to -1.
  if (kind >= 100 && kind <= 144) return static_cast<KtInt32>(kind - 100);
  if (kind >= 146 && kind <= 150) return static_cast<KtInt32>(kind - 101);
  if (kind == 152) return 50;
  return -1;
}

namespace {

// The slot's cell, or null when the slot is refused.
KtFunc *entry_cell(KtShaderPrototype p, KtNat32 slot) noexcept {
  // The native table is asked first, so a slot listed in native_of never reaches the access table,
  // whatever its number.
  KtInt32 n = native_of(slot);
  if (n >= 0) return &p->native[n];
  KtInt32 a = kv_db_access_slot(slot);
  return a >= 0 ? &p->access[a] : nullptr;
}

}  // namespace

// Slot access shared by KiShaderSetEntry and KiShaderGetEntry.
KtStatus kv_db_entry_access(KtShaderPrototype p, KtNat32 slot, const KtData *in, KtData *out) noexcept {
  // No function is stored for the version slot. A set is accepted and ignored, and a get answers a
  // null function, both with an OK status.
  if (slot == KI_SHADER_ENTRY_VERSION) {
    if (out) *out = kv_cell_pointer(KI_TYPE_FUNC, nullptr);
    return KI_STATUS_OK;
  }
  if (slot == KI_SHADER_ENTRY_ADAPTOR) {
    // The adaptor belongs to one version, named by the cell after the function: a set passes the
    // function in in[0] and the version in in[1]. A get must put the version in out[1] before the
    // call and finds the function in out[0]. Both callers therefore need an array of two cells for
    // this slot.
    const KtData *version_cell = in ? in + 1 : out ? out + 1 : nullptr;
    if (!version_cell) return KV_DB_INVALID;
    KtStatus status = KV_DB_INVALID;
    // The search is exact, so a version without a record is not replaced by a neighbour. The
    // reason for a miss comes back through status, which starts as KV_DB_INVALID.
    KvDbVersions *v = kv_db_versions_at(p, version_cell->value.n32, KI_SEARCH_EXACT, &status);
    if (!v) return status;
    if (in) v->native_adaptor = reinterpret_cast<KtShaderEntryFunc>(in->value.func);
    else *out = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(v->native_adaptor));
    return KI_STATUS_OK;
  }
  KtFunc *cell = entry_cell(p, slot);
  if (!cell) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_ENTRY_SLOT, {KvDbArg::Int(static_cast<KtInt32>(slot))});
    return KV_DB_INVALID;
  }
  // A null in means a read, and then out must be set. KiShaderSetEntry and KiShaderGetEntry each
  // pass just one of the two and test it beforehand.
  if (!in) {
    *out = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(*cell));
    return KI_STATUS_OK;
  }
  *cell = in->value.func;  // the type word is not tested
  // The preview and full functions are held twice, in the native table and in the execute record.
  // Both copies must change together, or a get would report another function than the one in
  // execute.
  if (slot == KI_SHADER_ENTRY_PREVIEW) p->execute.preview = reinterpret_cast<KtShaderShadingFunc>(in->value.func);
  if (slot == KI_SHADER_ENTRY_FULL) p->execute.full = reinterpret_cast<KtShaderShadingFunc>(in->value.func);
  return KI_STATUS_OK;
}

namespace {

// ---- locale texts ----

KvDbLocaleText *locale_find(KvDbLocaleText *list, const char *locale) noexcept {
  // Letter case is ignored, so "en-us" finds a text stored under "en-US". Neither string may be
  // null; the "KVD:" key handlers test the locale before they come here.
  for (; list; list = list->next)
    if (strcasecmp(list->locale, locale) == 0) return list;
  return nullptr;
}

KtStatus locale_set(KvDbLocaleText **list, const char *locale, const char *text) noexcept {
  // The new text is copied before anything is touched, so running out of memory leaves the old
  // text in place.
  char *t = kv_db_text_copy(text);
  if (!t) return KI_STATUS_NO_MEMORY;
  // Each locale has one entry at most. Replacing a text keeps the entry and the spelling of the
  // locale it was first stored with.
  if (KvDbLocaleText *e = locale_find(*list, locale)) {
    KiDeallocate(e->text);
    e->text = t;
    return KI_STATUS_OK;
  }
  auto *e = static_cast<KvDbLocaleText *>(KiAllocate(sizeof(KvDbLocaleText)));
  char *l = kv_db_text_copy(locale);
  // Either allocation may be the one that failed, so both are given back together with the text
  // copy, and the list is unchanged.
  if (!e || !l) {
    KiDeallocate(e);
    KiDeallocate(l);
    KiDeallocate(t);
    return KI_STATUS_NO_MEMORY;
  }
  *e = {l, t, *list};
  *list = e;
  return KI_STATUS_OK;
}

void locale_free(KvDbLocaleText *list) noexcept {
  while (list) {
    // The link is read before the entry is freed, since it lies inside the entry.
    KvDbLocaleText *next = list->next;
    KiDeallocate(list->locale);
    KiDeallocate(list->text);
    KiDeallocate(list);
    list = next;
  }
}

// The prototype's name with each word capitalised, in a buffer the next call overwrites.
const char *capitalised(const char *name) noexcept {
  // Each thread has its own buffer, so only a later call on the same thread changes the returned
  // text. A caller that keeps the name must copy it.
  thread_local std::string buffer;
  buffer = name ? name : "";
  bool start = true;
  for (char &c : buffer) {
    if (start && std::isalpha(static_cast<unsigned char>(c))) c = static_cast<char>(std::toupper(c));
    // Only a space starts a new word: "dark red-wood" becomes "Dark Red-wood". A leading digit
    // uses up the start, so "2d wood" becomes "2d Wood".
    start = c == ' ';
  }
  return buffer.c_str();
}

// ---- destruction ----

KtStatus free_identity(void *element, KtNat32) noexcept {
  auto *e = static_cast<KtVersionedElement *>(element);
  // The name is freed with its record, although the field is declared const. A prototype copy
  // passes no function instead of this one, as its names belong to its source.
  KiDeallocate(const_cast<char *>(e->name));
  KiDeallocate(e);
  return KI_STATUS_OK;
}

KtStatus destroy_local(void *element, KtNat32) noexcept {
  auto d = static_cast<KtParameterDef>(element);
  // A standard definition is passed over with an OK status, because other prototypes may use it
  // and the data dictionary destroys it.
  return kv_db_def_flags(d) & KI_PARAM_TYPE_LOCAL ? KiParameterDestroy(d) : KI_STATUS_OK;
}

KtStatus destroy_any(void *element, KtNat32) noexcept { return KiParameterDestroy(static_cast<KtParameterDef>(element)); }

KtStatus destroy_obsolete(void *element, KtNat32) noexcept {
  auto d = static_cast<KtParameterDef>(element);
  return kv_db_def_flags(d) & KI_PARAM_TYPE_OBSOLETE ? KiParameterDestroy(d) : KI_STATUS_OK;
}

KtStatus destroy_local_obsolete(void *element, KtNat32) noexcept {
  auto d = static_cast<KtParameterDef>(element);
  const KtNat32 both = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_OBSOLETE;
  // Both bits have to be set. A definition with LOCAL alone leaves the masked value at LOCAL,
  // which differs from both, so it is left to the parameter collection.
  return (kv_db_def_flags(d) & both) == both ? KiParameterDestroy(d) : KI_STATUS_OK;
}

// Histories are collections, which KiCollectionDestroy would descend into
// with the outer function, so each is destroyed here first. Their obsolete
// members are in no parameter collection: they go with the history.
KtStatus destroy_histories(KtCollection histories, bool all_definitions) noexcept {
  KtNat32 n = 0;
  KtStatus status = KiCollectionGetCount(histories, KI_INDEX_INSERTION, &n);
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    KiCollectionGetElement(histories, KI_INDEX_INSERTION, i, &e);
    // Results are gathered with |=, so a history that fails does not keep the later ones from
    // being destroyed.
    status |= KiParameterHistoryDestroy(static_cast<KtParameterHistory>(e),
                                        all_definitions ? destroy_obsolete : destroy_local_obsolete);
  }
  // The members are already gone at this point, so the collection is destroyed without an element
  // function. Passing one would touch freed histories.
  return status | KiCollectionDestroy(histories, nullptr);
}

// A commit that failed midway leaves obsolete definitions in the parameter
// collection as well as in their history: the history frees them, so the
// collection lets go of them first.
void release_obsolete_parameters(KtShaderPrototype p) noexcept {
  for (KtNat32 i = 0; i < kv_db_count(p->parameters);) {
    auto d = static_cast<KtParameterDef>(kv_db_element(p->parameters, i));
    // Only a definition that is obsolete and also found in a history is let go. Without a history
    // nothing else would free it, so it stays in the collection.
    const bool historic = d && (kv_db_def_flags(d) & KI_PARAM_TYPE_OBSOLETE) && kv_db_param_history(p, d);
    // After a removal the next element moves into position i, so the index stays put. It advances
    // only when an element is kept or could not be removed, which also lets the loop end.
    if (historic && KiCollectionRemoveElement(p->parameters, d) == KI_STATUS_OK) continue;
    ++i;
  }
}

KtStatus free_element(void *element, KtNat32) noexcept {
  KiDeallocate(element);
  return KI_STATUS_OK;
}

// With all_definitions (the dictionary's prototype) standard definitions go too.
KtStatus destroy(KtShaderPrototype p, bool all_definitions) noexcept {
  if (!p) return KI_STATUS_OK;
  // Each holder of the record gives up one use, and only the last one goes on to free it. With a
  // count of 2, the first call lowers it to 1 and returns OK.
  if (--p->use_count > 0) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  // A copy shares these with the prototype it was made from. Freeing them here would leave the
  // source with dangling pointers.
  if (!p->copy) {
    status |= kv_db_external_destroy(p->external);
    KiDeallocate(p->global_use);
    status |= kv_db_release_unknown(p->kept_archive_data);
    locale_free(p->locale_names);
    locale_free(p->help);
  }
  // The order matters. Obsolete definitions leave the parameter collection first, then the
  // histories free them, then the parameter collection frees what it still holds. Swapping the
  // steps could free a definition twice or read its flags after it is gone.
  if (p->histories && p->parameters) release_obsolete_parameters(p);
  if (p->histories) status |= destroy_histories(p->histories, all_definitions);
  if (p->versions) status |= KiHistoryDestroy(p->versions, kv_db_free_versions);
  if (p->parameters) status |= KiCollectionDestroy(p->parameters, all_definitions ? destroy_any : destroy_local);
  if (p->uniforms) status |= KiCollectionDestroy(p->uniforms, destroy_any);
  if (p->identity) status |= KiHistoryDestroy(p->identity, p->copy ? nullptr : free_identity);
  if (p->capabilities) status |= KiCollectionDestroy(p->capabilities, free_element);
  p->tag = 0;  // a stale pointer is no longer taken for a prototype
  KiDeallocate(p);
  return status;
}

void clear_current(KvDbState *s) noexcept {
  if (s) s->current = nullptr;
}

}  // namespace

bool kv_db_is_prototype(const void *record) noexcept {
  // The tag is read through the record, so the pointer must lead to readable memory that starts
  // like a KtCollectable. Only null is caught beforehand.
  return record && KI_KIND_IS_VERSIONED(static_cast<const KtCollectable *>(record)->tag);
}

KtStatus kv_db_shader_prototype_destroy(KtShaderPrototype p) noexcept { return destroy(p, false); }
KtStatus kv_db_prototype_destroy_all(KtShaderPrototype p) noexcept { return destroy(p, true); }

bool kv_db_has_capability(KtShaderPrototype p, KtNat32 capability) noexcept {
  // A prototype gets its collection with its first capability, so a missing collection simply
  // means that it has none.
  if (!p || !p->capabilities) return false;
  KtData key = kv_cell_nat32(capability);
  void *found = nullptr;
  return KiCollectionSearchBy(p->capabilities, KI_INDEX_ID, &key, KI_SEARCH_EXACT, nullptr, &found) ==
             KI_STATUS_OK && found;
}

extern "C" {

KtShaderPrototype db_ShaderPrototypeCreateInstance(void) noexcept {
  auto p = static_cast<KtShaderPrototype>(KiAllocate(sizeof(_KtShaderPrototype)));
  if (!p) return nullptr;
  std::memset(p, 0, sizeof *p);
  p->tag = KI_KIND_VERSIONED;
  // The creator holds the one use, so a single destroy frees a record that nobody else has taken.
  p->use_count = 1;
  p->global_count = kGlobalCount;
  // One byte per global, at the same index as in kGlobals; 0 means not used. The zeroing below
  // matters, since kv_db_proto_use_global only ever writes 1.
  p->global_use = static_cast<KtNat8 *>(KiAllocate(kGlobalCount));
  if (!p->global_use) {
    KiDeallocate(p);
    return nullptr;
  }
  std::memset(p->global_use, 0, kGlobalCount);
  return p;
}

KtStatus db_ShaderPrototypeDestroyInstance(KtShaderPrototype p) noexcept { return kv_db_shader_prototype_destroy(p); }

KtStatus db_ShaderPrototypeCreate(KtNat32 class_id, KtHistory identity, KtCollection parameters,
                                 KtCollection histories, KtCollection uniforms) noexcept {
  KvDbState *s = kv_db_state();
  if (!s) return KV_DB_INVALID;
  // Cleared before any test, so that a refused class leaves no current prototype. The commit that
  // follows then cannot register the one before it.
  s->current = nullptr;
  if (!kv_db_class_row(class_id)) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_CLASS_UNKNOWN, {KvDbArg::Int(static_cast<KtInt32>(class_id))});
    return KV_DB_INVALID;
  }
  if (!identity) return KI_STATUS_OK;  // the commit reports the failure
  KtShaderPrototype p = KiShaderPrototypeCreateInstance();
  // As with a missing identity, the answer is OK but no prototype is current, so the commit turns
  // it into KV_DB_INVALID.
  if (!p) return KI_STATUS_OK;
  p->class_id = class_id;
  // The collections are taken over, not copied. From here a failed commit destroys them along with
  // the record.
  p->identity = identity;
  p->parameters = parameters;
  p->histories = histories;
  p->uniforms = uniforms;
  s->current = p;  // current even when the build fails, so that the commit discards it
  return KiShaderPrototypeCreateInterfaces(p);
}

KtShaderPrototype KvShaderGetCurrentProto(void) noexcept {
  KvDbState *s = kv_db_state();
  return s ? s->current : nullptr;
}

KtStatus db_ShaderSetGlobalUse(KtShader shader, const char *name) noexcept {
  KvDbState *s = kv_db_state();
  // The shader's own prototype is preferred; a null shader means the one being registered. A
  // shader without a prototype does not fall back to the current one.
  KtShaderPrototype p = shader ? shader->prototype : s ? s->current : nullptr;
  if (!p) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_NO_CURRENT_GLOBAL);
    return KV_DB_INVALID;
  }
  return kv_db_proto_use_global(p, name);
}

}  // extern "C"

// Null past the last global lets a caller walk the names without knowing their number.
const char *kv_db_global_name(KtNat32 i) noexcept { return i < kGlobalCount ? kGlobals[i] : nullptr; }

KtStatus kv_db_proto_use_global(KtShaderPrototype p, const char *name) noexcept {
  // "raytrace" is not in kGlobals, so it must be caught before the lookup, which would report it
  // as unknown.
  if (name && std::strcmp(name, "raytrace") == 0) {
    p->needs_raytrace = 1;
    return KI_STATUS_OK;
  }
  const KtInt32 i = name ? global_index(name) : -1;
  // The record's own count is tested beside the table lookup, because global_use is only as long
  // as global_count says.
  if (i < 0 || static_cast<KtNat32>(i) >= p->global_count || !p->global_use) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_GLOBAL_UNKNOWN, {KvDbArg::Text(name)});
    return KV_DB_INVALID;
  }
  p->global_use[i] = 1;
  if (is_texture_space_global(name)) p->needs_texture_space = 1;
  return KI_STATUS_OK;
}

extern "C" {

KtStatus db_ShaderUseGlobal(const char *name) noexcept { return KiShaderSetGlobalUse(nullptr, name); }

KtBoolean db_ShaderGetGlobalUse(KtShader shader, const char *name) noexcept {
  KvDbState *s = kv_db_state();
  KtShaderPrototype p = shader ? shader->prototype : s ? s->current : nullptr;
  if (!p) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_NO_CURRENT_GLOBAL);
    return 0;
  }
  if (name && std::strcmp(name, "raytrace") == 0) return p->needs_raytrace;
  const KtInt32 i = name ? global_index(name) : -1;
  if (i < 0) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_GLOBAL_UNKNOWN, {KvDbArg::Text(name)});
    return 0;
  }
  // A known global that is not in use answers 0 quietly; an unknown name also answers 0, but with
  // a diagnostic.
  return static_cast<KtNat32>(i) < p->global_count && p->global_use && p->global_use[i] ? 1 : 0;
}

// Type checks come before any change, so a key is never half applied.
KtStatus db_ShaderPrototypeSetArg(KtShaderPrototype p, const char *key, const KtData *qualifier,
                                 const KtData *value) noexcept {
  if (!kv_db_is_prototype(p)) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_PROTO_SET_NOT_PROTO);
    return KV_DB_INVALID;
  }
  if (!value) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_PROTO_SET_NULL);
    return KV_DB_INVALID;
  }
  if (!key) return KV_DB_INVALID;
  const KtNat32 t = value->type;
  auto is = [key](const char *k) { return std::strcmp(key, k) == 0; };
  if (is("KVD:name")) {
    if (t != KI_TYPE_STRING) return KV_DB_INVALID;
    // The pointer is stored as given, without a copy, so the text must live as long as the
    // prototype uses it. The current version record, when there is one, gets the same pointer to
    // stay in step.
    p->name = value->value.str;
    if (p->current) p->current->name = value->value.str;
  } else if (is("KVD:locale name") || is("KVD:help string")) {
    if (!qualifier || t != KI_TYPE_STRING || !qualifier->value.str || !value->value.str) return KV_DB_INVALID;
    // Unlike the name, locale and text are copied, so the caller may release both afterwards.
    return locale_set(is("KVD:help string") ? &p->help : &p->locale_names, qualifier->value.str, value->value.str);
  } else if (is("KVD:class")) {
    if (t != KI_TYPE_ENUM) return KV_DB_INVALID;
    p->class_id = value->value.n32;
    if (p->current) p->current->class_id = value->value.n32;
  } else if (is("KVD:version")) {
    p->version = value->value.n32;
    if (p->current) p->current->version = value->value.n32;
  } else if (is("KVD:parameters") || is("KVD:histories") || is("KVD:uniforms") || is("KVD:names")) {
    // Null passes, since only the type is tested. Just the pointer changes: the collection held
    // before is not destroyed here.
    if (t != KI_TYPE_GENERIC_PTR) return KV_DB_INVALID;
    auto c = static_cast<KtCollection>(value->value.ptr);
    (is("KVD:parameters") ? p->parameters : is("KVD:histories") ? p->histories
                                            : is("KVD:uniforms") ? p->uniforms : p->identity) = c;
  } else if (is("KVD:default flags")) {
    if (t != KI_TYPE_GENERIC_PTR || !value->value.ptr) return KV_DB_INVALID;
    // The copy takes the full size of the field, so the pointer must lead to at least that many
    // bytes. The light data below follows the same rule.
    std::memcpy(p->default_flags.words, value->value.ptr, sizeof p->default_flags.words);
  } else if (is("KVD:default mode")) {
    if (t != KI_TYPE_INT32) return KV_DB_INVALID;
    p->default_mode = value->value.i32;
  } else if (is("KVD:light data")) {
    if (t != KI_TYPE_GENERIC_PTR || !value->value.ptr) return KV_DB_INVALID;
    std::memcpy(&p->light_data, value->value.ptr, sizeof p->light_data);
  } else {
    return KV_DB_INVALID;  // "KVD:capabilities" included: not settable
  }
  return KI_STATUS_OK;
}

KtStatus db_ShaderPrototypeGetArg(KtShaderPrototype p, const char *key, const KtData *qualifier,
                                 KtData *out) noexcept {
  if (!kv_db_is_prototype(p)) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_PROTO_GET_NOT_PROTO);
    return KV_DB_INVALID;
  }
  if (!out) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_PROTO_GET_NULL);
    return KV_DB_INVALID;
  }
  if (!key) return KV_DB_INVALID;
  auto is = [key](const char *k) { return std::strcmp(key, k) == 0; };
  const char *locale = qualifier ? qualifier->value.str : nullptr;
  if (is("KVD:name")) {
    *out = kv_cell_string(p->name);
  } else if (is("KVD:locale name")) {
    // Without a locale the answer is made from the plain name and lies in the buffer of
    // capitalised, so it must be copied before the next such call on this thread.
    if (!locale) {
      *out = kv_cell_string(capitalised(p->name));
      return KI_STATUS_OK;
    }
    KvDbLocaleText *e = locale_find(p->locale_names, locale);
    *out = kv_cell_string(e ? e->text : nullptr);
    // A locale without a text gives both a null string and KV_DB_INVALID; it does not fall back to
    // the capitalised name.
    return e ? KI_STATUS_OK : KV_DB_INVALID;
  } else if (is("KVD:help string")) {
    KvDbLocaleText *e = locale ? locale_find(p->help, locale) : nullptr;
    *out = kv_cell_string(e ? e->text : nullptr);
    return e ? KI_STATUS_OK : KV_DB_INVALID;
  } else if (is("KVD:class")) {
    *out = kv_cell_enum(p->class_id);
  } else if (is("KVD:version")) {
    *out = kv_cell_enum(p->current ? p->current->version : p->version);
  } else if (is("KVD:parameters")) {
    *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, p->parameters);
  } else if (is("KVD:histories")) {
    *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, p->histories);
  } else if (is("KVD:uniforms")) {
    *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, p->uniforms);
  } else if (is("KVD:names")) {
    *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, p->identity);
  } else if (is("KVD:capabilities")) {
    *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, p->capabilities);
  } else {
    return KV_DB_INVALID;  // default flags, mode and light data are not readable
  }
  return KI_STATUS_OK;
}

KtStatus db_ShaderSetEntry(KtNat32 slot, const KtData *value) noexcept {
  // Entries can be set only while a prototype is being registered. Reading through
  // db_ShaderGetEntry also works later, by way of a shader.
  KtShaderPrototype p = KvShaderGetCurrentProto();
  if (!p) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_NO_CURRENT_ENTRY);
    return KV_DB_INVALID;
  }
  if (!value) return KV_DB_INVALID;
  return kv_db_entry_access(p, slot, value, nullptr);
}

KtStatus db_ShaderGetEntry(KtShader shader, KtNat32 slot, KtData *out) noexcept {
  KtShaderPrototype p = shader ? shader->prototype : KvShaderGetCurrentProto();
  if (!p) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_NO_CURRENT_ENTRY);
    return KV_DB_INVALID;
  }
  if (!out) return KV_DB_INVALID;
  return kv_db_entry_access(p, slot, nullptr, out);
}

KtStatus KvShaderPrototypeAddCapability(KtShaderPrototype p, KtNat32 capability) noexcept {
  if (!kv_db_is_prototype(p)) return KV_DB_INVALID;
  bool made = false;
  // The collection is made on first use and keeps the order of adding, which KiInterfaceGetClass
  // depends on: it takes the second capability as the class.
  if (!p->capabilities) {
    if (!(p->capabilities = KiCollectionCreate("capabilities"))) return KI_STATUS_NO_MEMORY;
    made = true;
  }
  auto *e = static_cast<KtCollectable *>(KiAllocate(sizeof(KtCollectable)));
  KtStatus status = e ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  if (e) {
    *e = {KI_KIND_ELEMENT, capability};
    // The element belongs to the collection only once the add succeeds; until then it has to be
    // freed here.
    if ((status = KiCollectionAddElement(p->capabilities, e)) != KI_STATUS_OK) KiDeallocate(e);
  }
  // Only a collection made in this call is removed again. One that existed before keeps its
  // earlier capabilities.
  if (status != KI_STATUS_OK && made) {  // leave the prototype as it was
    KiCollectionDestroy(p->capabilities, nullptr);
    p->capabilities = nullptr;
  }
  return status;
}

KtStatus db_ShaderPrototypeCommit(KtStatus status) noexcept {
  KvDbState *s = kv_db_state();
  KtShaderPrototype p = s ? s->current : nullptr;
  // The caller hands in the result of its own registration steps. Anything but OK skips the
  // registering and goes straight to the report and the destruction, so one call ends both
  // outcomes.
  if (status == KI_STATUS_OK) {
    status = p ? KiShaderPrototypeRegister(p) : KV_DB_INVALID;
    if (status == KI_STATUS_OK) {
      // The prototype is registered now, so it is only let go as current and not destroyed.
      clear_current(s);
      return KI_STATUS_OK;
    }
  }
  if (p) {
    // The class name and the prototype's name are read for the message while the record still
    // exists; the destruction has to come after the report.
    const char *class_name = KvShaderClassGetName(p->class_id);
    kv_db_report(status, KV_DB_MSG_COMMIT_FAILED,
                 {KvDbArg::Nat(status), KvDbArg::Text(p->name ? p->name : "???"),
                  KvDbArg::Text(class_name ? class_name : "???")});
    // Cleared first, so that nothing run by the destruction can find the dying record as the
    // current prototype.
    clear_current(s);
    kv_db_shader_prototype_destroy(p);
  } else {
    kv_db_report(status, KV_DB_MSG_COMMIT_FAILED, {KvDbArg::Nat(status), KvDbArg::Text("???"), KvDbArg::Text("???")});
  }
  return status;
}

KtShaderPrototype db_ShaderGetShaderPrototype(KtShader shader) noexcept { return shader ? shader->prototype : nullptr; }

KtStatus KiShaderHasCapability(KtShader shader, KtNat32 capability, KtBoolean *flag) noexcept {
  // The flag is not written when an argument is refused, so a caller must test the status or set
  // the flag beforehand.
  if (!shader || !flag) return KV_DB_INVALID;
  *flag = kv_db_has_capability(shader->prototype, capability) ? 1 : 0;
  return KI_STATUS_OK;
}

}  // extern "C"
