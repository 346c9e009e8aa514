/*
** The argument query by shader-table index: the converted value, the
** entry's record and presentation hints, combined and own flags, names and
** help, the class, entity type, capability mask and candidates of shader
** arguments, and range and hint limits scaled by the session's units; any
** other id goes to the shader database's parameter enquiry. Also the flag
** predicates, the default test and the check of a shader's file names.
**
** Answers that point into the table (bit-field lists, candidates, scaled
** limits) stay valid until the next call of the same kind.
*/
#include <cmath>
#include <cstring>

#include "ki/data.h"
#include "ki/entity_masks.h"
#include "ki/sesman_settings.h"
#include "ki/shader.h"
#include "ki/shader_table_indices.h"
#include "ki/shading_ids.h"
#include "sesman/table/arguments/argument_private.h"
#include "system/kit/cells.h"

namespace {

bool ShaderArgument(uint16_t kind) { return kind == KI_SHADER_TABLE_SH_ARG || kind == KI_SHADER_TABLE_IF_ARG; }

// Parameter flag bits carried into the combined flags.
struct FlagMap {
  // Both tables below share this pair. In kOwnToCombined the field called parameter holds an own
  // flag, not a parameter flag.
  KtNat32 parameter, combined;
};
// The two words number their bits differently: parameter bit 0x8000 becomes combined 0x20000,
// while parameter bit 0x20000 becomes the read-only bit. Neither word may be tested with the
// other's masks.
const FlagMap kCombined[] = {
    {KI_PARAM_TYPE_DIMENSION, KV_SN_ARG_COMBINED_DIMENSION},
    {0x8000, 0x20000},
    {0x10000, KV_SN_ARG_COMBINED_HIDDEN},
    {0x20000, KV_SN_ARG_COMBINED_READ_ONLY},
    {0x40000, 0x80000},
    {0x80000, 0x100000},
    {0x100000, 0x200000},
    {0x200000, 0x400000},
    {0x400000, 0x800000},
    {0x800000, 0x1000000},
    {0x1000000, 0x2000000},
};

// Own flags and the combined bits they stand for.
const FlagMap kOwnToCombined[] = {
    {KV_SN_ARG_OWN_DISABLED, KV_SN_ARG_COMBINED_DISABLED},
    {KV_SN_ARG_OWN_HIDDEN, KV_SN_ARG_COMBINED_HIDDEN},
    {KV_SN_ARG_OWN_READ_ONLY, KV_SN_ARG_COMBINED_READ_ONLY},
};

// Without a shader there is no instance, so the answer is 0. The status is not looked at; own
// starts at 0 so that a call which writes nothing counts as no flags.
KtNat32 OwnFlags(KtShader shader, const KvSnArgument &a) {
  KtNat32 own = 0;
  if (shader) KiShaderGetArgFlags(shader, a.entry->name, &own);
  return own;
}

// The entry's and the parameter's flags, without the instance's seal,
// which only the combined answers carry (the predicates never test it).
KtNat32 UnsealedFlags(KtShader shader, const KvSnArgument &a) {
  // The entry's flags are already in the combined numbering and are taken as they are; only the
  // parameter's bits need translating. An argument without a parameter definition adds nothing,
  // since its flag word is 0.
  KtNat32 flags = a.entry->flags;
  const KtNat32 p = sn_shade_param_flags(sn_shade_arg_parameter(a, shader));
  for (const FlagMap &m : kCombined)
    if (p & m.parameter) flags |= m.combined;
  return flags;
}

// Adds the seal to the unsealed flags. It belongs to the instance, so it is asked for only when a
// shader is given.
KtNat32 TableFlags(KtShader shader, const KvSnArgument &a) {
  KtNat32 flags = UnsealedFlags(shader, a);
  if (shader && KiShaderArgIsSealed(shader, a.entry->name)) flags |= KV_SN_ARG_COMBINED_SEALED;
  return flags;
}

// Forms the union of the entry's, the parameter's, the seal's and the instance's flags. Bits are
// only added, so clearing an own flag cannot show an argument that its entry or parameter hides.
KtNat32 CombinedFlags(KtShader shader, const KvSnArgument &a) {
  KtNat32 flags = TableFlags(shader, a);
  const KtNat32 own = OwnFlags(shader, a);
  for (const FlagMap &m : kOwnToCombined)
    if (own & m.parameter) flags |= m.combined;
  return flags;
}

// Reads kOwnToCombined in the other direction: an argument hidden by its entry reports
// KV_SN_ARG_OWN_HIDDEN even if the instance never set it. The seal has no row in that table and so
// does not appear. Passing this answer to kv_sn_shader_set_arg_flags would hand inherited bits
// over as own ones.
KtNat32 OwnWithCombined(KtShader shader, const KvSnArgument &a) {
  KtNat32 own = OwnFlags(shader, a);
  const KtNat32 table = TableFlags(shader, a);
  for (const FlagMap &m : kOwnToCombined)
    if (table & m.combined) own |= m.parameter;
  return own;
}

// The capability values of a shader argument's range constraint.
bool Capabilities(const KvSnArgument &a, KtShader shader, std::vector<KtNat32> *values) {
  // Looks at the range item only, while CapabilityMask tries the hint first. False means that
  // there is no range constraint or that it is not of the capability type.
  return sn_shade_constraint_values(sn_shade_param_constraint(sn_shade_arg_parameter(a, shader), KI_PARAM_ITEM_RANGE),
                                    KI_CONSTRAINT_TYPE_CAPABILITY, values);
}

// Class of the numbers below 100 that name one.
KtNat32 ClassOfOrdinal(KtNat32 n) {
  // 0 to 7 are added to KI_SHADER_CLASS_COLOUR, which needs those eight class constants to be
  // consecutive and in this order.
  switch (n) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: return KI_SHADER_CLASS_COLOUR + n;
    case 11: return KI_SHADER_CLASS_TONE;
    case 13: return KI_SHADER_CLASS_PIPELINE;
    case 14: return KI_SHADER_CLASS_VERTEX;
    case 15: return KI_SHADER_CLASS_POSTPROCESS;
    case 16: return KI_SHADER_CLASS_INTERFACE;
    // 0 stands for "no class", for example for 8, 9, 10 and 12; ShaderClass turns it into a
    // refusal.
    default: return 0;
  }
}

KtStatus ShaderClass(const KvSnArgument &a, KtShader shader, KtData *out) {
  std::vector<KtNat32> values;
  if (!Capabilities(a, shader, &values)) return KI_STATUS_BAD_ARGUMENT;
  // The first value below 199 decides, and larger ones are passed over. {210, 103} skips 210 and
  // gives the interface class for 103. {8, 0} is refused at 8, which names no class, without
  // reaching 0. An empty list is refused too.
  for (KtNat32 v : values) {
    if (v >= 199) continue;
    const KtNat32 c = v >= 100 ? KI_SHADER_CLASS_INTERFACE : ClassOfOrdinal(v);
    if (!c) return KI_STATUS_BAD_ARGUMENT;
    *out = kv_cell_enum(c);
    return KI_STATUS_OK;
  }
  return KI_STATUS_BAD_ARGUMENT;
}

// The entity type of an interface argument, from its capability values.
KtNat32 InterfaceEntityType(const std::vector<KtNat32> &values) {
  // Called only when the list contains 16, so a list of one value is that 16 alone and says
  // nothing more about the interface.
  constexpr KtNat32 kControlInterface = 28, kRadiosityControl = 20;
  if (values.size() == 1) return kControlInterface;
  const KtNat32 direct[] = {103, 106, 108, 109, 114, 116, 117, 122, 123, 125};
  // The outer loop runs over the argument's values, so their order decides, not the order of the
  // table. {16, 106} gives 6. A 128 ends this search, so {16, 128, 106} does not give 6.
  for (KtNat32 v : values) {
    if (v == 128) break;
    for (KtNat32 d : direct)
      if (v == d) return v - 100;
  }
  const KtNat32 controls[] = {210, 211, 222, 246, 247, 300, 301, 302, 303, 304, 306, 307, 308, 309, 310};
  // This second search starts again from the first value and is not stopped by 128. {16, 222}
  // gives 20; the other listed values give the same 28 as the fallback below, but one standing
  // before 222 settles the answer first.
  for (KtNat32 v : values)
    for (KtNat32 c : controls)
      if (v == c) return v == 222 ? kRadiosityControl : kControlInterface;
  return kControlInterface;
}

// Answers with the first value that has an entity type. Unlike ShaderClass it skips values it does
// not know: {8, 5} gives 18 here, where ShaderClass refuses the list at 8.
KtStatus EntityType(const KvSnArgument &a, KtShader shader, KtData *out) {
  std::vector<KtNat32> values;
  if (!Capabilities(a, shader, &values)) return KI_STATUS_BAD_ARGUMENT;
  for (KtNat32 v : values) {
    KtNat32 type = 0;
    switch (v) {
      // Maps 0 to 3 onto 192 to 195.
      case 0: case 1: case 2: case 3: type = 192 + v; break;
      case 4: type = 13; break;
      case 5: type = 18; break;
      case 6: type = 19; break;
      case 7: type = 7; break;
      case 11: type = 27; break;
      case 15: type = 26; break;
      // Needs the whole list, because 16 only says "interface" and the other values tell which
      // one.
      case 16: type = InterfaceEntityType(values); break;
      // This continues the loop over the values, not the switch, so type is never 0 when it is
      // stored below.
      default: continue;
    }
    *out = kv_cell_enum(type);
    return KI_STATUS_OK;
  }
  return KI_STATUS_BAD_ARGUMENT;
}

KtStatus CapabilityMask(const KvSnArgument &a, KtShader shader, KtData *out) {
  KtParameterDef p = sn_shade_arg_parameter(a, shader);
  std::vector<KtNat32> values;
  // The hint takes precedence; the range is read only when the hint is missing or is not a
  // capability constraint.
  if (!sn_shade_constraint_values(sn_shade_param_constraint(p, KI_PARAM_ITEM_HINT), KI_CONSTRAINT_TYPE_CAPABILITY,
                                  &values) &&
      !sn_shade_constraint_values(sn_shade_param_constraint(p, KI_PARAM_ITEM_RANGE), KI_CONSTRAINT_TYPE_CAPABILITY,
                                  &values))
    return KI_STATUS_BAD_ARGUMENT;
  *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR,
                         kv_sn_mask_operation(nullptr, 1, KtInt32(values.size()), values.data()));
  return KI_STATUS_OK;
}

// The answer points into the table's prototype_list, which the next candidates query for any
// argument refills. A caller that keeps the indices has to copy them.
KtStatus Candidates(const KvSnArgument &a, KtShader shader, KtData *out) {
  std::vector<uint16_t> &list = a.table->prototype_list;
  const KtStatus status = sn_shade_get_shader_arg_range(a.table, a, shader, true, &list);
  if (KI_FAILED(status)) return status;
  *out = kv_cell(KI_TYPE_NAT16_ARRAY);
  out->value.array.count = KtNat32(list.size());
  // An empty list is a valid answer, given as count 0 with a null pointer.
  out->value.array.data = list.empty() ? nullptr : list.data();
  return KI_STATUS_OK;
}

// Range (query KI_SHADER_PARAM_RANGE_VALUES) or hint limits, scaled.
KtStatus Limits(KtShader shader, const KvSnArgument &a, KtNat32 query, KtNat32 flags, KtData *out) {
  // Gives limits in the same units as the values that KI_SHADER_ARG_QUERY_VALUE returns. Reading a
  // value divides by the session's factor, so the limits are multiplied by its inverse: with a
  // factor of 0.01, a limit of 5 becomes 500.
  KtParameterDef p = sn_shade_arg_parameter(a, shader);
  const double f = sn_shader_arg_factor(shader, a, flags);
  // 0 serves as the mark for "do not scale" and covers both an f of 0, which must not be divided
  // by, and an f such as 1.000001, where scaling would only add rounding noise.
  const double factor = std::fabs(f - 1) < 1e-5 ? 0 : f ? 1 / f : 0;  // near 1: unscaled
  // Unscaled limits come straight from the shader's own enquiry, so without a shader there is
  // nothing to ask.
  if (factor == 0)
    return shader ? KiShaderParameterEnquire(shader, a.entry->name, query, out) : KI_STATUS_BAD_ARGUMENT;
  KtParamConstraint c =
      sn_shade_param_constraint(p, query == KI_SHADER_PARAM_RANGE_VALUES ? KI_PARAM_ITEM_RANGE : KI_PARAM_ITEM_HINT);
  KtData type{}, n{}, base{}, finite{}, limits{};
  if (!c || KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_TYPE, &type) != KI_STATUS_OK ||
      type.value.n32 != KI_CONSTRAINT_TYPE_RANGE)
    return KI_STATUS_OK;
  KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_COUNT, &n);
  KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_BASE_TYPE, &base);
  KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_FINITE, &finite);
  // Written directly to out, so that the unscaled limits are already the answer if the base type
  // turns out to be neither float nor double.
  KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_LIMITS, out);
  limits = *out;
  // Each component has two limits, so a count of 3 means 6 numbers. The count is widened before it
  // is doubled.
  const size_t count = 2 * size_t(n.value.n32);
  // One flag for each limit, under the same index. Limits whose flag is 0 are copied unchanged,
  // and without a flag array all of them are candidates for scaling.
  const auto *scaled = static_cast<const KtBoolean *>(finite.value.ptr);
  std::vector<double> &buffer = a.table->range_buffer;
  try {
    // The buffer belongs to the table and only grows. Growing may move it, and any scaled query
    // overwrites it, so limits returned earlier are lost. The exception has to be caught here
    // because the calling entry point is noexcept.
    buffer.resize(std::max(buffer.size(), count));  // doubles: room for floats too
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  if (base.value.n32 == KI_TYPE_FLOAT && limits.value.ptr) {
    // This f hides the units factor of the same name; the scaling below uses factor. The limits
    // are copied first so that the constraint's own numbers stay as they are.
    auto *f = reinterpret_cast<KtFloat *>(buffer.data());
    std::memcpy(f, limits.value.ptr, count * sizeof(KtFloat));
    // Floats smaller in magnitude than 1e-5 stay as they are; the double branch has no such
    // threshold. The product is formed in double and then narrowed.
    for (size_t i = 0; i < count; ++i)
      if ((!scaled || scaled[i]) && std::fabs(f[i]) >= 1e-5) f[i] = KtFloat(double(f[i]) * factor);
  } else if (base.value.n32 == KI_TYPE_DOUBLE && limits.value.ptr) {
    std::memcpy(buffer.data(), limits.value.ptr, count * sizeof(double));
    for (size_t i = 0; i < count; ++i)
      if (!scaled || scaled[i]) buffer[i] *= factor;
  } else {
    return KI_STATUS_OK;
  }
  *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, buffer.data());
  return KI_STATUS_OK;
}

// Shader form to table form of an ENUM value.
KtStatus EnumToTable(const KvSnArgument &a, KtData *value) {
  KtShaderTableEntry *def = sn_shade_arg_enum_definition(a.table, a.entry);
  // Taken before the loop, since a match overwrites value. Anything that is not a string is
  // compared as a number.
  const bool by_name = value->type == KI_TYPE_STRING;
  for (KtShaderTableEntry *v = def ? sn_shade_first_entry(a.table, def, 0) : nullptr; v;
       v = sn_shade_next_entry(a.table, v, 0, false)) {
    // Strings are matched only against named entries and numbers only against value entries. The
    // first match wins, so of two entries with the same value the earlier one is reported.
    const bool match = by_name ? v->kind == KI_SHADER_TABLE_ENUM_NAMED && value->value.str && v->name &&
                                     std::strcmp(v->name, value->value.str) == 0
                               : v->kind == KI_SHADER_TABLE_ENUM_VAL &&
                                     static_cast<KvSnShadeEnumEntry *>(v)->value == value->value.n32;
    // The value is replaced by the entry's table index: if the entry for 2 has index 540, the
    // caller gets 540.
    if (match) {
      *value = kv_cell_enum(v->index);
      return KI_STATUS_OK;
    }
  }
  return KI_STATUS_BAD_ARGUMENT;
}

// Shader form to table form of a BITFIELD value.
KtStatus BitfieldToTable(const KvSnArgument &a, KtData *value) {
  // Turns the bit word into the list of table entries that share at least one bit with it. With
  // entries 1, 2 and 4, the value 5 lists the entries for 1 and 4. An entry for 6 would be listed
  // for the value 4 as well, and an entry for 0 never is.
  KtShaderTableEntry *def = sn_shade_arg_enum_definition(a.table, a.entry);
  KtShaderTableEntry *v = def ? sn_shade_first_entry(a.table, def, 0) : nullptr;
  // A definition without entries is refused, whereas a value that matches no entry succeeds with
  // an empty list.
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  // The list is shared by the whole table, so reading a second bit-field argument changes the
  // first answer.
  std::vector<uint16_t> &list = a.table->bitfield_list;
  list.clear();
  try {
    for (; v; v = sn_shade_next_entry(a.table, v, 0, false))
      if (v->kind == KI_SHADER_TABLE_ENUM_VAL && (static_cast<KvSnShadeEnumEntry *>(v)->value & value->value.n32))
        list.push_back(v->index);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  *value = kv_cell(KI_TYPE_NAT16_ARRAY);
  value->value.array.count = KtNat32(list.size());
  value->value.array.data = list.empty() ? nullptr : list.data();
  return KI_STATUS_OK;
}

// Reads the stored value, converts it according to the argument's kind and then, on request, looks
// for the file it names. The order matters: the file check receives the value in the form the
// conversion left it in.
KtStatus Value(KtShader shader, const KvSnArgument &a, KtNat32 flags, KtData *out) {
  if (!shader) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KiShaderGetArg(shader, a.entry->name, out);
  if (KI_FAILED(status)) return status;
  const uint16_t kind = a.entry->kind;
  if (kind == KI_SHADER_TABLE_ENUM) {
    if (!(flags & KV_SN_ARG_ENUM_AS_SHADER)) status = EnumToTable(a, out);
  } else if (kind == KI_SHADER_TABLE_BITFIELD) {
    if (!(flags & KV_SN_ARG_BITFIELD_AS_SHADER)) status = BitfieldToTable(a, out);
  } else if (kind == KI_SHADER_TABLE_FILENAME) {
    if (!(flags & KV_SN_ARG_NAME_AS_STORED) && out->type == KI_TYPE_STRING && out->value.str) {
      // The converted text sits in a temporary buffer of the calling thread, so a caller that
      // needs it for longer has to copy it.
      const char *converted = sn_shade_convert_name(out->value.str, KV_SN_NAME_SESSION_FORM, KV_SN_NAME_SHADER_FORM);
      if (!converted) return KI_STATUS_BAD_ARGUMENT;
      out->value.str = converted;
    }
  } else if (!(flags & KV_SN_ARG_NO_SCALING)) {
    // The true asks for the inverse, from the shader's units to the session's: a stored 2 with a
    // factor of 0.01 reads as 200.
    status = sn_shader_scale_arg(shader, a, flags, true, out);
  }
  if (KI_FAILED(status)) return status;
  // Files are looked for only if the caller asks for it and the session's options allow it.
  if ((flags & KV_SN_ARG_VALIDATE_NAMES) && kind == KI_SHADER_TABLE_FILENAME &&
      (KvSesmanGetFileNameOptions() & KI_SESMAN_FILE_NAMES_CHECK)) {
    // The shader's entry decides whether a partner argument can make the file unnecessary. The
    // kinds listed without a partner are always checked.
    const KtNat32 index = a.shader->index;
    bool validate = true;
    const char *partner = nullptr;  // validated only when this argument holds nothing
    switch (index) {
      case KI_SHADER_INDEX_GONIOMETRIC: partner = "data"; break;
      case KI_SHADER_INDEX_RPC_OBJECT: case KI_SHADER_INDEX_FIXED_CUBE_MAP: case KI_SHADER_INDEX_INFINITE_CUBE_MAP:
      case KI_SHADER_INDEX_INFINITE_CROSS_MAP: case KI_SHADER_INDEX_FIXED_CROSS_MAP: case KI_SHADER_INDEX_SPHERE_MAP:
      case KI_SHADER_INDEX_ANGULAR_MAP: case KI_SHADER_INDEX_LATITUDE_LONGITUDE_MAP: case KI_SHADER_INDEX_CUBE_MAP:
      case KI_SHADER_INDEX_AUTO_ENVIRONMENT: break;
      default: partner = "image";
    }
    if (partner) {
      KtData held{};
      // Any status other than KI_STATUS_OK counts as "holds nothing", so a shader that has no such
      // argument still gets its file name checked.
      validate = KiShaderGetArg(shader, partner, &held) != KI_STATUS_OK || !held.value.ptr;
    }
    if (validate) {
      // Must agree with the conversion above: the name is in session form unless
      // KV_SN_ARG_NAME_AS_STORED left it alone.
      const KtNat32 form = flags & KV_SN_ARG_NAME_AS_STORED ? KV_SN_NAME_SHADER_FORM : KV_SN_NAME_SESSION_FORM;
      const KtStatus checked =
          sn_shade_validate_filename(shader, a.entry->name, out, form, sn_shade_filename_context(index), true);
      if (KI_FAILED(checked)) return checked;
    }
  }
  return status;
}

}  // namespace

// Entry data such as the group, level or names can be had without a shader; the value cannot. The
// function is noexcept, so helpers that allocate have to turn a failure into a status.
extern "C" KtStatus kv_sn_shader_query_arg(KtShader shader, KtNat32 index, KtNat32 query, KtNat32 flags,
                                           KtData *out) noexcept {
  KvSnArgument a;
  if (!out || !sn_shade_resolve_arg(shader, index, &a)) return KI_STATUS_BAD_ARGUMENT;
  const KvSnShadeArgEntry *e = a.entry;
  switch (query) {
    // Only the low seven bits of the kind are reported, so a kind of 0x85 would answer 5.
    case KI_SHADER_PARAM_DATA_TYPE: *out = kv_cell_enum(e->kind & 0x7F); return KI_STATUS_OK;
    case KI_SHADER_ARG_QUERY_RECORD: *out = e->value; return KI_STATUS_OK;
    case KI_SHADER_ARG_QUERY_VALUE: return Value(shader, a, flags, out);
    case KI_SHADER_ARG_QUERY_GROUP: *out = kv_cell_nat32(e->group_id); return KI_STATUS_OK;
    case KI_SHADER_ARG_QUERY_LEVEL: *out = kv_cell_nat32(e->level); return KI_STATUS_OK;
    case KI_SHADER_ARG_QUERY_STYLE: *out = kv_cell_nat32(e->style); return KI_STATUS_OK;
    case KI_SHADER_ARG_QUERY_LINK: *out = kv_cell_nat32(e->link_id); return KI_STATUS_OK;
    case KI_SHADER_ARG_QUERY_IS_SHADER: *out = kv_cell_enum(ShaderArgument(e->kind) ? 1 : 0); return KI_STATUS_OK;
    case KI_SHADER_ARG_QUERY_SHADER_CLASS: return ShaderClass(a, shader, out);
    case KI_SHADER_ARG_QUERY_FLAGS: *out = kv_cell_word(KI_TYPE_BITFIELD, CombinedFlags(shader, a)); return KI_STATUS_OK;
    case KI_SHADER_ARG_QUERY_LOCALE_NAME: *out = kv_cell_string(kv_sn_shade_get_string(index)); return KI_STATUS_OK;
    case KI_SHADER_ARG_QUERY_NAME: *out = kv_cell_string(e->name); return KI_STATUS_OK;
    case KI_SHADER_ARG_QUERY_HUNDRED: *out = kv_cell_enum(100); return KI_STATUS_OK;
    case KI_SHADER_ARG_QUERY_ENTITY_TYPE: return EntityType(a, shader, out);
    case KI_SHADER_ARG_QUERY_OWN_FLAGS:
      *out = kv_cell_word(KI_TYPE_BITFIELD, OwnWithCombined(shader, a));
      return KI_STATUS_OK;
    case KI_SHADER_ARG_QUERY_HELP: *out = kv_cell_string(kv_sn_shade_get_help_string(index)); return KI_STATUS_OK;
    case KI_SHADER_ARG_QUERY_CAPABILITY_MASK: return CapabilityMask(a, shader, out);
    case KI_SHADER_ARG_QUERY_CANDIDATES: return Candidates(a, shader, out);
    case KI_SHADER_PARAM_RANGE_VALUES:
    case KI_SHADER_PARAM_HINT_VALUES: return Limits(shader, a, query, flags, out);
    case KI_SHADER_ARG_QUERY_UNUSED_9:
    case KI_SHADER_ARG_QUERY_UNUSED_E: *out = kv_cell(KI_TYPE_NULL); return KI_STATUS_BAD_ARGUMENT;
    default: break;
  }
  // Unused ids are refused here, before the fallback, so that they never reach the parameter
  // enquiry as if they were its own.
  if (query >= KI_SHADER_ARG_QUERY_FIRST_UNUSED && query <= KI_SHADER_ARG_QUERY_LAST_UNUSED) {
    *out = kv_cell(KI_TYPE_NULL);
    return KI_STATUS_BAD_ARGUMENT;
  }
  return shader ? KiShaderParameterEnquire(shader, e->name, query, out) : KI_STATUS_BAD_ARGUMENT;
}

// ---- flags and predicates ----

KtStatus sn_shade_arg_entry_flags(KtShader shader, KtNat32 index, KtNat32 *out) noexcept {
  // Gives the entry's flags alone, without the parameter's bits, the seal or the instance's own
  // flags.
  KvSnArgument a;
  if (!out || !sn_shade_resolve_arg(shader, index, &a)) return KI_STATUS_BAD_ARGUMENT;
  *out = a.entry->flags;
  return KI_STATUS_OK;
}

extern "C" KtStatus kv_sn_shader_get_arg_flags(KtShader shader, KtNat32 index, KtNat32 *out) noexcept {
  KvSnArgument a;
  if (!shader || !out || !sn_shade_resolve_arg(shader, index, &a)) return KI_STATUS_BAD_ARGUMENT;
  // These are the instance's flags as stored, without the inherited bits that
  // KI_SHADER_ARG_QUERY_OWN_FLAGS adds.
  return KiShaderGetArgFlags(shader, a.entry->name, out);
}

extern "C" KtStatus kv_sn_shader_set_arg_flags(KtShader shader, KtNat32 index, KtNat32 flags) noexcept {
  KvSnArgument a;
  if (!shader || !sn_shade_resolve_arg(shader, index, &a)) return KI_STATUS_BAD_ARGUMENT;
  // flags use the KV_SN_ARG_OWN_ numbering; a combined word would set the wrong bits. Whether the
  // argument is read-only is not asked here.
  return KiShaderSetArgFlags(shader, a.entry->name, flags);
}

namespace {

// Resolves the argument and hands the test both flag words, each in its own numbering. On a bad
// argument out is left untouched.
template <class Test>
KtStatus Predicate(KtShader shader, KtNat32 index, KtNat32 *out, Test test) {
  KvSnArgument a;
  if (!out || !sn_shade_resolve_arg(shader, index, &a)) return KI_STATUS_BAD_ARGUMENT;
  // Lets the predicates skip the seal enquiry: compilation fails if the seal ever shares a bit
  // with one of the three flags tested.
  static_assert(!(KV_SN_ARG_COMBINED_SEALED & (KV_SN_ARG_COMBINED_DISABLED | KV_SN_ARG_COMBINED_HIDDEN |
                                                KV_SN_ARG_COMBINED_READ_ONLY)),
                "no predicate reads the seal");
  *out = test(UnsealedFlags(shader, a), OwnFlags(shader, a)) ? 1 : 0;
  return KI_STATUS_OK;
}

}  // namespace

extern "C" KtStatus kv_sn_shader_arg_is_hidden(KtShader shader, KtNat32 index, KtNat32 *out) noexcept {
  return Predicate(shader, index, out, [](KtNat32 combined, KtNat32 own) {
    return (combined & KV_SN_ARG_COMBINED_HIDDEN) || (own & KV_SN_ARG_OWN_HIDDEN);
  });
}

// Takes an argument that is already resolved, so it has no failure to report. A seal alone does
// not make the argument read-only here.
bool sn_shade_arg_is_read_only(KtShader shader, const KvSnArgument &a) noexcept {
  return (UnsealedFlags(shader, a) & KV_SN_ARG_COMBINED_READ_ONLY) || (OwnFlags(shader, a) & KV_SN_ARG_OWN_READ_ONLY);
}

extern "C" KtStatus kv_sn_shader_arg_is_read_only(KtShader shader, KtNat32 index, KtNat32 *out) noexcept {
  KvSnArgument a;
  if (!out || !sn_shade_resolve_arg(shader, index, &a)) return KI_STATUS_BAD_ARGUMENT;
  *out = sn_shade_arg_is_read_only(shader, a) ? 1 : 0;
  return KI_STATUS_OK;
}

extern "C" KtStatus kv_sn_shader_arg_is_enabled(KtShader shader, KtNat32 index, KtNat32 *out) noexcept {
  return Predicate(shader, index, out, [](KtNat32 combined, KtNat32 own) {
    // Both words must be clear, so an instance cannot enable an argument that its entry disables.
    return !(combined & KV_SN_ARG_COMBINED_DISABLED) && !(own & KV_SN_ARG_OWN_DISABLED);
  });
}

extern "C" KtStatus kv_sn_shader_arg_is_shader(KtShader shader, KtNat32 index, KtNat32 *out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  KtData answer{};
  // Unlike the other predicates, this one writes 0 to out when the argument cannot be resolved.
  const KtStatus status = kv_sn_shader_query_arg(shader, index, KI_SHADER_ARG_QUERY_IS_SHADER, 0, &answer);
  *out = status == KI_STATUS_OK && answer.value.n32 == 1 ? 1 : 0;
  return status;
}

extern "C" KtStatus kv_sn_shader_arg_is_default(KtShader shader, KtNat32 index, KtNat32 flags, const KtData *value,
                                                KtNat32 *out) noexcept {
  KvSnArgument a;
  if (!out || !sn_shade_resolve_arg(shader, index, &a)) return KI_STATUS_BAD_ARGUMENT;
  *out = 0;
  KtParameterDef p = sn_shade_arg_parameter(a, shader);
  KtData fallback{}, current{};
  // The default arrives as the parameter holds it, with no conversion, while flags decide the form
  // of the current value read below. With flags 0 an ENUM value would be a table index and a
  // dimension would be in session units.
  if (!p || KiParameterEnquire(p, KI_PARAM_ITEM_DEFAULT, &fallback) != KI_STATUS_OK) return KI_STATUS_BAD_ARGUMENT;
  // A null value means the shader's current one, which needs a shader; a value passed in is
  // compared as it stands.
  if (!value) {
    const KtStatus status = kv_sn_shader_query_arg(shader, index, KI_SHADER_ARG_QUERY_VALUE, flags, &current);
    if (KI_FAILED(status)) return status;
    value = &current;
  }
  KtBoolean equal = 0;
  const KtStatus status = KiDataCompare(value, &fallback, &equal);
  *out = equal ? 1 : 0;
  return status;
}

extern "C" KtStatus kv_sn_shade_check_shader_filenames(KtShader shader) noexcept {
  if (!shader) return KI_STATUS_OK;
  KtShaderTable *t = kv_sn_shade_table();
  KvSnShadeShaderEntry *s = sn_shade_get_shader_entry(t, shader, nullptr, false);
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  // Done before the walk, because the loop below runs over the entry's arguments.
  if (s->flags & KI_SHADER_TABLE_PENDING) sn_shade_update_shader_entry(t, s, 0, shader);  // its own status unused
  for (KtShaderTableEntry *e = sn_shade_first_entry(t, s, KI_SHADER_TABLE_FILENAME); e;
       e = sn_shade_next_entry(t, e, KI_SHADER_TABLE_FILENAME, false)) {
    KtData value{};
    // The loop goes on after a failure. The statuses are combined bit by bit, so two different
    // failures merge into one word that need not equal any single status code.
    status |= kv_sn_shader_query_arg(shader, e->index, KI_SHADER_ARG_QUERY_VALUE, 0, &value);
  }
  return status;
}
