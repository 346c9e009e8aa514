/*
** The tagged-archive elements: "Patch", the generic record written inside
** every patch kind's element, "BiCubicPatch", "BiLinearPatch" and "BSplinePatch" (the
** Bezier kind is stored as one), "PatchMesh", and the trimming curves
** "BSplineCurve2D" and "PieceWiseLine2D". A patch mesh is stored as what
** rebuilds it: its "Patch" child holds the whole control mesh, attributes
** give the range, the control-mesh size, the steps, the closed directions
** and bicubic bases; the reader builds the elements over the points read. The archive functions are the surfaces
*module's fetched
** set. Readers adopt arrays only through the checked helper, fill a record
** only when it is a patch kind's own (the parent element is checked, not
** trusted), and a refused element leaves no record behind. Patch records
** are counted: a kind's element named again by reference hands out a use
** of its own (as every counted record's element does), which the class
** element that takes the record keeps and its child record gives back
** otherwise.
*/
#include <cmath>
#include <cstddef>

#include "geometry/patches/patches_private.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "system/kit/cells.h"

namespace {

// Turns patch, patch-mesh and trimming-curve records into archive elements and rebuilds them. The
// init functions at the end register the callbacks and attributes. A patch kind's writer collects
// its attributes, opens its element and nests a "Patch" child. On reading, the pre-read callback
// hangs a blank record on the element, the child fills that record's header and points, and the
// kind's read callback validates them, adds knots or bases and hands the result up. Curves need no
// blank record, because their read callback builds them straight from attributes. The shared state
// is the fetched archive table and the thread's patch context.
constexpr KtNat32 kType = 1, kFlags = 2, kNu = 3, kNv = 4, kPoints = 5;
// Attribute ids count from 1 within their own element, so the same number recurs between groups:
// id 1 is the type in "Patch" but the u order in "BSplinePatch". The writer, the reader and the
// declaration of one element must use the same group.
constexpr KtNat32 kUOrder = 1, kVOrder = 2, kUBasis = 3, kVBasis = 4;
constexpr KtNat32 kUBasisType = 1, kVBasisType = 2, kUValues = 3, kVValues = 4;  // "BiCubicPatch"
constexpr KtNat32 kCurveN = 1, kCurveOrder = 2, kCurveRational = 3, kCurveKnots = 4, kCurvePoints = 5;
constexpr KtNat32 kLineN = 1, kLineParams = 2, kLinePoints = 3;
// The last four ids are written for bicubic meshes only, and the two value arrays only for a
// caller-defined basis. The reader therefore asks for them only in those cases.
constexpr KtNat32 kUMin = 1, kUMax = 2, kVMin = 3, kVMax = 4, kMeshNu = 5, kMeshNv = 6, kUStep = 7, kVStep = 8,
                  kClosed = 9, kMeshUType = 10, kMeshVType = 11, kMeshUValues = 12, kMeshVValues = 13;

// Null when the surfaces module has no variables or its archive set has no declare function. The
// init functions take null as "nothing to declare" and succeed, while the read and write callbacks
// fail on it.
const KvSfArchive *archive() noexcept {
  KtSurfVars *v = kv_sf_vars();
  return v && v->archive.declare ? &v->archive : nullptr;
}

// Returns a status that callers OR together, so a run of additions needs a single test at the end.
KtStatus add_nat(const KvSfArchive *a, KcTagAttributes *list, KtNat32 id, KtNat32 value) noexcept {
  KtData cell = kv_cell(KI_TYPE_NAT32);
  cell.value.n32 = value;
  return a->attribute_add(list, id, &cell, 0);
}

KtStatus add_doubles(const KvSfArchive *a, KcTagAttributes *list, KtNat32 id, size_t count,
                     const KtDouble *values) noexcept {
  // The cell carries a 32-bit count, so a larger one is refused before the cast could cut it
  // short. Refusing a null array here also makes a record without its points or knots fail to
  // write.
  if (count > 0xFFFFFFFFu || !values) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtData cell = kv_cell_array(KI_TYPE_DOUBLE_ARRAY, KtNat32(count), const_cast<KtDouble *>(values));
  return a->attribute_add(list, id, &cell, 0);
}

// A 16-bit attribute value; false when missing, of another type or too large.
bool get_nat16(const KvSfArchive *a, KcTagStackElement *e, KtNat32 id, KtNat32 *out) noexcept {
  const KtData *c = a->attribute(e, id, 1);
  // The 16-bit limit is what makes the later casts to KtNat16 lossless: a stored 65540 would
  // otherwise turn into 4 and pass the size tests.
  if (!c || c->type != KI_TYPE_NAT32 || c->value.n32 > 0xFFFFu) return false;
  *out = c->value.n32;
  return true;
}

// Finds the attribute and passes its array to the checked helper, which verifies element type,
// count and order before copying. When the attribute is missing *out is not touched, so callers
// start it at null and can free it without knowing which case occurred.
KtStatus adopt(const KvSfArchive *a, KcTagStackElement *e, KtNat32 id, size_t expected, bool monotone,
               KtDouble **out) noexcept {
  const KtData *c = a->attribute(e, id, 1);
  if (!c) return KI_STATUS_FAIL;
  return kv_pt_adopt_doubles(c->type, KI_TYPE_DOUBLE_ARRAY, c->value.array.count, expected,
                             static_cast<const KtDouble *>(c->value.array.data), monotone, out);
}

// ---- "Patch" ----

KtStatus pt_patch_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = archive();
  const auto *p = static_cast<const KtPatch *>(object);
  if (!p || !a) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The counts and flags written here let the reader work out how many doubles to expect. A
  // rational 4 x 4 mesh stores 4 * 4 * 4 = 64 values, a non-rational one 4 * 4 * 3 = 48.
  KtStatus status = add_nat(a, attributes, kType, p->type) | add_nat(a, attributes, kFlags, p->flags) |
                    add_nat(a, attributes, kNu, p->nu) | add_nat(a, attributes, kNv, p->nv);
  // A mesh reached through point pointers has no single array to store, so its element carries the
  // header alone.
  if (!p->point_pointers)
    status |= add_doubles(a, attributes, kPoints, kv_pt_mesh_values(p->nu, p->nv, kv_pt_stride(*p)), p->points);
  // Leaving before the start call means a failed attribute leaves no element open.
  if (status) return status;
  return a->start(writer, KI_KVA_TAG_PATCH, attributes) | a->end();
}

// Only a patch kind's element holds a record to fill.
bool patch_parent(KcTagStackElement *parent) noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !c->frame.stack_id || !parent) return false;
  // The masked stack id identifies the parent's kind. This has to be settled before the parent's
  // data is cast to KtPatch, since the data pointer itself carries no type.
  const KtNat32 tag = KtNat32(c->frame.stack_id(parent)) & KI_KVA_TAG_MASK;
  return tag == KI_KVA_TAG_BSPLINE_PATCH || tag == KI_KVA_TAG_BILINEAR_PATCH || tag == KI_KVA_TAG_BICUBIC_PATCH ||
         tag == KI_KVA_TAG_PATCH_MESH;
}

// Fills the record that the parent's pre-read callback made, and creates no object of its own.
// Data flows upward through the parent's data pointer, so the kind's read callback finds the
// header already in place when it runs.
KtStatus pt_patch_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  // Nothing is allocated yet, so there is nothing to undo; the blank record stays with the parent
  // element, whose own read callback disposes of it.
  if (status & KI_STATUS_FAIL) return status;
  const KvSfArchive *a = archive();
  if (!a) return KI_STATUS_FAIL;
  KcTagStackElement *parent = a->parent(element);
  if (!patch_parent(parent)) return KI_STATUS_FAIL;
  auto *r = static_cast<KtPatch *>(a->get_data(parent));
  if (!r) return KI_STATUS_NO_MEMORY;
  // Overwriting a filled header would lose the only pointer to the points adopted the first time.
  if (r->points || r->point_pointers) return KI_STATUS_FAIL;  // a second "Patch"
  KtNat32 type = 0, flags = 0, nu = 0, nv = 0;
  if (!get_nat16(a, element, kType, &type) || !get_nat16(a, element, kFlags, &flags) ||
      !get_nat16(a, element, kNu, &nu) || !get_nat16(a, element, kNv, &nv))
    return KI_STATUS_FAIL;
  // The header is built in a local and copied over the record only once the points are adopted, so
  // a refused child leaves the parent's record as it was. The flags must be set before the points
  // are read, because the stride of 3 or 4 comes from them.
  KtPatch h{};
  h.type = KtNat16(type);
  h.flags = KtNat16(flags);
  h.nu = KtNat16(nu);
  h.nv = KtNat16(nv);
  h.use = 1;
  // The record now has new contents, and caches are keyed by address and serial, so a fresh serial
  // keeps them from answering with data of an earlier record at this address.
  h.serial = kv_pt_next_serial();
  // A shared-mesh header is accepted without points here, but the kinds' own read callbacks refuse
  // it, since each needs an owned mesh.
  if (!(flags & KI_PATCH_SHARED_MESH))
    if (KtStatus s = adopt(a, element, kPoints, kv_pt_mesh_values(nu, nv, kv_pt_stride(h)), false, &h.points))
      return s;
  *r = h;
  return KI_STATUS_OK;
}

// ---- "BSplinePatch" ----

KtStatus pt_bsplp_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = archive();
  const auto *p = static_cast<const KtBSplinePatch *>(object);
  if (!p || !a) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Each direction has points plus order knots: 6 points of order 4 give 10. The reader computes
  // the same sum from the child's counts and demands exactly that length.
  KtStatus status = add_nat(a, attributes, kUOrder, p->u_order) | add_nat(a, attributes, kVOrder, p->v_order) |
                    add_doubles(a, attributes, kUBasis, size_t{p->patch.nu} + p->u_order, p->u_knots) |
                    add_doubles(a, attributes, kVBasis, size_t{p->patch.nv} + p->v_order, p->v_knots);
  if (status) return status;
  status = a->start(writer, KI_KVA_TAG_BSPLINE_PATCH, attributes);
  // The child is written while the kind's element is open, which makes it nested. The element is
  // closed even when the child fails, and the failure survives in the ORed status.
  status |= a->write(KI_KVA_TAG_PATCH, writer, 0, 0, const_cast<KtPatch *>(&p->patch));
  return status | a->end();
}

// Runs before the children are read. The record must already hang on the element, because the
// "Patch" child looks it up through its parent.
KtStatus pt_bsplp_kva_pre_read(KcTagStackElement *element) noexcept {
  const KvSfArchive *a = archive();
  KtBSplinePatch *r = a ? KvBSplinePatchAllocate() : nullptr;
  if (!r) return KI_STATUS_NO_MEMORY;
  a->set_data(element, r);
  return KI_STATUS_OK;
}

// Discards a record that was not handed up. The count is forced to one first, so that the destroy
// gives back the last use whatever the header held by then, and the element's pointer is cleared
// so it does not keep a dead address.
void drop(const KvSfArchive *a, KcTagStackElement *element, KtBSplinePatch *r) noexcept {
  r->patch.use = 1;
  KvBSplinePatchDestroy(r);
  a->set_data(element, nullptr);
}

KtStatus pt_bsplp_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  const KvSfArchive *a = archive();
  auto *r = a ? static_cast<KtBSplinePatch *>(a->get_data(element)) : nullptr;
  if (!r) return KI_STATUS_NO_MEMORY;
  // Even when reading has already failed, the record from the pre-read still exists and has to be
  // dropped here.
  if (status & KI_STATUS_FAIL) {
    drop(a, element, r);
    return status;
  }
  KtNat32 ku = 0, kv = 0;
  // A reference into the record, so these are the counts the "Patch" child stored. If there was no
  // such child, the owned-header test below finds no points and refuses.
  const KtPatch &h = r->patch;
  KtStatus s = KI_STATUS_OK;
  // The orders are checked against the point counts before any knots are taken, since the expected
  // knot counts are derived from both.
  if (!get_nat16(a, element, kUOrder, &ku) || !get_nat16(a, element, kVOrder, &kv) ||
      !kv_pt_owned_header(h, KI_PATCH_BSPLINE) || !kv_pt_orders_fit(h.nu, ku) || !kv_pt_orders_fit(h.nv, kv))
    s = KI_STATUS_FAIL;
  // The knots go straight into the record, so if the v knots are refused, dropping the record also
  // releases the u knots. The test for a non-decreasing sequence lets repeated knots through.
  if (!s) s = adopt(a, element, kUBasis, size_t{h.nu} + ku, true, &r->u_knots);
  if (!s) s = adopt(a, element, kVBasis, size_t{h.nv} + kv, true, &r->v_knots);
  if (!s) {
    r->u_order = KtNat16(ku);
    r->v_order = KtNat16(kv);
    s = a->hand_up(element, r);
  }
  // Tests for failure rather than for non-zero, so a record handed up with a mere warning is kept.
  if (KI_FAILED(s)) drop(a, element, r);
  return status | s;
}

// A record the reader made but no parent took.
// The reference generator of the patch kinds and the mesh, each record a KtPatch first.
template <class Record>
void *pt_patch_kva_reference(_KtKVAObject *holder) noexcept {
  // An empty holder yields null and no use is counted.
  auto *r = holder ? static_cast<Record *>(holder->object) : nullptr;
  if (!r) return nullptr;
  // The new use belongs to whoever receives the pointer, and is balanced by a later destroy of the
  // same record.
  ++reinterpret_cast<KtPatch *>(r)->use;
  return r;
}
// The reference generator and the "Patch" reader both treat a kind's record pointer as a KtPatch
// pointer. Moving the header inside one of these structs would make them write into the wrong
// fields. The bilinear record is a KtPatch itself and needs no test.
static_assert(offsetof(KtBiCubicPatch, patch) == 0 && offsetof(KtBSplinePatch, patch) == 0 &&
                  offsetof(KtPatchMesh, patch) == 0,
              "the patch record first");

// Gives back the holder's use of the record, the counterpart of the use that the reference
// generator adds. An empty holder counts as success.
KtStatus pt_bsplp_kva_destructor(_KtKVAObject *holder) noexcept {
  if (holder && holder->object) KvBSplinePatchDestroy(static_cast<KtBSplinePatch *>(holder->object));
  return KI_STATUS_OK;
}

// ---- "BiLinearPatch": no attributes, the "Patch" child alone ----

KtStatus pt_blp_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = archive();
  if (!object || !a) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = a->start(writer, KI_KVA_TAG_BILINEAR_PATCH, attributes);
  // The object is passed on unchanged, because a bilinear record is a plain KtPatch.
  status |= a->write(KI_KVA_TAG_PATCH, writer, 0, 0, object);
  return status | a->end();
}

KtStatus pt_blp_kva_pre_read(KcTagStackElement *element) noexcept {
  const KvSfArchive *a = archive();
  KtPatch *r = a ? KvBiLinearPatchCreate(0, nullptr) : nullptr;
  if (!r) return KI_STATUS_NO_MEMORY;
  // With both counts at zero, an element that lacks its child cannot pass the 2 x 2 test in the
  // read callback.
  r->nu = r->nv = 0;  // the "Patch" child fills the header
  a->set_data(element, r);
  return KI_STATUS_OK;
}

KtStatus pt_blp_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  const KvSfArchive *a = archive();
  auto *r = a ? static_cast<KtPatch *>(a->get_data(element)) : nullptr;
  if (!r) return KI_STATUS_NO_MEMORY;
  KtStatus s = (status & KI_STATUS_FAIL) ? status : KI_STATUS_OK;
  // Requires the bilinear type, an owned mesh and 2 x 2 points, so a "Patch" child of another kind
  // is refused here even though the child's own reader accepted it.
  if (!s && !kv_pt_bilinear_header(*r)) s = KI_STATUS_FAIL;
  if (!s) s = a->hand_up(element, r);
  if (KI_FAILED(s)) {
    // As for the B-spline kind, the count is set to one so that the destroy lets go of the last
    // use.
    r->use = 1;
    KvBiLinearPatchDestroy(r);
    a->set_data(element, nullptr);
  }
  return status | s;
}

KtStatus pt_blp_kva_destructor(_KtKVAObject *holder) noexcept {
  if (holder && holder->object) KvBiLinearPatchDestroy(static_cast<KtPatch *>(holder->object));
  return KI_STATUS_OK;
}

// ---- "BiCubicPatch": the two basis types, the 99 bases' values, then "Patch" ----

KtStatus pt_bcp_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = archive();
  const auto *p = static_cast<const KtBiCubicPatch *>(object);
  if (!p || !a) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Classification is by pointer identity, not by value: a private array that happens to equal the
  // Bezier matrix is stored as caller-defined, with its 16 values. A standard basis needs only its
  // number from 0 to 3.
  const KtNat32 tu = kv_pt_basis_type(p->u_basis), tv = kv_pt_basis_type(p->v_basis);
  KtStatus status = add_nat(a, attributes, kUBasisType, tu) | add_nat(a, attributes, kVBasisType, tv);
  if (tu == KI_PATCH_BASIS_USER) status |= add_doubles(a, attributes, kUValues, 16, p->u_basis);
  if (tv == KI_PATCH_BASIS_USER) status |= add_doubles(a, attributes, kVValues, 16, p->v_basis);
  if (status) return status;
  status = a->start(writer, KI_KVA_TAG_BICUBIC_PATCH, attributes);
  status |= a->write(KI_KVA_TAG_PATCH, writer, 0, 0, const_cast<KtPatch *>(&p->patch));
  return status | a->end();
}

KtStatus pt_bcp_kva_pre_read(KcTagStackElement *element) noexcept {
  const KvSfArchive *a = archive();
  KtBiCubicPatch *r = a ? KvBiCubicPatchCreate(0, nullptr, nullptr, nullptr) : nullptr;
  if (!r) return KI_STATUS_NO_MEMORY;
  a->set_data(element, r);
  return KI_STATUS_OK;
}

// Works in a fixed order: types and header, then any caller-defined values, then the bases, then
// the hand-up. Each step runs only while the status is still zero, and the cleanup at the end
// covers them all.
KtStatus pt_bcp_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  const KvSfArchive *a = archive();
  auto *r = a ? static_cast<KtBiCubicPatch *>(a->get_data(element)) : nullptr;
  if (!r) return KI_STATUS_NO_MEMORY;
  KtStatus s = (status & KI_STATUS_FAIL) ? status : KI_STATUS_OK;
  KtNat32 tu = 0, tv = 0;
  KtDouble *u = nullptr, *v = nullptr;
  // The header must be an owned 4 x 4 bicubic one before any basis is attached.
  if (!s && (!get_nat16(a, element, kUBasisType, &tu) || !get_nat16(a, element, kVBasisType, &tv) ||
             !kv_pt_bicubic_header(r->patch)))
    s = KI_STATUS_FAIL;
  if (!s && tu == KI_PATCH_BASIS_USER) s = adopt(a, element, kUValues, 16, false, &u);
  if (!s && tv == KI_PATCH_BASIS_USER) s = adopt(a, element, kVValues, 16, false, &v);
  // This call also refuses types outside the known set. The record receives a pointer into the
  // standard set or its own copy, so it never depends on the temporary arrays.
  if (!s) s = kv_pt_bicubic_adopt_bases(r, tu, tv, u, v);
  // The temporaries are released on success and on failure alike; either may still be null here.
  KiDeallocate(u);
  KiDeallocate(v);
  if (!s) s = a->hand_up(element, r);
  if (KI_FAILED(s)) {
    r->patch.use = 1;
    KvBiCubicPatchDestroy(r);
    a->set_data(element, nullptr);
  }
  return status | s;
}

KtStatus pt_bcp_kva_destructor(_KtKVAObject *holder) noexcept {
  if (holder && holder->object) KvBiCubicPatchDestroy(static_cast<KtBiCubicPatch *>(holder->object));
  return KI_STATUS_OK;
}

// ---- "PatchMesh" ----

KtStatus add_double(const KvSfArchive *a, KcTagAttributes *list, KtNat32 id, KtDouble value) noexcept {
  KtData cell = kv_cell(KI_TYPE_DOUBLE);
  cell.value.f64 = value;
  return a->attribute_add(list, id, &cell, 0);
}

KtStatus pt_pmesh_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = archive();
  const auto *m = static_cast<const KtPatchMesh *>(object);
  // An empty shell, or a mesh that records no control-mesh size, has nothing the reader could
  // rebuild from, so it is refused.
  if (!m || !a || !m->patches || !m->mesh_nu) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = add_double(a, attributes, kUMin, m->u_min) | add_double(a, attributes, kUMax, m->u_max) |
                    add_double(a, attributes, kVMin, m->v_min) | add_double(a, attributes, kVMax, m->v_max) |
                    add_nat(a, attributes, kMeshNu, m->mesh_nu) | add_nat(a, attributes, kMeshNv, m->mesh_nv) |
                    add_nat(a, attributes, kUStep, m->u_step) | add_nat(a, attributes, kVStep, m->v_step) |
                    add_nat(a, attributes, kClosed, m->closed);
  // The low four bits of a mesh's type give the kind of its elements; the remaining bits mark it
  // as a mesh.
  if ((m->patch.type & 0xFu) == KI_PATCH_BICUBIC) {
    // The first element's bases are stored on behalf of the whole mesh, and the reader likewise
    // applies one pair to the whole mesh.
    const auto *e = static_cast<const KtBiCubicPatch *>(m->patches[0]);
    const KtNat32 tu = kv_pt_basis_type(e->u_basis), tv = kv_pt_basis_type(e->v_basis);
    status |= add_nat(a, attributes, kMeshUType, tu) | add_nat(a, attributes, kMeshVType, tv);
    if (tu == KI_PATCH_BASIS_USER) status |= add_doubles(a, attributes, kMeshUValues, 16, e->u_basis);
    if (tv == KI_PATCH_BASIS_USER) status |= add_doubles(a, attributes, kMeshVValues, 16, e->v_basis);
  }
  if (status) return status;
  // Only this stack copy gets the control-mesh counts, so the live mesh is unchanged. The "Patch"
  // writer then sizes the array correctly: a non-rational 7 x 4 control mesh stores 7 * 4 * 3 = 84
  // doubles. The copy borrows the points pointer and must not be destroyed.
  KtPatch h = m->patch;  // the whole control mesh, as the control mesh counts it
  h.nu = m->mesh_nu;
  h.nv = m->mesh_nv;
  status = a->start(writer, KI_KVA_TAG_PATCH_MESH, attributes);
  status |= a->write(KI_KVA_TAG_PATCH, writer, 0, 0, &h);
  return status | a->end();
}

// The "Patch" child fills the header of an empty shell; the read builds the mesh from it.
KtStatus pt_pmesh_kva_pre_read(KcTagStackElement *element) noexcept {
  const KvSfArchive *a = archive();
  KtPatchMesh *shell = a ? KvPatchMeshCreate(0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr) : nullptr;
  if (!shell) return KI_STATUS_NO_MEMORY;
  shell->patch.nu = shell->patch.nv = 0;
  a->set_data(element, shell);
  return KI_STATUS_OK;
}

bool get_double(const KvSfArchive *a, KcTagStackElement *e, KtNat32 id, KtDouble *out) noexcept {
  const KtData *c = a->attribute(e, id, 1);
  if (!c || c->type != KI_TYPE_DOUBLE) return false;
  *out = c->value.f64;
  return true;
}

// Validates the attributes against the child's header, builds the elements and then sets range and
// bases. On success *out owns the new mesh. The early returns leave *out untouched, so the caller
// must pass in a null. The header's points are taken over only once the build is called; until
// then they stay with the shell.
KtStatus pmesh_build(const KvSfArchive *a, KcTagStackElement *element, KtPatch &h, KtPatchMesh **out) noexcept {
  KtDouble r[4] = {};
  KtNat32 nu = 0, nv = 0, su = 0, sv = 0, closed = 0;
  if (!get_double(a, element, kUMin, &r[0]) || !get_double(a, element, kUMax, &r[1]) ||
      !get_double(a, element, kVMin, &r[2]) || !get_double(a, element, kVMax, &r[3]) ||
      !get_nat16(a, element, kMeshNu, &nu) || !get_nat16(a, element, kMeshNv, &nv) ||
      !get_nat16(a, element, kUStep, &su) || !get_nat16(a, element, kVStep, &sv) ||
      !get_nat16(a, element, kClosed, &closed))
    return KI_STATUS_FAIL;  // the element-count form of old: nothing to rebuild the elements from
  const KtNat32 kind = h.type & 0xFu;
  size_t mu = 0, mv = 0;
  // The negated comparisons also refuse NaN, for which r[0] < r[1] is false. Testing the
  // difference catches infinite ends as well as a range that overflows, such as -1e308 to 1e308.
  // The closed word has two direction bits, hence the limit of 3. The control-mesh size is stored
  // twice, and both copies must agree.
  if ((h.type & ~0xFu) != KI_PATCH_MESH || !h.points || h.nu != nu || h.nv != nv || closed > 3 || !(r[0] < r[1]) ||
      !(r[2] < r[3]) || !std::isfinite(r[1] - r[0]) || !std::isfinite(r[3] - r[2]) ||
      !kv_pt_mesh_counts(kind, nu, nv, su, sv, closed, &mu, &mv))
    return KI_STATUS_FAIL;
  KtNat32 tu = 0, tv = 0;
  KtDouble *u = nullptr, *v = nullptr;
  KtStatus s = KI_STATUS_OK;
  if (kind == KI_PATCH_BICUBIC) {
    // Returning directly is possible only because neither basis array has been allocated yet; from
    // the next line on, errors travel in s to the common cleanup.
    if (!get_nat16(a, element, kMeshUType, &tu) || !get_nat16(a, element, kMeshVType, &tv)) return KI_STATUS_FAIL;
    if (tu == KI_PATCH_BASIS_USER) s = adopt(a, element, kMeshUValues, 16, false, &u);
    if (!s && tv == KI_PATCH_BASIS_USER) s = adopt(a, element, kMeshVValues, 16, false, &v);
  }
  const KtInt32 rational = (h.flags & KI_PATCH_RATIONAL) ? 1 : 0;
  // A failed basis read skips the build, which leaves the points with the shell for the caller to
  // free.
  KtPatchMesh *m = s ? nullptr : kv_pt_build_mesh(kind, rational, nu, nv, su, sv, closed, h.points);
  // Must happen even when the build returned null, because it frees the points on failure. A
  // pointer left here would be freed a second time with the shell.
  if (!s) h.points = nullptr;  // taken by the build, kept or freed
  // The counts were accepted above, so a null mesh is reported as lack of memory.
  if (!s && !m) s = KI_STATUS_NO_MEMORY;
  if (m) {
    m->u_min = r[0], m->u_max = r[1], m->v_min = r[2], m->v_max = r[3];
    if (kind == KI_PATCH_BICUBIC) {
      // The build gives the elements Bezier bases. The stored pair is first adopted by the first
      // element and then set on the mesh from there, so the temporaries can be released below.
      auto *first = static_cast<KtBiCubicPatch *>(m->patches[0]);
      s = kv_pt_bicubic_adopt_bases(first, tu, tv, u, v);
      if (!s) KvPatchMeshSetBases(m, first->u_basis, first->v_basis);
    }
    if (s) KvPatchMeshDestroy(m), m = nullptr;
  }
  KiDeallocate(u);
  KiDeallocate(v);
  *out = m;
  return s;
}

KtStatus pt_pmesh_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  const KvSfArchive *a = archive();
  auto *shell = a ? static_cast<KtPatchMesh *>(a->get_data(element)) : nullptr;
  if (!shell) return KI_STATUS_NO_MEMORY;
  // The shell is detached at once, since it is destroyed below on every path and the element must
  // not keep its address.
  a->set_data(element, nullptr);
  KtPatchMesh *m = nullptr;
  KtStatus s = (status & KI_STATUS_FAIL) ? status : pmesh_build(a, element, shell->patch, &m);
  // Has to come after the build, which reads the header by reference and clears its points pointer
  // when it takes them.
  KvPatchMeshDestroy(shell);  // the header's points, unless the build took them
  if (!s) s = a->hand_up(element, m);
  // No parent took the mesh, so it is destroyed here. After a failed build m is null and there is
  // nothing to destroy.
  if (KI_FAILED(s) && m) KvPatchMeshDestroy(m);
  return status | s;
}

KtStatus pt_pmesh_kva_destructor(_KtKVAObject *holder) noexcept {
  if (holder && holder->object) KvPatchMeshDestroy(static_cast<KtPatchMesh *>(holder->object));
  return KI_STATUS_OK;
}

// ---- "BSplineCurve2D": counts, flag, knots and the points as stored (three a point) ----

KtStatus pt_bspl2_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = archive();
  const auto *c = static_cast<const KtBSplineCurve2d *>(object);
  if (!c || !a) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtData flag = kv_cell(KI_TYPE_BOOLEAN);
  flag.value.boolean = c->rational != 0;
  // Three values are stored for each point whether or not the curve is rational, so the length
  // depends on n alone.
  KtStatus status = add_nat(a, attributes, kCurveN, c->n) | add_nat(a, attributes, kCurveOrder, c->order) |
                    a->attribute_add(attributes, kCurveRational, &flag, 0) |
                    add_doubles(a, attributes, kCurveKnots, size_t{c->n} + c->order, c->knots) |
                    add_doubles(a, attributes, kCurvePoints, 3 * size_t{c->n}, c->points);
  if (status) return status;
  return a->start(writer, KI_KVA_TAG_BSPLINE_CURVE2D, attributes) | a->end();
}

// There is no pre-read record for curves: nothing exists until all attributes have passed, so the
// early returns have nothing to release.
KtStatus pt_bspl2_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (status & KI_STATUS_FAIL) return status;
  const KvSfArchive *a = archive();
  if (!a) return KI_STATUS_FAIL;
  KtNat32 n = 0, order = 0;
  const KtData *flag = a->attribute(element, kCurveRational, 1);
  if (!get_nat16(a, element, kCurveN, &n) || !get_nat16(a, element, kCurveOrder, &order) || !flag ||
      flag->type != KI_TYPE_BOOLEAN || !kv_pt_orders_fit(n, order))
    return KI_STATUS_FAIL;
  KtDouble *knots = nullptr, *points = nullptr;
  // The lengths follow from the two counts: n = 5 and order 4 require exactly 9 knots and 15 point
  // values.
  KtStatus s = adopt(a, element, kCurveKnots, size_t{n} + order, true, &knots);
  if (!s) s = adopt(a, element, kCurvePoints, 3 * size_t{n}, false, &points);
  // Passing 1 for the rational argument makes the creator take the points in their stored
  // three-value layout, even for a non-rational curve. The true flag is put in place on the next
  // line.
  KtBSplineCurve2d *c = s ? nullptr : KvBSplineCurve2dCreate(1, n, order, knots, points);  // as stored: three a point
  if (c) c->rational = flag->value.boolean != 0;
  // Both arrays still belong to this function, whether or not the curve was made.
  KiDeallocate(knots);
  KiDeallocate(points);
  if (s) return s;
  if (!c) return KI_STATUS_NO_MEMORY;
  s = a->hand_up(element, c);
  if (KI_FAILED(s)) KvBSplineCurve2dDestroy(c);
  return s;
}

KtStatus pt_bspl2_kva_destructor(_KtKVAObject *holder) noexcept {
  if (holder && holder->object) KvBSplineCurve2dDestroy(static_cast<KtBSplineCurve2d *>(holder->object));
  return KI_STATUS_OK;
}

// ---- "PieceWiseLine2D": the count, the breakpoints and the (u, v) points ----

KtStatus pt_pwln2_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  const KvSfArchive *a = archive();
  const auto *c = static_cast<const KtPieceWiseLine2d *>(object);
  // npoints is signed, so this test also stops a negative count from becoming a huge size_t below.
  if (!c || !a || c->npoints < 2) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const size_t n = size_t(c->npoints);
  KtStatus status = add_nat(a, attributes, kLineN, KtNat32(n)) | add_doubles(a, attributes, kLineParams, n, c->params) |
                    add_doubles(a, attributes, kLinePoints, 2 * n, c->uv);
  if (status) return status;
  return a->start(writer, KI_KVA_TAG_PIECEWISE_LINE2D, attributes) | a->end();
}

KtStatus pt_pwln2_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (status & KI_STATUS_FAIL) return status;
  const KvSfArchive *a = archive();
  if (!a) return KI_STATUS_FAIL;
  const KtData *count = a->attribute(element, kLineN, 1);
  // The count is checked by hand because a line may have more points than the 16 bits get_nat16
  // allows. The upper limit keeps the cast to KtInt32 at creation positive.
  if (!count || count->type != KI_TYPE_NAT32 || count->value.n32 < 2 || count->value.n32 > 0x7FFFFFFFu)
    return KI_STATUS_FAIL;
  const size_t n = count->value.n32;
  KtDouble *params = nullptr, *uv = nullptr;
  // Three points mean 3 breakpoints and 6 values in (u, v) pairs.
  KtStatus s = adopt(a, element, kLineParams, n, true, &params);
  if (!s) s = adopt(a, element, kLinePoints, 2 * n, false, &uv);
  KtPieceWiseLine2d *c = s ? nullptr : KvPieceWiseLine2dCreate(KtInt32(n), params, uv);  // refuses equal breakpoints
  KiDeallocate(params);
  KiDeallocate(uv);
  if (s) return s;
  // A null result may mean refused breakpoints, so it is reported as a plain failure and not as
  // lack of memory.
  if (!c) return KI_STATUS_FAIL;
  s = a->hand_up(element, c);
  if (KI_FAILED(s)) KvPieceWiseLine2dDestroy(c);
  return s;
}

KtStatus pt_pwln2_kva_destructor(_KtKVAObject *holder) noexcept {
  if (holder && holder->object) KvPieceWiseLine2dDestroy(static_cast<KtPieceWiseLine2d *>(holder->object));
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_pt_init_bspl2_kva_interp() noexcept {
  const KvSfArchive *a = archive();
  // Without an archive, or without its attribute function, the element is left undeclared and
  // start-up still succeeds.
  if (!a || !a->declare_attribute) return KI_STATUS_OK;
  // The null in front of the read callback is the pre-read slot, and the one after the destructor
  // is the reference slot: curves have neither a blank record nor a use count.
  KcTagIntUser *i = a->declare(KI_KVA_TAG_BSPLINE_CURVE2D, "BSplineCurve2D", KI_KVA_PATCH_VERSION, nullptr,
                               pt_bspl2_kva_read, pt_bspl2_kva_write, pt_bspl2_kva_destructor, nullptr, nullptr,
                               nullptr);
  if (!i) return KI_STATUS_FAIL;
  // The ids and types must match what the reader tests for, since a value of another type is
  // refused there.
  return a->declare_attribute(i, kCurveN, "n", KI_TYPE_NAT32) |
         a->declare_attribute(i, kCurveOrder, "order", KI_TYPE_NAT32) |
         a->declare_attribute(i, kCurveRational, "rational", KI_TYPE_BOOLEAN) |
         a->declare_attribute(i, kCurveKnots, "knots", KI_TYPE_DOUBLE_ARRAY) |
         a->declare_attribute(i, kCurvePoints, "uv_control_points", KI_TYPE_DOUBLE_ARRAY);
}

KtStatus kv_pt_init_pwln2_kva_interp() noexcept {
  const KvSfArchive *a = archive();
  if (!a || !a->declare_attribute) return KI_STATUS_OK;
  KcTagIntUser *i = a->declare(KI_KVA_TAG_PIECEWISE_LINE2D, "PieceWiseLine2D", KI_KVA_PATCH_VERSION, nullptr,
                               pt_pwln2_kva_read, pt_pwln2_kva_write, pt_pwln2_kva_destructor, nullptr, nullptr,
                               nullptr);
  if (!i) return KI_STATUS_FAIL;
  return a->declare_attribute(i, kLineN, "npoints", KI_TYPE_NAT32) |
         a->declare_attribute(i, kLineParams, "params", KI_TYPE_DOUBLE_ARRAY) |
         a->declare_attribute(i, kLinePoints, "uv_points", KI_TYPE_DOUBLE_ARRAY);
}

KtStatus kv_pt_init_bcp_kva_interp() noexcept {
  const KvSfArchive *a = archive();
  if (!a || !a->declare_attribute) return KI_STATUS_OK;
  // The reference generator is instantiated for the record type, so that an element named again
  // adds a use to the same patch.
  KcTagIntUser *i = a->declare(KI_KVA_TAG_BICUBIC_PATCH, "BiCubicPatch", KI_KVA_PATCH_VERSION, pt_bcp_kva_pre_read,
                               pt_bcp_kva_read, pt_bcp_kva_write, pt_bcp_kva_destructor,
                               &pt_patch_kva_reference<KtBiCubicPatch>, nullptr, nullptr);
  if (!i) return KI_STATUS_FAIL;
  return a->declare_attribute(i, kUBasisType, "u_basis_type", KI_TYPE_NAT32) |
         a->declare_attribute(i, kVBasisType, "v_basis_type", KI_TYPE_NAT32) |
         a->declare_attribute(i, kUValues, "u_basis", KI_TYPE_DOUBLE_ARRAY) |
         a->declare_attribute(i, kVValues, "v_basis", KI_TYPE_DOUBLE_ARRAY);
}

KtStatus kv_pt_init_blp_kva_interp() noexcept {
  const KvSfArchive *a = archive();
  // Only the declare function is needed, which archive() has already checked, because this element
  // has no attributes.
  if (!a) return KI_STATUS_OK;
  return a->declare(KI_KVA_TAG_BILINEAR_PATCH, "BiLinearPatch", KI_KVA_PATCH_VERSION, pt_blp_kva_pre_read,
                    pt_blp_kva_read, pt_blp_kva_write, pt_blp_kva_destructor, &pt_patch_kva_reference<KtPatch>,
                    nullptr, nullptr)
             ? KI_STATUS_OK
             : KI_STATUS_FAIL;
}

KtStatus kv_pt_init_patch_kva_interp() noexcept {
  const KvSfArchive *a = archive();
  if (!a || !a->declare_attribute) return KI_STATUS_OK;
  // Only read and write callbacks are given. The child fills its parent's record and owns no
  // object, so it has nothing to pre-read, destroy or reference.
  KcTagIntUser *i = a->declare(KI_KVA_TAG_PATCH, "Patch", KI_KVA_PATCH_VERSION, nullptr, pt_patch_kva_read,
                               pt_patch_kva_write, nullptr, nullptr, nullptr, nullptr);
  if (!i) return KI_STATUS_FAIL;
  return a->declare_attribute(i, kType, "type", KI_TYPE_NAT32) |
         a->declare_attribute(i, kFlags, "flags", KI_TYPE_NAT32) | a->declare_attribute(i, kNu, "nu", KI_TYPE_NAT32) |
         a->declare_attribute(i, kNv, "nv", KI_TYPE_NAT32) |
         a->declare_attribute(i, kPoints, "points", KI_TYPE_DOUBLE_ARRAY);
}

// Bezier patches are stored as "BSplinePatch" elements under the B-spline
// tag: their class declares no element of its own.
KtStatus kv_pt_init_bezp_kva_interp() noexcept { return KI_STATUS_OK; }

KtStatus kv_pt_init_bsplp_kva_interp() noexcept {
  const KvSfArchive *a = archive();
  if (!a || !a->declare_attribute) return KI_STATUS_OK;
  KcTagIntUser *i = a->declare(KI_KVA_TAG_BSPLINE_PATCH, "BSplinePatch", KI_KVA_PATCH_VERSION, pt_bsplp_kva_pre_read,
                               pt_bsplp_kva_read, pt_bsplp_kva_write, pt_bsplp_kva_destructor,
                               &pt_patch_kva_reference<KtBSplinePatch>, nullptr, nullptr);
  if (!i) return KI_STATUS_FAIL;
  return a->declare_attribute(i, kUOrder, "u_order", KI_TYPE_NAT32) |
         a->declare_attribute(i, kVOrder, "v_order", KI_TYPE_NAT32) |
         a->declare_attribute(i, kUBasis, "u_basis", KI_TYPE_DOUBLE_ARRAY) |
         a->declare_attribute(i, kVBasis, "v_basis", KI_TYPE_DOUBLE_ARRAY);
}

KtStatus kv_pt_init_pmesh_kva_interp() noexcept {
  const KvSfArchive *a = archive();
  if (!a || !a->declare_attribute) return KI_STATUS_OK;
  // The pre-read supplies the shell, while the read callback replaces it with the rebuilt mesh;
  // the destructor and the reference generator then deal with that mesh.
  KcTagIntUser *i = a->declare(KI_KVA_TAG_PATCH_MESH, "PatchMesh", KI_KVA_PATCH_VERSION, pt_pmesh_kva_pre_read,
                               pt_pmesh_kva_read, pt_pmesh_kva_write, pt_pmesh_kva_destructor,
                               &pt_patch_kva_reference<KtPatchMesh>, nullptr, nullptr);
  if (!i) return KI_STATUS_FAIL;
  return a->declare_attribute(i, kUMin, "u_min", KI_TYPE_DOUBLE) |
         a->declare_attribute(i, kUMax, "u_max", KI_TYPE_DOUBLE) |
         a->declare_attribute(i, kVMin, "v_min", KI_TYPE_DOUBLE) |
         a->declare_attribute(i, kVMax, "v_max", KI_TYPE_DOUBLE) |
         a->declare_attribute(i, kMeshNu, "mesh_nu", KI_TYPE_NAT32) |
         a->declare_attribute(i, kMeshNv, "mesh_nv", KI_TYPE_NAT32) |
         a->declare_attribute(i, kUStep, "u_step", KI_TYPE_NAT32) |
         a->declare_attribute(i, kVStep, "v_step", KI_TYPE_NAT32) |
         a->declare_attribute(i, kClosed, "closed", KI_TYPE_NAT32) |
         a->declare_attribute(i, kMeshUType, "u_basis_type", KI_TYPE_NAT32) |
         a->declare_attribute(i, kMeshVType, "v_basis_type", KI_TYPE_NAT32) |
         a->declare_attribute(i, kMeshUValues, "u_basis", KI_TYPE_DOUBLE_ARRAY) |
         a->declare_attribute(i, kMeshVValues, "v_basis", KI_TYPE_DOUBLE_ARRAY);
}
