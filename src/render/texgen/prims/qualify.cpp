/*
** Which primitives a bake takes, and the distinct plane normals of one:
** polygon and mesh primitives, not the textured copies and pieces a bake
** made nor those it skipped. Normals closer than 1e-5 in the cosine are
** one. The list's nodes are the module's (released after each primitive
** and at the end of a run); the normals are the primitive's own.
*/
#include <cmath>
#include <new>

#include "ki/memory.h"
#include "ki/status.h"
#include "render/texgen/prims/normal_index.h"
#include "render/texgen/texgen_private.h"

namespace {

constexpr KtNat32 kPolygonKind = 1;

bool has_state_property(KtPrim p) noexcept {
  return KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_PRIM_TEXGEN_STATE) >= 0;
}

}  // namespace

bool kv_tx_same_normal(const KtFloat *a, const KtFloat *b) noexcept {
  const double dot = double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
  return std::fabs(1.0 - dot) < 1e-5;
}

KtTexGenPrimState *kv_tx_prim_state(KtPrim p) noexcept {
  if (!p || !has_state_property(p)) return nullptr;
  return kv_tx_prim_value<KtTexGenPrimState *>(p, KI_PROP_PRIM_TEXGEN_STATE);
}

void kv_tx_release_normals(KtTexGenNormal **normals) noexcept {
  while (*normals) {
    KtTexGenNormal *next = (*normals)->next;
    KiDeallocate(*normals);
    *normals = next;
  }
}

KtInt32 kv_tx_prim_geometry_acceptable(KtPrim primitive, KtTexGenNormal **normals) noexcept {
  KtTexGenState *s = kv_tx_state();
  kv_tx_release_normals(normals);
  if (!s || !primitive) return 0;
  s->normals_refused = KI_FALSE;
  if (KiPrimitiveGetFlags(primitive) & KI_PRIM_FLAG_TRANSFORMED) {
    KtPrimRef expansion = KiPrimitiveExpand(primitive, KiPrimitiveGetContents(primitive), 2);
    if (!expansion) return 0;
    primitive = expansion->primitive;  // stored by the expansion: alive while the list is used
  }
  s->normal_count = 1;
  if (KiContentsFindOffset(KiPrimitiveGetContents(primitive), KI_PROP_POLY_NEXT) < 0) return 1;
  const KtPoly first = kv_tx_prim_value<KtPoly>(primitive, KI_PROP_PRIM_POLYS);
  if (!first) return 1;
  KtTexGenNormal *tail = nullptr;
  KtNat32 count = 0;
  KtPoly poly = first;
  try {
    KvTxNormalIndex known;  // the list's normals: a polygon's match found without walking it
    do {
      const KtFloat *n = kv_tx_poly_plane(primitive, poly);
      if (n && !known.any(n)) {
        auto *node = static_cast<KtTexGenNormal *>(KiAllocate(sizeof(KtTexGenNormal)));
        if (!node) throw std::bad_alloc();
        *node = {n, nullptr};
        (tail ? tail->next : *normals) = node;
        tail = node;
        ++count;
        known.add(n);
      }
      poly = kv_tx_poly_value<KtPoly>(primitive, poly, KI_PROP_POLY_NEXT);
    } while (poly && poly != first);
  } catch (const std::bad_alloc &) {
    kv_tx_release_normals(normals);
    s->normals_refused = KI_TRUE;
    return 0;
  }
  s->normal_count = count ? count : 1;
  return 1;
}

KtInt32 kv_tx_process_this_pref(KtPrimRef node, KtTexGenNormal **normals) noexcept {
  if (!node || !node->primitive) return 0;
  KtPrim p = node->primitive;
  if (!has_state_property(p)) {
    const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(p));
    if (kind != kPolygonKind && kind != KI_PRIM_KIND_MESH) return 0;
    return kv_tx_prim_geometry_acceptable(p, normals);
  }
  KtData cell{};
  if (KI_FAILED(KiPrimitiveGetProperty(p, KI_PROP_PRIM_TEXGEN_STATE, &cell)) || !cell.value.ptr) return 0;
  const KtTexGenPrimState *r = *static_cast<KtTexGenPrimState **>(cell.value.ptr);
  if (r && (r->state == KI_TEXGEN_SKIPPED || r->state == KI_TEXGEN_HOLDS_SOURCE ||
            r->state == KI_TEXGEN_FURTHER_PIECE))
    return 0;
  return kv_tx_prim_geometry_acceptable(p, normals);
}
