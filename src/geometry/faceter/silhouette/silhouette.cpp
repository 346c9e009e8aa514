/*
** Silhouette refinement: where the facing cosine of the surface normal
** changes sign along a quad edge or a trimming segment, a vertex is put on
** the silhouette itself, found by false position on the cosine (at most
** ten steps, bracket kept); quads beside split silhouette edges are
** refined, and leaves are triangulated through their whole boundary chain
** so that the silhouette vertices become corners.
**
** The section (call-backs, the surface data, the leaf's chain) is the
** calling thread's; its tolerance is shared by value. A ring's closing
** segment is searched like the others, so a silhouette crossing there is
** kept. Vertices are made in the caller's vertex batch. A trimmed tree's
** quad points are surface vertices as an untrimmed one's (its trims carry
** the segments), so one set of leaf call-backs serves both.
*/
#include <cmath>

#include "geometry/common/tolerance.h"
#include "geometry/faceter/faceter_private.h"
#include "geometry/faceter/surfdata/surface_data.h"
#include "ki/faceter_silhouette.h"
#include "ki/faceter_tile.h"
#include "ki/faceter_vertices.h"
#include "ki/geomops_triangulate.h"
#include "ki/matrix.h"
#include "ki/status.h"

namespace {

constexpr KtInt32 kFront = 1, kBack = 2, kEdgeOn = 3;
constexpr int kSteps = 10;
constexpr KtNat32 kChainLoop = KV_SEGMENT_LOOP_RING | 0x8u;  // an outer ring owning its points: the triangulation takes rings only

kv_fa_silhouette_state *section() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c ? &c->silhouette : nullptr;
}

KtFacetView *view_of(KtSurfaceData *sd) noexcept { return sd && sd->root ? kv_fa_sd_view(sd) : nullptr; }

// A vertex's class, computed with the view when it has none yet.
KtInt32 class_of(KtFacetView *view, KtSurfaceVertex *x) noexcept {
  const KtInt32 c = x->flags & KV_FA_VERTEX_VISIBILITY;
  return c ? c : KvSurfaceVertexCalcVisibility(view, x);
}
void set_class(KtSurfaceVertex *x, KtInt32 c) noexcept {
  x->flags = KtNat16((x->flags & ~KV_FA_VERTEX_VISIBILITY) | (c & KV_FA_VERTEX_VISIBILITY));
}

KtSurfaceVertex *vertex_of(void *segment) noexcept {
  return segment ? static_cast<KtSurfaceVertex *>(static_cast<KtSegment *>(segment)->user) : nullptr;
}

// Edge i of the quad (corner i to corner i + 1) is split.
bool edge_split(KtQuad *quad, KtInt32 i) noexcept {
  static constexpr KtInt32 kSide[4] = {KV_QUAD_SOUTH, KV_QUAD_EAST, KV_QUAD_NORTH, KV_QUAD_WEST};
  KtQuadEdge *e = KvQuadFindEdge(quad, kSide[i]);
  return e && KvQuadEdgeHalf(e, 0);
}

// Splits every leaf half of the edge where the interpolation call-back finds a silhouette.
void split_edge(KtQuadEdge *e, KtQuadInterpolateFunc interpolate) noexcept {
  if (!e) return;
  if (KtQuadEdge *first = KvQuadEdgeHalf(e, 0)) {
    KtQuadEdge *second = KvQuadEdgeHalf(e, 1);
    split_edge(first, interpolate);
    split_edge(second, interpolate);
    return;
  }
  if (void *p = interpolate(KvQuadEdgePoint(e, 0), KvQuadEdgePoint(e, 1))) {
    if (!KvQuadEdgeSplitAt(e, p)) kv_fa_mem_error();  // the point stays unused, the edge whole
  }
}

void *surface_interp(void *a, void *b) noexcept {
  return KvSurfVertexInterpAtSilhouette(static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b));
}
void *surface_midpoint(void *a, void *b) noexcept {
  return KvSurfaceVertexInterpolate(static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b));
}

// The leaf's boundary chain, one new segment per boundary point, counter-clockwise from corner 0.
void *append_to_chain(void *point, KtNat32) noexcept {
  kv_fa_silhouette_state *s = section();
  if (!s || !point) return nullptr;
  auto *x = static_cast<KtSurfaceVertex *>(point);
  const KtDouble uv[2] = {x->u, x->v};
  KtSegment *seg = KvCreateSegment(uv, x, nullptr);
  if (!seg) {
    kv_fa_mem_error();
    return nullptr;
  }
  if (s->chain_last) s->chain_last->next = seg;
  else s->chain_first = seg;
  s->chain_last = seg;
  return nullptr;
}

// Triangulates the leaf through its boundary chain.
KtStatus triangulate_chain(KtQuad *quad, KtSegmentEmitFunc emit, KtSegmentFilterFunc test) noexcept {
  kv_fa_silhouette_state *s = section();
  if (!s || !quad) return KI_STATUS_BAD_ARGUMENT;
  s->chain_first = s->chain_last = nullptr;
  KvApplyToQuadVertices(quad, append_to_chain);
  if (!s->chain_first) return KI_STATUS_OK;
  s->chain_last->next = s->chain_first;
  KtSegmentLoop *loop = KvSegmentLoopCreate(kChainLoop, s->chain_first, s->chain_last, nullptr);
  KtStatus status = KI_STATUS_NO_MEMORY;
  auto triangulate = kv_fa_loop_triangulator();
  if (loop && !triangulate) status = KI_STATUS_NOT_SUPPORTED;
  if (loop) {
    if (triangulate) status = triangulate(loop, emit, test);
    KvSegmentLoopDestroy(loop, nullptr);
  } else {
    s->chain_last->next = nullptr;
    for (KtSegment *p = s->chain_first; p;) {
      KtSegment *n = p->next;
      KvDeallocateSegment(&p, nullptr);
      p = n;
    }
    kv_fa_mem_error();
  }
  s->chain_first = s->chain_last = nullptr;
  return status;
}

KtStatus emit_triangle(void *a, void *b, void *c) noexcept {
  kv_fa_silhouette_state *s = section();
  KtSurfaceVertex *v[3] = {static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b),
                           static_cast<KtSurfaceVertex *>(c)};
  if (s && s->polygon) s->polygon(3, v, KvFacetGetContext());
  return KI_STATUS_OK;
}

KtInt32 at_silhouette(void *vertex) noexcept {
  return KvSurfaceVertexIsAtSilhouette(static_cast<KtSurfaceVertex *>(vertex));
}

KtNat8 converged(KtFacetView *view, KtQuad *quad, KtSurfaceVertex *const corners[4]) noexcept {
  KtNat8 code = KV_QUAD_LEAF;
  for (KtInt32 i = 0; i < 4; ++i) {
    KtSurfaceVertex *a = corners[i], *b = corners[(i + 1) % 4];
    if (!a || !b) continue;
    if ((class_of(view, a) | class_of(view, b)) == kEdgeOn && edge_split(quad, i)) code = KtNat8(code | (1u << i));
  }
  return code;
}

}  // namespace

KtSurfaceVertex *surface_vertex_interp_at_silho(KtSurfaceData *sd, KtSurfaceVertex *a, KtSurfaceVertex *b,
                                                KtInt32 chord) noexcept {
  KtFacetView *view = view_of(sd);
  const kv_fa_silhouette_state *state = section();
  if (!view || !a || !b || !state) return nullptr;
  const KtInt32 ca = class_of(view, a), cb = class_of(view, b);
  if (ca == kEdgeOn || cb == kEdgeOn || (ca | cb) != (kFront | kBack)) return nullptr;
  KtDouble s0 = 0, s1 = 0;
  KvVisibilityComponent(view, a->point, a->normal, &s0);
  KvVisibilityComponent(view, b->point, b->normal, &s1);
  KtSurfaceVertex *x = KvSurfaceVertexAllocate(sd, a->u, a->v);
  if (!x) return nullptr;
  KtDouble u0 = a->u, v0 = a->v, u1 = b->u, v1 = b->v;
  const KtDouble tol = KvGetFacetTolerance(4);
  for (int step = 0; step < kSteps; ++step) {
    const KtDouble t = -s0 / (s1 - s0);
    KtDouble u, v;
    if (!(t >= 0 && t <= 1) || std::fabs(t) < tol || std::fabs(t - 1) < tol * (2 + std::fabs(t))) {
      u = (u0 + u1) / 2;
      v = (v0 + v1) / 2;
    } else {
      u = (s1 * u0 - s0 * u1) / (s1 - s0);
      v = (s1 * v0 - s0 * v1) / (s1 - s0);
    }
    x->u = u;
    x->v = v;
    KvSurfaceVertexEvaluate(x, sd, 0);
    KtDouble s = 0;
    const KtInt32 c = KvVisibilityComponent(view, x->point, x->normal, &s);
    set_class(x, c);
    if (c == kEdgeOn) break;
    if (c == ca) {
      u0 = u, v0 = v, s0 = s;
    } else {
      u1 = u, v1 = v, s1 = s;
    }
  }
  if (chord) {  // on the segment's chord in space
    const KtDouble du = b->u - a->u, dv = b->v - a->v, eu = x->u - a->u, ev = x->v - a->v;
    const KtDouble whole = KiSqrtFast(du * du + dv * dv), c = whole > 0 ? KiSqrtFast(eu * eu + ev * ev) / whole : 0;
    for (int i = 0; i < 3; ++i) x->point[i] = (1 - c) * a->point[i] + c * b->point[i];
  }
  for (KtSurfaceVertex *end : {a, b}) {
    if (kv_fa_points_coincide(x->point, end->point, state->tolerance)) {
      set_class(end, kEdgeOn);  // the end itself is on the silhouette
      KvSurfaceVertexDestroy(x, nullptr, -1);
      return nullptr;
    }
  }
  return x;
}

KtSurfaceVertex *KvSurfVertexInterpAtSilhouette(KtSurfaceVertex *a, KtSurfaceVertex *b) noexcept {
  const kv_fa_silhouette_state *s = section();
  return s ? surface_vertex_interp_at_silho(s->surface_data, a, b, 0) : nullptr;
}

KtSegment *KvSegVertexInterpAtSilhouette(KtSegment *a, KtSegment *b) noexcept {
  const kv_fa_silhouette_state *s = section();
  if (!s || !a || !b) return nullptr;
  KtSurfaceVertex *x = surface_vertex_interp_at_silho(s->surface_data, vertex_of(a), vertex_of(b), 0);
  if (!x) return nullptr;
  const KtDouble uv[2] = {x->u, x->v};
  KtSegment *seg = KvCreateSegment(uv, x, nullptr);
  if (!seg) KvSurfaceVertexDestroy(x, nullptr, -1);
  return seg;
}

KtStatus KvSplitSegmentLoopsAtSilhouettes(KtSurfaceData *sd) noexcept {
  if (!sd) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (KtSegmentLoop *l = sd->loops; l; l = kv_fa_next_loop(l)) {
    if (!l->first) continue;
    KtSegment *last = l->last ? l->last : KvFindLastSegment(l->first);
    const bool ring = (l->flags & KV_SEGMENT_LOOP_RING) && last->next == l->first && last != l->first;
    for (KtSegment *p = l->first;;) {
      const bool closing = p == last;
      if (closing && !ring) break;
      KtSegment *q = closing ? l->first : p->next;
      if (!q) break;
      KtSurfaceVertex *x = surface_vertex_interp_at_silho(sd, vertex_of(p), vertex_of(q), 1);
      if (x) {
        const KtDouble uv[2] = {x->u, x->v};
        if (KtSegment *s = KvCreateSegment(uv, x, q)) {
          p->next = s;
          if (closing) l->last = s;
        } else {
          KvSurfaceVertexDestroy(x, nullptr, -1);
          status = KI_STATUS_NO_MEMORY;
        }
      }
      if (closing) break;
      p = q;
    }
  }
  return status;
}

KtInt32 KvSurfaceVertexIsAtSilhouette(KtSurfaceVertex *vertex) noexcept {
  return vertex && (vertex->flags & KV_FA_VERTEX_VISIBILITY) == kEdgeOn ? 1 : 0;
}

KtNat8 KvSurfVertexSilhoQuadConverged(KtQuad *quad, KtQuad *) noexcept {
  const kv_fa_silhouette_state *s = section();
  void *c[4] = {};
  KvGetQuadCorners(quad, c);
  KtSurfaceVertex *const corners[4] = {static_cast<KtSurfaceVertex *>(c[0]), static_cast<KtSurfaceVertex *>(c[1]),
                                       static_cast<KtSurfaceVertex *>(c[2]), static_cast<KtSurfaceVertex *>(c[3])};
  return converged(s ? view_of(s->surface_data) : nullptr, quad, corners);
}

// A trimmed tree's quad points are surface vertices too (its trims carry segments).
KtNat8 KvSegVertexSilhoQuadConverged(KtQuad *quad, KtQuad *parent) noexcept {
  return KvSurfVertexSilhoQuadConverged(quad, parent);
}

KtInt32 KvSurfVertexSplitSilhoQuadEdges(KtQuad *quad) noexcept {
  const kv_fa_silhouette_state *s = section();
  if (!s || !s->interpolate || !quad) return 0;
  // Interior edges once, from the quad on their south or west side.
  for (KtInt32 i : {KV_QUAD_SOUTH, KV_QUAD_WEST}) split_edge(KvQuadFindEdge(quad, i), s->interpolate);
  for (KtInt32 i : {KV_QUAD_EAST, KV_QUAD_NORTH})
    if (KvQuadBoundaryEdge(quad, i)) split_edge(KvQuadFindEdge(quad, i), s->interpolate);
  return 0;
}

KtStatus KvRefineSurfaceAtSilhouettes(KtSurfaceData *sd) noexcept {
  kv_fa_silhouette_state *s = section();
  if (!s || !sd || !sd->quad_root) return KI_STATUS_BAD_ARGUMENT;
  s->surface_data = sd;
  KvSubdivideQuad(sd->quad_root, 1, 0, KvSurfVertexSilhoQuadConverged, surface_midpoint, nullptr);
  s->interpolate = surface_interp;
  return KtStatus(KvApplyToQuad(sd->quad_root, KvSurfVertexSplitSilhoQuadEdges, 1));
}

// The same on a trimmed tree: its cell records ride along in the subdivision.
KtStatus KvRefineTrimmedSurfaceAtSilho(KtSurfaceData *sd) noexcept {
  kv_fa_silhouette_state *s = section();
  if (!s || !sd || !sd->quad_root) return KI_STATUS_BAD_ARGUMENT;
  s->surface_data = sd;
  KvSubdivideTrimmedSurface(sd->quad_root, KvSegVertexSilhoQuadConverged, KvSegmentVertexInterpolate, nullptr);
  s->interpolate = surface_interp;
  return KtStatus(KvApplyToQuad(sd->quad_root, KvSurfVertexSplitSilhoQuadEdges, 1));
}

KtInt32 KvTesselateSurfVertexSilhoQuad(KtQuad *quad) noexcept {
  const KtStatus status = triangulate_chain(quad, emit_triangle, at_silhouette);
  if ((status & KI_REASON_NO_MEMORY) == KI_REASON_NO_MEMORY) kv_fa_mem_error();
  return 0;  // the other leaves go on
}

KtStatus KvTesselateSilhouetteQuadRoot(KtQuad *root, KtInt32, KvFaPolygonFunc polygon) noexcept {
  kv_fa_silhouette_state *s = section();
  if (!s || !root) return KI_STATUS_BAD_ARGUMENT;
  s->polygon = polygon;
  KvApplyToQuad(root, KvTesselateSurfVertexSilhoQuad, 1);
  return KI_STATUS_OK;
}

KtStatus KvTesselateSegVertexSilhoQuad(KtQuad *quad, KtSegmentEmitFunc triangle, KtSegmentFilterFunc test) noexcept {
  // A chain of copies: the tile's own points may belong to other chains.
  return triangulate_chain(quad, triangle, test);
}
