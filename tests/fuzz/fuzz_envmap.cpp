// Fuzz target for environment images: the first bytes give an image's
// width (1 to 64), height (1 to 400), kind (8-, 24- or 32-bit, or float),
// an "EnvironmentLayout" attribute (none, or a value from -2 to 9) and a
// layout for KiEnvironmentCreate; the rest fills the pixels, repeated.
// Detection, the cut into faces and every creator run on the image, and
// each map made is looked up and destroyed.
#include <cstring>

#include "fuzz_engine.h"
#include "ki/data.h"
#include "ki/image.h"
#include "ki/shading_environment.h"

namespace {

void Use(KtEnvironment e) {
  if (!e) return;
  const KtFloat p[3] = {0.1f, 0.2f, 0.3f}, d[3] = {0.3f, -0.5f, 0.8f};
  KtFloat colour[3];
  KiEnvironmentSample(colour, e, p, d, 0.01);
  KiEnvironmentDestroy(e);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  if (size < 6) return 0;
  static const KtNat32 kDepths[] = {8, 24, 32, 96};
  const bool floats = data[2] % 4 == 3;
  KtImage *im = floats ? KiHDRIImageCreate() : KiImageCreate();
  if (!im) return 0;
  im->Width = 1 + data[0] % 64;
  im->Height = 1 + (KtNat32(data[1]) * 7 + data[5]) % 400;
  if (KiImageSetDepth(im, kDepths[data[2] % 4]) != 0 || KiImageAllocateData(im) != 0) {
    KiImageDestroy(im);
    return 0;
  }
  auto *pixels = static_cast<uint8_t *>(im->Data);
  const size_t bytes = size_t(im->RowOffset) * im->Height;
  const uint8_t *rest = data + 6;
  const size_t n = size - 6;
  for (size_t i = 0; i < bytes; ++i) pixels[i] = n ? rest[i % n] : 0;
  if (data[3] % 2) {
    KtData v{};
    v.type = KI_TYPE_INT32, v.value.i32 = KtInt32(data[3] / 2 % 12) - 2;
    KiImageSetAttribute(im, "EnvironmentLayout", &v);
  }
  KiEnvironmentDetectMapType(im);
  KtImage *faces[6];
  if (KvImageToCubeMapImages(im, faces, data[4] & 1) == 0)
    for (KtImage *f : faces) KiImageDestroy(f);
  const KtFloat centre[3] = {0, 0, 0};
  Use(KiEnvironmentCreateCross(im));
  Use(KiEnvironmentCreateHorizontalCross(im));
  Use(KiEnvironmentCreateVerticalStrip(im));
  Use(KiEnvironmentCreateLatitudeLongitude(im));
  Use(KiEnvironmentCreateAngular(im));
  Use(KiEnvironmentCreateSphere(im));
  Use(KiEnvironmentCreateFixedCross(im, centre, data[4] / 16.0));
  Use(KiEnvironmentCreateFixedHemisphereLatitudeLongitude(im, centre, 3.0, data[5] / 200.0));
  KtImage *six[6] = {im, im, im, im, im, im};
  Use(KiEnvironmentCreate(six, data[4] % 10));
  KiImageDestroy(im);
  return 0;
}
