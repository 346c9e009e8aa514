/*
** The faceter's public operations on a surface primitive: facets made,
** given back and destroyed (property 286), generators given back and
** destroyed (287), the reserved segment entry points, and the polygon
** count of a reference list; generators made (287) from the iso lines
** of properties 288 and 289.
**
** KiPrimitiveCreateFacets runs its steps in a fixed order around the face
** faceting: the call's memory bracket, the surface update, the refinement
** and view in effect, culling, the memory and interrupt stops (which leave
** the old facets), the old facets destroyed, the faceting, the result
** stored protected. A failed faceting leaves 286 empty.
**
** One call at a time per faceter context: a worker of the surfaces
** module's list faceting has its own context, everything else shares the
** module's.
*/
#include <algorithm>
#include <atomic>

#include "geometry/faceter/faceter_private.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/faceter_generators.h"
#include "ki/faceter_surface_data.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/status.h"
#include "ki/surfaces_ids.h"
#include "ki/transform_calls.h"

namespace {

constexpr KtNat32 kMemoryRanOut = 0x4u;           // bit of the global status word
constexpr KtNat32 kViewDependent = KV_FA_IN_USE_FLATNESS | KV_FA_IN_USE_SIL_TOL | KV_FA_IN_USE_MIN_PIXEL_AREA;
constexpr KtNat32 kSharingBits = 0x3F0000u;       // the six sharing bits of the surface flags
constexpr KtNat32 kFacetModeBits = 0x7000u;
constexpr KtInt32 kBoundOutside = 2;
constexpr KtNat32 kInterruptBit = KI_DRIVER_INTERRUPTED;

// The surfaces and transforms modules are above this one: reached by call-back.
KtStatus update_surface(KtPrim p) noexcept {
  const auto update = KvCallBackAs<KtStatus (*)(KtPrim)>(KI_CALL_BACK_SURF_PRIM_UPDATE);
  return update ? update(p) : KI_STATUS_NOT_SUPPORTED;
}

KtNat32 surface_flags(KtPrim p, KtNat32 mask) noexcept {
  KtData cell{};
  return KiPrimitiveGetProperty(p, KI_PROP_PRIM_SURF_FLAGS, &cell) == KI_STATUS_OK && cell.value.ptr
             ? *static_cast<const KtNat32 *>(cell.value.ptr) & mask
             : 0;
}

bool is_surface(KtPrim p) noexcept { return p && KI_PRIM_KIND(KiPrimitiveGetFlags(p)) == KI_PRIM_KIND_SURFACE; }

// Four doubles of a property, copied out; the read's status.
KtStatus read_range(KtPrim p, KtNat32 id, KtDouble out[4]) noexcept {
  KtData cell{};
  const KtStatus status = KiPrimitiveGetProperty(p, id, &cell);
  if (status == KI_STATUS_OK && cell.value.ptr)
    for (int k = 0; k < 4; ++k) out[k] = static_cast<const KtDouble *>(cell.value.ptr)[k];
  return status;
}

// The interrupt test handed to the faceting: sticky for the call once the
// imaging module has said so.
KtInt32 fa_check_interrupt() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!c) return 0;
  if (!c->memory.interrupt_seen) {
    const auto check = KvCallBackAs<decltype(&KiDriverCheckInterrupt)>(KI_CALL_BACK_FN_DRIVER_CHECK_INTERRUPT);
    c->memory.interrupt_seen = check && (check(nullptr) & kInterruptBit) ? 1 : 0;
  }
  return c->memory.interrupt_seen ? 1 : 0;
}

// The view-dependent part: the bound class, and whether the call ends culled.
KtInt32 classify(KtPrim primitive, KtFacetView *view, KtTransform transform, KtUseableFacetRefinement *usable,
                 KtStatus *status) noexcept {
  if (!(usable->r.flags & kViewDependent)) return 1;
  KtData cell{};
  // A box nobody set (all zero) says nothing of where the surface lies:
  // the primitive is not culled, but nor is it known to lie in front of
  // the eye, so each quad is classified against the view as it is refined
  // (a quad behind the eye has no screen size and would otherwise be
  // refined to the deepest level).
  KtInt32 bound_class = KtInt32(KV_FA_VIEW_PARTLY);
  *status |= KiPrimitiveGetProperty(primitive, KI_PROP_PRIM_BOUNDS, &cell);
  const auto *b = static_cast<const KtBounds *>(cell.value.ptr);
  if (b && std::any_of(b->v, b->v + 6, [](KtFloat x) { return x != 0.0f; })) {
    KtFloat box[6];
    for (int k = 0; k < 6; ++k) box[k] = b->v[k];
    if (transform)
      if (auto bounds = KvCallFetch<kv_transform_call::Bounds>()) {
        KtFloat mapped[6];
        *status |= bounds(mapped, box, transform);
        for (int k = 0; k < 6; ++k) box[k] = mapped[k];
      }
    bound_class = KvClassifyBound(view, box);
  }
  if (bound_class == kBoundOutside) usable->r.flags &= ~kViewDependent;
  else KvFacetViewSetDepthScale(view);
  return bound_class;
}

}  // namespace

namespace {

// The steps both builds take before their builder runs: the call's memory
// bracket, the surface update, the transform, refinement and view in
// effect, culling (which destroys what the build would replace), the face
// and its ranges, and the memory and interrupt stops that leave the old
// result. `go` is false when the call ends there with `status`.
struct Call {
  kv_fa_memory *m = nullptr;
  KtTransform transform = nullptr;
  KtFacetView view{};
  KtUseableFacetRefinement usable{};
  KtInt32 bound_class = 1;
  void *face = nullptr;
  KtDouble range[4] = {0, 1, 0, 1};         // the surface's parameter range
  KtDouble output_range[4] = {0, 1, 0, 1};  // the primitive's own, else the surface's
  bool own_range = false;
  bool go = false;
  bool view_set = false;
  KtStatus status = KI_STATUS_OK;

  KtStatus end(KtStatus s) noexcept {
    if (view_set) KvFacetViewClean(&view);
    return s | kv_fa_memory_end(m);
  }
};

void begin_call(Call &k, KtPrim primitive, const char *name, KtStatus (*destroy_held)(KtPrim), bool facets) noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!c) {
    k.status = KI_STATUS_BAD_ARGUMENT;  // the module is down
    return;
  }
  k.m = &c->memory;
  k.status = kv_fa_memory_begin(k.m, primitive, name);
  if (KI_FAILED(k.status)) return;
  const KtStatus update = update_surface(primitive);
  if (update != KI_STATUS_OK) {
    k.status = update | KvFacetCheckForFailure(KI_FACET_FAILURE_UPDATE, primitive) | kv_fa_memory_end(k.m);
    return;
  }
  void *held = nullptr;
  kv_fa_held_pointer(primitive, KI_PROP_PRIM_TRANSFORM, &held);  // a layout without one has none
  k.transform = static_cast<KtTransform>(held);
  if (k.transform)
    if (auto bring = KvCallBackAs<decltype(&KiTransformUpdate)>(KI_CALL_BACK_TRANSFORM_UPDATE)) bring(k.transform);
  void *refinement = nullptr;
  k.status |= kv_fa_held_pointer(primitive, KI_PROP_PRIM_FACET_REFINEMENT, &refinement);
  // Without a view (no views module) there is no screen to measure facets
  // on: nothing is culled, and the screen criteria, which would otherwise
  // fail at every quad and subdivide to the deepest level, give way to
  // defaults. Generator curves already drop them without a view.
  const bool screen = KvFacetViewInit(&k.view, k.transform, nullptr) != KI_STATUS_NOT_SUPPORTED;
  k.view_set = true;
  k.status |= KvGetUseableFacetRefinement(static_cast<KtFacetRefinement *>(refinement), &k.usable);
  if (!screen && facets) kv_fa_refinement_without_screen(&k.usable, static_cast<KtFacetRefinement *>(refinement));

  k.bound_class = classify(primitive, &k.view, k.transform, &k.usable, &k.status);
  if (k.bound_class == kBoundOutside && !(k.usable.r.flags & KV_FA_VIEW_INDEPENDENT)) {
    k.status |= destroy_held(primitive);
    k.status = k.end(k.status | KvFacetCheckForFailure(KI_FACET_FAILURE_CULLED, primitive));
    return;
  }

  k.status |= kv_fa_held_pointer(primitive, KI_PROP_PRIM_SURF_FACE, &k.face);
  k.own_range = KiContentsFindOffset(KiPrimitiveGetContents(primitive), KI_PROP_PRIM_UV_BOUND) >= 0;
  k.status |= read_range(primitive, KI_PROP_PRIM_SURF_UV_BOUND, k.range);
  for (int i = 0; i < 4; ++i) k.output_range[i] = k.range[i];
  if (k.own_range) k.status |= read_range(primitive, KI_PROP_PRIM_UV_BOUND, k.output_range);

  // The old result stays when memory already ran out or the user interrupted.
  if (k.m->status_word && (std::atomic_ref<KtNat32>(*k.m->status_word).load() & kMemoryRanOut)) {
    k.status = k.end(k.status);
    return;
  }
  if (fa_check_interrupt()) {
    k.status = k.end(KvFacetCheckForFailure(KI_FACET_FAILURE_INTERRUPTED, primitive));
    return;
  }
  k.go = true;
}

KtNat32 held_count(KtPrim p, KtNat32 id) noexcept {
  KtData cell{};
  return KiPrimitiveGetProperty(p, id, &cell) == KI_STATUS_OK && cell.value.ptr ? *static_cast<const KtNat32 *>(cell.value.ptr)
                                                                               : 0;
}

}  // namespace

KtStatus KiPrimitiveCreateFacets(KtPrim primitive, KtContents contents) noexcept {
  Call k;
  begin_call(k, primitive, "KiPrimitiveCreateFacets", KiPrimitiveDestroyFacets, true);
  if (!k.go) return k.status;
  KtStatus status = k.status | KiPrimitiveDestroyFacets(primitive);
  if (KI_FAILED(status)) return k.end(status);

  const KtNat32 sharing = surface_flags(primitive, kSharingBits);
  const KtNat32 mode = surface_flags(primitive, kFacetModeBits);
  if (!contents) contents = KiContentsGetDefault();
  KtPrim facets = nullptr;
  const KtNat32 r = KvPrimFaceCreateFacets(k.face, primitive, contents, &k.view, k.transform, &k.usable,
                                           k.own_range ? k.output_range : k.range, mode, sharing,
                                           KtNat32(k.bound_class), fa_check_interrupt, &facets);
  if (r & 0x80000000u) {
    if (facets) status |= KvPrimFaceDestroyFacets(k.face, facets);
    status |= KvFacetCheckForFailure(r, primitive);
  } else if (facets) {
    const KtStatus stored = kv_fa_set_pointer(primitive, KI_PROP_PRIM_FACETS, facets);
    if (stored != KI_STATUS_OK) status |= stored | KvPrimFaceDestroyFacets(k.face, facets);  // not left unowned
  }
  return k.end(status);
}

// The old generators stay until the new ones are built.
KtStatus KiPrimitiveCreateGenerators(KtPrim primitive, KtContents contents) noexcept {
  Call k;
  begin_call(k, primitive, "KiPrimitiveCreateGenerators", KiPrimitiveDestroyGenerators, false);
  if (!k.go) return k.status;
  KtStatus status = k.status;
  if (!contents) contents = KiContentsGetDefault();
  const KtNat32 nu = held_count(primitive, KI_PROP_PRIM_NU), nv = held_count(primitive, KI_PROP_PRIM_NV);
  KtPrim generators = nullptr;
  const KtNat32 r = KvPrimFaceCreateGenerators(k.face, primitive, contents, &k.view, k.transform, &k.usable, k.range,
                                               k.output_range, nu, nv, KV_GENERATORS_POLY_LINES, fa_check_interrupt,
                                               &generators);
  if (r & 0x80000000u) {
    if (generators) status |= KiPrimitiveDestroy(kv_fa_unprotected(generators));
    status |= KiPrimitiveDestroyGenerators(primitive) | KvFacetCheckForFailure(r, primitive);
  } else {
    status |= KiPrimitiveDestroyGenerators(primitive);
    if (generators) {
      const KtStatus stored = kv_fa_set_pointer(primitive, KI_PROP_PRIM_GENERATORS, generators);
      if (stored != KI_STATUS_OK) status |= stored | KiPrimitiveDestroy(kv_fa_unprotected(generators));
    }
  }
  return k.end(status);
}

KtStatus KiPrimitiveDestroyFacets(KtPrim primitive) noexcept {
  if (!is_surface(primitive)) return KI_STATUS_BAD_ARGUMENT;
  void *facets = nullptr, *face = nullptr;
  const KtStatus facets_read = kv_fa_held_pointer(primitive, KI_PROP_PRIM_FACETS, &facets);
  if (!facets) return facets_read;
  const KtStatus face_read = kv_fa_held_pointer(primitive, KI_PROP_PRIM_SURF_FACE, &face);
  const KtStatus cleared = kv_fa_set_pointer(primitive, KI_PROP_PRIM_FACETS, nullptr);
  return facets_read | face_read | cleared | KvPrimFaceDestroyFacets(face, static_cast<KtPrim>(facets));
}

KtPrim KiPrimitiveDetachFacets(KtPrim primitive) noexcept {
  if (!is_surface(primitive)) return nullptr;
  void *facets = nullptr, *face = nullptr;
  if (kv_fa_held_pointer(primitive, KI_PROP_PRIM_FACETS, &facets) != KI_STATUS_OK || !facets) return nullptr;
  if (kv_fa_set_pointer(primitive, KI_PROP_PRIM_FACETS, nullptr) != KI_STATUS_OK) return nullptr;  // still held
  kv_fa_held_pointer(primitive, KI_PROP_PRIM_SURF_FACE, &face);
  KvPrimFaceCleanFacets(face, static_cast<KtPrim>(facets));
  return static_cast<KtPrim>(facets);
}

KtStatus KiPrimitiveDestroyGenerators(KtPrim primitive) noexcept {
  if (!is_surface(primitive)) return KI_STATUS_BAD_ARGUMENT;
  void *held = nullptr;
  KtStatus status = kv_fa_held_pointer(primitive, KI_PROP_PRIM_GENERATORS, &held);
  if (!held) return status;
  status |= kv_fa_set_pointer(primitive, KI_PROP_PRIM_GENERATORS, nullptr);
  return status | KiPrimitiveDestroy(kv_fa_unprotected(static_cast<KtPrim>(held)));
}

KtPrim KiPrimitiveDetachGenerators(KtPrim primitive) noexcept {
  if (!is_surface(primitive)) return nullptr;
  void *held = nullptr;
  if (kv_fa_held_pointer(primitive, KI_PROP_PRIM_GENERATORS, &held) != KI_STATUS_OK || !held) return nullptr;
  if (kv_fa_set_pointer(primitive, KI_PROP_PRIM_GENERATORS, nullptr) != KI_STATUS_OK) return nullptr;
  return kv_fa_unprotected(static_cast<KtPrim>(held));
}

void *KiPrimitiveCreateSegments(KtPrim, void *) noexcept { return nullptr; }
void *KiPrimitiveDetachSegments(KtPrim) noexcept { return nullptr; }
void *KiPrimitiveDestroySegments(KtPrim) noexcept { return nullptr; }
void *KiFaceEdgeGetVertices(void *, void *) noexcept { return nullptr; }

KtNat32 KiPrimitiveRefPolygonCount(KtPrimRef list) noexcept {
  KtPrimRef expanded = KiPrimitiveReferenceExpand(list, 6);
  if (!expanded) return 0;
  KtNat32 count = 0;
  KtPrimRef r = expanded;
  do {
    KtPrim p = r->primitive;
    const KtNat32 kind = p ? KI_PRIM_KIND(KiPrimitiveGetFlags(p)) : 0;
    if (kind == KI_PRIM_KIND_POLYGON || kind == KI_PRIM_KIND_MESH) {
      void *first = nullptr;
      kv_fa_held_pointer(p, KI_PROP_PRIM_POLYS, &first);
      if (KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_POLY_NEXT) < 0) {
        ++count;  // a single polygon with no ring
      } else {
        // A chain that ends, or loops short of the first polygon, still ends
        // the walk: a walker at half speed meets the count inside the loop.
        const auto next = [p](KtPoly poly) -> KtPoly {
          KtData cell{};
          return KiPolygonGetProperty(p, poly, KI_PROP_POLY_NEXT, &cell) == KI_STATUS_OK && cell.value.ptr
                     ? *static_cast<KtPoly *>(cell.value.ptr)
                     : nullptr;
        };
        KtPoly slow = static_cast<KtPoly>(first);
        bool step_slow = true;
        for (auto poly = static_cast<KtPoly>(first); poly;) {
          ++count;
          poly = next(poly);
          if (poly == first) break;
          if ((step_slow = !step_slow)) slow = next(slow);
          if (poly && poly == slow) break;
        }
      }
    }
    r = r->next;
  } while (r && r != expanded);
  KiPrimitiveReferenceContract(expanded);
  return count;
}
