/*
** Screen-buffer records and their planes: create, copy, destroy, the plane
** allocation over the whole buffer or the sub-image, freeing, and the
** pixel pipeline the controls configure.
**
** Memory counts are 64-bit (a control reports them saturated). A plane is
** cleared whole when allocated, so no part of it is read uninitialised;
** only a copy's new planes are not, since the copy writes them whole.
** A render thread's record copy shares its original's storage and may
** neither free nor allocate it.
*/
#include <cstring>

#include "ki/memory.h"
#include "render/screenbuf/screenbuf_private.h"

namespace {

// In plane order: black, opaque, empty depth, zero count. The depth entry must match kCleared in
// access.cpp, which the depth test compares against exactly.
constexpr KtFloat kClearValues[KV_SB_PLANES] = {0.0f, 1.0f, 1e20f, 0.0f};

void accum_accum_op(const _KtScreenBuffer *b, KtFloat *stored, const KtFloat *incoming, KtNat32) {
  for (int i = 0; i < 3; ++i) stored[i] += incoming[i] * b->accumulation_weight;
}
void accum_sample_op(const _KtScreenBuffer *, KtFloat *stored, const KtFloat *incoming, KtNat32 n) {
  const KtFloat count = static_cast<KtFloat>(n);
  const KtFloat scale = 1.0f / (count + 1.0f);
  for (int i = 0; i < 3; ++i) stored[i] = (count * stored[i] + incoming[i]) * scale;
}
void accum_add_op(const _KtScreenBuffer *, KtFloat *stored, const KtFloat *incoming, KtNat32) {
  for (int i = 0; i < 3; ++i) stored[i] += incoming[i];
}
KtNat8 stencil_set_op(KtNat8, KtNat8 value) { return value; }
KtNat8 stencil_inc_op(KtNat8 counter, KtNat8) { return static_cast<KtNat8>(counter + 1); }  // wraps at 8 bits
// Rejects every pixel, so a write under this test leaves colour and counters unchanged.
bool stencil_fails(KtNat8, KtNat8) { return false; }
bool stencil_is_equal(KtNat8 counter, KtNat8 value) { return counter == value; }

const KtScreenBufferVal kPlaneBits[KV_SB_PLANES] = {KI_SCREEN_BUFFER_RGB, KI_SCREEN_BUFFER_ALPHA,
                                                     KI_SCREEN_BUFFER_DEPTH, KI_SCREEN_BUFFER_COUNTER};

void link(_KtScreenBuffer *b) noexcept {
  KvSbModule *m = kv_sb_module();
  b->next = m->live;
  m->live = b;
}
// Walks the links rather than the records, so the head of the list needs no special case. A record
// that is not listed changes nothing.
void unlink(_KtScreenBuffer *b) noexcept {
  KvSbModule *m = kv_sb_module();
  for (_KtScreenBuffer **p = &m->live; *p; p = &(*p)->next)
    if (*p == b) {
      *p = b->next;
      return;
    }
}

}  // namespace

// Returns 0 for an unknown format and for a plane of 4 GiB or so and above, which
// kv_sb_allocate_area takes as a failure. The sum is done in double so that it cannot wrap: 1920
// by 1080 pixels of three 4-byte floats come to 24883200. It depends on p.pixels, so memory
// accounting must call it before that is reset.
uint64_t kv_sb_plane_bytes(const KvSbPlane &p) noexcept {
  const size_t element = kv_sb_element_size(p.format);
  if (!element) return 0;
  const double bytes = p.format == KI_SCREEN_BUFFER_RGBE ? double(p.pixels) * 4.0
                                                         : double(p.pixels) * p.components * double(element);
  if (double(p.pixels) >= 4294967295.0 || bytes >= 4294967295.0) return 0;
  return static_cast<uint64_t>(bytes);
}

// Wipes the whole record, including its list link and plane pointers, so it is meant only for a
// record that owns nothing and is not yet linked. The zeroed sub-image, 0 to 0 both ways, matches
// the 1 by 1 size.
void kv_sb_init_record(_KtScreenBuffer *b) noexcept {
  std::memset(b, 0, sizeof *b);
  b->tag = kKvSbTag;
  b->width = b->height = 1;
  b->stencil_function = KI_SCREEN_BUFFER_NONE;
  b->stencil_reference = 1;
  b->stencil_mask = 255;
  b->memory = sizeof *b;
  b->stencil_pass_op = KI_SCREEN_BUFFER_STENCIL_SET;
  b->stencil_fail_op = KI_SCREEN_BUFFER_NONE;
  b->accumulation_weight = 0.5f;
  b->accumulation_function = KI_SCREEN_BUFFER_ACCUM_ACCUM;
  b->planes[KV_SB_COLOUR] = KvSbPlane{3, 0, KI_SCREEN_BUFFER_FLOAT, 0, nullptr};
  b->planes[KV_SB_ALPHA] = KvSbPlane{1, 0, KI_SCREEN_BUFFER_FLOAT, 0, nullptr};
  b->planes[KV_SB_DEPTH] = KvSbPlane{1, 0, KI_SCREEN_BUFFER_FLOAT, 0, nullptr};
  b->planes[KV_SB_COUNTER] = KvSbPlane{1, 0, KI_SCREEN_BUFFER_NAT8, 0, nullptr};
  kv_sb_setup_pipeline(b);
}

// Has to run again after any of the three selectors changes, as the writes use only these
// pointers. Starting from an empty pipeline drops old choices; an unknown selector leaves its
// pointer null and is reported, while the others are still set.
KtStatus kv_sb_setup_pipeline(_KtScreenBuffer *b) noexcept {
  KtStatus status = 0;
  KvSbPipeline &p = b->pipeline;
  p = KvSbPipeline{};
  switch (b->accumulation_function) {
    case KI_SCREEN_BUFFER_NONE: break;
    case KI_SCREEN_BUFFER_ACCUM_ACCUM: p.accumulate = accum_accum_op; break;
    case KI_SCREEN_BUFFER_ACCUM_SAMPLE: p.accumulate = accum_sample_op; break;
    case KI_SCREEN_BUFFER_ACCUM_ADD: p.accumulate = accum_add_op; break;
    default: status |= KI_STATUS_NOT_SUPPORTED;
  }
  switch (b->stencil_pass_op) {
    case KI_SCREEN_BUFFER_NONE: break;
    case KI_SCREEN_BUFFER_STENCIL_SET: p.stencil_pass = stencil_set_op; break;
    case KI_SCREEN_BUFFER_STENCIL_INC: p.stencil_pass = stencil_inc_op; break;
    default: status |= KI_STATUS_NOT_SUPPORTED;
  }
  switch (b->stencil_function) {
    case KI_SCREEN_BUFFER_NONE: break;
    case KI_SCREEN_BUFFER_STENCIL_FAILS: p.stencil_test = stencil_fails; break;
    case KI_SCREEN_BUFFER_STENCIL_EQUAL: p.stencil_test = stencil_is_equal; break;
    default: status |= KI_STATUS_NOT_SUPPORTED;
  }
  return status;
}

KtStatus kv_sb_allocate(_KtScreenBuffer *b, KtScreenBufferVal mask) noexcept {
  // The sub-image is chosen on a first allocation with its flag set, or whenever an earlier one
  // was made that way. Once the whole buffer has been allocated, setting the sub-image flag alone
  // does not change the choice.
  const bool sub = ((b->flags & KI_SCREEN_BUFFER_FLAG_SUBIMAGE) && !(b->flags & KI_SCREEN_BUFFER_FLAG_ALLOCATED)) ||
                   (b->flags & KI_SCREEN_BUFFER_FLAG_SUBIMAGE_ALLOCATION);
  if (!sub) return kv_sb_allocate_area(b, mask, KvSbRect{0, b->width - 1, 0, b->height - 1});
  b->flags |= KI_SCREEN_BUFFER_FLAG_SUBIMAGE_ALLOCATION;
  return kv_sb_allocate_area(b, mask, b->sub_image);
}

// The planes in the mask must have been freed already, since their data pointers are overwritten.
// Either all of them are allocated or none is.
KtStatus kv_sb_allocate_area(_KtScreenBuffer *b, KtScreenBufferVal mask, KvSbRect area, bool clear) noexcept {
  // Widened before the + 1, so a span of 0 to 0xFFFFFFFF counts 2^32 columns rather than 0.
  const uint64_t w = uint64_t(area.x_max) - area.x_min + 1, h = uint64_t(area.y_max) - area.y_min + 1;
  bool failed = false;
  for (int i = 0; i < KV_SB_PLANES; ++i) {
    if (!(mask & kPlaneBits[i])) continue;
    KvSbPlane &p = b->planes[i];
    // A count too large for the field is pinned at the maximum, which kv_sb_plane_bytes then
    // refuses.
    p.pixels = w * h >= 0xFFFFFFFFu ? 0xFFFFFFFFu : KtNat32(w * h);
    // Counted in elements, except for RGBE, where one step is a whole packed pixel.
    p.stride = KtNat32(p.format == KI_SCREEN_BUFFER_RGBE ? w : w * p.components);
    const uint64_t bytes = kv_sb_plane_bytes(p);
    p.data = bytes ? KiAllocate(bytes) : nullptr;
    if (!p.data) {
      p.pixels = 0;
      failed = true;
      continue;
    }
    b->memory += bytes;
    if (!clear) continue;
    const KtFloat v[3] = {kClearValues[i], kClearValues[i], kClearValues[i]};
    kv_sb_fill(p, KvSbRect{0, KtNat32(w - 1), 0, KtNat32(h - 1)}, v);
  }
  b->allocated = area;
  if (failed) {
    // The loop above visited every plane in the mask, so any data found here was allocated by this
    // call and can be freed.
    for (int i = 0; i < KV_SB_PLANES; ++i)
      if ((mask & kPlaneBits[i]) && b->planes[i].data) {
        // Must precede the reset of pixels, from which the size is computed.
        b->memory -= kv_sb_plane_bytes(b->planes[i]);
        KiDeallocate(b->planes[i].data);
        b->planes[i].data = nullptr;
        b->planes[i].pixels = 0;
      }
    b->contents &= ~mask;
    return KI_STATUS_NO_MEMORY;
  }
  b->contents |= mask;
  return KI_STATUS_OK;
}

void kv_sb_deallocate(_KtScreenBuffer *b, KtScreenBufferVal mask) noexcept {
  for (int i = 0; i < KV_SB_PLANES; ++i) {
    if (!(mask & kPlaneBits[i])) continue;
    KvSbPlane &p = b->planes[i];
    if (p.data) b->memory -= kv_sb_plane_bytes(p);
    KiDeallocate(p.data);
    p.data = nullptr;
    p.pixels = 0;
  }
  // These modes need their plane, so they go off with it. Reallocating a plane passes through here
  // too, and the mode then has to be switched on again.
  if (mask & KI_SCREEN_BUFFER_ALPHA) b->alpha_blend = KI_FALSE;
  if (mask & KI_SCREEN_BUFFER_DEPTH) b->depth_test = KI_FALSE;
  if (mask & KI_SCREEN_BUFFER_COUNTER) b->stencil_test = KI_FALSE;
  b->contents &= ~mask;
}

// ---- life cycle ----

KtScreenBuffer KiScreenBufferCreate(void) noexcept {
  KvSbModule *m = kv_sb_module();
  if (!m || !kv_sb_context()) {
    kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_NOT_INITIALISED);
    return nullptr;
  }
  auto *b = static_cast<_KtScreenBuffer *>(KiFreeListAllocate(m->records));
  if (!b) {
    kv_sb_report(KI_STATUS_NO_MEMORY, KV_SB_MSG_CREATE_MEMORY);
    return nullptr;
  }
  // Before link, because initialising wipes the next pointer. The new record has no planes until
  // they are allocated.
  kv_sb_init_record(b);
  link(b);
  return b;
}

// Refuses views, whose planes belong to the original and whose record does not come from the free
// list.
KtStatus KiScreenBufferDestroy(KtScreenBuffer b) noexcept {
  if (!kv_sb_valid(b) || b->original) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_DESTROY_BAD);
  // Done while the buffer is still whole, before its planes and list entry go.
  if (KvSbContext *c = kv_sb_context(); c && c->current == b) KiScreenBufferSet(nullptr);  // no dangling target
  kv_sb_deallocate(b, KI_SCREEN_BUFFER_ALL_PLANES);
  unlink(b);
  b->tag = 0;
  return KiFreeListDeallocate(kv_sb_module()->records, b);
}

// The view copies plane pointers and settings as they are now; later changes to the original's
// record do not reach it. Nothing here tracks views, so the original's planes must outlive them.
KtScreenBuffer KvScreenBufferViewCreate(KtScreenBuffer b) noexcept {
  if (!kv_sb_valid(b)) return nullptr;
  auto *view = static_cast<_KtScreenBuffer *>(KiAllocate(sizeof(_KtScreenBuffer)));
  if (!view) return nullptr;
  *view = *b;  // the same planes; a record of its own, as a render thread's copy
  // A view of a view names the first buffer, so original never points at a record that may be
  // destroyed as a view.
  view->original = b->original ? b->original : b;
  view->next = nullptr;
  return view;
}

// Frees only the record and leaves the shared planes alone. It pairs with the KiAllocate in
// KvScreenBufferViewCreate; a view was never on the live list, so there is nothing to unlink.
KtStatus KvScreenBufferViewDestroy(KtScreenBuffer view) noexcept {
  if (!kv_sb_valid(view) || !view->original) return KI_STATUS_BAD_ARGUMENT;
  if (KvSbContext *c = kv_sb_context(); c && c->current == view) c->current = nullptr;
  view->tag = 0;
  KiDeallocate(view);
  return KI_STATUS_OK;
}

KtScreenBuffer KiScreenBufferCopy(KtScreenBuffer b) noexcept {
  if (!kv_sb_valid(b)) {
    kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_COPY_BAD);
    return nullptr;
  }
  KtScreenBuffer copy = KiScreenBufferCreate();
  // A half-made copy is destroyed again, so the caller gets a complete buffer or null.
  if (copy && KI_FAILED(KiScreenBufferCopyContents(copy, b))) {
    KiScreenBufferDestroy(copy);
    copy = nullptr;
  }
  if (!copy) kv_sb_report(KI_STATUS_NO_MEMORY, KV_SB_MSG_COPY_MEMORY);
  return copy;
}

// The destination may not be a view, as its planes may have to be freed. The source may be one.
KtStatus KiScreenBufferCopyContents(KtScreenBuffer d, KtScreenBuffer s) noexcept {
  if (!kv_sb_valid(d) || !kv_sb_valid(s) || d->original)
    return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_COPY_CONTENTS_BAD);
  if (d == s) return KI_STATUS_OK;
  // 1. Planes of the same size, format and components are kept.
  KtScreenBufferVal kept = 0;
  const bool same_size = d->width == s->width && d->height == s->height &&
                         std::memcmp(&d->allocated, &s->allocated, sizeof d->allocated) == 0;
  for (int i = 0; i < KV_SB_PLANES; ++i) {
    const KvSbPlane &dp = d->planes[i], &sp = s->planes[i];
    if (same_size && (d->contents & s->contents & kPlaneBits[i]) && dp.format == sp.format &&
        dp.components == sp.components)
      kept |= kPlaneBits[i];
  }
  // Must happen while the record still holds its own pointers; after the assignment below they
  // would be lost.
  kv_sb_deallocate(d, d->contents & ~kept);
  // 2. The record becomes the source's, at the destination's place in the list.
  KvSbPlane saved[KV_SB_PLANES];
  std::memcpy(saved, d->planes, sizeof saved);
  _KtScreenBuffer *next = d->next;
  *d = *s;
  d->next = next;
  // The source may be a view, but the destination owns its planes.
  d->original = nullptr;
  // Lists only what the destination really has at this point, so the record stays truthful if the
  // allocation below fails.
  d->contents = kept;
  for (int i = 0; i < KV_SB_PLANES; ++i) {
    if (kept & kPlaneBits[i]) {
      d->planes[i] = saved[i];
    } else {
      // Drops the source's pointers, which the assignment brought along; otherwise two buffers
      // would free the same memory. Format and components stay as copied and shape the new planes.
      d->planes[i].pixels = 0;
      d->planes[i].data = nullptr;
    }
  }
  // Counted afresh, since the assignment brought the source's total. Kept planes are added next,
  // and kv_sb_allocate_area adds the new ones.
  d->memory = sizeof *d + d->plane_memory;
  for (int i = 0; i < KV_SB_PLANES; ++i)
    if (kept & kPlaneBits[i]) d->memory += kv_sb_plane_bytes(d->planes[i]);
  // 3. The others are allocated over the source's area, not cleared, and
  // every plane copied whole.
  const KtScreenBufferVal missing = s->contents & ~kept;
  if (missing && KI_FAILED(kv_sb_allocate_area(d, missing, s->allocated, false)))
    return kv_sb_report(KI_STATUS_NO_MEMORY, KV_SB_MSG_COPY_CONTENTS_MEMORY);
  // The sizes agree because each plane was either kept for matching area, format and components or
  // just allocated from the source's.
  for (int i = 0; i < KV_SB_PLANES; ++i)
    if (s->contents & kPlaneBits[i]) std::memcpy(d->planes[i].data, s->planes[i].data, kv_sb_plane_bytes(s->planes[i]));
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferAllocateData(KtScreenBuffer b, KtScreenBufferVal mask) noexcept {
  if (!kv_sb_valid(b) || b->original) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_ALLOCATE_BAD);
  mask &= KI_SCREEN_BUFFER_ALL_PLANES;
  // Existing planes in the mask are freed first, so their contents do not survive.
  kv_sb_deallocate(b, mask);
  const KtStatus status = kv_sb_allocate(b, mask);
  // Set only after kv_sb_allocate, which reads this flag to tell a first allocation. Set earlier,
  // a first request for the sub-image would cover the whole buffer.
  b->flags |= KI_SCREEN_BUFFER_FLAG_ALLOCATED;
  return KI_FAILED(status) ? kv_sb_report(status, KV_SB_MSG_ALLOCATE_MEMORY) : status;
}

KtStatus KiScreenBufferDeallocateData(KtScreenBuffer b, KtScreenBufferVal mask) noexcept {
  if (!kv_sb_valid(b) || b->original) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_CONTENTS_BAD);
  kv_sb_deallocate(b, mask & KI_SCREEN_BUFFER_ALL_PLANES);
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferCheckContents(KtScreenBuffer b, KtScreenBufferVal *mask) noexcept {
  if (!kv_sb_valid(b) || !mask) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_CONTENTS_BAD);
  *mask = b->contents;
  return KI_STATUS_OK;
}
