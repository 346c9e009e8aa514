/*
** Faceting one face of a surface primitive: its surface data set up,
** subdivided (a face cut at discontinuities piece by piece, the pieces'
** trees linked as neighbours, aligned until no split is left to make and
** their common edges and corners shared, so the pieces meet without
** cracks), tessellated into the facet data's primitive and cleaned.
**
** A trimmed face cut into sub-faces gets every sub-face's boundary
** segments first; the points where its loops cross from one sub-face into
** the next are then shared, so the cut lines leave no crack.
**
** Each context (main record or worker copy) has its own record, so
** threads facet faces at once.
*/
#include <new>
#include <utility>
#include <vector>

#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/faceter_boundary.h"
#include "ki/faceter_tile.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kPieceOutside = 0x100000u;  // a sub-face's surface outside the trimmed region

bool failed(const KtSurfaceData *sd) noexcept { return sd->facet_data.state & KV_FA_STATE_STOP; }

// A boundary or tessellation status into the state word: memory and
// interrupts fail the faceting, any other failure is a loss only.
void map_status(KtSurfaceData *sd, KtStatus s) noexcept {
  if (!(s & 0x2u)) return;
  KtNat32 &state = sd->facet_data.state;
  if (s & 0x4u) state |= KV_FA_STATE_STOP | KV_FA_STATE_MEMORY;
  else if (s & 0x40u) state |= KV_FA_STATE_STOP | KV_FA_STATE_INTERRUPTED;
  else state |= KV_FA_STATE_INIT_FAILED;
}

bool same_uv(const KtSegment *a, const KtSegment *b) noexcept {
  const KtDouble t = kv_fa_precision(1);
  return kv_fa_close_to(a->x, b->x, t) && kv_fa_close_to(a->y, b->y, t);
}
void share_segments(KtSegment *a, KtSegment *b) noexcept {
  if (a && b && a != b && same_uv(a, b)) KvSegmentVertexShare(a, b);
}

// Where consecutive face edges of a loop meet in two sub-faces, each made
// its own point: the two become one vertex. An edge that starts and ends
// at one point hands the meeting point on.
void share_loop_ends(KtFaceLoop *loop) noexcept {
  KtFaceEdge *first = kv_get_first_face_edge(loop), *last = kv_get_last_face_edge(loop);
  if (!first || first == last) return;
  std::vector<std::pair<KtSegment *, KtSegment *>> ends;
  try {
    long n = 0;
    for (KtFaceEdge *e = first; e && n < kKvSfMaxWalk; e = e == last ? nullptr : kv_get_next_face_edge(e), ++n) {
      KtSegment *a = nullptr, *b = nullptr;
      face_edge_get_segments(e, 0, 0, &a, &b);  // the records in the edge's own order
      if (a && b) ends.emplace_back(a, b);
    }
  } catch (const std::bad_alloc &) {
    kv_fa_mem_error();
    return;
  }
  if (ends.size() < 2) return;
  KtSegment *meeting = ends[0].second;
  for (size_t i = 1; i < ends.size(); ++i) {
    share_segments(meeting, ends[i].first);
    if (!same_uv(ends[i].first, ends[i].second)) meeting = ends[i].second;
  }
  for (size_t i = 0; i < ends.size(); ++i) {
    if (i && !same_uv(meeting, ends[i].first)) break;
    share_segments(meeting, ends[i].first);
  }
}

void subdivide(KtSurfaceData *piece) noexcept {
  KvSurfaceVerticesBegin(piece);
  KvSurfaceDataSubdivide(piece);
  KvSurfaceVerticesEnd();
}

// The pieces' trees as neighbours, aligned and sharing their edges and corners.
void join_pieces(KtSurfaceData *sd, bool trimmed) noexcept {
  const KtNat32 nu = sd->grid[0] + 1, nv = sd->grid[1] + 1;
  const KtNat32 sf = sd->surface->flags;
  const auto at = [&](KtNat32 i, KtNat32 j) { return sd->children[j * nu + i].quad_root; };
  for (KtNat32 j = 0; j < nv; ++j)
    for (KtNat32 i = 0; i < nu; ++i) {
      KtQuad *q = at(i, j);
      const bool last_u = i + 1 == nu, last_v = j + 1 == nv;
      if (!last_u || (sf & KI_SURF_FLAG_U_CLOSED)) {
        KtQuad *right = at(last_u ? 0 : i + 1, j);
        if (q && right) KvSetQuadNeighbour(q, KV_QUAD_EAST, right), KvSetQuadNeighbour(right, KV_QUAD_WEST, q);
      }
      if (!last_v || (sf & KI_SURF_FLAG_V_CLOSED)) {
        KtQuad *up = at(i, last_v ? 0 : j + 1);
        if (q && up) KvSetQuadNeighbour(q, KV_QUAD_NORTH, up), KvSetQuadNeighbour(up, KV_QUAD_SOUTH, q);
      }
    }
  const KtNat32 n = nu * nv;
  for (bool changed = true; changed;) {
    changed = false;
    for (KtNat32 k = 0; k < n; ++k) {
      KtSurfaceData *piece = &sd->children[k];
      if (!piece->quad_root) continue;
      KvSurfaceVerticesBegin(piece);
      changed |= (trimmed ? KvAlignTrimmedSurface(piece->quad_root, 0xF, KvSegmentVertexInterpolate, nullptr)
                          : KvQuadAlignEdges(piece->quad_root, 0xF, 1, kv_fa_sd_interpolate, nullptr)) != 0;
      KvSurfaceVerticesEnd();
    }
  }
  for (KtNat32 k = 0; k < n; ++k)
    if (KtQuad *q = sd->children[k].quad_root) KvQuadShareEdges(q, 0x9, nullptr, kv_fa_sd_share);
  for (KtNat32 k = 0; k < n; ++k) {
    KtQuad *q = sd->children[k].quad_root;
    if (!q) continue;
    KtQuad *below = q->root->neighbours[KV_QUAD_SOUTH], *left = q->root->neighbours[KV_QUAD_WEST];
    KtQuad *diagonal = below ? below->root->neighbours[KV_QUAD_WEST] : left ? left->root->neighbours[KV_QUAD_SOUTH]
                                                                            : nullptr;
    if (!diagonal) continue;
    KtQuadEdge *mine = KvQuadFindEdge(q, KV_QUAD_SOUTH), *theirs = KvQuadFindEdge(diagonal, KV_QUAD_EAST);
    if (mine && theirs) kv_fa_sd_share(KvQuadEdgePoint(mine, 0), KvQuadEdgePoint(theirs, 1));
  }
  if (trimmed)
    for (KtFaceLoop *loop = kv_fa_sd_face_loops(sd); loop; loop = loop->next) share_loop_ends(loop);
}

}  // namespace

KtNat32 KvPrimFaceCreateFacets(void *face, KtPrim primitive, KtContents contents, void *view, KtTransform transform,
                               KtUseableFacetRefinement *refinement, const KtDouble *output_range, KtNat32 facet_mode,
                               KtNat32 sharing, KtNat32 bound_class, KtFacetInterruptFunc interrupt,
                               KtPrim *facets) noexcept {
  if (facets) *facets = nullptr;
  KtFacetContext *c = KvFacetGetContext();
  KtSurfaceData *sd = c ? c->surface.face_record : nullptr;
  if (!sd) return KV_FA_STATE_STOP | KV_FA_STATE_INIT_FAILED;
  if (c->surface.current && !(c->surface.current->flags & KV_FA_SD_CLEANED)) KvSurfaceDataClean(c->surface.current);
  c->surface.current = sd;
  const auto finish = [&](KtNat32 state) {
    if (facets) *facets = sd->facet_data.output;
    KvSurfaceDataClean(sd);
    c->surface.current = nullptr;
    return state;
  };
  if (!KvSurfaceDataInit(sd, face, primitive, contents, view, transform, refinement, output_range, facet_mode,
                         sharing, bound_class, nullptr, interrupt))
    return finish(sd->facet_data.state | KV_FA_STATE_STOP | KV_FA_STATE_INIT_FAILED);
  const bool trimmed = kv_fa_sd_face_loops(sd) != nullptr;
  if (!sd->children) {
    subdivide(sd);
    if (!failed(sd)) {
      if (sd->quad_root) {
        KvSurfaceDataTesselate(sd);
        KvFacetDataSetPrimitiveProps(&sd->facet_data);
      } else if (!trimmed) {  // a trimmed face wholly cut away has no quad and no facets
        sd->facet_data.state |= KV_FA_STATE_INIT_FAILED;
      }
    }
  } else {
    const KtNat32 n = (sd->grid[0] + 1) * (sd->grid[1] + 1);
    if (trimmed) map_status(sd, KvFaceLoopDiscCreateSegments(sd));
    for (KtNat32 k = 0; k < n && !failed(sd); ++k) {
      KtSurfaceData *piece = &sd->children[k];
      if (!piece->surface || (piece->surface->flags & kPieceOutside)) continue;
      KvSurfaceDataInitSubdivLevels(piece);
      subdivide(piece);
    }
    bool any = false;
    for (KtNat32 k = 0; k < n; ++k) any |= sd->children[k].quad_root != nullptr;
    if (trimmed && !any && !failed(sd)) sd->facet_data.state |= KV_FA_STATE_STOP | KV_FA_STATE_NO_QUAD;  // trimmed away
    if (!failed(sd)) {
      join_pieces(sd, trimmed);
      for (KtNat32 k = 0; k < n && !failed(sd); ++k)
        if (sd->children[k].quad_root) KvSurfaceDataTesselate(&sd->children[k]);
      KvFacetDataSetPrimitiveProps(&sd->facet_data);  // also after a failure, as for one face: the output owns its lists
    }
  }
  if (!failed(sd) && sd->facet_data.output) {
    KtPrim out = sd->facet_data.output;
    KtNat32 flags = KiPrimitiveGetFlags(out) | KI_PRIM_FLAG_PROTECTED;
    if (sd->flags & KV_FA_SD_TESS_3) flags |= KI_PRIM_FLAG_TRIANGULATED;
    KiPrimitiveSetFlags(out, flags);
  }
  return finish(sd->facet_data.state);
}

KtStatus KvPrimFaceCleanFacets(void *, KtPrim facets) noexcept {
  if (facets) KiPrimitiveSetFlags(facets, KiPrimitiveGetFlags(facets) & ~KI_PRIM_FLAG_PROTECTED);
  return KI_STATUS_OK;
}

KtStatus KvPrimFaceDestroyFacets(void *face, KtPrim facets) noexcept {
  KtStatus status = KvPrimFaceCleanFacets(face, facets);
  if (facets) status |= KiPrimitiveDestroy(facets);
  return status;
}

KtStatus KvInitialiseFacet() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!c || c->surface.face_record) return KI_STATUS_BAD_ARGUMENT;
  return KvThreadInitialiseFacet(c);
}

KtStatus KvTerminateFacet() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!c || !c->surface.face_record) return KI_STATUS_BAD_ARGUMENT;
  return KvThreadTerminateFacet(c);
}

KtStatus KvPurgeFacet() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c && c->surface.face_record ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

KtStatus KvThreadInitialiseFacet(KtFacetContext *thread) noexcept {
  if (!thread) return KI_STATUS_BAD_ARGUMENT;
  void *block = KiAllocate(sizeof(KtSurfaceData));
  if (!block) return KI_STATUS_NO_MEMORY;
  thread->surface.face_record = new (block) KtSurfaceData{};
  thread->surface.face_record->flags = KV_FA_SD_CLEANED;
  thread->surface.current = nullptr;
  return KI_STATUS_OK;
}

KtStatus KvThreadTerminateFacet(KtFacetContext *thread) noexcept {
  if (!thread) return KI_STATUS_BAD_ARGUMENT;
  if (KtSurfaceData *sd = thread->surface.face_record) {
    sd->~KtSurfaceData();
    KiDeallocate(sd);
  }
  thread->surface.face_record = thread->surface.current = nullptr;
  return KI_STATUS_OK;
}
