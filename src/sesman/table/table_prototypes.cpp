/*
** Turning a registered prototype into table entries: a shader entry under
** its class, an argument entry per parameter, and an enumeration
** definition with its values for each enumerated or bit-field parameter.
** Used by the "define" statement (indices from 9216) and by run-time
** additions (from 8192). A failed addition removes exactly the entries it
** made, so entries of other origins inside its index range stay.
*/
#include <cstdio>
#include <string>
#include <vector>

#include "ki/collection.h"
#include "ki/control.h"
#include "ki/parameter.h"
#include "ki/sesman_utilities.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "sesman/core/sesman_private.h"
#include "sesman/table/table_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_switch.h"

namespace {

// A text argument of a prototype or parameter asked for the session's
// locale, then without one.
template <class Get>
std::string LocaleText(Get get) {
  // A try counts when the call succeeds with a string cell and a non-null text. The session's
  // locale is asked first if there is one. A localized text that is empty still ends the search,
  // and callers take an empty result to mean there is nothing to set.
  KtSesmanVars *v = kv_sn_vars();
  KtData out{};
  if (v && v->locale) {
    KtData locale = kv_cell_string(v->locale);
    if (get(&locale, &out) == KI_STATUS_OK && out.type == KI_TYPE_STRING && out.value.str) return out.value.str;
  }
  // Cleared again so that nothing the first try left in the cell can pass for an answer to the
  // second.
  out = KtData{};
  if (get(nullptr, &out) == KI_STATUS_OK && out.type == KI_TYPE_STRING && out.value.str) return out.value.str;
  return {};
}

// Null texts become empty strings instead of being dropped, because AddEnumeration pairs names[i]
// with values[i] by position. A failed enquiry or a missing array gives an empty list.
std::vector<std::string> Names(KtParameterDef p, KtNat32 item) {
  std::vector<std::string> names;
  KtData cell{};
  if (KiParameterEnquire(p, item, &cell) != KI_STATUS_OK || !cell.value.array.data) return names;
  auto *texts = static_cast<const char *const *>(cell.value.array.data);
  for (KtNat32 i = 0; i < cell.value.array.count; ++i) names.emplace_back(texts[i] ? texts[i] : "");
  return names;
}

std::vector<KtNat32> Values(KtParameterDef p, KtNat32 item) {
  std::vector<KtNat32> values;
  KtData cell{};
  if (KiParameterEnquire(p, item, &cell) != KI_STATUS_OK || !cell.value.array.data) return values;
  auto *words = static_cast<const KtNat32 *>(cell.value.array.data);
  values.assign(words, words + cell.value.array.count);
  return values;
}

// One addition in progress: Make creates an entry with its index already set, and Add puts it into
// the table and notes that index. The undo in sn_shade_add_proto_to_table works from this list, so
// an entry stored without going through Add would survive a failed addition.
struct Adding {
  KtShaderTable *t;
  std::vector<uint16_t> made;  // indices this call stored

  KtShaderTableEntry *Make(uint16_t parent, uint16_t kind, const char *name) {
    return sn_shade_create_table_entry(t, parent, kind, name);
  }
  KtStatus Add(KtShaderTableEntry *e) {
    // Read before the call, since afterwards the slot decides: the index is noted when the slot
    // holds this very entry, whatever the status says.
    const uint16_t index = e->index;
    const KtStatus s = sn_shade_add_entry_to_table(t, e, false);
    if (sn_shade_table_lookup(t, index, 0) == e) made.push_back(index);
    return s;
  }
};

// The made-up name of a value that came without one.
void MadeUpName(uint16_t kind, KtNat32 value, char *out, size_t size) {
  // Value 16 gives "Enum-16" for an enumeration and "Bit-00000010" for a bit field, so bit names
  // read as hexadecimal masks.
  switch (kind) {
    case KI_SHADER_TABLE_ENUM: std::snprintf(out, size, "Enum-%u", unsigned(value)); break;
    case KI_SHADER_TABLE_BITFIELD: std::snprintf(out, size, "Bit-%08x", unsigned(value)); break;
    default: std::snprintf(out, size, "Value-%u", unsigned(value)); break;
  }
}

// Builds the definition and its values for one argument, then stores the definition's index as the
// argument's value. The argument itself is not in the table yet; AddArguments adds it after this
// succeeds.
KtStatus AddEnumeration(Adding &a, KvSnShadeArgEntry *arg, KtParameterDef p, bool bitfield) {
  std::vector<std::string> names = Names(p, bitfield ? KI_PARAM_ITEM_BITFIELD_NAMES : KI_PARAM_ITEM_ENUM_NAMES);
  std::vector<KtNat32> values = Values(p, bitfield ? KI_PARAM_ITEM_BITFIELD_VALUES : KI_PARAM_ITEM_ENUM_VALUES);
  // A named bit field with a single value is taken as a mask and split into its bits, lowest
  // first, to match the names. Mask 0xB with three names gives 1, 2 and 8.
  if (bitfield && !names.empty() && values.size() == 1) {
    const KtNat32 mask = values[0];
    values.clear();
    for (int b = 0; b < 32; ++b)
      if (mask & (KtNat32(1) << b)) values.push_back(KtNat32(1) << b);
    // Makes one value per name: bits beyond the names are dropped, and names beyond the bits get
    // the value 0.
    values.resize(names.size());
  }
  KtShaderTable *t = a.t;
  // Without names, a definition that already bears the argument's name is shared, even a disabled
  // one, and no new entries are made.
  if (names.empty())
    if (KtShaderTableEntry *d = sn_shade_find_in_chain(t, t->enum_head, arg->name, true)) {
      sn_shade_set_entry_value(t, arg, d->index);
      return KI_STATUS_OK;
    }
  // No values means no definition, and the argument is still added without one.
  if (values.empty()) return KI_STATUS_OK;
  KtShaderTableEntry *d = a.Make(0, KI_SHADER_TABLE_ENUM_DEF, arg->name);
  if (!d) return KI_STATUS_NO_MEMORY;
  if (arg->locale_name) sn_shade_entry_set_locale_name(d, arg->locale_name);
  const uint16_t def_index = d->index;
  KtStatus status = a.Add(d);
  if (KI_FAILED(status)) return status;
  // The values set the number of entries, so names beyond the last value are ignored here.
  for (size_t i = 0; i < values.size(); ++i) {
    char made_up[32];
    const char *name;
    if (i < names.size()) {
      name = names[i].c_str();
    } else {
      MadeUpName(arg->kind, values[i], made_up, sizeof made_up);
      name = made_up;  // made up for every value without a name, however many
    }
    auto *v = static_cast<KvSnShadeEnumEntry *>(a.Make(def_index, KI_SHADER_TABLE_ENUM_VAL, name));
    if (!v) return KI_STATUS_NO_MEMORY;
    v->value = values[i];
    sn_shade_entry_set_locale_name(v, name);
    status = a.Add(v);
    if (KI_FAILED(status)) return status;
  }
  sn_shade_set_entry_value(t, arg, def_index);
  return KI_STATUS_OK;
}

// Adds the prototype's parameters under the shader entry, which must be in the table already. A
// parameter that cannot be enquired or has no name is skipped, while lack of memory or a refused
// entry ends the loop with a failure that the caller undoes.
KtStatus AddArguments(Adding &a, KtShaderTableEntry *shader, KtShaderPrototype prototype) {
  KtData cell{};
  {
    // The braces limit the switch object's life to this one enquiry.
    const KvSsControlSwitch shown(KI_CONTROL_SHADERDB_HIDE_SEALED, kv_cell_boolean(0));
    if (KiShaderPrototypeEnquire(prototype, KI_SHADER_PROTO_PARAMETERS, nullptr, &cell) != KI_STATUS_OK) return 0;
  }
  auto collection = static_cast<KtCollection>(cell.value.ptr);
  KtNat32 count = 0;
  if (!collection || KiCollectionGetCount(collection, 0, &count) != KI_STATUS_OK) return KI_STATUS_OK;
  for (KtNat32 i = 0; i < count; ++i) {
    void *element = nullptr;
    if (KiCollectionGetElement(collection, 0, i, &element) != KI_STATUS_OK || !element) continue;
    auto p = static_cast<KtParameterDef>(element);
    KtData flags{}, type{}, name{};
    if (KiParameterEnquire(p, KI_PARAM_ITEM_FLAGS, &flags) != KI_STATUS_OK) continue;
    if (flags.value.n32 & KI_PARAM_TYPE_PREDEF) continue;
    if (KiParameterEnquire(p, KI_PARAM_ITEM_DATA_TYPE, &type) != KI_STATUS_OK ||
        KiParameterEnquire(p, KI_PARAM_ITEM_NAME, &name) != KI_STATUS_OK || !name.value.str)
      continue;
    const KtNat32 t = type.value.n32;
    // The general kind is the argument base plus the low seven bits of the data type. Three types
    // are then given kinds by name, so a string parameter is entered as a file name.
    uint16_t kind = uint16_t(KI_SHADER_TABLE_ARGUMENT + (t & 0x7F));
    if (t == KI_TYPE_ENUM) kind = KI_SHADER_TABLE_ENUM;
    else if (t == KI_TYPE_BITFIELD) kind = KI_SHADER_TABLE_BITFIELD;
    else if (t == KI_TYPE_STRING) kind = KI_SHADER_TABLE_FILENAME;
    auto *arg = static_cast<KvSnShadeArgEntry *>(a.Make(shader->index, kind, name.value.str));
    if (!arg) return KI_STATUS_NO_MEMORY;
    const std::string locale = LocaleText([&](const KtData *q, KtData *o) {
      return KiParameterGetArg(p, "KVD:locale name", q, o);
    });
    const std::string help = LocaleText([&](const KtData *q, KtData *o) {
      return KiParameterGetArg(p, "KVD:help string", q, o);
    });
    if (!locale.empty()) sn_shade_entry_set_locale_name(arg, locale.c_str());
    if (!help.empty()) sn_shade_entry_set_help_string(arg, help.c_str());
    KtStatus status = KI_STATUS_OK;
    // Done before the argument is added, so that it enters the table with its definition index
    // set.
    if (kind == KI_SHADER_TABLE_ENUM || kind == KI_SHADER_TABLE_BITFIELD)
      status = AddEnumeration(a, arg, p, kind == KI_SHADER_TABLE_BITFIELD);
    if (KI_FAILED(status)) {
      // The argument is not in the table at this point, so the caller's undo list does not hold it
      // and it must be destroyed here.
      sn_shade_destroy_entry(a.t, arg);
      return status;
    }
    status = a.Add(arg);
    if (KI_FAILED(status)) return status;
  }
  return KI_STATUS_OK;
}

}  // namespace

KtStatus sn_shade_add_proto_to_table(KtShaderTable *t, KtShaderPrototype prototype, uint16_t *counter,
                                     KtNat32 *out_index) noexcept {
  if (out_index) *out_index = 0;
  // With a counter, its value stands in for next_dynamic during the call, and finish swaps them
  // back. If the counter is 9216 and next_dynamic 8200, and the call moves on to 9220, the counter
  // ends at 9220 and next_dynamic is 8200 again. Each return below must run finish first.
  const uint16_t saved_dynamic = t->next_dynamic;
  if (counter) t->next_dynamic = *counter;
  auto finish = [&]() {
    if (counter) {
      *counter = t->next_dynamic;
      t->next_dynamic = saved_dynamic;
    }
  };
  const KtNat32 class_id = kv_sn_shader_get_class(nullptr, prototype, nullptr);
  KvSnShadeClassEntry *c = class_id ? sn_shade_find_class(t, class_id) : nullptr;
  if (!c) {
    finish();
    return sn_shade_entry_diag(KV_SN_SHADE_ERROR, 0, "Unknown shader-class");
  }
  const char *name = kv_sn_shader_get_type(nullptr, prototype);
  if (!name) {
    finish();
    return sn_shade_entry_diag(KV_SN_SHADE_ERROR, 0, "Unknown shader-type");
  }
  Adding a{t, {}};
  KtStatus status = KI_STATUS_OK;
  KtShaderTableEntry *shader = a.Make(c->index, KI_SHADER_TABLE_SHADER, name);
  if (!shader) status = KI_STATUS_NO_MEMORY;
  if (!KI_FAILED(status)) {
    const std::string locale = LocaleText([&](const KtData *q, KtData *o) {
      return KiShaderPrototypeGetArg(prototype, "KVD:locale name", q, o);
    });
    const std::string help = LocaleText([&](const KtData *q, KtData *o) {
      return KiShaderPrototypeGetArg(prototype, "KVD:help string", q, o);
    });
    if (!locale.empty()) sn_shade_entry_set_locale_name(shader, locale.c_str());
    if (!help.empty()) sn_shade_entry_set_help_string(shader, help.c_str());
    status = a.Add(shader);
  }
  const KtNat32 shader_index = KI_FAILED(status) ? 0 : shader->index;
  if (!KI_FAILED(status)) status = AddArguments(a, shader, prototype);
  if (!KI_FAILED(status)) {
    if (!counter) sn_shade_order_shader_args(t, shader);
    sn_shade_order_enums(t);
    sn_shade_order_shaders_and_args(t, false);
    if (out_index) *out_index = shader_index;
    finish();
    return KI_STATUS_OK;
  }
  // Undo: unlink the shader from its class and remove what this call made.
  if (shader_index) {
    // Unlinking reads the shader's own next index, so it has to come before the entries are
    // destroyed. Arguments and enumeration values need no unlinking, as their parents were made by
    // this call too.
    if (c->first_child == shader_index) c->first_child = sn_shade_table_lookup(t, shader_index, 0)->next;
    else
      for (KtShaderTableEntry *s = sn_shade_table_lookup(t, c->first_child, 0); s; s = sn_shade_table_lookup(t, s->next, 0))
        if (s->next == shader_index) {
          s->next = sn_shade_table_lookup(t, shader_index, 0)->next;
          break;
        }
  }
  // link points at the field that names d. When d goes, link stays, so neighbours made by this
  // call drop out one after another: with 9 and 10 made, 5, 9, 10, 7 becomes 5, 7.
  for (uint16_t d = t->enum_head, *link = &t->enum_head; d;) {  // unlink made definitions
    KtShaderTableEntry *e = sn_shade_table_lookup(t, d, 0);
    if (!e) break;
    bool mine = false;
    for (uint16_t m : a.made) mine |= m == d;
    if (mine) *link = e->next;
    else link = &e->next;
    d = e->next;
  }
  for (uint16_t m : a.made) {
    sn_shade_destroy_entry(t, t->slots[m]);
    t->slots[m] = nullptr;
    --t->entry_count;
  }
  // Puts the numbering back to where it stood before the call, so finish leaves the counter
  // unmoved and the indices can be used again.
  t->next_dynamic = counter ? *counter : saved_dynamic;
  finish();
  return KI_FAILED(status) ? status : KI_STATUS_FAIL;
}
