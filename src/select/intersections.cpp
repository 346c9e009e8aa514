/*
** Intersection records and intersection reference lists: records are
** blocks of the module's free list, zeroed when made; the lists are
** generic reference rings whose items are records. A record's data is
** read and written by kind, widening and narrowing between the stored
** doubles and floats. Any thread; a record is used by one thread at a time.
*/
#include <cstring>

#include "ki/status.h"
#include "select/select_private.h"

extern "C" {

KtIntersection *KiIntersectionCreate(void) noexcept {
  KvGsModule *m = kv_gs_module();
  if (!m || !m->records) return nullptr;
  auto *r = static_cast<KtIntersection *>(KiFreeListAllocate(m->records));
  if (r) std::memset(static_cast<void *>(r), 0, sizeof *r);
  return r;
}

KtStatus KiIntersectionDestroy(KtIntersection *record) noexcept {
  KvGsModule *m = kv_gs_module();
  if (!record || !m || !m->records) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = record->destroy ? record->destroy(record) : KI_STATUS_OK;
  return status | KiFreeListDeallocate(m->records, record);
}

KtStatus KiIntersectionGetData(KtIntersection *record, KtNat32 kind, KtData *value) noexcept {
  if (!record || !value) return KI_STATUS_BAD_ARGUMENT;
  switch (kind) {
    case KI_INTERSECTION_PRIMITIVE:
      value->type = KI_TYPE_GENERIC_PTR;
      value->value.ptr = record->primitive;
      break;
    case KI_INTERSECTION_POINT_DOUBLE:
      value->type = KI_TYPE_DOUBLE_POINT;
      for (int i = 0; i < 3; ++i) value->value.d[i] = record->point[i];
      break;
    case KI_INTERSECTION_USER_DATA: *value = record->user; break;
    case KI_INTERSECTION_NORMAL:
      value->type = KI_TYPE_VECTOR;
      for (int i = 0; i < 3; ++i) value->value.f[i] = record->normal[i];
      break;
    case KI_INTERSECTION_POINT:
      value->type = KI_TYPE_POINT;
      for (int i = 0; i < 3; ++i) value->value.f[i] = KtFloat(record->point[i]);
      break;
    case KI_INTERSECTION_DISTANCE:
      value->type = KI_TYPE_FLOAT;
      value->value.f32 = KtFloat(record->distance);
      break;
    case KI_INTERSECTION_NORMAL_DOUBLE:
      value->type = KI_TYPE_DOUBLE_VECTOR;
      for (int i = 0; i < 3; ++i) value->value.d[i] = record->normal[i];
      break;
    default: value->type = KI_TYPE_NULL; return KI_STATUS_NOT_SUPPORTED;
  }
  return KI_STATUS_OK;
}

// The value's type code is not looked at: the kind says what it holds.
KtStatus KiIntersectionSetData(KtIntersection *record, KtNat32 kind, const KtData *value) noexcept {
  if (!record || !value) return KI_STATUS_BAD_ARGUMENT;
  switch (kind) {
    case KI_INTERSECTION_PRIMITIVE: record->primitive = static_cast<KtPrim>(value->value.ptr); break;
    case KI_INTERSECTION_POINT_DOUBLE:
      for (int i = 0; i < 3; ++i) record->point[i] = value->value.d[i];
      break;
    case KI_INTERSECTION_USER_DATA: record->user = *value; break;
    case KI_INTERSECTION_NORMAL:
      for (int i = 0; i < 3; ++i) record->normal[i] = value->value.f[i];
      break;
    case KI_INTERSECTION_POINT:
      for (int i = 0; i < 3; ++i) record->point[i] = value->value.f[i];
      break;
    case KI_INTERSECTION_DISTANCE: record->distance = value->value.f32; break;
    case KI_INTERSECTION_NORMAL_DOUBLE:
      for (int i = 0; i < 3; ++i) record->normal[i] = KtFloat(value->value.d[i]);
      break;
    default: return KI_STATUS_NOT_SUPPORTED;
  }
  return KI_STATUS_OK;
}

_gref *KiIntersectionReferenceCreate(KtIntersection *record) noexcept { return KiGenericReferenceCreate(record); }

_gref *KiIntersectionReferenceAppend(_gref *list, _gref *other) noexcept {
  return KiGenericReferenceAppend(list, other);
}

_gref *KiIntersectionReferenceRemove(_gref *list, _gref **node) noexcept {
  return KiGenericReferenceRemove(list, node);
}

static void destroy_record(void *record) noexcept { KiIntersectionDestroy(static_cast<KtIntersection *>(record)); }

KtStatus KiIntersectionReferenceDestroy(_gref *list, KtNat32 flag) noexcept {
  return KiGenericReferenceDestroy(list, flag ? destroy_record : nullptr);
}

}  // extern "C"
