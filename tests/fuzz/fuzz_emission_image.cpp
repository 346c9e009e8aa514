// Fuzz target for emission sets read from images. The first bytes give
// the image's width (0 to 63), height (0 to 63), kind (8-, 24- or 32-bit,
// or float), layout (0 to 3), a count of extra floats (0 to 255) and
// whether "KVD:gonio_extras" and "KVD:gonio_power" are set; the rest fills
// the pixels and the extra floats, repeated. A set made is resampled,
// integrated, looked up and destroyed.
#include <cstring>

#include "fuzz_engine.h"
#include "ki/emission_set.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "system/kit/cells.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  if (size < 8) return 0;
  static const KtNat32 kDepths[] = {8, 24, 32, 96};
  const bool floats = data[2] % 4 == 3;
  KtImage *im = floats ? KiHDRIImageCreate() : KiImageCreate();
  if (!im) return 0;
  const uint8_t *rest = data + 8;
  const size_t n = size - 8;
  im->Width = data[0] % 64;
  im->Height = data[1] % 64;
  KiImageSetDepth(im, kDepths[data[2] % 4]);
  if (im->Width && im->Height) {
    if (KiImageAllocateData(im) != 0) {
      KiImageDestroy(im);
      return 0;
    }
    auto *pixels = static_cast<uint8_t *>(im->Data);
    for (size_t i = 0; i < size_t(im->RowOffset) * im->Height; ++i) pixels[i] = n ? rest[i % n] : 0;
  }
  KiImageSetSampling(im, data[3] % 4);
  if (const KtNat32 count = data[4]) {
    auto *extra = static_cast<KtFloat *>(KiAllocate(count * sizeof(KtFloat)));
    if (extra) {
      for (KtNat32 i = 0; i < count; ++i) extra[i] = KtFloat(n ? rest[(i * 3) % n] : 0) * (data[7] % 8);
      if (data[7] & 8)  // increasing angles, as a real set writes them
        for (KtNat32 i = 0; i < count; ++i) extra[i] = KtFloat(i) * (1 + data[7] % 7);
      KiImageSetSamples(im, extra, count);
    }
  }
  if (data[5] & 1) {
    const KtData flags = kv_cell_nat32(KtNat32(data[6]) | (data[5] & 2 ? KI_EMISSION_RESAMPLED : 0));
    KiImageSetAttribute(im, "KVD:gonio_extras", &flags);
  }
  if (data[5] & 4) {
    const KtData power = kv_cell_float(KtFloat(data[6]) * 10);
    KiImageSetAttribute(im, "KVD:gonio_power", &power);
  }
  KtEmissionSet set = nullptr;
  if (KiEmissionSetFromImage(im, &set) == 0 && set) {
    KtFloat peak = 0;
    if (KiEmissionSetPreProcess(set) == 0) kv_co_maths_spherical_integrate(set, &peak);
    kv_co_conv_get_light_intensity(set, 1.0f, 2.0f);
    KiEmissionSetDestroy(set);
  }
  KiImageDestroy(im);
  return 0;
}
