/*
** The image codec table: compressors and decompressors of image pixels by
** small integer id, each with a property word and, for codecs whose
** compressed form is a file format, the name of the driver of that format.
** Built in: 1 raw copy, 2 zlib, 3 JPEG, 5 OpenEXR and 6 Radiance HDR.
**
** JPEG, OpenEXR and Radiance HDR belong to the file-format driver modules
** and are asked for at each call through their call-backs; without their
** module they answer KI_STATUS_ERROR_BAD_ARGUMENT. Raw and zlib write
** exactly the image's byte size into its pixel block, never past the block
** the pixels were made in, and a zlib stream must inflate to that whole
** size: a short one would leave pixels unwritten. The table is filled at
** module start and only read afterwards.
*/
#include <cstring>

#include <zlib.h>

#include "imaging/driver/driver_private.h"
#include "ki/control.h"
#include "ki/memory.h"

namespace {

constexpr KtStatus kMissingModule = KI_STATUS_ERROR_BAD_ARGUMENT;
constexpr KtStatus kNoMemory = 6;

using DelegateCompress = KtStatus (*)(KtImage *image, void **block, KtNat32 *size);
using DelegateDecompress = KtStatus (*)(const void *block, KtNat32 size, KtImage *image);

KvIdCodec *find(KtInt32 id) {
  KvIdContext *c = kv_id_vars();
  if (!c) return nullptr;
  for (KtNat32 i = 0; i < c->shared->codec_count; ++i)
    if (c->shared->codecs[i].id == id) return &c->shared->codecs[i];
  return nullptr;
}

// Makes size bytes of the image's pixels available for reading (decoding
// first); refused when the pixel block holds fewer.
KtStatus begin_pixels(KtImage *image, KtNat32 size) {
  if (!image->Data) {
    KtStatus s = KiImageDataDecode(image);
    if (s || !image->Data) return s ? s : KI_STATUS_FAIL;
  }
  if (size > kv_id_image_block_size(image)) return KI_STATUS_BAD_ARGUMENT;
  return KiImageDataBegin(image);
}

// ---- raw copy ----

KtStatus raw_compress(KtImage *image, KtNat32 size, void **block, KtNat32 *block_size) {
  if (!image || !block || !block_size) return KI_STATUS_BAD_ARGUMENT;
  *block = nullptr;
  *block_size = 0;
  void *out = KiAllocate(size ? size : 1);
  if (!out) return kNoMemory;
  KtStatus s = begin_pixels(image, size);
  if (s) {
    KiDeallocate(out);
    return s;
  }
  std::memcpy(out, image->Data, size);
  KiImageDataEnd(image);
  *block = out;
  *block_size = size;
  return KI_STATUS_OK;
}

KtStatus raw_decompress(const void *block, KtNat32 block_size, KtImage *image, KtNat32 size) {
  if (!block || !image) return KI_STATUS_BAD_ARGUMENT;
  if (!image->Data) {
    KtStatus s = KiImageDataDecode(image);
    if (s || !image->Data) return s ? s : KI_STATUS_FAIL;
  }
  // The stored bytes and the pixel block both bound the copy.
  if (size > kv_id_image_block_size(image) || size > block_size) return KI_STATUS_FAIL;
  std::memcpy(image->Data, block, size);
  return KI_STATUS_OK;
}

// ---- zlib ----

KtStatus zlib_compress(KtImage *image, KtNat32 size, void **block, KtNat32 *block_size) {
  if (!image || !block || !block_size) return KI_STATUS_BAD_ARGUMENT;
  *block = nullptr;
  *block_size = 0;
  const uint64_t capacity = static_cast<uint64_t>(static_cast<float>(size) * 1.02f) + 12;
  if (capacity > 0xFFFFFFFFu) return kNoMemory;
  void *out = KiAllocate(capacity);
  if (!out) return kNoMemory;
  KtStatus s = begin_pixels(image, size);
  if (s) {
    KiDeallocate(out);
    return s;
  }
  uLongf written = static_cast<uLongf>(capacity);
  const int z = compress(static_cast<Bytef *>(out), &written, static_cast<const Bytef *>(image->Data), size);
  KiImageDataEnd(image);
  if (z != Z_OK) {
    KiDeallocate(out);
    return KI_STATUS_FAIL;
  }
  *block = out;
  *block_size = static_cast<KtNat32>(written);
  return KI_STATUS_OK;
}

KtStatus zlib_decompress(const void *block, KtNat32 block_size, KtImage *image, KtNat32 size) {
  if (!block || !image) return KI_STATUS_BAD_ARGUMENT;
  if (!image->Data) {
    KtStatus s = KiImageDataDecode(image);
    if (s || !image->Data) return s ? s : KI_STATUS_FAIL;
  }
  if (size > kv_id_image_block_size(image)) return KI_STATUS_FAIL;
  uLongf written = size;
  const int z = uncompress(static_cast<Bytef *>(image->Data), &written, static_cast<const Bytef *>(block), block_size);
  return z == Z_OK && written == size ? KI_STATUS_OK : KI_STATUS_FAIL;
}

// ---- codecs of the file-format driver modules ----

template <KtNat32 Compress, KtNat32 Decompress>
struct Delegated {
  static KtStatus compress(KtImage *image, KtNat32, void **block, KtNat32 *block_size) {
    auto f = reinterpret_cast<DelegateCompress>(KiCallBackGet(Compress));
    return f ? f(image, block, block_size) : kMissingModule;
  }
  static KtStatus decompress(const void *block, KtNat32 block_size, KtImage *image, KtNat32) {
    auto f = reinterpret_cast<DelegateDecompress>(KiCallBackGet(Decompress));
    return f ? f(block, block_size, image) : kMissingModule;
  }
};

using Jpeg = Delegated<KI_CALL_BACK_JPEG_DRIVER_COMPRESS, KI_CALL_BACK_JPEG_DRIVER_DECOMPRESS>;
using Exr = Delegated<KI_CALL_BACK_OPENEXR_DRIVER_COMPRESS, KI_CALL_BACK_OPENEXR_DRIVER_DECOMPRESS>;
using Hdr = Delegated<KI_CALL_BACK_HDR_DRIVER_COMPRESS, KI_CALL_BACK_HDR_DRIVER_DECOMPRESS>;

}  // namespace

KtStatus kv_id_init_image_codec(KvIdContext *) noexcept {
  KtStatus s = KiImageCodecSetCallBack(KI_IMAGE_CODEC_RAW, raw_compress, raw_decompress);
  s |= KiImageCodecSetCallBack(KI_IMAGE_CODEC_ZLIB, zlib_compress, zlib_decompress);
  s |= KiImageCodecSetCallBack(KI_IMAGE_CODEC_JPEG, Jpeg::compress, Jpeg::decompress);
  s |= KiImageCodecSetCallBack(KI_IMAGE_CODEC_OPENEXR, Exr::compress, Exr::decompress);
  s |= KiImageCodecSetCallBack(KI_IMAGE_CODEC_HDR, Hdr::compress, Hdr::decompress);
  s |= KvImageCodecSetProperties(KI_IMAGE_CODEC_JPEG, KI_IMAGE_CODEC_KEEP_COMPRESSED | KI_IMAGE_CODEC_DEFERRABLE);
  s |= KvImageCodecSetProperties(KI_IMAGE_CODEC_OPENEXR, KI_IMAGE_CODEC_DEFERRABLE);
  s |= KvImageCodecSetProperties(KI_IMAGE_CODEC_HDR, KI_IMAGE_CODEC_DEFERRABLE);
  s |= KvImageCodecSetDriverName(KI_IMAGE_CODEC_JPEG, "kidrvjpg");
  s |= KvImageCodecSetDriverName(KI_IMAGE_CODEC_OPENEXR, "kidrvexr");
  s |= KvImageCodecSetDriverName(KI_IMAGE_CODEC_HDR, "kidrvhdr");
  return s;
}

KtStatus kv_id_term_image_codec(KvIdContext *c) noexcept {
  KiDeallocate(c->shared->codecs);
  c->shared->codecs = nullptr;
  c->shared->codec_count = 0;
  return KI_STATUS_OK;
}

bool kv_id_codec_functions_known(KtImageCompressFunc compress, KtImageDecompressFunc decompress) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return false;
  bool compress_known = !compress, decompress_known = !decompress;
  for (KtNat32 i = 0; i < c->shared->codec_count; ++i) {
    compress_known |= c->shared->codecs[i].compress == compress;
    decompress_known |= c->shared->codecs[i].decompress == decompress;
  }
  return compress_known && decompress_known;
}

KtStatus KiImageCodecSetCallBack(KtInt32 id, KtImageCompressFunc compress, KtImageDecompressFunc decompress) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c || c->is_copy) return KI_STATUS_FAIL;  // the table is filled on the main record only
  if (find(id)) return KI_STATUS_FAIL;
  auto *grown = static_cast<KvIdCodec *>(KiReallocate(c->shared->codecs, (c->shared->codec_count + 1) * sizeof(KvIdCodec)));
  if (!grown) return kNoMemory;
  c->shared->codecs = grown;
  c->shared->codecs[c->shared->codec_count++] = KvIdCodec{id, compress, decompress, 0, nullptr};
  return KI_STATUS_OK;
}

KtStatus KiImageCodecGetCallBack(KtInt32 id, KtImageCompressFunc *compress, KtImageDecompressFunc *decompress) noexcept {
  if (compress) *compress = nullptr;
  if (decompress) *decompress = nullptr;
  const KvIdCodec *codec = find(id);
  if (!codec) return KI_STATUS_DRIVER_NOT_DONE;
  if (compress) *compress = codec->compress;
  if (decompress) *decompress = codec->decompress;
  return KI_STATUS_OK;
}

KtStatus KvImageCodecSetProperties(KtInt32 id, KtBitfield properties) noexcept {
  KvIdCodec *codec = find(id);
  if (!codec) return KI_STATUS_BAD_ARGUMENT;
  codec->properties = properties;
  return KI_STATUS_OK;
}

KtBitfield KvImageCodecGetProperties(KtInt32 id) noexcept {
  const KvIdCodec *codec = find(id);
  return codec ? codec->properties : 0;
}

KtStatus KvImageCodecSetDriverName(KtInt32 id, const char *name) noexcept {
  KvIdCodec *codec = find(id);
  if (!codec) return KI_STATUS_BAD_ARGUMENT;
  codec->driver_name = name;
  return KI_STATUS_OK;
}

KtInt32 KvImageCodecFromDriver(KtDriver driver) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c || !driver || !driver->name) return 0;
  for (KtNat32 i = 0; i < c->shared->codec_count; ++i)
    if (c->shared->codecs[i].driver_name && !std::strcmp(c->shared->codecs[i].driver_name, driver->name)) return c->shared->codecs[i].id;
  return 0;
}
