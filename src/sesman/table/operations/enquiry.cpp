/*
** Enquiries on table indices and the lazy updates they trigger. Class and
** shader entries are checked against the registered prototypes once, the
** first time they are needed (pending cleared): entries without a
** prototype become invalid and disabled, and the arguments of a shader
** entry are checked for enumeration links and value types. The index
** enquiry keeps its last answer; every change of the table that could
** alter an answer forgets it, so a cached answer is always a fresh one.
*/
#include <cinttypes>
#include <new>

#include "ki/interfaces.h"
#include "ki/shader.h"
#include "ki/shader_table_arguments.h"
#include "ki/shader_table_indices.h"
#include "ki/shaderdb_ids.h"
#include "sesman/table/arguments/argument_private.h"
#include "sesman/table/operations/operations_private.h"
#include "sesman/table/table_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_switch.h"

namespace {

// The argument check queries under these flags so that the type it compares comes from the
// unconverted value. A converted answer, such as an enumeration given as a shader, would be tested
// against the wrong type.
constexpr KtNat32 kRawValues = KV_SN_ARG_ENUM_AS_SHADER | KV_SN_ARG_BITFIELD_AS_SHADER | KV_SN_ARG_NAME_AS_STORED |
                               KV_SN_ARG_NO_SCALING;  // the query's flags 15

bool ShaderArgument(uint16_t kind) { return kind == KI_SHADER_TABLE_SH_ARG || kind == KI_SHADER_TABLE_IF_ARG; }

// DISABLED is the bit that the walks in this file test; INVALID is set beside it and tells a
// failed check apart from a plain disabling. The entry stays linked, so its siblings are still
// reached through next.
void Invalidate(KtShaderTableEntry *e) { e->flags |= KI_SHADER_TABLE_INVALID | KI_SHADER_TABLE_DISABLED; }

// An ENUM or BITFIELD argument's value record must name an entry, and a
// named entry with a parent must hang under an enumeration definition.
KtShaderTableEntry *EnumDefinition(KtShaderTable *t, const KvSnShadeArgEntry *a) {
  KtShaderTableEntry *named = sn_shade_table_lookup(t, a->value.value.n32, 0);
  if (!named) return nullptr;
  // A parent of 0 skips this test, so a top-level entry is accepted as named.
  if (named->parent && !sn_shade_table_lookup(t, named->parent, KI_SHADER_TABLE_ENUM_DEF)) return nullptr;
  return sn_shade_arg_enum_definition(t, a);
}

// Needs a live instance of the entry, since plain arguments are checked by querying their values
// from it. Each bad argument is dealt with alone and the walk goes on to the next.
void CheckArguments(KtShaderTable *t, KvSnShadeShaderEntry *e, KtShader shader) {
  // Kind 0 asks the lookup for no particular kind, so the loop must test the kind itself before
  // the cast to an argument entry.
  for (KtShaderTableEntry *x = sn_shade_table_lookup(t, e->first_child, 0); x; x = sn_shade_table_lookup(t, x->next, 0)) {
    if (!(x->kind & KI_SHADER_TABLE_ARGUMENT) || (x->flags & KI_SHADER_TABLE_DISABLED)) continue;
    auto *a = static_cast<KvSnShadeArgEntry *>(x);
    if (a->kind == KI_SHADER_TABLE_ENUM || a->kind == KI_SHADER_TABLE_BITFIELD) {
      KtShaderTableEntry *def = EnumDefinition(t, a);
      if (def) a->first_child = def->first_child;  // the argument shares the definition's values
      else
        sn_shade_arg_error(t, e, a, nullptr,
                           a->kind == KI_SHADER_TABLE_ENUM ? "Enum-value is invalid" : "Bitfield-value is invalid");
      continue;
    }
    // File names are accepted without a query or a type comparison.
    if (a->kind == KI_SHADER_TABLE_FILENAME) continue;
    KtData value{};
    if (KI_FAILED(kv_sn_shader_query_arg(shader, a->index, KI_SHADER_ARG_QUERY_VALUE, kRawValues, &value)))
      Invalidate(a);
    else if (!sn_shade_kind_matches_type(a->kind, value.type))
      sn_shade_arg_error(t, e, a, nullptr, "Type mis-match");
  }
}

}  // namespace

// The low seven bits of a kind are compared with the type number, so a kind of 0x85 accepts type
// 5. The switch then tests the whole kind for the few that accept further types.
bool sn_shade_kind_matches_type(uint16_t kind, KtNat32 type) noexcept {
  if ((kind & 0x7F) == type) return true;
  switch (kind) {
    case KI_SHADER_TABLE_POINTER: return type == KI_TYPE_SCREEN_BUFFER;
    case KI_SHADER_TABLE_PRIM: return type == KI_TYPE_POINTER;
    case KI_SHADER_TABLE_ENUM: return type == KI_TYPE_EXECUTE || type == KI_TYPE_STRING;
    default: return false;
  }
}

// Does nothing unless the class is pending, so repeated calls cost little. It settles which
// shaders exist, are hidden or need an interface class; their own pending flags stay set, and
// their arguments are checked later by the shader update.
void sn_shade_update_class_entry(KtShaderTable *t, KvSnShadeClassEntry *c) noexcept {
  if (!c || !(c->flags & KI_SHADER_TABLE_PENDING)) return;
  for (KtShaderTableEntry *x = sn_shade_table_lookup(t, c->first_child, 0); x; x = sn_shade_table_lookup(t, x->next, 0)) {
    if (x->kind != KI_SHADER_TABLE_SHADER || (x->flags & KI_SHADER_TABLE_DISABLED)) continue;
    auto *s = static_cast<KvSnShadeShaderEntry *>(x);
    // Existence is asked first, so creation is tried only for a known name. Either failure leaves
    // null and invalidates the entry.
    KtShader instance = KvShaderExists(c->class_id, s->name) ? KiShaderCreate(c->class_id, s->name) : nullptr;
    if (!instance) {
      Invalidate(s);
      continue;
    }
    if (KiShaderPrototypeIsHidden(KiShaderGetShaderPrototype(instance))) s->flags |= KI_SHADER_TABLE_HIDDEN;
    // Only the placeholder 100 is replaced; an interface value already in the entry is kept.
    if (c->class_id == KI_SHADER_CLASS_INTERFACE && s->interface_value == KV_SN_SHADE_ANY_INTERFACE)
      s->interface_value = KiInterfaceGetClass(instance);
    KiShaderDestroy(instance);
  }
  // The complement is an int after promotion, hence the cast back to the 16-bit flags.
  c->flags &= uint16_t(~KI_SHADER_TABLE_PENDING);
  sn_shade_forget_enquiry(t);
}

// With a class_id it makes a temporary instance and destroys it before returning; with 0 it
// borrows the caller's shader, which must not be null and is left alive.
KtStatus sn_shade_update_shader_entry(KtShaderTable *t, KvSnShadeShaderEntry *e, KtNat32 class_id,
                                      KtShader shader) noexcept {
  if (!e) return KI_STATUS_BAD_ARGUMENT;
  // Pending is cleared before the work, on the failing paths too, so the instance is not made
  // again at every enquiry. The cached answer goes at the same time because flags and arguments
  // may change below.
  e->flags &= uint16_t(~KI_SHADER_TABLE_PENDING);
  sn_shade_forget_enquiry(t);
  KtShader made = nullptr;
  const bool any_interface = e->interface_value == KV_SN_SHADE_ANY_INTERFACE;
  if (class_id) {
    made = KvShaderExists(class_id, e->name) ? KiShaderCreate(class_id, e->name) : nullptr;
    if (!made) return KI_STATUS_FAIL;
    shader = made;
    if (class_id == KI_SHADER_CLASS_INTERFACE && any_interface) e->interface_value = KiInterfaceGetClass(made);
  } else {
    if (!shader) return KI_STATUS_BAD_ARGUMENT;
    const KvSnShadeClassEntry *c = sn_shade_class_of(t, e);
    if (c && c->class_id == KI_SHADER_CLASS_INTERFACE && any_interface) e->interface_value = KiInterfaceGetClass(shader);
  }
  const KtStatus status = sn_shade_check_shader(t, e, shader, false);
  CheckArguments(t, e, shader);  // argument errors disable the argument, not the update
  if (made) KiShaderDestroy(made);
  return status;
}

// Index 0 is refused by the enquiry, so it can serve as the key of an empty cache. The record
// itself is not cleared, only made unmatchable.
void sn_shade_forget_enquiry(KtShaderTable *t) noexcept {
  if (t) t->enquire_index = 0;
}

// A shader_args_only call neither reads nor fills the cache, because its shorter list would be
// wrong for a full enquiry. For such a call out must not be the cache itself, as nothing would be
// written to it.
KtStatus sn_shader_index_enquire(KtShaderTable *t, KtNat32 index, bool shader_args_only,
                                 KvSnShadeEnquiry *out) noexcept {
  if (!t || !out || index == 0) return KI_STATUS_BAD_ARGUMENT;
  // Copying and growing the argument list can throw, and an exception leaving a noexcept function
  // would end the program.
  try {
    if (!shader_args_only && index == t->enquire_index) {
      if (out != &t->enquire_cache) *out = t->enquire_cache;
      return KI_STATUS_OK;
    }
    KvSnShadeShaderEntry *e = sn_shade_shader_at(t, index);
    KvSnShadeClassEntry *c = sn_shade_class_of(t, e);
    if (!c) return KI_STATUS_BAD_ARGUMENT;
    if (!shader_args_only) sn_shade_forget_enquiry(t);
    // The update must come before the record is built: it can disable arguments and change the
    // flags copied into it.
    if (e->flags & KI_SHADER_TABLE_PENDING) {
      const KtStatus status = sn_shade_update_shader_entry(t, e, c->class_id, nullptr);
      if (KI_FAILED(status)) return status;
    }
    KvSnShadeEnquiry record{c->class_id, e->flags, {}};
    for (KtShaderTableEntry *a = sn_shade_table_lookup(t, e->first_child, 0); a; a = sn_shade_table_lookup(t, a->next, 0))
      if ((a->kind & KI_SHADER_TABLE_ARGUMENT) && !(a->flags & (KI_SHADER_TABLE_DISABLED | KI_SHADER_TABLE_HIDDEN)) &&
          (!shader_args_only || ShaderArgument(a->kind)))
        record.arguments.push_back(a->index);  // as many as the entry has
    if (!shader_args_only) {
      // The record is stored before its index, so a copy that throws leaves the key at 0 and not
      // pointing at half an answer.
      t->enquire_cache = record;
      t->enquire_index = uint16_t(index);
    }
    if (out != &t->enquire_cache) *out = std::move(record);
  } catch (const std::bad_alloc &) {
    sn_shade_forget_enquiry(t);
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

extern "C" {

// The argument pointer handed out belongs to the table's cache and is good only until another full
// enquiry refills it; callers must not free it. An empty list gives count 0 and a null pointer.
KtStatus kv_sn_shader_index_enquire(KtNat32 index, KvShaderIndexEnquiry *out) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  // A null table passes a null out as well, which the enquiry refuses, so t can be used freely
  // after the status check.
  const KtStatus status = sn_shader_index_enquire(t, index, false, t ? &t->enquire_cache : nullptr);
  if (KI_FAILED(status)) return status;
  const KvSnShadeEnquiry &r = t->enquire_cache;
  *out = {r.class_id, r.flags, KtNat32(r.arguments.size()), r.arguments.empty() ? nullptr : r.arguments.data()};
  return KI_STATUS_OK;
}

KtStatus kv_sn_shader_index_query(KtNat32 index, KtNat32 query, KtData *out) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  // These two queries succeed before the index or out is looked at, and leave out untouched.
  if (query == KI_SHADER_INDEX_QUERY_NOTHING_B || query == KI_SHADER_INDEX_QUERY_NOTHING_C) return KI_STATUS_OK;
  KvSnShadeShaderEntry *e = sn_shade_shader_at(t, index);
  KvSnShadeClassEntry *c = sn_shade_class_of(t, e);
  if (!e || !out) return KI_STATUS_BAD_ARGUMENT;
  // The array points into query_record, kept apart from the enquiry cache so that a list of shader
  // arguments cannot overwrite a cached full answer. The next list or count query replaces it.
  auto list = [&](bool shader_args_only) {
    const KtStatus status = sn_shader_index_enquire(t, index, shader_args_only, &t->query_record);
    if (KI_FAILED(status)) return status;
    const std::vector<uint16_t> &a = t->query_record.arguments;
    *out = kv_cell(KI_TYPE_NAT16_ARRAY);
    out->value.array.count = KtNat32(a.size());
    out->value.array.data = a.empty() ? nullptr : const_cast<uint16_t *>(a.data());
    return KI_STATUS_OK;
  };
  switch (query) {
    case KI_SHADER_INDEX_QUERY_LOCALE_NAME: *out = kv_cell_string(kv_sn_shade_get_string(index)); break;
    case KI_SHADER_INDEX_QUERY_NAME: *out = kv_cell_string(e->name); break;
    // Flags are read as they stand, without running a pending update first; the interface query
    // below does the same and may still answer 100.
    case KI_SHADER_INDEX_QUERY_FLAGS: *out = kv_cell_word(KI_TYPE_BITFIELD, e->flags); break;
    case KI_SHADER_INDEX_QUERY_CLASS:
      if (!c) return KI_STATUS_BAD_ARGUMENT;
      *out = kv_cell_enum(c->class_id);
      break;
    case KI_SHADER_INDEX_QUERY_INDEX: *out = kv_cell_nat32(index); break;
    // Counts what the arguments query would list, so hidden and disabled arguments are left out.
    case KI_SHADER_INDEX_QUERY_COUNT: {
      const KtStatus status = sn_shader_index_enquire(t, index, false, &t->query_record);
      if (KI_FAILED(status)) return status;
      *out = kv_cell_nat32(KtNat32(t->query_record.arguments.size()));
      break;
    }
    case KI_SHADER_INDEX_QUERY_ARGUMENTS:
    case KI_SHADER_INDEX_QUERY_ARGUMENTS_TOO: return list(false);
    case KI_SHADER_INDEX_QUERY_INTERFACE: *out = kv_cell_enum(e->interface_value); break;
    case KI_SHADER_INDEX_QUERY_SHADER_ARGS: return list(true);
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  return KI_STATUS_OK;
}

KtNat32 kv_sn_shader_index_get_class(KtNat32 index) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  // Indices below the limit name classes and are answered without any update; the rest are taken
  // as shader indices. 0 means no class was found.
  if (index < KI_SHADER_INDEX_CLASS_LIMIT) {
    auto *c = static_cast<KvSnShadeClassEntry *>(sn_shade_table_lookup(t, index, KI_SHADER_TABLE_CLASS));
    return c ? c->class_id : 0;
  }
  KvSnShadeShaderEntry *e = sn_shade_shader_at(t, index);
  KvSnShadeClassEntry *c = sn_shade_class_of(t, e);
  if (!c) return 0;
  // Asking for the class can therefore change the table: a pending entry is checked here, and one
  // that fails is disabled and answers 0.
  if ((e->flags & KI_SHADER_TABLE_PENDING) && KI_FAILED(sn_shade_update_shader_entry(t, e, c->class_id, nullptr))) {
    Invalidate(e);
    return 0;
  }
  return c->class_id;
}

KtStatus kv_sn_shader_enquire(KtShader shader, KtNat32 *class_id, const char **name, KtNat32 *count,
                              const char *const **names) noexcept {
  // The switch object must live until the return, so that the enquiry runs with hiding turned off
  // and sealed items are included.
  KvSsControlSwitch shown(KI_CONTROL_SHADERDB_HIDE_SEALED, kv_cell_boolean(0));
  return KiShaderEnquire(shader, class_id, name, count, names);
}

KtStatus kv_sn_shader_get_proto_version(KtShader shader, KtNat32 *out) noexcept {
  // Written before any check, so a caller that ignores the status still reads 0x400 after a null
  // shader, a missing prototype or a failed enquiry.
  if (out) *out = 0x400;  // the version of a shader that has no prototype to ask
  KtShaderPrototype prototype = shader ? KiShaderGetShaderPrototype(shader) : nullptr;
  if (!prototype || !out) return KI_STATUS_BAD_ARGUMENT;
  KtData cell{};
  const KtStatus status = KiShaderPrototypeEnquire(prototype, KI_SHADER_PROTO_VERSION, nullptr, &cell);
  if (!KI_FAILED(status)) *out = cell.value.n32;
  return status;
}

}  // extern "C"
