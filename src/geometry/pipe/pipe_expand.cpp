/*
** What a pipe becomes: the radius at a point (a half width, or a number
** of pixels turned into world units through the view), the spheres and
** cones of an expansion, and the pipe's bounds. The view is read on the
** calling thread through the views' call-backs, at every expansion and
** bounds computation, so each render thread sees its own current view.
** Runs under the geometry's expansion lock; reads the module record only.
*/
#include <cmath>
#include <cstring>

#include "geometry/pipe/pipe_private.h"
#include "ki/analytic.h"
#include "ki/control.h"
#include "ki/faceter_ids.h"
#include "ki/module.h"
#include "ki/progressive_ids.h"
#include "ki/shading_ids.h"
#include "ki/view_ids.h"

namespace {

constexpr KtDouble kInverseRoot2 = 0.7071067811865476;
constexpr KtDouble kEyePlane = 1e-5;  // |w| at or below: the point is on the eye plane
// View parameter kinds: the world-to-screen matrix (the inverse follows it) and the resolution.
constexpr KtNat32 kMatrices = 6, kResolution = 12;

// The shading module's material operations, by their call-back numbers.
constexpr KtNat32 kGetMaterial = KI_CALL_BACK_SHADING_RUN_1 + 89, kSetMaterial = KI_CALL_BACK_SHADING_RUN_1 + 90;
using GetMaterial = KtMaterial (*)(KtPrim);
using SetMaterial = KtStatus (*)(KtPrim, KtMaterial);
using SetRefinement = KtStatus (*)(KtPrim, KtFacetRefinement *);
using Evaluate = KtStatus (*)(KtView view);
using ParamGet = KtStatus (*)(KtNat32 kind, KtData *cell);

template <class T>
T load(const void *at) noexcept {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The value a primitive's property points at, or fallback when it has none.
template <class T>
T prim_value(KtPrim p, KtNat32 id, T fallback) noexcept {
  KtData c{};
  if (KI_FAILED(KiPrimitiveGetProperty(p, id, &c)) || !c.value.ptr) return fallback;
  return load<T>(c.value.ptr);
}
bool holds(KtPrim p, KtNat32 id) noexcept { return KiContentsFindOffset(KiPrimitiveGetContents(p), id) >= 0; }
bool declared(KtNat32 id) noexcept { return KiPropertyEnquire(id, nullptr, nullptr, nullptr, nullptr) == KI_STATUS_OK; }

template <class T>
T vertex_value(KtPrim p, KtVert v, KtNat32 id) noexcept {
  KtData c{};
  if (KI_FAILED(KiVertexGetProperty(p, v, id, &c)) || !c.value.ptr) return T{};
  return load<T>(c.value.ptr);
}
const KtFloat *world_of(KtPrim p, KtVert v) noexcept {
  KtData c{};
  if (!v || KI_FAILED(KiVertexGetProperty(p, v, KI_PROP_VERT_WORLD, &c))) return nullptr;
  return static_cast<const KtFloat *>(c.value.ptr);
}

// Point (row vector) times matrix with its divide; false on the eye plane.
bool transform(const KtDouble m[16], const KtDouble in[3], KtDouble out[3]) noexcept {
  KtDouble h[4];
  for (int j = 0; j < 4; ++j) h[j] = in[0] * m[j] + in[1] * m[4 + j] + in[2] * m[8 + j] + m[12 + j];
  if (!(std::fabs(h[3]) > kEyePlane)) return false;
  for (int j = 0; j < 3; ++j) out[j] = h[j] / h[3];
  return true;
}

// ---- expansion ----

struct Surfaces {
  KtMaterial material;
  KtFacetRefinement *refinement;
  KtInt32 sided, casts, receives;
  KtNat32 flags;
  KtDouble half_width;
};

Surfaces gather(KtPrim pipe, const kv_pe_vars &v) noexcept {
  Surfaces s{};
  auto get = reinterpret_cast<GetMaterial>(KiCallBackGet(kGetMaterial));
  s.material = get && holds(pipe, KI_PROP_PRIM_MATERIAL) ? get(pipe) : nullptr;
  if (!s.material) s.material = v.material;
  s.refinement = declared(KI_PROP_PRIM_FACET_REFINEMENT) && holds(pipe, KI_PROP_PRIM_FACET_REFINEMENT)
                     ? prim_value<KtFacetRefinement *>(pipe, KI_PROP_PRIM_FACET_REFINEMENT, nullptr) : nullptr;
  if (!s.refinement) s.refinement = v.refinement;
  s.sided = KiPrimitiveGetSidedness(pipe);
  s.casts = KiPrimitiveGetShadowCast(pipe);
  s.receives = KiPrimitiveGetShadowReceive(pipe);
  s.flags = prim_value<KtNat32>(pipe, KI_PROP_PRIM_PIPE_FLAGS, v.flags);
  s.half_width = prim_value<KtDouble>(pipe, KI_PROP_PRIM_PIPE_WIDTH, v.width) * 0.5;
  return s;
}

// Through the faceter, which holds one use of the record for the surface.
KtStatus set_refinement(KtPrim p, KtFacetRefinement *refinement) noexcept {
  if (!refinement) return KI_STATUS_OK;
  auto set = reinterpret_cast<SetRefinement>(KiCallBackGet(KI_CALL_BACK_FACET_PRIMITIVE_SET));
  return set ? set(p, refinement) : KI_STATUS_NOT_SUPPORTED;
}

struct Expansion {
  KtPrim pipe;
  const kv_pe_view &view;
  KtPrimRef list = nullptr;

  // Bookkeeping and settings of a new sphere or cone; false when any of
  // them failed (a sphere too: one left without its material or its
  // expansion record would be reported as made).
  bool add(KtPrim made, void *item, const Surfaces &s) noexcept {
    if (!made) return false;
    KtStatus must = KiPrimitiveSetInternalFlags(made, KiPrimitiveGetInternalFlags(made) | kKvPeInternalProceduralMade);
    if (must == KI_STATUS_OK) must = KiPrimitiveExpandUpdate(pipe, made, 1);
    if (must == KI_STATUS_OK) must = KiPrimitiveExpandUpdateProcedural(pipe, made, item, 0);
    if (must == KI_STATUS_OK && s.material) {
      auto set = reinterpret_cast<SetMaterial>(KiCallBackGet(kSetMaterial));
      must = set ? set(made, s.material) : KI_STATUS_NOT_SUPPORTED;
    }
    if (must == KI_STATUS_OK) must = set_refinement(made, s.refinement);
    if (must == KI_STATUS_OK)
      must = KiPrimitiveSetSidedness(made, s.sided) | KiPrimitiveSetShadowCast(made, s.casts) |
             KiPrimitiveSetShadowReceive(made, s.receives);
    KtPrimRef node = must == KI_STATUS_OK ? KiPrimitiveReferenceCreate(made) : nullptr;
    if (!node) {
      KiPrimitiveDestroy(made);
      return false;
    }
    list = list ? KiPrimitiveReferenceAppend(list, node) : node;
    return true;
  }

  KtDouble radius(const Surfaces &s, const KtFloat *p) const noexcept {
    return pe_radius(view, s.flags, p, s.half_width);
  }

  // Spheres smaller than the creator takes would fail it: they are left out.
  bool sphere(const Surfaces &s, KtVert vertex, const KtFloat *p) noexcept {
    const KtDouble r = radius(s, p);
    if (!(r >= KI_ANALYTIC_EPSILON)) return true;
    const KtDouble c[3] = {p[0], p[1], p[2]};
    return add(KiPrimitiveCreateSphere(c, r), vertex, s);
  }

  // Unless both radii are 0; an edge of no length has no cone.
  bool cone(const Surfaces &s, KtVref item, const KtFloat *a, const KtFloat *b) noexcept {
    if (!a || !b) return true;
    const KtDouble ra = radius(s, a), rb = radius(s, b);
    if (ra == 0 && rb == 0) return true;
    if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) return true;
    const KtDouble pa[3] = {a[0], a[1], a[2]}, pb[3] = {b[0], b[1], b[2]};
    return add(KiPrimitiveCreateCone(pa, pb, ra, rb), item, s);
  }

  bool polygonal(KtPrim data, const kv_pe_vars &v) noexcept {
    const Surfaces s = gather(pipe, v);
    if (s.flags & KI_PIPE_VERTICES) {
      const auto first = prim_value<KtVert>(data, KI_PROP_PRIM_VERTS, nullptr);
      for (KtVert x = first; x;) {
        if (const KtFloat *p = world_of(data, x))
          if (!sphere(s, x, p)) return false;
        x = vertex_value<KtVert>(data, x, KI_PROP_VERT_NEXT);
        if (x == first) break;
      }
    }
    if (!(s.flags & KI_PIPE_EDGES)) return true;
    if (const auto first = prim_value<KtEdge>(data, KI_PROP_PRIM_EDGES, nullptr)) {
      for (KtEdge e = first; e;) {
        KtData c{};
        KtVref r = !KI_FAILED(KiEdgeGetProperty(data, e, KI_PROP_EDGE_VREFS, &c)) && c.value.ptr
                       ? load<KtVref>(c.value.ptr) : nullptr;
        if (r && r->next && !cone(s, r, world_of(data, r->vertex), world_of(data, r->next->vertex))) return false;
        c = KtData{};
        e = !KI_FAILED(KiEdgeGetProperty(data, e, KI_PROP_EDGE_NEXT, &c)) && c.value.ptr ? load<KtEdge>(c.value.ptr)
                                                                                        : nullptr;
        if (e == first) break;
      }
      return true;
    }
    const auto first = prim_value<KtPoly>(data, KI_PROP_PRIM_POLYS, nullptr);
    for (KtPoly q = first; q;) {
      KtData c{};
      KtVref ring = !KI_FAILED(KiPolygonGetProperty(data, q, KI_PROP_POLY_VREFS, &c)) && c.value.ptr
                        ? load<KtVref>(c.value.ptr) : nullptr;
      for (KtVref n = ring ? ring->next : nullptr; n;) {  // from the handle's successor round to the handle
        if (!cone(s, n, world_of(data, n->vertex), world_of(data, n->next->vertex))) return false;
        if (n == ring) break;
        n = n->next;
      }
      c = KtData{};
      q = !KI_FAILED(KiPolygonGetProperty(data, q, KI_PROP_POLY_NEXT, &c)) && c.value.ptr ? load<KtPoly>(c.value.ptr)
                                                                                         : nullptr;
      if (q == first) break;
    }
    return true;
  }

  bool data(KtPrim d, const kv_pe_vars &v, int depth) noexcept {
    if (!d || depth > 64) return true;  // a group nested deeper than that is a cycle
    switch (KI_PRIM_KIND(KiPrimitiveGetFlags(d))) {
      case KI_PRIM_KIND_POLYGON: case KI_PRIM_KIND_MESH: case KI_PRIM_KIND_LINE: case KI_PRIM_KIND_LINE_SET:
        return polygonal(d, v);
      case KI_PRIM_KIND_GROUP: {
        const auto first = prim_value<KtPrimRef>(d, KI_PROP_PRIM_PREFS, nullptr);
        for (KtPrimRef n = first; n;) {
          if (!data(n->primitive, v, depth + 1)) return false;
          n = n->next;
          if (n == first) break;
        }
        return true;
      }
      default:
        return true;
    }
  }
};

}  // namespace

KtStatus pe_view_evaluate(kv_pe_view &view) noexcept {
  view = kv_pe_view{};
  auto evaluate = reinterpret_cast<Evaluate>(KiCallBackGet(KI_CALL_BACK_VIEW_EVALUATE));
  auto get = reinterpret_cast<ParamGet>(KiCallBackGet(KI_CALL_BACK_VIEW_PARAM_GET));
  if (!evaluate || !get) return KI_STATUS_NOT_SUPPORTED;
  const KtStatus status = evaluate(nullptr);
  KtData matrices{}, resolution{};
  if (KI_FAILED(get(kMatrices, &matrices)) || !matrices.value.ptr || KI_FAILED(get(kResolution, &resolution)) || !resolution.value.ptr)
    return status | KI_STATUS_FAIL;
  std::memcpy(view.world_to_screen, matrices.value.ptr, sizeof view.world_to_screen);  // the inverse follows it
  std::memcpy(view.screen_to_world, static_cast<const KtDouble *>(matrices.value.ptr) + 16, sizeof view.screen_to_world);
  KtNat32 size[2];
  std::memcpy(size, resolution.value.ptr, sizeof size);
  if (!size[0] || !size[1]) return status | KI_STATUS_FAIL;
  view.u_step = kInverseRoot2 / size[0];
  view.v_step = kInverseRoot2 / size[1];
  if (KiModuleIsInitialised(KI_MODULE_PROGRESSIVE, 0) == KI_STATUS_OK) {
    KtData ratio{};
    if (KiControlGet(KI_CONTROL_PROGRESSIVE_CURRENT_RATIO, &ratio) == KI_STATUS_OK && ratio.value.n32 > 1) {
      view.u_step /= ratio.value.n32;
      view.v_step /= ratio.value.n32;
    }
  }
  view.known = true;
  return status;
}

KtDouble pe_radius(const kv_pe_view &view, KtNat32 flags, const KtFloat point[3], KtDouble half_width) noexcept {
  if (!(flags & KI_PIPE_PIXELS)) return half_width;
  const KtDouble p[3] = {point[0], point[1], point[2]};
  KtDouble s[3], back[3];
  if (!view.known || !transform(view.world_to_screen, p, s)) return 0;
  s[0] += (s[0] >= 0.5 ? 1 : -1) * half_width * view.u_step;  // outwards, away from the image centre
  s[1] += (s[1] < 0.5 ? -1 : 1) * half_width * view.v_step;
  if (!transform(view.screen_to_world, s, back)) return 0;
  return std::sqrt((back[0] - p[0]) * (back[0] - p[0]) + (back[1] - p[1]) * (back[1] - p[1]) +
                   (back[2] - p[2]) * (back[2] - p[2]));
}

KtPrimRef pe_pipe_expand(KtPrim pipe, void *data, KtContents, KtNat32) noexcept {
  const kv_pe_vars *v = kv_pe_module();
  if (!v || !pipe) return nullptr;
  kv_pe_view view;
  pe_view_evaluate(view);
  Expansion e{pipe, view};
  if (!e.data(static_cast<KtPrim>(data), *v, 0)) {
    if (e.list) KiPrimitiveReferenceDestroy(e.list, 1);
    return nullptr;
  }
  return e.list ? e.list : KiPrimitiveReferenceCreate(nullptr);  // a node without a primitive: nothing to show
}

void pe_pipe_bounds(KtPrim pipe, void *data) noexcept {
  const kv_pe_vars *v = kv_pe_module();
  auto d = static_cast<KtPrim>(data);
  if (!v || !pipe || !d) return;
  kv_pe_view view;
  pe_view_evaluate(view);
  KtFloat box[6];
  if (KiPrimitiveGetBounds(d, box) != KI_STATUS_OK) return;
  const Surfaces s = gather(pipe, *v);
  KtFloat wide[6] = {box[0], box[1], box[2], box[3], box[4], box[5]};
  for (int corner = 0; corner < 8; ++corner) {
    const KtFloat p[3] = {box[corner & 1], box[2 + ((corner >> 1) & 1)], box[4 + ((corner >> 2) & 1)]};
    const KtFloat r = KtFloat(pe_radius(view, s.flags, p, s.half_width));
    for (int i = 0; i < 3; ++i) {
      wide[2 * i] = std::fmin(wide[2 * i], p[i] - r);
      wide[2 * i + 1] = std::fmax(wide[2 * i + 1], p[i] + r);
    }
  }
  KiPrimitiveSetBounds(pipe, wide);
}

void pe_pipe_create(KtPrim pipe, void *) noexcept {
  if (pipe) KiPrimitiveSetFlags(pipe, KiPrimitiveGetFlags(pipe) | KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
}

KtStatus pe_pipe_destroy(KtPrim, void *) noexcept { return KI_STATUS_OK; }  // the data stays its owner's
