/*
** Bicubic patches: 4 x 4 control points under one cubic basis matrix per
** direction (the standard set or a caller's), the surface class
** "kv:bicubic-patch", its KtPatchFuncs and the object-stream form.
** Evaluation is Horner per basis function and a quotient rule on the
** homogeneous mesh; a plain patch takes W = 1 rather than the sum of its
** basis functions, which for Hermite is not one. Bounds convert the box's piece to Bezier points first: the
** control points of the other bases are not on the patch's hull.
** Records come from the kind's free list; evaluation reads only the
** record and the thread's mesh cache.
*/
#include <cstring>

#include "geometry/patches/patches_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/object_stream_ids.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"

namespace {

// The inverse of the Bezier basis: Bezier points from power coefficients (t^3, t^2, t, 1).
constexpr KtDouble kBezierInverse[4][4] = {{0, 0, 0, 1}, {0, 0, 1.0 / 3, 1}, {0, 1.0 / 3, 2.0 / 3, 1}, {1, 1, 1, 1}};

KtBiCubicPatch *as_bcp(void *p) noexcept { return static_cast<KtBiCubicPatch *>(p); }

// Values, first and second derivatives of the four basis functions at t.
void basis_at(const KtDouble *m, KtDouble t, KtDouble b[3][4]) noexcept {
  // Each column of m is one basis function, its rows running from the t^3 coefficient down to the
  // constant. For the Bezier column -1, 3, -3, 1 at t = 0.5, Horner gives the value 0.125, the
  // first derivative -0.75 and the second derivative 3.
  for (int k = 0; k < 4; ++k) {
    const KtDouble m1 = m[k], m2 = m[4 + k], m3 = m[8 + k], m4 = m[12 + k];
    b[0][k] = ((m1 * t + m2) * t + m3) * t + m4;
    b[1][k] = (3 * m1 * t + 2 * m2) * t + m3;
    b[2][k] = 6 * m1 * t + 2 * m2;
  }
}

// Homogeneous sums s[a][b] with the a-th u and b-th v derivative basis (a + b <= 2).
void sums(const KtDouble *h, const KtDouble bu[3][4], const KtDouble bv[3][4], KtDouble s[3][3][4]) noexcept {
  // Summing over v first lets every u level reuse the same rows. The mesh holds four doubles a
  // point with u running fastest, so point (i, j) starts at (4 * j + i) * 4.
  KtDouble rows[3][4][4] = {};  // [v level][i][coordinate]
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int c = 0; c < 4; ++c) rows[b][i][c] += bv[b][j] * h[(4 * j + i) * 4 + c];
  // Entries with a + b above 2 are never written, so a caller must not read s[1][2], s[2][1] or
  // s[2][2].
  for (int a = 0; a < 3; ++a)
    for (int b = 0; a + b < 3; ++b)
      for (int c = 0; c < 4; ++c) {
        KtDouble v = 0;
        for (int i = 0; i < 4; ++i) v += bu[a][i] * rows[b][i][c];
        s[a][b][c] = v;
      }
}

// The one evaluator behind the point and first-derivative calls too. A null du stops after the
// point and a null duu after the first derivatives. Only du and duu are tested, so dv must come
// with du, and duv and dvv with duu.
KtStatus bcp_derivs2(void *data, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3],
                     KtDouble duu[3], KtDouble duv[3], KtDouble dvv[3]) noexcept {
  KtBiCubicPatch *p = data ? as_bcp(data) : nullptr;
  const KtDouble *h = p ? kv_pt_hmesh(&p->patch) : nullptr;
  // A null patch ends here as well, and so reports no memory rather than a bad argument.
  if (!h) return KI_STATUS_NO_MEMORY;
  KtDouble bu[3][4], bv[3][4], s[3][3][4];
  basis_at(p->u_basis, uv[0], bu);
  basis_at(p->v_basis, uv[1], bv);
  sums(h, bu, bv, s);
  // With W fixed at 1 and its derivatives at 0, the quotient rule below reduces to the plain sums,
  // so both kinds of patch share one loop.
  if (!(p->patch.flags & KI_PATCH_RATIONAL))  // plain sums: Hermite's functions do not add up to one
    for (int a = 0; a < 3; ++a)
      for (int b = 0; a + b < 3; ++b) s[a][b][3] = a + b == 0 ? 1.0 : 0.0;
  const KtDouble w = s[0][0][3], wu = s[1][0][3], wv = s[0][1][3];
  for (int c = 0; c < 3; ++c) {
    const KtDouble P = s[0][0][c] / w;
    point[c] = P;
    if (!du) continue;
    // From S = w * P follows Su = wu * P + w * Pu, solved here for Pu. The second derivatives
    // differentiate once more and reuse P, Pu and Pv, so this order must stay.
    const KtDouble Pu = (s[1][0][c] - wu * P) / w, Pv = (s[0][1][c] - wv * P) / w;
    du[c] = Pu;
    dv[c] = Pv;
    if (!duu) continue;
    duu[c] = (s[2][0][c] - s[2][0][3] * P - 2 * wu * Pu) / w;
    duv[c] = (s[1][1][c] - s[1][1][3] * P - wv * Pu - wu * Pv) / w;
    dvv[c] = (s[0][2][c] - s[0][2][3] * P - 2 * wv * Pv) / w;
  }
  return KI_STATUS_OK;
}

KtStatus bcp_derivs1(void *data, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3]) noexcept {
  return bcp_derivs2(data, uv, point, du, dv, nullptr, nullptr, nullptr);
}

// Saves only the divisions: the basis derivatives and all six sums are still worked out before the
// null du ends each coordinate.
KtStatus bcp_point(void *data, const KtDouble uv[2], KtDouble point[3]) noexcept {
  return bcp_derivs2(data, uv, point, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Bezier points of the piece over [a, b] from a direction's control points: M_B^-1 S(a, b) M.
void to_bezier(const KtDouble *m, KtDouble a, KtDouble b, KtDouble out[4][4]) noexcept {
  // out[r][k] is the weight of control point k in Bezier point r. For the Bezier column -1, 3, -3,
  // 1 over [0, 0.5], d is -0.125, 0.75, -1.5, 1 and the weights come out as 1, 0.5, 0.25, 0.125,
  // the same as halving the curve. When a equals b, h is 0 and all four rows hold the basis values
  // at a.
  const KtDouble h = b - a;
  for (int k = 0; k < 4; ++k) {
    const KtDouble c3 = m[k], c2 = m[4 + k], c1 = m[8 + k], c0 = m[12 + k];
    const KtDouble d[4] = {h * h * h * c3, h * h * (3 * a * c3 + c2), h * ((3 * a * c3 + 2 * c2) * a + c1),
                           ((a * c3 + c2) * a + c1) * a + c0};  // power coefficients in s, t = a + h s
    for (int r = 0; r < 4; ++r) {
      KtDouble v = 0;
      for (int q = 0; q < 4; ++q) v += kBezierInverse[r][q] * d[q];
      out[r][k] = v;
    }
  }
}

KtStatus bcp_bounds(void *data, const KtDouble box[4], KtBounds *bounds) noexcept {
  return KvBiCubicPatchBoundsViaBSpline(data ? as_bcp(data) : nullptr, box, bounds);
}

KtStatus bcp_destroy(void *data) noexcept { return KvBiCubicPatchDestroy(as_bcp(data)); }

// A copy is the same record with one more use, so a change made through one holder shows to all of
// them, and each copy needs its own destroy.
void *bcp_copy(void *data) noexcept {
  if (data) ++as_bcp(data)->patch.use;
  return data;
}

// Refuses every request, whatever the property: the kind has none to offer through this slot.
KtStatus bcp_property(void *, const KtDouble *, KtNat32, KtData *) noexcept { return KI_STATUS_ERROR_BAD_ARGUMENT; }

void debug_basis(KtInt32 message, const KtDouble *basis) noexcept {
  KiDiagnosticBegin(KI_STATUS_DEBUG, message, KI_MODULE_PATCH);
  KiDiagnosticGenericPtr(basis);
  KiDiagnosticEnd();
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvPtMsgBasis, KI_MODULE_PATCH);
  for (int k = 0; k < 16; ++k) KiDiagnosticDouble(basis[k]);
  KiDiagnosticEnd();
}

// Reads the record without a null test; bcp_debug has turned null away before handing this over as
// the call-back.
KtStatus bcp_debug_bases(void *data) noexcept {
  const KtBiCubicPatch *p = as_bcp(data);
  debug_basis(kKvPtMsgUBasis, p->u_basis);
  debug_basis(kKvPtMsgVBasis, p->v_basis);
  return KI_STATUS_OK;
}

KtStatus bcp_debug(void *data) noexcept {
  if (!data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvDebugPatch("bi_cubic_patch", &as_bcp(data)->patch, bcp_debug_bases);
  return KI_STATUS_OK;
}

KtStatus bcp_write(void *data, void *stream) noexcept {
  const KtBiCubicPatch *p = data ? as_bcp(data) : nullptr;
  if (!p) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KvWritePatch(&p->patch, stream) | kv_pt_bicubic_write_bases(p, stream);
}

}  // namespace

// The size test matters because evaluation and bounds always walk 16 control points and never look
// at nu or nv; a smaller mesh would be read past its end.
bool kv_pt_bicubic_header(const KtPatch &p) noexcept {
  return kv_pt_owned_header(p, KI_PATCH_BICUBIC) && p.nu == 4 && p.nv == 4;
}

// Sets both bases from type numbers: 0 to 3 pick a standard matrix, and the user type needs a
// matrix from the caller, which is copied, so the caller may free its own afterwards. The matrices
// passed in must not lie in r->owned, which is released before the copying.
KtStatus kv_pt_bicubic_adopt_bases(KtBiCubicPatch *r, KtNat32 tu, KtNat32 tv, const KtDouble *u_user,
                                   const KtDouble *v_user) noexcept {
  const bool uu = tu == KI_PATCH_BASIS_USER, vu = tv == KI_PATCH_BASIS_USER;
  // All checks come before the release below, so a refused type or a missing matrix leaves the
  // record as it was.
  if ((!uu && tu > 3) || (!vu && tv > 3) || (uu && !u_user) || (vu && !v_user)) return KI_STATUS_FAIL;
  KiDeallocate(r->owned);
  r->owned = nullptr;
  if (uu || vu) {
    // One block serves both directions, v following u if u is there. With both user-defined it is
    // 32 doubles and v starts at 16; with v alone it is 16 doubles and v starts at 0.
    r->owned = static_cast<KtDouble *>(KiAllocate((uu + vu) * 16 * sizeof(KtDouble)));
    if (!r->owned) return KI_STATUS_NO_MEMORY;
    if (uu) std::memcpy(r->owned, u_user, 16 * sizeof(KtDouble));
    if (vu) std::memcpy(r->owned + 16 * uu, v_user, 16 * sizeof(KtDouble));
  }
  r->u_basis = uu ? r->owned : kKvPtCubicBases[tu];
  r->v_basis = vu ? r->owned + 16 * uu : kKvPtCubicBases[tv];
  return KI_STATUS_OK;
}

// Types 1 for u and 2 for v give the word 0x20001. A standard basis is stored as its number alone;
// the 16 doubles of a user basis follow the word, u before v, and kv_pt_bicubic_read_bases relies
// on that order.
KtStatus kv_pt_bicubic_write_bases(const KtBiCubicPatch *p, void *stream) noexcept {
  const KtNat32 tu = kv_pt_basis_type(p->u_basis), tv = kv_pt_basis_type(p->v_basis);
  KtNat32 word = tv << 16 | tu;
  KtStatus s = KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &word, stream);
  if (tu == KI_PATCH_BASIS_USER) s |= kv_pt_write_doubles(stream, 16, p->u_basis);
  if (tv == KI_PATCH_BASIS_USER) s |= kv_pt_write_doubles(stream, 16, p->v_basis);
  return s;
}

KtStatus kv_pt_bicubic_read_bases(KtBiCubicPatch *r, void *stream) noexcept {
  KtNat32 word = 0;
  KtDouble *u = nullptr, *v = nullptr;
  KtStatus s = KiSurfaceReadObject(KI_DATA_OBJECT_NAT32, &word, stream);
  // The halves are not range-checked here; kv_pt_bicubic_adopt_bases refuses an unknown number
  // before it can index the standard table.
  const KtNat32 tu = word & 0xFFFFu, tv = word >> 16;
  if (!KI_FAILED(s) && tu == KI_PATCH_BASIS_USER) s |= kv_pt_read_doubles(stream, 16, false, &u);
  if (!KI_FAILED(s) && tv == KI_PATCH_BASIS_USER) s |= kv_pt_read_doubles(stream, 16, false, &v);
  if (!KI_FAILED(s)) s |= kv_pt_bicubic_adopt_bases(r, tu, tv, u, v);
  // These are temporaries on every path, since adopting has copied what it needs into the record's
  // own block.
  KiDeallocate(u);
  KiDeallocate(v);
  return s;
}

namespace {

// With a count above one, destroy would merely count down and keep the record, so the count is
// forced to one first.
void drop_read(KtBiCubicPatch *r) noexcept {
  r->patch.use = 1;
  KvBiCubicPatchDestroy(r);
}

// The header, the basis word, then the caller-defined bases, each checked; null when any part is refused.
void *bcp_read(void *stream) noexcept {
  // Null bases select the first standard matrix, so the record is complete enough to be dropped at
  // whichever step fails.
  KtBiCubicPatch *r = KvBiCubicPatchCreate(0, nullptr, nullptr, nullptr);
  if (!r) return nullptr;
  KtStatus s = KvReadPatch(&r->patch, stream);
  // Checked before the bases are read, so a header of another kind or size goes no further.
  if (!KI_FAILED(s) && !kv_pt_bicubic_header(r->patch)) s = KI_STATUS_FAIL;
  if (!KI_FAILED(s)) s |= kv_pt_bicubic_read_bases(r, stream);
  if (KI_FAILED(s)) {
    drop_read(r);
    return nullptr;
  }
  return r;
}

}  // namespace

// Null without a context, before the kind is started or when no record can be had; the mesh is
// then untouched and stays the caller's to release.
extern "C" KtBiCubicPatch *KvBiCubicPatchCreate(KtNat32 flags, const KtDouble *u_basis, const KtDouble *v_basis,
                                                void *mesh) noexcept {
  KtPatchContext *c = kv_pt_context();
  auto *p = c && c->bicubic.list ? static_cast<KtBiCubicPatch *>(KiFreeListAllocate(c->bicubic.list)) : nullptr;
  if (!p) return nullptr;
  // Clearing makes owned null, which destroy and kv_pt_bicubic_adopt_bases depend on when they
  // release it.
  std::memset(p, 0, sizeof *p);
  KvInitPatch(&p->patch, KI_PATCH_BICUBIC, flags, 4, 4, mesh);
  KvBiCubicPatchSetBases(p, u_basis, v_basis);
  return p;
}

// Keeps the pointers and copies nothing, so a caller's matrices must outlive their use by the
// patch. A null basis selects the first standard one.
extern "C" void KvBiCubicPatchSetBases(KtBiCubicPatch *patch, const KtDouble *u_basis,
                                       const KtDouble *v_basis) noexcept {
  if (!patch) return;
  patch->u_basis = u_basis ? u_basis : kKvPtCubicBases[0];
  patch->v_basis = v_basis ? v_basis : kKvPtCubicBases[0];
}

// Hands out the patch's own pointers. One that leads into the owned block is good only until the
// patch is destroyed or adopts other bases.
extern "C" void KvBiCubicPatchGetBases(const KtBiCubicPatch *patch, const KtDouble **u_basis,
                                       const KtDouble **v_basis) noexcept {
  if (!patch) return;
  if (u_basis) *u_basis = patch->u_basis;
  if (v_basis) *v_basis = patch->v_basis;
}

extern "C" KtStatus KvBiCubicPatchDestroy(KtBiCubicPatch *patch) noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!patch || !c || !c->bicubic.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // With a count of 3, two calls only lower it to 2 and then 1, and the third releases the record.
  if (patch->patch.use > 1) {
    --patch->patch.use;
    return KI_STATUS_OK;
  }
  // The contents go first and the record last, because the free list may hand the record out again
  // once it is back.
  KvDestroyPatch(&patch->patch);
  KiDeallocate(patch->owned);
  patch->owned = nullptr;
  return KiFreeListDeallocate(c->bicubic.list, patch);
}

// A failure returns its status with the bounds untouched.
extern "C" KtStatus KvBiCubicPatchBoundsViaBSpline(const KtBiCubicPatch *patch, const KtDouble box[4],
                                                   KtBounds *bounds) noexcept {
  if (!patch || !box || !bounds) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtDouble *h = kv_pt_hmesh(&patch->patch);
  if (!h) return KI_STATUS_NO_MEMORY;
  KtDouble au[4][4], av[4][4], g[16][4] = {};
  // box holds the u range and then the v range. No B-spline is built, despite the name: each range
  // is turned directly into Bezier weights.
  to_bezier(patch->u_basis, box[0], box[1], au);
  to_bezier(patch->v_basis, box[2], box[3], av);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i)
      for (int l = 0; l < 4; ++l)
        for (int k = 0; k < 4; ++k) {
          // Each new point is a weighted sum of all 16 old ones, the weight being the product of
          // its u and v weights.
          const KtDouble f = au[i][k] * av[j][l];
          for (int c = 0; c < 4; ++c) g[4 * j + i][c] += f * h[(4 * l + k) * 4 + c];
        }
  if (!(patch->patch.flags & KI_PATCH_RATIONAL))
    for (auto &q : g) q[3] = 1.0;  // the points alone are converted
  KvCMeshGetBound(1, 4, 4, &g[0][0], bounds);
  return KI_STATUS_OK;
}

extern "C" const KtPatchFuncs *KvBiCubicPatchFuncs() noexcept {
  KtPatchContext *c = kv_pt_context();
  return c ? &c->bicubic.funcs : nullptr;
}

extern "C" KtSurfaceClass *KvBiCubicPatchClass() noexcept {
  KtPatchContext *c = kv_pt_context();
  return c ? c->bicubic.surface_class : nullptr;
}

KtStatus KvInitialiseBiCubicPatches() noexcept {
  KtPatchContext *c = kv_pt_context();
  // The free list doubles as the mark that the kind is started, so a second start is refused;
  // create, destroy, terminate and purge test the same field.
  if (!c || c->bicubic.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvPtBiCubicArea &a = c->bicubic;
  const KvPtSlot slots[] = {
      kv_pt_slot(KI_SURF_SLOT_DESTROY, &bcp_destroy), kv_pt_slot(KI_SURF_SLOT_POINT, &bcp_point),
      kv_pt_slot(KI_SURF_SLOT_DERIVS1, &bcp_derivs1), kv_pt_slot(KI_SURF_SLOT_DERIVS2, &bcp_derivs2),
      kv_pt_slot(KI_SURF_SLOT_BOUNDS, &bcp_bounds),   kv_pt_slot(KI_SURF_SLOT_PROPERTY, &bcp_property),
      kv_pt_slot(KI_SURF_SLOT_COPY, &bcp_copy),       kv_pt_slot(KI_SURF_SLOT_WRITE, &bcp_write),
      kv_pt_slot(KI_SURF_SLOT_READ, &bcp_read),       kv_pt_slot(KI_SURF_SLOT_DEBUG, &bcp_debug),
  };
  if (KtStatus s = kv_pt_kind_start({KI_FREE_LIST_PATCH_BICUBIC, sizeof(KtBiCubicPatch), "kv:bicubic-patch", slots,
                                     KI_KVA_TAG_BICUBIC_PATCH},
                                    &a.list, &a.surface_class);
      KI_FAILED(s))
    return s;
  // Filled only once the kind has started, so a failed start leaves the table as it was.
  a.funcs = KtPatchFuncs{};
  a.funcs.destroy = bcp_destroy;
  a.funcs.point = bcp_point;
  a.funcs.derivs1 = bcp_derivs1;
  a.funcs.derivs2 = bcp_derivs2;
  a.funcs.copy = bcp_copy;  // bounds stay empty in the funcs, as the kind defines them
  a.funcs.write = bcp_write;
  a.funcs.read = bcp_read;
  a.funcs.debug = bcp_debug;
  a.funcs.tag = KI_KVA_TAG_BICUBIC_PATCH;
  return KI_STATUS_OK;
}

// Destroy needs the free list, so patches must be given back before the kind is stopped.
KtStatus KvTerminateBiCubicPatches() noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !c->bicubic.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  kv_pt_kind_stop(&c->bicubic.list, &c->bicubic.surface_class);
  return KI_STATUS_OK;
}

KtStatus KvPurgeBiCubicPatches() noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !c->bicubic.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KiFreeListPurge(c->bicubic.list);
}
