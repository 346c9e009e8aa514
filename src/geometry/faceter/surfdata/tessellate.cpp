/*
** Tessellation of a subdivided surface data: the quad tree's polygons,
** as lists of surface vertices, handed to one polygon call-back, which
** skips repeated points, makes each output vertex once (through its
** sharing link, so coincident vertices of seams and neighbours give
** companion outputs), emits the polygon in normal or reflected order and,
** when data is retained for edge sharing, marks the polygons along the
** trimming boundary.
**
** Each context (main record or worker copy) has its own index buffer and
** state; the generators touch only the tessellating thread's context.
** An output vertex, polygon or buffer that cannot be had stops the
** faceting with the memory-failure state; nothing after it is emitted.
*/
#include <algorithm>
#include <new>

#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/faceter_silhouette.h"
#include "ki/faceter_tile.h"
#include "ki/faceter_vertices.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kCapacity = 50;
constexpr KtNat16 kBoundaryPoint = KV_FA_VERTEX_GIVEN;  // the point came from a trimming curve
constexpr KtNat32 kPolyMany = 0x200u, kPolyOneBoundary = 0x60u, kPolyBoundary = 0x20u, kPolyAllBoundary = 0x100u;

KtSurfaceData *root_of(KtFacetContext *c) noexcept {
  return c && c->surface.tesselating ? c->surface.tesselating->root : nullptr;
}

bool repeats(const KtFacetContext *c, const KtSurfaceVertex *a, const KtSurfaceVertex *b) noexcept {
  return kv_fa_points_coincide(a->point, b->point, c->surface.point_tolerance);
}

KtVert create(KtFacetData *fd, KtSurfaceVertex *v, KtVert companion) noexcept {
  const KtNat32 need = fd->flags;
  return KvFacetDataCreateVertex(fd, 0, v, v->point, need & KV_FA_NEEDS_NORMALS ? v->normal : nullptr,
                                 need & KV_FA_NEEDS_DERIVATIVES ? v->du : nullptr,
                                 need & KV_FA_NEEDS_DERIVATIVES ? v->dv : nullptr,
                                 need & KV_FA_SCREEN_GIVEN ? v->projected : nullptr, companion);
}

// The output vertex of v, made on first use; false when none could be made.
bool output_of(KtFacetData *fd, KtSurfaceVertex *v) noexcept {
  if (v->output) return true;
  KtSurfaceVertex *s = v->shared;
  if (s && s != v) {
    if (!s->output) {
      s->output = create(fd, s, nullptr);
      if (!s->output) return false;
      KvFacetDataAddVertexToPrimitive(fd, s->point, s->output);
    }
    v->output = create(fd, v, s->output);
  } else {
    v->output = create(fd, v, nullptr);
  }
  return v->output != nullptr;
}

void ran_out(KtFacetData *fd) noexcept { fd->state |= KV_FA_STATE_STOP | KV_FA_STATE_MEMORY; }

// The array positions to emit, in order, for the normal or reflected form.
KtInt32 order(KtFacetContext *c, KtInt32 n, KtSurfaceVertex **v, bool reflected, KtInt32 *out) noexcept {
  if (n == 1) {
    out[0] = 0;
    return 1;
  }
  KtInt32 m = 0;
  if (!reflected) {
    KtInt32 i = 0;
    while (i < n - 1 && repeats(c, v[i], v[n - 1])) ++i;
    out[m++] = i;
    if (i == n - 1) return m;
    for (KtInt32 k = i + 1; k < n; ++k)
      if (!repeats(c, v[k], v[k - 1])) out[m++] = k;
  } else {
    KtInt32 k = n - 1;
    while (k > 0 && repeats(c, v[k], v[0])) --k;
    out[m++] = k;
    if (k == 0) return m;
    for (KtInt32 i = k - 1; i >= 0; --i)
      if (!repeats(c, v[i], v[i + 1])) out[m++] = i;
  }
  return m;
}

void set_edge_polygon(KtSurfaceVertex *v, KtPoly p, bool always) noexcept {
  if (always || !v->edge_polygon) v->edge_polygon = p;
}

void add_poly_flags(KtFacetData *fd, KtPoly p, KtNat32 bits) noexcept {
  KtData cell{};
  if (KiPolygonGetProperty(fd->output, p, KI_PROP_POLY_FLAGS, &cell) != KI_STATUS_OK || !cell.value.ptr) return;
  KtNat32 flags = *static_cast<const KtNat32 *>(cell.value.ptr) | bits;
  cell.value.ptr = &flags;
  KiPolygonSetProperty(fd->output, p, KI_PROP_POLY_FLAGS, &cell);
}

// The boundary marks of the retaining forms; k the boundary vertices' positions.
void mark(KtFacetData *fd, KtPoly p, KtInt32 n, KtSurfaceVertex **v, KtInt32 emitted, const KtNat32 *k, KtNat32 j,
          bool reflected) noexcept {
  if (emitted > 3) add_poly_flags(fd, p, kPolyMany);
  if (emitted < 3 || j == 0) return;
  if (j == 1) {
    add_poly_flags(fd, p, kPolyOneBoundary);
    return;
  }
  const auto edge_mark = [&](KtNat32 i) { return (v[k[i]]->flags & KV_FA_VERTEX_FACE_EDGE) != 0; };
  if (j == 2) {
    if (!reflected) set_edge_polygon(v[k[1] == k[0] + 1 ? k[0] : k[1]], p, false);
    else set_edge_polygon(v[k[0] == k[1] + 1 ? k[1] : k[0]], p, false);
  } else if (j == 3 && n == 3) {
    bool any = false;
    static constexpr KtNat32 kNormalPairs[3][2] = {{0, 2}, {1, 0}, {2, 1}};
    static constexpr KtNat32 kReflectedPairs[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    const auto &pairs = reflected ? kReflectedPairs : kNormalPairs;
    for (const auto &pair : pairs) {
      if (!edge_mark(pair[0])) continue;
      set_edge_polygon(v[k[pair[0]]], p, true);
      set_edge_polygon(v[k[pair[1]]], p, true);
      any = true;
      if (reflected) break;  // only the first that applies
    }
    if (!any) {
      add_poly_flags(fd, p, kPolyAllBoundary);
      for (KtNat32 i = 0; i < 3; ++i) set_edge_polygon(v[k[i]], p, false);
    }
  } else {
    for (KtNat32 i = 0; i < j; ++i) set_edge_polygon(v[k[i]], p, false);
  }
  add_poly_flags(fd, p, kPolyBoundary);
}

void generate(KtInt32 n, KtSurfaceVertex **v, KtFacetContext *c, bool reflected, bool retain) noexcept {
  KtSurfaceData *root = root_of(c);
  if (!root || n < 1 || !v || kv_fa_sd_stopped(root)) return;
  KtFacetData *fd = &root->facet_data;
  kv_fa_surface_state &s = c->surface;
  if (KtNat32(n) > s.capacity || !s.index_buffer) {  // grown to n + 1
    auto *grown = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32) * (KtNat32(n) + 1)));
    if (!grown) return ran_out(fd);
    KiDeallocate(s.index_buffer);
    s.index_buffer = grown;
    s.capacity = KtNat32(n) + 1;
  }
  KtInt32 *at = reinterpret_cast<KtInt32 *>(s.index_buffer);  // the emission order first
  const KtInt32 m = order(c, n, v, reflected, at);
  for (KtInt32 i = 0; i < m; ++i)
    if (!output_of(fd, v[at[i]])) return ran_out(fd);
  KtPoly p = KvFacetDataBeginPoly(fd, v[at[0]]->point, v[at[0]]->output);
  if (!p) {
    if (!(fd->state & KV_FA_STATE_STOP)) ran_out(fd);
    return;
  }
  for (KtInt32 i = 1; i < m; ++i) KvFacetDataAddVertex(fd, v[at[i]]->point, v[at[i]]->output);
  KvFacetDataEndPoly(fd);
  if (!retain) return;
  // The boundary vertices' positions, in emission order, over the order list.
  KtNat32 j = 0;
  for (KtInt32 i = 0; i < m; ++i)
    if (v[at[i]]->flags & kBoundaryPoint) s.index_buffer[j++] = KtNat32(at[i]);
  if (kv_fa_sd_stopped(root)) return;
  mark(fd, p, n, v, m, s.index_buffer, j, reflected);
}

void emit(KtInt32 n, void **points, void *context) noexcept {
  auto *c = static_cast<KtFacetContext *>(context);
  if (!c || !c->surface.polygon || n < 1) return;
  KtSurfaceVertex *local[16];
  KtSurfaceVertex **v = n <= 16 ? local : static_cast<KtSurfaceVertex **>(KiAllocate(sizeof(void *) * KtNat32(n)));
  if (!v) {
    if (KtSurfaceData *root = root_of(c)) ran_out(&root->facet_data);
    return;
  }
  for (KtInt32 i = 0; i < n; ++i) v[i] = static_cast<KtSurfaceVertex *>(points[i]);
  c->surface.polygon(n, v, c);
  if (v != local) KiDeallocate(v);
}

KtInt32 at_silhouette(void *vertex) noexcept {
  return KvSurfaceVertexIsAtSilhouette(static_cast<KtSurfaceVertex *>(vertex));
}

// The trimmed tree's tiles and coves hand their polygons here.
void emit_trimmed(KtInt32 n, KtSurfaceVertex **v, KtInt32) noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (c && c->surface.polygon && n > 0) c->surface.polygon(n, v, c);
}

}  // namespace

void generate_normal_polygon(KtInt32 n, KtSurfaceVertex **v, KtFacetContext *c) noexcept {
  generate(n, v, c, false, false);
}
void generate_reflected_polygon(KtInt32 n, KtSurfaceVertex **v, KtFacetContext *c) noexcept {
  generate(n, v, c, true, false);
}
void generate_normal_polygon_ret(KtInt32 n, KtSurfaceVertex **v, KtFacetContext *c) noexcept {
  generate(n, v, c, false, true);
}
void generate_reflected_polygon_ret(KtInt32 n, KtSurfaceVertex **v, KtFacetContext *c) noexcept {
  generate(n, v, c, true, true);
}

KtStatus KvSurfaceDataTesselate(KtSurfaceData *sd) noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!sd || !sd->root || !c) return KI_STATUS_BAD_ARGUMENT;
  KtSurfaceData *root = sd->root;
  c->surface.tesselating = sd;
  c->surface.facet_data = &root->facet_data;
  c->surface.point_tolerance = KvGetFacetTolerance(0);
  const bool reflected = !(root->second_flags & KV_FA_SD_MIRRORED) != !(root->second_flags & KV_FA_SD_REVERSED);
  const bool retain = KvRetainDataForEdgeSharing() != 0;
  c->surface.polygon = reflected ? (retain ? generate_reflected_polygon_ret : generate_reflected_polygon)
                                 : (retain ? generate_normal_polygon_ret : generate_normal_polygon);
  const KtInt32 method = sd->flags & KV_FA_SD_TESS_3 ? 3 : sd->flags & KV_FA_SD_TESS_4 ? 4 : 0;
  if (!sd->quad_root) return KI_STATUS_OK;
  const bool silhouettes = kv_fa_sd_silhouettes(sd);
  if (kv_fa_sd_face_loops(sd))
    return KvTileAndCoveSurface(sd->quad_root, method, KvSegmentVertexInterpolate, 0, emit_trimmed,
                                silhouettes ? at_silhouette : nullptr);
  if (silhouettes) return KvTesselateSilhouetteQuadRoot(sd->quad_root, method, c->surface.polygon);
  KvTesselateQuad(sd->quad_root, method, emit);
  return KI_STATUS_OK;
}

KtStatus KvInitialiseTesselate() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!c || c->surface.index_buffer) return KI_STATUS_BAD_ARGUMENT;
  return KvThreadInitialiseTesselate(c);
}

KtStatus KvTerminateTesselate() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!c || !c->surface.index_buffer) return KI_STATUS_BAD_ARGUMENT;
  return KvThreadTerminateTesselate(c);
}

KtStatus KvThreadInitialiseTesselate(KtFacetContext *thread) noexcept {
  if (!thread) return KI_STATUS_BAD_ARGUMENT;
  thread->surface.index_buffer = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32) * kCapacity));
  thread->surface.capacity = thread->surface.index_buffer ? kCapacity : 0;
  return thread->surface.index_buffer ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus KvThreadTerminateTesselate(KtFacetContext *thread) noexcept {
  if (!thread) return KI_STATUS_BAD_ARGUMENT;
  KiDeallocate(thread->surface.index_buffer);
  thread->surface.index_buffer = nullptr;
  thread->surface.capacity = 0;
  return KI_STATUS_OK;
}
