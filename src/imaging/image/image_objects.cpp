/*
** Image objects: creation in each format and release (reference counted
** while shared), pixel storage with counted access that decodes compressed
** bytes on demand, depth rules and named attributes.
**
** Every image lives on the module's one image list, shared by all
** threads, and in its index beside it; the storage functions look only
** there (a constant-time look-up that never follows the pointer), so a
** pointer that is not an image of the module is refused. Sizes are multiplied out in 64
** bits and held to KI_CONTROL_DRIVER_IMAGE_BYTE_LIMIT: a larger block is
** refused as a bad argument (diagnostic 1480 naming the limit) before
** anything is allocated, so dimensions read from a damaged file or
** archive cannot ask for gigabytes. The size of
** the block made is recorded beside the image for checked access.
*/
#include <atomic>
#include <cstring>

#include "imaging/driver/driver_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/system_ids.h"
#include "ki/thread.h"
#include "system/kit/cells.h"
#include "system/kit/never.h"

namespace {

KvIdImageNode *node_of(const KtImage *image) {
  return reinterpret_cast<KvIdImageNode *>(reinterpret_cast<char *>(const_cast<KtImage *>(image)) -
                                           offsetof(KvIdImageNode, image));
}

void free_attribute_value(KtData &value) {
  switch (value.type) {
    case KI_TYPE_STRING: KiDeallocate(const_cast<char *>(value.value.str)); break;
    case KI_TYPE_INT32_ARRAY: case KI_TYPE_NAT32_ARRAY: case KI_TYPE_FLOAT_ARRAY: case KI_TYPE_DOUBLE_ARRAY:
    case KI_TYPE_ENUM_ARRAY: case KI_TYPE_GENERIC_PTR_ARRAY: case KI_TYPE_INT16_ARRAY: case KI_TYPE_NAT16_ARRAY:
    case KI_TYPE_BITFIELD_ARRAY: case KI_TYPE_NAT8_ARRAY:
      KiDeallocate(value.value.array.data);
      break;
    default: break;
  }
  value = KtData{};
}

KtStatus destroy_attribute(void *element, KtNat32) {
  auto *a = static_cast<KtImageAttr *>(element);
  free_attribute_value(a->value);
  KiDeallocate(a->name);
  KiDeallocate(a);
  return KI_STATUS_OK;
}

char *copy_text(const char *text) {
  const size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(KiAllocate(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Stores value into a: strings are copied, every other value word for word.
// The old value goes only once the new one is made, so a failure keeps it.
KtStatus store_value(KtImageAttr *a, const KtData *value) {
  KtData stored = *value;
  if (value->type == KI_TYPE_STRING && value->value.str && !(stored.value.str = copy_text(value->value.str)))
    return KI_STATUS_NO_MEMORY;
  free_attribute_value(a->value);
  a->value = stored;
  return KI_STATUS_OK;
}

KtImageAttr *find_attribute(KtCollection attributes, const char *name) {
  if (!attributes->indices[KI_INDEX_NAME]) return nullptr;  // made with the first attribute
  KtData key = kv_cell_string(name);
  void *element = nullptr;
  KiCollectionSearchBy(attributes, KI_INDEX_NAME, &key, KI_SEARCH_EXACT, nullptr, &element);
  return static_cast<KtImageAttr *>(element);  // null when absent
}

void free_compressed(KtImage *im) {
  KiDeallocate(im->CompressedData);
  im->CompressedData = nullptr;
  im->CompressedSize = 0;
  im->DataAccessCount = 0;
  im->CodecId = 0;
}

// Frees the module's pixels; other pixels are the caller's and stay.
void drop_pixels(KtImage *im) {
  if (!im->Data) return;
  if (im->Data == im->OwnedData) {
    KiDeallocate(im->OwnedData);
    im->Data = im->OwnedData = nullptr;
  } else {
    kv_id_report(KI_STATUS_DEBUG, KV_ID_DIAG_FREE_FOREIGN);
  }
}

}  // namespace

namespace {

// Whether the image is listed; the caller holds the shared lock. The
// pointer is only compared, never followed.
bool listed(const KvIdShared *s, const KtImage *image) { return s->images.count(image) != 0; }

}  // namespace

bool kv_id_image_known(KvIdContext *c, const KtImage *image) noexcept {
  if (!c || !image) return false;
  std::lock_guard<std::mutex> hold(c->shared->lock);
  return listed(c->shared, image);
}

namespace {

uint64_t pixel_bytes(const KtImage *image) noexcept {
  return uint64_t{image->Width} * image->Height * ((uint64_t{image->Depth} + 7) / 8);
}

KtNat32 byte_limit() noexcept {
  const KvIdContext *c = kv_id_vars();
  return c ? c->image_byte_limit : KI_DRIVER_IMAGE_BYTE_LIMIT_DEFAULT;
}

}  // namespace

bool kv_id_image_byte_size(const KtImage *image, KtNat32 *size) noexcept {
  const uint64_t bytes = pixel_bytes(image);
  if (bytes > byte_limit()) return false;
  *size = static_cast<KtNat32>(bytes);  // the limit is a 32-bit control
  return true;
}

bool kv_id_image_byte_size_reported(const KtImage *image, KtNat32 *size) noexcept {
  if (kv_id_image_byte_size(image, size)) return true;
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_ID_DIAG_PAST_BYTE_LIMIT, KI_MODULE_DRIVER);
  KiDiagnosticString("image pixels");
  KiDiagnosticDouble(double(pixel_bytes(image)));
  KiDiagnosticNat32(byte_limit());
  KiDiagnosticEnd();
  return false;
}

size_t kv_id_image_block_size(const KtImage *image) noexcept {
  if (!image || !image->Data) return 0;
  if (image->Data == image->OwnedData) return node_of(image)->owned_size;
  return size_t{image->Height} * image->RowOffset;
}

namespace {

// The engine's status word is process-wide: workers OR into it while the
// frame's thread reads it, so every writer ORs atomically.
void raise_global_status(KtStatus bits) noexcept {
  KtData cell{};
  if (KI_FAILED(KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell)) || !cell.value.ptr) return;
  std::atomic_ref<KtStatus>(*static_cast<KtStatus *>(cell.value.ptr)).fetch_or(bits, std::memory_order_relaxed);
}

}  // namespace

void kv_id_term_images(KvIdContext *c) noexcept {
  KvIdShared *s = c->shared;
  while (s->image_head) {
    KvIdImageNode *head = s->image_head;
    if (KV_NEVER(KiImageDestroy(&head->image) != KI_STATUS_OK && s->image_head == head)) {
      s->image_head = head->next;  // never loop forever
      if (!s->image_head) s->image_tail = nullptr;
    }
  }
}

KtImage *KiImageCreate(void) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return nullptr;
  auto *n = static_cast<KvIdImageNode *>(KiAllocate(sizeof(KvIdImageNode)));
  if (!n) return nullptr;
  std::memset(n, 0, sizeof *n);
  KtImage *im = &n->image;
  im->Lock = KiThreadLockCreate();
  if (!im->Lock) {
    KiDeallocate(n);
    return nullptr;
  }
  im->Gamma = 1.0;
  im->Format = KI_IMAGE_KIND_TRUE_COLOUR;
  im->Sampling = KI_IMAGE_SAMPLING_REGULAR;
  im->Depth = 24;
  KvIdShared *s = c->shared;
  std::lock_guard<std::mutex> hold(s->lock);
  try {
    s->images.insert(im);
  } catch (...) {
    KiThreadLockDestroy(im->Lock);
    KiDeallocate(n);
    return nullptr;
  }
  n->prev = s->image_tail;
  if (s->image_tail) s->image_tail->next = n;
  else s->image_head = n;
  s->image_tail = n;
  return im;
}

namespace {

KtImage *create_as(KtNat32 format, KtNat32 depth) noexcept {
  KtImage *im = KiImageCreate();
  if (im) im->Format = format, im->Depth = depth;
  return im;
}

}  // namespace

// The display's own pixels: RGB for a true-colour display, one byte for the
// others; an archive-format image when the display publishes nothing.
KtImage *KiDisplayImageCreate(void) noexcept {
  KvIdShared *s = kv_id_shared();
  if (!s) return nullptr;
  KtInt32 type = 0;
  if (kv_id_get_display_parameters() == KI_STATUS_OK) {
    std::lock_guard<std::mutex> hold(s->lock);
    type = s->display.display_type;
  } else {
    kv_id_report(KI_STATUS_DEBUG, KV_ID_DIAG_DISPLAY_FALLBACK);
    return KiImageCreate();
  }
  switch (type) {
    case 1: return create_as(KI_IMAGE_KIND_DISPLAY, 24);
    case 3: case 4: case 6: return create_as(KI_IMAGE_KIND_DISPLAY, 8);
    default:
      KiDiagnosticBegin(KI_STATUS_DEBUG, KV_ID_DIAG_IMAGE_KIND, KI_MODULE_DRIVER);
      KiDiagnosticInt32(type);
      KiDiagnosticEnd();
      return KiImageCreate();
  }
}

KtImage *KiKirtImageCreate(void) noexcept { return create_as(KI_IMAGE_KIND_8BIT, 8); }

KtImage *KiHDRIImageCreate(void) noexcept { return create_as(KI_IMAGE_KIND_HDR, 96); }

KtStatus KvImageAddRef(KtImage *image) noexcept {
  if (!image || !image->Lock) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  KiThreadDebugLock(image->Lock, &status);
  if (image->ShareMarker == KI_IMAGE_SHARE_MARKER) ++image->RefCount;
  KiThreadDebugUnlock(image->Lock, &status);
  return KI_STATUS_OK;
}

KtStatus KiImageDestroy(KtImage *image) noexcept {
  if (KtStatus farmed = 0; kv_id_forward_image_destroy(image, &farmed)) return farmed;  // images live on the farmer
  KvIdContext *c = kv_id_vars();
  if (image && image->ShareMarker == KI_IMAGE_SHARE_MARKER && image->Lock) {
    KtStatus s = KI_STATUS_OK;
    KiThreadDebugLock(image->Lock, &s);
    bool stays = false;
    if (image->ShareMarker == KI_IMAGE_SHARE_MARKER && image->RefCount != 0) stays = --image->RefCount != 0;
    KiThreadDebugUnlock(image->Lock, &s);
    if (stays) return KI_STATUS_OK;
  }
  if (!c || !image) return KI_STATUS_DRIVER_REFUSED;
  KvIdShared *s = c->shared;
  KvIdImageNode *n = node_of(image);
  {
    std::lock_guard<std::mutex> hold(s->lock);
    if (s->images.erase(image) == 0) return KI_STATUS_DRIVER_REFUSED;
    if (n->prev) n->prev->next = n->next;
    else s->image_head = n->next;
    if (n->next) n->next->prev = n->prev;
    else s->image_tail = n->prev;
  }
  drop_pixels(image);
  KiDeallocate(image->FileName);
  KiDeallocate(image->Samples);
  if (image->Attributes) KiCollectionDestroy(image->Attributes, destroy_attribute);
  KiDeallocate(image->CompressedData);
  KiThreadLockDestroy(image->Lock);
  image->ShareMarker = 0;
  KiDeallocate(n);
  return KI_STATUS_OK;
}

int KvImageEnable32BPP(int enable) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return 0;
  const int previous = c->enable_32bpp;
  c->enable_32bpp = enable;
  return previous;
}

KtStatus KiImageSetDepth(KtImage *image, KtNat32 depth) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!image) return KI_STATUS_BAD_ARGUMENT;
  if (image->Depth == depth) return KI_STATUS_OK;
  if (depth == 32 && !(c && c->enable_32bpp)) return KI_STATUS_BAD_ARGUMENT;
  image->Depth = depth;
  return KI_STATUS_OK;
}

KtStatus KiImageAllocateData(KtImage *image) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!kv_id_image_known(c, image)) return KI_STATUS_UNKNOWN_ID;
  if (image->Data && image->Data != image->OwnedData) kv_id_report(KI_STATUS_DEBUG, KV_ID_DIAG_REPLACE_FOREIGN);
  if (image->Data == image->OwnedData) drop_pixels(image);
  image->Data = nullptr;
  free_compressed(image);
  if (image->Width == 0 || image->Height == 0) return KI_STATUS_UNKNOWN_ID;
  KtNat32 size = 0;
  const uint64_t row = uint64_t{image->Width} * ((uint64_t{image->Depth} + 7) / 8);
  if (!kv_id_image_byte_size_reported(image, &size) || size == 0) {
    image->RowOffset = 0;
    return KI_STATUS_BAD_ARGUMENT;  // beyond the byte limit (or depth 0): nothing asked of the heap
  }
  void *block = KiAllocate(size);
  if (!block) {
    image->RowOffset = 0;
    raise_global_status(KI_STATUS_NO_MEMORY);
    return KI_STATUS_NO_MEMORY;
  }
  image->Data = image->OwnedData = block;
  node_of(image)->owned_size = size;
  image->XMin = image->YMin = 0;
  image->XMax = static_cast<KtInt32>(image->Width - 1);
  image->YMax = static_cast<KtInt32>(image->Height - 1);
  image->RowOffset = static_cast<KtNat32>(row);
  return KI_STATUS_OK;
}

KtStatus KiImageDeallocateData(KtImage *image) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!kv_id_image_known(c, image)) return KI_STATUS_UNKNOWN_ID;
  if (image->Data) {
    if (image->Data != image->OwnedData) {
      kv_id_report(KI_STATUS_DEBUG, KV_ID_DIAG_FREE_FOREIGN);
      return KI_STATUS_UNKNOWN_ID;
    }
    drop_pixels(image);
    return KI_STATUS_OK;
  }
  if (!image->CompressedData) return KI_STATUS_UNKNOWN_ID;
  free_compressed(image);
  return KI_STATUS_OK;
}

KtStatus KiImageDataBegin(KtImage *image) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!image || !c) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 n = ++image->DataAccessCount;
  if (image->Data || image->CodecId == 0) return KI_STATUS_OK;
  if (!image->CompressedData) return KI_STATUS_DRIVER_NO_IMAGE_DATA;
  const KtNat32 codec = image->CodecId;
  void *bytes = image->CompressedData;
  const KtNat32 byte_count = image->CompressedSize;
  KtNat32 size = 0;
  if (!kv_id_image_byte_size_reported(image, &size)) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (size) {
    image->CompressedData = nullptr;  // kept aside while the pixels are made
    const KtStatus allocated = KiImageAllocateData(image);
    if (!image->Data) {
      image->CompressedData = bytes;
      image->CompressedSize = byte_count;
      image->CodecId = codec;
      image->DataAccessCount = n;
      return allocated == KI_STATUS_BAD_ARGUMENT ? allocated : KI_STATUS_NO_MEMORY;
    }
    KtImageDecompressFunc decompress = nullptr;
    if (KiImageCodecGetCallBack(static_cast<KtInt32>(codec), nullptr, &decompress) || !decompress)
      std::memset(image->Data, 0, size);
    else
      status |= decompress(bytes, byte_count, image, size);
  }
  if (status == KI_STATUS_OK && c->gamma_mode == 0) image->Gamma = c->read_gamma;
  image->CodecId = codec;
  if (c->keep_compressed) {
    image->DataAccessCount = n;
    if (KvImageCodecGetProperties(static_cast<KtInt32>(codec)) & KI_IMAGE_CODEC_KEEP_COMPRESSED) {
      image->CompressedData = bytes;
      image->CompressedSize = byte_count;
      return status;
    }
  }
  KiDeallocate(bytes);
  image->CompressedData = nullptr;  // an image of no pixels never set it aside
  image->CompressedSize = 0;
  return status;
}

KtStatus KiImageDataEnd(KtImage *image) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!image || !c) return KI_STATUS_BAD_ARGUMENT;
  if (!image->Data || image->CodecId == 0 || image->DataAccessCount == 0) return KI_STATUS_OK;
  if (--image->DataAccessCount == 0 && c->keep_compressed && image->CompressedData) drop_pixels(image);
  return KI_STATUS_OK;
}

KtStatus KiImageDataDecode(KtImage *image) noexcept {
  KtStatus status = KiImageDataBegin(image);
  if (status) return status;
  free_compressed(image);
  return KI_STATUS_OK;
}

KtStatus KiImageSetAttribute(KtImage *image, const char *name, const KtData *value) noexcept {
  if (!image || !name || !value || value->type == KI_TYPE_NULL) return KI_STATUS_BAD_ARGUMENT;
  if (!image->Attributes && !(image->Attributes = KiCollectionCreate(KI_IMAGE_ATTRIBUTES_NAME)))
    return KI_STATUS_NO_MEMORY;
  KtImageAttr *a = find_attribute(image->Attributes, name);
  if (!a) {
    KtNat32 count = 0;
    KiCollectionGetCount(image->Attributes, KI_INDEX_NAME, &count);
    a = static_cast<KtImageAttr *>(KiAllocate(sizeof(KtImageAttr)));
    char *copy = a ? copy_text(name) : nullptr;
    if (!copy) {
      KiDeallocate(a);
      return KI_STATUS_NO_MEMORY;
    }
    std::memset(a, 0, sizeof *a);
    a->tag = KI_KIND_NAMED;
    a->id = count;
    a->name = copy;
    // A new attribute whose value cannot be stored is not kept: it leaves
    // the collection before it is freed (a failed add leaves none behind).
    KtStatus status = KiCollectionAddElement(image->Attributes, a);
    if (status == KI_STATUS_OK) status = store_value(a, value);
    if (status != KI_STATUS_OK) {
      KiCollectionRemoveElement(image->Attributes, a);
      destroy_attribute(a, 0);
    }
    return status;
  }
  return store_value(a, value);
}

KtStatus KiImageGetAttribute(KtImage *image, const char *name, KtData *value) noexcept {
  if (!image || !value) return KI_STATUS_BAD_ARGUMENT;
  if (!image->Attributes || !name) return KI_STATUS_FAIL;
  const KtImageAttr *a = find_attribute(image->Attributes, name);
  if (!a) return KI_STATUS_FAIL;
  *value = a->value;
  return KI_STATUS_OK;
}
