// C++ only.
/*
** What the base environment light and its kinds share: the coordinate axis
** a frame around a direction is built from, and the sub-lights' shadow
** settings copied from the record.
**
** Included by the files of src/shaders/cobalt/support/environment/ only.
*/
#ifndef KV_CO_ENVIRONMENT_PRIVATE_H
#define KV_CO_ENVIRONMENT_PRIVATE_H

#include <cstring>

#include "ki/cobalt_environment.h"
#include "ki/memory.h"
#include "ki/status.h"

// The coordinate axis of d's smallest absolute component (x on a tie with y
// only when z is larger), the start of a frame around d.
void kv_co_benv_least_axis(const KtFloat d[3], KtFloat axis[3]) noexcept;
void kv_co_benv_cross(const KtFloat a[3], const KtFloat b[3], KtFloat out[3]) noexcept;
// "intensity units" (the given value) and the record's eight shadow settings on a sub-light.
KtStatus kv_co_benv_set_shadow_arguments(const KtLightBaseEnvironment &r, KtShader sub_light, KtNat32 units) noexcept;
// Dirty bit 0x40: the sub-light's shadow map goes (the owner's word cleared).
KtStatus kv_co_benv_drop_shadow_map(KtShader sub_light, KtGenericLight *light) noexcept;

// The global map or its stamp changed since the last population: dirty bit
// 0x4000, and the pair remembered.
void kv_co_benv_watch_global(KtLightBaseEnvironment &r, KtEnvironment &last, KtNat32 &stamp) noexcept;
// A map argument (13 or 14): the map and its stamp; bit when a ring exists and either differs.
void kv_co_benv_set_map(KtLightBaseEnvironment &r, KtEnvironment &map, KtNat32 &stamp, void *value,
                        KtNat32 bit) noexcept;
// A boolean argument: bit and the new value when it differs.
void kv_co_benv_set_flag(KtLightBaseEnvironment &r, KtBoolean &flag, KtBoolean value, KtNat32 bit) noexcept;
// The map's radiance toward d (the global map for null); false, and black,
// below the horizon of an upper-hemisphere light.
bool kv_co_benv_sample_map(const KtLightBaseEnvironment &r, KtEnvironment map, KtBoolean upper_only,
                           const KtFloat *d, KtFloat *colour) noexcept;

// A kind's call-backs and state bits, installed by its set-up function.
struct KvCoBenvKind {
  KtNat32 state;
  KtBaseEnvironmentSkipPointFunc skip_point;
  KtBaseEnvironmentPointOutsideFunc point_outside;
  KtBaseEnvironmentCreateExtensionFunc create_extension;
  KtBaseEnvironmentCopyExtensionFunc copy_extension;
  KtBaseEnvironmentPopulateFunc populate;
  KtBaseEnvironmentAppearanceFunc appearance;
};
KtStatus kv_co_benv_install_kind(KtLightBaseEnvironment *r, const KvCoBenvKind &kind) noexcept;
// A kind's set-arg up to its own arguments: false with *answer when the
// call is settled (nulls, a base argument, an unknown number or a wrong
// type); true when argument number (from 13, its cell of types[number - 13]) is the kind's.
bool kv_co_benv_kind_argument(KtGenericLight *light, KtLightBaseEnvironment *r, const void *extension, KtNat32 number,
                              const KtData *value, const KtNat32 *types, KtNat32 count, KtStatus *answer) noexcept;

// A kind's extension record: zeroed on creation, copied whole, freed.
template <typename T>
KtStatus kv_co_benv_make_extension(void **out) noexcept {
  auto *e = static_cast<T *>(KiAllocate(sizeof(T)));
  if (!e) return KI_STATUS_NO_MEMORY;
  std::memset(e, 0, sizeof *e);
  *out = e;
  return KI_STATUS_OK;
}
template <typename T>
KtStatus kv_co_benv_copy_extension(const void *source, void *destination) noexcept {
  if (!source || !destination) return KI_STATUS_ERROR_BAD_ARGUMENT;
  std::memcpy(destination, source, sizeof(T));
  return KI_STATUS_OK;
}
inline KtStatus kv_co_benv_delete_extension(void *e) noexcept {
  KiDeallocate(e);
  return KI_STATUS_OK;
}

#endif
