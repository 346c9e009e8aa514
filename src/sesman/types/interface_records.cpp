/*
** Least layers of the records the content interfaces write: the
** orientation record's reset, copy and transform, the material scale update, and the light
** studios' records, kept in the light type's slot from a studio's first
** update to the type's stop (a studio's own type data arrives with the
** light-studio type's layer). The records are touched on the thread that
** owns the session manager; the other calls touch only what they are given.
*/
#include "sesman/types/interface_records.h"

#include <cmath>

#include "ki/memory.h"
#include "ki/session.h"
#include "ki/sesman_light_studio_ids.h"
#include "ki/transform.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/type_module.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kOrientations = 6, kScaleTypes = 4;
constexpr KtDouble kScaleTolerance = 0.00001;

void set3(KtFloat *v, KtFloat x, KtFloat y, KtFloat z) noexcept { v[0] = x, v[1] = y, v[2] = z; }

}  // namespace

KtStatus kv_sn_orient_initialise(KvSnOrientation *r, KtNat32 orientation, KtNat32 scale_type) noexcept {
  if (!r || orientation >= kOrientations || scale_type >= kScaleTypes) return KI_STATUS_BAD_ARGUMENT;
  *r = KvSnOrientation{};
  const KtFloat sign = orientation % 2 ? -1.0f : 1.0f;
  const KtNat32 axis = orientation / 2;  // 0 x, 1 y, 2 z
  r->up[axis] = sign;
  r->forward[(axis + 1) % 3] = 1.0f;  // any axis at right angles to up
  set3(r->scale, 1, 1, 1);
  r->orientation = orientation;
  r->scale_type = scale_type;
  return KI_STATUS_OK;
}

KtStatus kv_sn_orient_copy(KvSnOrientation *target, const KvSnOrientation *source) noexcept {
  if (!target || !source) return KI_STATUS_BAD_ARGUMENT;
  *target = *source;
  return KI_STATUS_OK;
}

KtTransform kv_sn_orient_get_transform(const KvSnOrientation *r) noexcept {
  KtTransform t = r ? KiTransformCreate() : nullptr;
  if (!t) return nullptr;
  static constexpr KtDouble kOrigin[3] = {0, 0, 0}, kAxes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  KtStatus s = KiTransformScale(t, r->scale[0], r->scale[1], r->scale[2]);
  for (int i = 0; i < 3; ++i)
    if (r->rotation[i] != 0) s |= KiTransformRotateAxis(t, kOrigin, kAxes[i], r->rotation[i]);
  const KtDouble offset[3] = {r->offset[0], r->offset[1], r->offset[2]};
  s |= KiTransformTranslate(t, offset);
  if (KI_FAILED(s)) {
    KiTransformDestroy(t);
    return nullptr;
  }
  return t;
}

KtStatus kv_sn_material_update_from_interface(KvSnMaterialData *data, KtDouble scale) noexcept {
  if (!data) return KI_STATUS_BAD_ARGUMENT;
  if (std::fabs(scale - data->scale) > kScaleTolerance * std::fabs(data->scale)) {
    data->scale = scale;
    data->changes |= KV_SN_MATERIAL_SCALE_CHANGED;
  }
  return KI_STATUS_OK;
}

namespace {

// Flag-word bits that exclude another: a set first clears the second.
constexpr struct {
  KtNat32 set, cleared;
} kExclusions[] = {{0x2u, 0x1u}, {0x80u, 0x40u}, {0x20u, 0x40000u}};

constexpr KtNat32 kUsageBits = 0xFu;

KvSnTypeSlot *light_slot() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? v->light : nullptr;
}

KvSnLightStudioRecord *find(KvSnTypeSlot *slot, KtEntity studio) noexcept {
  for (auto *r = static_cast<KvSnLightStudioRecord *>(slot->own); r; r = r->next)
    if (r->studio == studio) return r;
  return nullptr;
}

}  // namespace

KtStatus kv_sn_light_studio_update_from_interface(KtEntity studio, const KvSnOrientation *orientation,
                                                  KtDouble intensity, KtNat32 resolution, KtNat32, KtNat32 usage,
                                                  KtNat32 flags) noexcept {
  KvSnTypeSlot *slot = light_slot();
  if (!studio || !slot) return KI_STATUS_BAD_ARGUMENT;
  KvSnLightStudioRecord *r = find(slot, studio);
  if (!r) {
    r = static_cast<KvSnLightStudioRecord *>(KiAllocate(sizeof(KvSnLightStudioRecord)));
    if (!r) return KI_STATUS_NO_MEMORY;
    *r = KvSnLightStudioRecord{};
    r->studio = studio;
    r->next = static_cast<KvSnLightStudioRecord *>(slot->own);
    slot->own = r;
  }
  if (orientation) r->orientation = *orientation;
  else kv_sn_orient_initialise(&r->orientation, 0, 0);
  r->intensity = intensity;
  r->resolution = resolution;
  r->usage = usage & kUsageBits;
  // The lights are fixed or freed in world with the light type's own layer.
  for (const auto &e : kExclusions)
    if (flags & e.set) flags &= ~e.cleared;
  r->flags = flags;
  return KI_STATUS_OK;
}

const KvSnLightStudioRecord *kv_sn_light_studio_record(KtEntity studio) noexcept {
  KvSnTypeSlot *slot = light_slot();
  return slot && studio ? find(slot, studio) : nullptr;
}

KtStatus kv_sn_light_studio_get_var(KtEntity studio, void *, KtNat32 variable, KtData *out) noexcept {
  const KtNat32 id = kv_sn_type_variable(variable);
  if (id == KI_LIGHT_STUDIO_VAR_FLAGS) {
    const KvSnLightStudioRecord *r = kv_sn_light_studio_record(studio);
    if (!r) return KV_SN_NOT_SERVED;
    KtData cell = kv_cell(KI_TYPE_BITFIELD);
    cell.value.n32 = r->flags;
    return kv_sn_type_answer(variable, out, cell);
  }
  if ((id & ~(~0u << KI_ENTITY_ID_TYPE_SHIFT)) == KI_ENTITY_VARIABLE_SHADER)
    return kv_sn_type_answer(variable, out, kv_cell_pointer(KI_TYPE_GENERIC_PTR, kv_sn_shader_backed_get(studio)));
  return KV_SN_NOT_SERVED;
}

KtStatus kv_sn_light_studio_stop(KvSnTypeSlot *slot) noexcept {
  if (!slot) return KI_STATUS_BAD_ARGUMENT;
  for (auto *r = static_cast<KvSnLightStudioRecord *>(slot->own); r;) {
    auto *next = r->next;
    KiDeallocate(r);
    r = next;
  }
  slot->own = nullptr;
  return KI_STATUS_OK;
}

// The light type makes no default studio yet: a scene's default is made
// without one.
KtEntity kv_sn_light_get_default_studio() noexcept { return nullptr; }
