/*
** The shader table as a session-manager sub-module: its record behind the
** manager's "shade" slot, the four module steps, the type keywords, the
** lookups by index, kind and name, and the table's read-only calls of
** ki/shader_table.h. Called inside the manager's guard on its thread.
*/
#include <cstring>
#include <new>

#include "ki/cobalt_ids.h"
#include "ki/control.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/sesman_utilities.h"
#include "ki/shader_table.h"
#include "sesman/core/sesman_private.h"
#include "sesman/table/shader_table_model.h"
#include "sesman/table/table_private.h"

// Several words may share a kind, as CLASS and PROTO do, so a word leads to one kind but a kind
// does not lead back to one word. A search by kind that stops at the first match depends on the
// order of the rows.
const KvSnShadeKeyword KiShaderTableEntryKinds[] = {
    {"CLASS", KI_SHADER_TABLE_CLASS},       {"PROTO", KI_SHADER_TABLE_CLASS},
    {"SHADER", KI_SHADER_TABLE_SHADER},     {"INTERFACE", KI_SHADER_TABLE_SHADER},
    {"ENUM-DEF", KI_SHADER_TABLE_ENUM_DEF}, {"BIT-DEF", KI_SHADER_TABLE_ENUM_DEF},
    {"ENUM-VAL", KI_SHADER_TABLE_ENUM_VAL}, {"BIT-VAL", KI_SHADER_TABLE_ENUM_VAL},
    {"INTEGER", KI_SHADER_TABLE_INTEGER},   {"NAT32", KI_SHADER_TABLE_NAT32},
    {"FLOAT", KI_SHADER_TABLE_FLOAT},       {"DOUBLE", KI_SHADER_TABLE_DOUBLE},
    {"BOOLEAN", KI_SHADER_TABLE_BOOLEAN},   {"COLOUR", KI_SHADER_TABLE_COLOUR},
    {"VECTOR", KI_SHADER_TABLE_VECTOR},     {"POINT", KI_SHADER_TABLE_POINT},
    {"STRING", KI_SHADER_TABLE_STRING},     {"POINTER", KI_SHADER_TABLE_POINTER},
    {"FUNCTION", KI_SHADER_TABLE_FUNCTION}, {"DPOINT", KI_SHADER_TABLE_DPOINT},
    {"DVECTOR", KI_SHADER_TABLE_DVECTOR},   {"BOUNDS", KI_SHADER_TABLE_BOUNDS},
    {"COMPLEX", KI_SHADER_TABLE_COMPLEX},   {"SH-ARG", KI_SHADER_TABLE_SH_ARG},
    {"PRIM", KI_SHADER_TABLE_PRIM},         {"IF-ARG", KI_SHADER_TABLE_IF_ARG},
    {"FILENAME", KI_SHADER_TABLE_FILENAME}, {"ENUM", KI_SHADER_TABLE_ENUM},
    {"BITFIELD", KI_SHADER_TABLE_BITFIELD},
};
// Worked out from the array, so a new row needs no change here.
const size_t KiShaderTableEntryKindCount = sizeof KiShaderTableEntryKinds / sizeof KiShaderTableEntryKinds[0];

// Older, finer words that all fold into the shader-argument or the interface-argument kind; which
// word was written cannot be told from the kind. Their own array lets a search tell them from the
// current words.
const KvSnShadeKeyword KiShaderTableDeprecatedKind[] = {
    {"SH-COL", KI_SHADER_TABLE_SH_ARG},    {"SH-REFL", KI_SHADER_TABLE_SH_ARG},
    {"SH-TRANS", KI_SHADER_TABLE_SH_ARG},  {"SH-DISPL", KI_SHADER_TABLE_SH_ARG},
    {"SH-TEXSP", KI_SHADER_TABLE_SH_ARG},  {"SH-FOREG", KI_SHADER_TABLE_SH_ARG},
    {"SH-BACKG", KI_SHADER_TABLE_SH_ARG},  {"SH-LIGHT", KI_SHADER_TABLE_SH_ARG},
    {"SH-FILTR", KI_SHADER_TABLE_SH_ARG},  {"SH-TONE", KI_SHADER_TABLE_SH_ARG},
    {"SH-POST", KI_SHADER_TABLE_SH_ARG},   {"IF-RSTYLE", KI_SHADER_TABLE_IF_ARG},
    {"IF-RADREF", KI_SHADER_TABLE_IF_ARG}, {"IF-TREE", KI_SHADER_TABLE_IF_ARG},
    {"IF-CNTRL", KI_SHADER_TABLE_IF_ARG},  {"IF-RPC", KI_SHADER_TABLE_IF_ARG},
    {"IF-VIEW", KI_SHADER_TABLE_IF_ARG},   {"IF-STUDIO", KI_SHADER_TABLE_IF_ARG},
    {"IF-PHMAP", KI_SHADER_TABLE_IF_ARG},  {"IF-PHREF", KI_SHADER_TABLE_IF_ARG},
    {"IF-ENVMP", KI_SHADER_TABLE_IF_ARG},
};
const size_t KiShaderTableDeprecatedKindCount =
    sizeof KiShaderTableDeprecatedKind / sizeof KiShaderTableDeprecatedKind[0];

namespace {

constexpr size_t kShaderHintsKept = 4096;  // far more prototypes than a session registers
// Position i belongs to KvSnShadeLayout(i), because initialise creates list i with this id and
// that layout's size. Reordering either side alone would pair an id with the wrong entry size.
constexpr KtNat32 kFreeListIds[4] = {KI_FREE_LIST_SESMAN_SHADE_ENUMS, KI_FREE_LIST_SESMAN_SHADE_CLASSES,
                                     KI_FREE_LIST_SESMAN_SHADE_SHADERS, KI_FREE_LIST_SESMAN_SHADE_ARGS};

// Handed out by reference through kv_sn_shade_next_defined. Initialise sets it back to the first
// defined index; purge and update leave it alone.
uint16_t g_next_defined = KV_SN_SHADE_FIRST_DEFINED;  // process-wide by intent: kept across reloads

// The first free list doubles as the mark of an initialised table: initialise creates it first and
// clears it again if a later list fails, and terminate clears it.
bool Initialised(const KtShaderTable *t) { return t && t->lists[0]; }

// A filter with a zero low byte passes any kind sharing a bit with it.
bool Passes(uint16_t kind, KtNat32 filter) {
  // Filter 0 passes everything. As an example of the other two cases, filter 0x0100 passes kind
  // 0x0103, while filter 0x0103 passes that kind alone.
  if (filter == 0) return true;
  if ((filter & 0xFF) == 0) return (kind & filter) != 0;
  return kind == filter;
}

}  // namespace

// Null until the manager's chain has made the record, and again after terminate, so callers must
// be ready for null.
KtShaderTable *kv_sn_shade_table() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? static_cast<KtShaderTable *>(v->shade) : nullptr;
}

uint16_t &kv_sn_shade_next_defined() noexcept { return g_next_defined; }

// Decides which entry struct a kind is cast to, here and in the stored forms. The class and shader
// kinds are compared whole before the argument bit is tested, and whatever is left, unknown kinds
// included, counts as an enumeration entry.
KvSnShadeLayout kv_sn_shade_layout(uint16_t kind) noexcept {
  if (kind == KI_SHADER_TABLE_CLASS) return KvSnShadeLayout::class_entry;
  if (kind == KI_SHADER_TABLE_SHADER) return KvSnShadeLayout::shader;
  if (kind & KI_SHADER_TABLE_ARGUMENT) return KvSnShadeLayout::argument;
  return KvSnShadeLayout::enumeration;
}

size_t kv_sn_shade_layout_size(KvSnShadeLayout layout) noexcept {
  switch (layout) {
    case KvSnShadeLayout::class_entry: return sizeof(KvSnShadeClassEntry);
    case KvSnShadeLayout::shader: return sizeof(KvSnShadeShaderEntry);
    case KvSnShadeLayout::argument: return sizeof(KvSnShadeArgEntry);
    case KvSnShadeLayout::enumeration: break;
  }
  return sizeof(KvSnShadeEnumEntry);
}

// ---- module steps ----

KtStatus kv_sn_shade_initialise(KtShaderTable *t) noexcept {
  // A table that is already initialised is refused, since creating the lists again would lose the
  // ones it holds.
  if (!t || Initialised(t)) return KI_STATUS_BAD_ARGUMENT;
  for (int i = 0; i < 4; ++i) {
    t->lists[i] = KiFreeListCreate(kFreeListIds[i], KtNat32(kv_sn_shade_layout_size(KvSnShadeLayout(i))));
    if (!t->lists[i]) {
      // Earlier lists are destroyed and cleared, which leaves the table uninitialised. The
      // manager's step relies on that to tell this failure from one of the declaration below.
      for (int j = 0; j < i; ++j) KiFreeListDestroy(t->lists[j]), t->lists[j] = nullptr;
      return KI_STATUS_NO_MEMORY;
    }
  }
  t->ident = nullptr;
  t->version = 0;
  t->entry_count = t->slot_count = 0;
  t->slots = nullptr;
  // Index 0 means no entry, so both chains start empty.
  t->class_head = t->enum_head = 0;
  t->next_dynamic = KV_SN_SHADE_FIRST_DYNAMIC;
  t->enquire_index = 0;
  sn_shade_forget_hints(t);
  t->prototype_list.clear();
  t->sub_index_list.clear();
  t->bitfield_list.clear();
  t->capability_list.clear();
  t->range_buffer.clear();
  g_next_defined = KV_SN_SHADE_FIRST_DEFINED;
  // A failure here leaves the lists in place, so the table counts as initialised and still needs a
  // terminate.
  return sn_shade_declare_stored_forms();
}

KtStatus kv_sn_shade_purge(KtShaderTable *t) noexcept {
  if (!Initialised(t)) return KI_STATUS_BAD_ARGUMENT;
  for (KtFreeList list : t->lists) KiFreeListPurge(list);
  return KI_STATUS_OK;
}

KtStatus kv_sn_shade_update(KtShaderTable *t) noexcept {
  if (!Initialised(t)) return KI_STATUS_BAD_ARGUMENT;
  if (KiModuleIsInitialised(KI_MODULE_COBALT, 0) == KI_STATUS_OK) {
    // Fetched when first seen and kept while the module stays up. If the copy call-back came back
    // null, the next update asks again.
    if (!t->emission_set_copy) {
      t->emission_set_copy = KiCallBackGet(KI_CALL_BACK_EMISSION_SET_COPY);
      t->emission_set_destroy = KiCallBackGet(KI_CALL_BACK_EMISSION_SET_DESTROY);
    }
  } else {
    // Dropped when the module is down, so that no pointer from its last run is kept and the next
    // start fetches both anew.
    t->emission_set_copy = t->emission_set_destroy = nullptr;
  }
  return KI_STATUS_OK;
}

KtStatus kv_sn_shade_terminate(KtShaderTable *t) noexcept {
  if (!Initialised(t)) return KI_STATUS_BAD_ARGUMENT;
  // The entries go first and the free lists last, since the lists are made to the sizes of the
  // entry layouts.
  destroy_string_table(t);
  t->prototype_list = {};
  t->sub_index_list = {};
  t->bitfield_list = {};
  t->capability_list = {};
  t->range_buffer = {};
  t->enquire_cache = {};
  t->query_record = {};
  KiDeallocate(t->shader_file);
  t->shader_file = nullptr;
  // Taken by reference so that the table's own pointers are cleared; a second terminate is then
  // refused.
  for (KtFreeList &list : t->lists) KiFreeListDestroy(list), list = nullptr;
  return KI_STATUS_OK;
}

// The manager's chain: the record is made here and freed at terminate.
KtStatus kv_sn_shade_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  // A filled slot is refused, because a second record would overwrite the pointer to the first.
  if (!v || v->shade) return KI_STATUS_BAD_ARGUMENT;
  auto *t = kv_sn_record_new<KtShaderTable>();
  if (!t) return KI_STATUS_NO_MEMORY;
  const KtStatus status = kv_sn_shade_initialise(t);
  // Without a first list nothing was set up and the record is freed at once. If the lists exist
  // but the declaration failed, the record goes into the slot with the failing status returned, so
  // that terminate can still find it.
  if (KI_FAILED(status) && !t->lists[0]) {
    t->~KtShaderTable();
    KiDeallocate(t);
    return status;
  }
  v->shade = t;
  return status;
}

KtStatus kv_sn_shade_purge() noexcept { return kv_sn_shade_purge(kv_sn_shade_table()); }
KtStatus kv_sn_shade_update() noexcept { return kv_sn_shade_update(kv_sn_shade_table()); }

// The record is freed and the slot cleared whatever the inner step returns. The variables need no
// null check, as a table was found through them.
KtStatus kv_sn_shade_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KtShaderTable *t = kv_sn_shade_table();
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status = kv_sn_shade_terminate(t);
  t->~KtShaderTable();
  KiDeallocate(t);
  v->shade = nullptr;
  return status;
}

extern "C" KtStatus KvSesmanShaderCompSetFlags(KtNat32 flags) noexcept {
  // Takes the two lowest bits and adds them to those already set, so this call cannot clear a
  // flag: 6 sets bit 2 alone, and 0 changes nothing. Without a table the flags are dropped and the
  // call still succeeds.
  if (KtShaderTable *t = kv_sn_shade_table()) t->compile_flags |= flags & 3u;
  return KI_STATUS_OK;
}

// ---- lookup ----

KtShaderTableEntry *sn_shade_table_lookup(KtShaderTable *t, KtNat32 index, KtNat32 filter) noexcept {
  // Index 0 is refused like one out of range, which is what ends the chain walks: the last entry's
  // next is 0. With 10 slots, indices 1 to 9 can be found, and an empty slot gives null.
  if (!t || index == 0 || index >= t->slot_count || !t->slots) return nullptr;
  KtShaderTableEntry *e = t->slots[index];
  return e && Passes(e->kind, filter) ? e : nullptr;
}

// Starts after e, not at it. The steps look up with filter 0 because a filtered lookup would give
// null at the first entry of another kind and cut the walk short; the filter is applied to each
// entry reached instead.
KtShaderTableEntry *sn_shade_next_entry(KtShaderTable *t, const KtShaderTableEntry *e, KtNat32 filter,
                                        bool include_disabled) noexcept {
  for (KtShaderTableEntry *n = e ? sn_shade_table_lookup(t, e->next, 0) : nullptr; n;
       n = sn_shade_table_lookup(t, n->next, 0))
    if (Passes(n->kind, filter) && (include_disabled || !(n->flags & KI_SHADER_TABLE_DISABLED))) return n;
  return nullptr;
}

// The first child is tested here because sn_shade_next_entry passes over the entry it is given.
// Disabled children are left out.
KtShaderTableEntry *sn_shade_first_entry(KtShaderTable *t, const KtShaderTableEntry *e, KtNat32 filter) noexcept {
  KtShaderTableEntry *c = e ? sn_shade_table_lookup(t, e->first_child, 0) : nullptr;
  if (!c) return nullptr;
  if (Passes(c->kind, filter) && !(c->flags & KI_SHADER_TABLE_DISABLED)) return c;
  return sn_shade_next_entry(t, c, filter, false);
}

// Disabled classes are found too, since the flags are not looked at. If two classes share an id,
// the first in the chain wins.
KvSnShadeClassEntry *sn_shade_find_class(KtShaderTable *t, KtNat32 class_id) noexcept {
  for (KtShaderTableEntry *c = sn_shade_table_lookup(t, t ? t->class_head : 0, 0); c;
       c = sn_shade_table_lookup(t, c->next, 0))
    if (c->kind == KI_SHADER_TABLE_CLASS && static_cast<KvSnShadeClassEntry *>(c)->class_id == class_id)
      return static_cast<KvSnShadeClassEntry *>(c);
  return nullptr;
}

// The chain from a first index, enabled entries only unless all.
KtShaderTableEntry *sn_shade_find_in_chain(KtShaderTable *t, uint16_t first, const char *name, bool all) noexcept {
  // The name must not be null. Entries without a name are passed over, and the comparison is
  // exact, case included.
  for (KtShaderTableEntry *e = sn_shade_table_lookup(t, first, 0); e; e = sn_shade_table_lookup(t, e->next, 0))
    if ((all || !(e->flags & KI_SHADER_TABLE_DISABLED)) && e->name && std::strcmp(e->name, name) == 0) return e;
  return nullptr;
}

KtShaderTableEntry *sn_shade_find_child(KtShaderTable *t, const KtShaderTableEntry *parent,
                                        const char *name) noexcept {
  return parent && name ? sn_shade_find_in_chain(t, parent->first_child, name, false) : nullptr;
}

KvSnShadeShaderEntry *sn_shade_get_shader_entry(KtShaderTable *t, KtShader shader, KtShaderPrototype prototype,
                                                bool include_disabled) noexcept {
  // A given prototype takes precedence over the shader's own.
  if (!prototype) prototype = shader ? KiShaderGetShaderPrototype(shader) : nullptr;  // once for both questions
  if (!prototype) return nullptr;
  const KtNat32 class_id = kv_sn_shader_get_class(nullptr, prototype, nullptr);
  const char *name = kv_sn_shader_get_type(nullptr, prototype);
  // This also covers a null table: sn_shade_find_class gives null for it and the next line returns
  // before the hints are touched.
  KvSnShadeClassEntry *c = class_id ? sn_shade_find_class(t, class_id) : nullptr;
  if (!c || !name) return nullptr;
  const auto fits = [&](const KtShaderTableEntry *e) {
    return e->kind == KI_SHADER_TABLE_SHADER && (include_disabled || !(e->flags & KI_SHADER_TABLE_DISABLED)) &&
           e->name && std::strcmp(e->name, name) == 0;
  };
  // The hint was the walk's first match when it was kept; whatever could
  // put an enabled entry of the name before it (an entry added, a chain
  // reordered, an entry enabled) forgets the hints, and a hinted entry that
  // was disabled, moved or destroyed fails this check, so the walk runs.
  if (!include_disabled) {
    const auto hint = t->shader_hints.find(name);
    KtShaderTableEntry *e = hint != t->shader_hints.end() ? sn_shade_table_lookup(t, hint->second, 0) : nullptr;
    // Hints are keyed by name alone, so the parent must be compared too: two classes may each have
    // a shader of that name. When the hint belongs to the other class, the walk runs and its
    // result replaces the hint.
    if (e && e->parent == c->index && fits(e)) return static_cast<KvSnShadeShaderEntry *>(e);
  }
  for (KtShaderTableEntry *e = sn_shade_table_lookup(t, c->first_child, 0); e;
       e = sn_shade_table_lookup(t, e->next, 0))
    if (fits(e)) {
      // A walk that includes disabled entries may stop at a disabled one, so its result is not
      // kept as a hint.
      if (!include_disabled) {
        // Storing a hint may run out of memory, and an exception leaving this noexcept function
        // would end the process.
        try {
          // Names of prototypes long gone stay keys until a change forgets
          // them; a bound keeps a table that lives through many from growing.
          if (t->shader_hints.size() >= kShaderHintsKept) sn_shade_forget_hints(t);
          t->shader_hints[name] = e->index;
        } catch (...) {  // without room the walk serves every time
        }
      }
      return static_cast<KvSnShadeShaderEntry *>(e);
    }
  return nullptr;
}

KtNat32 kv_sn_shader_get_index_ex(KtShader shader, bool include_disabled) noexcept {
  KvSnShadeShaderEntry *e = shader ? sn_shade_get_shader_entry(kv_sn_shade_table(), shader, nullptr,
                                                               include_disabled)
                                   : nullptr;
  return e ? e->index : 0;
}

extern "C" {

KtNat32 kv_sn_shader_get_index(KtShader shader) noexcept { return kv_sn_shader_get_index_ex(shader, false); }

KtNat32 kv_sn_shader_name_get_index(const char *name) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  if (!t || !name || !*name) return 0;
  // Classes are searched in chain order and the first shader of the name wins. In each class the
  // first enabled child of that name is the one tested; if it is not a shader, the search goes on
  // to the next class.
  for (KtShaderTableEntry *c = sn_shade_table_lookup(t, t->class_head, 0); c; c = sn_shade_table_lookup(t, c->next, 0))
    if (KtShaderTableEntry *s = sn_shade_find_in_chain(t, c->first_child, name, false))
      if (s->kind == KI_SHADER_TABLE_SHADER) return s->index;
  return 0;
}

KtNat32 kv_sn_shader_get_arg_index(KtShader shader, const char *name) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  // The shader's entry must be enabled, and so must the argument's; otherwise the result is 0.
  KvSnShadeShaderEntry *s = shader && name ? sn_shade_get_shader_entry(t, shader, nullptr, false) : nullptr;
  KtShaderTableEntry *a = s ? sn_shade_find_child(t, s, name) : nullptr;
  return a ? a->index : 0;
}

// Follows a path of names downwards, such as class, shader, argument, or definition, value. The
// class chain is tried first and the enumeration chain if that fails. A null or empty name ends
// the path early, so {"a", "", "b"} gives the index of "a".
KtNat32 kv_sn_shade_get_index(KtNat32 count, const char *const *names) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  if (!t || !names || count == 0 || !names[0] || !names[0][0]) return 0;
  for (uint16_t first : {t->class_head, t->enum_head}) {
    KtNat32 found = 0;
    uint16_t chain = first;
    for (KtNat32 i = 0; i < count && names[i] && names[i][0]; ++i) {
      KtShaderTableEntry *e = sn_shade_find_in_chain(t, chain, names[i], false);
      if (!e) {
        // Forgets the part already matched, so that a half-found path is not returned and the
        // other chain gets its turn.
        found = 0;
        break;
      }
      found = e->index;
      chain = e->first_child;
    }
    if (found) return uint16_t(found);
  }
  return 0;
}

KtNat32 kv_sn_string_index_get_sub_index(KtNat32 index, const char *name) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  KtShaderTableEntry *e = sn_shade_table_lookup(t, index, 0);
  if (!e || !name) return 0;
  const KtShaderTableEntry *holder = nullptr;
  switch (e->kind) {
    case KI_SHADER_TABLE_CLASS:
    case KI_SHADER_TABLE_SHADER:
    case KI_SHADER_TABLE_ENUM_DEF: holder = e; break;
    // For a value the search runs among its siblings, the children of the same definition.
    case KI_SHADER_TABLE_ENUM_VAL:
    case KI_SHADER_TABLE_ENUM_NAMED: holder = sn_shade_table_lookup(t, e->parent, 0); break;
    case KI_SHADER_TABLE_ENUM:
    case KI_SHADER_TABLE_BITFIELD: {
      // The argument's value may be the index of a definition or of one of its values, and both
      // lead to the definition. With definition 20 (parent 0) and value 21 (parent 20), a stored
      // 20 or 21 gives 20 as holder. A stored 0 gives no holder, and the result is 0.
      KtShaderTableEntry *named = sn_shade_table_lookup(t, static_cast<KvSnShadeArgEntry *>(e)->value.value.n32, 0);
      holder = named && named->parent ? sn_shade_table_lookup(t, named->parent, 0) : named;
      break;
    }
    default: return 0;
  }
  KtShaderTableEntry *c = sn_shade_find_child(t, holder, name);
  return c ? c->index : 0;
}

const char *kv_sn_shade_get_name(KtNat32 index) noexcept {
  KtShaderTableEntry *e = sn_shade_table_lookup(kv_sn_shade_table(), index, 0);
  // This is the entry's own pointer, so it must not be freed by the caller or kept beyond the
  // entry.
  return e ? e->name : nullptr;
}

KtNat32 kv_sn_shade_index_is_child(KtNat32 index, KtNat32 child) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  KtShaderTableEntry *c = sn_shade_table_lookup(t, child, 0);
  // Tests the direct parent, not a more distant one. Looking up index as well keeps 0 from passing
  // as the parent of top-level entries, whose parent field is 0.
  return c && sn_shade_table_lookup(t, index, 0) && c->parent == index ? 1 : 0;
}

KtStatus kv_sn_shade_get_entry_info(KtNat32 index, KvShaderTableEntryInfo *info) noexcept {
  KtShaderTableEntry *e = sn_shade_table_lookup(kv_sn_shade_table(), index, 0);
  // On a refusal the caller's record is left as it was.
  if (!e || !info) return KI_STATUS_BAD_ARGUMENT;
  *info = KvShaderTableEntryInfo{};
  info->index = e->index, info->parent = e->parent, info->first_child = e->first_child;
  info->next = e->next, info->kind = e->kind, info->flags = e->flags;
  // What value holds depends on the layout: a class id, a shader's interface value, an enumeration
  // value or an argument's data. Fields that a layout does not fill stay zero.
  switch (kv_sn_shade_layout(e->kind)) {
    case KvSnShadeLayout::class_entry: info->value = static_cast<KvSnShadeClassEntry *>(e)->class_id; break;
    case KvSnShadeLayout::shader: {
      auto *s = static_cast<KvSnShadeShaderEntry *>(e);
      info->value = s->interface_value, info->reserved = s->reserved;
      break;
    }
    case KvSnShadeLayout::enumeration: info->value = static_cast<KvSnShadeEnumEntry *>(e)->value; break;
    case KvSnShadeLayout::argument: {
      auto *a = static_cast<KvSnShadeArgEntry *>(e);
      // The argument's data is passed on as its 32-bit member alone, with the type beside it to
      // tell how it was stored.
      info->value_type = a->value.type, info->value = a->value.value.n32;
      info->group_id = a->group_id, info->link_id = a->link_id;
      info->level = a->level, info->style = a->style, info->order = a->order;
      break;
    }
  }
  return KI_STATUS_OK;
}

KtStatus kv_sn_shade_get_table_info(const char **ident, KtNat32 *version, KtNat32 *entries, KtNat32 *slots,
                                    KtNat32 *class_head, KtNat32 *enum_head) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  if (!Initialised(t)) return KI_STATUS_BAD_ARGUMENT;
  // Each output may be null when it is not wanted. ident is the table's own pointer, and slots is
  // one more than the highest index possible, which can be well above the number of entries.
  if (ident) *ident = t->ident;
  if (version) *version = t->version;
  if (entries) *entries = t->entry_count;
  if (slots) *slots = t->slot_count;
  if (class_head) *class_head = t->class_head;
  if (enum_head) *enum_head = t->enum_head;
  return KI_STATUS_OK;
}

}  // extern "C"

const char *kv_sn_shade_get_string(KtNat32 index) noexcept {
  KtShaderTableEntry *e = sn_shade_table_lookup(kv_sn_shade_table(), index, 0);
  if (!e) return nullptr;
  // Loaded on first request and kept in the entry, so this call may change the table. If loading
  // leaves it null, null is returned and the next call tries again.
  if (!e->locale_name) sn_shade_entry_load_locale_name(e);
  return e->locale_name;
}

const char *kv_sn_shade_get_help_string(KtNat32 index) noexcept {
  KtShaderTableEntry *e = sn_shade_table_lookup(kv_sn_shade_table(), index, 0);
  if (!e) return nullptr;
  // Loaded on demand in the same way, apart from the locale name, so asking for one does not load
  // the other here.
  if (!e->help_string) sn_shade_entry_load_help_string(e);
  return e->help_string;
}
