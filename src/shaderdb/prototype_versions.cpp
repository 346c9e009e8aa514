/*
** Versions of a prototype: the versions records built from its identity
** history and the versions of its parameter definitions, the argument list
** valid in each version, prototype enquiries and overrides, argument
** lookup, and the engine version control that switches every prototype.
**
** A definition's data index is its position in the prototype's parameter
** collection; argument lists hold the same definitions, not owned. The
** lists are fixed once built. Version lookups go through the version
** history: "valid at v" is the record of v, else the nearest below it.
*/
#include <algorithm>
#include <cstring>
#include <vector>

#include "ki/memory.h"
#include "shaderdb/shaderdb_private.h"

namespace {

// Answers 0 when the version cannot be read. Such a definition then counts as older than any
// record and passes the version test in build_lists.
KtVersion def_version(KtParameterDef d) noexcept {
  KtData cell{};
  return KiParameterEnquire(d, KI_PARAM_ITEM_VERSION, &cell) == KI_STATUS_OK ? cell.value.n32 : 0;
}

// Looks for this very element, not for an equal name. A null list holds nothing, and the position
// found is not needed.
bool list_holds(KtCollection list, const void *element) noexcept {
  KtNat32 position = 0;
  return list && KiCollectionGetPosition(list, KI_INDEX_INSERTION, element, &position) == KI_STATUS_OK;
}

// Adds an empty record; build_lists and build_visible fill in the rest later. The name is
// borrowed, not copied, so the identity element or record it came from must keep the string alive.
// A null name becomes "", so v->name can be compared without a test.
KtStatus add_versions(KtShaderPrototype p, KtNat32 class_id, const char *name, KtVersion version) noexcept {
  auto *v = static_cast<KvDbVersions *>(KiAllocate(sizeof(KvDbVersions)));
  if (!v) return KI_STATUS_NO_MEMORY;
  *v = KvDbVersions{};
  v->tag = KI_KIND_VERSIONED;
  v->class_id = class_id;
  v->name = name ? name : "";
  v->version = version;
  KtStatus status = KiHistoryAddElement(p->versions, v);
  // The history has not taken the record, so nobody else would free it.
  if (status != KI_STATUS_OK) KiDeallocate(v);
  return status;
}

bool in_any_history(KtShaderPrototype p, KtParameterDef d) noexcept { return kv_db_param_history(p, d) != nullptr; }

// Removes the OBSOLETE definitions from the parameter collection. One that
// no parameter history holds would be owned by nobody, so a local one goes.
KtStatus drop_obsolete(KtShaderPrototype p) noexcept {
  // The definitions are gathered first and removed afterwards. Removing inside the counting loop
  // would move the later elements down: with obsolete ones at positions 1 and 2, taking out the
  // first puts the second at 1 while the loop goes on to 2.
  std::vector<KtParameterDef> obsolete;
  for (KtNat32 i = 0, n = kv_db_count(p->parameters); i < n; ++i) {
    auto d = static_cast<KtParameterDef>(kv_db_element(p->parameters, i));
    if (kv_db_def_flags(d) & KI_PARAM_TYPE_OBSOLETE) obsolete.push_back(d);
  }
  KtStatus status = KI_STATUS_OK;
  for (KtParameterDef d : obsolete) {
    status |= KiCollectionRemoveElement(p->parameters, d);
    // Asks the histories before destroying, since a definition one of them holds is still in use
    // there. A definition without the LOCAL flag is only taken out of the collection and left
    // alive.
    if ((kv_db_def_flags(d) & KI_PARAM_TYPE_LOCAL) && !in_any_history(p, d)) status |= KiParameterDestroy(d);
  }
  return status;
}

// Step e: a definition of a parameter history stays only in the lists of
// the versions in which it is the one in force. Answers, per versions
// record, the definitions its list leaves out (a definition once for each
// history entry that leaves it out), so that each list is made whole at
// once rather than made and then cut (a linear removal from every index
// per definition).
KtStatus history_drops(KtShaderPrototype p, std::vector<std::vector<const void *>> &dropped) noexcept {
  // dropped has one entry for each versions record, at the record's position in p->versions.
  // build_lists relies on the same order when it reads the result.
  KtStatus status = KI_STATUS_OK;
  const KtNat32 rn = static_cast<KtNat32>(dropped.size());
  for (KtNat32 h = 0, hn = kv_db_count(p->histories); h < hn; ++h) {
    auto history = static_cast<KtParameterHistory>(kv_db_element(p->histories, h));
    KtVersion earliest = 0, latest = 0;
    status |= KiParameterHistoryGetEarliestVersion(history, &earliest);
    status |= KiParameterHistoryGetLatestVersion(history, &latest);
    auto as_history = reinterpret_cast<KtHistory>(history);  // a parameter history is a history
    const KtNat32 n = kv_db_count(as_history, KI_INDEX_VERSION);
    // The entries are walked in version order, so entry j + 1 is the next newer definition, the
    // one that ends the reign of entry j.
    for (KtNat32 j = 0; j < n; ++j) {
      auto d = static_cast<KtParameterDef>(kv_db_element(as_history, j, KI_INDEX_VERSION));
      // A definition is in force from its own version, or from the start of the history if that is
      // later.
      const KtVersion from = std::max(earliest, def_version(d));
      const bool last = j + 1 == n;
      // The newest entry has no upper end; its until of 0 is never compared, because last is
      // tested first.
      const KtVersion until =
          last ? 0 : std::min(latest, def_version(static_cast<KtParameterDef>(kv_db_element(as_history, j + 1,
                                                                                        KI_INDEX_VERSION))));
      for (KtNat32 r = 0; r < rn; ++r) {
        auto *v = static_cast<KvDbVersions *>(kv_db_element(p->versions, r));
        // The range includes from and excludes until. With entries at 100 and 300, earliest 100
        // and latest 300, the first is kept in records 100 and 200 and dropped from 300, while the
        // second is dropped from 100 and 200 and kept from 300 on.
        const bool keep = v->version >= from && (last || v->version < until);
        if (!keep) dropped[r].push_back(d);
      }
    }
  }
  return status;
}

// Each version's list: the definitions of its version or older, in the
// parameter order, but those its histories leave out.
KtStatus build_lists(KtShaderPrototype p) noexcept {
  const KtNat32 n = kv_db_count(p->parameters);
  const KtNat32 rn = kv_db_count(p->versions);
  std::vector<std::vector<const void *>> dropped(rn);
  // A failure here does not stop the work: the lists are still built from what was found, and the
  // status is returned at the end.
  const KtStatus histories = history_drops(p, dropped);
  std::vector<void *> valid;
  for (KtNat32 r = 0; r < rn; ++r) {
    auto *v = static_cast<KvDbVersions *>(kv_db_element(p->versions, r));
    // The collection is stored in the record straight away, so kv_db_free_versions releases it
    // even if a later step fails.
    if (!(v->args = KiCollectionCreate(""))) return KI_STATUS_NO_MEMORY;
    valid.clear();
    std::vector<const void *> &out = dropped[r];
    for (KtNat32 i = 0; i < n; ++i) {
      void *d = kv_db_element(p->parameters, i);
      // Comes before the search in out. The entry for a definition newer than the record is
      // therefore never used up, which does no harm, as the definition is skipped anyway.
      if (def_version(static_cast<KtParameterDef>(d)) > v->version) continue;
      // One entry accounts for one occurrence. Were a definition at positions 2 and 5 with a
      // single entry in out, position 2 would be left out and position 5 kept.
      if (const auto at = std::find(out.begin(), out.end(), d); at != out.end()) {
        out.erase(at);  // left out once
        continue;
      }
      valid.push_back(d);
    }
    // A version without valid definitions keeps an empty collection rather than a null one.
    if (!valid.empty()) {
      KtStatus status = KiCollectionAddList(v->args, static_cast<KtNat32>(valid.size()), valid.data());
      if (status != KI_STATUS_OK) return status;
    }
  }
  return histories;
}

// Step 6: names and data indices of the definitions without PREDEF.
KtStatus build_visible(KtShaderPrototype p) noexcept {
  // The positions stored are data indices, counted in the prototype's whole collection and not in
  // the version's list. With parameters A, B, C and a version that lacks B, the names are A and C
  // and the positions 0 and 2. Changing the order of p->parameters afterwards would make them
  // wrong.
  for (KtNat32 r = 0, rn = kv_db_count(p->versions); r < rn; ++r) {
    auto *v = static_cast<KvDbVersions *>(kv_db_element(p->versions, r));
    const KtNat32 n = kv_db_count(v->args);
    if (n == 0) continue;
    // Room for the whole list, which is the upper bound; visible_count says how many entries are
    // in use. The names are borrowed from the definitions.
    v->visible_names = static_cast<const char **>(KiAllocate(n * sizeof(const char *)));
    v->visible_positions = static_cast<KtNat32 *>(KiAllocate(n * sizeof(KtNat32)));
    // The two arrays are kept together or not at all, so a reader may test either one.
    if (!v->visible_names || !v->visible_positions) {
      KiDeallocate(v->visible_names);
      KiDeallocate(v->visible_positions);
      v->visible_names = nullptr;
      v->visible_positions = nullptr;
      return KI_STATUS_NO_MEMORY;
    }
    KtNat32 count = 0;
    for (KtNat32 i = 0; i < n; ++i) {
      auto d = static_cast<KtParameterDef>(kv_db_element(v->args, i));
      if (kv_db_def_flags(d) & KI_PARAM_TYPE_PREDEF) continue;
      KtNat32 index = 0;
      // Without a data index the entry could not lead to a value, so the definition is left out of
      // both arrays.
      if (kv_db_data_index(p, d, &index) != KI_STATUS_OK) continue;
      v->visible_names[count] = kv_db_def_name(d);
      v->visible_positions[count++] = index;
    }
    v->visible_count = count;
    // When every definition was passed over, the record ends up like one with no arguments: null
    // arrays and a count of 0.
    if (count == 0) {
      KiDeallocate(v->visible_names);
      KiDeallocate(v->visible_positions);
      v->visible_names = nullptr;
      v->visible_positions = nullptr;
    }
  }
  return KI_STATUS_OK;
}

// Makes the record current and copies its class, name and version into the prototype, where other
// code reads them directly. The old name is saved first, because whether the class's collection
// needs KvCollectionUpdate depends on comparing the two. On a first build with no earlier name
// there is nothing to update.
void take_current(KtShaderPrototype p, KvDbVersions *v) noexcept {
  const char *old_name = p->name;
  p->current = v;
  p->class_id = v->class_id;
  p->name = v->name;
  p->version = v->version;
  // A registered prototype whose name changed must be found by its new name.
  if (old_name && p->name && std::strcmp(old_name, p->name) != 0)
    if (KtShaderClass *row = kv_db_class_row(p->class_id))
      if (row->prototypes && list_holds(row->prototypes, p)) KvCollectionUpdate(row->prototypes);
}

// Copies help texts or locale names from another prototype, which must have the same class and the
// same name. First come the texts of the prototype itself, then those of its local parameters.
KtStatus locale_override(KtShaderPrototype p, KtNat32 query, const KtData *value) noexcept {
  if (value->type != KI_TYPE_GENERIC_PTR) return KV_DB_INVALID;
  auto other = static_cast<KtShaderPrototype>(value->value.ptr);
  if (!kv_db_is_prototype(other) || other->class_id != p->class_id || !other->name || !p->name ||
      std::strcmp(other->name, p->name) != 0)
    return KV_DB_INVALID;
  const bool help = query == KI_SHADER_PROTO_HELP;
  const char *key = help ? "KVD:help string" : "KVD:locale name";
  KtStatus status = KI_STATUS_OK;
  // Stops at the first failure; texts set before it stay set. The public setter is used, which
  // writes nothing to the journal when this already runs inside a journalled
  // KiShaderPrototypeOverride.
  for (KvDbLocaleText *e = help ? other->help : other->locale_names; e && status == KI_STATUS_OK; e = e->next) {
    KtData locale = kv_cell_string(e->locale), text = kv_cell_string(e->text);
    status |= KiShaderPrototypeSetArg(p, key, &locale, &text);
  }
  for (KtNat32 i = 0, n = kv_db_count(other->parameters); i < n && status == KI_STATUS_OK; ++i) {
    auto d = static_cast<KtParameterDef>(kv_db_element(other->parameters, i));
    if (!(kv_db_def_flags(d) & KI_PARAM_TYPE_LOCAL)) continue;
    KtStatus lookup = KI_STATUS_OK;
    // Looks for the partner in the list valid at the version of the other prototype's definition.
    // With records 100 and 300 here and a definition of version 200 there, the list of 100 is
    // searched.
    KvDbVersions *v = kv_db_versions_at(p, def_version(d), KI_SEARCH_BELOW, &lookup);
    KtParameterDef mine = nullptr;
    KtNat32 index = 0;
    // A parameter this prototype does not have at that version is passed over and is no error.
    if (!v || kv_db_find_in_list(p, v->args, kv_db_def_name(d), &mine, &index) != KI_STATUS_OK) continue;
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, d);
    status |= KiParameterOverride(mine, help ? KI_PARAM_OVERRIDE_HELP : KI_PARAM_OVERRIDE_LOCALE_NAMES, &cell);
  }
  return status;
}

}  // namespace

// Has the shape of an element destructor so that KiHistoryDestroy can call it. The argument list
// goes without its definitions, which it does not own, and the strings behind the names are left
// alone for the same reason.
KtStatus kv_db_free_versions(void *element, KtNat32) noexcept {
  auto *v = static_cast<KvDbVersions *>(element);
  KiDeallocate(v->visible_names);
  KiDeallocate(v->visible_positions);
  KtStatus status = v->args ? KiCollectionDestroy(v->args, nullptr) : KI_STATUS_OK;
  KiDeallocate(v);
  return status;
}

// ---- definition helpers ----

KtNat32 kv_db_def_flags(KtParameterDef d) noexcept {
  // A null definition, or one that cannot be enquired, has no flags. Callers then treat it as
  // neither obsolete, nor local, nor PREDEF.
  KtData cell{};
  return d && KiParameterEnquire(d, KI_PARAM_ITEM_FLAGS, &cell) == KI_STATUS_OK ? cell.value.n32 : 0;
}

KtNat32 kv_db_def_type(KtParameterDef d) noexcept {
  KtData cell{};
  return d && KiParameterEnquire(d, KI_PARAM_ITEM_DATA_TYPE, &cell) == KI_STATUS_OK ? cell.value.n32 : 0;
}

const char *kv_db_def_name(KtParameterDef d) noexcept {
  KtData cell{};
  return d && KiParameterEnquire(d, KI_PARAM_ITEM_NAME, &cell) == KI_STATUS_OK ? cell.value.str : nullptr;
}

// The index is set to 0 before anything can fail, and 0 is also a real index, so the status has to
// be tested before using it.
KtStatus kv_db_data_index(KtShaderPrototype p, KtParameterDef d, KtNat32 *index) noexcept {
  *index = 0;
  if (!p || !p->parameters) return KV_DB_INVALID;
  return KiCollectionGetPosition(p->parameters, KI_INDEX_INSERTION, d, index);
}

// The reverse of kv_db_data_index: the same positions, read from the same collection.
KtParameterDef kv_db_def_at(KtShaderPrototype p, KtNat32 index) noexcept {
  return p && p->parameters ? static_cast<KtParameterDef>(kv_db_element(p->parameters, index)) : nullptr;
}

// Searches one version's list by name but answers the index in the prototype's whole collection.
// Missing input gives KV_DB_INVALID; an empty list and a search that finds no element both give
// KI_STATUS_BAD_ARGUMENT.
KtStatus kv_db_find_in_list(KtShaderPrototype p, KtCollection list, const char *name, KtParameterDef *def,
                            KtNat32 *index) noexcept {
  *def = nullptr;
  *index = 0;
  if (!list || !name) return KV_DB_INVALID;
  if (kv_db_count(list, KI_INDEX_NAME) == 0) return KI_STATUS_BAD_ARGUMENT;
  KtData key = kv_cell_string(name);
  void *found = nullptr;
  KtStatus status = KiCollectionSearchBy(list, KI_INDEX_NAME, &key, KI_SEARCH_EXACT, nullptr, &found);
  if (status != KI_STATUS_OK) return status;
  if (!found) return KI_STATUS_BAD_ARGUMENT;
  *def = static_cast<KtParameterDef>(found);
  return kv_db_data_index(p, *def, index);
}

// Tries the histories in order and answers the first that holds this very definition, or null if
// none does.
KtParameterHistory kv_db_param_history(KtShaderPrototype p, KtParameterDef d) noexcept {
  for (KtNat32 h = 0, hn = kv_db_count(p ? p->histories : nullptr); h < hn; ++h) {
    void *history = kv_db_element(p->histories, h);
    if (list_holds(static_cast<KtCollection>(history), d)) return static_cast<KtParameterHistory>(history);
  }
  return nullptr;
}

// The result is non-null exactly when the status is KI_STATUS_OK. A search that succeeds without
// an element is turned into KI_STATUS_BAD_ARGUMENT to keep that rule, so callers may test either
// one.
KvDbVersions *kv_db_versions_at(KtShaderPrototype p, KtVersion v, KtInt32 mode, KtStatus *status) noexcept {
  *status = KV_DB_INVALID;
  if (!p || !p->versions) return nullptr;
  void *e = nullptr;
  *status = KiHistoryGetElementAtVersion(p->versions, v, mode, &e);
  if (*status == KI_STATUS_OK && !e) *status = KI_STATUS_BAD_ARGUMENT;
  return *status == KI_STATUS_OK ? static_cast<KvDbVersions *>(e) : nullptr;
}

// Latest means the highest version, not the last one added. An empty history is answered with null
// before it is asked.
KvDbVersions *kv_db_versions_latest(KtShaderPrototype p) noexcept {
  void *e = nullptr;
  if (!p || kv_db_count(p->versions, KI_INDEX_VERSION) == 0 ||
      KiHistoryGetLatestElement(p->versions, &e) != KI_STATUS_OK)
    return nullptr;
  return static_cast<KvDbVersions *>(e);
}

// The version the prototype ends up with may be lower than the one asked for. With records 100 and
// 300, asking for 200 takes record 100 and sets p->version to 100. If no record is that old, the
// prototype stays as it was and the lookup's status is returned.
KtStatus kv_db_switch_version(KtShaderPrototype p, KtVersion v) noexcept {
  if (v == p->version) return KI_STATUS_OK;
  if (!p->versions) return KV_DB_INVALID;
  KtStatus status = KI_STATUS_OK;
  KvDbVersions *record = kv_db_versions_at(p, v, KI_SEARCH_BELOW, &status);
  if (!record) return status;
  take_current(p, record);
  return KI_STATUS_OK;
}

KtStatus kv_db_set_engine_version(KvDbState *s, KtVersion version) noexcept {
  if (version < KV_DB_OLDEST_ENGINE_VERSION) return KV_DB_INVALID;
  // The answers of the single switches are not looked at: a prototype with no record at or below
  // the version keeps its current one. Only a failure of the walk itself keeps the new engine
  // version from being stored.
  KtStatus status = kv_db_for_each_registered([version](KtShaderPrototype p) { kv_db_switch_version(p, version); });
  if (status != KI_STATUS_OK) return status;
  s->engine_version = version;
  return KI_STATUS_OK;
}

extern "C" {

// Builds the versions in a fixed order: records from the identity history, further records from
// the parameter versions, obsolete definitions out, argument lists, the current record, and the
// visible arrays. Obsolete definitions must go before the lists and arrays are made, because a
// removal shifts the data indices behind it.
KtStatus db_ShaderPrototypeCreateInterfaces(KtShaderPrototype p) noexcept {
  if (!kv_db_is_prototype(p)) return KV_DB_INVALID;
  if (!p->identity || kv_db_count(p->identity, KI_INDEX_VERSION) == 0) return KI_STATUS_OK;  // nothing to build
  void *latest = nullptr;
  KtStatus status = KiHistoryGetLatestElement(p->identity, &latest);
  if (status != KI_STATUS_OK) return status;
  if (!latest || !KI_KIND_IS_VERSIONED(static_cast<KtCollectable *>(latest)->tag)) return KI_STATUS_OK;
  p->name = static_cast<KtVersionedElement *>(latest)->name;
  p->version = static_cast<KtVersionedElement *>(latest)->version;
  if (p->versions) KiHistoryDestroy(p->versions, kv_db_free_versions);  // a rebuild
  // The current record belonged to the history just destroyed, so the pointer must not outlive it.
  p->current = nullptr;
  if (!(p->versions = KiHistoryCreate())) return KI_STATUS_NO_MEMORY;

  for (KtNat32 i = 0, n = kv_db_count(p->identity); i < n && status == KI_STATUS_OK; ++i) {
    auto *id = static_cast<KtVersionedElement *>(kv_db_element(p->identity, i));
    KtStatus exact = KI_STATUS_OK;
    // If two identity elements share a version, the first one in the history gives the record and
    // the second is ignored.
    if (!kv_db_versions_at(p, id->version, KI_SEARCH_EXACT, &exact)) status = add_versions(p, p->class_id, id->name, id->version);
  }
  if (status == KI_STATUS_OK && p->parameters) {
    for (KtNat32 i = 0, n = kv_db_count(p->parameters); i < n; ++i) {
      auto d = static_cast<KtParameterDef>(kv_db_element(p->parameters, i));
      const KtVersion v = def_version(d);
      KtStatus lookup = KI_STATUS_OK;
      if (kv_db_versions_at(p, v, KI_SEARCH_EXACT, &lookup)) continue;
      // A parameter introduced between two shader versions makes a version of its own, with the
      // class and name of the one below. With identities 100 and 300 and a parameter of 200,
      // record 200 is added under the name of 100.
      if (KvDbVersions *below = kv_db_versions_at(p, v, KI_SEARCH_BELOW, &lookup)) {
        if ((status = add_versions(p, below->class_id, below->name, v)) != KI_STATUS_OK) break;
        continue;
      }
      // A standard parameter may be older than its shader. It needs no record of its own, as the
      // version test in build_lists lets it into every record anyway.
      if (kv_db_def_flags(d) & KI_PARAM_TYPE_STANDARD) continue;
      status = KV_DB_INVALID;  // a local parameter older than every version of its shader
      break;
    }
    // Done even after a failure above; from here on statuses are or-ed together, so test the
    // result against KI_STATUS_OK rather than for one particular code.
    status |= drop_obsolete(p);
    // From here on, having no parameters is shown by a null collection, and the records then keep
    // null argument lists.
    if (kv_db_count(p->parameters) == 0) {
      KiCollectionDestroy(p->parameters, nullptr);
      p->parameters = nullptr;
    } else {
      status |= build_lists(p);
    }
  }
  // The newest record may come from a parameter, so p->version can end up higher than the latest
  // identity version set above.
  if (KvDbVersions *current = kv_db_versions_latest(p)) take_current(p, current);
  return status | build_visible(p);
}

KtStatus db_ShaderPrototypeEnquire(KtShaderPrototype p, KtNat32 query, const KtData *qualifier, KtData *out) noexcept {
  // Both arguments are checked before returning, so a call that is wrong in both ways gives two
  // messages.
  const bool bad_proto = !kv_db_is_prototype(p);
  if (bad_proto) kv_db_report(KV_DB_INVALID, KV_DB_MSG_ENQUIRE_NOT_PROTO);
  if (!out) kv_db_report(KV_DB_INVALID, KV_DB_MSG_ENQUIRE_NULL_OUT);
  if (bad_proto || !out) return KV_DB_INVALID;
  // A cell of type KI_TYPE_NULL counts as no qualifier, the same as a null pointer.
  const bool no_qualifier = !qualifier || qualifier->type == KI_TYPE_NULL;
  switch (query) {
    case KI_SHADER_PROTO_NAME: *out = kv_cell_string(p->name); return KI_STATUS_OK;
    case KI_SHADER_PROTO_CLASS: *out = kv_cell_enum(p->class_id); return KI_STATUS_OK;
    case KI_SHADER_PROTO_VERSION:
      *out = kv_cell_enum(p->current ? p->current->version : p->version);
      return KI_STATUS_OK;
    case KI_SHADER_PROTO_PARAMETERS: {
      *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
      // Without a qualifier the list of the current version is handed out, or null if nothing has
      // been built. The list stays the record's property and goes when the versions are rebuilt.
      if (no_qualifier) {
        out->value.ptr = p->current ? p->current->args : nullptr;
        return KI_STATUS_OK;
      }
      if (qualifier->type != KI_TYPE_ENUM) {
        kv_db_report(KV_DB_INVALID, KV_DB_MSG_ENQUIRE_QUALIFIER);
        return KV_DB_INVALID;
      }
      KtStatus status = KI_STATUS_OK;
      // The current record is taken directly if the version matches; otherwise the nearest record
      // at or below serves. With records 100 and 300 a qualifier of 200 gives the list of 100.
      KvDbVersions *v = p->current && p->current->version == qualifier->value.n32
                            ? p->current
                            : kv_db_versions_at(p, qualifier->value.n32, KI_SEARCH_BELOW, &status);
      if (!v) {
        kv_db_report(KV_DB_INVALID, KV_DB_MSG_ENQUIRE_LOOKUP);
        return KV_DB_INVALID;
      }
      out->value.ptr = v->args;
      return KI_STATUS_OK;
    }
    // A definition that no history holds is not an error: the answer is a null pointer with
    // KI_STATUS_OK.
    case KI_SHADER_PROTO_PARAM_HISTORY:
      if (no_qualifier || qualifier->type != KI_TYPE_GENERIC_PTR) {
        kv_db_report(KV_DB_INVALID, KV_DB_MSG_ENQUIRE_QUALIFIER);
        return KV_DB_INVALID;
      }
      *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, kv_db_param_history(p, static_cast<KtParameterDef>(qualifier->value.ptr)));
      return KI_STATUS_OK;
    case KI_SHADER_PROTO_VERSIONS: *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, p->versions); return KI_STATUS_OK;
    case KI_SHADER_PROTO_HAS_SCALE:
    case KI_SHADER_PROTO_HAS_DIMENSION: {
      // Looks only at the arguments of the current version and stops at the first with the flag,
      // so the answer can change when the version is switched.
      const KtNat32 bit = query == KI_SHADER_PROTO_HAS_SCALE ? KI_PARAM_TYPE_SCALE : KI_PARAM_TYPE_DIMENSION;
      KtNat32 found = 0;
      KtCollection list = p->current ? p->current->args : nullptr;
      for (KtNat32 i = 0, n = kv_db_count(list); i < n && !found; ++i)
        found = kv_db_def_flags(static_cast<KtParameterDef>(kv_db_element(list, i))) & bit ? 1 : 0;
      *out = kv_cell_boolean(found);
      return KI_STATUS_OK;
    }
    case KI_SHADER_PROTO_LOCALE_NAME: return KiShaderPrototypeGetArg(p, "KVD:locale name", qualifier, out);
    case KI_SHADER_PROTO_HELP: return KiShaderPrototypeGetArg(p, "KVD:help string", qualifier, out);
    default: return KV_DB_INVALID;
  }
}

KtStatus db_ShaderPrototypeOverride(KtShaderPrototype p, KtNat32 query, const KtData *value) noexcept {
  if (!kv_db_is_prototype(p) || !value) return KV_DB_INVALID;
  switch (query) {
    case KI_SHADER_PROTO_VERSION:
      if (value->type != KI_TYPE_ENUM) return KV_DB_INVALID;
      // As in kv_db_switch_version, the nearest record at or below the wanted version is taken.
      return kv_db_switch_version(p, value->value.n32);
    case KI_SHADER_PROTO_LOCALE_NAME:
    case KI_SHADER_PROTO_HELP: return locale_override(p, query, value);
    default: return KV_DB_INVALID;
  }
}

// Answers the newest version built, whichever one is current, and 0 for a handle that is no
// prototype or has no versions.
KtVersion KvShaderPrototypeGetLatestVersion(KtShaderPrototype p) noexcept {
  KvDbVersions *v = kv_db_is_prototype(p) ? kv_db_versions_latest(p) : nullptr;
  return v ? v->version : 0;
}

KtParameterDef db_ShaderArgFindFromName(KtShaderPrototype p, const char *name) noexcept {
  if (!kv_db_is_prototype(p)) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_ARG_NOT_PROTO);
    return nullptr;
  }
  if (!name) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_ARG_NULL_NAME);
    return nullptr;
  }
  KtParameterDef d = nullptr;
  KtNat32 index = 0;
  // Searches the current version's list only, so an argument of another version is not found.
  // Without a current record the list is null, the lookup fails, and the caller gets the same
  // message as for an unknown name.
  if (kv_db_find_in_list(p, p->current ? p->current->args : nullptr, name, &d, &index) != KI_STATUS_OK || !d) {
    KtString version = nullptr;
    KiVersionToString(p->version, &version);
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_ARG_NOT_FOUND,
                 {KvDbArg::Text(name), KvDbArg::Text(version), KvDbArg::Text(p->name)});
    return nullptr;
  }
  return d;
}

}  // extern "C"
