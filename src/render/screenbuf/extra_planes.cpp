/*
** Extra planes and data descriptors. A descriptor lists named, typed
** fields; a plane stores one record of its descriptor's unit size per
** pixel of a region's spans, as one byte stream cut into 4096-byte pages
** from a free list, so that planes grow without copying and pages are
** recycled between planes.
**
** Invariants: `fill` is the end of the bytes written; every byte below it
** was written (gaps a write at a later offset leaves are zeros); pages
** cover at least the fill. Reads stop at the fill. One plane per id.
**
** The descriptor and plane tables and both free lists are the module's,
** shared by its threads and not locked: one thread at a time.
*/
#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "ki/control.h"
#include "ki/data.h"
#include "ki/memory.h"
#include "ki/screen_buffer_plane.h"
#include "ki/system_ids.h"
#include "render/screenbuf/screenbuf_private.h"

namespace {

constexpr KtNat32 kPageSize = 4096;
constexpr KtNat32 kPageStep = 10;      // page-table entries added at a time
constexpr KtNat32 kFirstDataName = 20;  // 0-19 name the predefined descriptors

struct Entry {
  KtNat32 name, type, count, attributes;
};

struct KtScreenBufferDataDesc {
  KtNat32 handle;
  KtNat32 size;  // 12 + 16 x count
  KtNat32 count;
  Entry *entries() noexcept { return reinterpret_cast<Entry *>(reinterpret_cast<KtNat8 *>(this) + 12); }
};
static_assert(sizeof(Entry) == 16, "a descriptor entry is four words");

struct Plane {
  KtNat32 descriptor;
  KtNat32 unit_size;  // bytes a pixel, 0 until known
  KtNat32 id;
  KtNat32 kind;
  uint64_t fill;
  KtNat32 page_size;
  KtNat32 capacity;  // page-table entries
  KtNat32 page_count;
  KtNat8 **pages;
};

}  // namespace

struct KvSbExtras {
  std::map<KtNat32, KtScreenBufferDataDesc *> descriptors;
  std::map<KtNat32, Plane *> planes;
  KtNat32 next_handle = 0, next_data_name = kFirstDataName;
  std::vector<KtNat32> enquiry;  // the last enquiry's four arrays
  KtFreeList plane_records = nullptr, page_list = nullptr;
  KtNat32 plane_records_used = 0, pages_used = 0;
};

namespace {

KvSbExtras *extras() noexcept {
  KvSbModule *m = kv_sb_module();
  return m ? m->extras : nullptr;
}

// The predefined descriptors: data name, type and value count.
constexpr Entry kPredefined[18] = {
    {0, KI_TYPE_FLOAT, 2, 0},  {1, KI_TYPE_FLOAT, 8, 0},   {2, KI_TYPE_FLOAT, 2, 0},    {3, KI_TYPE_FLOAT, 8, 0},
    {4, KI_TYPE_VECTOR, 2, 0}, {5, KI_TYPE_VECTOR, 1, 0},  {6, KI_TYPE_VECTOR, 1, 0},   {8, KI_TYPE_COLOUR, 1, 0},
    {7, KI_TYPE_COLOUR, 1, 0}, {9, KI_TYPE_FLOAT, 1, 0},   {10, KI_TYPE_FLOAT, 1, 0},   {11, KI_TYPE_FLOAT, 1, 0},
    {11, KI_TYPE_FLOAT, 1, 0}, {11, KI_TYPE_FLOAT, 1, 0},  {14, KI_TYPE_FLOAT, 1, 0},   {15, KI_TYPE_BOOLEAN, 1, 0},
    {16, KI_TYPE_BOOLEAN, 1, 0}, {17, KI_TYPE_COLOUR, 1, 0},
};

// The record size of a descriptor of n entries, 0 when it does not fit 32 bits.
KtNat32 record_size(uint64_t n) noexcept {
  const uint64_t size = 12 + 16 * n;
  return n > (UINT32_MAX - 12) / 16 ? 0 : KtNat32(size);
}

KtScreenBufferDataDesc *find_descriptor(KtNat32 handle) noexcept {
  KvSbExtras *x = extras();
  if (!x) return nullptr;
  auto it = x->descriptors.find(handle);
  return it == x->descriptors.end() ? nullptr : it->second;
}

// Bytes a pixel of the descriptor takes; 0 for an unknown one or one too large.
KtNat32 unit_size(KtNat32 handle) noexcept {
  KtScreenBufferDataDesc *d = find_descriptor(handle);
  if (!d) return 0;
  uint64_t size = 0;
  for (KtNat32 i = 0; i < d->count; ++i) size += uint64_t(KiTypeGetTypeSize(d->entries()[i].type)) * d->entries()[i].count;
  return size > UINT32_MAX ? 0 : KtNat32(size);
}

bool has_name(KtScreenBufferDataDesc *d, KtNat32 name) noexcept {
  for (KtNat32 i = 0; i < d->count; ++i)
    if (d->entries()[i].name == name) return true;
  return false;
}

// The buffer charged: the argument, else the current one.
_KtScreenBuffer *charged(KtScreenBuffer b) noexcept {
  if (!b) b = KiScreenBufferGet();
  return kv_sb_valid(b) ? b : nullptr;
}
void charge(_KtScreenBuffer *b, int64_t bytes) noexcept {
  if (!b) return;
  b->memory += uint64_t(bytes);
  b->plane_memory += uint64_t(bytes);
}

Plane *find_plane(KtNat32 id) noexcept {
  KvSbExtras *x = extras();
  if (!x) return nullptr;
  auto it = x->planes.find(id);
  return it == x->planes.end() ? nullptr : it->second;
}

KtStatus add_page(Plane *p, _KtScreenBuffer *b) noexcept {
  KvSbExtras *x = extras();
  if (p->page_count == p->capacity) {
    const uint64_t capacity = uint64_t(p->capacity) + kPageStep;
    auto **table = static_cast<KtNat8 **>(KiAllocate(size_t(capacity) * sizeof(KtNat8 *)));
    if (!table || capacity > UINT32_MAX) {
      KiDeallocate(table);
      return KI_STATUS_NO_MEMORY;
    }
    if (p->page_count) std::memcpy(table, p->pages, p->page_count * sizeof(KtNat8 *));
    KiDeallocate(p->pages);
    p->pages = table;
    p->capacity = KtNat32(capacity);
  }
  auto *page = static_cast<KtNat8 *>(KiFreeListAllocate(x->page_list));
  if (!page) return KI_STATUS_NO_MEMORY;
  std::memset(page, 0, kPageSize);  // bytes never written read as zeros
  p->pages[p->page_count++] = page;
  ++x->pages_used;
  charge(b, kPageSize);
  return KI_STATUS_OK;
}

KtStatus cover(Plane *p, uint64_t end, _KtScreenBuffer *b) noexcept {
  while (uint64_t(p->page_count) * kPageSize < end)
    if (KtStatus s = add_page(p, b)) return s;
  return KI_STATUS_OK;
}

// Copies between the plane's bytes [offset, offset + n) and `bytes`.
template <bool Write>
void transfer(Plane *p, uint64_t offset, uint64_t n, KtNat8 *bytes) noexcept {
  while (n) {
    const uint64_t at = offset % kPageSize, take = std::min<uint64_t>(n, kPageSize - at);
    KtNat8 *page = p->pages[offset / kPageSize] + at;
    if constexpr (Write) std::memcpy(page, bytes, take);
    else std::memcpy(bytes, page, take);
    offset += take, bytes += take, n -= take;
  }
}

void free_pages(Plane *p, _KtScreenBuffer *b) noexcept {
  KvSbExtras *x = extras();
  for (KtNat32 i = 0; i < p->page_count; ++i) KiFreeListDeallocate(x->page_list, p->pages[i]);
  x->pages_used -= p->page_count;
  if (!x->pages_used) KiFreeListPurge(x->page_list);
  charge(b, -int64_t(p->page_count) * kPageSize);
  KiDeallocate(p->pages);
  p->pages = nullptr;
  p->page_count = p->capacity = 0;
  p->fill = 0;
}

// The byte offset of pixel x0 of a span the region holds, or -1.
int64_t offset_in(KtScreenBufferRegion region, KtInt32 row, KtInt32 x0, KtInt32 x1, KtNat32 unit) noexcept {
  KtInt32 index = 0;
  if (!region || !KiScreenBufferRegionContainsSpan(region, row, x0, x1) ||
      KiScreenBufferRegionGetSpanData(region, row, x0, x1, &index) || index < 0)
    return -1;
  return int64_t(index) * unit;
}

}  // namespace

KtStatus kv_sb_extras_create(KvSbModule *m) noexcept {
  auto *x = new (std::nothrow) KvSbExtras;
  if (!x) return KI_STATUS_NO_MEMORY;
  KtData heaps{};
  const bool internal = !KiControlGet(KI_CONTROL_SYSTEM_INTERNAL_HEAPS, &heaps) && heaps.value.boolean;
  x->plane_records = KiFreeListCreate(KI_FREE_LIST_SCREEN_BUFFER_PLANE, sizeof(Plane));
  x->page_list = KiFreeListCreateVariable(KI_FREE_LIST_SCREEN_BUFFER_PAGE, kPageSize, internal ? 14 : 40);
  m->extras = x;
  return x->plane_records && x->page_list ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

void kv_sb_extras_destroy(KvSbModule *m) noexcept {
  KvSbExtras *x = m->extras;
  if (!x) return;
  for (auto &[handle, d] : x->descriptors) KiDeallocate(d);
  for (auto &[id, p] : x->planes) KiDeallocate(p->pages);  // pages go with their list
  if (x->plane_records) KiFreeListDestroy(x->plane_records);
  if (x->page_list) KiFreeListDestroy(x->page_list);
  delete x;
  m->extras = nullptr;
}

KtNat32 kv_sb_plane_unit_size(KtNat32 id, KtNat32 descriptor) noexcept {
  Plane *p = find_plane(id);
  return !p ? 0 : p->unit_size ? p->unit_size : unit_size(descriptor);
}

// ---- descriptors ----

KtNat32 KiScreenBufferDataDescCreate(KtNat32 count, const KtNat32 *names, const KtNat32 *types, const KtNat32 *counts,
                                     const KtNat32 *attributes) noexcept {
  KvSbExtras *x = extras();
  const KtNat32 size = record_size(count);
  if (!x || !size || (count && (!names || !types || !counts || !attributes))) return 0;
  auto *d = static_cast<KtScreenBufferDataDesc *>(KiAllocate(size));
  if (!d) return 0;
  d->handle = ++x->next_handle;
  d->size = size;
  d->count = count;
  for (KtNat32 i = 0; i < count; ++i) d->entries()[i] = Entry{names[i], types[i], counts[i], attributes[i]};
  try {
    x->descriptors.emplace(d->handle, d);
  } catch (...) {
    KiDeallocate(d);
    return 0;
  }
  return d->handle;
}

KtNat32 KiScreenBufferDataDescCreateFromName(KtNat32 number) noexcept {
  if (number >= std::size(kPredefined)) return 0;
  const Entry &e = kPredefined[number];
  return KiScreenBufferDataDescCreate(1, &e.name, &e.type, &e.count, &e.attributes);
}

KtStatus KiScreenBufferDataDescDestroy(KtNat32 handle) noexcept {
  KtScreenBufferDataDesc *d = find_descriptor(handle);
  if (!d) return KI_STATUS_FAIL;
  extras()->descriptors.erase(handle);
  KiDeallocate(d);
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferDataDescEnquire(KtNat32 handle, KtNat32 *count, const KtNat32 **names, const KtNat32 **types,
                                       const KtNat32 **counts, const KtNat32 **attributes) noexcept {
  KtScreenBufferDataDesc *d = find_descriptor(handle);
  if (!d) return KI_STATUS_FAIL;
  std::vector<KtNat32> &block = extras()->enquiry;
  const size_t n = d->count;
  try {
    block.assign(4 * n + 4, 0);  // never empty, so every pointer is valid
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  for (size_t i = 0; i < n; ++i) {
    const Entry &e = d->entries()[i];
    block[i] = e.name, block[n + i] = e.type, block[2 * n + i] = e.count, block[3 * n + i] = e.attributes;
  }
  if (count) *count = d->count;
  if (names) *names = block.data();
  if (types) *types = block.data() + n;
  if (counts) *counts = block.data() + 2 * n;
  if (attributes) *attributes = block.data() + 3 * n;
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferDataDescIsSubSet(KtNat32 a, KtNat32 b) noexcept {
  KtScreenBufferDataDesc *da = find_descriptor(a), *db = find_descriptor(b);
  if (!da || !db) return KI_STATUS_FAIL;
  for (KtNat32 i = 0; i < da->count; ++i)
    if (!has_name(db, da->entries()[i].name)) return 0;
  return 1;
}

KtStatus KiScreenBufferDataDescUnion(KtNat32 a, KtNat32 b) noexcept {
  KtScreenBufferDataDesc *da = find_descriptor(a), *db = find_descriptor(b);
  if (!da || !db) return KI_STATUS_FAIL;
  uint64_t added = 0;
  for (KtNat32 i = 0; i < db->count; ++i) added += !has_name(da, db->entries()[i].name);
  if (!added) return KI_STATUS_OK;
  const KtNat32 size = record_size(da->count + added);
  auto *grown = size ? static_cast<KtScreenBufferDataDesc *>(KiAllocate(size)) : nullptr;
  if (!grown) return KI_STATUS_NO_MEMORY;
  std::memcpy(grown, da, da->size);
  for (KtNat32 i = 0; i < db->count; ++i)
    if (!has_name(da, db->entries()[i].name)) grown->entries()[grown->count++] = db->entries()[i];
  grown->size = size;
  extras()->descriptors[a] = grown;
  KiDeallocate(da);
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferGetNextDataName(KtNat32 *name) noexcept {
  KvSbExtras *x = extras();
  if (!x || !name) return KI_STATUS_BAD_ARGUMENT;
  *name = x->next_data_name++;
  return KI_STATUS_OK;
}

// ---- planes ----

KtStatus KiScreenBufferPlaneGetNextId(KtScreenBuffer buffer, KtNat32 *id) noexcept {
  _KtScreenBuffer *b = charged(buffer);
  if (!b || !id) return KI_STATUS_BAD_ARGUMENT;
  *id = ++b->next_plane_id;
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferPlaneCreate(KtScreenBuffer buffer, KtNat32 kind, KtNat32 id, KtNat32 descriptor) noexcept {
  KvSbExtras *x = extras();
  if (!x) return KI_STATUS_BAD_ARGUMENT;
  if (x->planes.count(id)) return KI_STATUS_BAD_ARGUMENT;  // the plane there would be lost
  auto *p = static_cast<Plane *>(KiFreeListAllocate(x->plane_records));
  if (!p) return KI_STATUS_NO_MEMORY;
  auto **table = static_cast<KtNat8 **>(KiAllocate(kPageStep * sizeof(KtNat8 *)));
  if (!table) {
    KiFreeListDeallocate(x->plane_records, p);
    return KI_STATUS_NO_MEMORY;
  }
  *p = Plane{descriptor, descriptor ? unit_size(descriptor) : 0, id, kind, 0, kPageSize, kPageStep, 0, table};
  try {
    x->planes.emplace(id, p);
  } catch (...) {
    KiDeallocate(table);
    KiFreeListDeallocate(x->plane_records, p);
    return KI_STATUS_NO_MEMORY;
  }
  ++x->plane_records_used;
  charge(charged(buffer), sizeof(Plane));
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferPlaneAllocateData(KtScreenBuffer buffer, KtNat32, KtNat32 id) noexcept {
  Plane *p = find_plane(id);
  return p ? add_page(p, charged(buffer)) : KI_STATUS_FAIL;
}

KtStatus KiScreenBufferPlaneDeallocateData(KtScreenBuffer buffer, KtNat32, KtNat32 id) noexcept {
  Plane *p = find_plane(id);
  if (!p) return KI_STATUS_FAIL;
  free_pages(p, charged(buffer));
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferPlaneDestroy(KtScreenBuffer buffer, KtNat32, KtNat32 id) noexcept {
  KvSbExtras *x = extras();
  Plane *p = find_plane(id);
  if (!p) return KI_STATUS_FAIL;
  _KtScreenBuffer *b = charged(buffer);
  free_pages(p, b);
  x->planes.erase(id);
  KiFreeListDeallocate(x->plane_records, p);
  if (!--x->plane_records_used) KiFreeListPurge(x->plane_records);
  charge(b, -int64_t(sizeof(Plane)));
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferPlaneSetSpan(KtScreenBuffer buffer, KtScreenBufferRegion region, KtNat32 id, KtNat32 descriptor,
                                    KtInt32 row, KtInt32 x0, KtInt32 x1, const void *data) noexcept {
  Plane *p = find_plane(id);
  if (!p) return KI_STATUS_FAIL;
  if (!p->unit_size) p->unit_size = unit_size(descriptor);
  if (!p->unit_size || !data) return KI_STATUS_BAD_ARGUMENT;
  if (x0 > x1) std::swap(x0, x1);
  const uint64_t bytes = (uint64_t(int64_t(x1) - x0) + 1) * p->unit_size;
  const int64_t at = offset_in(region, row, x0, x1, p->unit_size);
  // A span the region holds goes to its own records, also past the fill
  // (the gap stays zeros); any other is appended.
  const uint64_t offset = at >= 0 ? uint64_t(at) : p->fill;
  if (offset + bytes > UINT32_MAX) return KI_STATUS_BAD_ARGUMENT;  // a plane's bytes are counted in 32 bits
  if (KtStatus s = cover(p, offset + bytes, charged(buffer))) return s;
  transfer<true>(p, offset, bytes, static_cast<KtNat8 *>(const_cast<void *>(data)));
  p->fill = std::max(p->fill, offset + bytes);
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferPlaneGetSpan(KtScreenBuffer, KtScreenBufferRegion region, KtNat32 id, KtNat32,
                                    KtInt32 row, KtInt32 x0, KtInt32 x1, void *data) noexcept {
  Plane *p = find_plane(id);
  if (!p) return KI_STATUS_FAIL;
  if (!p->unit_size || !data) return KI_STATUS_BAD_ARGUMENT;
  if (x0 > x1) std::swap(x0, x1);
  const uint64_t bytes = (uint64_t(int64_t(x1) - x0) + 1) * p->unit_size;
  const int64_t at = offset_in(region, row, x0, x1, p->unit_size);
  if (at < 0 || uint64_t(at) + bytes > p->fill) return KI_STATUS_FAIL;  // nothing written there
  transfer<false>(p, uint64_t(at), bytes, static_cast<KtNat8 *>(data));
  return KI_STATUS_OK;
}
