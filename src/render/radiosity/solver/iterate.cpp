/*
** The shooting loop: each step takes its sources (the primaries first,
** then the brightest patches), evaluates their irradiance at every
** receiver of every entity (mesh vertices, or element centres in
** mesh-point mode), turns it into radiosity, hands the increments to the
** patches as unshot energy and re-estimates how far the solution has
** converged. An interrupt lets the current entity finish; the step is kept
** pending with its next entity and sums, and the next run completes it
** first, so an interrupted run ends on the same numbers as one that was
** not. When adaptive meshing is on, each entity's elements are refined
** against the shot's radiosity before its patches take the increments.
** A converging run stops after a bounded number of shots per bouncing
** patch, with a warning status, where the target is out of its reach.
** Module thread only: the entry's caller.
*/
#include <cmath>
#include <cstring>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "ki/clock.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "render/radiosity/formfactors/row_cache.h"
#include "render/radiosity/module/radiosity_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kMeshing = 1, kSingleStep = 4, kConverging = 5;  // progress processes
constexpr KtNat32 kShooting = 8, kBuilt = 2;          // `state` values

KtPoly next_element(const KtRadiosityOffsets &o, KtPoly e, KtPoly first) noexcept {
  const KtPoly *n = kv_rp_field<KtPoly>(e, o.poly_next);
  return n && *n != first ? *n : nullptr;
}

// The element's corners in ring order (a ring is held by its last corner).
int corners_of(const KtRadiosityOffsets &o, KtPoly e, KtVert out[3]) noexcept {
  const KtVref *ring = kv_rp_field<KtVref>(e, o.poly_vrefs);
  if (!ring || !*ring) return 0;
  KtVref c = (*ring)->next;
  int k = 0;
  for (; k < 3; ++k, c = c->next) out[k] = c->vertex;
  return k;
}

KtFloat diffuse_of(KtPrim p) noexcept {
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &cell) != KI_STATUS_OK || !cell.value.ptr) return 1.0f;
  return *static_cast<const KtFloat *>(cell.value.ptr);
}

bool normalise(KtFloat n[3]) noexcept {
  const double l2 = double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2];
  if (!(l2 > 0)) return false;
  if (l2 < 0.999999 || l2 > 1.000001) {
    const double l = std::sqrt(l2);
    for (int c = 0; c < 3; ++c) n[c] = static_cast<KtFloat>(n[c] / l);
  }
  return true;
}

void set_offset(KtRadiosityReceiver &r) noexcept {
  r.plane_offset = -(r.normal[0] * r.point[0] + r.normal[1] * r.point[1] + r.normal[2] * r.point[2]);
}

KtNat32 ratio_good(const KtRadiosityModuleState &s, const KtRadiositySource *chain, const KtRadiosityReceiver &r,
                   KtPoly element) noexcept {
  if (!(s.min_transfer_ratio_sq > 0) || !chain || chain->kind != KI_RP_SOURCE_PATCH) return 1;
  KtRadiosityShooter sh;
  if (!kv_rp_shooter_of(static_cast<const KtRadiosityPatchSourceData *>(chain->data)->patch, &sh)) return 1;
  double t = 0, a = 0;
  for (int c = 0; c < 3; ++c) {
    const double centre = (sh.corner[0][c] + sh.corner[1][c] + sh.corner[2][c]) * 0.33333334f;
    t += (r.point[c] - centre) * (r.point[c] - centre);
  }
  for (int k = 0; k < 3; ++k) {
    double e = 0;
    for (int c = 0; c < 3; ++c) e += (double(sh.corner[k][c]) - sh.corner[(k + 1) % 3][c]) * (double(sh.corner[k][c]) - sh.corner[(k + 1) % 3][c]);
    if (e > a) a = e;
  }
  if (element)
    if (const KtFloat *m = kv_rp_field<KtFloat>(element, s.mesh.offsets.poly_max_edge_len); m && double(*m) * *m > a)
      a = double(*m) * *m;
  return t > a || t / a >= s.min_transfer_ratio_sq ? 1 : 0;
}

// The accumulator's entry of a fresh index; null with the out-of-memory flag.
KtFloat *fresh_entry(KtRadiosityMeshState &m, KtNat32 *index) noexcept {
  const KtInt32 i = kv_rp_mp_new_index(&m);
  if (i < 0) return nullptr;
  *index = static_cast<KtNat32>(i);
  return m.accumulator[i];
}

}  // namespace

// The element's increment in its own entry, spread to its corners when good.
extern "C" KI_API KtStatus rp_sort_poly_delta_rad(KtPoly element, const KtFloat rgb[3], KtNat32 good) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !element || !rgb) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtRadiosityMeshState &m = s->mesh;
  const KtRadiosityOffsets &o = m.offsets;
  const KtNat32 *own = kv_rp_field<KtNat32>(element, o.poly_prad_index);
  if (!own || *own >= m.accumulator_capacity) return KI_STATUS_ERROR_BAD_ARGUMENT;
  std::memcpy(m.accumulator[*own], rgb, 3 * sizeof(KtFloat));
  KtVert v[3];
  const int n = corners_of(o, element, v);
  for (int k = 0; k < n; ++k) {
    KtNat32 *vi = kv_rp_field<KtNat32>(v[k], o.vert_vrad_index);
    if (!vi) continue;
    if (*vi == 0 && !fresh_entry(m, vi)) return KI_STATUS_FATAL_NO_MEMORY;
    assert(*vi != 0);  // the entity's first element took index 0
    if (!good) continue;
    const KtFloat *ifc = kv_rp_field<KtFloat>(v[k], o.vert_inverse_face_count);
    const KtFloat w = ifc ? *ifc : 1.0f;
    for (int c = 0; c < 3; ++c) m.accumulator[*vi][c] += rgb[c] * w;
  }
  return KI_STATUS_OK;
}

extern "C" KI_API void kv_rp_undo_delta_rad_extrap(KtPoly element) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !element) return;
  KtRadiosityMeshState &m = s->mesh;
  const KtRadiosityOffsets &o = m.offsets;
  const KtNat32 *own = kv_rp_field<KtNat32>(element, o.poly_prad_index);
  if (!own || *own >= m.accumulator_capacity) return;
  KtVert v[3];
  const int n = corners_of(o, element, v);
  for (int k = 0; k < n; ++k) {
    const KtNat32 *vi = kv_rp_field<KtNat32>(v[k], o.vert_vrad_index);
    const KtFloat *ifc = kv_rp_field<KtFloat>(v[k], o.vert_inverse_face_count);
    if (!vi || !*vi || *vi >= m.accumulator_capacity) continue;
    for (int c = 0; c < 3; ++c) {
      const KtFloat x = m.accumulator[*vi][c] - (ifc ? *ifc : 1.0f) * m.accumulator[*own][c];
      m.accumulator[*vi][c] = x > 0 ? x : 0;
    }
  }
}

extern "C" KI_API KtNat32 rp_ratio_good(const KtRadiositySource *chain, const KtRadiosityReceiver *r,
                                        KtPoly element) noexcept {
  const KtRadiosityModuleState *s = kv_rp_state();
  return s && r ? ratio_good(*s, chain, *r, element) : 1;
}

extern "C" KI_API KtStatus kv_rp_midpt_rad(const KtRadiositySource *chain, const KtRadiosityReceiver *r, KtFloat diffuse,
                                           KtPoly element) noexcept {
  KtFloat e[3];
  KtNat32 received = 0;
  const KtStatus status = rp_irradiance(chain, r, e, &received);
  if (status != KI_STATUS_OK && status != KV_RP_INTERRUPTED) return status;
  KtStatus st;
  if (received && rp_ratio_good(chain, r, element)) {
    const KtFloat d[3] = {diffuse * e[0], diffuse * e[1], diffuse * e[2]};
    st = rp_sort_poly_delta_rad(element, d, 1);
  } else {
    st = rp_sort_poly_delta_rad(element, e, 0);
  }
  return st != KI_STATUS_OK ? st : status;
}

namespace {

// A vertex's increment: accepted, its diffuse share goes into "delta_rad"
// and "colour"; else "delta_rad" holds the irradiance as it came.
void vertex_update(const KtRadiosityModuleState &s, const KtRadiositySource *chain, const KtRadiosityReceiver &r,
                   KtFloat diffuse, const KtFloat e[3], KtNat32 received, KtFloat *delta, KtFloat *colour) noexcept {
  if (received && ratio_good(s, chain, r, nullptr)) {
    for (int c = 0; c < 3; ++c) delta[c] = diffuse * e[c], colour[c] += diffuse * e[c];
  } else {
    std::memcpy(delta, e, 3 * sizeof(KtFloat));
  }
}

}  // namespace

extern "C" KI_API KtStatus kv_rp_vert_rad(const KtRadiositySource *chain, const KtRadiosityReceiver *r, KtFloat diffuse,
                                          KtVert vertex) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !r || !vertex) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtFloat *delta = kv_rp_field<KtFloat>(vertex, s->mesh.offsets.vert_delta_rad);
  KtFloat *colour = kv_rp_field<KtFloat>(vertex, s->mesh.offsets.vert_colour);
  if (!delta || !colour) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtFloat e[3];
  KtNat32 received = 0;
  const KtStatus status = rp_irradiance(chain, r, e, &received);
  if (status != KI_STATUS_OK && status != KV_RP_INTERRUPTED) return status;
  vertex_update(*s, chain, *r, diffuse, e, received, delta, colour);
  return status;
}

bool kv_rp_same_plane(const KtFloat *a, const KtFloat *b) noexcept {
  for (int c = 0; c < 4; ++c)
    if (std::fabs(a[c] - b[c]) > 1e-6f) return false;
  return true;
}

KtStatus kv_rp_irradiance_over_planes(const KtRadiositySource *chain, KtRadiosityReceiver &r,
                                      const KtRadiosityVertexPlane *planes, size_t n, KtFloat out[3],
                                      KtNat32 *received) noexcept {
  double sum[3] = {0, 0, 0}, weight = 0;
  KtStatus status = KI_STATUS_OK;
  *received = 0;
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(r.normal, planes[i].plane, sizeof r.normal);
    if (!normalise(r.normal)) continue;
    set_offset(r);
    KtFloat got[3];
    KtNat32 any = 0;
    const KtStatus st = rp_irradiance(chain, &r, got, &any);
    if (st != KI_STATUS_OK && st != KV_RP_INTERRUPTED) return st;
    status |= st;
    *received |= any;
    const double w = n > 1 ? planes[i].area : 1.0;
    for (int c = 0; c < 3; ++c) sum[c] += w * got[c];
    weight += w;
  }
  for (int c = 0; c < 3; ++c) out[c] = weight > 0 ? static_cast<KtFloat>(sum[c] / weight) : 0.0f;
  return status;
}

extern "C" KI_API KtStatus kv_rp_vert_rad_planes(const KtRadiositySource *chain, KtRadiosityReceiver r, KtFloat diffuse,
                                                 KtVert vertex, const KtRadiosityVertexPlane *planes,
                                                 size_t n) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !vertex || !planes) return KI_STATUS_ERROR_BAD_ARGUMENT;
  r.point = kv_rp_field<KtFloat>(vertex, s->mesh.offsets.vert_world);
  KtFloat *delta = kv_rp_field<KtFloat>(vertex, s->mesh.offsets.vert_delta_rad);
  KtFloat *colour = kv_rp_field<KtFloat>(vertex, s->mesh.offsets.vert_colour);
  if (!r.point || !delta || !colour) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtFloat e[3];
  KtNat32 received = 0;
  const KtStatus status = kv_rp_irradiance_over_planes(chain, r, planes, n, e, &received);
  if (status != KI_STATUS_OK && status != KV_RP_INTERRUPTED) return status;
  vertex_update(*s, chain, r, diffuse, e, received, delta, colour);
  return status;
}

bool kv_rp_element_receiver(const KtRadiosityEntity *e, KtPoly p, KtRadiosityReceiver &r) noexcept {
  const KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !e || !p) return false;
  const KtRadiosityOffsets &o = s->mesh.offsets;
  r.point = kv_rp_field<KtFloat>(p, o.poly_centre);
  const KtFloat *pl = kv_rp_field<KtFloat>(p, o.poly_plane);
  if (!r.point || !pl) return false;
  KtVert v[3];
  bool smooth = (e->flags & KV_RP_ENT_SMOOTH) && corners_of(o, p, v) == 3;  // the corners only for their normals
  if (smooth) {
    r.normal[0] = r.normal[1] = r.normal[2] = 0;
    for (int k = 0; k < 3 && smooth; ++k)
      if (const KtFloat *vn = kv_rp_field<KtFloat>(v[k], o.vert_normal))
        for (int c = 0; c < 3; ++c) r.normal[c] += vn[c];
      else
        smooth = false;
    smooth = smooth && normalise(r.normal);
  }
  if (smooth) {
    set_offset(r);
  } else {
    std::memcpy(r.normal, pl, sizeof r.normal);
    r.plane_offset = pl[3];
  }
  return true;
}

namespace {

// Vertices to small indices, by open addressing in storage that is kept
// (a node per vertex costs more than the look-ups). Grows as it fills.
class VertexIndex {
 public:
  static constexpr KtNat32 kNone = ~KtNat32(0);
  // Empties it for about n vertices.
  void start(size_t n) {
    size_t want = 16;
    while (want < 2 * n) want *= 2;
    slots_.assign(want, Slot{nullptr, kNone});
    size_ = 0;
  }
  // v's index, given the next index when v is new (added true then).
  KtNat32 find_or_add(KtVert v, KtNat32 next, bool &added) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    Slot &slot = find(v);
    added = slot.index == kNone;
    if (added) slot = {v, next}, ++size_;
    return slot.index;
  }

 private:
  struct Slot {
    KtVert vertex;
    KtNat32 index;  // kNone when the slot is free
  };
  Slot &find(KtVert v) {
    const size_t mask = slots_.size() - 1;
    size_t h = (reinterpret_cast<uintptr_t>(v) >> 4) * 0x9E3779B97F4A7C15ull >> 20;
    for (;; ++h) {
      Slot &slot = slots_[h & mask];
      if (slot.index == kNone || slot.vertex == v) return slot;
    }
  }
  void grow() {
    std::vector<Slot> old(std::max<size_t>(16, 2 * slots_.size()), Slot{nullptr, kNone});
    old.swap(slots_);
    for (const Slot &slot : old)
      if (slot.index != kNone) find(slot.vertex) = slot;
  }
  std::vector<Slot> slots_;
  size_t size_ = 0;
};

// What an entity's vertex table is made from, one row per element in ring
// order: its corners, its plane (when it has one) and its area. Two equal
// lists give the same table.
struct ElementRow {
  KtVert v[3];
  KtFloat plane[4];
  KtFloat area;
  KtInt32 corners;  // 0 or 3; negative when the element has no plane
};
static_assert(sizeof(ElementRow) == 48, "rows are compared as bytes: no padding");

// An entity's vertices in element order, each with the distinct planes of
// its elements (in the order first met) and their summed areas. The table
// changes only when the mesh does, so each entity's is kept with the rows
// it was made from and rebuilt only when the entity's rows differ.
struct VertexPlanes {
  struct Plane {
    KtRadiosityVertexPlane plane;
    KtNat32 next;  // the vertex's next plane, or kNone
  };
  static constexpr KtNat32 kNone = VertexIndex::kNone;
  std::vector<ElementRow> rows;  // what the table below was made from
  std::vector<KtVert> order;
  std::vector<KtNat32> first;  // per vertex, into flat; one more at the end
  std::vector<KtRadiosityVertexPlane> flat;  // each vertex's planes in turn

  // Scratch of the build only.
  struct Build {
    std::vector<KtNat32> head, tail;  // per vertex: its first and last plane
    std::vector<Plane> planes;
    VertexIndex index;  // into order
  };

  static KtNat32 index_of(Build &b, std::vector<KtVert> &order, KtVert v) {
    bool added = false;
    const KtNat32 i = b.index.find_or_add(v, KtNat32(order.size()), added);
    if (added) order.push_back(v), b.head.push_back(kNone), b.tail.push_back(kNone);
    return i;
  }
  // The area goes to the last of the vertex's planes that matches.
  static void add(Build &b, KtNat32 i, const KtFloat pl[4], double area) {
    KtNat32 found = kNone;
    for (KtNat32 q = b.head[i]; q != kNone; q = b.planes[q].next)
      if (kv_rp_same_plane(b.planes[q].plane.plane, pl)) found = q;
    if (found == kNone) {
      found = KtNat32(b.planes.size());
      b.planes.push_back({{{pl[0], pl[1], pl[2], pl[3]}, 0}, kNone});
      (b.head[i] == kNone ? b.head[i] : b.planes[b.tail[i]].next) = found;
      b.tail[i] = found;
    }
    b.planes[found].plane.area += area;
  }
  // The table of rows (kept as this table's own).
  void build(Build &b) {
    order.clear(), b.head.clear(), b.tail.clear(), b.planes.clear();
    b.index.start(3 * rows.size());
    for (const ElementRow &row : rows)
      for (int k = 0; k < (row.corners < 0 ? -row.corners : row.corners); ++k) {
        const KtNat32 i = index_of(b, order, row.v[k]);
        if (row.corners > 0) add(b, i, row.plane, row.area);
      }
    first.clear(), flat.clear();
    for (size_t i = 0; i < order.size(); ++i) {
      first.push_back(KtNat32(flat.size()));
      for (KtNat32 q = b.head[i]; q != kNone; q = b.planes[q].next) flat.push_back(b.planes[q].plane);
    }
    first.push_back(KtNat32(flat.size()));
  }
};

// The rows of an entity's elements, into out.
void element_rows(const KtRadiosityOffsets &o, const KtRadiosityEntity *e, std::vector<ElementRow> &out) {
  out.clear();
  for (KtPoly p = e->elements; p; p = next_element(o, p, e->elements)) {
    ElementRow row{};
    const int n = corners_of(o, p, row.v);
    const KtFloat *pl = kv_rp_field<KtFloat>(p, o.poly_plane);
    const KtFloat *area = kv_rp_field<KtFloat>(p, o.poly_area);
    if (pl) std::memcpy(row.plane, pl, sizeof row.plane), row.area = area ? *area : 0;
    row.corners = pl ? n : -n;
    out.push_back(row);
  }
}

// Each entity's kept table, by entity. A freed entity's address may come
// back for another: its rows then differ and the table is rebuilt.
struct KeptTables {
  std::unordered_map<const KtRadiosityEntity *, VertexPlanes> by_entity;
  std::vector<ElementRow> rows;
  VertexPlanes::Build scratch;
  int busy = 0;
};

}  // namespace

// Vertex mode: every vertex once, in element order. A smooth entity's
// vertex takes its own normal; any other vertex the planes of its
// elements, evaluated once per plane and averaged by element area. Each
// vertex's irradiance goes to f; the shooting and the direct light share it.
KtStatus kv_rp_each_vertex_irradiance(KtRadiosityModuleState &s, const KtRadiositySource *chain, KtRadiosityEntity *e,
                                      KtRadiosityReceiver r, KtNat32 &count, KtNat32 interval,
                                      const KvRpVertexVisit &f) noexcept {
  const KtRadiosityOffsets &o = s.mesh.offsets;
  thread_local KeptTables kept;
  // Many entities come and go over a long run: the kept tables are dropped
  // together (when none is in use) once there are many.
  if (!kept.busy && kept.by_entity.size() > 256) kept.by_entity.clear();
  VertexPlanes own;  // only when a visit comes back here: built afresh
  VertexPlanes &t = kept.busy ? own : kept.by_entity[e];
  if (kept.busy) {
    element_rows(o, e, own.rows);
    VertexPlanes::Build b;
    own.build(b);
  } else {
    element_rows(o, e, kept.rows);
    if (kept.rows.size() != t.rows.size() || t.first.empty() ||
        std::memcmp(kept.rows.data(), t.rows.data(), kept.rows.size() * sizeof(ElementRow)) != 0) {
      t.rows.swap(kept.rows);
      t.build(kept.scratch);
    }
  }
  ++kept.busy;
  struct Release {
    int &busy;
    ~Release() { --busy; }
  } release{kept.busy};
  KtStatus status = KI_STATUS_OK;
  for (size_t i = 0; i < t.order.size(); ++i) {
    const KtVert v = t.order[i];
    r.point = kv_rp_field<KtFloat>(v, o.vert_world);
    KtFloat *delta = kv_rp_field<KtFloat>(v, o.vert_delta_rad);
    KtFloat *colour = kv_rp_field<KtFloat>(v, o.vert_colour);
    if (!r.point || !delta || !colour) continue;
    const KtFloat *vn = kv_rp_field<KtFloat>(v, o.vert_normal);
    const KtRadiosityVertexPlane own_plane = {{vn ? vn[0] : 0, vn ? vn[1] : 0, vn ? vn[2] : 0, 0}, 1};
    const bool smooth = (e->flags & KV_RP_ENT_SMOOTH) && vn;
    KtFloat ev[3];
    KtNat32 received = 0;
    KtStatus st;
    if (smooth)
      st = kv_rp_irradiance_over_planes(chain, r, &own_plane, 1, ev, &received);
    else
      st = kv_rp_irradiance_over_planes(chain, r, t.flat.data() + t.first[i], t.first[i + 1] - t.first[i], ev,
                                        &received);
    if (st != KI_STATUS_OK && st != KV_RP_INTERRUPTED) return st;
    status |= st;
    f(r, ev, received, delta, colour);
    if (interval && ++count >= interval) count = 0, status |= kv_rp_check_interrupt();
  }
  return status;
}

KtStatus kv_rp_each_element_irradiance(KtRadiosityModuleState &s, const KtRadiositySource *chain, KtRadiosityEntity *e,
                                       KtRadiosityReceiver r, const KvRpElementVisit &f) noexcept {
  const KtRadiosityOffsets &o = s.mesh.offsets;
  KtStatus status = KI_STATUS_OK;
  for (KtPoly p = e->elements; p; p = next_element(o, p, e->elements)) {
    if (!kv_rp_element_receiver(e, p, r)) continue;
    KtFloat ev[3] = {};
    KtNat32 received = 0;
    const KtStatus st = rp_irradiance(chain, &r, ev, &received);
    if (st != KI_STATUS_OK && st != KV_RP_INTERRUPTED) return st;
    status |= st;
    KtVert v[3];
    f(ev, received, v, corners_of(o, p, v));
  }
  return status;
}

namespace {

KtStatus vertex_receivers(KtRadiosityModuleState &s, const KtRadiositySource *chain, KtRadiosityEntity *e,
                          KtFloat diffuse, KtRadiosityReceiver r, KtNat32 &count, KtNat32 interval) noexcept {
  return kv_rp_each_vertex_irradiance(s, chain, e, r, count, interval,
                                      [&](const KtRadiosityReceiver &at, const KtFloat ev[3], KtNat32 received,
                                          KtFloat *delta, KtFloat *colour) {
                                        vertex_update(s, chain, at, diffuse, ev, received, delta, colour);
                                      });
}

// Mesh-point mode: every element's centre, the accumulator started afresh.
KtStatus element_receivers(KtRadiosityModuleState &s, const KtRadiositySource *chain, KtRadiosityEntity *e,
                           KtFloat diffuse, KtRadiosityReceiver r, KtNat32 &count, KtNat32 interval) noexcept {
  KtRadiosityMeshState &m = s.mesh;
  const KtRadiosityOffsets &o = m.offsets;
  if (m.accumulator) std::memset(m.accumulator, 0, sizeof(KtFloat[3]) * m.accumulator_capacity);
  m.accumulator_last = -1;
  for (KtPoly p = e->elements; p; p = next_element(o, p, e->elements)) {
    KtVert v[3];
    const int n = corners_of(o, p, v);
    for (int k = 0; k < n; ++k)
      if (KtNat32 *vi = kv_rp_field<KtNat32>(v[k], o.vert_vrad_index)) *vi = 0;
  }
  KtStatus status = KI_STATUS_OK;
  for (KtPoly p = e->elements; p; p = next_element(o, p, e->elements)) {
    KtNat32 *own = kv_rp_field<KtNat32>(p, o.poly_prad_index);
    if (!own || !fresh_entry(m, own)) return KI_STATUS_FATAL_NO_MEMORY;
    if (!kv_rp_element_receiver(e, p, r)) continue;
    const KtStatus st = kv_rp_midpt_rad(chain, &r, diffuse, p);
    if (st != KI_STATUS_OK && st != KV_RP_INTERRUPTED) return st;
    status |= st;
    if (++count >= interval) count = 0, status |= kv_rp_check_interrupt();
  }
  return status;
}

// After a patch's shot: its bounce count, an overshoot to take back, the no-bounce mark.
void end_of_shot(KtRadiosityModuleState &s, const KtRadiositySource *first, const KtRadiosityEnergySums &sums,
                 KtFloat energy) noexcept {
  if (!first || first->kind != KI_RP_SOURCE_PATCH) return;
  const auto *d = static_cast<const KtRadiosityPatchSourceData *>(first->data);
  KtRadiosityPatch *p = d->patch;
  if (!p) return;
  const bool nothing = sums.received_bouncing == 0 && sums.received_other == 0;
  bool mark = nothing;
  if (s.max_bounces > 0) {
    KtNat32 bounces = (p->flags >> 8) & 0xFF;
    if (bounces < 255) ++bounces;
    p->flags = (p->flags & ~0xFF00u) | (bounces << 8);
    mark = bounces >= s.max_bounces || nothing;
  }
  if (s.overshoot_tolerance > 0 && energy != 0 &&
      (sums.received_bouncing + sums.received_other) / energy > s.overshoot_tolerance) {
    s.sources.reshoot_patch = p;
    std::memcpy(s.sources.reshoot_colour, d->colour, sizeof s.sources.reshoot_colour);
    mark = true;
  } else {
    s.sources.reshoot_patch = nullptr;
  }
  if (mark && !(p->flags & KV_RP_PAT_NOT_BOUNCING)) {
    p->flags |= KV_RP_PAT_NOT_BOUNCING;
    if (s.bouncing_patch_count) --s.bouncing_patch_count;
  }
}

KtNat32 entity_position(const KtRadiosityModuleState &s, const KtRadiosityEntity *e) noexcept {
  KtNat32 i = 0;
  for (const KtRadiosityEntity *x = s.mesh.entity_list; x && x != e; x = x->next) ++i;
  return i;
}

// Whether the refinement runs after each entity of a step: the governing
// refinement (the global one when it sets the criterion, else the default)
// decides, unless the primitives' own refinements all say otherwise.
bool adaptive_meshing(const KtRadiosityModuleState &s) noexcept {
  const KtRadiosityRefinement *g = s.global_refinement && kv_rp_crit_set(s.global_refinement, KI_RP_CRIT_ADAP_MESHING)
                                       ? s.global_refinement
                                       : s.default_refinement;
  const bool on = g && (g->bits & KV_RP_ADAPTIVE);
  if (!s.per_prim_refinements) return on;
  bool all_off = s.mesh.entity_list != nullptr, some_on = false;
  for (const KtRadiosityEntity *e = s.mesh.entity_list; e; e = e->next) {
    const KtRadiosityRefinement *r = KiPrimitiveGetRadiosityRefinement(e->source_primitive);
    const bool own = r && kv_rp_crit_set(r, KI_RP_CRIT_ADAP_MESHING);
    if (own && (r->bits & KV_RP_ADAPTIVE)) some_on = true;
    if (!own || (r->bits & KV_RP_ADAPTIVE)) all_off = false;
  }
  return on ? !all_off : some_on;
}

// A run's step progress: each step is sub-process 4 ("Radiosity - Single
// Solution Step") weighted by its entry of the run's sub-progress list, or,
// in a converging run, sub-process 5 ("Radiosity - Converging") begun once.
// With a list of more entries the parent holds the run and each step
// reports its own 0..100; alone, a step's values are cumulative over the
// run from the resume offset.
struct LoopProgress {
  KtRadiosityProgressEntry *node = nullptr;  // the list's entry of the next step
  bool converging = false;                   // a 0x60007 run not converged at entry
  bool converging_begun = false;
  bool step_began = false;  // process 4 was begun by this step
  KtDouble w = 1;           // the step's weight
  KtDouble last = 0;        // the value last reported
};

KtStatus loop_report(KtRadiosityModuleState &s, LoopProgress &lp, KtNat32 process, KtDouble v) noexcept {
  const bool active = s.progress_list_active;
  lp.last = active ? v : v * lp.w + s.progress_offset;
  return kv_rp_progress(process, lp.last, s.progress_offset, active ? 0 : 1);
}

KtStatus rp_loop_prgrs_begin(KtRadiosityModuleState &s, LoopProgress &lp) noexcept {
  const bool active = s.progress_list_active;
  lp.w = 1, lp.step_began = false;
  KtRadiosityProgressEntry *e = lp.node;
  KtStatus st = KI_STATUS_OK;
  if (e && e->kind == kConverging) {
    if (lp.converging_begun) return KI_STATUS_OK;
    lp.converging_begun = true;
    st |= kv_rp_prgrs_begin(kConverging, active ? 0 : 1);
    if (active) st |= kv_rp_prgrs_weight(kConverging, e->weight);
    lp.w = e->weight;
    if (active || !s.interrupted_kind) st |= loop_report(s, lp, kConverging, 0);
    return st;
  }
  st |= kv_rp_prgrs_begin(kSingleStep, active ? 0 : 1);
  lp.step_began = true;
  if (e) lp.w = e->weight;
  if (active) {
    if (e) st |= kv_rp_prgrs_weight(kSingleStep, e->weight), lp.node = e->next;
    st |= loop_report(s, lp, kSingleStep, 0);
  } else if (!s.interrupted_kind) {
    st |= loop_report(s, lp, kSingleStep, 0);
  }
  return st;
}

// A converging run ends process 5 when a step was interrupted or the loop
// converged; a step that began process 4 ends it (one a converging run
// began for a primary too, so that no process is left open).
KtStatus rp_loop_prgrs_end(KtRadiosityModuleState &s, LoopProgress &lp, bool interrupted) noexcept {
  const KtNat32 flag = s.progress_list_active ? 0 : 1;
  KtStatus st = KI_STATUS_OK;
  if (lp.step_began) st |= kv_rp_prgrs_end(kSingleStep, flag);
  if (lp.converging && lp.converging_begun && (interrupted || s.loop_converged)) st |= kv_rp_prgrs_end(kConverging, flag);
  return st;
}

}  // namespace

extern "C" KI_API KtStatus kv_ra_iterate(KtNat32 kind, KtRadiosityProgressEntry *list) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtRadiositySources &src = s->sources;
  if (!src.primary_count) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!s->daisy_installed) s->check_interrupt = KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT);
  const bool refining = adaptive_meshing(*s);
  long long budget = s->num_primaries;
  const KtNat32 saved_per_step = s->sources_per_step;
  KtRadiosityEntity *start = s->mesh.entity_list;
  s->loop_converged = 0;
  if (src.pending) {
    start = static_cast<KtRadiosityEntity *>(s->pending_entity);
  } else if (kind == KI_EXECUTE_RADIOSITY_PRE_HYBRID) {
    s->loop_converged = budget < 1;
  } else if (kind == KI_EXECUTE_RADIOSITY_SECONDARY) {
    s->loop_converged = s->iterations_done != 0 &&
                        (s->convergence_target <= s->percent_done || rp_converged_by_time(s));
  } else if (kind == KI_EXECUTE_RADIOSITY_ONE_PRIMARY) {
    const KtNat32 n = kv_rp_its_for_one_primary(src.cursor);
    s->sources_per_step = n ? n : 1;
    budget = src.cursor ? n : 0;
    s->loop_converged = budget < 1;
    kind = KI_EXECUTE_RADIOSITY_PRE_HYBRID;
  }
  const KtNat32 entities = s->mesh.entity_count ? s->mesh.entity_count : 1;
  const double scale = 100.0 / entities;
  LoopProgress lp;
  lp.node = list;
  // The build meshed the scene already: its entry is reported done.
  if (lp.node && lp.node->kind == kMeshing) {
    const KtNat32 flag = s->progress_list_active ? 0 : 1;
    KtStatus st = kv_rp_prgrs_begin(kMeshing, flag);
    if (s->progress_list_active) st |= kv_rp_prgrs_weight(kMeshing, lp.node->weight);
    st |= kv_rp_progress(kMeshing, 100, s->progress_offset, flag);
    st |= kv_rp_prgrs_end(kMeshing, flag);
    if (KI_FAILED(st)) return st;
    lp.node = lp.node->next;
  }
  const KtFloat percent_at_entry = s->percent_done;
  lp.converging = kind == KI_EXECUTE_RADIOSITY_SECONDARY && !s->loop_converged &&
                  s->convergence_target > percent_at_entry;
  const double converging_scale = lp.converging ? 100.0 / (s->convergence_target - percent_at_entry) : 0;
  KtStatus status = KI_STATUS_OK;
  KtNat32 since_check = 0;
  const uint64_t shot_limit = uint64_t{KV_RP_SHOTS_PER_PATCH} * std::max<KtNat32>(s->bouncing_patch_count, 1);
  uint64_t shots = 0;  // of this run
  bool limited = false;
  while (!s->loop_converged && !(status & KV_RP_INTERRUPTED) && !KI_FAILED(status) && !s->mesh.kv_ra_gv_mem_out) {
    KtRadiositySource *chain = src.pending;
    if (!chain) kv_ra_get_next_source(&chain, kind, budget > 0 ? static_cast<KtNat32>(budget) : 0);
    if (!chain) {
      src.pending = nullptr, s->pending_entity = nullptr, s->pending_energy = {};
      s->loop_converged = 1;
      break;
    }
    const bool was_pending = src.pending != nullptr;
    KtStatus step = rp_loop_prgrs_begin(*s, lp);
    if (step != KI_STATUS_OK && step != KV_RP_INTERRUPTED) {
      if (!was_pending) kv_ra_delete_source(chain);
      return step;
    }
    KtNat32 n = 0;
    for (const KtRadiositySource *x = chain; x; x = x->next) ++n;
    const KtNat32 interval = std::max<KtNat32>(10, static_cast<KtNat32>(5.0 * s->interrupt_interval / n));
    KtRadiosityEnergySums sums = was_pending ? s->pending_energy : KtRadiosityEnergySums{};
    const KtFloat energy = kv_rp_source_unshot(chain);
    s->state = kShooting;
    s->max_radiosity_valid = 0;
    KtRadiosityEntity *e = was_pending ? start : s->mesh.entity_list;
    KtNat32 done = was_pending ? entity_position(*s, e) : 0;
    KtContents contents = nullptr;
    const void *material = nullptr;
    KtFloat diffuse = 1.0f;
    bool first_entity = true;
    kv_rp_rows_begin(*s, chain);
    const struct RowsEnd {
      KtRadiosityModuleState &s;
      ~RowsEnd() { kv_rp_rows_end(s); }
    } rows_end{*s};
    for (; e && !(step & KV_RP_INTERRUPTED); e = e->next) {
      KtStatus st = kv_rp_ref_merge(e, KiPrimitiveGetRadiosityRefinement(e->source_primitive), 1);
      if (KI_FAILED(st)) return st;
      const bool receives = !s->effective_refinement || (s->effective_refinement->bits & KV_RP_RECEIVE);
      if (receives && e->mesh_primitive) {
        if (KiPrimitiveGetContents(e->mesh_primitive) != contents) {
          kv_ra_prim_get_offset(&s->mesh, e->mesh_primitive);
          contents = KiPrimitiveGetContents(e->mesh_primitive);
        }
        if (first_entity || e->material != material) diffuse = diffuse_of(e->mesh_primitive);
        material = e->material, first_entity = false;
        if (diffuse < 1e-6f) continue;  // skipped without accounting
        KtRadiosityReceiver r{};
        const KtPrim owner = e->source_primitive ? e->source_primitive : e->mesh_primitive;
        r.receives_shadows = (KiPrimitiveGetFlags(owner) & KI_PRIM_FLAG_NO_SHADOW_RECEIVE) ? 0 : 1;
        r.primitive = e->mesh_primitive;
        st = s->mesh_points ? element_receivers(*s, chain, e, diffuse, r, since_check, interval)
                            : vertex_receivers(*s, chain, e, diffuse, r, since_check, interval);
        if (st & ~KV_RP_INTERRUPTED) return st;  // 64 alone is the interrupt: the entity still finishes
        if (st) step |= KV_RP_INTERRUPTED;
        if (refining) {
          st = s->mesh_points ? kv_rp_mp_refine_mesh(e, chain) : kv_rp_refine_mesh(e, chain);
          if (st & ~KV_RP_INTERRUPTED) return st;
          if (st) step |= KV_RP_INTERRUPTED;
        }
        st = kv_rp_update_unshot(e, diffuse, &sums);
        if (st != KI_STATUS_OK) return st;
        if (s->mesh_points) {
          // Each vertex once: every corner holds an accumulator index of its
          // own from this shot (its element pass, or the refinement's
          // midpoints), so a vertex is known by its index.
          const KtRadiosityOffsets &o = s->mesh.offsets;
          thread_local std::vector<uint64_t> seen;
          seen.assign((s->mesh.accumulator_capacity + 63) / 64, 0);
          for (KtPoly p = e->elements; p; p = next_element(o, p, e->elements)) {
            KtVert v[3];
            const int k = corners_of(o, p, v);
            for (int j = 0; j < k; ++j) {
              const KtNat32 *vi = kv_rp_field<KtNat32>(v[j], o.vert_vrad_index);
              KtFloat *colour = kv_rp_field<KtFloat>(v[j], o.vert_colour);
              if (!vi || !*vi || !colour) continue;
              assert(*vi < s->mesh.accumulator_capacity);  // given by this shot's element pass
              uint64_t &word = seen[*vi / 64];
              const uint64_t bit = uint64_t{1} << (*vi % 64);
              if (word & bit) continue;
              word |= bit;
              for (int c = 0; c < 3; ++c) colour[c] += s->mesh.accumulator[*vi][c];
            }
          }
        }
      }
      s->shot_fraction += static_cast<KtFloat>(n) / entities;
      ++done;
      if (!lp.converging) {
        st = loop_report(*s, lp, kSingleStep, done * scale);
        if (st == KV_RP_INTERRUPTED) step |= KV_RP_INTERRUPTED;
        else if (KI_FAILED(st)) return st;
      }
    }
    s->state = kBuilt;
    if ((step & KV_RP_INTERRUPTED) && e) {  // entities remain: the step waits
      s->pending_entity = e;
      src.pending = chain;
      s->pending_energy = sums;
      status |= KV_RP_INTERRUPTED;
    } else {
      if (was_pending) src.pending = nullptr, s->pending_entity = nullptr, s->pending_energy = {};
      for (const KtRadiositySource *x = chain; x; x = x->next) --budget, ++s->iterations_done, ++shots;
      s->shot_fraction = 0;
      end_of_shot(*s, chain, sums, energy);
      s->last_sums = sums, s->last_step_energy = energy;
      kv_ra_delete_source(chain);
      const KtStatus st = kv_rp_eval_percent_done(energy, &sums);
      if (st != KI_STATUS_OK) return st;
      if (lp.converging && lp.converging_begun) {
        const KtDouble v = std::min(100.0, std::max(0.0, (s->percent_done - percent_at_entry) * converging_scale));
        const KtStatus reported = loop_report(*s, lp, kConverging, v);
        if (reported == KV_RP_INTERRUPTED) step |= KV_RP_INTERRUPTED;
        else if (KI_FAILED(reported)) return reported;
      }
      if (s->percent_done > 99.99999f) {
        s->loop_converged = 1, s->percent_done = 100;
      } else if (kind == KI_EXECUTE_RADIOSITY_ONE_PRIMARY) {
        s->loop_converged = 1;
      } else if (kind == KI_EXECUTE_RADIOSITY_PRE_HYBRID) {
        s->loop_converged = budget < 1;
      } else if (kind == KI_EXECUTE_RADIOSITY_SECONDARY) {
        s->loop_converged = s->convergence_target <= s->percent_done || rp_converged_by_time(s);
        if (!s->loop_converged && shots >= shot_limit) s->loop_converged = 1, limited = true;
      }
      if (step & KV_RP_INTERRUPTED) status |= KV_RP_INTERRUPTED;
      status |= kv_rp_check_interrupt();
    }
    const KtStatus end = rp_loop_prgrs_end(*s, lp, (status | step) & KV_RP_INTERRUPTED);
    if (KI_FAILED(end)) return end;
  }
  s->sources_per_step = saved_per_step;
  if (limited) {  // what is left to bounce stays in the patches for a later run
    kv_rp_diagnostic(KI_SEVERITY_WARNING, KV_RP_MSG_NOT_CONVERGED,
                     {kv_cell_double(double(shots)), kv_cell_double(s->percent_done)});
    status |= KI_STATUS_RADIOSITY_NOT_CONVERGED;
  }
  if (status & KV_RP_INTERRUPTED) {
    s->interrupted_kind = kind;
    if (s->progress_list_active) s->progress_offset += lp.last * lp.w;
    else if (lp.last != 0) s->progress_offset = lp.last;
  } else {
    s->interrupted_kind = 0, s->progress_offset = 0;
  }
  return status;
}

// The loop's counters at module start and end.
KtStatus kv_ra_init_loop() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  s->loop_converged = 0, s->iterations_done = 0, s->shot_fraction = 0, s->num_primaries = 10;
  kv_rp_rows_drop(*s);
  s->row_budget = KV_RP_ROW_BUDGET;
  return KI_STATUS_OK;
}
KtStatus kv_ra_term_loop() noexcept { return kv_ra_init_loop(); }

KtStatus kv_ra_reset_loop(KtNat32 kind) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  s->iterations_done = 0, s->shot_fraction = 0, s->loop_converged = 0;
  s->pending_entity = nullptr, s->pending_energy = {};
  kv_rp_rows_drop(*s);  // the patches may go with the reset
  if (s->sources.pending) kv_ra_delete_source(s->sources.pending);
  s->sources.pending = nullptr;
  if (kind == KI_EXECUTE_RADIOSITY_RESET || kind == KI_EXECUTE_RADIOSITY_RESET_SOFT) s->num_primaries = 10;
  return KI_STATUS_OK;
}
