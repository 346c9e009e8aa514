/*
** A primitive's own radiosity refinement, held in its property 300: the
** property holds one reference of the refinement it names; copies share
** the refinement and take one more, destroying the primitive gives its
** reference back. In object streams it is a by-reference refinement object
** (a refinement several primitives share is stored once), in archives a
** "RadiosityRefinement" element; a refinement read in is the primitive's.
*/
#include <cstring>

#include "ki/object_io_types.h"
#include "ki/kva.h"
#include "ki/object_stream_ids.h"
#include "ki/radiosity_ids.h"
#include "ki/control.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"

namespace {

constexpr KtNat32 kRefProp = KI_PROP_PRIM_RADIOSITY_REFINEMENT;

KtRadiosityRefinement **refinement_cell(KtPrim primitive, void *record) noexcept {
  if (!primitive || !record) return nullptr;
  const KtInt32 offset = KiContentsFindOffset(KiPrimitiveGetContents(primitive), kRefProp);
  return offset < 0 ? nullptr : reinterpret_cast<KtRadiosityRefinement **>(static_cast<char *>(record) + offset);
}

// Kinds that carry no refinement of their own.
bool refinement_refused(KtNat32 kind) noexcept {
  return kind == KI_PRIM_KIND_LINE || kind == KI_PRIM_KIND_LINE_SET || kind == 7 || kind == 8 || kind == 11 ||
         kind == 14;
}

KtRadiosityRefinement *const kNoRefinement = nullptr;

constexpr KtNat32 kByReference = KI_OBJECT_RADIOSITY_REFINEMENT;  // by reference
using DataIo = KtStatus (*)(KtNat32 type_word, void *object, _KtStream *stream) noexcept;

// The primitive's slot of property 300; null without one.
KtRadiosityRefinement **primitive_slot(KtPrim p) noexcept {
  KtData cell{};
  if (!p || KiPrimitiveGetProperty(p, kRefProp, &cell) != KI_STATUS_OK) return nullptr;
  return static_cast<KtRadiosityRefinement **>(cell.value.ptr);
}

// A refinement read in becomes the primitive's: with the reference it came
// with from a stream, with one of its own from an archive (whose reader
// gives its own up); one the slot held before is given back.
KtStatus adopt(KtPrim p, KtRadiosityRefinement *r, bool hold) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  KtRadiosityRefinement **slot = primitive_slot(p);
  if (!s || !slot) {
    if (!hold && kv_rp_ref_live(r)) kv_rp_ref_deallocate(r);
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  KtRadiosityRefinement *old = kv_rp_ref_live(*slot) ? *slot : nullptr;
  if (!kv_rp_ref_live(r)) r = nullptr;
  if (r && hold) kv_rp_ref_hold(r);
  if (r && !old) ++s->per_prim_refinements;
  if (!r && old && s->per_prim_refinements) --s->per_prim_refinements;
  *slot = r;
  return old ? kv_rp_ref_deallocate(old) : KI_STATUS_OK;
}

}  // namespace

// Each has the form the geometry model calls its slot with.
extern "C" {
KtStatus rp_ref_prop_create(KtPrim p, void *record, KtNat32, KtNat32) noexcept {
  if (KtRadiosityRefinement **cell = refinement_cell(p, record)) *cell = nullptr;
  return KI_STATUS_OK;
}
KtStatus rp_ref_prop_destroy(KtPrim p, void *record, KtNat32, KtNat32) noexcept {
  KtRadiosityRefinement **cell = refinement_cell(p, record);
  if (!cell || !*cell) return KI_STATUS_OK;
  KtRadiosityModuleState *s = kv_rp_state();
  if (kv_rp_ref_live(*cell)) {  // a block of a module instance since gone is not touched
    if (s->per_prim_refinements) --s->per_prim_refinements;
    kv_rp_ref_deallocate(*cell);
  }
  *cell = nullptr;
  return KI_STATUS_OK;
}
KtStatus rp_ref_prop_default(KtPrim, KtData *cell) noexcept {
  if (!cell) return KI_STATUS_ERROR_BAD_ARGUMENT;
  cell->type = KI_TYPE_GENERIC_PTR;
  cell->value.ptr = const_cast<KtRadiosityRefinement **>(&kNoRefinement);
  return KI_STATUS_OK;
}
KtStatus rp_ref_prop_copy(KtPrim, KtPrim, KtPrim, KtPrim, void *from, void *to, KtInt32 at, KtInt32 to_at) noexcept {
  if (!from || !to || at < 0 || to_at < 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtRadiosityRefinement *r = nullptr;
  std::memcpy(&r, static_cast<char *>(from) + at, sizeof r);
  KtRadiosityModuleState *s = kv_rp_state();
  if (kv_rp_ref_live(r)) kv_rp_ref_hold(r), ++s->per_prim_refinements;
  else r = nullptr;  // without the module that made it nothing may hold it
  std::memcpy(static_cast<char *>(to) + to_at, &r, sizeof r);
  return KI_STATUS_OK;
}

// Object streams: the refinement by reference (null for none).
KtStatus rp_ref_prop_write(KtPrim p, void *stream) noexcept {
  auto put = KvCallBackAs<DataIo>(KI_CALL_BACK_OBJECT_DATA_WRITE);
  if (!put) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtRadiosityRefinement *r = KiPrimitiveGetRadiosityRefinement(p);
  return put(kByReference, &r, static_cast<_KtStream *>(stream));
}
KtStatus rp_ref_prop_read(KtPrim p, void *stream) noexcept {
  auto get = KvCallBackAs<DataIo>(KI_CALL_BACK_OBJECT_DATA_READ);
  if (!get) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtRadiosityRefinement *r = nullptr;
  const KtStatus status = get(kByReference, &r, static_cast<_KtStream *>(stream));
  if (KI_FAILED(status)) {
    if (kv_rp_ref_live(r)) kv_rp_ref_deallocate(r);
    return status;
  }
  if (kv_rp_ref_live(r)) r->bits |= KV_RP_DESTROYED;  // no creator holds it
  return status | adopt(p, r, false);
}
// Archives: a "RadiosityRefinement" element.
KtStatus rp_ref_prop_kva_write(KtPrim p, void *writer, void *) noexcept {
  KtRadiosityRefinement *r = KiPrimitiveGetRadiosityRefinement(p);
  if (!r) return KI_STATUS_OK;
  auto write = KvCallBackAs<decltype(&KvKVAInterpreterWrite)>(KI_CALL_BACK_KVA_INTERPRETER_WRITE);
  return write ? write(kByReference, static_cast<KcWriter *>(writer), 0, 0, r) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
KtStatus rp_ref_prop_kva_read(KtPrim p, KtData *value) noexcept {
  if (!value) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return adopt(p, static_cast<KtRadiosityRefinement *>(value->value.ptr), true);
}
KtStatus rp_ref_prop_debug(KtPrim p, void *) noexcept {
  KtRadiosityRefinement *r = KiPrimitiveGetRadiosityRefinement(p);
  return r ? KiRadiosityRefinementDebug(r) : KI_STATUS_OK;
}
}

KtStatus kv_rp_install_ref_prop() noexcept {
  return KiPropertySetCallBack(kRefProp, KI_PROPERTY_SLOT_CREATE, reinterpret_cast<KtFunc>(rp_ref_prop_create)) |
         KiPropertySetCallBack(kRefProp, KI_PROPERTY_SLOT_DESTROY, reinterpret_cast<KtFunc>(rp_ref_prop_destroy)) |
         KiPropertySetCallBack(kRefProp, KI_PROPERTY_SLOT_DEFAULT, reinterpret_cast<KtFunc>(rp_ref_prop_default)) |
         KiPropertySetCallBack(kRefProp, KI_PROPERTY_SLOT_COPY, reinterpret_cast<KtFunc>(rp_ref_prop_copy)) |
         KiPropertySetCallBack(kRefProp, KI_PROPERTY_SLOT_STREAM_WRITE, reinterpret_cast<KtFunc>(rp_ref_prop_write)) |
         KiPropertySetCallBack(kRefProp, KI_PROPERTY_SLOT_STREAM_READ, reinterpret_cast<KtFunc>(rp_ref_prop_read)) |
         KiPropertySetCallBack(kRefProp, KI_PROPERTY_SLOT_ARCHIVE_WRITE, reinterpret_cast<KtFunc>(rp_ref_prop_kva_write)) |
         KiPropertySetCallBack(kRefProp, KI_PROPERTY_SLOT_ARCHIVE_READ, reinterpret_cast<KtFunc>(rp_ref_prop_kva_read)) |
         KiPropertySetCallBack(kRefProp, KI_PROPERTY_SLOT_DEBUG, reinterpret_cast<KtFunc>(rp_ref_prop_debug));
}

extern "C" KI_API KtRadiosityRefinement *KiPrimitiveGetRadiosityRefinement(KtPrim p) KI_NOEXCEPT {
  if (!p) return nullptr;
  const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(p));
  if (kind == KI_PRIM_KIND_GROUP || refinement_refused(kind)) return nullptr;
  KtData cell{};
  if (KiPrimitiveGetProperty(p, kRefProp, &cell) != KI_STATUS_OK || !cell.value.ptr) return nullptr;
  KtRadiosityRefinement *r = nullptr;
  std::memcpy(&r, cell.value.ptr, sizeof r);
  return kv_rp_ref_live(r) ? r : nullptr;
}

extern "C" KI_API KtStatus KiPrimitiveSetRadiosityRefinement(KtPrim p, KtRadiosityRefinement *r) KI_NOEXCEPT {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!p || !s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(p));
  if (refinement_refused(kind)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (kind == KI_PRIM_KIND_GROUP) {
    KtData cell{};
    KtPrimRef members = nullptr;
    if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_PREFS, &cell) == KI_STATUS_OK && cell.value.ptr)
      std::memcpy(&members, cell.value.ptr, sizeof members);
    if (!members) return KI_STATUS_ERROR_BAD_ARGUMENT;
    KtPrimRef m = members;
    do {
      const KtStatus status = KiPrimitiveSetRadiosityRefinement(m->primitive, r);
      if (status) return status;
      m = m->next;
    } while (m != members);
    return KI_STATUS_OK;
  }
  KtData cell{};
  KtStatus status = KiPrimitiveGetProperty(p, kRefProp, &cell);
  KtRadiosityRefinement *c = nullptr;
  if (status == KI_STATUS_OK && cell.value.ptr) std::memcpy(&c, cell.value.ptr, sizeof c);
  if (KI_FAILED(status)) return status;
  if (!kv_rp_ref_live(c)) c = nullptr;  // left by a module instance since gone
  if (r && !kv_rp_ref_live(r)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (r == c) return status;
  if (!c) ++s->per_prim_refinements;
  if (!r) --s->per_prim_refinements;
  if (r) kv_rp_ref_hold(r);
  KtData value{};
  value.type = KI_TYPE_GENERIC_PTR;
  value.value.ptr = &r;  // the cell points at the value to copy
  const KtStatus set = KiPrimitiveSetProperty(p, kRefProp, &value);
  if (KI_FAILED(set)) {
    if (r) kv_rp_ref_deallocate(r);
    return status | set;
  }
  if (c) status |= kv_rp_ref_deallocate(c);
  return status | set;
}
