/*
** The surface data's life: initialisation over a face (flags from the
** surface, the facet data, what the refinement needs and whether the
** surface can give it, the corners, one child per sub-face), subdivision
** into a quad tree by the convergence tests, the property call-back the
** facet data asks, and clean-up of everything the record holds.
**
** A trimmed face's tree is the trimmed root over its boundary segments,
** each cell knowing whether it is whole, cut or cut away. With user flag 1
** the converged tree is refined once more at the silhouettes.
*/
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/faceter_boundary.h"
#include "ki/faceter_silhouette.h"
#include "ki/faceter_tile.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "ki/transform_calls.h"

namespace {

// The one property id surface_data_prop answers itself, from the surface's second derivatives.
// Other ids go on to the surface's own property operation.
constexpr KtNat32 kDerivs2Property = 0x413u;

KtFacetContext *context() noexcept { return KvFacetGetContext(); }

bool is_prim_face(const void *face) noexcept {
  return face && kv_sf_type(static_cast<const KtTopologyEntity *>(face)) == KI_ENTITY_PRIM_FACE;
}
// The face may be either of two record kinds, told apart by its entity type. Null gives null,
// which KvSurfaceDataInit refuses for the main face and accepts for an empty cell of the grid.
KtSurface *surface_of(void *face) noexcept {
  if (!face) return nullptr;
  return is_prim_face(face) ? static_cast<KtPrimFace *>(face)->surface : static_cast<KtFace *>(face)->surface;
}

// Two corner references: one for the record, one for the quad tree.
bool init_corner_vertices(KtSurfaceData *sd) noexcept {
  if (KvSurfaceVerticesBegin(sd) != KI_STATUS_OK) return false;
  const KtDouble *b = sd->box;
  // Corners run round the box: low-low, high-low, high-high, low-high. The root quad takes them in
  // this same order, so both must change together.
  const KtDouble at[4][2] = {{b[0], b[2]}, {b[1], b[2]}, {b[1], b[3]}, {b[0], b[3]}};
  bool made = true;
  // A failed corner does not end the loop, so KvSurfaceVerticesEnd is still reached and pairs with
  // the begin. The missing corner stays null, and the clean-up passes over it.
  for (int i = 0; i < 4; ++i) {
    sd->corners[i] = KvSurfaceVertexCreate(sd, at[i][0], at[i][1]);
    if (sd->corners[i]) ++sd->corners[i]->references;
    else made = false;
  }
  KvSurfaceVerticesEnd();
  // The failure goes to the root's facet data even when sd is a sub-face, because the state word
  // that is tested for a stop is the root's.
  if (!made) sd->root->facet_data.state |= KV_FA_STATE_STOP | KV_FA_STATE_MEMORY;
  return made;
}

bool ran_out(const KtSurfaceData *root) noexcept {
  const KtNat32 *word = root->facet_data.memory_failure;
  // A null word means nobody reports memory failures here. The cast is there because atomic_ref
  // needs a non-const object; the word is only loaded, not written.
  return word && (std::atomic_ref<KtNat32>(*const_cast<KtNat32 *>(word)).load() & KV_FA_RAN_OUT);
}

void *interpolate(void *a, void *b) noexcept { return kv_fa_sd_interpolate(a, b); }
void *share(void *a, void *b) noexcept { return kv_fa_sd_share(a, b); }

// The aspect test's shortest length: 1e-4 of the unit, less for a model
// smaller than one (else every quad of it splits to max_level).
KtDouble aspect_floor(KtSurfaceData *sd) noexcept {
  KtSurface *s = sd->surface;
  KtDouble lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  // Nine samples at the start, middle and end of each parameter range. On a surface closed both
  // ways the four corners are one point, so only the middle samples show its size.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const KtDouble uv[2] = {sd->box[0] + 0.5 * i * (sd->box[1] - sd->box[0]),
                              sd->box[2] + 0.5 * j * (sd->box[3] - sd->box[2])};
      KtDouble p[3], du[3], dv[3];
      // Either operation yields a point; KvSurfaceDataInit has checked that the surface has at
      // least one of them before it comes here.
      if (s->flags & KI_SURFACE_HAS_POINT) s->ops->point(s, uv, p);
      else s->ops->derivs1(s, uv, p, du, dv);
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    }
  const KtDouble d = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  // A sampled box with diagonal 0.01 gives 1e-6, one with diagonal 5 gives 1e-4. A diagonal that
  // is zero or not finite counts as 1, so the floor is never zero on that account.
  return 1e-4 * std::min(1.0, std::isfinite(d) && d > 0 ? d : 1.0);
}

void free_edge_loop(KtSurfaceData *sd, KtFaceEdge *e) noexcept {
  if ((sd->second_flags & KV_FA_SD_RETAINED) && e->topology) return;  // connected: kept for sharing
  auto *list = static_cast<KtSegmentLoop *>(e->reserved);
  // Called with no vertex destroyer, unlike the call in KvSurfaceDataChildClean. Clearing the
  // edge's pointer afterwards keeps a second pass from freeing the same list again.
  KvDeallocateSegmentLoop(&list, 0, nullptr);
  e->reserved = nullptr;
}

// Over the stored records (first to last through next) and the sub-edges
// a split edge's pieces were faceted from.
void free_edge_loops(KtSurfaceData *sd) noexcept {
  for (KtFaceLoop *loop = kv_fa_sd_face_loops(sd); loop; loop = loop->next) {
    KtFaceEdge *last = loop->last;
    // The walk ends at the loop's last record rather than at a null next, so it does not run on
    // into records chained behind it.
    for (KtFaceEdge *e = loop->first; e; e = e == last ? nullptr : e->next) {
      free_edge_loop(sd, e);
      long n = 0;
      // The count bounds the walk should the sub-edge chain not end in null.
      for (KtFaceEdge *s = kv_sf_first_sub_edge(e); s && n < kKvSfMaxWalk; s = s->next, ++n) free_edge_loop(sd, s);
    }
  }
}

}  // namespace

void *kv_fa_sd_interpolate(void *a, void *b) noexcept {
  return KvSurfaceVertexInterpolate(static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b));
}
void *kv_fa_sd_share(void *a, void *b) noexcept {
  return KvSurfaceVertexShare(static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b));
}

// The loops are looked up through the root, so a sub-face answers with the loops of the whole
// face. A non-null result therefore means that the face is trimmed, not that a cut runs through
// this piece.
KtFaceLoop *kv_fa_sd_face_loops(const KtSurfaceData *sd) noexcept {
  const void *face = sd && sd->root ? sd->root->face : nullptr;
  if (!face) return nullptr;
  return is_prim_face(face) ? static_cast<const KtPrimFace *>(face)->loops : static_cast<const KtFace *>(face)->loops;
}

// A stop is sticky: once the state has it, neither the memory word nor the interrupt is asked
// again. Long loops can call this often, since the first test is cheap.
bool kv_fa_sd_stopped(KtSurfaceData *root) noexcept {
  KtFacetData &fd = root->facet_data;
  if (fd.state & KV_FA_STATE_STOP) return true;
  if (ran_out(root)) {
    fd.state |= KV_FA_STATE_STOP | KV_FA_STATE_MEMORY;
    return true;
  }
  // The interrupt function runs only when the counter has no bit in common with the mask: with
  // mask 3 it runs at counts 0, 4, 8 and so on, with mask 0 at each call that gets this far.
  if (fd.interrupt && !(fd.interrupt_counter++ & fd.interrupt_mask) && fd.interrupt()) {
    fd.state |= KV_FA_STATE_STOP | KV_FA_STATE_INTERRUPTED;
    return true;
  }
  return false;
}

// Serves the root itself and each sub-face. The root has to be done first and have its flags
// complete, because a child copies them here and later changes to the root do not reach it.
void KvSurfaceDataChildInit(KtSurfaceData *sd, KtSurfaceData *root, void *face, KtNat32 mask) noexcept {
  if (!sd || !root) return;
  sd->surface = surface_of(face);
  sd->face = face;
  sd->root = root;
  sd->loops = nullptr;
  sd->quad_root = nullptr;
  std::fill(sd->corners, sd->corners + 4, nullptr);
  sd->box[0] = sd->box[1] = sd->box[2] = sd->box[3] = 0;
  KtSurface *s = sd->surface;
  if (s) {
    s->ops->u_range(s, &sd->box[0], &sd->box[1]);
    s->ops->v_range(s, &sd->box[2], &sd->box[3]);
  }
  // A child inherits the root's flags except bits 16 to 23, which describe the edges of one
  // particular surface and are filled from its own below.
  sd->flags = sd == root ? 0 : root->flags & ~0xFF0000u;
  // The surface's six low flags move up to bits 16 to 21 and survive only where the sharing mask
  // has the same bit: surface flag 0x1 becomes 0x10000 and is dropped if the mask lacks 0x10000.
  if (s) sd->flags |= ((s->flags & 0x3Fu) << 16) & mask;
}

// The levels are kept on the root whichever record is passed, so the pieces of a cut face use one
// set in turn. It has to be reset before each piece is subdivided, or a piece would start from the
// levels of the one before.
void KvSurfaceDataInitSubdivLevels(KtSurfaceData *sd) noexcept {
  if (!sd || !sd->root) return;
  KtSurfaceData *r = sd->root;
  const KtNat16 min = r->refinement ? r->refinement->r.min_level : 0;
  r->level[0] = r->level[1] = 0;
  r->min_level[0] = r->min_level[1] = min;
  r->deepest_level[0] = r->deepest_level[1] = -1;
}

KtInt32 KvSurfaceDataInit(KtSurfaceData *sd, void *face, KtPrim source, KtContents contents, void *view,
                          KtTransform transform, KtUseableFacetRefinement *refinement, const KtDouble *output_range,
                          KtNat32 tessellation, KtNat32 sharing_mask, KtNat32 view_mode, void *topo_data,
                          KtFacetInterruptFunc interrupt) noexcept {
  // Refused before the record is touched, so an already cleaned record keeps its cleaned flag and
  // KvSurfaceDataClean returns at once. Later failures leave a partly filled record behind, which
  // the caller still has to clean.
  if (!sd || !face || !refinement || !surface_of(face) || !context()) return 0;
  *sd = KtSurfaceData{};
  sd->root = sd;
  sd->refinement = refinement;
  sd->transform = transform;
  const KtNat32 mask = sharing_mask | KvGetFacetShareMode();
  KvSurfaceDataChildInit(sd, sd, face, mask);
  KtSurface *s = sd->surface;
  const KtNat32 sf = s->flags;
  if ((sf & KI_SURFACE_U_PERIODIC) && s->ops->u_period) sd->u_period = s->ops->u_period(s);
  if ((sf & KI_SURF_FLAG_V_CLOSED) && s->ops->v_period) sd->v_period = s->ops->v_period(s);
  if (transform)
    if (auto type = KvCallFetch<kv_transform_call::GetType>(); type && (type(transform) & 0x1000u))
      sd->second_flags |= KV_FA_SD_MIRRORED;
  // The two flags cancel: a surface that is both left-handed and reversed does not count as
  // reversed, one with just one of them does. Mirroring by the transform is kept in a separate
  // flag.
  if (!(sf & KI_SURF_FLAG_LEFT_HANDED) != !(sf & KI_SURF_FLAG_REVERSED)) sd->second_flags |= KV_FA_SD_REVERSED;
  sd->flags |= (view_mode & 0x3u) << KV_FA_SD_VIEW_SHIFT;
  KvSurfaceDataInitSubdivLevels(sd);

  if (tessellation == 0) {
    sd->flags |= sf & KI_SURF_FLAG_PLANAR     ? KV_FA_SD_CONVERGE
                 : sf & KI_SURF_FLAG_UV_PLANAR ? 0x6000u
                                               : 0x5000u;
  } else {
    // The converge bit works the other way round in this argument: passing it leaves the record's
    // flag off, and KvSurfaceDataSubdivide then stops at the root quad. The remaining bits count
    // only if they equal exactly one of the two tessellation kinds.
    const KtNat32 t = tessellation & ~KV_FA_SD_CONVERGE;
    if (t == KV_FA_SD_TESS_3 || t == KV_FA_SD_TESS_4) sd->flags |= t;
    if (!(tessellation & KV_FA_SD_CONVERGE)) sd->flags |= KV_FA_SD_CONVERGE;
  }
  const bool linear_u = sf & KI_SURF_FLAG_U_LINEAR, linear_v = sf & KI_SURF_FLAG_V_LINEAR;
  // Splitting across a straight direction gains nothing, so a surface curved only in u splits in u
  // alone. Straight in both directions is not yet flat, as a twisted patch shows, so only a planar
  // one may stay a leaf.
  if (!linear_u) sd->default_code = linear_v ? KV_QUAD_SPLIT_U : KV_QUAD_SPLIT_4;
  else if (!linear_v) sd->default_code = KV_QUAD_SPLIT_V;
  else sd->default_code = sf & KI_SURF_FLAG_PLANAR ? KV_QUAD_LEAF : KV_QUAD_SPLIT_4;

  auto *prim_face = is_prim_face(face) ? static_cast<KtPrimFace *>(face) : nullptr;
  const bool grid = prim_face && prim_face->sub_faces && prim_face->columns && prim_face->rows;
  if (KvRetainDataForEdgeSharing()) sd->second_flags |= KV_FA_SD_RETAINED;
  const bool retain = (sd->flags & 0xFF0000u) || grid || (sd->second_flags & KV_FA_SD_RETAINED);
  KvFacetDataInit(&sd->facet_data, source, contents, view, retain, 1, sd->box, output_range, sd, surface_data_prop,
                  topo_data, interrupt, 0x1u);
  KtFacetData &fd = sd->facet_data;
  if (fd.state & KV_FA_STATE_STOP) return 0;

  // A copy of the flags as they came in. The planar case below clears bits in the caller's
  // refinement record itself, and that change lasts beyond this call.
  const KtNat32 c = refinement->r.flags;
  fd.flags |= KV_FA_NEEDS_PARAMETRIC;
  if (c & (KV_FA_IN_USE_FLATNESS | KV_FA_IN_USE_SIL_TOL | KV_FA_IN_USE_MIN_PIXEL_AREA)) fd.flags |= KV_FA_SCREEN_GIVEN;
  if (!(sf & KI_SURF_FLAG_PLANAR)) {
    if (c & (0x10000u | KV_FA_IN_USE_NORM_DEV | KV_FA_IN_USE_SIL_TOL)) fd.flags |= KV_FA_NEEDS_NORMALS;
    // Flatness alone asks for normals when both directions are curved or both are straight; a
    // surface straight in just one direction, such as a cylinder, does without them.
    if ((c & KV_FA_IN_USE_FLATNESS) && linear_u == linear_v) fd.flags |= KV_FA_NEEDS_NORMALS;
  } else {
    refinement->r.flags &= ~(0x10000u | KV_FA_IN_USE_SIL_TOL);
    if (c & KV_FA_IN_USE_NORM_DEV) fd.flags |= KV_FA_NEEDS_DERIVATIVES;
  }

  // Checked only now that the needs are complete. Normals can also be had from first derivatives,
  // so either capability will do; second derivatives are demanded only if the whole mask is set.
  const KtNat32 need = fd.flags;
  if (!(sf & (KI_SURFACE_HAS_POINT | KI_SURFACE_HAS_DERIVS1))) return 0;
  if ((need & KV_FA_NEEDS_NORMALS) && !(sf & (KI_SURFACE_HAS_NORMAL | KI_SURFACE_HAS_DERIVS1))) return 0;
  if ((need & KV_FA_NEEDS_DERIVATIVES) && !(sf & KI_SURFACE_HAS_DERIVS1)) return 0;
  if ((need & KV_FA_NEEDS_DERIVS2) == KV_FA_NEEDS_DERIVS2 && !(sf & KI_SURFACE_HAS_DERIVS2)) return 0;
  if ((need & KV_FA_CALL_BACK_VALUES) && !(sf & KI_SURFACE_HAS_PROPERTY)) return 0;
  // Has to follow the capability checks, as it evaluates the surface.
  sd->aspect_floor = aspect_floor(sd);

  if (!grid) return init_corner_vertices(sd) ? 1 : 0;
  const KtNat32 nu = prim_face->columns, nv = prim_face->rows;
  // The grid holds counts less one: 3 columns are stored as 2, and readers add the one back.
  // Children lie row by row, column i of row j at j * columns + i.
  sd->grid[0] = nu - 1;
  sd->grid[1] = nv - 1;
  void *block = KiAllocate(sizeof(KtSurfaceData) * nu * nv);
  if (!block) {
    fd.state |= KV_FA_STATE_STOP | KV_FA_STATE_MEMORY;
    return 0;
  }
  sd->children = static_cast<KtSurfaceData *>(block);
  for (KtNat32 i = 0; i < nu * nv; ++i) {
    KtSurfaceData *child = new (&sd->children[i]) KtSurfaceData{};
    KvSurfaceDataChildInit(child, sd, prim_face->sub_faces[i], mask);
    if (!child->surface) {
      // With the flag set KvSurfaceDataClean skips this child, and its null surface makes the
      // faceting loop skip it too.
      child->flags |= KV_FA_SD_CLEANED;  // nothing to face or clean
      continue;
    }
    if (!init_corner_vertices(child)) return 0;
  }
  return 1;
}

// Callers put this between KvSurfaceVerticesBegin and KvSurfaceVerticesEnd for the same record.
// Success does not promise a tree: a piece that is cut away returns OK with quad_root still null,
// so callers test the pointer.
KtStatus KvSurfaceDataSubdivide(KtSurfaceData *sd) noexcept {
  KtFacetContext *c = context();
  if (!sd || !sd->root || !c) return KI_STATUS_BAD_ARGUMENT;
  KtSurfaceData *root = sd->root;
  KtFacetData &fd = root->facet_data;
  c->surface.subdividing = sd;
  for (int i = 0; i < 4; ++i) c->surface.edge_codes[i] = KtNat8(1u << i);
  void *corners[4] = {sd->corners[0], sd->corners[1], sd->corners[2], sd->corners[3]};
  const bool trimmed = kv_fa_sd_face_loops(sd) != nullptr;
  if (trimmed) {
    // A face cut into sub-faces gets its segments for all pieces beforehand, so they may already
    // be here and must not be made twice.
    if (!sd->loops) {
      if (KvFaceLoopCreateSegments(sd) != KI_STATUS_OK) {
        fd.state |= KV_FA_STATE_STOP | KV_FA_STATE_NO_QUAD;
        return KI_STATUS_BAD_ARGUMENT;
      }
      // Once, as made: a retained trim keeps its silhouette points.
      if (kv_fa_sd_silhouettes(sd) && KvSplitSegmentLoopsAtSilhouettes(sd) != KI_STATUS_OK) kv_fa_mem_error();
    }
    // This root is a quad and hides the surface data of the same name until the block ends, which
    // is why the state is set through fd and the test below spells out sd->root.
    KtQuad *root = nullptr;
    const KtInt32 made = KvCreateTrimmedSurfaceRoot(sd->box, corners, &sd->loops, 0, KvSegmentVertexInterpolate, &root);
    if (made == KV_TRIMMED_ROOT_CUT_AWAY) {  // nothing of the face is left: reported as trimmed away
      if (sd == sd->root) fd.state |= KV_FA_STATE_STOP | KV_FA_STATE_NO_QUAD;  // a sub-face's neighbours may be left
      return KI_STATUS_OK;
    }
    if (made != KV_TRIMMED_ROOT_MADE) {  // not strict: only memory fails
      fd.state |= KV_FA_STATE_STOP | KV_FA_STATE_MEMORY;
      return KI_STATUS_NO_MEMORY;
    }
    sd->quad_root = root;
  } else {
    sd->quad_root = KvRootQuadCreate(corners);
  }
  if (!sd->quad_root) {
    fd.state |= KV_FA_STATE_STOP | KV_FA_STATE_MEMORY;
    return KI_STATUS_NO_MEMORY;
  }
  if (!(sd->flags & KV_FA_SD_CONVERGE)) return KI_STATUS_OK;
  const KtNat32 sf = sd->surface->flags;
  const KtNat32 period = ((sf & KI_SURF_FLAG_U_CLOSED) ? KV_QUAD_PERIODIC_U : 0u) |
                         ((sf & KI_SURF_FLAG_V_CLOSED) ? KV_QUAD_PERIODIC_V : 0u);
  // The low four of the surface flags that were moved up to bit 16, one bit per edge: record flags
  // of 0x50000 give edges 0x5.
  const KtNat32 edges = (sd->flags >> 16) & 0xFu;
  KvSetQuadPeriod(sd->quad_root, period);
  KvSetQuadCollapsedEdges(sd->quad_root, edges);
  if (trimmed) KvSubdivideTrimmedSurface(sd->quad_root, converged_surface, KvSegmentVertexInterpolate, nullptr);
  else KvSubdivideQuad(sd->quad_root, 1, 0, converged_surface, interpolate, nullptr);
  if (kv_fa_sd_silhouettes(sd)) trimmed ? KvRefineTrimmedSurfaceAtSilho(sd) : KvRefineSurfaceAtSilhouettes(sd);
  // The subdivision and refinement calls above have their results ignored, so running out of
  // memory is picked up here, before the sharing steps walk a tree that may be incomplete.
  if (ran_out(root)) {
    fd.state |= KV_FA_STATE_STOP | KV_FA_STATE_MEMORY;
    return KI_STATUS_NO_MEMORY;
  }
  // Sharing waits until the tree has its final splits; a later split would put new vertices on a
  // seam or pole that nobody has joined.
  if (sd->flags & KV_FA_SD_SEAMS) KvShareQuadEdges(sd->quad_root, share);
  if (sd->flags & KV_FA_SD_POLES) KvCollapseQuadEdges(sd->quad_root, edges, share);
  return KI_STATUS_OK;
}

KtStatus surface_data_prop(void *data, KtDouble, KtSurfaceVertex *v, KtNat32 id, KtData *cell) noexcept {
  auto *sd = static_cast<KtSurfaceData *>(data);
  if (!sd || !sd->surface || !v || !cell) return KI_STATUS_BAD_ARGUMENT;
  KtSurface *s = sd->surface;
  const KtDouble uv[2] = {v->u, v->v};
  if (id == kDerivs2Property) {
    if (!(s->flags & KI_SURFACE_HAS_DERIVS2) || !cell->value.ptr) return KI_STATUS_BAD_ARGUMENT;
    KtDouble p[3], du[3], dv[3];
    // The caller's buffer has to hold nine doubles: three vectors, written at offsets 0, 3 and 6.
    // The point and first derivatives are computed along the way and dropped.
    auto *out = static_cast<KtDouble *>(cell->value.ptr);
    return s->ops->derivs2(s, uv, p, du, dv, out, out + 3, out + 6) ? KI_STATUS_BAD_ARGUMENT : KI_STATUS_OK;
  }
  if (!(s->flags & KI_SURFACE_HAS_PROPERTY)) return KI_STATUS_BAD_ARGUMENT;
  if (!s->ops->property) return 2;
  return s->ops->property(s, uv, id, cell);
}

void KvSurfaceDataChildClean(KtSurfaceData *sd) noexcept {
  KtFacetContext *c = context();
  if (!sd || !c) return;
  // The destroy call-backs receive just a vertex, so the context names the record being cleaned
  // while they run.
  c->cleaning = sd;
  if (sd->quad_root && KvGetRootQuadData(sd->quad_root)) {
    KvDeallocateTiledSurface(sd->quad_root, destroy_quad_surface_vertex);
    sd->quad_root = nullptr;
  } else if (sd->quad_root) {
    KvQuadDestroy(sd->quad_root, destroy_quad_surface_vertex, nullptr);
    sd->quad_root = nullptr;
  } else {
    // No tree was made, so nobody has given back the reference counted for it. A corner with 2
    // goes to 1 here, and the loop over the corners below gives back the record's own.
    for (KtSurfaceVertex *v : sd->corners)
      if (v && v->references > 1) --v->references;
  }
  // Retention is decided on the root, so one answer holds for all pieces. Retained segments are
  // left in place for sharing with other faces.
  if (!(sd->root->second_flags & KV_FA_SD_RETAINED))
    KvDeallocateSegmentLoop(&sd->loops, 1, destroy_segment_surface_vertex);
  for (KtSurfaceVertex *&v : sd->corners) {
    if (v) destroy_quad_surface_vertex(v);
    v = nullptr;
  }
  sd->flags |= KV_FA_SD_CLEANED;
  c->cleaning = nullptr;
}

KtStatus KvSurfaceDataClean(KtSurfaceData *sd) noexcept {
  KtFacetContext *c = context();
  if (!sd || !c) return KI_STATUS_BAD_ARGUMENT;
  // Makes a second call harmless: KvSurfaceDataChildClean sets the flag on the record at the end.
  if (sd->flags & KV_FA_SD_CLEANED) return KI_STATUS_OK;
  c->cleaning = sd;
  if (sd->children) {
    const KtNat32 n = (sd->grid[0] + 1) * (sd->grid[1] + 1);
    // Children go before the root, since cleaning one reads the root's flags through its root
    // pointer.
    for (KtNat32 i = 0; i < n; ++i)
      if (!(sd->children[i].flags & KV_FA_SD_CLEANED)) KvSurfaceDataChildClean(&sd->children[i]);
    KiDeallocate(sd->children);
    sd->children = nullptr;
  }
  // Needs the root's face and flags, and comes before the root's own tree, segments and corners
  // are released. The facet data goes last, and its status is the one returned.
  free_edge_loops(sd);
  KvSurfaceDataChildClean(sd);
  return KvFacetDataClean(&sd->facet_data);
}
