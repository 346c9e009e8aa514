/*
** Expanding a surface primitive for the model: its facets (property 286)
** or its generator curves (287), made by the faceter through the functions
** fetched at every module update, with the vertex properties the flags
** ask for. A held result whose contents suffice is reused; otherwise a new
** one is made and detached, and what the primitive held before stays
** there. Runs on faceting workers: it writes only the primitive's own
** properties and the result; failures are OR-ed into the status word.
*/
#include "geometry/surfaces/surfaces_private.h"
#include "ki/control.h"
#include "ki/faceter_ids.h"

namespace {

constexpr KtNat32 kNormals = 0x8, kParametric = 0x80, kParametricChange = 0x100;
constexpr KtNat32 kSubsetFlags = 10;

void report(KtStatus s) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (v && v->global_status) *v->global_status |= s;
}

KtPrim held(KtPrim p, KtNat32 id) noexcept {
  KtData cell{};
  return KiPrimitiveGetProperty(p, id, &cell) == KI_STATUS_OK && cell.value.ptr
             ? *static_cast<KtPrim *>(cell.value.ptr)
             : nullptr;
}
KtStatus hold(KtPrim p, KtNat32 id, KtPrim value) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = &value;
  return KiPrimitiveSetProperty(p, id, &cell);
}

}  // namespace

KtPrimRef KvPrimitiveExpandSurface(KtPrim p, KtContents contents, KtNat32 flags) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || !p || KI_PRIM_KIND(KiPrimitiveGetFlags(p)) != KI_PRIM_KIND_SURFACE) {
    report(KI_STATUS_ERROR_BAD_ARGUMENT);
    return nullptr;
  }
  const bool facets = flags & KI_EXPAND_RENDER;
  if (!facets && !(flags & KI_EXPAND_WIREFRAME)) return nullptr;
  const KvSfFetched &f = v->fetched;
  KtStatus (*create)(KtPrim, KtContents) = facets ? f.create_facets : f.create_generators;
  KtPrim (*detach)(KtPrim) = facets ? f.detach_facets : f.detach_generators;
  const KtNat32 id = facets ? KI_PROP_PRIM_FACETS : KI_PROP_PRIM_GENERATORS;
  if (!create || !detach) {
    report(KI_STATUS_ERROR_BAD_ARGUMENT);
    return nullptr;
  }
  KtNat32 ids[5], n = 0;
  if (flags & kNormals) ids[n++] = KI_PROP_VERT_NORMAL;
  if (flags & kParametric) ids[n++] = KI_PROP_VERT_PARAMETRIC;
  if (flags & kParametricChange) ids[n++] = KI_PROP_VERT_PARAMETRIC_CHANGE, ids[n++] = KI_PROP_VERT_PARAMETRIC_DERIVATIVES;
  if (flags & KI_EXPAND_PARENT) ids[n++] = KI_PROP_PRIM_PARENT;
  const KtContents asked = n ? KiContentsUnion(contents, n, ids) : contents;
  KtPrim result = nullptr;
  KtInt32 made = 0;
  KtPrim old = held(p, id);
  if (old && KiContentsIsSubset(asked, KiPrimitiveGetContents(old), kSubsetFlags)) {
    result = old;
  } else {
    if (old) old = detach(p);
    const KtStatus status = create(p, asked);
    KtPrim fresh = detach(p);
    if (KI_FAILED(status) || !fresh) {
      report(KI_FAILED(status) ? status : KI_STATUS_FAIL);
      if (fresh) KiPrimitiveDestroy(fresh);  // a half result is nobody's
    } else {
      result = fresh;
      made = 1;
    }
    if (old) report(hold(p, id, old));
  }
  if (!result) return nullptr;
  KiPrimitiveExpandUpdate(p, result, made);
  return KiPrimitiveReferenceCreate(result);
}

KtStatus KvUpdateSurfaceExpand() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvSfFetched &f = v->fetched;
  KvCallBackInto(f.create_facets, KI_CALL_BACK_FACET_CREATE_FACETS);
  KvCallBackInto(f.detach_facets, KI_CALL_BACK_FACET_DETACH_FACETS);
  KvCallBackInto(f.create_generators, KI_CALL_BACK_FACET_CREATE_GENERATORS);
  KvCallBackInto(f.detach_generators, KI_CALL_BACK_FACET_DETACH_GENERATORS);
  return v->global_status ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus KvInitialiseSurfaceExpand() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || v->expand_initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvUpdateSurfaceExpand();  // the module's update fetches again once the status word is known
  v->expand_initialised = 1;
  return KI_STATUS_OK;
}

KtStatus KvTerminateSurfaceExpand() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || !v->expand_initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  v->expand_initialised = 0;
  return KI_STATUS_OK;
}
