/*
** Archive elements of parameter definitions: "ArgDef", its three locale
** elements and its sixteen constraint elements, their writers and readers,
** their one-time declaration and the schema enumerations of their
** attributes.
**
** System services do not link the archive module: every archive service
** is one of its call-backs that module 1 caches at each update, and while
** the module is absent nothing is declared and nothing is read or written
** here. Definitions are written whenever a shader prototype, a data
** dictionary or a plug-in is archived; each element is small, so records
** come straight from the engine heap.
**
** Reading an "ArgDef" element collects what its children carry (locale
** texts, constraints) in a read record hung on its read-stack entry; the
** definition is built when the element ends. String-list constraints are
** written but not restored; boolean, double-point, double-vector and
** interface constraints are readable but never written.
**
** This file holds the read record and the "ArgDef" and locale elements;
** parameter_io_archive.cpp wraps the archive's call-backs,
** parameter_io_constraints.cpp the constraint elements and
** parameter_io_declare.cpp the declarations and schema.
*/
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "system/values/parameter_io_parts.h"

namespace kv_ss_param_io {

// ---- the read record of an "ArgDef" element ----

void entry_free(KvParamLocaleEntry &e) noexcept {
  KiDeallocate(e.locale);
  KiDeallocate(e.text);
  free_texts(e.value_names, e.value_name_count);
  e = KvParamLocaleEntry{};
}

// Takes the entry's texts; on failure they are freed.
KtStatus entry_append(EntryArray &array, KvParamLocaleEntry entry) noexcept {
  void *grown = KiReallocate(array.entries, (size_t(array.count) + 1) * sizeof(KvParamLocaleEntry));
  if (!grown) {
    entry_free(entry);
    return KI_STATUS_NO_MEMORY;
  }
  array.entries = static_cast<KvParamLocaleEntry *>(grown);
  array.entries[array.count++] = entry;
  return KI_STATUS_OK;
}

void entries_free(EntryArray &array) noexcept {
  for (KtNat32 i = 0; i < array.count; ++i) entry_free(array.entries[i]);
  KiDeallocate(array.entries);
  array = EntryArray{};
}

void record_free(ArgDefRecord *record) noexcept {
  if (!record) return;
  entries_free(record->names);
  entries_free(record->value_names);
  entries_free(record->help);
  KiParamConstraintDestroy(record->range);
  KiParamConstraintDestroy(record->hint);
  KiDeallocate(record);
}

ArgDefRecord *parent_record(KcTagStackElement *element) noexcept {
  KcTagStackElement *parent = stack_parent(element);
  if (!parent || stack_id(parent) != static_cast<KtInt32>(KI_TAG_SYSTEM_ARG_DEF)) return nullptr;
  return static_cast<ArgDefRecord *>(stack_data(parent));
}

// ---- locale elements ----

KtStatus locale_text_write(KtNat32 tag, KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  const auto *entry = static_cast<const KvParamLocaleEntry *>(object);
  if (!entry) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = add_text(list, 2, entry->text);
  if (!status && entry->locale) status = add_text(list, 1, entry->locale);
  if (status) return status;
  return start_element(writer, tag, list) | end_element(writer, tag);
}

KtStatus locale_name_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  return locale_text_write(KI_TAG_SYSTEM_LOCALE_ARG_NAME, writer, object, list);
}

KtStatus locale_help_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  return locale_text_write(KI_TAG_SYSTEM_LOCALE_ARG_HELP, writer, object, list);
}

KtStatus locale_names_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  const auto *entry = static_cast<const KvParamLocaleEntry *>(object);
  if (!entry) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = entry->locale ? add_text(list, 1, entry->locale) : KI_STATUS_OK;
  if (status) return status;
  status = start_element(writer, KI_TAG_SYSTEM_LOCALE_NAMES, list);
  if (KI_FAILED(status)) return status;
  const KtInt32 tag = type_tag(KI_TYPE_GENERIC_PTR_ARRAY);
  if (tag < 0) return status | KI_STATUS_FAIL;
  KtData names{};
  names.type = KI_TYPE_GENERIC_PTR_ARRAY;
  names.value.array.count = entry->value_name_count;
  names.value.array.data = entry->value_names;
  status |= write_child(static_cast<KtNat32>(tag), writer, &names);
  return status | end_element(writer, KI_TAG_SYSTEM_LOCALE_NAMES);
}

KtStatus locale_text_read(KcTagStackElement *stack, KtStatus status) noexcept {
  if (status & KI_STATUS_FAIL) return status;
  KvParamLocaleEntry entry{};
  entry.text = take_text(stack, 2);
  entry.locale = take_text(stack, 1);
  ArgDefRecord *record = parent_record(stack);
  if (!record) {
    entry_free(entry);
    return KI_STATUS_FAIL;
  }
  if (!entry.text) {  // nothing to say in that locale
    entry_free(entry);
    return KI_STATUS_OK;
  }
  const bool help = stack_id(stack) == static_cast<KtInt32>(KI_TAG_SYSTEM_LOCALE_ARG_HELP);
  return entry_append(help ? record->help : record->names, entry);
}

KtStatus locale_names_read(KcTagStackElement *stack, KtStatus status) noexcept {
  if (status & KI_STATUS_FAIL) return status;
  ArgDefRecord *record = parent_record(stack);
  if (!record) return KI_STATUS_FAIL;
  KvParamLocaleEntry entry{};
  entry.locale = take_text(stack, 1);
  const KtInt32 tag = type_tag(KI_TYPE_GENERIC_PTR_ARRAY);
  auto *cell = static_cast<KtData *>(
      consume_child(stack, [tag](KtNat32 child) { return static_cast<KtInt32>(child) == tag; }));
  KtData *names = cell ? cell : attribute(stack, 2, true);
  if (names && names->type == KI_TYPE_GENERIC_PTR_ARRAY) {
    entry.value_names = static_cast<char **>(names->value.array.data);
    entry.value_name_count = entry.value_names ? names->value.array.count : 0;
    names->value.array.data = nullptr;
    names->value.array.count = 0;
  }
  if (cell) KiDataDestroy(cell);
  if (!entry.value_names) {
    entry_free(entry);
    return KI_STATUS_OK;
  }
  return entry_append(record->value_names, entry);
}

// ---- "ArgDef": writing ----

KtStatus write_locale_child(KtNat32 tag, KcWriter *writer, const KvParamLocaleEntry &entry) noexcept {
  return write_child(tag, writer, const_cast<KvParamLocaleEntry *>(&entry));
}

// Each entry of list accepted by wanted, written as tag; *written counts them.
template <class Wanted>
KtStatus write_entries(_gref *list, KtNat32 tag, KcWriter *writer, Wanted wanted, bool *written) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (!list) return status;
  for (_gref *r = list->next;; r = r->next) {
    const auto *entry = static_cast<const KvParamLocaleEntry *>(r->item);
    if (entry && wanted(*entry)) {
      status |= write_locale_child(tag, writer, *entry);
      *written = true;
    }
    if (r == list) break;
  }
  return status;
}

// The sample "LocaleNames" of a template: one name per value of the range.
KtStatus write_sample_names(KtParameterDef d, KcWriter *writer) noexcept {
  const KtParamConstraint range = d->range;
  if (!range || !range->type) return KI_STATUS_OK;
  const auto *e = reinterpret_cast<const KtParamEnumConstraint *>(range);
  const KtNat32 id = range->type->id;
  const bool bitfield = id == KI_CONSTRAINT_TYPE_BITFIELD;
  if (!((id == KI_CONSTRAINT_TYPE_ENUMERATION && e->count >= 1) || (bitfield && e->count >= 2))) return KI_STATUS_OK;
  auto **names = static_cast<char **>(KiAllocate(size_t(e->count) * sizeof(char *)));
  if (!names) return KI_STATUS_NO_MEMORY;
  KtNat32 made = 0;
  for (; made < e->count; ++made) {
    char text[65];
    if (bitfield) std::snprintf(text, sizeof text, "name in locale for value 0x%x", e->values[made]);
    else std::snprintf(text, sizeof text, "name in locale for value %d", static_cast<int>(e->values[made]));
    if (!(names[made] = kv_ss_text_copy(text))) break;
  }
  KtStatus status = KI_STATUS_NO_MEMORY;
  if (made == e->count) {
    status = write_comment(writer,
                           "Use sample LocaleNames tag below to specify locale name and names for "
                           "enumeration/bitfield values in that locale.");
    KvParamLocaleEntry sample{const_cast<char *>("unknown"), nullptr, names, made};
    status |= write_locale_child(KI_TAG_SYSTEM_LOCALE_NAMES, writer, sample);
  }
  free_texts(names, made);
  return status;
}

KtStatus write_default_and_constraints(KtParameterDef d, KcWriter *writer) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (default_written(d->data_type)) {
    const KtInt32 tag = type_tag(d->data_type);
    if (tag < 0) status |= KI_STATUS_FAIL;
    else if (d->default_value) status |= write_child(static_cast<KtNat32>(tag), writer, d->default_value);
  }
  if (const KtNat32 tag = constraint_tag_of(d->data_type)) {
    KvParamConstraintRole range{d->range, KI_PARAM_QUERY_RANGE}, hint{d->hint, KI_PARAM_QUERY_HINT};
    if (range.constraint) status |= write_child(tag, writer, &range);
    if (hint.constraint) status |= write_child(tag, writer, &hint);
  }
  return status;
}

KtStatus write_locale(KtParameterDef d, KcWriter *writer, bool template_mode) noexcept {
  KtStatus status = KI_STATUS_OK;
  bool written = false;
  status |= write_entries(d->locale_names, KI_TAG_SYSTEM_LOCALE_ARG_NAME, writer,
                          [](const KvParamLocaleEntry &e) { return e.locale && e.text; }, &written);
  if (!written && template_mode) {
    status |= write_comment(writer,
                            "Use sample LocaleArgName tag below to specify locale name and argument's name in "
                            "that locale.");
    KvParamLocaleEntry sample{const_cast<char *>("unknown"), const_cast<char *>("parameter name in locale"), nullptr, 0};
    status |= write_locale_child(KI_TAG_SYSTEM_LOCALE_ARG_NAME, writer, sample);
  }
  written = false;
  status |= write_entries(d->locale_names, KI_TAG_SYSTEM_LOCALE_NAMES, writer,
                          [](const KvParamLocaleEntry &e) { return e.value_names != nullptr; }, &written);
  if (!written && template_mode) status |= write_sample_names(d, writer);
  written = false;
  status |= write_entries(d->locale_help, KI_TAG_SYSTEM_LOCALE_ARG_HELP, writer,
                          [](const KvParamLocaleEntry &e) { return e.locale && e.text; }, &written);
  if (!written && template_mode) {
    status |= write_comment(writer,
                            "Use sample LocaleArgHelp tag below to specify locale name and help string in that "
                            "locale.");
    KvParamLocaleEntry sample{const_cast<char *>("unknown"), const_cast<char *>("help string in locale"), nullptr, 0};
    status |= write_locale_child(KI_TAG_SYSTEM_LOCALE_ARG_HELP, writer, sample);
  }
  return status;
}

KtStatus arg_def_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  auto d = static_cast<KtParameterDef>(object);
  if (!kv_ss_param_is_definition(d)) return KI_STATUS_BAD_ARGUMENT;
  auto flags_of = archive<kv_kva_call::WriterFlags>();
  const bool template_mode = flags_of && (flags_of(writer) & 1u);

  // A definition derived from a standard one is written as standard; one
  // that merely is the standard one under its own uid is not local.
  KtNat32 flags = d->flags;
  const KtNat32 uses = d->used_standard_uid;
  if (uses) {
    if (uses == d->uid && !(flags & KI_PARAM_TYPE_STANDARD)) flags &= ~KI_PARAM_TYPE_LOCAL;
    flags |= KI_PARAM_TYPE_STANDARD;
  }
  const bool local = flags & KI_PARAM_TYPE_LOCAL;

  KtStatus status = add_nat(list, 11, KI_TYPE_BITFIELD, flags);
  if (!status && !template_mode) status = add_nat(list, 9, KI_TYPE_ENUM, d->extended_kind);
  if (!status) status = add_nat(list, 1, KI_TYPE_ENUM, d->data_type);
  if (!status && local && uses != d->uid) status = add_text(list, 2, d->name);
  if (!status) status = add_nat(list, 3, KI_TYPE_NAT32, d->uid);
  if (!status) status = add_nat(list, 4, KI_TYPE_ENUM, d->version);
  if (!status && uses && local) status = add_nat(list, 8, KI_TYPE_NAT32, uses);
  if (status) return status;

  status = start_element(writer, KI_TAG_SYSTEM_ARG_DEF, list);
  if (KI_FAILED(status)) return status;
  if (local && !template_mode) status |= write_default_and_constraints(d, writer);
  if (d->flags & KI_PARAM_TYPE_LOCAL) status |= write_locale(d, writer, template_mode);
  return status | end_element(writer, KI_TAG_SYSTEM_ARG_DEF);
}

// ---- "ArgDef": reading ----

KtStatus arg_def_read_push(KcTagStackElement *stack) noexcept {
  auto *record = static_cast<ArgDefRecord *>(KiAllocate(sizeof(ArgDefRecord)));
  if (!record) return KI_STATUS_NO_MEMORY;
  *record = ArgDefRecord{};
  record->data_type = attribute_nat(stack, 1, 0);
  set_stack_data(stack, record);
  return KI_STATUS_OK;
}

// Whether d is the data dictionary's own definition of its uid, which
// archives only name and never own.
bool is_dictionary_own(KtParameterDef d) noexcept {
  if (!(d->flags & KI_PARAM_TYPE_STANDARD)) return false;
  KtParameterDef standard = nullptr;
  return KvParameterGetStandard(d->uid, &standard) == KI_STATUS_OK && standard == d;
}

// The definition a standard-derived element describes: a clone of the
// dictionary's, or that one itself (*shared) when it is current.
KtStatus build_standard(KtNat32 flags, KtNat32 uid, KtNat32 uses, const char *name, const KtData *default_value,
                        KtVersion version, KtParameterDef *d, bool *shared) noexcept {
  const bool local = flags & KI_PARAM_TYPE_LOCAL;
  const KtNat32 standard_uid = local && uses ? uses : uid;
  KtParameterDef standard = nullptr;
  KtStatus status = KvParameterGetStandard(standard_uid, &standard);
  if (status) return status;
  if (!standard) return KI_STATUS_BAD_ARGUMENT;  // the dictionary does not know it
  if (!local && standard->version >= version) {
    *d = standard;
    *shared = true;
    return KI_STATUS_OK;
  }
  const KtNat32 clone_flags =
      ((flags | KI_PARAM_TYPE_LOCAL) & ~KI_PARAM_TYPE_STANDARD) | (standard->flags & ~0xFu);
  status = KiParameterClone(standard, clone_flags, name, default_value, version, uid, d);
  if (status) return status;
  const KtData used = kv_cell_word(KI_TYPE_NAT32, local ? uses : uid);
  status = KiParameterSetArg(*d, "KVD:used std param uid", nullptr, &used);
  if (status) {
    KiParameterDestroy(*d);
    *d = nullptr;
  }
  return status;
}

// Hands the collected locale texts to the definition, newest first.
KtStatus install_locale(KtParameterDef d, ArgDefRecord *record) noexcept {
  KtStatus status = KI_STATUS_OK;
  auto apply = [&](EntryArray &array, const char *key, KtNat32 code) {
    for (KtNat32 i = array.count; i-- > 0;) {
      const KvParamLocaleEntry &e = array.entries[i];
      const KtData selector = kv_cell_pointer(KI_TYPE_STRING, e.locale);
      KtData value{};
      value.type = code;
      if (code == KI_TYPE_STRING) {
        value.value.str = e.text;
      } else {
        value.value.array.count = e.value_name_count;
        value.value.array.data = e.value_names;
      }
      status |= KiParameterSetArg(d, key, &selector, &value);
    }
  };
  apply(record->names, "KVD:locale name", KI_TYPE_STRING);
  apply(record->help, "KVD:help string", KI_TYPE_STRING);
  apply(record->value_names, d->data_type == KI_TYPE_BITFIELD ? "KVD:bitfield names" : "KVD:enum names",
        KI_TYPE_GENERIC_PTR_ARRAY);
  return status;
}

// Installs hint then range; a refused one is destroyed. The record lets
// each go once it is installed or destroyed.
KtStatus install_constraints(KtParameterDef d, ArgDefRecord *record) noexcept {
  auto install = [&](KtNat32 item, KtParamConstraint &slot) -> KtStatus {
    if (!slot) return KI_STATUS_OK;
    const KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, slot);
    KtStatus s = KiParameterOverride(d, item, &cell);
    if (s) KiParamConstraintDestroy(slot);
    slot = nullptr;
    return s;
  };
  KtStatus status = install(KI_PARAM_QUERY_HINT, record->hint);
  if (status) return status;
  return install(KI_PARAM_QUERY_RANGE, record->range);
}

KtStatus arg_def_read_pop(KcTagStackElement *stack, KtStatus status) noexcept {
  auto *record = static_cast<ArgDefRecord *>(stack_data(stack));
  set_stack_data(stack, nullptr);
  if (!record) return status ? status : KI_STATUS_NO_MEMORY;  // the pre-read found no memory
  if (status) {
    record_free(record);
    return status;
  }
  const KtData *name_cell = attribute(stack, 2);
  const char *name = name_cell && name_cell->type == KI_TYPE_STRING ? name_cell->value.str : nullptr;
  KtNat32 data_type = record->data_type;
  const KtNat32 uid = attribute_nat(stack, 3, 0);
  const KtVersion version = attribute_nat(stack, 4, KI_VERSION_CURRENT);
  const KtNat32 uses = attribute_nat(stack, 8, 0);
  const KtNat32 extended = attribute_nat(stack, 9, 0);
  const KtNat32 flags = attribute_nat(stack, 11, KI_PARAM_TYPE_LOCAL);

  // The default: the first value element among the children. A text
  // definition written without one has no default and is read without one
  // (an empty text has an element of its own), so that its first read
  // writes the same bytes.
  auto *cell = static_cast<KtData *>(consume_child(stack, is_value_tag));
  const KtData *default_value = cell;
  if (cell && cell->type && cell->type != data_type) {
    data_type = cell->type;
    status = KI_STATUS_WARNING;  // a default of another type discards the definition
  }

  KtParameterDef d = nullptr;
  bool shared = false;
  KtStatus built;
  if (!(flags & KI_PARAM_TYPE_STANDARD))
    built = KiParameterCreate(flags, data_type, extended, name ? name : "Unnamed", default_value, version, uid, &d);
  else
    built = build_standard(flags, uid, uses, name, default_value, version, &d, &shared);
  status |= built;
  release_value_cell(cell);

  // The dictionary's own definition is only named here: it takes nothing
  // from the element and is never destroyed by it.
  if (KI_FAILED(status) || !d || shared) {
    if (!d && !KI_FAILED(status)) status |= KI_STATUS_FAIL;
    if (!shared && d && status) KiParameterDestroy(d);
    if (shared && !status) {
      auto give = archive<kv_kva_call::StackReturn>();
      status = give ? give(stack, d) : KI_STATUS_FAIL;
    }
    record_free(record);
    return status;
  }

  if (d->flags & KI_PARAM_TYPE_LOCAL) status |= install_locale(d, record);
  if (status == KI_STATUS_OK) status = install_constraints(d, record);
  if (const KtData *predef = attribute(stack, 12)) {
    const KtData linked =
        kv_cell_pointer(KI_TYPE_GENERIC_PTR, reinterpret_cast<void *>(static_cast<uintptr_t>(predef->value.n32)));
    status |= KiParameterSetArg(d, "KVD:linked param", nullptr, &linked);
  }
  if (status == KI_STATUS_OK) {
    auto give = archive<kv_kva_call::StackReturn>();
    status = give ? give(stack, d) : KI_STATUS_FAIL;
  }
  if (status) KiParameterDestroy(d);
  record_free(record);
  return status;
}

KtStatus arg_def_destroy(_KtKVAObject *record) noexcept {
  auto d = record ? static_cast<KtParameterDef>(record->object) : nullptr;
  if (!kv_ss_param_is_definition(d) || is_dictionary_own(d)) return KI_STATUS_OK;
  return KiParameterDestroy(d);
}

// Content of the element that no interpreter read: kept with the
// definition (replacing what was kept before) and written back with it.
KtStatus arg_def_unknown(_KtKVAObject *record, KtInt32 mode, void **data) noexcept {
  auto d = record ? static_cast<KtParameterDef>(record->object) : nullptr;
  if (!kv_ss_param_is_definition(d) || !data) return KI_KVA_NOT_HANDLED;
  if (mode == KI_KVA_UNKNOWN_WRITE) {
    *data = d->unknown;
    return KI_STATUS_OK;
  }
  if (mode != KI_KVA_UNKNOWN_READ || is_dictionary_own(d)) return KI_KVA_NOT_HANDLED;
  void *old = d->unknown;
  d->unknown = *data;
  return old && old != *data ? kv_ss_param_unknown_release(old) : KI_STATUS_OK;
}

}  // namespace kv_ss_param_io
