/*
** Whether a primitive's vertex points are all finite, and the refusal of
** one whose are not. Creators and readers ask before they hand a
** primitive out: a NaN or infinite point would reach the renderers' float
** to integer conversions (grid cells, image bounds), which are undefined
** for such values. Reads only the primitive; any thread that may read it.
*/
#include <cmath>
#include <cstring>

#include "geometry/model/entities/entities_private.h"
#include "ki/diagnostics.h"

namespace {

KtStatus refuse(const char *function) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KI_GEOMETRY_MSG_NON_FINITE_POINT, KI_MODULE_GEOMETRY);
  KiDiagnosticString(function ? function : "");
  KiDiagnosticEnd();
  return KI_STATUS_BAD_ARGUMENT;
}

}  // namespace

extern "C" {

KtBoolean KvPrimitivePointsFinite(KtPrim p) noexcept {
  if (!p || !p->contents || !p->record) return 1;
  const KtEntityContents *vertices = kv_pg_layout(p, kKvPgVertex);
  const KtInt32 world = vertices ? vertices->entries[kv_pg_index_of(KI_PROP_VERT_WORLD)].offset : -1;
  void *first = world < 0 ? nullptr : kv_pg_ring_first(p, kKvPgVertex);
  if (!first) return 1;
  const KtStatus bad = kv_pg_ring_each(p, kKvPgVertex, first, vertices, [&](void *v) {
    KtFloat w[3];
    std::memcpy(w, kv_rec_ptr(v, world, alignof(KtFloat)), sizeof w);
    return std::isfinite(w[0]) && std::isfinite(w[1]) && std::isfinite(w[2]) ? KI_STATUS_OK : KI_STATUS_FAIL;
  });
  return bad ? 0 : 1;
}

KtStatus KvPrimitiveRefuseNonFinite(KtPrim p, const char *function) noexcept {
  return KvPrimitivePointsFinite(p) ? KI_STATUS_OK : refuse(function);
}

KtStatus KvPointsRefuseNonFinite(const KtFloat *points, size_t count, const char *function) noexcept {
  for (size_t i = 0; points && i < 3 * count; ++i)
    if (!std::isfinite(points[i])) return refuse(function);
  return KI_STATUS_OK;
}

}  // extern "C"
