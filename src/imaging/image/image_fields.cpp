/*
** The image record's field and pixel accessors.
**
** Byte pixels sit at Data + y x RowOffset + x x bytes, read as one value
** with the lowest byte least significant; floating-point pixels are three
** floats at (y x Width + x) x 3. The plain pixel accessors decode
** compressed bytes first (the setters for good); the Fast twins trust the
** caller that pixels are present. No accessor checks coordinates except
** the clip variants, against the image rectangle: native callers run them
** per pixel. Bytecode reaches only checked forms (driver_bindings.cpp).
*/
#include <cstring>
#include <type_traits>

#include "imaging/driver/driver_private.h"
#include "ki/memory.h"

namespace {

// RowOffset is the byte distance from one row to the next and may exceed the bytes of its pixels.
// With RowOffset 12 and 3-byte pixels, x = 2, y = 1 lies at 12 + 6 = byte 18. Both products start
// from ptrdiff_t, so a large image is not cut to 32 bits where that type is wider.
KtNat8 *byte_at(const KtImage *im, KtInt32 x, KtInt32 y, KtNat32 bytes) noexcept {
  return static_cast<KtNat8 *>(im->Data) + ptrdiff_t{y} * im->RowOffset + ptrdiff_t{x} * bytes;
}

// Built byte by byte, so the pixel needs no alignment and the host's byte order does not matter:
// the bytes 10 20 30 (hex) give 0x302010.
KtNat32 read_bytes(const KtImage *im, KtInt32 x, KtInt32 y, KtNat32 bytes) noexcept {
  const KtNat8 *p = byte_at(im, x, y, bytes);
  KtNat32 v = 0;
  for (KtNat32 i = 0; i < bytes; ++i) v |= KtNat32{p[i]} << (8 * i);
  return v;
}

// The inverse of read_bytes. Bits above the pixel's bytes are dropped: 0xFF302010 with bytes = 3
// stores 10 20 30 and leaves the next pixel alone.
void write_bytes(KtImage *im, KtInt32 x, KtInt32 y, KtNat32 bytes, KtNat32 value) noexcept {
  KtNat8 *p = byte_at(im, x, y, bytes);
  for (KtNat32 i = 0; i < bytes; ++i) p[i] = static_cast<KtNat8>(value >> (8 * i));
}

// Bytes a pixel of the depth is read as: 8 one, 24 three, any other four.
KtNat32 value_bytes(KtNat32 depth) noexcept { return depth == 8 ? 1 : depth == 24 ? 3 : 4; }

// Once pixels are present this costs one test per read. The outcome of the decoding is not passed
// on, so callers must look at Data again afterwards.
void decode(KtImage *im) noexcept {
  if (im && !im->Data) KiImageDataDecode(im);
}

// Both edges count as inside. The comparison is unsigned: for a rectangle from 0 to 9, x = -1
// becomes 4294967295 and fails the upper test. Width and Height play no part, so the rectangle
// itself must lie within the pixels.
bool inside(const KtImage *im, KtInt32 x, KtInt32 y) noexcept {
  return static_cast<KtNat32>(x) >= static_cast<KtNat32>(im->XMin) &&
         static_cast<KtNat32>(x) <= static_cast<KtNat32>(im->XMax) &&
         static_cast<KtNat32>(y) >= static_cast<KtNat32>(im->YMin) &&
         static_cast<KtNat32>(y) <= static_cast<KtNat32>(im->YMax);
}

// Rows are taken as tightly packed: the step comes from Width, and RowOffset is ignored. With
// Width 4, x = 1, y = 2 starts at float (8 + 1) x 3 = 27.
KtFloat *float_at(const KtImage *im, KtInt32 x, KtInt32 y) noexcept {
  return static_cast<KtFloat *>(im->Data) + (ptrdiff_t{y} * im->Width + x) * 3;
}

}  // namespace

// ---- fields ----

#define KV_ID_FIELD_GET(Name, type, field) \
  type KiImageGet##Name(const KtImage *image) noexcept { return image ? image->field : std::type_identity_t<type>{}; }
// A plain store: no related field follows, so a caller who changes Width must set RowOffset and
// the rectangle too.
#define KV_ID_FIELD_SET(Name, type, field)                           \
  KtStatus KiImageSet##Name(KtImage *image, type value) noexcept {   \
    if (!image) return KI_STATUS_BAD_ARGUMENT;                       \
    image->field = value;                                            \
    return KI_STATUS_OK;                                             \
  }
#define KV_ID_FIELD(Name, type, field) KV_ID_FIELD_GET(Name, type, field) KV_ID_FIELD_SET(Name, type, field)

// FileName and Depth get no setter here because a store is not enough for them: the name is an
// owned copy, and depth goes through KiImageSetDepth. DataFast neither decodes nor drops encoded
// bytes, unlike KiImageGetData and KiImageSetData.
KV_ID_FIELD(FilePtr, FILE *, FilePtr)
KV_ID_FIELD_GET(FileName, const char *, FileName)
KV_ID_FIELD(Width, KtNat32, Width)
KV_ID_FIELD(Height, KtNat32, Height)
KV_ID_FIELD_GET(Depth, KtNat32, Depth)
KV_ID_FIELD(DataFast, void *, Data)
KV_ID_FIELD(XMin, KtInt32, XMin)
KV_ID_FIELD(XMax, KtInt32, XMax)
KV_ID_FIELD(YMin, KtInt32, YMin)
KV_ID_FIELD(YMax, KtInt32, YMax)
KV_ID_FIELD(RowOffset, KtNat32, RowOffset)
KV_ID_FIELD(XOffset, KtInt32, XOffset)
KV_ID_FIELD(YOffset, KtInt32, YOffset)
KV_ID_FIELD(Format, KtNat32, Format)
KV_ID_FIELD(Sampling, KtNat32, Sampling)
KV_ID_FIELD(Gamma, KtDouble, Gamma)

#undef KV_ID_FIELD
#undef KV_ID_FIELD_SET
#undef KV_ID_FIELD_GET

KtStatus KiImageSetFileName(KtImage *image, const char *name) noexcept {
  if (!image) return KI_STATUS_BAD_ARGUMENT;
  // The old name goes before the new one is copied, so name must not point into it. If the
  // allocation fails, the image is left without a name.
  KiDeallocate(image->FileName);
  image->FileName = nullptr;
  if (!name) return KI_STATUS_OK;
  const size_t n = std::strlen(name) + 1;
  if (!(image->FileName = static_cast<char *>(KiAllocate(n)))) return KI_STATUS_NO_MEMORY;
  std::memcpy(image->FileName, name, n);
  return KI_STATUS_OK;
}

// Takes a non-const image because asking for the pixels may decode them. Null means no image, or
// none that could be decoded.
void *KiImageGetData(KtImage *image) noexcept {
  decode(image);
  return image ? image->Data : nullptr;
}

// The encoded bytes go along with the pixels they stood for; the pixel setters call the decoder
// even when Data is set, and must not find stale ones. OwnedData is not touched.
KtStatus KiImageSetData(KtImage *image, void *data) noexcept {
  if (!image) return KI_STATUS_BAD_ARGUMENT;
  KiDeallocate(image->CompressedData);
  image->CompressedData = nullptr;
  image->CompressedSize = image->DataAccessCount = image->CodecId = 0;
  image->Data = data;
  return KI_STATUS_OK;
}

// Each output pointer may be null, so a caller can ask for a single edge.
KtStatus KiImageGetRegion(const KtImage *image, KtInt32 *x_min, KtInt32 *x_max, KtInt32 *y_min,
                          KtInt32 *y_max) noexcept {
  if (!image) return KI_STATUS_BAD_ARGUMENT;
  if (x_min) *x_min = image->XMin;
  if (x_max) *x_max = image->XMax;
  if (y_min) *y_min = image->YMin;
  if (y_max) *y_max = image->YMax;
  return KI_STATUS_OK;
}

// The edges are stored unchecked, and the clip setters use them from the next pixel on.
KtStatus KiImageSetRegion(KtImage *image, KtInt32 x_min, KtInt32 x_max, KtInt32 y_min, KtInt32 y_max) noexcept {
  if (!image) return KI_STATUS_BAD_ARGUMENT;
  image->XMin = x_min, image->XMax = x_max, image->YMin = y_min, image->YMax = y_max;
  return KI_STATUS_OK;
}

KtStatus KiImageGetXYOffset(const KtImage *image, KtInt32 *x, KtInt32 *y) noexcept {
  if (!image) return KI_STATUS_BAD_ARGUMENT;
  if (x) *x = image->XOffset;
  if (y) *y = image->YOffset;
  return KI_STATUS_OK;
}

KtStatus KiImageSetXYOffset(KtImage *image, KtInt32 x, KtInt32 y) noexcept {
  if (!image) return KI_STATUS_BAD_ARGUMENT;
  image->XOffset = x, image->YOffset = y;
  return KI_STATUS_OK;
}

// Hands out the image's own array, not a copy; it is good only until KiImageSetSamples replaces
// it.
KtStatus KiImageGetSamples(const KtImage *image, KtFloat **samples, KtNat32 *count) noexcept {
  if (!image) return KI_STATUS_BAD_ARGUMENT;
  if (samples) *samples = image->Samples;
  if (count) *count = image->SampleCount;
  return KI_STATUS_OK;
}

// The image takes the array over and frees it on the next replacement, so it must come from
// KiAllocate. Passing the current array again keeps it and changes just the count.
KtStatus KiImageSetSamples(KtImage *image, KtFloat *samples, KtNat32 count) noexcept {
  if (!image) return KI_STATUS_BAD_ARGUMENT;
  if (image->Samples != samples) KiDeallocate(image->Samples);
  image->Samples = samples;
  image->SampleCount = count;
  return KI_STATUS_OK;
}

// Switches a true-colour image between 24 and 32 bits before it has pixels. The last parameter is
// ignored.
KtStatus KiImageSetArchiveFmtDepth(KtImage *image, KtNat32 depth, KtInt32) noexcept {
  if (!image || image->Format != KI_IMAGE_KIND_TRUE_COLOUR) return KI_STATUS_BAD_ARGUMENT;
  const auto archive_depth = [](KtNat32 d) { return d == 24 || d == 32; };
  if (!archive_depth(image->Depth) || !archive_depth(depth)) return KI_STATUS_BAD_ARGUMENT;
  // Tested before Data, so asking for the present depth succeeds even with pixels in place: a
  // filled 24-bit image accepts 24 and refuses 32.
  if (image->Depth == depth) return KI_STATUS_OK;
  if (image->Data) return KI_STATUS_BAD_ARGUMENT;  // pixels keep the depth they were made with
  return KiImageSetDepth(image, depth);
}

// ---- pixels ----

KtNat32 KiImageGetPixel8Fast(const KtImage *image, KtInt32 x, KtInt32 y) noexcept { return read_bytes(image, x, y, 1); }
// The fixed-size forms use their own size as the pixel step too, whatever Depth says: x = 2 is
// read from byte 6 of the row here, from byte 8 in the 32-bit form.
KtNat32 KiImageGetPixel24Fast(const KtImage *image, KtInt32 x, KtInt32 y) noexcept { return read_bytes(image, x, y, 3); }
KtNat32 KiImageGetPixel32Fast(const KtImage *image, KtInt32 x, KtInt32 y) noexcept { return read_bytes(image, x, y, 4); }
KtNat32 KiImageGetPixelFast(const KtImage *image, KtInt32 x, KtInt32 y) noexcept {
  return read_bytes(image, x, y, value_bytes(image->Depth));
}

// At depths other than 8, 24 and 32 nothing is written, yet the answer is still KI_STATUS_OK.
KtStatus KiImageSetPixelFast(KtImage *image, KtInt32 x, KtInt32 y, KtNat32 value) noexcept {
  if (image->Depth == 8 || image->Depth == 24 || image->Depth == 32) write_bytes(image, x, y, image->Depth / 8, value);
  return KI_STATUS_OK;
}

// A pixel outside the rectangle is skipped and counts as success, so drawing may run over the edge
// without a test by the caller.
KtStatus KiImageSetClipPixelFast(KtImage *image, KtInt32 x, KtInt32 y, KtNat32 value) noexcept {
  return inside(image, x, y) ? KiImageSetPixelFast(image, x, y, value) : KI_STATUS_OK;
}

// Depth and Format are not consulted: Data must already hold three floats a pixel, and rgb must
// have room for three.
KtStatus KiImageGetPixelRGBFloatFast(const KtImage *image, KtInt32 x, KtInt32 y, KtFloat *rgb) noexcept {
  std::memcpy(rgb, float_at(image, x, y), 3 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

KtStatus KiImageSetPixelRGBFloatFast(KtImage *image, KtInt32 x, KtInt32 y, const KtFloat *rgb) noexcept {
  std::memcpy(float_at(image, x, y), rgb, 3 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

// The decoding forms: a null image or one that stays without pixels
// answers 0 (KI_STATUS_BAD_ARGUMENT for the setters) instead of faulting.
#define KV_ID_PIXEL_GET(Name)                                                  \
  KtNat32 KiImageGet##Name(KtImage *image, KtInt32 x, KtInt32 y) noexcept {   \
    decode(image);                                                             \
    return image && image->Data ? KiImageGet##Name##Fast(image, x, y) : 0;    \
  }
// The name is pasted twice, so each line needs a matching Fast function declared before it: Pixel8
// makes KiImageGetPixel8 out of KiImageGetPixel8Fast.
KV_ID_PIXEL_GET(Pixel8)
KV_ID_PIXEL_GET(Pixel24)
KV_ID_PIXEL_GET(Pixel32)
KV_ID_PIXEL_GET(Pixel)
#undef KV_ID_PIXEL_GET

#define KV_ID_PIXEL_SET(Name, ...)                                             \
  KtStatus KiImage##Name(KtImage *image, KtInt32 x, KtInt32 y, __VA_ARGS__ v) noexcept { \
    if (image) KiImageDataDecode(image); /* writing leaves it decoded */     \
    return image && image->Data ? KiImage##Name##Fast(image, x, y, v) : KI_STATUS_BAD_ARGUMENT; \
  }
KV_ID_PIXEL_SET(SetPixel, KtNat32)
KV_ID_PIXEL_SET(SetClipPixel, KtNat32)
KV_ID_PIXEL_SET(SetPixelRGBFloat, const KtFloat *)
#undef KV_ID_PIXEL_SET

KtStatus KiImageGetPixelRGBFloat(KtImage *image, KtInt32 x, KtInt32 y, KtFloat *rgb) noexcept {
  // On failure rgb keeps its old contents, so the status must be checked before the colour is
  // used.
  decode(image);
  return image && image->Data ? KiImageGetPixelRGBFloatFast(image, x, y, rgb) : KI_STATUS_BAD_ARGUMENT;
}
