/*
** Parameter definitions: what one argument of a shader, interface or GPU
** uniform is (uid, name, data type, default, version, flags), the two
** constraints its values meet, its names, value names and help texts per
** locale, the hooks the shader database calls, and the look-up of the
** standard definitions in the shader database's data dictionary.
**
** Every generated shader builds tens of definitions at registration and
** the shader database reads them for every argument it sets, so reads
** copy nothing. Locale lists are short rings searched linearly. Default
** cells come from the value free list, locale rings from the generic
** reference list: both exist from the second system start. No locks:
** definitions are built, then read.
*/
#include <cassert>
#include <cstring>

#include "ki/collection.h"
#include "ki/containers.h"
#include "ki/data.h"
#include "ki/diagnostics.h"
#include "ki/gstring.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/status.h"
#include "system/values/params_private.h"
#include "system/system_private.h"

namespace {

using Entry = KvParamLocaleEntry;

// ---- locale entries ----

void free_names(char **names, KtNat32 count) {
  if (!names) return;
  for (KtNat32 i = 0; i < count; ++i) KiDeallocate(names[i]);
  KiDeallocate(names);
}

// Doubles as the destroy function for whole rings and as the clean-up for entries that are only
// partly built. entry_new clears the record first, so fields that were not reached are still null
// here.
void entry_destroy(void *item) {
  Entry *e = static_cast<Entry *>(item);
  if (!e) return;
  KiDeallocate(e->locale);
  KiDeallocate(e->text);
  free_names(e->value_names, e->value_name_count);
  KiDeallocate(e);
}

// Copies count texts (a null text stays null); null when memory runs out.
char **copy_names(char *const *names, KtNat32 count) {
  auto **copy = static_cast<char **>(KiAllocate(sizeof(char *) * count));
  if (!copy) return nullptr;
  for (KtNat32 i = 0; i < count; ++i) {
    copy[i] = nullptr;
    if (names[i] && !(copy[i] = kv_ss_text_copy(names[i]))) {
      // Slots 0 to i - 1 hold finished copies, and slot i was just set to null. With three texts
      // and a failure at index 2, the copies at 0 and 1 are freed and then the array itself.
      free_names(copy, i);
      return nullptr;
    }
  }
  return copy;
}

Entry *entry_new(const char *locale) {
  auto *e = static_cast<Entry *>(KiAllocate(sizeof(Entry)));
  if (!e) return nullptr;
  *e = Entry{};
  // A null locale stays null in the entry. It stands for an entry of its own, which only a null
  // locale finds again through locale_matches.
  if (locale && !(e->locale = kv_ss_text_copy(locale))) {
    KiDeallocate(e);
    return nullptr;
  }
  return e;
}

Entry *entry_copy(const Entry *from) {
  Entry *e = entry_new(from->locale);
  if (!e) return nullptr;
  // A failed text copy makes ok false, and the value names are then not attempted. A missing or
  // empty name array is no failure: the copy keeps a null array and a count of zero.
  bool ok = !from->text || (e->text = kv_ss_text_copy(from->text));
  if (ok && from->value_names && from->value_name_count) {
    ok = (e->value_names = copy_names(from->value_names, from->value_name_count)) != nullptr;
    if (ok) e->value_name_count = from->value_name_count;
  }
  if (!ok) {
    entry_destroy(e);
    return nullptr;
  }
  return e;
}

bool locale_matches(const Entry *e, const char *locale) {
  // Two null locales match, and a null one does not match a named one, so the comparison below
  // gets two real strings. Case is ignored there: "en_US" and "EN_us" share one entry.
  if (!locale || !e->locale) return !locale && !e->locale;
  return KvStringsAreEqualIgnoreCase(e->locale, locale) != 0;
}

// The ring's references in order: the list is its last reference.
template <class F>
void each_entry(_gref *list, F f) {
  if (!list) return;
  // The end test comes after the call, so a ring of one, whose next is itself, is visited once.
  // The callback may exchange r->item but must not free or unlink r, because r is still compared
  // and followed afterwards.
  for (_gref *r = list->next;; r = r->next) {
    f(r);
    if (r == list) break;
  }
}

_gref *find_ref(_gref *list, const char *locale) {
  _gref *found = nullptr;
  each_entry(list, [&](_gref *r) {
    // each_entry has no early exit. Testing found first keeps the earliest match while the walk
    // runs on to the end of the ring.
    if (!found && locale_matches(static_cast<Entry *>(r->item), locale)) found = r;
  });
  return found;
}

Entry *find_entry(_gref *list, const char *locale) {
  _gref *r = find_ref(list, locale);
  return r ? static_cast<Entry *>(r->item) : nullptr;
}

// The locale's entry, appended when it has none; null when memory runs out.
Entry *entry_for(_gref **list, const char *locale) {
  if (Entry *e = find_entry(*list, locale)) return e;
  Entry *e = entry_new(locale);
  if (!e) return nullptr;
  // A fresh reference is a ring of one, so appending it makes it the last element and therefore
  // the new value of *list. Until that has happened nothing else holds the entry, so it is
  // destroyed here when no reference can be had.
  _gref *r = KiGenericReferenceCreate(e);
  if (!r) {
    entry_destroy(e);
    return nullptr;
  }
  *list = KiGenericReferenceAppend(*list, r);
  return e;
}

KtStatus set_entry_text(_gref **list, const char *locale, const char *text) {
  if (!text) return KI_STATUS_NO_MEMORY;  // nothing to copy
  // The text is copied before the entry is looked up, so a failed copy does not leave an empty
  // entry behind. The old text is freed only after both steps worked, which also lets text point
  // at the very text the entry holds now.
  char *copy = kv_ss_text_copy(text);
  Entry *e = copy ? entry_for(list, locale) : nullptr;
  if (!e) {
    KiDeallocate(copy);
    return KI_STATUS_NO_MEMORY;
  }
  KiDeallocate(e->text);
  e->text = copy;
  return KI_STATUS_OK;
}

KtStatus set_entry_names(_gref **list, const char *locale, const KtData *names) {
  // Value names live in the same entry as the display name of that locale, and enum names and
  // bitfield names share this one array: setting either replaces what the other stored. A count of
  // zero succeeds and leaves earlier names in place.
  const KtNat32 count = names->value.array.count;
  if (count == 0) return KI_STATUS_OK;  // nothing stored
  auto *const *texts = static_cast<char *const *>(names->value.array.data);
  if (!texts) return KI_STATUS_NO_MEMORY;
  char **copy = copy_names(texts, count);
  Entry *e = copy ? entry_for(list, locale) : nullptr;
  if (!e) {
    free_names(copy, count);
    return KI_STATUS_NO_MEMORY;
  }
  free_names(e->value_names, e->value_name_count);
  e->value_names = copy;
  e->value_name_count = count;
  return KI_STATUS_OK;
}

// Copies every entry of from into *list; an entry of the same locale is replaced.
KtStatus copy_entries(_gref **list, _gref *from) {
  KtStatus status = KI_STATUS_OK;
  each_entry(from, [&](_gref *source) {
    // The walk cannot be broken off, so after a failure the remaining entries are merely skipped.
    // Entries copied before it stay in *list: KiParameterClone then discards the whole definition,
    // while KiParameterOverride keeps the part already taken.
    if (status != KI_STATUS_OK) return;
    const Entry *s = static_cast<const Entry *>(source->item);
    Entry *copy = entry_copy(s);
    if (!copy) {
      status = KI_STATUS_NO_MEMORY;
      return;
    }
    // Replacement is by whole entry, not field by field. If the target has a text and value names
    // under "de" and the source has only a text there, the target ends up without value names. The
    // reference itself stays, so the order of the ring does not change.
    if (_gref *r = find_ref(*list, s->locale)) {
      entry_destroy(r->item);
      r->item = copy;
      return;
    }
    _gref *r = KiGenericReferenceCreate(copy);
    if (!r) {
      entry_destroy(copy);
      status = KI_STATUS_NO_MEMORY;
      return;
    }
    *list = KiGenericReferenceAppend(*list, r);
  });
  return status;
}

void destroy_entries(_gref **list) {
  // The references came from the shared list through KiGenericReferenceCreate, so they have to go
  // back through this call and not through a generator's.
  KiGenericReferenceDestroy(*list, entry_destroy);
  *list = nullptr;
}

// ---- defaults ----

// A default of code 10 owns its text; every other value is held as it is.
void clear_default_text(KtData *cell) {
  if (cell->type == KI_TYPE_STRING) KiDeallocate(const_cast<char *>(cell->value.str));
  // This is written for a value of another type too and can overwrite it, so after this call a
  // cell is fit only to be refilled or destroyed.
  cell->value.str = nullptr;
}

KtData *default_copy(const KtData *from) {
  KtData *cell = KiDataCreate();
  if (!cell) return nullptr;
  *cell = *from;
  // The assignment above brought in the source's own text pointer. It is replaced by a copy,
  // because clear_default_text frees the text of a string cell and two cells must not free the
  // same one. Pointers in values of other types stay shared with the source.
  if (from->type == KI_TYPE_STRING && from->value.str) {
    if (!(cell->value.str = kv_ss_text_copy(from->value.str))) {
      // The failed assignment has already put null in value.str. The type is set to null as well,
      // so the cell goes back with no trace of a text.
      cell->type = KI_TYPE_NULL;
      KiDataDestroy(cell);
      return nullptr;
    }
  }
  return cell;
}

void default_destroy(KtData *cell) {
  if (!cell) return;
  clear_default_text(cell);
  KiDataDestroy(cell);
}

KtStatus report_item(KtInt32 number, KtNat32 item) {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, number, KI_MODULE_SYSTEM);
  KiDiagnosticNat32(item);
  KiDiagnosticEnd();
  return KI_STATUS_BAD_ARGUMENT;
}

KtStatus override_default(KtParameterDef d, const KtData *value) {
  // The value must have the transfer type that belongs to the definition's data type, which need
  // not be the data type itself. A mismatch reports both types, by number and by name, and changes
  // nothing.
  const KtNat32 transfer = KiTypeGetTransferType(d->data_type);
  if (value->type != transfer) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_PARAM_DEFAULT_TYPE, KI_MODULE_SYSTEM);
    KiDiagnosticNat32(value->type);
    KiDiagnosticString(KiTypeGetTypeName(value->type));
    KiDiagnosticNat32(transfer);
    KiDiagnosticString(KiTypeGetTypeName(transfer));
    KiDiagnosticEnd();
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtData *cell = d->default_value;
  // A text may replace a missing, null or text default, but not one of another type. The refusal
  // comes before anything is allocated or altered.
  if (value->type == KI_TYPE_STRING && cell && cell->type != KI_TYPE_NULL && cell->type != KI_TYPE_STRING)
    return KI_STATUS_BAD_ARGUMENT;
  // The steps that can run out of memory come first: the text copy, then a cell if there is none.
  // The old default is touched only after both, so a failed override leaves the definition as it
  // was. It also means value may hold the text that the cell owns and is about to free.
  char *text = nullptr;
  if (value->type == KI_TYPE_STRING && value->value.str && !(text = kv_ss_text_copy(value->value.str)))
    return KI_STATUS_NO_MEMORY;
  if (!cell && !(cell = KiDataCreate())) {
    KiDeallocate(text);
    return KI_STATUS_NO_MEMORY;
  }
  // The previous text goes whatever replaces it.
  clear_default_text(cell);
  *cell = *value;
  // The assignment above copied the caller's pointer. The cell must hold its own copy instead,
  // since the next override or the destruction of the definition frees it.
  if (value->type == KI_TYPE_STRING) cell->value.str = text;
  d->default_value = cell;
  return KI_STATUS_OK;
}

// ---- enquiries ----

void set_cell(KtData *cell, KtNat32 code) {
  *cell = KtData{};
  // Clearing the cell above also wipes a locale that came in through it, so the enquiries find
  // their entry before they call any of these setters.
  cell->type = code;
}

void set_nat(KtData *cell, KtNat32 code, KtNat32 value) {
  set_cell(cell, code);
  cell->value.n32 = value;
}

void set_pointer(KtData *cell, KtNat32 code, const void *pointer) {
  set_cell(cell, code);
  cell->value.ptr = const_cast<void *>(pointer);
}

void set_array(KtData *cell, KtNat32 code, KtNat32 count, void *data) {
  set_cell(cell, code);
  cell->value.array.count = count;
  cell->value.array.data = data;
}

// Items 9 and 11: the range constraint's listed values.
KtStatus enquire_values(KtParameterDef d, KtNat32 code, KtData *cell) {
  // The cell becomes an empty array of the wanted type before anything can fail, so a refusal
  // leaves a count of zero and a null pointer, not the caller's earlier contents.
  set_array(cell, code, 0, nullptr);
  if (!d->range) return KI_STATUS_BAD_ARGUMENT;
  KtData count{}, values{};
  if (KiParamConstraintEnquire(d->range, KI_PARAM_CONSTRAINT_ITEM_COUNT, &count) != KI_STATUS_OK ||
      KiParamConstraintEnquire(d->range, KI_PARAM_CONSTRAINT_ITEM_VALUES, &values) != KI_STATUS_OK)
    return KI_STATUS_BAD_ARGUMENT;
  set_array(cell, code, count.value.n32, values.value.ptr);
  return KI_STATUS_OK;
}

KtStatus enquire_text(_gref *list, KtData *cell) {
  // The cell is input and output at once: it arrives with the locale in value.str and leaves with
  // the text, so the look-up must come before set_pointer. The text still belongs to the entry and
  // lasts until it is replaced or the definition is destroyed. An entry that holds only value
  // names answers like a missing one.
  const Entry *e = find_entry(list, cell->value.str);
  set_pointer(cell, KI_TYPE_STRING, e ? e->text : nullptr);
  return e && e->text ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

KtStatus enquire_names(_gref *list, KtData *cell) {
  const Entry *e = find_entry(list, cell->value.str);
  if (!e || !e->value_names) {
    set_array(cell, KI_TYPE_GENERIC_PTR_ARRAY, 0, nullptr);
    return KI_STATUS_BAD_ARGUMENT;
  }
  // This is the entry's own array, not a copy. Setting names again for the same locale frees it.
  set_array(cell, KI_TYPE_GENERIC_PTR_ARRAY, e->value_name_count, e->value_names);
  return KI_STATUS_OK;
}

// Reserved keys of KiParameterSetArg and KiParameterGetArg.
enum class Key { kNone, kLocaleName, kHelp, kEnumNames, kBitfieldNames, kUsedStandard, kLinked, kSetArg };

Key key_of(const char *key) {
  static const struct {
    const char *text;
    Key key;
  } kKeys[] = {
      {"KVD:locale name", Key::kLocaleName},      {"KVD:help string", Key::kHelp},
      {"KVD:enum names", Key::kEnumNames},        {"KVD:bitfield names", Key::kBitfieldNames},
      {"KVD:used std param uid", Key::kUsedStandard}, {"KVD:linked param", Key::kLinked},
      {"KVD:param set arg", Key::kSetArg},
  };
  // A null key and an unknown one both end as kNone. The whole text must match, case included, so
  // "KVD:Help string" is not a reserved key.
  if (key)
    for (const auto &k : kKeys)
      if (std::strcmp(k.text, key) == 0) return k.key;
  return Key::kNone;
}

// value.str is read without a look at the selector's type, so for the locale keys a selector has
// to carry a string or a null pointer there.
const char *selector_locale(const KtData *selector) { return selector ? selector->value.str : nullptr; }

}  // namespace

bool kv_ss_param_is_definition(const void *record) noexcept {
  // Only the tag is read, so a record that is not null must point at readable memory that begins
  // like a KtCollectable.
  return record && KI_KIND_IS_VERSIONED(static_cast<const KtCollectable *>(record)->tag);
}

KtStatus kv_ss_param_unknown_release(void *data) noexcept {
  if (!data) return KI_STATUS_OK;
  using Destroy = KtStatus (*)(void *);
  auto destroy = reinterpret_cast<Destroy>(kv_ss_cached_call_back(KI_CALL_BACK_KVA_DESTROY_UNKNOWN_DATA));
  // Without a registered call-back the data is left alone and KI_STATUS_FAIL comes back.
  // KiParameterDestroy passes that status on but still frees the definition.
  return destroy ? destroy(data) : KI_STATUS_FAIL;
}

KtStatus KiParameterCreate(KtNat32 flags, KtNat32 data_type, KtNat32 extended_kind, const char *name,
                           const KtData *default_value, KtVersion version, KtNat32 uid,
                           KtParameterDef *definition) noexcept {
  if (!definition) return KI_STATUS_BAD_ARGUMENT;
  *definition = nullptr;
  // The output is already null when one of these refusals returns. The type needs a size other
  // than zero, a name is required though it may be empty, and a version with any mark bit set is
  // turned away.
  if (KiTypeGetTypeSize(data_type) == 0 || !name || (version & KI_VERSION_MARKS)) return KI_STATUS_BAD_ARGUMENT;
  // The name lives in the definition's own block, right after it: one
  // allocation per definition, as definitions are made by the thousand at
  // every start.
  const size_t length = std::strlen(name) + 1;
  auto *d = static_cast<KtParameterDef>(KiAllocate(sizeof(_KtParameterDef) + length));
  if (!d) return KI_STATUS_NO_MEMORY;
  *d = _KtParameterDef{};
  d->tag = KI_KIND_VERSIONED;
  d->uid = uid;
  d->version = version;
  d->flags = flags;
  d->data_type = data_type;
  d->extended_kind = extended_kind;
  // d + 1 is the first byte behind the structure, and length counts the terminator, so the name
  // "gain" takes 5 bytes there. The name must not be freed or reallocated on its own: it goes when
  // d goes.
  d->name = static_cast<char *>(std::memcpy(reinterpret_cast<char *>(d + 1), name, length));
  // At this point the definition owns nothing outside its own block, so freeing that block undoes
  // the creation completely.
  if (default_value && !(d->default_value = default_copy(default_value))) {
    KiDeallocate(d);
    return KI_STATUS_NO_MEMORY;
  }
  *definition = d;
  return KI_STATUS_OK;
}

KtStatus KiParameterDestroy(KtParameterDef d) noexcept {
  if (!kv_ss_param_is_definition(d)) return KI_STATUS_BAD_ARGUMENT;
  // The statuses are joined with a bitwise or, which evaluates both sides, so a failure in one
  // part neither keeps the other parts from being released nor gets lost in the result.
  KtStatus status = kv_ss_param_const_release(d->range) | kv_ss_param_const_release(d->hint);
  default_destroy(d->default_value);
  destroy_entries(&d->locale_names);
  destroy_entries(&d->locale_help);
  status |= kv_ss_param_unknown_release(d->unknown);
  d->tag = 0;  // a stale pointer is no longer taken for a definition
  KiDeallocate(d);
  return status;
}

// A clone that cannot copy its locale texts is not handed out half made.
KtStatus KiParameterClone(KtParameterDef source, KtNat32 flags, const char *name, const KtData *default_value,
                          KtVersion version, KtNat32 uid, KtParameterDef *clone) noexcept {
  if (!clone) return KI_STATUS_BAD_ARGUMENT;
  *clone = nullptr;
  if (!kv_ss_param_is_definition(source)) return KI_STATUS_BAD_ARGUMENT;
  KtParameterDef d = nullptr;
  // A null name, a null default and a zero version fall back to the source: version 0 on a source
  // at version 7 gives 7. Flags and uid are stored as passed, zero included, and the data type and
  // extended kind cannot be changed by cloning.
  KtStatus status = KiParameterCreate(flags, source->data_type, source->extended_kind, name ? name : source->name,
                                      default_value ? default_value : source->default_value,
                                      version ? version : source->version, uid, &d);
  if (status != KI_STATUS_OK) return status;
  d->used_standard_uid = source->used_standard_uid;
  // Constraints are shared with the source, and the clone takes a use of its own on them. This is
  // done before the texts are copied, so that KiParameterDestroy on the failure path releases uses
  // that were really taken.
  d->range = kv_ss_param_const_use(source->range);
  d->hint = kv_ss_param_const_use(source->hint);
  status = copy_entries(&d->locale_names, source->locale_names) | copy_entries(&d->locale_help, source->locale_help);
  if (status != KI_STATUS_OK) {
    KiParameterDestroy(d);
    return status;
  }
  *clone = d;
  return KI_STATUS_OK;
}

KtStatus KiParameterEnquire(KtParameterDef d, KtNat32 item, KtData *cell) noexcept {
  if (!kv_ss_param_is_definition(d) || !cell) return KI_STATUS_BAD_ARGUMENT;
  // The pointer items hand out memory that the definition or its constraints keep, so the caller
  // must not free it. For locale names, help and value names the cell must arrive with the locale,
  // or null, in value.str.
  switch (item) {
    case KI_PARAM_ITEM_FLAGS: set_nat(cell, KI_TYPE_BITFIELD, d->flags); break;
    case KI_PARAM_ITEM_DATA_TYPE: set_nat(cell, KI_TYPE_ENUM, d->data_type); break;
    case KI_PARAM_ITEM_NAME: set_pointer(cell, KI_TYPE_STRING, d->name); break;
    case KI_PARAM_ITEM_HINT: set_pointer(cell, KI_TYPE_GENERIC_PTR, d->hint); break;
    case KI_PARAM_ITEM_RANGE: set_pointer(cell, KI_TYPE_GENERIC_PTR, d->range); break;
    case KI_PARAM_ITEM_DEFAULT:
      // This copies the cell alone: a string default still points at the definition's text, which
      // the next override of the default frees. Without a default the answer is a cleared cell of
      // the declared data type, and the call still succeeds.
      if (d->default_value) *cell = *d->default_value;
      else set_cell(cell, d->data_type);
      break;
    case KI_PARAM_ITEM_VERSION: set_nat(cell, KI_TYPE_NAT32, d->version); break;
    case KI_PARAM_ITEM_UID: set_nat(cell, KI_TYPE_NAT32, d->uid); break;
    case KI_PARAM_ITEM_LOCALE_NAME: return enquire_text(d->locale_names, cell);
    case KI_PARAM_ITEM_ENUM_VALUES: return enquire_values(d, KI_TYPE_ENUM_ARRAY, cell);
    case KI_PARAM_ITEM_ENUM_NAMES:
    case KI_PARAM_ITEM_BITFIELD_NAMES: return enquire_names(d->locale_names, cell);
    case KI_PARAM_ITEM_BITFIELD_VALUES: return enquire_values(d, KI_TYPE_BITFIELD_ARRAY, cell);
    case KI_PARAM_ITEM_HELP: return enquire_text(d->locale_help, cell);
    case KI_PARAM_ITEM_EXTENDED_KIND: set_nat(cell, KI_TYPE_ENUM, d->extended_kind); break;
    default: return report_item(KV_SS_MSG_PARAM_ENQUIRE_ITEM, item);
  }
  return KI_STATUS_OK;
}

KtStatus KiParameterOverride(KtParameterDef d, KtNat32 item, const KtData *value) noexcept {
  if (!kv_ss_param_is_definition(d) || !value) return KI_STATUS_BAD_ARGUMENT;
  switch (item) {
    case KI_PARAM_QUERY_HINT:
    case KI_PARAM_QUERY_RANGE: {
      if (value->type != KI_TYPE_GENERIC_PTR) return KI_STATUS_BAD_ARGUMENT;
      KtParamConstraint &slot = item == KI_PARAM_QUERY_HINT ? d->hint : d->range;
      // Take the new use first: the old and the new may be the same constraint.
      KtParamConstraint old = slot;
      slot = kv_ss_param_const_use(static_cast<KtParamConstraint>(value->value.ptr));
      // The new constraint is already in place here, so an error status from releasing the old one
      // does not mean that the override was not made.
      return kv_ss_param_const_release(old);
    }
    case KI_PARAM_ITEM_DEFAULT: return override_default(d, value);
    case KI_PARAM_OVERRIDE_HELP:
    case KI_PARAM_OVERRIDE_LOCALE_NAMES: {
      KtParameterDef other = static_cast<KtParameterDef>(value->value.ptr);
      if (!kv_ss_param_is_definition(other) || other->data_type != d->data_type) return KI_STATUS_BAD_ARGUMENT;
      if (other == d) return KI_STATUS_OK;  // its own texts already
      return item == KI_PARAM_OVERRIDE_HELP ? copy_entries(&d->locale_help, other->locale_help)
                                            : copy_entries(&d->locale_names, other->locale_names);
    }
    default: return report_item(KV_SS_MSG_PARAM_OVERRIDE_ITEM, item);
  }
}

KtStatus KiParameterSetArg(KtParameterDef d, const char *key, const KtData *selector, const KtData *value) noexcept {
  if (!kv_ss_param_is_definition(d) || !value) return KI_STATUS_BAD_ARGUMENT;
  switch (key_of(key)) {
    case Key::kLocaleName:
    case Key::kHelp:
      if (value->type != KI_TYPE_STRING) return KI_STATUS_BAD_ARGUMENT;
      return set_entry_text(key_of(key) == Key::kHelp ? &d->locale_help : &d->locale_names,
                            selector_locale(selector), value->value.str);
    case Key::kEnumNames:
    case Key::kBitfieldNames:
      if (value->type != KI_TYPE_GENERIC_PTR_ARRAY) return KI_STATUS_BAD_ARGUMENT;
      return set_entry_names(&d->locale_names, selector_locale(selector), value);
    case Key::kUsedStandard:
      if (value->type != KI_TYPE_NAT32) return KI_STATUS_BAD_ARGUMENT;
      d->used_standard_uid = value->value.n32;
      return KI_STATUS_OK;
    case Key::kLinked:
      if (value->type != KI_TYPE_GENERIC_PTR) return KI_STATUS_BAD_ARGUMENT;
      // The pointer is kept as a plain number and no use is counted. KiParameterDestroy does not
      // release it, so whatever it refers to stays the setter's concern.
      d->linked = reinterpret_cast<uintptr_t>(value->value.ptr);
      return KI_STATUS_OK;
    case Key::kSetArg:
      if (!selector) return KI_STATUS_BAD_ARGUMENT;
      // The selector's number picks the half of the hook to store: 0 the function, 1 the data
      // pointer passed along in a second call. Any other number is refused and both halves stay as
      // they were.
      if (selector->value.n32 == 0) d->on_set = value->value.func;
      else if (selector->value.n32 == 1) d->on_set_data = value->value.ptr;
      else return KI_STATUS_BAD_ARGUMENT;
      return KI_STATUS_OK;
    case Key::kNone: break;
  }
  return KI_STATUS_BAD_ARGUMENT;
}

KtStatus KiParameterGetArg(KtParameterDef d, const char *key, const KtData *selector, KtData *out) noexcept {
  if (!kv_ss_param_is_definition(d) || !out) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 item;
  // The four text keys only translate to an enquiry item and go on below the switch. The other
  // reserved keys fill out and return at once.
  switch (key_of(key)) {
    case Key::kLocaleName: item = KI_PARAM_ITEM_LOCALE_NAME; break;
    case Key::kHelp: item = KI_PARAM_ITEM_HELP; break;
    case Key::kEnumNames: item = KI_PARAM_ITEM_ENUM_NAMES; break;
    case Key::kBitfieldNames: item = KI_PARAM_ITEM_BITFIELD_NAMES; break;
    case Key::kUsedStandard:
      set_nat(out, KI_TYPE_NAT32, d->used_standard_uid);
      return KI_STATUS_OK;
    case Key::kLinked:
      set_pointer(out, KI_TYPE_GENERIC_PTR, reinterpret_cast<void *>(d->linked));
      return KI_STATUS_OK;
    case Key::kSetArg:
      if (d->on_set_data) {
        set_pointer(out, KI_TYPE_GENERIC_PTR, d->on_set_data);
      } else {
        set_cell(out, KI_TYPE_FUNC);
        out->value.func = d->on_set;
      }
      return KI_STATUS_OK;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  const char *locale = selector_locale(selector);  // read before out, which may be the selector
  // KiParameterEnquire expects the locale inside the cell, so out carries it in and is then
  // overwritten by the answer. For the help key and selector "de", out goes in holding "de" and
  // comes back with the help text stored under "de", or with null and KI_STATUS_BAD_ARGUMENT.
  set_pointer(out, KI_TYPE_STRING, locale);
  return KiParameterEnquire(d, item, out);
}

KtStatus KvParameterValueCheck(KtParameterDef d, const KtData *value, KtNat32 item, KtBoolean *ok) noexcept {
  // The answer is set to false before the checks, so a caller who overlooks the status still reads
  // a refusal.
  if (ok) *ok = KI_FALSE;
  if (!kv_ss_param_is_definition(d) || !value || !ok) return KI_STATUS_BAD_ARGUMENT;
  if (item != KI_PARAM_QUERY_HINT && item != KI_PARAM_QUERY_RANGE) return KI_STATUS_BAD_ARGUMENT;
  KtParamConstraint c = item == KI_PARAM_QUERY_HINT ? d->hint : d->range;
  // A definition without the constraint asked about accepts whatever it is given; not even the
  // value's type is compared with the data type here.
  if (!c) {
    *ok = KI_TRUE;
    return KI_STATUS_OK;
  }
  return KiParamConstraintCheckValue(c, value, ok);
}

KtStatus KvParameterSetSealed(KtParameterDef d, KtBoolean sealed) noexcept {
  if (!kv_ss_param_is_definition(d)) return KI_STATUS_BAD_ARGUMENT;
  if (sealed) d->flags |= KI_PARAM_TYPE_SEALED;
  else d->flags &= ~KI_PARAM_TYPE_SEALED;
  return KI_STATUS_OK;
}

// System services reach the data dictionary only through the shader
// database's call-backs, which module 1 refreshes at every update.
KtStatus KvParameterGetStandard(KtNat32 uid, KtParameterDef *definition) noexcept {
  if (!definition) return KI_STATUS_BAD_ARGUMENT;
  *definition = nullptr;
  auto get = reinterpret_cast<KtDataDictionaryGetFunc>(kv_ss_cached_call_back(KI_CALL_BACK_SHADERDB_DICTIONARY_GET));
  auto find = reinterpret_cast<KtDataDictionaryFindFunc>(kv_ss_cached_call_back(KI_CALL_BACK_SHADERDB_DICTIONARY_FIND));
  if (!get || !find) return KI_STATUS_BAD_ARGUMENT;
  void *dictionary = get(1);
  if (!dictionary) return KI_STATUS_NO_MEMORY;
  // Starting from null covers a look-up that reports success without storing a result.
  KtParameterDef found = nullptr;
  KtStatus status = find(dictionary, uid, &found);
  // Only a definition is handed on, whatever the dictionary answered.
  *definition = status == KI_STATUS_OK && kv_ss_param_is_definition(found) ? found : nullptr;
  // This is the look-up's own status. It can be KI_STATUS_OK while *definition is null, namely
  // when the record found is not a definition, so callers have to test the pointer as well.
  return status;
}
