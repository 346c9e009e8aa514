/*
** Legacy codec of images (type 37). Every value is a top-level object {2 n}
** with its own checksum.
**
** The version-2 form is {2 width} {2 height}, and unless the image is
** empty eight more header words (depth, x and y offset, bytes per row,
** x and y minimum, x and y maximum) and the pixels zlib-compressed:
** {2 compressed size} bytes. Version 1 stored the pixels as they are.
** Version 3, written today, puts the version-2 form of a 1 x 1 white
** placeholder first, for readers that know no image codecs, then the ten
** header words, {3 codec id}, {2 size} and the codec's bytes. Images come
** from the image-driver module (26) and its codecs, called directly.
**
** Reading trusts no header: width x height x bytes per pixel is formed
** without overflow, must fit the 32-bit sizes codecs take, and must be a
** size the stored bytes could give (no codec packs pixels more than a
** deflate stream's 1032:1) before any pixel buffer is made.
*/
#include <cstring>

#include "archive/objstream/codecs/legacy_codecs_private.h"
#include "system/kit/control_word.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/object_stream.h"
#include "ki/thread.h"


namespace {

constexpr KtInt32 kMsgCodecLosesRange = 1391;  // a high-dynamic-range image through JPEG: codec, kind
constexpr KtNat32 kDefaultCodec = KI_IMAGE_CODEC_JPEG;
constexpr uint64_t kMostExpansion = 1032;
constexpr uint64_t kSlack = 4096;  // headers of codec streams

// The ten header words in stored order.
struct Header {
  KtNat32 width, height, depth;
  KtInt32 x_offset, y_offset;
  KtNat32 row_bytes;
  KtInt32 x_min, y_min, x_max, y_max;
};

Header header_of(const KtImage *image) noexcept {
  return {image->Width,   image->Height,   image->Depth, image->XOffset, image->YOffset,
          image->RowOffset, image->XMin, image->YMin,  image->XMax,    image->YMax};
}

void apply(const Header &h, KtImage *image) noexcept {
  image->Width = h.width;
  image->Height = h.height;
  image->Depth = h.depth;
  image->XOffset = h.x_offset;
  image->YOffset = h.y_offset;
  image->RowOffset = h.row_bytes;
  image->XMin = h.x_min;
  image->YMin = h.y_min;
  image->XMax = h.x_max;
  image->YMax = h.y_max;
}

bool empty(const Header &h) noexcept { return h.width == 0 || h.height == 0; }

// width x height x bytes per pixel, or false when it cannot be a 32-bit size.
bool pixel_bytes(const Header &h, KtNat32 *count) noexcept {
  const uint64_t pixels = uint64_t(h.width) * h.height;
  if (pixels > UINT32_MAX) return false;
  const uint64_t bytes = pixels * ((uint64_t(h.depth) + 7) / 8);
  if (bytes > UINT32_MAX) return false;
  *count = KtNat32(bytes);
  return true;
}

// ---- numbers as top-level objects ----

KtStatus put(_KtStream *s, KtNat32 value, KtNat32 type = KI_DATA_OBJECT_NAT32) noexcept {
  return KiDataObjectWrite(type, &value, s);
}

KtStatus get(_KtStream *s, KtNat32 *value, KtNat32 type = KI_DATA_OBJECT_NAT32) noexcept {
  return KiDataObjectRead(type, value, s);
}

KtStatus put_header(_KtStream *s, const Header &h, bool whole) noexcept {
  const KtNat32 words[10] = {h.width,          h.height,        h.depth,        KtNat32(h.x_offset), KtNat32(h.y_offset),
                             h.row_bytes,      KtNat32(h.x_min), KtNat32(h.y_min), KtNat32(h.x_max), KtNat32(h.y_max)};
  KtStatus status = 0;
  for (int i = 0; i < 10 && !KI_FAILED(status); ++i) {
    if (i == 2 && !whole && h.width == 0 && h.height == 0) break;
    status |= put(s, words[i]);
  }
  return status;
}

// The ten words, or with partial set only the two of a stored empty image.
KtStatus get_header(_KtStream *s, Header *h, bool whole) noexcept {
  KtNat32 words[10] = {};
  KtStatus status = 0;
  for (int i = 0; i < 10 && !KI_FAILED(status); ++i) {
    if (i == 2 && !whole && words[0] == 0 && words[1] == 0) break;
    status |= get(s, &words[i]);
  }
  *h = Header{words[0],         words[1],         words[2],         KtInt32(words[3]), KtInt32(words[4]),
              words[5],         KtInt32(words[6]), KtInt32(words[7]), KtInt32(words[8]), KtInt32(words[9])};
  return status;
}

// {2 size} bytes(size) of a block.
KtStatus put_block(_KtStream *s, const void *block, KtNat32 size) noexcept {
  KtStatus status = put(s, size);
  if (!KI_FAILED(status) && size) status |= KiDataObjectWriteBytes(block, size, s);
  return status;
}

// {2 size} and a new block of that many bytes (6 when it cannot be made).
KtStatus get_block(_KtStream *s, void **block, KtNat32 *size) noexcept {
  *block = nullptr;
  KtStatus status = get(s, size);
  if (KI_FAILED(status)) return status;
  if (!kv_lo_stream_can_make(s, *size, *size)) return status | KI_STATUS_FAIL;
  *block = KiAllocate(*size ? *size : 1);
  if (!*block) return status | KV_LO_NO_BLOCK;
  status |= KiDataObjectReadBytes(*block, *size, s);
  if (KI_FAILED(status)) {
    KiDeallocate(*block);
    *block = nullptr;
  }
  return status;
}

// ---- the version-1 and version-2 forms ----

KtStatus put_plain_form(_KtStream *s, const Header &h, const void *pixels, bool compressed) noexcept {
  KtStatus status = put_header(s, h, false);
  if (KI_FAILED(status) || (h.width == 0 && h.height == 0)) return status;
  KtNat32 count = 0;
  if (!pixel_bytes(h, &count) || (count && !pixels)) return status | KI_STATUS_FAIL;
  if (!compressed) return status | (count ? KiDataObjectWriteBytes(pixels, count, s) : 0);
  void *block = nullptr;
  KtNat32 packed = 0;
  if (KiDataObjectCompress(pixels, count, &block, &packed)) return status | put(s, 0) | KV_LO_CODEC_NOT_REGISTERED;
  status |= put_block(s, block, packed);
  KiDeallocate(block);
  return status;
}

// Reads a version-1 or version-2 form into the image (pixels allocated and
// filled); without an image (the placeholder) the compressed pixels are
// read over.
KtStatus get_plain_form(_KtStream *s, KtImage *image, bool compressed, Header *h) noexcept {
  KtStatus status = get_header(s, h, false);
  if (KI_FAILED(status) || (h->width == 0 && h->height == 0)) return status;
  KtNat32 count = 0;
  if (!pixel_bytes(*h, &count) || (!image && !compressed)) return status | KI_STATUS_FAIL;
  if (!compressed) {
    if (!kv_lo_stream_can_make(s, count, count)) return status | KI_STATUS_FAIL;
    apply(*h, image);
    if (KiImageAllocateData(image)) return status | KV_LO_NO_BLOCK;
    return status | KiDataObjectReadBytes(image->Data, count, s);
  }
  void *block = nullptr;
  KtNat32 packed = 0;
  status |= get_block(s, &block, &packed);
  if (KI_FAILED(status)) return status;
  if (uint64_t(count) > packed * kMostExpansion + kSlack) status |= KI_STATUS_FAIL;
  if (image && !KI_FAILED(status)) {
    apply(*h, image);
    if (KiImageAllocateData(image)) status |= KV_LO_NO_BLOCK;
    else status |= KiDataObjectDecompress(block, packed, image->Data, count);
  }
  KiDeallocate(block);
  return status;
}

// ---- version 3 ----

KtStatus put_codec_data(_KtStream *s, KtImage *image, KtNat32 codec, KtNat32 count) noexcept {
  if (image->CompressedData && image->CodecId == codec)
    return put_block(s, image->CompressedData, image->CompressedSize);
  KtImageCompressFunc compress = nullptr;
  KtStatus status = KiImageCodecGetCallBack(KtInt32(codec), &compress, nullptr);
  if (status || !compress) return put(s, 0) | status | KV_LO_CODEC_NOT_REGISTERED;
  // Pixels kept only compressed (by another codec) are decoded for the call.
  const bool decode = !image->Data;
  if (decode && (status = KiImageDataBegin(image))) return put(s, 0) | status | KV_LO_CODEC_NOT_REGISTERED;
  void *block = nullptr;
  KtNat32 size = 0;
  status = compress(image, count, &block, &size);
  if (decode) KiImageDataEnd(image);
  if (KI_FAILED(status) || (size && !block)) {
    KiDeallocate(block);
    return put(s, 0) | status | KV_LO_CODEC_NOT_REGISTERED;
  }
  status |= put_block(s, block, size);
  KiDeallocate(block);
  return status;
}

KtStatus image_write(KtNat32, KtNat32, void *object, _KtStream *s) noexcept {
  auto *image = static_cast<KtImage *>(object);
  const KtDataObject *record = KiDataObjectGet(KI_DATA_OBJECT_IMAGE);
  const KtNat32 version = record ? record->version : 0;
  const Header h = image ? header_of(image) : Header{};
  if (version == 1 || version == 2) return put_plain_form(s, h, image ? image->Data : nullptr, version == 2);
  if (version != 3) return KI_STATUS_FAIL;
  if (!image || empty(h)) return put_plain_form(s, h, image ? image->Data : nullptr, true);
  static const unsigned char kWhite[3] = {0xFF, 0xFF, 0xFF};
  const Header placeholder{1, 1, 24, 0, 0, 0, 0, 0, 1, 1};
  KtStatus status = put_plain_form(s, placeholder, kWhite, true);
  status |= put_header(s, h, true);
  if (KI_FAILED(status)) return status;
  const bool keep = kv_ss_control_word(KI_CONTROL_DRIVER_KEEP_COMPRESSED, 0) != 0;
  const KtNat32 codec = keep && image->CodecId ? image->CodecId : kv_ss_control_word(KI_CONTROL_OBJECT_IMAGE_CODEC, kDefaultCodec);
  if (image->Format == KI_IMAGE_KIND_HDR && codec == KI_IMAGE_CODEC_JPEG) {
    KiDiagnosticBegin(KI_STATUS_WARNING, kMsgCodecLosesRange, KI_MODULE_OBJECT);
    KiDiagnosticNat32(codec);
    KiDiagnosticNat32(image->Format);
    KiDiagnosticEnd();
  }
  status |= put(s, codec, KI_DATA_OBJECT_CODEC_ID);
  KtNat32 count = 0;
  if (!pixel_bytes(h, &count)) return status | put(s, 0) | KV_LO_CODEC_NOT_REGISTERED;
  return status | put_codec_data(s, image, codec, count);
}

KtStatus image_read_v3(KtImage *image, _KtStream *s) noexcept {
  Header h{};
  KtStatus status = get_plain_form(s, nullptr, true, &h);  // the placeholder, read over
  if (KI_FAILED(status) || empty(h)) return status;
  status |= get_header(s, &h, true);
  KtNat32 codec = 0, count = 0;
  if (!KI_FAILED(status)) status |= get(s, &codec, KI_DATA_OBJECT_CODEC_ID);
  void *block = nullptr;
  KtNat32 size = 0;
  if (!KI_FAILED(status)) status |= get_block(s, &block, &size);
  if (KI_FAILED(status)) return status;
  if (!pixel_bytes(h, &count) || uint64_t(count) > size * kMostExpansion + kSlack) {
    KiDeallocate(block);
    return status | KI_STATUS_FAIL;
  }
  const KtBitfield properties = KvImageCodecGetProperties(KtInt32(codec));
  const bool deferrable = properties & KI_IMAGE_CODEC_DEFERRABLE;
  apply(h, image);
  if (deferrable && kv_ss_control_word(KI_CONTROL_DRIVER_DEFER_DECODE, 0)) {
    image->CompressedData = block;
    image->CompressedSize = size;
    image->CodecId = codec;
    return status;
  }
  if (KiImageAllocateData(image)) {
    KiDeallocate(block);
    return status | KV_LO_NO_BLOCK;
  }
  KtImageDecompressFunc decompress = nullptr;
  if (KiImageCodecGetCallBack(KtInt32(codec), nullptr, &decompress) || !decompress) {
    std::memset(image->Data, 0, count);
    KiDeallocate(block);
    return status | KV_LO_CODEC_MISSING;
  }
  status |= decompress(block, size, image, count);
  if (deferrable && kv_ss_control_word(KI_CONTROL_DRIVER_KEEP_COMPRESSED, 0)) {
    image->CodecId = codec;
    if (properties & KI_IMAGE_CODEC_KEEP_COMPRESSED) {
      image->CompressedData = block;
      image->CompressedSize = size;
      return status;
    }
  } else {
    image->CodecId = 0;
  }
  KiDeallocate(block);
  return status;
}

KtStatus image_read(KtNat32, KtNat32, void *destination, KtNat32 version, _KtStream *s) noexcept {
  auto *image = static_cast<KtImage *>(destination);
  if (!image) return KI_STATUS_FAIL;
  Header h{};
  switch (version) {
    case 1: return get_plain_form(s, image, false, &h);
    case 2: return get_plain_form(s, image, true, &h);
    case 3: return image_read_v3(image, s);
    default: return KI_STATUS_FAIL;
  }
}

}  // namespace

namespace {

// An image met again by back reference has a second holder, and each
// holder destroys the image it holds: from then on the image counts its
// holders, so that only the last one's destroy frees it. Without a lock
// to count under, the second holder gets none.
void *share_image(void *object) noexcept {
  auto *image = static_cast<KtImage *>(object);
  if (!image || !image->Lock) return nullptr;
  KtStatus status = KI_STATUS_OK;
  KiThreadDebugLock(image->Lock, &status);
  if (image->ShareMarker != KI_IMAGE_SHARE_MARKER) {
    image->ShareMarker = KI_IMAGE_SHARE_MARKER;
    image->RefCount = 1;  // the holder the image was read for
  }
  KiThreadDebugUnlock(image->Lock, &status);
  KvImageAddRef(image);
  return image;
}

}  // namespace

void kv_lo_release_image_read_use(void *image) noexcept {
  if (image && (KiObjectGetFlags(KI_DATA_OBJECT_IMAGE) & KI_DATA_OBJECT_FLAG_BACK_REFERENCE))
    KiImageDestroy(static_cast<KtImage *>(image));  // the first holder's stays
}

KtStatus kv_lo_register_image_codec() noexcept {
  // An image the reader gave up on goes back to the module that made it.
  const KtDataObjectDeallocator destroy = [](void *image) {
    KiImageDestroy(static_cast<KtImage *>(image));
  };
  return KiDataObjectSetEncoder(KI_DATA_OBJECT_IMAGE, image_write) |
         KiDataObjectSetDecoder(KI_DATA_OBJECT_IMAGE, image_read) |
         KiDataObjectSetDeallocator(KI_DATA_OBJECT_IMAGE, destroy) |
         KiDataObjectSetRefGenerator(KI_DATA_OBJECT_IMAGE, share_image);
}
