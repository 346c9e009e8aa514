/*
** Stored patch data: the one checked adoption every reader of the module
** goes through, and the generic record's object-stream form. A reader
** never takes a count or an array from a file on trust: the element type,
** the count the record implies (computed in size_t, so nu*nv*stride cannot
** wrap) and, for knots, the order and their order are checked first, and a
** refused array leaves nothing behind in the record.
*/
#include <cstring>

#include "geometry/patches/patches_private.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/object_io_types.h"
#include "ki/object_stream_ids.h"
#include "ki/surfaces.h"

namespace {

constexpr KtNat32 kWord = KI_DATA_OBJECT_NAT32;
// The read form: doubles stored by reference are refused, since their
// objects could not be freed after the copy.
constexpr KtNat32 kDoubles = KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_BY_VALUE | KI_DATA_OBJECT_DOUBLE;

// Frees a read array through the object module's own release.
void release(KtDataObjectArray &a) noexcept {
  using Release = KtStatus (*)(KtDataObjectArray *);
  if (auto f = KvCallBackAs<Release>(KI_CALL_BACK_OBJECT_DEALLOCATE_ARRAY)) f(&a);
  a = KtDataObjectArray{};
}

}  // namespace

size_t kv_pt_mesh_values(KtNat32 nu, KtNat32 nv, KtNat32 stride) noexcept {
  if (nu > 0xFFFFu || nv > 0xFFFFu) return 0;
  return size_t{nu} * size_t{nv} * size_t{stride};  // at most 2^32 * 4: fits a 64-bit size_t
}

bool kv_pt_orders_fit(KtNat32 n, KtNat32 order) noexcept { return order >= 1 && n >= order && n <= 0xFFFFu; }

KtStatus kv_pt_adopt_doubles(KtNat32 code, KtNat32 wanted, size_t count, size_t expected, const KtDouble *values,
                             bool monotone, KtDouble **out) noexcept {
  *out = nullptr;
  if (code != wanted || expected == 0 || count != expected || !values) return KI_STATUS_FAIL;
  if (monotone)
    for (size_t i = 1; i < count; ++i)
      if (!(values[i] >= values[i - 1])) return KI_STATUS_FAIL;  // NaN refused too
  auto *copy = static_cast<KtDouble *>(KiAllocate(count * sizeof(KtDouble)));
  if (!copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, values, count * sizeof(KtDouble));
  *out = copy;
  return KI_STATUS_OK;
}

KtStatus kv_pt_write_doubles(void *stream, size_t count, const KtDouble *values) noexcept {
  if (count > 0xFFFFFFFFu || (count && !values)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtDataObjectArray a{KtNat32(count), KI_DATA_OBJECT_DOUBLE, const_cast<KtDouble *>(values)};
  return KiSurfaceWriteObject(KI_DATA_OBJECT_ARRAY, &a, stream);
}

KtStatus kv_pt_read_doubles(void *stream, size_t expected, bool monotone, KtDouble **out) noexcept {
  *out = nullptr;
  KtDataObjectArray a{};
  KtStatus status = KiSurfaceReadObject(kDoubles, &a, stream);
  if (!KI_FAILED(status))
    status |= kv_pt_adopt_doubles(a.type_word & KI_DATA_OBJECT_ID_MASK, KI_DATA_OBJECT_DOUBLE, a.count, expected,
                                  static_cast<const KtDouble *>(a.elements), monotone, out);
  release(a);
  return status;
}

extern "C" KtStatus KvWritePatch(const KtPatch *patch, void *stream) noexcept {
  if (!patch) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtNat32 type_flags = KtNat32{patch->type} << 16 | patch->flags;
  KtNat32 counts = KtNat32{patch->nv} << 16 | patch->nu;
  KtStatus status = KiSurfaceWriteObject(kWord, &type_flags, stream);
  status |= KiSurfaceWriteObject(kWord, &counts, stream);
  if (!patch->point_pointers)
    status |= kv_pt_write_doubles(stream, kv_pt_mesh_values(patch->nu, patch->nv, kv_pt_stride(*patch)),
                                  patch->points);
  return status;
}

// The header is the record's only after every part read and checked: a
// shared mesh stops after the two words (its owner supplies the points).
extern "C" KtStatus KvReadPatch(KtPatch *patch, void *stream) noexcept {
  if (!patch) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtNat32 type_flags = 0, counts = 0;
  KtStatus status = KiSurfaceReadObject(kWord, &type_flags, stream);
  if (KI_FAILED(status)) return status;
  status |= KiSurfaceReadObject(kWord, &counts, stream);
  if (KI_FAILED(status)) return status;
  KtPatch h{};
  h.type = KtNat16(type_flags >> 16);
  h.flags = KtNat16(type_flags);
  h.nu = KtNat16(counts);
  h.nv = KtNat16(counts >> 16);
  h.use = 1;
  h.serial = kv_pt_next_serial();
  if (!(h.flags & KI_PATCH_SHARED_MESH)) {
    status |= kv_pt_read_doubles(stream, kv_pt_mesh_values(h.nu, h.nv, kv_pt_stride(h)), false, &h.points);
    if (KI_FAILED(status)) return status;
  }
  *patch = h;
  return status;
}
