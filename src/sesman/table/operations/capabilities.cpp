/*
** Capabilities and prototype lists by table index: a prototype's
** capability numbers, the shader entries whose prototypes offer a set of
** capabilities (sorted by locale name) and the visible shader entries of
** a class (in chain order, by interface value for the interface class).
** Results go to the table's own lists, which grow as needed: a class may
** hold any number of shaders and a list any number of prototypes.
*/
#include <algorithm>
#include <new>
#include <utility>

#include "ki/collection.h"
#include "ki/gstring.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/sesman_utilities.h"
#include "ki/shaderdb_ids.h"
#include "sesman/table/operations/operations_private.h"

namespace {

// The capability numbers of a prototype in list order; false without a list.
bool CapabilityNumbers(KtShaderPrototype prototype, std::vector<KtNat32> *out) {
  // The out list is cleared only once a collection is found, so a false return leaves its previous
  // contents in place.
  KtData cell{};
  if (!prototype || KiShaderPrototypeGetArg(prototype, "KVD:capabilities", nullptr, &cell) != KI_STATUS_OK ||
      !cell.value.ptr)
    return false;
  auto list = static_cast<KtCollection>(cell.value.ptr);
  KtNat32 count = 0;
  KiCollectionGetCount(list, KI_INDEX_INSERTION, &count);
  out->clear();
  for (KtNat32 i = 0; i < count; ++i) {
    void *element = nullptr;
    // An element that can't be fetched is skipped, so the result may be shorter than the
    // collection's count.
    if (KiCollectionGetElement(list, KI_INDEX_INSERTION, i, &element) == KI_STATUS_OK && element)
      out->push_back(static_cast<const KtCollectable *>(element)->id);
  }
  return true;
}

// Hands out a pointer into the list itself, not a copy, so it holds only until that list is next
// changed. An empty list gives count 0 and a null pointer, which is how the callers below reset
// their outputs before any early return.
template <class T>
void HandOut(const std::vector<T> &list, KtNat32 *count, const T **out) {
  if (count) *count = KtNat32(list.size());
  if (out) *out = list.empty() ? nullptr : list.data();
}

}  // namespace

// Turns candidate prototypes into table indices in two passes: collect the visible entries, then
// sort them by name. A null collection gives an empty list and success.
KtStatus sn_shade_candidate_indices(KtShaderTable *t, KtCollection candidates, std::vector<uint16_t> *out) noexcept {
  try {
    out->clear();
    KtNat32 count = 0;
    if (candidates) KiCollectionGetCount(candidates, KI_INDEX_INSERTION, &count);
    for (KtNat32 i = 0; i < count; ++i) {
      void *element = nullptr;
      if (KiCollectionGetElement(candidates, KI_INDEX_INSERTION, i, &element) != KI_STATUS_OK || !element) continue;
      auto prototype = static_cast<KtShaderPrototype>(element);
      // The class entry is brought up to date before the shader entry is looked up in it.
      sn_shade_update_class_entry(t, sn_shade_find_class(t, kv_sn_shader_get_class(nullptr, prototype, nullptr)));
      KvSnShadeShaderEntry *s = sn_shade_get_shader_entry(t, nullptr, prototype, false);
      if (s && !(s->flags & KI_SHADER_TABLE_HIDDEN)) out->push_back(s->index);
    }
    // Names are paired with their indices up front because the sort compares each one repeatedly.
    // A missing name becomes an empty string, so the comparison never gets null.
    std::vector<std::pair<const char *, uint16_t>> named;  // each locale name loaded once
    named.reserve(out->size());
    for (uint16_t index : *out) {
      const char *n = kv_sn_shade_get_string(index);
      named.push_back({n ? n : "", index});
    }
    // Stable, so equal names keep their candidate order: 12 "Wood", 7 "Brick", 9 "Brick" becomes
    // 7, 9, 12.
    std::stable_sort(named.begin(), named.end(),
                     [](const auto &x, const auto &y) { return KvGStringCompare(x.first, y.first, -1) < 0; });
    for (size_t i = 0; i < named.size(); ++i) (*out)[i] = named[i].second;
  } catch (const std::bad_alloc &) {
    out->clear();
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

extern "C" {

// A prototype without a capability list is a bad argument, while one whose list lacks the number
// succeeds with 0. The numbers go to a local vector, so lists handed out earlier from the table
// stay valid.
KtStatus kv_sn_shade_prototype_has_capability(KtShaderPrototype prototype, KtNat32 capability,
                                              KtBoolean *out) noexcept {
  if (out) *out = 0;
  std::vector<KtNat32> numbers;
  try {
    if (!out || !CapabilityNumbers(prototype, &numbers)) return KI_STATUS_BAD_ARGUMENT;
  } catch (const std::bad_alloc &) {
    // Vector growth may throw, and an exception leaving a noexcept function would end the program,
    // so it becomes a status here.
    return KI_STATUS_NO_MEMORY;
  }
  *out = std::find(numbers.begin(), numbers.end(), capability) != numbers.end() ? 1 : 0;
  return KI_STATUS_OK;
}

KtStatus kv_sn_shader_get_capabilities(KtShader shader, KtNat32 index, KtNat32 *count, const KtNat32 **list) noexcept {
  HandOut<KtNat32>({}, count, list);
  KtShaderTable *t = kv_sn_shade_table();
  // Index 0 stands for the shader's own entry; a nonzero index takes precedence over the shader.
  if (index == 0) index = shader ? kv_sn_shader_get_index(shader) : 0;
  KvSnShadeShaderEntry *e = sn_shade_shader_at(t, index);
  KvSnShadeClassEntry *c = sn_shade_class_of(t, e);
  if (!c || !KvShaderExists(c->class_id, e->name)) return KI_STATUS_BAD_ARGUMENT;
  try {
    if (!CapabilityNumbers(KiShaderPrototypeFindFromName(c->class_id, e->name), &t->capability_list))
      return KI_STATUS_BAD_ARGUMENT;
  } catch (const std::bad_alloc &) {
    t->capability_list.clear();
    return KI_STATUS_NO_MEMORY;
  }
  HandOut(t->capability_list, count, list);
  return KI_STATUS_OK;
}

// The result lives in the table's prototype list, which kv_sn_shade_get_prototypes also fills, so
// the next call of either invalidates it. Copy the indices to keep them longer.
KtStatus kv_sn_shader_capabilities_get_indices(KtNat32 count, const KtNat32 *wanted, KtNat32 *count_out,
                                               const uint16_t **list) noexcept {
  HandOut<uint16_t>({}, count_out, list);
  KtShaderTable *t = kv_sn_shade_table();
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  KtCollection candidates = nullptr;
  KtStatus status = KvShaderCapabilitiesGetCandidates(wanted, count, &candidates);
  if (!KI_FAILED(status)) status = sn_shade_candidate_indices(t, candidates, &t->prototype_list);
  // Destroyed before the status is checked, so the failure path releases the candidates too.
  if (candidates) KvShaderProtoListDestroy(candidates);
  if (KI_FAILED(status)) return status;
  HandOut(t->prototype_list, count_out, list);
  return KI_STATUS_OK;
}

KtStatus kv_sn_shade_get_prototypes(KtNat32 class_id, KtNat32 key, KtNat32 *flags, KtNat32 *count,
                                    const uint16_t **list) noexcept {
  if (flags) *flags = 0;
  HandOut<uint16_t>({}, count, list);
  KtShaderTable *t = kv_sn_shade_table();
  KvSnShadeClassEntry *c = sn_shade_find_class(t, class_id);
  // An unknown class is not an error: the caller gets success with flags 0 and an empty list.
  if (!c) return KI_STATUS_OK;
  sn_shade_update_class_entry(t, c);
  // Read after the update, which may change the entry.
  if (flags) *flags = c->flags;
  // The key counts only for the interface class: there, key 3 keeps just the entries whose
  // interface value is 3, while for another class the same key is ignored.
  const bool by_interface = class_id == KI_SHADER_CLASS_INTERFACE && key != KV_SN_SHADE_ANY_INTERFACE;
  try {
    t->prototype_list.clear();
    for (KtShaderTableEntry *s = sn_shade_first_entry(t, c, KI_SHADER_TABLE_SHADER); s;
         s = sn_shade_next_entry(t, s, KI_SHADER_TABLE_SHADER, false))
      if (!(s->flags & KI_SHADER_TABLE_HIDDEN) &&
          (!by_interface || static_cast<KvSnShadeShaderEntry *>(s)->interface_value == key))
        t->prototype_list.push_back(s->index);
  } catch (const std::bad_alloc &) {
    t->prototype_list.clear();
    return KI_STATUS_NO_MEMORY;
  }
  HandOut(t->prototype_list, count, list);
  return KI_STATUS_OK;
}

}  // extern "C"
