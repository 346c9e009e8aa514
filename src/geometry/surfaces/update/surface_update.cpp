/*
** Bringing a surface primitive's derived data up to date: its primitive
** face and evaluated surface, the curves of its face edges bound to that
** surface, and for a surface with parameter discontinuities a grid of
** sub-faces, one per smooth piece, v rows outer, with the face's loops
** split over them. The surface instance's
** flag 0x200000 marks the work done until the face is cleaned. Also the
** order repair of the face edges of a primitive list's loops.
**
** Discontinuities come from the primitive's properties, so they are
** checked here before any cell is made: more than the 16-bit piece count
** holds, or values not strictly increasing inside the parameter box, are
** refused (inverted or empty cells would follow). Bounds nobody set are
** taken from the surface's class. Runs on the thread that
** owns the primitive; everything it writes is that primitive's.
*/
#include <cmath>

#include "geometry/surfaces/surfaces_private.h"

namespace {

constexpr KtNat32 kMaxPieces = 0xFFFF;        // pieces per direction, in 16 bits

bool is_surface(KtPrim p) noexcept { return p && KI_PRIM_KIND(KiPrimitiveGetFlags(p)) == KI_PRIM_KIND_SURFACE; }

// Steps up to the bound surface: the face (made when missing) and its instance.
KtStatus bind(KtPrim p, KtPrimFace **out) noexcept {
  *out = nullptr;
  KtSurfaceClass *c = nullptr;
  void *data = nullptr;
  KtDouble box[4];
  KtStatus status = KvQuerySurfacePrimitive(p, &c, &data, box);
  if (KI_FAILED(status)) return status;
  KtStatus read = KI_STATUS_OK;
  KtPrimFace *face = kv_sf_prim_face(p, &read);
  if (KI_FAILED(read)) return read;
  if (!face) {
    KtSurface *instance = KvEvalSurfaceInstCreate();
    face = instance ? KvPrimFaceCreate(instance) : nullptr;
    if (!face) {
      if (instance) KvEvalSurfaceInstDelete(instance);
      return KI_STATUS_FATAL_NO_MEMORY;
    }
    if (KtStatus s = kv_sf_adopt_face(p, face); KI_FAILED(s)) {
      KvPrimFaceDestroy(face);
      return s;
    }
  } else if (!face->surface) {
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  face->primitive = p;
  if (!KvEvalSurfaceInstUpdate(face->surface, c, p, data)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = face;
  return status;
}

// A direction's discontinuities, checked: strictly increasing inside (lo, hi).
KtStatus discs(KtPrim p, KtNat32 count_id, KtNat32 array_id, KtDouble lo, KtDouble hi, KtNat32 *count,
               const KtDouble **values) noexcept {
  *count = 0;
  *values = nullptr;
  const KtNat32 *n = kv_sf_prim_value<KtNat32>(p, count_id);
  if (!n) return KI_STATUS_FAIL;
  if (*n == 0) return KI_STATUS_OK;
  KtDouble *const *array = kv_sf_prim_value<KtDouble *>(p, array_id);
  if (!array || !*array || *n >= kMaxPieces) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtDouble last = lo;
  for (KtNat32 i = 0; i < *n; ++i) {
    const KtDouble d = (*array)[i];
    if (!(d > last) || !(d < hi)) return KI_STATUS_ERROR_BAD_ARGUMENT;
    last = d;
  }
  *count = *n;
  *values = *array;
  return KI_STATUS_OK;
}

void destroy_grid(KtFace **grid, long cells) noexcept {
  for (long i = 0; i < cells && grid[i]; ++i) KvFaceDestroy(grid[i]);
  KiDeallocate(grid);
}

KtStatus build_grid(KtPrimFace *face, const KtDouble box[4], KtNat32 nu, const KtDouble *u, KtNat32 nv,
                    const KtDouble *v) noexcept {
  const long columns = long(nu) + 1, rows = long(nv) + 1, cells = columns * rows;
  auto **grid = static_cast<KtFace **>(KiAllocate(size_t(cells) * sizeof(KtFace *)));
  if (!grid) return KI_STATUS_FATAL_NO_MEMORY;
  for (long i = 0; i < cells; ++i) grid[i] = nullptr;
  auto brk = [](const KtDouble *d, KtNat32 n, long i, KtDouble lo, KtDouble hi) {
    return i == 0 ? lo : i > long(n) ? hi : d[i - 1];
  };
  for (long r = 0; r < rows; ++r)
    for (long c = 0; c < columns; ++c) {
      KtSurface *piece = KvDiscSurfaceCreate(face->surface, box, brk(u, nu, c, box[0], box[1]),
                                             brk(u, nu, c + 1, box[0], box[1]), brk(v, nv, r, box[2], box[3]),
                                             brk(v, nv, r + 1, box[2], box[3]), nu != 0, nv != 0);
      KtFace *sub = piece ? KvFaceCreate(piece) : nullptr;
      if (!sub) {
        if (piece && piece->ops && piece->ops->destroy) piece->ops->destroy(piece);
        destroy_grid(grid, cells);
        return KI_STATUS_FATAL_NO_MEMORY;
      }
      grid[r * columns + c] = sub;
    }
  face->sub_faces = grid;
  face->columns = KtNat16(columns);
  face->rows = KtNat16(rows);
  return KI_STATUS_OK;
}

// The stored face edges of the face's primitive loops, bounded.
template <class F>
void each_loop_edge(KtPrimFace *face, F fn) noexcept {
  long n = 0;
  for (KtFaceLoop *l = face->loops; l && n < kKvSfMaxWalk; l = l->next, ++n) {
    long k = 0;
    for (KtFaceEdge *f = l->first; f && k < kKvSfMaxWalk; f = f->next, ++k) {
      fn(l, f);
      if (f == l->last) break;
    }
    if (l->next == face->loops) break;
  }
}

// The bounds (property 267) from the surface over its parameter box, when
// nobody has set them: culling reads them, and a box left at the origin
// would cull a surface that stands elsewhere. A class without a bounds
// call-back leaves them as they are.
void fill_bounds(KtPrim p, KtPrimFace *face, const KtDouble box[4]) noexcept {
  if (KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_PRIM_BOUNDS) >= 0) {
    const KtBounds *held = kv_sf_prim_value<KtBounds>(p, KI_PROP_PRIM_BOUNDS);
    if (!held) return;
    for (KtFloat x : held->v)
      if (x != 0.0f) return;  // set by the creator or the caller
  }
  KtBounds b{};
  if (!face->surface->ops->bound || KI_FAILED(face->surface->ops->bound(face->surface, box, &b))) return;
  KiPrimitiveSetBounds(p, b.v);
}

KtStatus update(KtPrim p) noexcept {
  if (!is_surface(p)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtPrimFace *face = nullptr;
  const KtStatus query = bind(p, &face);
  if (KI_FAILED(query) || !face) return query;
  if (face->surface->flags & kKvSfSubFacesBuilt) return query;
  each_loop_edge(face, [&](KtFaceLoop *, KtFaceEdge *f) { KvSurfCurveUpdate(f->curve, face->surface); });
  const KtDouble *box = kv_sf_prim_value<KtDouble>(p, KI_PROP_PRIM_SURF_UV_BOUND);
  if (!box) return KI_STATUS_FAIL;
  KtNat32 nu = 0, nv = 0;
  const KtDouble *u = nullptr, *v = nullptr;
  KtStatus status = discs(p, KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC, box[0], box[1], &nu, &u);
  status |= discs(p, KI_PROP_PRIM_SURF_NUM_V_DISC, KI_PROP_PRIM_SURF_V_DISC, box[2], box[3], &nv, &v);
  if (KI_FAILED(status)) return status;
  fill_bounds(p, face, box);
  if (nu || nv) {
    if (KtStatus s = build_grid(face, box, nu, u, nv, v); KI_FAILED(s)) return s;
    if (face->loops) KvPrimFaceSplitFaceLoops(p, face, nu, u, nv, v);  // the grid stands whatever the split gives
  }
  face->surface->flags |= kKvSfSubFacesBuilt;
  return KI_STATUS_OK;
}

KtDouble point_of(KtFaceEdge *f, KtDouble t, KtDouble uv[2]) noexcept {
  auto *c = reinterpret_cast<KtCurve *>(f->curve);
  uv[0] = uv[1] = 0;
  return c && c->curve_class && c->curve_class->uv_point ? c->curve_class->uv_point(c, t, uv) : KI_STATUS_FAIL;
}
bool same(const KtDouble a[2], const KtDouble b[2]) noexcept {
  for (int i = 0; i < 2; ++i)
    if (!(std::fabs(a[i] - b[i]) < (1 + std::fabs(a[i]) + std::fabs(b[i])) * 0.0001)) return false;
  return true;
}
void exchange(KtFaceEdge *f) noexcept {
  auto *e = reinterpret_cast<KtPrimFaceEdge *>(f);
  const KtDouble t = e->base.start;
  e->base.start = e->finish;
  e->finish = t;
}

// Consecutive stored face edges made to run head to tail, comparing the
// parameters each pair had before its exchange.
void order_loop(KtFaceLoop *l) noexcept {
  long count = 0;
  for (KtFaceEdge *f = l->first; f && count < kKvSfMaxWalk; f = f->next) {
    ++count;
    if (f == l->last) break;
  }
  if (count < 3) return;
  long n = 0;
  for (KtFaceEdge *e = l->first; e && e != l->last && e->next && n < kKvSfMaxWalk; e = e->next, ++n) {
    KtFaceEdge *next = e->next;
    if (kv_sf_is_sub_edge(e) || kv_sf_is_sub_edge(next)) continue;
    KtDouble es[2], ef[2], ns[2], nf[2];
    point_of(e, e->start, es), point_of(e, kv_sf_face_edge_finish(e), ef);
    point_of(next, next->start, ns), point_of(next, kv_sf_face_edge_finish(next), nf);
    if (same(es, ns)) exchange(e);
    else if (same(ef, nf)) exchange(next);
    else if (same(es, nf)) exchange(e), exchange(next);
  }
}

}  // namespace

KtStatus KiPrimitiveUpdateSurface(KtPrim p) noexcept { return kv_surf_set_status(update(p)); }

KtSurface *KiPrimitiveGetSurface(KtPrim p) noexcept {
  KtPrimFace *face = nullptr;
  return is_surface(p) && !KI_FAILED(bind(p, &face)) && face ? face->surface : nullptr;
}

KtPrim KvEntityGetPrimitive(KtTopologyEntity *e) noexcept {
  auto *face = reinterpret_cast<KtPrimFace *>(KvEntityFindOwner(e, KI_ENTITY_PRIM_FACE));
  if (!face || !face->surface) return nullptr;
  return reinterpret_cast<KvSfInstance *>(face->surface)->primitive;
}

KtStatus KiPrimitiveReferenceFaceEdgeOrder(KtPrimRef list) noexcept {
  KtStatus status = KI_STATUS_OK;
  long n = 0;
  for (KtPrimRef r = list; r && n < kKvSfMaxWalk; r = r->next, ++n) {
    KtPrim p = r->primitive;
    if (is_surface(p) && update(p) == KI_STATUS_OK) {
      KtStatus read = KI_STATUS_OK;
      KtPrimFace *face = kv_sf_prim_face(p, &read);
      status |= read;
      long k = 0;
      for (KtFaceLoop *l = face ? face->loops : nullptr; l && k < kKvSfMaxWalk; l = l->next, ++k) {
        order_loop(l);
        if (l->next == face->loops) break;
      }
    }
    if (r->next == list) break;
  }
  return kv_surf_set_status(status);
}
