/*
** The transform and shading functions expansion calls, reached through
** the call-backs fetched at every module update. While the transform
** module is absent every placement is the identity: points and normals
** pass unchanged, combining gives nothing and destroying does nothing.
** No locks; the fetched pointers change only at update.
*/
#include <atomic>

#include "geometry/model/expand/expand_private.h"
#include "ki/control.h"
#include "ki/system_ids.h"
#include "system/kit/global_status.h"

// Most functions here look up one member of KvPgFetched through kv_pg_fetched, cast it to the
// signature written at the call, and test it before use. A null pointer selects a fallback that
// lets expansion carry on. The lookup is repeated on every call, so no function pointer is kept
// here across a module update. The status word functions work on the engine's global status
// instead, and this one reads the transform straight from the primitive.
KtTransform kv_pg_transform_of(KtPrim p) noexcept { return kv_pg_prim_word<KtTransform>(p, KI_PROP_PRIM_TRANSFORM); }

KtStatus kv_pg_set_shading(KtPrim p, KtNat32 id, void *value) noexcept {
  if (id == KI_PROP_PRIM_MATERIAL) {
    // A null material skips the fetched setter and is stored by the generic path below, whereas a
    // null texture space still goes to its setter.
    auto set = kv_pg_fetched<KtStatus (*)(KtPrim, KtMaterial) noexcept>(&KvPgFetched::primitive_set_material);
    if (set && value) return set(p, static_cast<KtMaterial>(value));
  } else if (id == KI_PROP_PRIM_TEXTURE_SPACE) {
    auto set = kv_pg_fetched<KtStatus (*)(KtPrim, KtShader) noexcept>(&KvPgFetched::primitive_set_texture_space);
    if (set) return set(p, static_cast<KtShader>(value));
  }
  // Reached for other ids and whenever no typed setter was called; the value then travels as a
  // plain pointer in a KtData cell.
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = value;
  return KiPrimitiveSetProperty(p, id, &cell);
}

KtNat32 kv_pg_transform_type(KtTransform t) noexcept {
  auto get_type = kv_pg_fetched<KtNat32 (*)(KtTransform)>(&KvPgFetched::transform_get_type);
  // Type 0 has no bits set, so the kKvTransformReflects test in kv_pg_expand_mesh fails and no
  // corner ring is reversed.
  return t && get_type ? get_type(t) : 0;
}

KtStatus kv_pg_transform_point(KtFloat out[3], const KtFloat point[3], KtTransform t) noexcept {
  auto map = kv_pg_fetched<KtStatus (*)(KtFloat *, const KtFloat *, KtTransform)>(&KvPgFetched::transform_point);
  if (t && map) return map(out, point, t);
  // Callers may map in place, as project_vertices does; memcpy must not be given overlapping
  // ranges, hence the test.
  if (out != point) std::memcpy(out, point, 3 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

// point is the position before mapping: map_vertices saves it first, because the vertex's own
// position is already overwritten by then.
KtStatus kv_pg_transform_normal(KtFloat out[3], const KtFloat point[3], const KtFloat normal[3],
                                KtTransform t) noexcept {
  auto map = kv_pg_fetched<KtStatus (*)(KtFloat *, const KtFloat *, const KtFloat *, KtTransform)>(&KvPgFetched::transform_normal);
  if (t && map) return map(out, point, normal, t);
  if (out != normal) std::memcpy(out, normal, 3 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

KtStatus kv_pg_transform_bounds(KtFloat out[6], const KtFloat bounds[6], KtTransform t) noexcept {
  auto map = kv_pg_fetched<KtStatus (*)(KtFloat *, const KtFloat *, KtTransform)>(&KvPgFetched::transform_bounds);
  if (t && map) return map(out, bounds, t);
  if (out != bounds) std::memcpy(out, bounds, 6 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

void kv_pg_transform_update(KtTransform t) noexcept {
  auto update = kv_pg_fetched<KtNat32 (*)(KtTransform)>(&KvPgFetched::transform_update);
  if (t && update) update(t);
}

KtTransform kv_pg_transform_combine(KtTransform first, KtTransform second) noexcept {
  auto copy = kv_pg_fetched<KtTransform (*)(KtTransform)>(&KvPgFetched::transform_copy);
  auto concatenate = kv_pg_fetched<KtStatus (*)(KtTransform, KtTransform)>(&KvPgFetched::transform_concatenate);
  // Checked before copying, so no copy is made that could not be concatenated.
  if (!copy || !concatenate || !first) return nullptr;
  KtTransform combined = copy(first);
  // second is concatenated into the copy, which the caller receives and must destroy; on failure
  // it is destroyed here.
  if (combined && KI_FAILED(concatenate(combined, second))) {
    kv_pg_transform_destroy(combined);
    return nullptr;
  }
  return combined;
}

KtStatus kv_pg_transform_destroy(KtTransform t) noexcept {
  auto destroy = kv_pg_fetched<KtStatus (*)(KtTransform)>(&KvPgFetched::transform_destroy);
  return t && destroy ? destroy(t) : KI_STATUS_OK;
}

KtStatus kv_pg_primitive_set_transform(KtPrim p, KtTransform t) noexcept {
  auto set = kv_pg_fetched<KtStatus (*)(KtPrim, KtTransform)>(&KvPgFetched::primitive_set_transform);
  // Unlike the mappings, a missing setter is not reported as KI_STATUS_OK, since the primitive has
  // not received its transform.
  return set ? set(p, t) : KI_STATUS_NOT_SUPPORTED;
}

KtNat32 kv_pg_requires_uv(KtPrim p) noexcept {
  auto requires_uv = kv_pg_fetched<KtNat32 (*)(KtPrim)>(&KvPgFetched::requires_uv_globals);
  return requires_uv ? requires_uv(p) : 0;
}

KtStatus kv_pg_shader_reset(KtShader shader) noexcept {
  auto reset = kv_pg_fetched<KtStatus (*)(KtShader)>(&KvPgFetched::shader_reset);
  return shader && reset ? reset(shader) : KI_STATUS_OK;
}

void kv_pg_status_word_or(KtStatus status) noexcept { kv_ss_global_status_raise(status); }

KtNat32 kv_pg_status_word() noexcept {
  KtData cell{};
  // A failed query also reads as 0, the same as a word with no bits raised.
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell) != KI_STATUS_OK || !cell.value.ptr) return 0;
  // The load is atomic because other threads may raise bits meanwhile; relaxed order says nothing
  // about their other writes.
  return std::atomic_ref<KtNat32>(*static_cast<KtNat32 *>(cell.value.ptr)).load(std::memory_order_relaxed);
}
