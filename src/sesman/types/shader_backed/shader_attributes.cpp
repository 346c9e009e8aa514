/*
** The attributes of single shader arguments of shader-backed entities,
** addressed by shader-table index: reading and writing values, flags and
** privacy with the entity's access rights, entity-valued arguments (a copy
** when the entity belongs to another parent), companion arguments asked
** for through notification 306, and predefined arguments. Runs inside the
** session manager's guard; the visible-argument list of query 0x170027
** stays valid until the next such query.
*/
#include <cstring>
#include <vector>

#include "ki/data.h"
#include "ki/entity_masks.h"
#include "ki/entity_variables.h"
#include "ki/memory.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shader_descriptor.h"
#include "ki/shader_table.h"
#include "ki/shader_table_arguments.h"
#include "ki/shader_table_operations.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_control.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/types/shader_backed/shader_backed.h"
#include "sesman/descriptor/descriptor_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kValue = KI_SHADER_ARG_QUERY_VALUE;
constexpr KtNat32 kEntityOf = KI_SHADER_ARG_QUERY_ENTITY;
constexpr KtNat32 kCombinedFlags = KI_SHADER_ARG_QUERY_FLAGS;
constexpr KtNat32 kOwnFlags = KI_SHADER_ARG_QUERY_OWN_FLAGS;
constexpr KtNat32 kEntryFlags = KI_SHADER_INDEX_QUERY_FLAGS;
constexpr KtNat32 kEntryIndex = KI_SHADER_INDEX_QUERY_INDEX;
constexpr KtNat32 kVisibleCount = KI_SHADER_INDEX_QUERY_COUNT;
constexpr KtNat32 kVisibleList = KI_SHADER_INDEX_QUERY_ARGUMENTS;
constexpr KtNat32 kRights = KI_SHADER_ARG_QUERY_RIGHTS;
constexpr KtNat32 kCapabilityMask = KI_SHADER_ARG_QUERY_CAPABILITY_MASK;
constexpr KtNat32 kCandidates = KI_SHADER_ARG_QUERY_CANDIDATES;
// Privacy travels as one bit of the combined and entry flag words, but it is stored through
// kv_sn_shader_set_private and not with an argument's own flags.
constexpr KtNat32 kPrivateBit = KV_SN_ARG_COMBINED_SEALED;
constexpr KtNat32 kRightsRequest = KI_ENTITY_RIGHT_READ | KI_ENTITY_RIGHT_WRITE | KI_ENTITY_RIGHT_PRIVATE;
// Capability numbers above this one still go into the capability mask, but are left out of the
// candidate lookup.
constexpr KtNat32 kLastCapability = 198;
constexpr KtNat32 kMaskFromNumbers = 1;
constexpr KtNat32 kCopyForParent = 2;

bool failed(KtStatus s) { return KI_FAILED(s); }

// The rights check of a read or write of an argument: 0 allowed; with the
// probe 0 or 2; KI_STATUS_ACCESS_DENIED otherwise.
KtStatus check(KtEntity entity, KtShaderDescriptor *d, KtNat32 index, KtNat32 right, KtNat32 flags,
               bool *answered) noexcept {
  KtNat32 rights = 0;
  // The descriptor is passed so that a private argument yields no rights unless the entity grants
  // the private right.
  sn_shader_desc_get_arg_access(entity, d, index, &rights);
  *answered = flags & KV_SN_SB_PROBE;
  // The caller returns at once when answered is set, even on success, so a probe never goes on to
  // read or write.
  if (*answered) return (rights & right) ? KI_STATUS_OK : KI_STATUS_FAIL;
  return (rights & right) ? KI_STATUS_OK : KI_STATUS_ACCESS_DENIED;
}

// A predicate that fails counts as "no": an argument whose hidden state cannot be read is listed
// as visible, and one whose kind cannot be read is written as a plain value.
KtNat32 truthy(KtShader shader, KtNat32 index, KtStatus (*predicate)(KtShader, KtNat32, KtNat32 *)) noexcept {
  KtNat32 out = 0;
  return !failed(predicate(shader, index, &out)) && out;
}

// The entry's visible arguments: neither private nor hidden, in entry order.
KtStatus visible(KtShaderDescriptor *d, std::vector<uint16_t> *out) noexcept {
  KvShaderIndexEnquiry e{};
  const KtStatus s = kv_sn_shader_index_enquire(d->index, &e);
  if (failed(s)) return s;
  // push_back may throw and this function is noexcept, so without the catch an allocation failure
  // would end the program. The list may be partly filled when KI_STATUS_NO_MEMORY is returned.
  try {
    for (KtNat32 k = 0; k < e.count; ++k)
      if (!kv_sn_shader_is_private(d->shader, e.arguments[k]) &&
          !truthy(d->shader, e.arguments[k], kv_sn_shader_arg_is_hidden))
        out->push_back(e.arguments[k]);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

// The table is queried first for every kind, and a failure there is final. Entry flags, the
// visible count and list, and the capability kinds then have that first answer replaced by one
// worked out from this descriptor's shader. A later failure can therefore leave the table's answer
// in out, which callers must ignore.
KtStatus entry_attribute(KtEntity entity, KtShaderDescriptor *d, KtNat32 kind, KtData *out) noexcept {
  KtStatus s = kv_sn_shader_index_query(d->index, kind, out);
  if (failed(s)) return s;
  if (kind == kEntryFlags) {
    // Argument index 0 stands for the entry itself, so its privacy is added to the flags here.
    if (kv_sn_shader_is_private(d->shader, 0)) *out = kv_cell_word(KI_TYPE_BITFIELD, out->value.n32 | kPrivateBit);
  } else if (kind == kVisibleCount || kind == kVisibleList) {
    std::vector<uint16_t> list;
    if (failed(s = visible(d, &list))) return s;
    if (kind == kVisibleCount) {
      *out = kv_cell_nat32(KtNat32(list.size()));
    } else {
      KvSnShdesSlot *slot = kv_sn_shdes();
      if (!slot) return KI_STATUS_BAD_ARGUMENT;
      // One buffer in the slot serves every visible-list query and only grows. With capacity 4, a
      // list of 6 allocates 6 words; a following list of 3 overwrites the start of that same
      // buffer. The new block is obtained before the old one is freed, so a failed allocation
      // leaves buffer and capacity matching.
      if (list.size() > slot->visible_capacity) {
        auto *grown = static_cast<uint16_t *>(KiAllocate(list.size() * sizeof(uint16_t)));
        if (!grown) return KI_STATUS_NO_MEMORY;
        KiDeallocate(slot->visible);
        slot->visible = grown;
        slot->visible_capacity = KtNat32(list.size());
      }
      // An empty vector may give a null data pointer, which memcpy must not get even for zero
      // bytes.
      if (!list.empty()) std::memcpy(slot->visible, list.data(), list.size() * sizeof(uint16_t));
      *out = kv_cell_array(KI_TYPE_NAT16_ARRAY, KtNat32(list.size()), slot->visible);
    }
  } else if (kind == kCapabilityMask || kind == kCandidates) {
    KtNat32 count = 0;
    const KtNat32 *numbers = nullptr;
    if (failed(s = kv_sn_shader_get_capabilities(d->shader, d->index, &count, &numbers))) return s;
    if (kind == kCapabilityMask) {
      _KtMask *mask = kv_sn_mask_operation(nullptr, kMaskFromNumbers, KtInt32(count), numbers);
      *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, mask);
    } else {
      // The limit is inclusive: numbers 12, 198 and 240 leave 12 and 198 for the lookup.
      std::vector<KtNat32> low;
      try {
        for (KtNat32 k = 0; k < count; ++k)
          if (numbers[k] <= kLastCapability) low.push_back(numbers[k]);
      } catch (...) {
        return KI_STATUS_NO_MEMORY;
      }
      KtNat32 n = 0;
      const uint16_t *indices = nullptr;
      if (failed(s = kv_sn_shader_capabilities_get_indices(KtNat32(low.size()), low.data(), &n, &indices))) return s;
      *out = kv_cell_array(KI_TYPE_NAT16_ARRAY, n, const_cast<uint16_t *>(indices));
    }
  }
  (void)entity;
  return KI_STATUS_OK;
}

// A bit operation on a bitfield attribute.
KtStatus sn_shader_entity_set_bitfield_attrib(KtEntity entity, KtShaderDescriptor *d, KtNat32 index, KtNat32 kind,
                                              KtNat32 flags, const KtData *value) noexcept {
  // The edit is made on a copy of the current word, read without a rights check because the caller
  // has settled the rights. If the copy comes out equal, nothing is written, marked or announced.
  KtData current{};
  KtStatus s = kv_sn_shader_entity_get_attrib(entity, d, index, kind, flags | KV_SN_SB_NO_RIGHTS, &current);
  if (failed(s)) return s;
  KtNat32 word = current.value.n32;
  kv_sn_flags_set(&word, value->value.n32);
  if (word == current.value.n32) return KV_SN_SHDES_UNCHANGED;
  if (kind == kCombinedFlags || kind == kEntryFlags) {
    KtNat32 rights = 0;
    // The null descriptor is deliberate: it makes the access query treat the argument as private
    // already. Sealing therefore takes both the private and the write right; an entity granting
    // only read and write gets 0 here and is denied, although it may edit the same argument while
    // it is public. This holds even when the caller skipped the general rights check.
    sn_shader_desc_get_arg_access(entity, nullptr, index, &rights);
    if ((word & kPrivateBit) && !(rights & KI_ENTITY_RIGHT_WRITE)) return KI_STATUS_ACCESS_DENIED;
    s = kv_sn_shader_set_private(d->shader, index, (word & kPrivateBit) ? 1 : 0);
  } else {
    // Own flags are stored as the whole edited word, so bits the edit left alone keep their
    // values.
    s = kv_sn_shader_set_arg_flags(d->shader, index, word);
  }
  if (failed(s)) return s;
  d->flags |= KI_SHADER_DESC_VALUES_CHANGED | KI_SHADER_DESC_CHANGED;
  // The notice carries no value, since only flags or privacy changed.
  sn_shader_desc_notify_set_arg(entity, d, index, nullptr);
  return s;
}

// Asks the handler whether the companion follows the new value.
// Both questions only read; the companion, which most arguments lack, is
// asked first, so the default's lookup is spent only where one exists.
void companion(KtEntity entity, KtShaderDescriptor *d, KtNat32 index, KtNat32 flags, const KtData *value) noexcept {
  KtData proposed{};
  const KtNat32 other = kv_sn_shader_arg_get_companion(d->shader, index, &proposed);
  // Index 0 means there is no companion, so the entry itself can never be one.
  if (!other) return;
  KtNat32 is_default = 0;
  if (failed(kv_sn_shader_arg_is_default(d->shader, index, 0, value, &is_default)) || is_default) return;
  if (!(flags & KV_SN_SB_NO_RIGHTS)) {
    // The right is asked for the companion's own index, because it may be private while the
    // argument just written is not.
    KtNat32 rights = 0;
    sn_shader_desc_get_arg_access(entity, d, other, &rights);
    if (!(rights & KI_ENTITY_RIGHT_WRITE)) return;
  }
  KtData now{};
  KtBoolean equal = 0;
  // A companion that already holds the proposed value needs no question. If its value cannot be
  // read or compared, the handler is still asked.
  if (!failed(kv_sn_shader_query_arg(d->shader, other, kValue, KV_SN_SHDES_QUERY_FLAGS, &now)) &&
      !failed(KiDataCompare(&now, &proposed, &equal)) && equal)
    return;
  char name[KI_SESMAN_NAME_BUFFER] = "";
  kv_sn_entity_get_raw_name(entity, name, sizeof name);
  const KtNat32 answer = kv_sn_entity_notify(4, KI_NOTIFY_SESMAN_COMPANION, kv_sn_shade_get_string(index),
                                             kv_sn_shade_get_string(d->index), kv_sn_shade_get_string(other), name,
                                             entity, index, KtNat32(d->index), other);
  // Only the answer 2 lets the companion follow; any other answer leaves it alone.
  if (answer != 2) return;
  // The companion is set directly and not through sn_shader_entity_set_arg, so its own companion
  // is not asked about in turn. A failure here only drops the notice; the first argument's write
  // still counts as done.
  if (!failed(kv_sn_shader_set_arg(d->shader, other, 0, &proposed))) sn_shader_desc_notify_set_arg(entity, d, other, &proposed);
}

KtStatus sn_shader_entity_set_arg(KtEntity entity, KtShaderDescriptor *d, KtNat32 index, KtNat32 flags,
                                  KtData *value) noexcept {
  KvSnShdesSlot *slot = kv_sn_shdes();
  if (!slot || !value) return KI_STATUS_BAD_ARGUMENT;
  // The write right was checked by the caller, kv_sn_shader_entity_set_attrib;
  // a plain value's read-only check is the write's own.
  const bool checked = !(flags & KV_SN_SB_NO_RIGHTS);
  if (value->type == KI_TYPE_SHADER && truthy(d->shader, index, kv_sn_shader_arg_is_shader)) {
    // This path never reaches kv_sn_shader_set_writable_arg, so the read-only test has to be made
    // here.
    if (checked && truthy(d->shader, index, kv_sn_shader_arg_is_read_only)) return KI_STATUS_ACCESS_DENIED;
    auto child = static_cast<KtEntity>(value->value.ptr);
    // A null entity empties the argument. Without a list node for the index there is nothing to do
    // and the result is OK; a node without an entity gives KV_SN_SHDES_UNCHANGED; a held entity is
    // destroyed.
    if (!child) {
      KtEntity held = kv_sn_shader_desc_get_entity_arg(d, index);
      bool listed = false;
      for (KtShaderEntityArg *n = d->args; n; n = n->next) listed |= n->index == index;
      if (!listed) return KI_STATUS_OK;
      if (!held) return KV_SN_SHDES_UNCHANGED;
      return kv_sn_entity_destroy(held, KV_SN_SHDES_DESTROY_DETACHED);
    }
    // An entity without a parent is attached itself. One that has a parent is copied, unless it
    // already sits in this very argument: setting argument 5 to the entity held by argument 3 of
    // the same parent gives 5 a copy and leaves 3 as it was.
    if (KtEntity parent = kv_sn_entity_get_parent(child)) {
      if (parent == entity && kv_sn_shader_desc_get_entity_arg(d, index) == child) return KV_SN_SHDES_UNCHANGED;
      child = kv_sn_entity_copy(child, nullptr, kCopyForParent);
      if (!child) return KI_STATUS_FAIL;
    }
    // The exchange call has no parameter for an argument index, so the slot carries the child and
    // its index while the call runs. Both are cleared afterwards whatever the result, so that no
    // later exchange finds a stale pair.
    slot->pending = child;
    slot->pending_index = static_cast<uint16_t>(index);
    const KtStatus s = kv_sn_entity_exchange(child, entity, nullptr, KV_SN_SHDES_EXCHANGE_ATTACH);
    slot->pending = nullptr;
    slot->pending_index = 0;
    return s;
  }
  // The change time must be taken before the write, as sn_shader_desc_note_write is given the time
  // from before it.
  const KtNat32 before = KvShaderGetLastChangeTime(d->shader);
  const KtStatus s = checked ? kv_sn_shader_set_writable_arg(d->shader, index, flags, value)
                             : kv_sn_shader_set_arg(d->shader, index, flags, value);
  if (failed(s)) return s;
  sn_shader_desc_note_write(d, index, before);  // before the notice and companion, which may change more
  d->flags |= KI_SHADER_DESC_VALUES_CHANGED | KI_SHADER_DESC_CHANGED;
  sn_shader_desc_notify_set_arg(entity, d, index, value);
  if (flags & KV_SN_SB_COMPANION) companion(entity, d, index, flags, value);
  return s;
}

}  // namespace

KtStatus sn_shader_desc_get_arg_access(KtEntity entity, KtShaderDescriptor *d, KtNat32 index,
                                       KtNat32 *rights) noexcept {
  *rights = kv_sn_entity_get_access(entity, kRightsRequest, KI_ENTITY_ACCESS_QUIET);
  // Without the private right, a private argument loses all rights, not just the private one. A
  // missing descriptor or shader counts as private, because nothing can show otherwise.
  if (!(*rights & KI_ENTITY_RIGHT_PRIVATE) && (!d || !d->shader || kv_sn_shader_is_private(d->shader, index)))
    *rights = 0;
  return KI_STATUS_OK;
}

KtStatus kv_sn_shader_entity_get_attrib(KtEntity entity, KtShaderDescriptor *d, KtNat32 index, KtNat32 kind,
                                        KtNat32 flags, KtData *out) noexcept {
  if (!d || !d->shader || !out) return KI_STATUS_BAD_ARGUMENT;
  // Rights are reported as a value of their own, so an entity that grants none still gets an OK
  // answer, with 0 in it.
  if (kind == kRights) {
    KtNat32 rights = 0;
    sn_shader_desc_get_arg_access(entity, d, index, &rights);
    *out = kv_cell_word(KI_TYPE_BITFIELD, rights);
    return KI_STATUS_OK;
  }
  if (kind == kValue && !(flags & KV_SN_SB_NO_RIGHTS)) {
    bool answered = false;
    const KtStatus s = check(entity, d, index, KI_ENTITY_RIGHT_READ, flags, &answered);
    // A probe ends here with out untouched.
    if (answered || failed(s)) return s;
  }
  if (index) {
    if (kind == kValue || kind == kEntityOf) {
      // A shader argument's value is the entity kept by the descriptor, not the shader's raw
      // argument. It may be null, and the result is still KI_STATUS_OK.
      if (truthy(d->shader, index, kv_sn_shader_arg_is_shader)) {
        *out = kv_cell_pointer(KI_TYPE_SHADER, kv_sn_shader_desc_get_entity_arg(d, index));
        return KI_STATUS_OK;
      }
      if (kind == kEntityOf) return KI_STATUS_BAD_ARGUMENT;
    }
    const KtStatus s = kv_sn_shader_query_arg(d->shader, index, kind, flags, out);
    // Success codes other than KI_STATUS_OK are folded into it, so callers may compare for
    // equality.
    return failed(s) ? s : KtStatus(KI_STATUS_OK);
  }
  // What may stand in an entity's place is decided by the argument that holds it, so these kinds
  // go to the parent when there is one. The index passed on is not 0, so the second call leaves
  // through the branch above and does not climb further.
  if (kind == kCapabilityMask || kind == kCandidates) {
    KtEntity parent = nullptr;
    KtShaderDescriptor *pd = nullptr;
    KtNat32 at = 0;
    sn_shader_entity_get_parent(entity, &parent, &pd, &at);
    if (pd && at) return kv_sn_shader_entity_get_attrib(parent, pd, at, kind, flags, out);
  }
  return entry_attribute(entity, d, kind, out);
}

KtStatus kv_sn_shader_entity_set_attrib(KtEntity entity, void *descriptor, KtNat32 index, KtNat32 kind, KtNat32 flags,
                                        KtData *value) noexcept {
  auto *d = static_cast<KtShaderDescriptor *>(descriptor);
  if (!d || !d->shader || !value) return KI_STATUS_BAD_ARGUMENT;
  // Only the low 16 bits name the table entry: 0x10005 selects entry 5.
  if (index == 0 && kind == kEntryIndex) return kv_sn_shader_desc_set_index(entity, d, value->value.n32 & 0xFFFF);
  if (!(flags & KV_SN_SB_NO_RIGHTS)) {
    bool answered = false;
    const KtStatus s = check(entity, d, index, KI_ENTITY_RIGHT_WRITE, flags, &answered);
    if (answered || failed(s)) return s;
  }
  if (index) {
    if (kind == kValue) return sn_shader_entity_set_arg(entity, d, index, flags, value);
    if (kind == kCombinedFlags || kind == kOwnFlags)
      return sn_shader_entity_set_bitfield_attrib(entity, d, index, kind, flags, value);
    return KI_STATUS_BAD_ARGUMENT;
  }
  // For the entry itself, only its flags can be edited beyond this point; the index was dealt with
  // at the top.
  if (kind == kEntryFlags) return sn_shader_entity_set_bitfield_attrib(entity, d, 0, kind, flags, value);
  return KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_sn_shader_entity_arg_has_value(KtEntity entity, KtShaderDescriptor *d, KtNat32 index,
                                           const KtData *value, KtBoolean *equal) noexcept {
  // A null descriptor is looked up from the entity, so callers holding only the entity can ask
  // too. On failure before the comparison, equal is not written.
  if (!d) d = kv_sn_shader_entity_get_shader_desc(entity);
  if (!d || !value || !equal) return KI_STATUS_BAD_ARGUMENT;
  KtData current{};
  const KtStatus s = kv_sn_shader_entity_get_attrib(entity, d, index, kValue, KV_SN_SHDES_QUERY_FLAGS, &current);
  if (failed(s)) return s;
  return KiDataCompare(&current, value, equal);
}

KtStatus kv_sn_shader_entity_get_predef_arg(KtEntity, KtShaderDescriptor *d, const char *name, KtData *value) noexcept {
  if (!d || !d->shader || !name) return KI_STATUS_BAD_ARGUMENT;
  KtData ignored{};
  KtBoolean found = 0;
  // With a null value the call is a plain existence test, its result going to a local cell.
  // KI_STATUS_FAIL means the name was not found; errors of the lookup keep their own status.
  const KtStatus s = KiShaderGetPredefinedArg(d->shader, name, value ? value : &ignored, &found);
  if (failed(s)) return s;
  return found ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_FAIL);
}

KtStatus kv_sn_shader_entity_set_predef_arg(KtEntity entity, KtShaderDescriptor *d, const char *name,
                                            const KtData *value) noexcept {
  // The lookup comes first so that only a name the shader already has is set; it also checks the
  // descriptor and the name.
  const KtStatus s = kv_sn_shader_entity_get_predef_arg(entity, d, name, nullptr);
  if (s != KI_STATUS_OK) return s;
  KtBoolean set = 0;
  return KiShaderSetPredefinedArg(d->shader, name, value, &set);
}
