/*
** The module's functions as bytecode sees them. Most are bound straight
** from their signatures; an adapter stands in front of each function that
** reads or writes more guest memory than its arguments say: a scan line
** covers the buffer's sub-image width, a plane span (x1 - x0 + 1) records
** of the plane's unit size, a size control two words, a rectangle four. An
** adapter checks that the whole extent lies in the guest memory the
** pointer came from, and otherwise stops the program with an access fault
** before anything is read or written. The entry answers value queries
** only (no functions leave through it); image names resolve only as
** relative names under the image folders; the high-dynamic-range export
** is not bound, as it chooses files and drivers. The rows are the
** module's one function list (function_list.inc), which answers its
** call-backs too.
*/
#include <cstring>

#include "ki/file.h"
#include "ki/module.h"
#include "ki/screen_buffer_plane.h"
#include "ki/screen_buffer_region.h"
#include "render/screenbuf/screenbuf_private.h"
#include "system/kit/cells.h"
#include "system/kit/function_table.h"
#include "system/kit/vm_guest.h"

namespace {
namespace shell {  // each named as the function it stands in front of

// Bytes a scan line of the buffer takes, 0 for a bad buffer.
uint64_t scan_bytes(KtScreenBuffer b, KtNat32 components, size_t element) noexcept {
  if (!kv_sb_valid(b)) return 0;
  return (uint64_t(b->sub_image.x_max) - b->sub_image.x_min + 1) * components * element;
}

template <auto F, KtNat32 Components, class T>
KtStatus scan(KtScreenBuffer b, KtNat32 row, T *pixels, const char *name) noexcept {
  const uint64_t bytes = scan_bytes(b, Components, sizeof(KtFloat) == sizeof(T) ? sizeof(KtFloat) : 1);
  if (!bytes) return KI_STATUS_BAD_ARGUMENT;
  if (!kv_guest_holds(pixels, bytes, name)) return KI_STATUS_BAD_ARGUMENT;
  return F(b, row, pixels);
}

#define KV_SB_SCAN(Name, Components, T)                                           \
  KtStatus KiScreenBuffer##Name(KtScreenBuffer b, KtNat32 row, T *pixels) noexcept {          \
    return scan<&::KiScreenBuffer##Name, Components>(b, row, pixels, "KiScreenBuffer" #Name); \
  }
KV_SB_SCAN(GetScanRGBFloat, 3, KtFloat)
KV_SB_SCAN(SetScanRGBFloat, 3, const KtFloat)
KV_SB_SCAN(GetScanRGBAFloat, 4, KtFloat)
KV_SB_SCAN(SetScanRGBAFloat, 4, const KtFloat)
KV_SB_SCAN(GetScanRGBZFloat, 4, KtFloat)
KV_SB_SCAN(SetScanRGBZFloat, 4, const KtFloat)
KV_SB_SCAN(GetScanRGBAZFloat, 5, KtFloat)
KV_SB_SCAN(SetScanRGBAZFloat, 5, const KtFloat)
KV_SB_SCAN(GetScanRGBNat8, 3, KtNat8)
KV_SB_SCAN(SetScanRGBNat8, 3, const KtNat8)
#undef KV_SB_SCAN

KtStatus KiScreenBufferGetSubImage(KtScreenBuffer b, KtNat32 *rect) noexcept {
  if (!kv_guest_holds(rect, 4 * sizeof(KtNat32), "KiScreenBufferGetSubImage")) return KI_STATUS_BAD_ARGUMENT;
  return ::KiScreenBufferGetSubImage(b, rect);
}
KtStatus KiScreenBufferSetSubImage(KtScreenBuffer b, const KtNat32 *rect) noexcept {
  if (!kv_guest_holds(rect, 4 * sizeof(KtNat32), "KiScreenBufferSetSubImage")) return KI_STATUS_BAD_ARGUMENT;
  return ::KiScreenBufferSetSubImage(b, rect);
}

KtStatus KiScreenBufferSetControl(KtScreenBuffer b, KtNat32 id, const KtData *value) noexcept {
  // The size is two words behind one pointer; the control checks the type code itself.
  if (id == KI_CONTROL_SCREEN_BUFFER_SIZE && value && value->type == KI_TYPE_NAT32_PTR &&
      !kv_guest_holds(value->value.ptr, 2 * sizeof(KtNat32), "KiScreenBufferSetControl"))
    return KI_STATUS_BAD_ARGUMENT;
  return ::KiScreenBufferSetControl(b, id, value);
}

KtStatus KiScreenBufferDestroy(KtScreenBuffer b) noexcept {
  const KtStatus status = ::KiScreenBufferDestroy(b);
  if (!status)
    if (KvGuest *g = kv_ss_vm_guest_current()) g->release(b);  // a handle kept by bytecode finds nothing
  return status;
}

// A name the image folders resolve: relative, with no parent step.
bool image_name_allowed(const char *name) noexcept {
  if (!name || !*name || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':')) return false;
  for (const char *p = name; *p;) {
    const char *end = p + std::strcspn(p, "/\\");
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
    p = *end ? end + 1 : end;
  }
  return true;
}
KtScreenBuffer KiScreenBufferReadImage(const char *name) noexcept {
  if (!image_name_allowed(name)) {
    kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_READ_IMAGE_NAME);
    return nullptr;
  }
  const KtNat32 context = KiFileGetContext();
  KiFileSetContext(KI_FILE_CONTEXT_IMAGE);
  KtScreenBuffer b = ::KiScreenBufferReadImage(name);
  KiFileSetContext(context);
  return b;
}

// The entry as bytecode may ask it: plain values only, never a function.
KtStatus KiEntryScreenBuffer(KtNat32 query, KtData *answer) noexcept {
  if (!answer) return KI_STATUS_BAD_ARGUMENT;
  KtData value{};
  const KtStatus status = ::KiEntryScreenBuffer(query, &value);
  switch (value.type) {
    case KI_TYPE_INT32: case KI_TYPE_NAT32: case KI_TYPE_ENUM: case KI_TYPE_BOOLEAN: case KI_TYPE_STRING:
      *answer = value;
      return status;
    default:
      *answer = kv_cell(KI_TYPE_NULL);
      return KI_STATUS_BAD_ARGUMENT;
  }
}

// ---- regions and planes ----

KtStatus KiScreenBufferRegionEnquire(KtScreenBufferRegion r, KtNat32 id, KtData *value) noexcept {
  KtStatus status = ::KiScreenBufferRegionEnquire(r, id, value);
  if (!status && id == KI_SCREEN_BUFFER_REGION_BOUNDS)  // four words, counted
    *value = kv_cell_array(KI_TYPE_NAT32_ARRAY, 4, value->value.ptr);
  return status;
}

KtStatus KiScreenBufferRegionDestroy(KtScreenBufferRegion r) noexcept {
  const KtStatus status = ::KiScreenBufferRegionDestroy(r);
  if (!status)
    if (KvGuest *g = kv_ss_vm_guest_current()) g->release(r);
  return status;
}

KtNat32 KiScreenBufferDataDescCreate(KtNat32 count, const KtNat32 *names, const KtNat32 *types,
                                     const KtNat32 *counts, const KtNat32 *attributes) noexcept {
  const uint64_t bytes = uint64_t(count) * sizeof(KtNat32);
  if (count) {
    for (const KtNat32 *a : {names, types, counts, attributes})
      if (!kv_guest_holds(a, bytes, "KiScreenBufferDataDescCreate")) return 0;
  }
  return ::KiScreenBufferDataDescCreate(count, names, types, counts, attributes);
}

template <bool Write, class T>
KtStatus plane_span(KtScreenBuffer b, KtScreenBufferRegion region, KtNat32 id, KtNat32 descriptor, KtInt32 row,
                    KtInt32 x0, KtInt32 x1, T *data, const char *name) noexcept {
  const KtNat32 unit = kv_sb_plane_unit_size(id, descriptor);
  if (!unit) return KI_STATUS_BAD_ARGUMENT;
  const uint64_t pixels = uint64_t(x0 > x1 ? int64_t(x0) - x1 : int64_t(x1) - x0) + 1;
  if (!kv_guest_holds(data, pixels * unit, name)) return KI_STATUS_BAD_ARGUMENT;
  if constexpr (Write) return ::KiScreenBufferPlaneSetSpan(b, region, id, descriptor, row, x0, x1, data);
  else return ::KiScreenBufferPlaneGetSpan(b, region, id, descriptor, row, x0, x1, data);
}
KtStatus KiScreenBufferPlaneSetSpan(KtScreenBuffer b, KtScreenBufferRegion region, KtNat32 id, KtNat32 descriptor,
                                    KtInt32 row, KtInt32 x0, KtInt32 x1, const KtNat8 *data) noexcept {
  return plane_span<true>(b, region, id, descriptor, row, x0, x1, data, "KiScreenBufferPlaneSetSpan");
}
KtStatus KiScreenBufferPlaneGetSpan(KtScreenBuffer b, KtScreenBufferRegion region, KtNat32 id, KtNat32 descriptor,
                                    KtInt32 row, KtInt32 x0, KtInt32 x1, KtNat8 *data) noexcept {
  return plane_span<false>(b, region, id, descriptor, row, x0, x1, data, "KiScreenBufferPlaneGetSpan");
}

}  // namespace shell

#define KV_LISTED_SHELLS shell
const KvFunctionRow kFunctions[] = {
#include "render/screenbuf/function_list.inc"
};
#undef KV_LISTED_SHELLS
}  // namespace

std::span<const KvFunctionRow> kv_sb_functions() noexcept { return kFunctions; }

KtStatus kv_sb_register_vm_stubs(KvSbModule *m) noexcept { return kv_functions_register_once(m->bound, kFunctions); }
