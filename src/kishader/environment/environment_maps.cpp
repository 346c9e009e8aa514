/*
** Environment map records: the free list, creation, release and
** destruction, the global map, timestamps, placement at a fixed distance
** and the queries. Records come from the module's environment free list;
** the timestamp counter is the module context's.
**
** Set-up thread only, outside rendering. The global map is one pointer in
** the module's shared record, seen by every copy of the module's state, so
** destroying it clears it for every render thread; while an image renders
** the global map cannot be destroyed.
*/
#include <cmath>
#include <cstring>

#include "ki/free_list.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/transform.h"
#include "kishader/environment/environment_map.h"
#include "kishader/shading_private.h"
#include "kishader/texture/texture_private.h"

KtStatus kv_si_init_env_mapping() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  // The context and its shared record must exist before this call, since the free list hangs on
  // one and the global map pointer on the other.
  if (!c || !c->shared) return KI_STATUS_NO_MEMORY;
  c->environment_maps = KiFreeListCreate(KI_FREE_LIST_SHADING_ENVIRONMENTS, sizeof(_KtEnvironment));
  __atomic_store_n(&c->shared->global_environment, nullptr, __ATOMIC_RELEASE);
  return c->environment_maps ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_si_term_env_mapping() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  // Without a free list there is nothing to undo, so a repeated call returns OK.
  if (!c || !c->environment_maps) return KI_STATUS_OK;
  // The global pointer is cleared before the list goes, so that lookups stop finding a record
  // whose storage is about to be destroyed.
  if (c->shared) __atomic_store_n(&c->shared->global_environment, nullptr, __ATOMIC_RELEASE);
  const KtStatus status = KiFreeListDestroy(c->environment_maps);
  c->environment_maps = nullptr;
  return status;
}

// Overwrites the texture and orientation pointers without releasing them, so a built map must go
// through kv_si_environment_release first.
void kv_si_environment_clear(KtEnvironment e) noexcept {
  std::memset(e, 0, sizeof *e);
}

void kv_si_environment_stamp(KtEnvironment e) noexcept {
  // Takes the counter's present value and then advances it; the increment is not atomic, which
  // relies on the set-up thread being the only caller. Without a context the old stamp stays.
  if (KtShadingModuleContext *c = kv_si_context()) e->timestamp = c->environment_word++;
}

// Needs the resolution to be set already: 256 gives a minimum spread of about 0.0061. The cache
// starts with a matching pair, a quarter turn and level 0, as kv_si_environment_level would
// compute.
void kv_si_environment_built(KtEnvironment e) noexcept {
  constexpr KtFloat kQuarter = 1.5707963f;
  e->minimum_spread = e->resolution > 0 ? kQuarter / KtFloat(e->resolution) : 0.0f;
  e->cached_spread = kQuarter;
  e->cached_level = 0;
}

KtEnvironment kv_si_environment_allocate() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->environment_maps) return nullptr;
  auto *e = static_cast<KtEnvironment>(KiFreeListAllocate(c->environment_maps));
  if (e) kv_si_environment_clear(e);
  return e;
}

// Returns only the record itself; textures and orientation must have been released before, or
// their pointers are lost.
void kv_si_environment_free(KtEnvironment e) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (c && c->environment_maps && e) KiFreeListDeallocate(c->environment_maps, e);
}

// Carries on after a failure and collects the status bits, so one bad texture does not keep the
// others alive. Pointers are nulled either way, so a second call finds nothing to destroy.
// Placement and timestamp are kept.
KtStatus kv_si_environment_release(KtEnvironment e) noexcept {
  KtStatus status = 0;
  if (e->orientation) status |= KiTransformDestroy(e->orientation);
  e->orientation = nullptr;
  e->flags &= ~KI_ENVIRONMENT_ORIENTED;
  // The type decides how many texture slots are in use, so it is reset only after the loop.
  const int count = e->type == KI_ENVIRONMENT_TYPE_CUBE ? 6 : 1;
  for (int i = 0; i < count; ++i) {
    if (e->textures[i]) status |= kv_si_destroy_texture_map(e->textures[i], 0);
    e->textures[i] = nullptr;
  }
  e->type = KI_ENVIRONMENT_TYPE_NONE;
  return status;
}

void kv_si_environment_place(KtEnvironment e, const KtFloat *centre, KtDouble size) noexcept {
  e->flags |= KI_ENVIRONMENT_FINITE;
  const KtFloat origin[3] = {0, 0, 0};
  if (!centre) centre = origin;
  std::memcpy(e->centre, centre, sizeof e->centre);
  double half;
  // A size of 10 around (1, 0, 0) gives x bounds -4 and 6 and an inverse of 0.1. Zero, negative
  // and NaN sizes take the other branch, which keeps inverse_size finite.
  if (size > 0) {
    e->size = size, e->inverse_size = KtFloat(1.0 / size), half = size / 2;
  } else {
    e->size = 1e-6, e->inverse_size = 1000000.0f, half = 1e-6;
  }
  for (int a = 0; a < 3; ++a) {
    e->bounds[2 * a] = KtFloat(centre[a] - half);
    e->bounds[2 * a + 1] = KtFloat(centre[a] + half);
  }
}

void kv_si_environment_place_dome(KtEnvironment e, const KtFloat *centre, KtDouble size, KtDouble horizon) noexcept {
  kv_si_environment_place(e, centre, size);
  e->flags |= KI_ENVIRONMENT_HEMISPHERE;
  // Keeps the horizon off both ends of the image, so neither part of the rows is empty: 0.3 stays,
  // 0 becomes 0.001 and 1 becomes 0.999.
  e->horizon = horizon > 0.001 && horizon < 0.999 ? horizon : horizon <= 0.001 ? 0.001 : 0.999;
}

KtEnvironment kv_si_environment_global() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  // The acquire pairs with the release in KiEnvironmentSet, so a thread that sees the pointer also
  // sees the record's fields as written before it was set.
  return c && c->shared ? __atomic_load_n(&c->shared->global_environment, __ATOMIC_ACQUIRE) : nullptr;
}

extern "C" {

KtEnvironment KvEnvironmentCreate(void) noexcept {
  KtEnvironment e = kv_si_environment_allocate();
  if (e) kv_si_environment_stamp(e);
  return e;
}

// Refuses only when the map is the global one and an image is rendering; the map is then left
// untouched. Otherwise the map is unhooked before its textures go, and the record is returned to
// the list even if releasing them failed.
KtStatus KiEnvironmentDestroy(KtEnvironment e) noexcept {
  if (!e) return KI_STATUS_OK;
  KtShadingModuleContext *c = kv_si_context();
  if (c && c->shared) {
    KtEnvironment expected = e;
    if (__atomic_load_n(&c->shared->global_environment, __ATOMIC_ACQUIRE) == e &&
        __atomic_load_n(&c->shared->images_rendering, __ATOMIC_ACQUIRE))
      return KI_STATUS_BAD_ARGUMENT;  // render threads are reading it
    // Clears the global pointer only if it still holds this map, so destroying any other map
    // leaves the global one in place.
    __atomic_compare_exchange_n(&c->shared->global_environment, &expected, nullptr, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
  }
  const KtStatus status = kv_si_environment_release(e);
  kv_si_environment_free(e);
  return status;
}

// Null unsets the global map. The previous map is neither released nor freed, so whoever created
// it must still destroy it.
KtStatus KiEnvironmentSet(KtEnvironment e) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->shared) return KI_STATUS_MODULE_NOT_INITIALISED;
  __atomic_store_n(&c->shared->global_environment, e, __ATOMIC_RELEASE);
  return KI_STATUS_OK;
}

KtEnvironment KiEnvironmentGet(void) noexcept { return kv_si_environment_global(); }

KtNat32 KiEnvironmentTimestampGet(KtEnvironment e) noexcept { return e ? e->timestamp : 0; }

KtInt32 KvEnvironmentMapGetType(KtEnvironment e) noexcept { return e ? e->type : 0; }

// Gives 0 for a map at a fixed distance, 2 for a dome and 1 for one without placement or for null.
// FINITE is tested first because a dome carries both flags.
KtInt32 KvEnvironmentMapGetKind(KtEnvironment e) noexcept {
  if (!e || !(e->flags & KI_ENVIRONMENT_FINITE)) return 1;
  return e->flags & KI_ENVIRONMENT_HEMISPHERE ? 2 : 0;
}

KtDouble KvEnvironmentMapGetSize(KtEnvironment e) noexcept { return e ? e->size : 0; }

KtStatus KvEnvironmentMapGetCentre(KtEnvironment e, KtFloat *centre) noexcept {
  if (!e || !centre) return KI_STATUS_UNKNOWN_ID;
  std::memcpy(centre, e->centre, sizeof e->centre);
  return KI_STATUS_OK;
}

KtDouble KvEnvironmentMapGetHorizonPosition(KtEnvironment e) noexcept { return e ? e->horizon : 0; }

KtStatus KvEnvironmentResolutionGet(KtEnvironment e, KtInt32 *width, KtInt32 *height) noexcept {
  // Texture 0 stands for the whole map, which for a cube is its +x face; a record not yet built
  // has none and is refused.
  if (!e || !e->textures[0] || !width || !height) return KI_STATUS_BAD_ARGUMENT;
  *width = KtInt32(e->textures[0]->width);
  *height = KtInt32(e->textures[0]->height);
  return KI_STATUS_OK;
}

KtStatus KvEnvironmentTransformGet(KtEnvironment e, KtTransform *transform) noexcept {
  if (!e || !transform) return KI_STATUS_BAD_ARGUMENT;
  *transform = nullptr;
  // A null transform with OK means the map has no orientation, while null with FAIL means the copy
  // could not be made.
  if (!(e->flags & KI_ENVIRONMENT_ORIENTED) || !e->orientation) return KI_STATUS_OK;
  *transform = KiTransformCopy(e->orientation);
  return *transform ? KI_STATUS_OK : KI_STATUS_FAIL;
}

}  // extern "C"
