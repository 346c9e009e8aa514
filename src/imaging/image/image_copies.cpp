/*
** Image duplication, for the session manager's class images.
**
** KiImageDup makes a new image of the module holding deep
** copies of the source's settings, pixels, samples, name, encoded bytes and
** attributes; a copy that cannot be completed is destroyed, so the caller
** gets all or nothing.
*/
#include <cstring>

#include "imaging/driver/driver_private.h"
#include "ki/collection.h"
#include "ki/image.h"
#include "ki/memory.h"

namespace {

void *copy_block(const void *block, size_t size) noexcept {
  if (!block || size == 0) return nullptr;
  void *copy = KiAllocate(size);
  if (copy) std::memcpy(copy, block, size);
  return copy;
}

// Bytes of one element of an attribute's array value; 0 for other values.
size_t array_element_size(KtNat32 type) noexcept {
  switch (type) {
    case KI_TYPE_INT32_ARRAY: case KI_TYPE_NAT32_ARRAY: case KI_TYPE_FLOAT_ARRAY: case KI_TYPE_ENUM_ARRAY:
    case KI_TYPE_BITFIELD_ARRAY: return 4;
    case KI_TYPE_DOUBLE_ARRAY: return sizeof(KtDouble);
    case KI_TYPE_GENERIC_PTR_ARRAY: return sizeof(void *);
    case KI_TYPE_INT16_ARRAY: case KI_TYPE_NAT16_ARRAY: return 2;
    case KI_TYPE_NAT8_ARRAY: return 1;
    default: return 0;
  }
}

// An attribute's array block is owned by its image: the copy gets its own.
KtStatus copy_attribute(KtImage *d, const KtImageAttr *a) noexcept {
  KtData value = a->value;
  const size_t element = array_element_size(value.type);
  if (element && value.value.array.data && value.value.array.count) {
    value.value.array.data = copy_block(value.value.array.data, element * value.value.array.count);
    if (!value.value.array.data) return KI_STATUS_NO_MEMORY;
  }
  const KtStatus status = KiImageSetAttribute(d, a->name, &value);
  if (KI_FAILED(status) && value.value.array.data != a->value.value.array.data) KiDeallocate(value.value.array.data);
  return status;
}

// Copied attributes are added without a lookup, each as the first of its
// kind: their element ids are 0.
void zero_attribute_ids(KtCollection attributes) noexcept {
  KtNat32 count = 0;
  if (attributes) KiCollectionGetCount(attributes, KI_INDEX_INSERTION, &count);
  for (KtNat32 i = 0; i < count; ++i) {
    void *element = nullptr;
    if (KiCollectionGetElement(attributes, KI_INDEX_INSERTION, i, &element) == KI_STATUS_OK && element)
      static_cast<KtImageAttr *>(element)->id = 0;
  }
}

KtStatus copy_contents(const KtImage *s, KtImage *d) noexcept {
  d->Width = s->Width;
  d->Height = s->Height;
  d->Depth = s->Depth;
  d->XMin = s->XMin;
  d->XMax = s->XMax;
  d->YMin = s->YMin;
  d->YMax = s->YMax;
  d->RowOffset = s->RowOffset;
  d->XOffset = s->XOffset;
  d->YOffset = s->YOffset;
  d->Format = s->Format;
  d->Sampling = s->Sampling;
  d->Gamma = s->Gamma;
  d->FilePtr = s->FilePtr;
  d->Flags = s->Flags;
  if (s->FileName && !(d->FileName = static_cast<char *>(copy_block(s->FileName, std::strlen(s->FileName) + 1))))
    return KI_STATUS_NO_MEMORY;
  if (s->Data) {
    const size_t size = size_t{s->RowOffset} * s->Height;
    if (!(d->Data = d->OwnedData = copy_block(s->Data, size)) && size) return KI_STATUS_NO_MEMORY;
  }
  if (s->Samples && s->SampleCount) {
    if (!(d->Samples = static_cast<KtFloat *>(copy_block(s->Samples, s->SampleCount * sizeof(KtFloat)))))
      return KI_STATUS_NO_MEMORY;
    d->SampleCount = s->SampleCount;
  }
  if (s->CompressedData && s->CompressedSize) {
    if (!(d->CompressedData = copy_block(s->CompressedData, s->CompressedSize))) return KI_STATUS_NO_MEMORY;
    d->CompressedSize = s->CompressedSize;
    d->CodecId = s->CodecId;
  }
  KtNat32 count = 0;
  if (s->Attributes) KiCollectionGetCount(s->Attributes, KI_INDEX_INSERTION, &count);
  for (KtNat32 i = 0; i < count; ++i) {
    void *element = nullptr;
    if (KiCollectionGetElement(s->Attributes, KI_INDEX_INSERTION, i, &element) != KI_STATUS_OK || !element) continue;
    const KtStatus status = copy_attribute(d, static_cast<const KtImageAttr *>(element));
    if (KI_FAILED(status)) return status;
  }
  zero_attribute_ids(d->Attributes);
  return KI_STATUS_OK;
}

}  // namespace

KtStatus KiImageDup(KtImage *image, KtImage **copy) noexcept {
  if (!image || !copy) return KI_STATUS_BAD_ARGUMENT;
  *copy = nullptr;
  KtImage *d = KiImageCreate();
  if (!d) return KI_STATUS_NO_MEMORY;
  const KtStatus status = copy_contents(image, d);
  if (KI_FAILED(status)) {
    KiImageDestroy(d);
    return status;
  }
  *copy = d;
  return KI_STATUS_OK;
}
