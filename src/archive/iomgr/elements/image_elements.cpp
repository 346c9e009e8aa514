/*
** Archive elements of images: "KtImage" (size, depth, window, codec,
** sampling and the pixels encoded by an image codec) and "KtImageAttr"
** (one named image attribute, a child of its image).
**
** An image whose codec may keep its compressed form is written with the
** bytes it holds, so they come back unchanged; reading can leave the
** pixels encoded until they are needed, as the image module's controls
** say. The pixel buffer is always the image module's own allocation: its
** row offset and window follow the buffer, not the file.
*/
#include <cstdint>

#include "archive/iomgr/elements/core_elements_private.h"
#include "ki/control.h"
#include "ki/data.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

constexpr KtVersion kImageVersion = 0x7050000u;
// The control asked for a codec when an image is not written with its own.
constexpr KtNat32 kArchiveImageCodec = KI_CONTROL_KVA_IMAGE_CODEC;
constexpr KtInt32 kMsgLossyHdr = 1391;

// The values are the attribute ids and their order matters. image_write runs from kWidth (1) to
// kYMax (10) over a packed array, and image_read_pop from kWidth to kCodec (11). A new id goes at
// the end; one put in the middle would shift both loops.
enum : KtNat32 {
  kPixels = 0, kWidth, kHeight, kDepth, kXOffset, kYOffset, kRowOffset, kXMin, kYMin, kXMax, kYMax,
  kCodec, kSamples, kSampling, kFormat
};

// The pair a "KtImageAttr" element is written from.
struct KvImageAttribute {
  // An element writer receives a single object pointer, so image and name travel together. Both
  // are borrowed, and the pair lives on the stack of image_write for the length of the call.
  KtImage *image;
  const char *name;
};

// A control that cannot be read counts as off. Its failure is ORed into status, so what the caller
// has already gathered there is kept.
bool control_flag(KtNat32 control, KtStatus &status) noexcept {
  KtData cell{};
  const KtStatus s = KiControlGet(control, &cell);
  if (KI_FAILED(s)) status |= s;
  return !KI_FAILED(s) && cell.value.n32 != 0;
}

// Width x height x bytes per pixel; false when it does not fit 32 bits.
bool byte_size(const KtImage *image, KtNat32 &size) noexcept {
  // Depth is in bits and rounds up to whole bytes per pixel: 24 gives 3 and 12 gives (12 + 7) / 8
  // = 2, so 100 x 50 at depth 24 takes 15000 bytes. A zero dimension gives size 0 and still
  // returns true, which is why callers test size separately.
  const uint64_t bytes = uint64_t{image->Width} * image->Height * ((uint64_t{image->Depth} + 7) / 8);
  size = static_cast<KtNat32>(bytes);
  return bytes <= UINT32_MAX;
}

// Works in three steps: gather the attributes, start the element with them, then write the image's
// named attributes as children. Most failures are only ORed into status, so the element is still
// written with whatever could be gathered.
KtStatus image_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *image = static_cast<KtImage *>(object);
  if (!image) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  // Listed in id order, since the loop below finds each value by its id. Signed fields travel as
  // their 32-bit pattern: an XOffset of -1 is stored as 4294967295 and image_read_pop casts it
  // back.
  const KtNat32 words[] = {image->Width,
                           image->Height,
                           image->Depth,
                           static_cast<KtNat32>(image->XOffset),
                           static_cast<KtNat32>(image->YOffset),
                           image->RowOffset,
                           static_cast<KtNat32>(image->XMin),
                           static_cast<KtNat32>(image->YMin),
                           static_cast<KtNat32>(image->XMax),
                           static_cast<KtNat32>(image->YMax)};
  // Ids start at 1 and the array at 0, so kWidth takes words[0] and kYMax takes words[9].
  for (KtNat32 id = kWidth; id <= kYMax; ++id) status |= kv_io_add_word(attributes, id, KI_TYPE_NAT32, words[id - 1]);

  KtNat32 codec = 0;
  bool have_codec = true;
  // The image's own codec is used only when the control asks for it and CodecId is not 0;
  // otherwise the archive's codec control decides.
  if (control_flag(KI_CONTROL_DRIVER_KEEP_COMPRESSED, status) && image->CodecId) {
    codec = image->CodecId;
  } else {
    KtData cell{};
    const KtStatus s = KiControlGet(kArchiveImageCodec, &cell);
    // Without a codec no pixels can be encoded, but the element is still written with its other
    // attributes and the failure is returned.
    if (KI_FAILED(s)) status |= s, have_codec = false;
    codec = cell.value.n32;
  }
  // Only a warning: neither the codec nor the returned status changes.
  if (image->Format == KI_IMAGE_KIND_HDR && codec == KI_IMAGE_CODEC_JPEG) {
    KiDiagnosticBegin(KI_STATUS_WARNING, kMsgLossyHdr, KI_MODULE_KVAIO);
    KiDiagnosticNat32(KI_IMAGE_CODEC_JPEG);
    KiDiagnosticNat32(image->Format);
    KiDiagnosticEnd();
  }
  status |= kv_io_add_word(attributes, kCodec, KI_TYPE_ENUM, codec);
  // Format 0 and regular sampling are left out. On reading, a missing format leaves the value
  // KiImageCreate gave, and a missing sampling type is set to regular.
  if (image->Format != 0) status |= kv_io_add_word(attributes, kFormat, KI_TYPE_ENUM, image->Format);
  if (image->Sampling != KI_IMAGE_SAMPLING_REGULAR)
    status |= kv_io_add_word(attributes, kSampling, KI_TYPE_ENUM, image->Sampling);
  if (image->SampleCount)
    status |= kv_io_add_array(attributes, kSamples, KI_TYPE_FLOAT_ARRAY, image->SampleCount, image->Samples, false);

  // Bytes already held in the chosen codec are lent to the list as they are, with no new encoding.
  // They remain the image's, hence the false.
  if (have_codec && codec == image->CodecId && image->CompressedData) {
    status |= kv_io_add_array(attributes, kPixels, KI_TYPE_NAT8_ARRAY, image->CompressedSize, image->CompressedData,
                              false);
  } else if (have_codec) {
    KtImageCompressFunc compress = nullptr;
    const KtStatus s = KiImageCodecGetCallBack(static_cast<KtInt32>(codec), &compress, nullptr);
    KtNat32 size = 0;
    if (KI_FAILED(s) || !compress) {
      // A codec that is found but has no compressor is a failure too, although the lookup itself
      // succeeded.
      status |= KI_FAILED(s) ? s : KI_STATUS_FAIL;
    } else if (image->Data && byte_size(image, size) && size) {
      void *block = nullptr;
      KtNat32 block_size = 0;
      const KtStatus c = compress(image, size, &block, &block_size);
      if (KI_FAILED(c)) {
        status |= c;
        KiDeallocate(block);
      } else if (block) {
        const KtStatus a = kv_io_add_array(attributes, kPixels, KI_TYPE_NAT8_ARRAY, block_size, block, true);
        // The list takes the block only when the add succeeds; on any other result it is still
        // ours to release.
        if (a) KiDeallocate(block);
        status |= a;
      }
    }
  }

  // The attribute list must be complete here. The image attributes follow the start so that they
  // become children of this element, which image_attribute_read insists on.
  status |= KvKVAWriteStartElement(writer, KI_TAG_IMAGE, attributes);
  KtNat32 count = 0;
  if (image->Attributes) KiCollectionGetCount(image->Attributes, 0, &count);
  for (KtNat32 i = 0; i < count; ++i) {
    void *element = nullptr;
    // An entry that cannot be fetched or is null is skipped without touching status.
    if (KiCollectionGetElement(image->Attributes, 0, i, &element) || !element) continue;
    // Only the name is passed on; image_attribute_write looks the value up on the image by that
    // name.
    KvImageAttribute pair{image, static_cast<KtImageAttr *>(element)->name};
    status |= KvKVAInterpreterWrite(KI_TAG_IMAGE_ATTRIBUTE, writer, 0, 0, &pair);
  }
  return status;
}

// The image is created when the element opens, not when it closes, because "KtImageAttr" children
// are read in between and store their values in the image they find on the parent.
KtStatus image_read_push(KcTagStackElement *element) {
  KtImage *image = KiImageCreate();
  if (!image) return KI_STATUS_NO_MEMORY;
  return KvKVAReadStackSetData(element, image);
}

// The first "BinaryCode" child's cell, consumed; null when there is none.
KtData *binary_code_child(KcTagStackElement *element) noexcept {
  // Consuming the record clears its object, so the cell then belongs to the caller. The mask drops
  // the other bits of the child's tag before it is compared.
  KtData *found = nullptr;
  kv_io_for_each_child(element, [&](KtKVAChild *child) {
    if ((child->tag & KI_KVA_TAG_MASK) != KI_TAG_BINARY_CODE || !child->object) return true;
    found = static_cast<KtData *>(child->object);
    kv_io_consume(child);
    return false;
  });
  return found;
}

// Fills the image made by image_read_push and hands it to the read stack. Scalars come first, then
// the encoded bytes, which are either kept for later or decoded now. Until the final return
// succeeds, this function owns the image and must destroy it on each way out.
KtStatus image_read_pop(KcTagStackElement *element, KtStatus status) {
  auto *image = static_cast<KtImage *>(KvKVAReadStackGetData(element));
  if (!image) return KI_FAILED(status) ? status : KI_STATUS_FAIL;
  // Taken off the element so that the image has one owner from here on; the exits below destroy it
  // themselves.
  KvKVAReadStackSetData(element, nullptr);
  if (KI_FAILED(status)) {
    KiImageDestroy(image);
    return status;
  }
  // Indexed directly by attribute id, so slot 0 (kPixels) stays unused.
  KtNat32 words[kCodec + 1] = {};
  for (KtNat32 id = kWidth; id <= kCodec; ++id) {
    // The table declares these attributes as not required, yet a missing one fails the read here.
    // The loop still goes through the remaining ids.
    const KtData *v = kv_io_peek(element, id);
    if (v) words[id] = v->value.n32;
    else status |= KI_STATUS_FAIL;
  }
  if (const KtData *v = kv_io_peek(element, kFormat)) image->Format = v->value.n32;
  const KtData *sampling = kv_io_peek(element, kSampling);
  image->Sampling = sampling ? sampling->value.n32 : KI_IMAGE_SAMPLING_REGULAR;
  if (KtData *samples = kv_io_take(element, kSamples)) {
    image->Samples = static_cast<KtFloat *>(samples->value.array.data);  // the image's now
    image->SampleCount = image->Samples ? samples->value.array.count : 0;
  }
  // The encoded bytes are taken only after this test, so the image, with any samples it has
  // adopted, is all there is to release.
  if (KI_FAILED(status)) {
    KiImageDestroy(image);
    return status;
  }
  // Size and depth must be in place before byte_size and KiImageAllocateData, which are given
  // nothing but the image.
  image->Width = words[kWidth];
  image->Height = words[kHeight];
  image->Depth = words[kDepth];
  image->XOffset = static_cast<KtInt32>(words[kXOffset]);
  image->YOffset = static_cast<KtInt32>(words[kYOffset]);
  image->RowOffset = words[kRowOffset];
  image->XMin = static_cast<KtInt32>(words[kXMin]);
  image->YMin = static_cast<KtInt32>(words[kYMin]);
  image->XMax = static_cast<KtInt32>(words[kXMax]);
  image->YMax = static_cast<KtInt32>(words[kYMax]);
  const KtInt32 codec = static_cast<KtInt32>(words[kCodec]);

  // The encoded bytes: the contents, else a "BinaryCode" child.
  void *bytes = nullptr;
  KtNat32 length = 0;
  KtData *child_cell = nullptr;
  if (KtData *contents = kv_io_take(element, kPixels)) {
    bytes = contents->value.array.data;
    length = contents->value.array.count;
  } else if ((child_cell = binary_code_child(element)) != nullptr) {
    bytes = child_cell->value.array.data;
    length = child_cell->value.array.count;
  }
  if (!bytes) length = 0;

  const KtBitfield properties = KvImageCodecGetProperties(codec);
  // Kept apart from status and not returned: a control that cannot be read just counts as off and
  // does not fail the read.
  KtStatus control_status = KI_STATUS_OK;
  const bool keep_codec = control_flag(KI_CONTROL_DRIVER_KEEP_COMPRESSED, control_status);
  // Both the codec and the control must allow deferral. No pixel buffer is allocated on this path;
  // the image adopts the bytes, and bytes is cleared so that the release further down does not
  // free them.
  if ((properties & KI_IMAGE_CODEC_DEFERRABLE) && control_flag(KI_CONTROL_DRIVER_DEFER_DECODE, control_status)) {
    image->CompressedData = bytes;  // decoded when the pixels are first needed
    image->CompressedSize = length;
    image->CodecId = static_cast<KtNat32>(codec);
    bytes = nullptr;
  } else {
    KtNat32 size = 0;
    if (!byte_size(image, size)) {
      KiDeallocate(bytes);
      KiDataDestroy(child_cell);
      KiImageDestroy(image);
      return KI_STATUS_NO_MEMORY;
    }
    // An image of size 0 gets no buffer, and decompression below runs only when there is one.
    if (size) {
      const KtStatus a = KiImageAllocateData(image);
      if (KI_FAILED(a)) {
        KiDeallocate(bytes);
        KiDataDestroy(child_cell);
        KiImageDestroy(image);
        return KI_REASON_NO_MEMORY;
      }
    }
    KtImageDecompressFunc decompress = nullptr;
    const KtStatus s = KiImageCodecGetCallBack(codec, nullptr, &decompress);
    if (KI_FAILED(s) || !decompress) {
      // Not fatal for the image: it is still returned to the stack, with the failure in the
      // status.
      status |= KI_STATUS_FAIL;  // the pixels stay zero
    } else if (bytes && image->Data) {
      status |= decompress(bytes, length, image, size);
    }
    // The codec id is remembered only for a deferrable codec with the keep control on; the
    // compressed bytes stay too if the codec's properties allow it. image_write can then lend
    // those bytes out again.
    if ((properties & KI_IMAGE_CODEC_DEFERRABLE) && keep_codec) {
      image->CodecId = static_cast<KtNat32>(codec);
      if ((properties & KI_IMAGE_CODEC_KEEP_COMPRESSED) && bytes) {
        image->CompressedData = bytes;
        image->CompressedSize = length;
        bytes = nullptr;
      }
    } else {
      // With CodecId 0, image_write falls back to the archive's codec control.
      image->CodecId = 0;
    }
  }
  // Releases the encoded bytes unless the image adopted them above, in which case bytes is null.
  KiDeallocate(bytes);
  KiDataDestroy(child_cell);
  // If the stack does not accept the image, it is still ours and is destroyed. Once accepted it
  // stays there, even when status carries an earlier decoding failure.
  const KtStatus r = KvKVAReadStackReturn(element, image);
  if (KI_FAILED(r)) {
    KiImageDestroy(image);
    return status | r;
  }
  return status;
}

KtStatus image_destroy(_KtKVAObject *record) {
  return record->object ? KiImageDestroy(static_cast<KtImage *>(record->object)) : KI_STATUS_OK;
}

// The value is fetched from the image by name, so a name the image cannot resolve ends the write
// before any element is started. Both cells are added with 0, which leaves their payloads out of
// the list's ownership.
KtStatus image_attribute_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *pair = static_cast<KvImageAttribute *>(object);
  if (!pair || !pair->image || !pair->name) return KI_STATUS_BAD_ARGUMENT;
  KtData value{};
  KtStatus status = KiImageGetAttribute(pair->image, pair->name, &value);
  if (KI_FAILED(status)) return status;
  KtData name = kv_cell_string(pair->name);
  status |= KvKVAAttributeAdd(attributes, 2, &value, 0);
  status |= KvKVAAttributeAdd(attributes, 1, &name, 0);
  return status | KvKVAWriteStartElement(writer, KI_TAG_IMAGE_ATTRIBUTE, attributes);
}

// Produces no object of its own: the value is set on the parent's image, which image_read_push has
// already placed on the stack. The parent's kind is checked before its data is cast to an image.
KtStatus image_attribute_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  if (!kv_io_parent_is(element, KI_TAG_IMAGE)) return KI_STATUS_BAD_ARGUMENT;
  auto *image = static_cast<KtImage *>(KvKVAReadStackGetData(KvKVAReadStackGetPrev(element)));
  if (!image) return KI_STATUS_FAIL;
  // Taken rather than peeked, so the name's payload must be freed here; the value is only peeked
  // and stays with the element.
  KtData *name = kv_io_take(element, 1);
  if (!name) return KI_STATUS_FAIL;
  const KtData *value = kv_io_peek(element, 2);
  // The type is tested before value.str is read, because the cell's value can hold other kinds of
  // data.
  if (value && name->type == KI_TYPE_STRING && name->value.str) status = KiImageSetAttribute(image, name->value.str, value);
  else status = KI_STATUS_FAIL;
  KcTagAttrValue::FreePayload(name);
  return status;
}

// None is marked required, so the declaration itself demands nothing; image_read_pop decides which
// ones must be present.
const KvElementAttribute kImageAttributes[] = {
    {kPixels, nullptr, KI_TYPE_NAT8_ARRAY, false}, {kWidth, "width", KI_TYPE_NAT32, false},
    {kHeight, "height", KI_TYPE_NAT32, false},     {kDepth, "bpp", KI_TYPE_NAT32, false},
    {kXOffset, "xoffset", KI_TYPE_NAT32, false},   {kYOffset, "yoffset", KI_TYPE_NAT32, false},
    {kRowOffset, "row_offset", KI_TYPE_NAT32, false}, {kXMin, "xmin", KI_TYPE_NAT32, false},
    {kYMin, "ymin", KI_TYPE_NAT32, false},         {kXMax, "xmax", KI_TYPE_NAT32, false},
    {kYMax, "ymax", KI_TYPE_NAT32, false},         {kCodec, "codec", KI_TYPE_ENUM, false},
    {kSamples, "samples", KI_TYPE_FLOAT_ARRAY, false}, {kSampling, "sampling_type", KI_TYPE_ENUM, false},
    {kFormat, "format", KI_TYPE_ENUM, false},
};
// Ids 1 and 2 are used as plain numbers in image_attribute_write and image_attribute_read, so the
// three places must change together.
const KvElementAttribute kImageAttributeAttributes[] = {
    {1, "name", KI_TYPE_STRING, false},
    {2, "width", KI_TYPE_NULL, false},  // any type: the attribute's value
};

}  // namespace

// "KtImageAttr" has no push or destroy call-back because reading it creates no object. Both
// elements are declared even if the first one fails.
KtStatus kv_io_declare_image_elements() noexcept {
  const KvElementDecl decls[] = {
      {KI_TAG_IMAGE, "KtImage", kImageVersion, image_read_push, image_read_pop, image_write, image_destroy,
       kImageAttributes, sizeof kImageAttributes / sizeof kImageAttributes[0]},
      {KI_TAG_IMAGE_ATTRIBUTE, "KtImageAttr", kImageVersion, nullptr, image_attribute_read, image_attribute_write, nullptr,
       kImageAttributeAttributes, 2},
  };
  KtStatus status = KI_STATUS_OK;
  for (const KvElementDecl &decl : decls) status |= kv_io_declare_element(decl);
  return status;
}
