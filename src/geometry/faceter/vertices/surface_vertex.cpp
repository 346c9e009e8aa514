/*
** Surface vertices: the records every sampled point of a face carries,
** their evaluation on the surface (through the root's transform and onto
** the screen), the batch that ties them to one surface data, and the
** sharing, merging and interpolation that make coincident points give one
** output vertex.
**
** Lists and threads: the module's list is made at initialise; the main
** record allocates from it, a worker's copy from a child of it whose
** records go back to the module's list when the copy goes. Vertices are
** not shared between threads, so the child is the worker's alone and takes
** no lock per vertex: its pages come from the family's heap, which locks
** only when a page is taken. Only the main record purges the module's list
** at the end of its outermost batch: a worker ending its batch leaves the
** list to the workers still allocating from it, and keeps its own pages
** for its next batch.
**
** Allocation failures: a vertex that cannot be had records the faceter's
** memory failure (the reserve's) and the operation answers null.
*/
#include <cmath>
#include <cstring>

#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/control.h"
#include "ki/faceter_quads.h"
#include "ki/status.h"
#include "ki/transform_calls.h"

namespace {

constexpr KtDouble kShareDot = 0.999;

kv_fa_vertex_state *state_of(KtFacetContext *c) noexcept {
  return c && c->settings->surface_vertices ? &c->vertices : nullptr;
}
kv_fa_vertex_state *state() noexcept { return state_of(KvFacetGetContext()); }

KtDouble t2() noexcept { return kv_fa_get_precision_tols()->tol[1].load(std::memory_order_relaxed); }
KtDouble length(const KtDouble n[3]) noexcept { return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]); }
KtDouble dot(const KtDouble a[3], const KtDouble b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(const KtDouble a[3], const KtDouble b[3], KtDouble out[3]) noexcept {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
void zero_if_short(KtDouble d[3]) noexcept {
  if (length(d) < t2()) d[0] = d[1] = d[2] = 0;
}

bool coincide(const KtDouble a[3], const KtDouble b[3], KtDouble t) noexcept { return kv_fa_points_coincide(a, b, t); }

// a shares b: b uses a's output vertex.
void share(KtSurfaceVertex *a, KtSurfaceVertex *b) noexcept {
  b->shared = a;
  a->shared = nullptr;
}

KtSurfaceVertex *vertex_of(KtSegment *s) noexcept { return s ? static_cast<KtSurfaceVertex *>(s->user) : nullptr; }

KtNat32 needs(const KtSurfaceData *sd) noexcept { return sd && sd->root ? sd->root->facet_data.flags : 0; }

}  // namespace

// Per coordinate: relatively close, or both within t of zero.
bool kv_fa_points_coincide(const KtDouble a[3], const KtDouble b[3], KtDouble t) noexcept {
  for (int i = 0; i < 3; ++i) {
    const KtDouble x = a[i], y = b[i];
    const bool near_zero = std::fabs(x) < t && std::fabs(y) < t;
    if (!(std::fabs(x - y) < t * (1 + std::fabs(x) + std::fabs(y))) && !near_zero) return false;
  }
  return true;
}

KtStatus KvInitialiseSurfaceVertices() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!c || c->settings->surface_vertices) return KI_STATUS_BAD_ARGUMENT;
  KtFreeList list = kv_fa_free_list_create(KI_FREE_LIST_FACET_SURFACE_VERTEX, sizeof(KtSurfaceVertex));
  if (!list) return KI_STATUS_NO_MEMORY;
  c->settings->surface_vertices = list;
  c->vertices = {};
  c->vertices.in_use = list;
  c->vertices.main = true;
  return KI_STATUS_OK;
}

KtStatus KvTerminateSurfaceVertices() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!c || !c->settings->surface_vertices) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status = KiFreeListDestroy(c->settings->surface_vertices);
  c->settings->surface_vertices = nullptr;
  c->vertices = {};
  return status;
}

KtStatus KvPurgeSurfaceVertices() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!c || !c->settings->surface_vertices) return KI_STATUS_BAD_ARGUMENT;
  return KiFreeListPurge(c->settings->surface_vertices);
}

// Runs while the copies' lock is held: no context look-up from here.
KtStatus KvThreadInitialiseSurfaceVertices(KtFacetContext *thread) noexcept {
  if (!thread || !thread->settings->surface_vertices) return KI_STATUS_BAD_ARGUMENT;
  thread->vertices = {};
  KtFreeList child = KiFreeListChildCreate(thread->settings->surface_vertices);
  if (!child) return KI_STATUS_BAD_ARGUMENT;
  KiFreeListThreadSafetySet(child, 1);  // the worker's alone: no lock per vertex
  thread->vertices.in_use = child;
  return KI_STATUS_OK;
}

KtStatus KvThreadTerminateSurfaceVertices(KtFacetContext *thread) noexcept {
  if (!thread || !thread->vertices.in_use || thread->vertices.main) return KI_STATUS_OK;
  if (thread->vertices.in_use == thread->settings->surface_vertices) {  // no child could be made
    thread->vertices = {};
    return KI_STATUS_OK;
  }
  KtStatus status = KI_STATUS_OK;
  if (thread->settings->surface_vertices)
    status |= KiFreeListAppend(thread->settings->surface_vertices, thread->vertices.in_use);
  status |= KiFreeListChildDestroy(thread->vertices.in_use);
  thread->vertices = {};
  return status;
}

KtStatus KvSurfaceVerticesBegin(KtSurfaceData *sd) noexcept {
  kv_fa_vertex_state *s = state();
  if (!s || s->saved) return KI_STATUS_BAD_ARGUMENT;
  s->saved = s->current;
  s->current = sd;
  s->tolerance = KvGetFacetTolerance(0);
  s->interpolation_tolerance = 10 * s->tolerance;
  return KI_STATUS_OK;
}

KtStatus KvSurfaceVerticesEnd() noexcept {
  kv_fa_vertex_state *s = state();
  if (!s || !s->current) return KI_STATUS_BAD_ARGUMENT;
  s->current = s->saved;
  s->saved = nullptr;
  if (s->current || !s->main) return KI_STATUS_OK;
  return KiFreeListPurge(KvFacetGetContext()->settings->surface_vertices);
}

KtSurfaceVertex *KvSurfaceVertexAllocate(KtSurfaceData *, KtDouble u, KtDouble v) noexcept {
  kv_fa_vertex_state *s = state();
  if (!s || !s->in_use) return nullptr;
  void *block = KiFreeListAllocate(s->in_use);
  if (!block) block = kv_fa_mem_allocate(sizeof(KtSurfaceVertex));  // records the memory failure
  if (!block) return nullptr;
  auto *vertex = new (block) KtSurfaceVertex{};
  vertex->u = u;
  vertex->v = v;
  vertex->references = 1;
  return vertex;
}

KtStatus KvSurfaceVertexEvaluate(KtSurfaceVertex *x, KtSurfaceData *sd, KtNat32 mode) noexcept {
  if (!x || !sd || !sd->surface || !sd->root) return KI_STATUS_BAD_ARGUMENT;
  KtSurface *surface = sd->surface;
  KtSurfaceData *root = sd->root;
  const KtNat32 need = needs(sd);
  const bool normals = need & KV_FA_NEEDS_NORMALS, derivs = need & KV_FA_NEEDS_DERIVATIVES;
  const bool gives_normals = surface->flags & KI_SURFACE_HAS_NORMAL;
  const KtDouble uv[2] = {x->u, x->v};
  KtDouble scratch[3], du_scratch[3], dv_scratch[3];
  KtDouble *point = mode & 0x1u ? scratch : x->point;
  KtStatus status = KI_STATUS_OK;
  bool have_normal = false, derived = false;
  const auto from_derivs = [&](const KtDouble *du, const KtDouble *dv) {
    derived = true;
    cross(du, dv, x->normal);
    const KtDouble l = length(x->normal);
    if (l < t2()) status |= KvSurfaceDataRecalcDerivNormal(sd, x, x->normal);
    else for (KtDouble &c : x->normal) c /= l;
    have_normal = true;
  };
  const auto given = [&] {
    status |= surface->ops->normal(surface, uv, x->normal);
    if (length(x->normal) < t2()) status |= KvSurfaceDataRecalcNormal(sd, x, x->normal);
    have_normal = true;
  };
  if (derivs) {
    status |= surface->ops->derivs1(surface, uv, point, x->du, x->dv);
    zero_if_short(x->du);
    zero_if_short(x->dv);
    if (normals && gives_normals) given();
    else if (normals) from_derivs(x->du, x->dv);
  } else if (!normals) {
    if (!(mode & 0x1u)) status |= surface->ops->point(surface, uv, x->point);
  } else if (gives_normals) {
    if (!(mode & 0x1u)) status |= surface->ops->point(surface, uv, x->point);
    given();
  } else {
    status |= surface->ops->derivs1(surface, uv, point, du_scratch, dv_scratch);
    zero_if_short(du_scratch);
    zero_if_short(dv_scratch);
    from_derivs(du_scratch, dv_scratch);
  }
  // Evaluation's rule: a call-back normal flips on Reversed only, one from
  // derivatives on Reversed xor Left-Handed (the polygons' winding rule).
  if (have_normal && kv_sf_normal_sign(surface->flags, derived) < 0)
    for (KtDouble &c : x->normal) c = -c;
  if (KtTransform t = root->transform) {
    auto normal_map = KvCallFetch<kv_transform_call::DoubleNormal>();
    auto vector_map = KvCallFetch<kv_transform_call::DoubleVector>();
    auto point_map = KvCallFetch<kv_transform_call::DoublePoint>();
    if (!normal_map || !vector_map || !point_map) return status | KI_STATUS_NOT_SUPPORTED;
    if (have_normal) {
      KtDouble n[3];
      normal_map(n, x->point, x->normal, t);
      std::memcpy(x->normal, n, sizeof n);
    }
    if (derivs) {
      KtDouble d[3];
      vector_map(d, x->du, t);
      std::memcpy(x->du, d, sizeof d);
      vector_map(d, x->dv, t);
      std::memcpy(x->dv, d, sizeof d);
    }
    if (!(mode & 0x1u)) {
      KtDouble p[3];
      point_map(p, x->point, t);
      std::memcpy(x->point, p, sizeof p);
    }
  }
  if ((need & KV_FA_SCREEN_GIVEN) && !(mode & 0x2u))
    if (KtFacetView *view = kv_fa_sd_view(sd)) KvFacetViewProjectPoint(view, x->point, x->projected);
  return status;
}

KtSurfaceVertex *KvSurfaceVertexCreate(KtSurfaceData *sd, KtDouble u, KtDouble v) noexcept {
  KtSurfaceVertex *x = KvSurfaceVertexAllocate(sd, u, v);
  if (x) KvSurfaceVertexEvaluate(x, sd, 0);
  return x;
}

KtInt32 KvSurfaceVertexDestroy(KtSurfaceVertex *x, KtPrim primitive, KtInt32 ring_link) noexcept {
  if (!x) return 0;
  if (x->output && primitive && ring_link >= 0) {
    if (!kv_fa_link_at<void *>(x->output, ring_link)) {  // not on the primitive's ring: nobody else holds it
      KiVertexDestroy(primitive, x->output);
      x->output = nullptr;
    }
  }
  if (x->references > 1) return --x->references;
  x->references = 0;
  KtFacetContext *c = KvFacetGetContext();  // one look-up for the state and the reserve
  kv_fa_vertex_state *s = state_of(c);
  return s && s->in_use ? KtInt32(kv_fa_free_list_give_back(c, s->in_use, x)) : 0;
}

KtInt32 KvSurfaceVertexCalcVisibility(KtFacetView *view, KtSurfaceVertex *x) noexcept {
  if (!view || !x) return 0;
  x->flags |= KtNat16(KvClassifyPointVisibility(view, x->point, x->normal) & 0xFF);
  return x->flags & KV_FA_VERTEX_VISIBILITY;
}

void *KvSurfaceVertexShare(KtSurfaceVertex *a, KtSurfaceVertex *b) noexcept {
  if (a && b && a != b) share(a, b);
  return nullptr;
}

KtInt32 KvSurfaceVertexNormalShare(KtSurfaceVertex *a, KtSurfaceVertex *b) noexcept {
  if (a && b && a != b && dot(a->normal, b->normal) > kShareDot) share(a, b);
  return 0;
}

KtInt32 KvSurfaceVertexTestShare(KtSurfaceVertex *a, KtSurfaceVertex *b) noexcept {
  kv_fa_vertex_state *s = state();
  if (a && b && s && coincide(a->point, b->point, s->tolerance)) share(a, b);
  return 0;
}

void *KvSegmentVertexShare(KtSegment *a, KtSegment *b) noexcept {
  KtSurfaceVertex *x = vertex_of(a), *y = vertex_of(b);
  if (x && y) share(x, y);
  return nullptr;
}

KtInt32 KvSegmentVertexNormalShare(KtSegment *a, KtSegment *b) noexcept {
  KtSurfaceVertex *x = vertex_of(a), *y = vertex_of(b);
  if (x && y && dot(x->normal, y->normal) > kShareDot) share(x, y);
  return 0;
}

KtInt32 KvSegmentVertexTestShare(KtSegment *a, KtSegment *b) noexcept {
  return KvSurfaceVertexTestShare(vertex_of(a), vertex_of(b));
}

KtSurfaceVertex *KvSurfaceVertexInterpolate(KtSurfaceVertex *a, KtSurfaceVertex *b) noexcept {
  kv_fa_vertex_state *s = state();
  if (!a || !b || !s || !s->current) return nullptr;
  return KvSurfaceVertexCreate(s->current, 0.5 * (a->u + b->u), 0.5 * (a->v + b->v));
}

KtSurfaceVertex *KvSegmentVertexInterpolate(KtSegment *a, KtSegment *b, KtDouble t, KtInt32 linear) noexcept {
  kv_fa_vertex_state *s = state();
  KtSurfaceVertex *x = vertex_of(a), *y = vertex_of(b);
  if (!x || !s || !s->current) return nullptr;
  KtSurfaceData *sd = s->current;
  if (!y) return KvSurfaceVertexCreate(sd, x->u, x->v);
  const KtDouble u = x->u + (y->u - x->u) * t, v = x->v + (y->v - x->v) * t;
  if (!linear) return KvSurfaceVertexCreate(sd, u, v);
  KtSurfaceVertex *n = KvSurfaceVertexAllocate(sd, u, v);
  if (!n) return nullptr;
  n->flags |= KV_FA_VERTEX_GIVEN;
  for (int i = 0; i < 3; ++i) n->point[i] = t * y->point[i] + (1 - t) * x->point[i];
  for (KtSurfaceVertex *end : {x, y})
    if (coincide(n->point, end->point, s->interpolation_tolerance)) {
      KvSurfaceVertexDestroy(n, nullptr, -1);
      ++end->references;
      return end;
    }
  const KtNat32 need = needs(sd);
  if (need & KV_FA_NEEDS_NORMALS)
    for (int i = 0; i < 3; ++i) n->normal[i] = t * y->normal[i] + (1 - t) * x->normal[i];
  if (need & KV_FA_NEEDS_DERIVATIVES)
    for (int i = 0; i < 3; ++i) {
      n->du[i] = t * y->du[i] + (1 - t) * x->du[i];
      n->dv[i] = t * y->dv[i] + (1 - t) * x->dv[i];
    }
  n->flags |= KV_FA_VERTEX_INTERPOLATED;
  return n;
}

KtSurfaceVertex *KvSegmentVertexMirror(KtSegment *segment, KtDouble u, KtDouble v) noexcept {
  kv_fa_vertex_state *s = state();
  KtSurfaceVertex *x = vertex_of(segment);
  if (!x || !s || !s->current) return nullptr;
  KtSurfaceVertex *n = KvSurfaceVertexCreate(s->current, u, v);
  if (n) share(x, n);
  return n;
}

KtInt32 KvSegmentVertexMerge(KtSegment *a, KtSegment *b) noexcept {
  kv_fa_vertex_state *s = state();
  KtSurfaceVertex *x = vertex_of(a), *y = vertex_of(b);
  if (!x || !y || !s || x == y) return 0;
  if (!coincide(x->point, y->point, s->tolerance)) return 0;
  ++x->references;
  b->user = x;
  KvSurfaceVertexDestroy(y, nullptr, -1);
  return 1;
}

namespace {

// The vertex carried by a loop's first or last point.
KtSurfaceVertex *first_of(const KtSegmentLoop *l) noexcept { return l->first ? vertex_of(l->first) : nullptr; }
KtSurfaceVertex *last_of(const KtSegmentLoop *l) noexcept { return l->last ? vertex_of(l->last) : nullptr; }
bool open_chain(const KtSegmentLoop *l) noexcept { return l->flags & (KV_SEGMENT_LOOP_OPEN | KV_SEGMENT_LOOP_SINGLE); }
KtSegmentLoop *next_loop(const KtSegmentLoop *l) noexcept { return static_cast<KtSegmentLoop *>(l->user); }

// a shares b when they coincide and b has no link yet.
void share_if_free(KtSurfaceVertex *a, KtSurfaceVertex *b, KtDouble t) noexcept {
  if (a && b && a != b && !b->shared && coincide(a->point, b->point, t)) share(a, b);
}

// A boundary vertex of the root quad takes the first chain end that coincides with it.
void *apply_to_surface_uv_points(void *point, KtNat32) noexcept {
  kv_fa_vertex_state *s = state();
  auto *q = static_cast<KtSurfaceVertex *>(point);
  if (!s || !s->current || !q) return nullptr;
  for (const KtSegmentLoop *l = s->current->loops; l; l = next_loop(l)) {
    KtSurfaceVertex *r = first_of(l);
    if (!r || !coincide(r->point, q->point, s->tolerance)) r = last_of(l);
    if (r && r != q && coincide(r->point, q->point, s->tolerance)) {
      share(r, q);
      break;
    }
  }
  return nullptr;
}

}  // namespace

void KvShareOpenSegmentVertexData(KtSurfaceData *sd, KtNat32 mask) noexcept {
  kv_fa_vertex_state *s = state();
  if (!sd || !s) return;
  const KtDouble t = s->tolerance;
  for (const KtSegmentLoop *l = sd->loops; l; l = next_loop(l)) {
    if (!open_chain(l)) continue;
    KtSurfaceVertex *r = first_of(l), *e = last_of(l);
    if (!r || !e) continue;
    bool end_open = false;
    if (!(l->flags & KV_SEGMENT_LOOP_SINGLE)) {
      if (coincide(r->point, e->point, t)) {
        if (!e->shared && r != e) share(r, e);
      } else {
        end_open = r->output != e->output;
      }
    }
    for (const KtSegmentLoop *m = next_loop(l); m; m = next_loop(m)) {
      if (!open_chain(m)) continue;
      KtSurfaceVertex *h = first_of(m), *i = last_of(m);
      share_if_free(r, h, t);
      share_if_free(r, i, t);
      if (end_open) {
        share_if_free(e, h, t);
        share_if_free(e, i, t);
      }
    }
  }
  if (!sd->quad_root) return;
  const KtNat32 period = KvGetQuadPeriod(sd->quad_root);
  if (period & 0x1u) mask |= 0x2u | 0x8u;  // closed in u: the east and west edges
  if (period & 0x2u) mask |= 0x1u | 0x4u;
  KvApplyToQuadEdgeVertices(sd->quad_root, mask, apply_to_surface_uv_points);
}

namespace {

KtInt32 drop_against_cleaned(void *vertex) noexcept {
  KtFacetContext *c = KvFacetGetContext();
  const KtSurfaceData *root = c && c->cleaning ? c->cleaning->root : nullptr;
  return KvSurfaceVertexDestroy(static_cast<KtSurfaceVertex *>(vertex), root ? root->facet_data.output : nullptr,
                                root ? root->facet_data.vert_next : -1);
}

}  // namespace

KtStatus destroy_segment_surface_vertex(void *vertex) noexcept {
  drop_against_cleaned(vertex);
  return KI_STATUS_OK;
}

void destroy_quad_surface_vertex(void *vertex) noexcept { drop_against_cleaned(vertex); }
