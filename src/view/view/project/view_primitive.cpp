/*
** Projection and clipping of primitives for renderers that work in screen
** space: the vertices go to homogeneous screen space through the current
** view, back-facing polygons are culled, and each polygon's corners are
** clipped against the view's six planes (Sutherland-Hodgman) into the
** polygon's clipped ring "vrefsclip"; a polygon wholly inside, found in
** one walk over its corners, keeps its own corner ring there. Clipped
** copies cut to a subset of the sub-image planes serve pixel rows and
** columns (call-backs 0x90001 and 0x90002).
**
** A clipped ring shares the primitive's vertices where corners survive;
** each crossing makes a vertex on no ring ("next" 0), and such a vertex
** goes with its node. While clipping, a ring is a queue addressed by its
** last node. Record offsets are looked up once per call; an unclipped
** polygon costs six plane tests per corner and no node.
**
** The geometry module is reached through the functions the context
** fetched at update; without it nothing is projected. A primitive is
** projected and clipped by one thread at a time (its records hold the
** results); everything else is the calling thread's.
**
** A node or crossing vertex that cannot be made leaves its polygon
** invisible, as the answers say, and raises the failure in the engine's
** global status word, so that the render around the call fails with it.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/status.h"
#include "system/kit/global_status.h"
#include "view/view/project/view_geometry.h"
#include "view/view/view_private.h"

namespace {

struct Offsets {
  KtInt32 world, vnext, screen;    // vertex
  KtInt32 vrefs, clipped, pnext, plane;  // polygon
};

// The geometry calls one projection or clip needs, with the record offsets.
struct Job {
  _view_context *c;
  KtPrim prim;
  Offsets at;
  bool plain = false;  // the evaluated view's planes are the plain set: corners are tested inline
  decltype(kv_vc_geo<KV_VC_GEO_VERTEX_CREATE>(nullptr)) vertex_create;
  decltype(kv_vc_geo<KV_VC_GEO_VERTEX_INTERPOLATE>(nullptr)) interpolate;
  decltype(kv_vc_geo<KV_VC_GEO_VERTEX_DESTROY>(nullptr)) vertex_destroy;
  decltype(kv_vc_geo<KV_VC_GEO_VREF_CREATE>(nullptr)) vref_create;
  decltype(kv_vc_geo<KV_VC_GEO_VREF_DESTROY>(nullptr)) vref_destroy;
};

template <class T>
T load(const void *record, KtInt32 offset) noexcept {
  T v;
  std::memcpy(&v, static_cast<const char *>(record) + offset, sizeof v);
  return v;
}
template <class T>
void store(void *record, KtInt32 offset, T v) noexcept {
  std::memcpy(static_cast<char *>(record) + offset, &v, sizeof v);
}

// A first-record pointer property of the primitive ("polys", "verts").
void *first_of(_view_context *c, KtPrim prim, KtNat32 id) noexcept {
  KtData cell{};
  auto get = kv_vc_geo<KV_VC_GEO_GET_PROPERTY>(c);
  if (KI_FAILED(get(prim, id, &cell)) || !cell.value.ptr) return nullptr;
  return load<void *>(cell.value.ptr, 0);
}

// evaluate_offsets: false when the geometry module is absent or the
// layout lacks what projection needs.
bool begin(_view_context *c, KtPrim prim, Job &job) noexcept {
  if (!c || !prim) return false;
  for (int slot = KV_VC_GEO_VERTEX_CREATE; slot < KV_VC_GEO_SLOTS; ++slot)
    if (slot != KV_VC_GEO_INTERPOLATE_FUNC && !c->geometry[slot]) return false;
  job.c = c;
  job.prim = prim;
  KtContents contents = kv_vc_geo<KV_VC_GEO_GET_CONTENTS>(c)(prim);
  auto offset = kv_vc_geo<KV_VC_GEO_FIND_OFFSET>(c);
  job.at = {offset(contents, KI_PROP_VERT_WORLD), offset(contents, KI_PROP_VERT_NEXT),
            offset(contents, KI_PROP_VERT_SCREEN), offset(contents, KI_PROP_POLY_VREFS),
            offset(contents, KI_PROP_POLY_CLIPPED), offset(contents, KI_PROP_POLY_NEXT),
            offset(contents, KI_PROP_POLY_PLANE)};
  job.vertex_create = kv_vc_geo<KV_VC_GEO_VERTEX_CREATE>(c);
  job.interpolate = kv_vc_geo<KV_VC_GEO_VERTEX_INTERPOLATE>(c);
  job.vertex_destroy = kv_vc_geo<KV_VC_GEO_VERTEX_DESTROY>(c);
  job.vref_create = kv_vc_geo<KV_VC_GEO_VREF_CREATE>(c);
  job.vref_destroy = kv_vc_geo<KV_VC_GEO_VREF_DESTROY>(c);
  const Offsets &a = job.at;
  return a.world >= 0 && a.screen >= 0 && a.vrefs >= 0 && a.clipped >= 0;
}

void *vertex_next(const Job &j, const void *vertex) noexcept {
  return j.at.vnext >= 0 ? load<void *>(vertex, j.at.vnext) : nullptr;
}
bool on_no_ring(const Job &j, const void *vertex) noexcept {
  return j.at.vnext >= 0 && vertex && !load<void *>(vertex, j.at.vnext);
}
const KtFloat *screen_of(const Job &j, const KtVref node) noexcept {
  return reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(node->vertex) + j.at.screen);
}

// A lone node and, when clipping made it, its vertex.
void destroy_node(const Job &j, KtVref node) noexcept {
  if (on_no_ring(j, node->vertex)) j.vertex_destroy(j.prim, node->vertex);
  node->next = node;
  j.vref_destroy(j.prim, node, 0);
}

// add_vref_to_list: node after last; the new last.
KtVref add_vref_to_list(KtVref last, KtVref node) noexcept {
  if (!last) {
    node->next = node;
  } else {
    node->next = last->next;
    last->next = node;
  }
  return node;
}
// remove_vref_from_list: the first node, alone; last becomes null when it was the only one.
KtVref remove_vref_from_list(KtVref &last) noexcept {
  KtVref first = last->next;
  if (first == last) last = nullptr;
  else last->next = first->next;
  first->next = first;
  return first;
}

void destroy_queue(const Job &j, KtVref last) noexcept {
  while (last) destroy_node(j, remove_vref_from_list(last));
}

// A ring given by its first node (as stored), destroyed with its crossing vertices.
void destroy_ring(const Job &j, KtVref first) noexcept {
  if (!first) return;
  KtVref last = first;
  while (last->next != first) last = last->next;
  destroy_queue(j, last);
}

// Fresh nodes on the corners of ring (first node); the queue's last, null when empty or out of memory.
KtVref copy_ring(const Job &j, KtVref first, bool &failed) noexcept {
  failed = false;
  KtVref last = nullptr;
  if (!first) return nullptr;
  KtVref node = first;
  do {
    KtVref copy = j.vref_create(node->vertex);
    if (!copy) {
      while (last) {  // the vertices are shared: only the nodes go
        KtVref n = remove_vref_from_list(last);
        j.vref_destroy(j.prim, n, 0);
      }
      failed = true;
      kv_ss_global_status_raise(KI_STATUS_NO_MEMORY);  // the answer is only "invisible"
      return nullptr;
    }
    last = add_vref_to_list(last, copy);
    node = node->next;
  } while (node && node != first);
  return last;
}

// The crossing between a (weight t) and b (weight 1 - t), appended to out.
bool cross(const Job &j, KtVref a, KtVref b, KtFloat t, KtVref &out) noexcept {
  KtVert v = j.vertex_create(j.prim);
  if (!v) return kv_ss_global_status_raise(KI_STATUS_NO_MEMORY), false;
  const KtVert sources[2] = {a->vertex, b->vertex};
  const KtFloat weights[2] = {t, 1 - t};
  KtVref node = nullptr;
  KtStatus made = j.interpolate(j.prim, nullptr, 2, sources, weights, v);
  if (KI_FAILED(made) || !(node = j.vref_create(v))) {
    j.vertex_destroy(j.prim, v);
    kv_ss_global_status_raise(KI_FAILED(made) ? made : KI_STATUS_NO_MEMORY);
    return false;
  }
  if (j.at.vnext >= 0) store<void *>(v, j.at.vnext, nullptr);
  // The layout's interpolation leaves "screen" alone: the later planes read it.
  const KtFloat *sa = screen_of(j, a), *sb = screen_of(j, b);
  KtFloat screen[4];
  for (int i = 0; i < 4; ++i) screen[i] = t * sa[i] + (1 - t) * sb[i];
  std::memcpy(reinterpret_cast<char *>(v) + j.at.screen, screen, sizeof screen);
  out = add_vref_to_list(out, node);
  return true;
}

enum class Cut { kept, empty, failed };

// One plane: the queue in becomes the (possibly empty) queue out.
Cut clip_plane(const Job &j, KvViewClipFunc plane, KtVref &in, KtVref &out) noexcept {
  out = nullptr;
  KtVref f = remove_vref_from_list(in);
  const KtFloat df = plane(screen_of(j, f), j.c);
  if (df > 0) out = add_vref_to_list(out, f);
  KtVref p = f;
  KtFloat dp = df;
  bool ok = true;
  while (in) {  // after a failed crossing the walk goes on, so every node ends in out or destroyed
    KtVref cnode = remove_vref_from_list(in);
    const KtFloat dc = plane(screen_of(j, cnode), j.c);
    if (ok && (dc > 0) != (dp > 0)) ok = cross(j, cnode, p, dp / (dp - dc), out);
    if (dp <= 0 && p != f) destroy_node(j, p);
    if (dc > 0) out = add_vref_to_list(out, cnode);
    p = cnode;
    dp = dc;
  }
  if (ok && (df > 0) != (dp > 0)) ok = cross(j, f, p, dp / (dp - df), out);
  if (dp <= 0 && p != f) destroy_node(j, p);
  if (df <= 0) destroy_node(j, f);
  if (!ok) return Cut::failed;
  return out ? Cut::kept : Cut::empty;
}

// The queue cut by the planes in order; its first node, null when clipped away or on failure.
// Whether every node of the queue (by its last) lies inside the plane: the
// plane's pass would give the same queue back.
bool all_inside(const Job &j, KvViewClipFunc plane, KtVref last) noexcept {
  KtVref n = last;
  do {
    if (!(plane(screen_of(j, n), j.c) > 0)) return false;
    n = n->next;
  } while (n != last);
  return true;
}

KtVref clip_queue(const Job &j, KtVref queue, const KvViewClipFunc *planes, int count) noexcept {
  for (int i = 0; i < count && queue; ++i) {
    if (all_inside(j, planes[i], queue)) continue;
    KtVref out = nullptr;
    const Cut cut = clip_plane(j, planes[i], queue, out);
    if (cut != Cut::kept) {
      destroy_queue(j, out);
      return nullptr;
    }
    queue = out;
  }
  return queue ? queue->next : nullptr;
}

KtVref vrefs_of(const Job &j, void *poly) noexcept { return load<KtVref>(poly, j.at.vrefs); }
KtVref clipped_of(const Job &j, void *poly) noexcept { return load<KtVref>(poly, j.at.clipped); }
void set_clipped(const Job &j, void *poly, KtVref ring) noexcept { store(poly, j.at.clipped, ring); }

// Drops a private clipped ring (one that is not the polygon's own corners).
void release_clipped(const Job &j, void *poly) noexcept {
  KtVref ring = clipped_of(j, poly);
  if (ring && ring != vrefs_of(j, poly)) destroy_ring(j, ring);
  set_clipped(j, poly, nullptr);
}

// The planes of the current view that some corner of the ring (first node)
// lies on or outside of: bit i for plane i; in *every, those that all
// corners do. One walk over the corners.
unsigned planes_crossed(const Job &j, KtVref first, unsigned *every) noexcept {
  const KvViewClipFunc *planes = j.c->working.clip;
  unsigned crossed = 0, all = 0x3f;
  KtVref n = first;
  do {
    const KtFloat *p = screen_of(j, n);
    unsigned outside = 0;
    if (j.plain) {  // the plain plane functions' own float sums, without a call each
      const KtFloat d[6] = {p[3] - p[0], p[0], p[1], p[3] - p[1], p[2], p[3] - p[2]};
      for (int i = 0; i < 6; ++i) outside |= unsigned(!(d[i] > 0)) << i;
    } else {
      for (int i = 0; i < 6; ++i)
        if (!(planes[i](p, j.c) > 0)) outside |= 1u << i;
    }
    crossed |= outside, all &= outside;
    n = n->next;
  } while (n && n != first);
  *every = all;
  return crossed;
}

// polygon_clip_one
int polygon_clip_one(const Job &j, void *poly) noexcept {
  KtVref ring = clipped_of(j, poly);
  if (!ring) return 0;  // culled
  // A ring left by an earlier clip goes first: clipping starts again from the corners.
  KtVref corners = vrefs_of(j, poly);
  if (ring != corners) destroy_ring(j, ring);
  set_clipped(j, poly, nullptr);
  if (!corners) return 0;
  unsigned outside = 0;
  const unsigned crossed = planes_crossed(j, corners, &outside);
  // Wholly inside: no plane would change the ring, so the polygon keeps its
  // own corners as its clipped ring, as a two-sided projection leaves it
  // (nothing is copied, and whoever releases the ring leaves it alone).
  if (!crossed) {
    set_clipped(j, poly, corners);
    return 1;
  }
  // Wholly outside the first plane it crosses: that plane's pass, the first
  // to change the ring, would leave nothing of the corners themselves.
  if (crossed & -crossed & outside) return 0;
  bool failed = false;
  KtVref queue = copy_ring(j, corners, failed);
  if (!queue) return 0;
  // The planes before the first crossed one hand the ring back unchanged.
  const int first = __builtin_ctz(crossed);
  KtVref result = clip_queue(j, queue, j.c->working.clip + first, 6 - first);
  set_clipped(j, poly, result);
  return result ? 1 : 0;
}

template <class F>
void for_each_polygon(const Job &j, F &&f) noexcept {
  void *first = first_of(j.c, j.prim, KI_PROP_PRIM_POLYS);
  void *poly = first;
  while (poly) {
    f(poly);
    if (j.at.pnext < 0) break;
    poly = load<void *>(poly, j.at.pnext);
    if (poly == first) break;
  }
}

// The current view, evaluated when out of date.
_view_config *current(_view_context *c) noexcept {
  _view_config *v = &c->working;
  if ((v->flags & KV_VC_FLAG_MODIFIED) && !c->evaluating) kv_vc_view_eval(v, c);
  return v;
}

void project_vertex(const Job &j, void *v, const _view_matrices *m) noexcept {
  const KtFloat *world = reinterpret_cast<const KtFloat *>(static_cast<char *>(v) + j.at.world);
  KtFloat screen[4];
  kv_vc_world_to_screen(world, screen, m);
  std::memcpy(static_cast<char *>(v) + j.at.screen, screen, sizeof screen);
}

// Back-face culling of one polygon into its clipped ring: whether it faces
// the viewer (a two-sided primitive's always keep their corners).
bool cull(const Job &j, void *poly, bool two_sided, const double *depth) noexcept {
  release_clipped(j, poly);
  if (two_sided) {
    set_clipped(j, poly, vrefs_of(j, poly));
    return false;
  }
  if (j.at.plane < 0) return false;
  KtFloat plane[4];
  std::memcpy(plane, static_cast<char *>(poly) + j.at.plane, sizeof plane);
  const double value = plane[0] * depth[0] + plane[1] * depth[1] + plane[2] * depth[2] + plane[3] * depth[3];
  if (!(value < 0)) return false;
  set_clipped(j, poly, vrefs_of(j, poly));
  return true;
}

// vc_primitive_project
int project(const Job &j) noexcept {
  void *first = first_of(j.c, j.prim, KI_PROP_PRIM_VERTS);
  if (!first || !first_of(j.c, j.prim, KI_PROP_PRIM_POLYS)) return 0;
  const _view_matrices *m = current(j.c)->matrices;
  for (void *v = first; v;) {
    project_vertex(j, v, m);
    v = vertex_next(j, v);
    if (v == first) break;
  }
  const bool two_sided = kv_vc_geo<KV_VC_GEO_GET_FLAGS>(j.c)(j.prim) & KI_PRIM_FLAG_SIDEDNESS;
  const double *depth = m->screen_to_world + 8;  // where the screen's depth direction goes
  int result = 0;
  for_each_polygon(j, [&](void *poly) { result |= int(cull(j, poly, two_sided, depth)); });
  return two_sided ? KI_PRIM_FLAG_SIDEDNESS : result;
}

// The index's polygons in ring order and the bounds of their corners (a
// corner that is not finite makes its polygon's bounds endless); every
// clipped ring released, as a full projection would.
void build_index(const Job &j, KvPolygonIndex &x, KtContents contents) {
  x.contents = nullptr;
  x.polygons.clear();
  x.boxes.clear();
  x.shown.clear();
  for_each_polygon(j, [&](void *poly) {
    release_clipped(j, poly);
    KvPolygonIndex::Box b{{HUGE_VALF, HUGE_VALF, HUGE_VALF}, {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF}};
    const KtVref ring = vrefs_of(j, poly);
    for (KtVref n = ring; n;) {
      const KtFloat *w = reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(n->vertex) + j.at.world);
      for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(w[k])) {
          b = {{-HUGE_VALF, -HUGE_VALF, -HUGE_VALF}, {HUGE_VALF, HUGE_VALF, HUGE_VALF}};
          n = nullptr;
          break;
        }
        b.lo[k] = std::min(b.lo[k], w[k]), b.hi[k] = std::max(b.hi[k], w[k]);
      }
      if (!n) break;
      n = n->next == ring ? nullptr : n->next;
    }
    x.polygons.push_back(poly);
    x.boxes.push_back(b);
  });
  x.shown.reserve(x.polygons.size());  // filled without allocating
  kv_vc_polygon_index_build(x);
  x.contents = contents;
  x.stale = false;
}

// Projection and clipping through the kept index: only the polygons whose
// bounds may reach the view are projected, culled and clipped, in ring
// order, as the full walk does them; the others hold no clipped ring, as
// the full walk's clip leaves them. -1 when the index cannot serve.
int project_and_clip_indexed(Job &j, KvPolygonIndex &x) noexcept {
  if (!first_of(j.c, j.prim, KI_PROP_PRIM_VERTS) || !first_of(j.c, j.prim, KI_PROP_PRIM_POLYS)) return -1;
  const _view_matrices *m = current(j.c)->matrices;
  if (!kv_vc_plain_clipping(&j.c->working)) return -1;
  j.plain = true;
  const KtContents contents = kv_vc_geo<KV_VC_GEO_GET_CONTENTS>(j.c)(j.prim);
  try {
    if (x.contents != contents) {
      build_index(j, x, contents);
    } else if (x.stale) {
      for_each_polygon(j, [&](void *poly) { release_clipped(j, poly); });
      x.stale = false;
    } else {
      for (KtPoly poly : x.shown) release_clipped(j, poly);
    }
    x.shown.clear();
    kv_vc_polygon_index_query(x, m->world_to_screen, x.found);
  } catch (...) {
    x.contents = nullptr;
    return -1;
  }
  for (KtNat32 i : x.found) {
    const KtVref ring = vrefs_of(j, x.polygons[i]);
    for (KtVref n = ring; n; n = n->next == ring ? nullptr : n->next) project_vertex(j, n->vertex, m);
  }
  const bool two_sided = kv_vc_geo<KV_VC_GEO_GET_FLAGS>(j.c)(j.prim) & KI_PRIM_FLAG_SIDEDNESS;
  const double *depth = m->screen_to_world + 8;
  for (KtNat32 i : x.found) cull(j, x.polygons[i], two_sided, depth);
  int result = 0;
  for (KtNat32 i : x.found)
    if (polygon_clip_one(j, x.polygons[i])) x.shown.push_back(static_cast<KtPoly>(x.polygons[i])), result = 1;
  x.served = true;
  return result;
}

// A projection or clip that walks the kept primitive outside its index.
void index_walked(_view_context *c, KtPrim primitive) noexcept {
  if (KvPolygonIndex *x = kv_vc_polygon_index_of(c, primitive)) x->stale = true, x->served = false;
}

int polygon_clip(Job &j, void *poly) noexcept {
  j.plain = kv_vc_plain_clipping(&j.c->working);  // read after the projection's evaluation
  if (poly) return polygon_clip_one(j, poly);
  int result = 0;
  for_each_polygon(j, [&](void *p) { result |= polygon_clip_one(j, p); });
  return result;
}

}  // namespace

extern "C" KtStatus KvPrimitiveProject(KtPrim primitive, KtInt32 *result) noexcept {
  Job j;
  const bool ready = begin(kv_vc_context(), primitive, j);
  if (ready) index_walked(j.c, primitive);
  const KtInt32 answer = ready ? project(j) : 0;
  if (result) *result = answer;
  return ready ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

// Callers read 0 as "nothing to draw", a failure included.
extern "C" KtInt32 KiPrimitiveProject(KtPrim primitive) noexcept {
  KtInt32 result = 0;
  KvPrimitiveProject(primitive, &result);
  return result;
}

extern "C" KtInt32 KiPrimitiveProjectAndClip(KtPrim primitive) noexcept {
  Job j;
  if (!begin(kv_vc_context(), primitive, j)) return 0;
  if (KvPolygonIndex *x = kv_vc_polygon_index_of(j.c, primitive)) {
    const int result = project_and_clip_indexed(j, *x);
    if (result >= 0) return result;
    x->stale = true, x->served = false;
  }
  if (!project(j)) return 0;
  return polygon_clip(j, nullptr);
}

extern "C" KtInt32 KiPolygonClip(KtPrim primitive, KtPoly polygon) noexcept {
  Job j;
  if (!begin(kv_vc_context(), primitive, j)) return 0;
  index_walked(j.c, primitive);
  return polygon_clip(j, polygon);
}

KtPoly kv_vc_clip_poly_create(KtPrim primitive, KtPoly source, const KtInt32 *ids, const KtFloat *values,
                              KtInt32 count) noexcept {
  Job j;
  _view_context *c = kv_vc_context();
  if (!source || count < 0 || count > 6 || (count && (!ids || !values)) || !begin(c, primitive, j)) return nullptr;
  unsigned seen = 0;
  for (KtInt32 i = 0; i < count; ++i) {
    if (ids[i] < 0 || ids[i] > 5 || (seen & (1u << ids[i]))) return nullptr;
    seen |= 1u << ids[i];
  }
  KtPoly copy = kv_vc_geo<KV_VC_GEO_POLYGON_CREATE>(c)(primitive);
  if (!copy) return kv_ss_global_status_raise(KI_STATUS_NO_MEMORY), nullptr;
  KtVref ring = clipped_of(j, source);
  store(copy, j.at.vrefs, ring);
  set_clipped(j, copy, ring);
  if (ring) {  // the source's crossing vertices survive the copy's end
    KtVref n = ring;
    do {
      if (on_no_ring(j, n->vertex)) store<void *>(n->vertex, j.at.vnext, source);
      n = n->next;
    } while (n != ring);
  }
  // The edges of the window and depth range lie in one row of six floats.
  KtFloat *edges = c->working.matrices->image_window;
  KtFloat kept[6];
  KvViewClipFunc planes[6];
  for (KtInt32 i = 0; i < count; ++i) {
    kept[i] = edges[ids[i]];
    edges[ids[i]] = values[i];
    planes[i] = kv_vc_sub_plane(ids[i]);
  }
  bool failed = false;
  KtVref queue = copy_ring(j, ring, failed);
  KtVref result = queue ? clip_queue(j, queue, planes, count) : nullptr;
  for (KtInt32 i = count - 1; i >= 0; --i) edges[ids[i]] = kept[i];
  set_clipped(j, copy, result);
  store(copy, j.at.vrefs, result);
  return copy;
}

KtStatus kv_vc_clip_poly_destroy(KtPrim primitive, KtPoly copy, KtPoly source) noexcept {
  Job j;
  if (!copy || !begin(kv_vc_context(), primitive, j)) return KI_STATUS_BAD_ARGUMENT;
  store<KtVref>(copy, j.at.vrefs, nullptr);
  const KtStatus status = kv_vc_geo<KV_VC_GEO_POLYGON_DESTROY>(j.c)(primitive, copy);
  if (KtVref ring = source ? clipped_of(j, source) : nullptr) {
    KtVref n = ring;
    do {
      if (j.at.vnext >= 0 && n->vertex && load<void *>(n->vertex, j.at.vnext) == source)
        store<void *>(n->vertex, j.at.vnext, nullptr);
      n = n->next;
    } while (n != ring);
  }
  return status;
}
