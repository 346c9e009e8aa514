/*
** Entity-type masks and shader-capability masks: the capabilities each
** entity type offers and the entity type each capability stands for. The
** two directions are no inverses (type 4 gives capabilities 0-3, which
** give types 192-195). Listings walk a copy on the stack, since the
** operations they call may list again.
*/
#include "sesman/core/masks/masks_private.h"

namespace {

constexpr KtNat32 kUnknownType = 29;
constexpr KtNat32 kGeneric = 16;           // "any shader", left out with the extra argument
constexpr KtNat32 kTypeOffset = 100;       // capability t + 100 stands for type t
constexpr KtNat32 kRadiosityCapability = 222;

// The capabilities of a type into out (room for 4); their count.
KtNat32 capabilities(KtNat32 type, const void *extra, KtNat32 *out) noexcept {
  switch (type) {
    case 4: for (KtNat32 c = 0; c < 4; ++c) out[c] = c; return 4;
    case 7: out[0] = 7; return 1;
    case 13: out[0] = 4; return 1;
    case 18: out[0] = 5; return 1;
    case 19: out[0] = 6; return 1;
    case 26: out[0] = 15; return 1;
    case 27: out[0] = 11; return 1;
    case kUnknownType: return 0;
    case 192: case 193: case 194: case 195: out[0] = type - 192; return 1;
    default: break;
  }
  KtNat32 n = 0;
  if (!extra) out[n++] = kGeneric;
  out[n++] = type == 20 ? kRadiosityCapability : type + kTypeOffset;
  return n;
}

// The entity type of a capability, 0 when it stands for none.
KtNat32 type_of(KtNat32 capability) noexcept {
  switch (capability) {
    case 0: case 1: case 2: case 3: return 192 + capability;
    case 4: return 13;
    case 5: return 18;
    case 6: return 19;
    case 7: return 7;
    case 11: return 27;
    case 15: return 26;
    case kRadiosityCapability: return 20;
    default: return capability >= 101 && capability <= 198 ? capability - kTypeOffset : 0;
  }
}

bool is(const _KtMask *m, uintptr_t handle) noexcept { return reinterpret_cast<uintptr_t>(m) == handle; }

// From "All" removing, or from "None" adding, what each listed member maps to.
template <class Map>
_KtMask *map_members(const _KtMask *mask, Map map) noexcept {
  KtNat32 members[KV_SN_MASK_FLAGS];
  const KtInt32 listed = kv_sn_mask_list(mask, members);
  if (listed == 0) return kv_sn_mask_handle(KV_SN_MASK_ALL);
  const bool complemented = listed < 0;
  const KtNat32 n = KtNat32(complemented ? -listed : listed);
  _KtMask *result = kv_sn_mask_handle(complemented ? KV_SN_MASK_ALL : KV_SN_MASK_NONE);
  for (KtNat32 i = 0; i < n; ++i) {
    KtNat32 mapped[4];
    const KtNat32 k = map(members[i], mapped);
    if (k == 0) continue;
    result = kv_sn_mask_operation(result, complemented ? KV_SN_MASK_REMOVE : KV_SN_MASK_ADD, KtInt32(k), mapped);
    if (kv_sn_mask_status() != KI_STATUS_OK) return kv_sn_mask_handle(KV_SN_MASK_NONE);
  }
  return result;
}

}  // namespace

_KtMask *kv_sn_entity_type_get_caps_mask(KtNat32 type, const void *extra) noexcept {
  KtNat32 caps[4];
  const KtNat32 n = capabilities(type, extra, caps);
  if (n == 0) return kv_sn_mask_handle(KV_SN_MASK_NONE);
  return kv_sn_mask_operation(kv_sn_mask_handle(KV_SN_MASK_ALL), KV_SN_MASK_KEEP, KtInt32(n), caps);
}

_KtMask *kv_sn_entity_mask_get_caps_mask(const _KtMask *mask, const void *extra) noexcept {
  if (is(mask, KV_SN_MASK_ALL) || is(mask, KV_SN_MASK_ALL_ENTITIES)) return kv_sn_mask_handle(KV_SN_MASK_ALL);
  if (is(mask, KV_SN_MASK_NONE)) return kv_sn_mask_handle(KV_SN_MASK_NONE);
  return map_members(mask, [extra](KtNat32 type, KtNat32 *out) { return capabilities(type, extra, out); });
}

_KtMask *kv_sn_entity_mask_from_caps_mask(const _KtMask *caps) noexcept {
  if (is(caps, KV_SN_MASK_ALL)) return kv_sn_mask_handle(KV_SN_MASK_ALL);
  if (is(caps, KV_SN_MASK_NONE)) return kv_sn_mask_handle(KV_SN_MASK_NONE);
  return map_members(caps, [](KtNat32 capability, KtNat32 *out) {
    out[0] = type_of(capability);
    return out[0] ? 1u : 0u;
  });
}
