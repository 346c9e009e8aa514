/*
** The image form of an emission set: a three-float HDR image of layout 2
** (sampled), one row per plane and one column per vertical angle, whose
** extra data hold the type's ranges and the angle lists, and whose
** attributes "KVD:gonio_extras" and "KVD:gonio_power" hold the flags and
** the flux. The real-time renderer reads sets this way. Images from
** outside are not trusted: the extra data must hold every angle the size
** asks for before one is read.
*/
#include <cmath>
#include <cstring>
#include <vector>

#include "ki/image.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "system/kit/cells.h"

namespace {

// Written by KiEmissionSetToImage and looked up by KiEmissionSetFromImage, so both directions
// depend on the same spelling.
constexpr const char *kExtras = "KVD:gonio_extras";
constexpr const char *kPower = "KVD:gonio_power";

}  // namespace

// On success the caller receives the image; on a failure after the argument check *image is null
// and the partly built image has been destroyed.
KtStatus KiEmissionSetToImage(KtEmissionSet set, KtImage **image) noexcept {
  if (!set || !image || !set->values || !set->v_angles) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *image = nullptr;
  KtImage *img = KiHDRIImageCreate();
  if (!img) return KI_STATUS_FATAL_NO_MEMORY;
  const KtNat32 nv = set->v_count, nh = set->h_count;
  // Four range floats, then nv vertical angles, then nh horizontal ones: with 19 vertical angles
  // and 1 plane that makes 24 floats, the horizontal angle at index 23.
  const size_t extra = size_t(nv) + nh + 4;
  auto *floats = static_cast<KtFloat *>(KiAllocate(extra * sizeof(KtFloat)));
  KiImageSetWidth(img, nv);
  KiImageSetHeight(img, nh);
  KiImageSetSampling(img, KI_IMAGE_SAMPLING_SAMPLED);
  if (!floats || KI_FAILED(KiImageAllocateData(img))) {
    KiDeallocate(floats);
    KiImageDestroy(img);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  const bool type_c = set->flags & KI_EMISSION_TYPE_C;
  // Horizontal minimum and maximum, then vertical: 0, 360, 0, 180 for type C and -90, 90, -90, 90
  // for the others.
  const KtFloat ranges[4] = {type_c ? 0.0f : -90.0f, type_c ? 360.0f : 90.0f, type_c ? 0.0f : -90.0f,
                             type_c ? 180.0f : 90.0f};
  std::memcpy(floats, ranges, sizeof ranges);
  std::memcpy(floats + 4, set->v_angles, nv * sizeof(KtFloat));
  for (KtNat32 i = 0; i < nh; ++i) floats[4 + nv + i] = set->h_angles ? set->h_angles[i] : 0.0f;
  // From here on floats is left to the image; the failure path below destroys the image and does
  // not free the list itself.
  KiImageSetSamples(img, floats, KtNat32(extra));
  auto *bytes = static_cast<unsigned char *>(KiImageGetData(img));
  // Rows are stepped by the image's own byte offset, which need not equal nv * 12.
  const KtNat32 row = KiImageGetRowOffset(img);
  for (KtNat32 y = 0; y < nh; ++y) {
    auto *pixel = reinterpret_cast<KtFloat *>(bytes + size_t(y) * row);
    for (KtNat32 x = 0; x < nv; ++x, pixel += 3) {
      pixel[0] = set->values[size_t(y) * nv + x];
      pixel[1] = pixel[2] = 0.0f;
    }
  }
  const KtData flags = kv_cell_nat32(set->flags), power = kv_cell_float(set->power);
  if (KI_FAILED(KiImageSetAttribute(img, kExtras, &flags)) || KI_FAILED(KiImageSetAttribute(img, kPower, &power))) {
    KiImageDestroy(img);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  *image = img;
  return KI_STATUS_OK;
}

// An image without pixels gives KI_STATUS_OK with *out null, so a caller has to test the set as
// well as the status.
KtStatus KiEmissionSetFromImage(KtImage *image, KtEmissionSet *out) noexcept {
  if (!image || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = nullptr;
  KtData cell{};
  // Without a flags attribute of the right type the grid counts as type C and already resampled,
  // and KiEmissionSetPreProcess will then leave it as it is.
  KtBitfield flags = KI_EMISSION_TYPE_C | KI_EMISSION_RESAMPLED;
  if (!KI_FAILED(KiImageGetAttribute(image, kExtras, &cell)) && cell.type == KI_TYPE_NAT32) flags = cell.value.n32;
  const KtNat32 layout = KiImageGetSampling(image);
  if (layout != KI_IMAGE_SAMPLING_REGULAR && layout != KI_IMAGE_SAMPLING_SAMPLED) return KI_STATUS_ERROR_NOT_SUPPORTED;
  const KtNat32 nh = KiImageGetHeight(image), nv = KiImageGetWidth(image);
  // Widened to 64 bits, since the product of two large 32-bit sizes could wrap to zero or to a
  // small number.
  if (uint64_t{nh} * nv == 0) return KI_STATUS_OK;
  // Checked before the vectors below are sized from these numbers.
  if (nv > KV_CO_MAX_ANGLES || nh > KV_CO_MAX_ANGLES || uint64_t{nh} * nv > KV_CO_MAX_VALUES)
    return KI_STATUS_FATAL_NO_MEMORY;
  const KtNat32 format = KiImageGetFormat(image), depth = KiImageGetDepth(image);
  const bool hdr = format == KI_IMAGE_KIND_HDR;
  if (format > KI_IMAGE_KIND_HDR || (hdr && depth < 32) || (!hdr && depth < 8)) return KI_STATUS_ERROR_NOT_SUPPORTED;

  std::vector<KtFloat> h_angles(nh), v_angles(nv), values;
  double v_step, h_step;
  if (layout == KI_IMAGE_SAMPLING_SAMPLED) {
    KtFloat *extra = nullptr;
    KtNat32 count = 0;
    KiImageGetSamples(image, &extra, &count);
    if (!extra || count < uint64_t{nv} + nh + 4) return KI_STATUS_ERROR_NOT_SUPPORTED;  // a short list is not an angle grid
    // The four ranges at the head are skipped; the grid is taken from the angle lists.
    std::memcpy(v_angles.data(), extra + 4, nv * sizeof(KtFloat));
    std::memcpy(h_angles.data(), extra + 4 + nv, nh * sizeof(KtFloat));
    v_step = kv_co_conv_get_step(v_angles.data(), nv, 180.0f);
    // With one plane the look-up does not use h_step, so 1.0 merely fills the field.
    h_step = nh > 1 ? kv_co_conv_get_step(h_angles.data(), nh, 360.0f) : 1.0;
  } else {
    // A regular image carries no angles, so they follow from its size: 18 columns give a step of
    // 10 degrees and angles 0, 10 and so on to 170.
    v_step = 180.0 / nv;
    h_step = 360.0 / nh;
    for (KtNat32 i = 0; i < nv; ++i) v_angles[i] = KtFloat(i * v_step);
    for (KtNat32 i = 0; i < nh; ++i) h_angles[i] = KtFloat(i * h_step);
  }

  // Each way out between this call and KiImageDataEnd has to make that call, as the refusal below
  // does.
  if (KI_FAILED(KiImageDataBegin(image))) return KI_STATUS_FATAL_NO_MEMORY;
  const auto *bytes = static_cast<const unsigned char *>(KiImageGetData(image));
  const KtNat32 row = KiImageGetRowOffset(image), stride = hdr ? 12 : depth / 8;
  // A row must hold nv whole pixels, or the loops would read past it: 19 HDR pixels of 96 bits
  // need 228 bytes.
  if (!bytes || row < uint64_t{nv} * (hdr ? depth / 8 : stride)) {
    KiImageDataEnd(image);
    return KI_STATUS_ERROR_NOT_SUPPORTED;
  }
  values.resize(size_t(nh) * nv);
  for (KtNat32 y = 0; y < nh; ++y) {
    const unsigned char *line = bytes + size_t(y) * row;
    for (KtNat32 x = 0; x < nv; ++x) {
      if (hdr) {
        KtFloat v;
        // Takes the first float of the pixel, where KiEmissionSetToImage stores the value; memcpy
        // avoids any demand on alignment.
        std::memcpy(&v, line + size_t(x) * (depth / 8), sizeof v);
        values[size_t(y) * nv + x] = v;
      } else {
        // Other formats give the first byte of each pixel unscaled, so values run from 0 to 255.
        values[size_t(y) * nv + x] = line[size_t(x) * stride];
      }
    }
  }
  KiImageDataEnd(image);

  for (const KtFloat v : values)
    if (!std::isfinite(v)) {
      KiEmissionSetCreate(nh, h_angles.data(), nv, v_angles.data(), values.data(), flags);  // refuses it, saying why
      return KI_STATUS_ERROR_INVALID;
    }
  KtEmissionSet set = KiEmissionSetCreate(nh, h_angles.data(), nv, v_angles.data(), values.data(), flags);
  if (!set) return KI_STATUS_FATAL_NO_MEMORY;
  // Replaces the set's steps with those found above, in radians because the look-up divides radian
  // angles by them: 10 degrees become about 0.1745.
  set->v_step = KtFloat(v_step * 0.017453292519943295);
  set->h_step = KtFloat(h_step * 0.017453292519943295);
  if (!KI_FAILED(KiImageGetAttribute(image, kPower, &cell)) && cell.type == KI_TYPE_FLOAT) set->power = cell.value.f32;
  *out = set;
  return KI_STATUS_OK;
}
