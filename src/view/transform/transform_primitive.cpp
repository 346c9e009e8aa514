/*
** The primitive transform: property 291 of every primitive, its nine
** property call-backs and KiPrimitiveSetTransform/GetTransform.
**
** The geometry module is reached only through its call-back numbers,
** fetched while it is initialised (at initialise and at every update), so
** this module builds and runs without it: the property is then undeclared
** and setting a transform is not supported.
**
** Use counts: the property holds one use of its transform, taken when it
** is set or copied and given up when it is replaced, reset or destroyed.
** A primitive is changed by one thread at a time (the geometry's rule).
*/
#include <cstdio>
#include <cstring>

#include "ki/control.h"
#include "ki/kva_ids.h"
#include "ki/transform.h"
#include "ki/geometry_calls.h"
#include "ki/module.h"
#include "ki/object_io_types.h"
#include "ki/status.h"
#include "view/transform/transform_private.h"

namespace {

constexpr KtNat32 kProperty = KI_PROP_PRIM_TRANSFORM;
constexpr KtNat32 kStreamReference = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_TRANSFORM;

constexpr KtNat32 kGeometryIds[KV_XF_GEOMETRY_SLOTS] = {
    KI_CALL_BACK_GEOMETRY_PRIMITIVE_DECLARE_PROPERTY, KI_CALL_BACK_GEOMETRY_PROPERTY_SET_CALL_BACK,
    KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_PROPERTY,     KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_PROPERTY,
    KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_FLAGS,        KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_FLAGS,
    KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_CONTENTS,     KI_CALL_BACK_GEOMETRY_CONTENTS_FIND_OFFSET,
    KI_CALL_BACK_GEOMETRY_BOUNDS_RESET,
};

template <KvGeometrySlot S> struct Sig;
template <> struct Sig<KV_XF_GEOMETRY_DECLARE> { using T = kv_geometry_call::PrimitiveDeclareProperty::Type; };
template <> struct Sig<KV_XF_GEOMETRY_SET_CALL_BACK> { using T = kv_geometry_call::PropertySetCallBack::Type; };
template <> struct Sig<KV_XF_GEOMETRY_GET_PROPERTY> { using T = kv_geometry_call::PrimitiveGetProperty::Type; };
template <> struct Sig<KV_XF_GEOMETRY_SET_PROPERTY> { using T = kv_geometry_call::PrimitiveSetProperty::Type; };
template <> struct Sig<KV_XF_GEOMETRY_GET_FLAGS> { using T = kv_geometry_call::PrimitiveGetFlags::Type; };
template <> struct Sig<KV_XF_GEOMETRY_SET_FLAGS> { using T = kv_geometry_call::PrimitiveSetFlags::Type; };
template <> struct Sig<KV_XF_GEOMETRY_GET_CONTENTS> { using T = kv_geometry_call::PrimitiveGetContents::Type; };
template <> struct Sig<KV_XF_GEOMETRY_FIND_OFFSET> { using T = kv_geometry_call::ContentsFindOffset::Type; };
template <> struct Sig<KV_XF_GEOMETRY_BOUNDS_RESET> { using T = KtStatus (*)() noexcept; };

template <KvGeometrySlot S>
typename Sig<S>::T geo() noexcept {
  KvTransformVariables *v = kv_xf_variables();
  return v ? reinterpret_cast<typename Sig<S>::T>(v->geometry[S]) : nullptr;
}

// The default value of a primitive without the property: a shared null.
// Nothing writes it; only ever read through the cell.
void *const g_no_transform = nullptr;

// The property's cell in the primitive's current record; null when the
// record has none.
KtTransform *cell_in(KtPrim primitive, void *record) noexcept {
  auto contents = geo<KV_XF_GEOMETRY_GET_CONTENTS>();
  auto offset_of = geo<KV_XF_GEOMETRY_FIND_OFFSET>();
  if (!primitive || !record || !contents || !offset_of) return nullptr;
  const KtInt32 offset = offset_of(contents(primitive), kProperty);
  return offset < 0 ? nullptr : reinterpret_cast<KtTransform *>(static_cast<char *>(record) + offset);
}

// The transform held, read through the geometry; status of the read.
KtStatus held(KtPrim primitive, KtTransform *out) noexcept {
  *out = nullptr;
  auto get = geo<KV_XF_GEOMETRY_GET_PROPERTY>();
  if (!get) return KI_STATUS_NOT_SUPPORTED;
  KtData cell{};
  const KtStatus s = get(primitive, kProperty, &cell);
  if (!KI_FAILED(s) && cell.value.ptr) *out = *static_cast<KtTransform *>(cell.value.ptr);
  return s;
}

// Gives up what the cell holds and leaves it null. Once the module is down
// its records are gone with their free lists: only the cell is cleared.
KtStatus release(KtTransform *cell) noexcept {
  if (!cell || !*cell) return KI_STATUS_OK;
  KtTransform t = *cell;
  *cell = nullptr;
  return kv_xf_variables() ? KvDeallocateTransform(t) : KI_STATUS_OK;
}

// ---- the property call-backs ----

// A new record is zeroed; a reset record may still hold a transform.
KtStatus on_create(KtPrim primitive, void *record, KtNat32, KtNat32) noexcept {
  return release(cell_in(primitive, record));
}

KtStatus on_destroy(KtPrim primitive, void *record, KtNat32, KtNat32) noexcept {
  return release(cell_in(primitive, record));
}

KtStatus on_default(KtPrim, KtData *cell) noexcept {
  if (!cell) return KI_STATUS_ERROR_BAD_ARGUMENT;
  cell->type = KI_TYPE_GENERIC_PTR;
  cell->value.ptr = const_cast<void **>(&g_no_transform);
  return KI_STATUS_OK;
}

// The copy engine hands over the two records and the property's offsets.
KtStatus on_copy(KtPrim, KtPrim, KtPrim, KtPrim, void *source_record, void *target_record, KtInt32 source_offset,
                 KtInt32 target_offset) noexcept {
  if (!source_record || !target_record || source_offset < 0 || target_offset < 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtTransform t = nullptr;
  std::memcpy(&t, static_cast<char *>(source_record) + source_offset, sizeof t);
  if (t) ++t->use_count;
  std::memcpy(static_cast<char *>(target_record) + target_offset, &t, sizeof t);
  return KI_STATUS_OK;
}

KtStatus on_debug(KtPrim primitive, void *) noexcept {
  KtTransform t = nullptr;
  const KtStatus s = held(primitive, &t);
  return s | KvDebugTransform(t);
}

// The read's use passes to the primitive.
KtStatus on_stream_read(KtPrim primitive, void *stream) noexcept {
  KtTransform t = nullptr;
  const KtStatus s = kv_xf_stream_get(kStreamReference, &t, stream);
  if (s != KI_STATUS_OK) return s;
  const KtStatus set = KiPrimitiveSetTransform(primitive, t);
  KvDeallocateTransform(t);
  return set;
}

KtStatus on_stream_write(KtPrim primitive, void *stream) noexcept {
  KtTransform t = nullptr;
  const KtStatus s = held(primitive, &t);
  return s | kv_xf_stream_put(kStreamReference, &t, stream);
}

// The geometry reader hands the child "Transform" element's object over as
// a cell (a generic pointer, the child's tag in the reserved word) and
// releases the child's use after this; the property takes one of its own.
KtStatus on_archive_read(KtPrim primitive, KtData *cell) noexcept {
  if (!cell || (cell->type != KI_TYPE_GENERIC_PTR && cell->type != KI_TYPE_NULL)) return KI_STATUS_FAIL;
  void *t = cell->type == KI_TYPE_GENERIC_PTR ? cell->value.ptr : nullptr;
  if (t && (cell->reserved & KI_KVA_TAG_MASK) != KI_TAG_TRANSFORM) return KI_STATUS_FAIL;  // another element's object
  return KiPrimitiveSetTransform(primitive, static_cast<KtTransform>(t));
}

// Called through the geometry model's archive-write type: (primitive, writer, context).
KtStatus on_archive_write(KtPrim primitive, void *writer, void *) noexcept {
  KtTransform t = nullptr;
  const KtStatus s = held(primitive, &t);
  return s | kv_xf_archive_write_shared(static_cast<KcWriter *>(writer), t);
}

struct SlotRow {
  KtNat32 slot;
  KtFunc function;
};
const SlotRow kSlots[] = {
    {KI_PROPERTY_SLOT_CREATE, reinterpret_cast<KtFunc>(on_create)},
    {KI_PROPERTY_SLOT_DESTROY, reinterpret_cast<KtFunc>(on_destroy)},
    {KI_PROPERTY_SLOT_DEFAULT, reinterpret_cast<KtFunc>(on_default)},
    {KI_PROPERTY_SLOT_COPY, reinterpret_cast<KtFunc>(on_copy)},
    {KI_PROPERTY_SLOT_DEBUG, reinterpret_cast<KtFunc>(on_debug)},
    {KI_PROPERTY_SLOT_STREAM_READ, reinterpret_cast<KtFunc>(on_stream_read)},
    {KI_PROPERTY_SLOT_STREAM_WRITE, reinterpret_cast<KtFunc>(on_stream_write)},
    {KI_PROPERTY_SLOT_ARCHIVE_READ, reinterpret_cast<KtFunc>(on_archive_read)},
    {KI_PROPERTY_SLOT_ARCHIVE_WRITE, reinterpret_cast<KtFunc>(on_archive_write)},
};

bool geometry_up() noexcept { return KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) == KI_STATUS_OK; }

// Declares the property and installs its call-backs; a declaration that
// does not give 291 leaves the property unbound.
KtStatus declare(KvTransformVariables *v) noexcept {
  auto declare_property = geo<KV_XF_GEOMETRY_DECLARE>();
  auto set_call_back = geo<KV_XF_GEOMETRY_SET_CALL_BACK>();
  if (!declare_property || !set_call_back) return KI_STATUS_OK;
  char name[40];
  std::snprintf(name, sizeof name, "kixform:%s:%d", "transform", static_cast<int>(kProperty));
  const KtNat32 id = declare_property(name, KI_TYPE_GENERIC_PTR, 1);
  if (id == 0) return KI_STATUS_FAIL;  // refused (out of memory): transforms could not be held
  if (id != kProperty) return KI_STATUS_OK;
  KtStatus s = KI_STATUS_OK;
  for (const SlotRow &row : kSlots) s |= set_call_back(kProperty, row.slot, row.function);
  if (!KI_FAILED(s)) v->property_declared = 1;
  return s;
}

// Sets the transform on every member of the group's reference ring, from
// its first node around; the first non-zero status stops it.
KtStatus set_on_members(KtPrim group, KtTransform transform) noexcept {
  auto get = geo<KV_XF_GEOMETRY_GET_PROPERTY>();
  KtData cell{};
  if (KI_FAILED(get(group, KI_PROP_PRIM_PREFS, &cell)) || !cell.value.ptr) return KI_STATUS_OK;
  const KtPrimRef first = *static_cast<KtPrimRef *>(cell.value.ptr);
  if (!first) return KI_STATUS_OK;
  KtPrimRef r = first;
  do {
    const KtStatus s = KiPrimitiveSetTransform(r->primitive, transform);
    if (s != KI_STATUS_OK) return s;
    r = r->next;
  } while (r && r != first);
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_xf_geometry_update(KvTransformVariables *v) noexcept {
  if (!geometry_up()) {
    for (void *&f : v->geometry) f = nullptr;
    v->property_declared = 0;
    return KI_STATUS_OK;
  }
  if (!v->geometry[KV_XF_GEOMETRY_DECLARE])
    for (int i = 0; i < KV_XF_GEOMETRY_SLOTS; ++i) v->geometry[i] = KiCallBackGet(kGeometryIds[i]);
  return v->property_declared ? KI_STATUS_OK : declare(v);
}

void kv_xf_bounds_reset() noexcept {
  if (auto reset = geo<KV_XF_GEOMETRY_BOUNDS_RESET>()) reset();
}

extern "C" KtStatus KiPrimitiveSetTransform(KtPrim primitive, KtTransform transform) noexcept {
  if (!primitive) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvTransformVariables *v = kv_xf_variables();
  auto get_flags = geo<KV_XF_GEOMETRY_GET_FLAGS>();
  auto set_flags = geo<KV_XF_GEOMETRY_SET_FLAGS>();
  auto set = geo<KV_XF_GEOMETRY_SET_PROPERTY>();
  if (!v || !v->property_declared || !get_flags || !set_flags || !set) return KI_STATUS_NOT_SUPPORTED;
  kv_xf_bounds_reset();
  const KtNat32 flags = get_flags(primitive);
  if (KI_PRIM_KIND(flags) == KI_PRIM_KIND_GROUP && !v->group_transform) return set_on_members(primitive, transform);
  if (transform) {
    if (transform->use_count == 1) KiTransformUpdate(transform);
    if (KiTransformGetType(transform) & KI_TRANSFORM_PROJECTIVE) return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  KtTransform old = nullptr;
  KtStatus s = held(primitive, &old);
  if (old != transform) {
    if (transform) ++transform->use_count;  // before the old goes: it may hold the new one
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    cell.value.ptr = &transform;
    const KtStatus stored = set(primitive, kProperty, &cell);
    s |= stored;
    if (KI_FAILED(stored)) {
      if (transform) --transform->use_count;
      return s;
    }
    KvDeallocateTransform(old);
  }
  const KtNat32 now = get_flags(primitive);
  return s | set_flags(primitive, transform ? now | KI_PRIM_FLAG_TRANSFORMED : now & ~KI_PRIM_FLAG_TRANSFORMED);
}

extern "C" KtTransform KiPrimitiveGetTransform(KtPrim primitive) noexcept {
  if (!primitive) return nullptr;
  KtTransform t = nullptr;
  return KI_FAILED(held(primitive, &t)) ? nullptr : t;
}
