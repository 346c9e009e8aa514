/*
** Argument entries of the shader table and what hangs off them: resolving
** an argument index against a shader, its parameter definition and
** constraints, the values of enumerated arguments, the candidate shaders
** of shader arguments, an entry's sub-entries, companion arguments and the
** translation of argument names between prototype versions.
**
** Limits: none of the old fixed arrays. Candidate and sub-index lists grow
** as needed; companion names may be of any length. Results live in the
** table's lists until the next call of the same kind.
*/
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "ki/collection.h"
#include "ki/control.h"
#include "ki/sesman_utilities.h"
#include "ki/shader.h"
#include "ki/shader_table_indices.h"
#include "ki/shaderdb_ids.h"
#include "sesman/core/public_api.h"
#include "sesman/table/arguments/argument_private.h"
#include "system/kit/cells.h"

namespace {

bool ShaderArgument(uint16_t kind) { return kind == KI_SHADER_TABLE_SH_ARG || kind == KI_SHADER_TABLE_IF_ARG; }

// The registered prototype of a shader entry, looked up without diagnostics.
KtShaderPrototype EntryPrototype(const KvSnShadeClassEntry *c, const KtShaderTableEntry *s) {
  // The existence test comes first, so the find call runs only for a class and name already known.
  // A null class, a null entry or an entry without a name gives null.
  if (!c || !s || !s->name || !KvShaderExists(c->class_id, s->name)) return nullptr;
  return KiShaderPrototypeFindFromName(c->class_id, s->name);
}

// A parameter of that name in the prototype, null when it has none.
KtParameterDef FindParameter(KtShaderPrototype prototype, const char *name) {
  // Walks the prototype's parameters in insertion order and returns the first whose name matches
  // exactly, case included. A failed enquiry on the prototype or its collection reads as "no such
  // parameter", while an element that cannot be read is only passed over.
  if (!prototype || !name) return nullptr;
  KtData cell{};
  if (KiShaderPrototypeEnquire(prototype, KI_SHADER_PROTO_PARAMETERS, nullptr, &cell) != KI_STATUS_OK) return nullptr;
  auto collection = static_cast<KtCollection>(cell.value.ptr);
  KtNat32 count = 0;
  if (!collection || KiCollectionGetCount(collection, KI_INDEX_INSERTION, &count) != KI_STATUS_OK) return nullptr;
  for (KtNat32 i = 0; i < count; ++i) {
    void *element = nullptr;
    KtData n{};
    if (KiCollectionGetElement(collection, KI_INDEX_INSERTION, i, &element) == KI_STATUS_OK && element &&
        KiParameterEnquire(static_cast<KtParameterDef>(element), KI_PARAM_ITEM_NAME, &n) == KI_STATUS_OK &&
        n.value.str && std::strcmp(n.value.str, name) == 0)
      return static_cast<KtParameterDef>(element);
  }
  return nullptr;
}

// A given shader decides by its own prototype; the table entry's class and name are used only when
// shader is null.
KtShaderPrototype ShaderOrEntryPrototype(const KvSnArgument &a, KtShader shader) {
  return shader ? KiShaderGetShaderPrototype(shader) : EntryPrototype(a.klass, a.shader);
}

// Enabled children of an entry into out, leaving out entries flagged 0x37
// unless mask shares the flag.
constexpr KtNat32 kFilteredFlags = 0x37;
// With flags 0x05 and mask 0x04 the shared bit 0x04 lets the entry through; with mask 0x02 nothing
// is shared and it is left out. Flag 0x08 lies outside 0x37, so it does not hide an entry even
// when mask is 0.
bool Passes(const KtShaderTableEntry *e, KtNat32 mask) {
  return !(e->flags & kFilteredFlags) || (e->flags & kFilteredFlags & mask);
}

}  // namespace

// Climbs from the argument to its shader and then its class, each looked up by the kind it must
// have. *out is written only on success. Without a shader a missing class is tolerated: klass is
// then null, and EntryPrototype answers null for it.
bool sn_shade_resolve_arg(KtShader shader, KtNat32 index, KvSnArgument *out) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  auto *e = static_cast<KvSnShadeArgEntry *>(sn_shade_table_lookup(t, index, KI_SHADER_TABLE_ARGUMENT));
  // A history row names an argument by the name an older version gave it,
  // which may now be another type: it reaches nothing.
  if (e && (e->flags & KI_SHADER_TABLE_HISTORY)) return false;
  auto *s = e ? static_cast<KvSnShadeShaderEntry *>(sn_shade_table_lookup(t, e->parent, KI_SHADER_TABLE_SHADER))
              : nullptr;
  if (!s) return false;
  auto *c = static_cast<KvSnShadeClassEntry *>(sn_shade_table_lookup(t, s->parent, KI_SHADER_TABLE_CLASS));
  if (shader) {  // an entry of the shader's own prototype, fetched once for both questions
    KtShaderPrototype p = KiShaderGetShaderPrototype(shader);
    // Prototypes are found by class and name together, so both must agree; an equal name in
    // another class is not a match.
    if (!c || !p || kv_sn_shader_get_class(nullptr, p, nullptr) != c->class_id) return false;
    const char *name = kv_sn_shader_get_type(nullptr, p);
    if (!name || !s->name || std::strcmp(name, s->name) != 0) return false;
  }
  *out = KvSnArgument{t, e, s, c};
  return true;
}

// Null covers an unknown prototype, an entry without a name and a prototype lacking the parameter;
// callers cannot tell these apart.
KtParameterDef sn_shade_arg_parameter(const KvSnArgument &a, KtShader shader) noexcept {
  return FindParameter(ShaderOrEntryPrototype(a, shader), a.entry->name);
}

// A null parameter and a failed enquiry both give 0, the same answer as a parameter with no flags
// set.
KtNat32 sn_shade_param_flags(KtParameterDef parameter) noexcept {
  KtData flags{};
  return parameter && KiParameterEnquire(parameter, KI_PARAM_ITEM_FLAGS, &flags) == KI_STATUS_OK ? flags.value.n32
                                                                                                   : 0;
}

// The item selects which of the parameter's constraints is read, for example KI_PARAM_ITEM_RANGE.
// Null stands for a missing parameter or a failed enquiry.
KtParamConstraint sn_shade_param_constraint(KtParameterDef parameter, KtNat32 item) noexcept {
  KtData cell{};
  if (!parameter || KiParameterEnquire(parameter, item, &cell) != KI_STATUS_OK) return nullptr;
  return static_cast<KtParamConstraint>(cell.value.ptr);
}

// The constraint's type must equal type_id before its values are read, as the list is taken as
// 32-bit words. When an enquiry fails or the type differs, *values keeps its former content.
bool sn_shade_constraint_values(KtParamConstraint c, KtNat32 type_id, std::vector<KtNat32> *values) noexcept {
  KtData type{}, count{}, list{};
  if (!c || KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_TYPE, &type) != KI_STATUS_OK ||
      type.value.n32 != type_id)
    return false;
  if (KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_COUNT, &count) != KI_STATUS_OK ||
      KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_VALUES, &list) != KI_STATUS_OK)
    return false;
  const auto *words = static_cast<const KtNat32 *>(list.value.ptr);
  try {
    // A null list gives an empty vector and still counts as success, whatever the count says. The
    // assignment may allocate, and since the function is noexcept the exception has to be turned
    // into false here.
    values->assign(words, words ? words + count.value.n32 : words);
  } catch (...) {
    return false;
  }
  return true;
}

// The argument's value holds a table index. It may point at one of the definition's values, in
// which case the parent is the definition, or at an entry without a parent, which is returned
// itself.
KtShaderTableEntry *sn_shade_arg_enum_definition(KtShaderTable *t, const KvSnShadeArgEntry *arg) noexcept {
  KtShaderTableEntry *named = sn_shade_table_lookup(t, arg->value.value.n32, 0);
  return named && named->parent ? sn_shade_table_lookup(t, named->parent, 0) : named;
}

// Collects the prototypes a shader argument accepts and turns them into table indices. *out is
// emptied before the checks, so a refused call leaves no earlier result in it.
KtStatus sn_shade_get_shader_arg_range(KtShaderTable *t, const KvSnArgument &a, KtShader shader, bool hint,
                                       std::vector<uint16_t> *out) noexcept {
  out->clear();
  if (!ShaderArgument(a.entry->kind)) return KI_STATUS_BAD_ARGUMENT;
  KtParameterDef p = sn_shade_arg_parameter(a, shader);
  if (!p) return KI_STATUS_BAD_ARGUMENT;
  KtCollection candidates = nullptr;
  KtNat32 count = 0;
  if (hint) {
    KvShaderParamGetCandidates(p, 1, &candidates);
    // A hinted list that is known to be empty is released and dropped, so that the unhinted query
    // below takes its place. If the count cannot be read, the hinted list is kept.
    if (candidates && KiCollectionGetCount(candidates, KI_INDEX_INSERTION, &count) == KI_STATUS_OK && count == 0) {
      KvShaderProtoListDestroy(candidates);
      candidates = nullptr;
    }
  }
  // Reached with no list either because no hint was asked for or because the hinted query yielded
  // nothing.
  if (!candidates) KvShaderParamGetCandidates(p, 0, &candidates);
  // The status is held rather than returned at once, because the candidate list must be destroyed
  // on failure as well.
  const KtStatus status = sn_shade_candidate_indices(t, candidates, out);
  KvShaderProtoListDestroy(candidates);
  return status;
}

// ---- sub-entries ----

namespace {

// Appends the enabled children of holder that pass mask and keep(entry).
template <class Keep>
void Children(KtShaderTable *t, const KtShaderTableEntry *holder, KtNat32 mask, std::vector<uint16_t> &out,
              Keep keep) {
  // A null holder appends nothing. Entries are added behind what out already holds, in the table's
  // own order.
  for (KtShaderTableEntry *c = holder ? sn_shade_first_entry(t, holder, 0) : nullptr; c;
       c = sn_shade_next_entry(t, c, 0, false))
    if (Passes(c, mask) && keep(c)) out.push_back(c->index);
}

// Lists the values an enumeration or bit-field argument may take. The definition supplies the
// entries and the parameter's range narrows them; an argument without a range gives an empty list
// and KI_STATUS_OK, except for named values, which need no range.
KtStatus EnumValues(KtShaderTable *t, const KvSnArgument &a, KtNat32 mask, std::vector<uint16_t> &out) {
  KtShaderTableEntry *def = sn_shade_arg_enum_definition(t, a.entry);
  KtParamConstraint range = sn_shade_param_constraint(sn_shade_arg_parameter(a, nullptr), KI_PARAM_ITEM_RANGE);
  // The cast holds only for enumeration value entries, so the filters below test the kind before
  // they call this.
  auto value = [](const KtShaderTableEntry *e) { return static_cast<const KvSnShadeEnumEntry *>(e)->value; };
  if (a.entry->kind == KI_SHADER_TABLE_ENUM) {
    KtShaderTableEntry *first = def ? sn_shade_first_entry(t, def, 0) : nullptr;
    // The kind of the first child decides for the whole definition.
    if (first && first->kind == KI_SHADER_TABLE_ENUM_NAMED) {  // named values: all of them
      Children(t, def, mask, out, [](const KtShaderTableEntry *) { return true; });
      return KI_STATUS_OK;
    }
    if (!range) return KI_STATUS_OK;
    std::vector<KtNat32> allowed;
    if (!sn_shade_constraint_values(range, KI_CONSTRAINT_TYPE_ENUMERATION, &allowed)) return KI_STATUS_BAD_ARGUMENT;
    // The result follows the table's order, not the constraint's, and a value repeated in the
    // constraint is still listed once per entry.
    Children(t, def, mask, out, [&](const KtShaderTableEntry *e) {
      return e->kind == KI_SHADER_TABLE_ENUM_VAL && std::find(allowed.begin(), allowed.end(), value(e)) != allowed.end();
    });
    return KI_STATUS_OK;
  }
  if (!range) return KI_STATUS_OK;
  std::vector<KtNat32> bits;
  if (!sn_shade_constraint_values(range, KI_CONSTRAINT_TYPE_BITFIELD, &bits)) return KI_STATUS_BAD_ARGUMENT;
  if (bits.size() != 1) return KI_STATUS_OK;
  // An entry passes if it shares at least one bit with the permitted mask, and zero passes as "no
  // bits". With a mask of 6 the values 0, 2, 4 and 3 are kept (3 & 6 is 2), while 1 and 8 are left
  // out.
  Children(t, def, mask, out, [&](const KtShaderTableEntry *e) {
    return e->kind == KI_SHADER_TABLE_ENUM_VAL && (value(e) == 0 || (value(e) & bits[0]));
  });
  return KI_STATUS_OK;
}

}  // namespace

// Chooses by the entry's kind what its sub-entries are. Both outputs are reset first and set only
// on success; an empty result is KI_STATUS_OK with count 0 and a null list. The list points into
// the table's own vector, so the next call that refills it invalidates the pointer.
extern "C" KtStatus kv_sn_string_index_get_sub_indices(KtNat32 index, KtInt32 *count, uint16_t **list,
                                                       KtNat32 mask) noexcept {
  if (count) *count = 0;
  if (list) *list = nullptr;
  KtShaderTable *t = kv_sn_shade_table();
  KtShaderTableEntry *e = sn_shade_table_lookup(t, index, 0);
  if (!e || !count || !list) return KI_STATUS_BAD_ARGUMENT;
  std::vector<uint16_t> &out = t->sub_index_list;
  out.clear();
  KtStatus status = KI_STATUS_OK;
  auto all = [](const KtShaderTableEntry *) { return true; };
  try {
    switch (e->kind) {
      case KI_SHADER_TABLE_CLASS:
      case KI_SHADER_TABLE_SHADER:
      case KI_SHADER_TABLE_ENUM_DEF: Children(t, e, mask, out, all); break;
      // A value has no children to offer, so it lists those of its definition: its siblings, and
      // itself if mask lets it pass.
      case KI_SHADER_TABLE_ENUM_VAL:
      case KI_SHADER_TABLE_ENUM_NAMED: Children(t, sn_shade_table_lookup(t, e->parent, 0), mask, out, all); break;
      default: {
        // The remaining kinds must resolve as arguments, which also turns away history rows.
        KvSnArgument a;
        if (!sn_shade_resolve_arg(nullptr, index, &a)) return KI_STATUS_BAD_ARGUMENT;
        if (e->kind == KI_SHADER_TABLE_ENUM || e->kind == KI_SHADER_TABLE_BITFIELD) {
          status = EnumValues(t, a, mask, out);
        } else if (ShaderArgument(e->kind)) {
          // Candidates go to a vector of their own, since the range call fills its output
          // unfiltered and mask is applied while copying.
          std::vector<uint16_t> candidates;
          status = sn_shade_get_shader_arg_range(t, a, nullptr, false, &candidates);
          for (uint16_t c : candidates)
            if (Passes(sn_shade_table_lookup(t, c, 0), mask)) out.push_back(c);
        } else {
          return KI_STATUS_BAD_ARGUMENT;
        }
      }
    }
  } catch (...) {
    // Drops a partly filled list, so that the table does not keep half a result.
    out.clear();
    return KI_STATUS_NO_MEMORY;
  }
  if (KI_FAILED(status)) {
    out.clear();
    return status;
  }
  *count = KtInt32(out.size());
  *list = out.empty() ? nullptr : out.data();
  return KI_STATUS_OK;
}

// The public shell's form (KiShaderEnumGetIndices hands out 32-bit words):
// the same list widened into a buffer of the calling thread, valid until
// its next call.
KtStatus kv_sn_string_index_get_sub_indices(KtNat32 index, KtInt32 *count, KtNat32 **indices) noexcept {
  thread_local std::vector<KtNat32> wide;
  uint16_t *list = nullptr;
  KtInt32 n = 0;
  // The type of list selects the 16-bit overload. Mask 0 leaves out every entry that carries any
  // of the filtered flags.
  const KtStatus status = kv_sn_string_index_get_sub_indices(index, &n, &list, 0);
  if (count) *count = 0;
  if (indices) *indices = nullptr;
  if (KI_FAILED(status)) return status;
  try {
    // Copies the words out of the table's list, so a later 16-bit call does not change what this
    // caller holds. An empty result arrives as null with n 0, which is a valid empty range.
    wide.assign(list, list + n);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  if (count) *count = n;
  if (indices) *indices = wide.empty() ? nullptr : wide.data();
  return status;
}

// ---- parameters, companions, versions ----

extern "C" KtStatus kv_sn_shader_param_from_index(KtNat32 index, KtParameterDef *out) noexcept {
  if (out) *out = nullptr;
  KvSnArgument a;
  if (!out || !sn_shade_resolve_arg(nullptr, index, &a)) return KI_STATUS_BAD_ARGUMENT;
  *out = sn_shade_arg_parameter(a, nullptr);
  return *out ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

namespace {

// A pair works in both directions: either text in an argument's name may be replaced by the other.
struct Companion {
  const char *a, *b;
  KtNat32 shader_index;  // 0: every shader
};
const Companion kCompanions[] = {
    {"file name", "image", 0},
    {"file name", "data", KI_SHADER_INDEX_GONIOMETRIC},
    {"file name", "rpc object", KI_SHADER_INDEX_RPC_OBJECT},
};

// name with the first from replaced by to; false when name lacks from.
bool Swap(const std::string &name, const char *from, const char *to, std::string *out) {
  // Only the first occurrence is replaced. In "bump file name" the text starts at 5 and its 9
  // characters give way to "image", which makes "bump image".
  const size_t at = name.find(from);
  if (at == std::string::npos) return false;
  *out = name;
  out->replace(at, std::strlen(from), to);
  return true;
}

}  // namespace

// Rewrites the argument's name by each pair in turn and returns the index of the first result that
// exists under the same shader. 0 means no companion, and also an unresolved argument or a lack of
// memory.
extern "C" KtNat32 kv_sn_shader_arg_get_companion(KtShader shader, KtNat32 index, KtData *default_out) noexcept {
  KvSnArgument a;
  if (!sn_shade_resolve_arg(shader, index, &a) || !a.entry->name) return 0;
  try {
    const std::string name = a.entry->name;
    for (const Companion &c : kCompanions) {
      if (c.shader_index && c.shader_index != a.shader->index) continue;
      std::string other;
      // The second direction is tried only if the name lacks the pair's first text.
      if (!Swap(name, c.a, c.b, &other) && !Swap(name, c.b, c.a, &other)) continue;
      KtShaderTableEntry *found = sn_shade_find_child(a.table, a.shader, other.c_str());
      if (!found) continue;
      // A caller asking for the default accepts only a companion whose default can be read;
      // otherwise the search goes on with the next pair. The same argument can therefore have a
      // companion without default_out and none with it.
      if (default_out) {
        KtParameterDef p = FindParameter(ShaderOrEntryPrototype(a, shader), found->name);
        if (!p || KiParameterEnquire(p, KI_PARAM_ITEM_DEFAULT, default_out) != KI_STATUS_OK) continue;
      }
      return found->index;
    }
  } catch (...) {
  }
  return 0;
}

// Follows one parameter through its history, from the name it had at the given version to its
// definition at the table's version. There are three outcomes: a name with KI_STATUS_OK, a null
// name with KI_STATUS_OK for a parameter now obsolete, and KI_STATUS_BAD_ARGUMENT if any step
// finds nothing.
extern "C" KtStatus kv_sn_shader_proto_find_arg_in_current_version(KtShaderPrototype prototype, KtNat32 version,
                                                                   const char *name,
                                                                   const char **out_name) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  if (out_name) *out_name = nullptr;
  if (!prototype || !name || !out_name || !t) return KI_STATUS_BAD_ARGUMENT;
  // The low 12 bits are ignored, so 0x7070100 and 0x7070300 count as the same version. The
  // caller's name is then returned as it is, without checking that the prototype has such a
  // parameter.
  if ((version >> 12) == (t->version >> 12)) {
    *out_name = name;
    return KI_STATUS_OK;
  }
  constexpr KtNat32 kPatchBits = 0xF00, kAnyPatch = 0x300;
  // Replaces the patch digit by 3 and keeps the rest: 0x5060100 becomes 0x5060300.
  KtData at = kv_cell_enum((version & ~kPatchBits) | kAnyPatch), cell{};
  if (KiShaderPrototypeEnquire(prototype, KI_SHADER_PROTO_PARAMETERS, &at, &cell) != KI_STATUS_OK || !cell.value.ptr)
    return KI_STATUS_BAD_ARGUMENT;
  KtData key = kv_cell_string(name);
  void *parameter = nullptr;
  // The search runs in the parameter list of the old version, because the name may no longer exist
  // in the current one.
  if (KiCollectionSearchBy(static_cast<KtCollection>(cell.value.ptr), KI_INDEX_NAME, &key, KI_SEARCH_EXACT, nullptr,
                           &parameter) != KI_STATUS_OK ||
      !parameter)
    return KI_STATUS_BAD_ARGUMENT;
  KtData which = kv_cell_pointer(KI_TYPE_GENERIC_PTR, parameter), history{};
  if (KiShaderPrototypeEnquire(prototype, KI_SHADER_PROTO_PARAM_HISTORY, &which, &history) != KI_STATUS_OK ||
      !history.value.ptr)
    return KI_STATUS_BAD_ARGUMENT;
  KtParameterDef current = nullptr;
  if (KiParameterHistoryGetDefAtVersion(static_cast<KtParameterHistory>(history.value.ptr), t->version,
                                        &current) != KI_STATUS_OK ||
      !current)
    return KI_STATUS_BAD_ARGUMENT;
  // *out_name is still null here, which is how the caller learns that the parameter has no
  // present-day name.
  if (sn_shade_param_flags(current) & KI_PARAM_TYPE_OBSOLETE) return KI_STATUS_OK;
  KtData n{};
  if (KiParameterEnquire(current, KI_PARAM_ITEM_NAME, &n) != KI_STATUS_OK) return KI_STATUS_BAD_ARGUMENT;
  *out_name = n.value.str;
  return KI_STATUS_OK;
}
