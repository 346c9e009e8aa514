/*
** Surface primitives: creation from a class and its data, the surface
** flags, the query evaluation starts from, the facets' destruction through
** the faceter, and the array reports the debug call-backs share. Any
** thread may call these on a primitive it owns.
*/
#include "geometry/model/model_private.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/diagnostics.h"

namespace {

bool is_surface(KtPrim p) noexcept { return p && KI_PRIM_KIND(KiPrimitiveGetFlags(p)) == KI_PRIM_KIND_SURFACE; }

KtStatus set_pointer(KtPrim p, KtNat32 id, void *value) noexcept {
  KtData cell{KI_TYPE_GENERIC_PTR, 0, {}};
  cell.value.ptr = &value;
  return KiPrimitiveSetProperty(p, id, &cell);
}

void array_head(const char *label, KtNat32 count) noexcept {
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvSfMsgArray, KI_MODULE_SURFACES);
  KiDiagnosticString(label);
  KiDiagnosticNat32(count);
  KiDiagnosticEnd();
}

// Groups of three values, then the one or two left over.
template <class T>
void debug_array(const char *label, KtNat32 count, const T *values) noexcept {
  array_head(label, count);
  if (!values) return;
  KtNat32 i = 0;
  for (; i + 3 <= count; i += 3) {
    KiDiagnosticBegin(KI_STATUS_DEBUG, kKvSfMsgArrayThree, KI_MODULE_SURFACES);
    KiDiagnosticNat32(i);
    KiDiagnosticNat32(i + 2);
    for (int k = 0; k < 3; ++k) KiDiagnosticDouble(values[i + k]);
    KiDiagnosticEnd();
  }
  if (i == count) return;
  const KtNat32 left = count - i;
  KiDiagnosticBegin(KI_STATUS_DEBUG, left == 1 ? kKvSfMsgArrayOne : kKvSfMsgArrayTwo, KI_MODULE_SURFACES);
  KiDiagnosticNat32(i);
  KiDiagnosticNat32(count - 1);
  for (KtNat32 k = i; k < count; ++k) KiDiagnosticDouble(values[k]);
  KiDiagnosticEnd();
}

}  // namespace

KtPrim KiPrimitiveCreateSurface(KtSurfaceClass *c, void *data) noexcept {
  if (!c) {
    kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
    return nullptr;
  }
  KtPrim p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_SURFACE), KI_PRIM_KIND_SURFACE);
  if (!p) return nullptr;  // the status word stays as it was
  if (KI_FAILED(set_pointer(p, KI_PROP_PRIM_SURF_CLASS, c)) || KI_FAILED(set_pointer(p, KI_PROP_PRIM_SURF_DATA, data))) {
    set_pointer(p, KI_PROP_PRIM_SURF_DATA, nullptr);  // the data stays the caller's
    KiPrimitiveDestroy(p);
    kv_surf_set_status(KI_STATUS_FATAL_NO_MEMORY);
    return nullptr;
  }
  kv_surf_set_status(KI_STATUS_OK);
  return p;
}

KtBitfield KiPrimitiveGetSurfaceFlags(KtPrim p, KtBitfield mask) noexcept {
  if (!is_surface(p)) {
    kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
    return 0;
  }
  KtData cell{};
  const KtStatus status = KiPrimitiveGetProperty(p, KI_PROP_PRIM_SURF_FLAGS, &cell);
  if (KI_FAILED(status) || !cell.value.ptr) {
    kv_surf_set_status(KI_FAILED(status) ? status : KI_STATUS_ERROR_BAD_ARGUMENT);
    return 0;
  }
  kv_surf_set_status(KI_STATUS_OK);
  return *static_cast<const KtBitfield *>(cell.value.ptr) & mask;
}

KtStatus KiPrimitiveSetSurfaceFlags(KtPrim p, KtBitfield values, KtBitfield mask) noexcept {
  if (!is_surface(p)) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  const KtBitfield *held = kv_sf_prim_value<KtBitfield>(p, KI_PROP_PRIM_SURF_FLAGS);
  KtBitfield flags = values | ((held ? *held : 0) & ~mask);
  KtData cell{KI_TYPE_BITFIELD, 0, {}};
  cell.value.ptr = &flags;
  return kv_surf_set_status(KiPrimitiveSetProperty(p, KI_PROP_PRIM_SURF_FLAGS, &cell));
}

// Every evaluation starts here, so the model's record is read directly
// (its private accessors) rather than through its exported calls.
// A property the layout does not store falls back on the model's default.
template <class T>
const T *held(KtPrim p, KtNat32 id) noexcept {
  KtData cell{};
  const KtEntityContents *layout = p->contents->entities[0];
  if (kv_pg_layout_stores(layout, kv_pg_index_of(id))) kv_pg_stored_cell(layout, p->record, kv_pg_index_of(id), &cell);
  else if (kv_pg_primitive_get_property(p, id, &cell) != KI_STATUS_OK) return nullptr;
  return static_cast<const T *>(cell.value.ptr);
}

KtStatus KvQuerySurfacePrimitive(KtPrim p, KtSurfaceClass **surface_class, void **data, KtDouble box[4]) noexcept {
  if (!p || KI_PRIM_KIND(p->flags) != KI_PRIM_KIND_SURFACE) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtSurfaceClass *const *c = held<KtSurfaceClass *>(p, KI_PROP_PRIM_SURF_CLASS);
  const KtDouble *uv = held<KtDouble>(p, KI_PROP_PRIM_SURF_UV_BOUND);
  if (!c || !*c || !uv || !(uv[1] > uv[0]) || !(uv[3] > uv[2])) return KI_STATUS_ERROR_BAD_ARGUMENT;
  void *const *d = held<void *>(p, KI_PROP_PRIM_SURF_DATA);
  *surface_class = *c;
  *data = d ? *d : nullptr;
  for (int i = 0; i < 4; ++i) box[i] = uv[i];
  return KI_STATUS_OK;
}

KtStatus KvDestroyFacets(void *, KtPrim p) noexcept {
  // The face's owning primitive is asked for once faces exist; until then
  // a face comes only with its primitive.
  KtSurfVars *v = kv_sf_vars();
  return p && v && v->fetched.destroy_facets ? v->fetched.destroy_facets(p) : KI_STATUS_OK;
}

void KvDebugDoubleArray(const char *label, KtNat32 count, const KtDouble *values) noexcept {
  debug_array(label, count, values);
}

void KvDebugFloatArray(const char *label, KtNat32 count, const KtFloat *values) noexcept {
  debug_array(label, count, values);
}

void KvDebugDoublePointArray(const char *label, KtNat32 count, const KtDouble (*points)[3]) noexcept {
  array_head(label, count);
  for (KtNat32 i = 0; points && i < count; ++i) {
    KiDiagnosticBegin(KI_STATUS_DEBUG, kKvSfMsgArrayThree, KI_MODULE_SURFACES);
    KiDiagnosticNat32(i);
    KiDiagnosticNat32(i);
    for (int k = 0; k < 3; ++k) KiDiagnosticDouble(points[i][k]);
    KiDiagnosticEnd();
  }
}
