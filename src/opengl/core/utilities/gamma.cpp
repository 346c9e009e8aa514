/*
** Gamma correction of colours and images for GL, active only while
** KI_CONTROL_OPENGL_GAMMA_CORRECTION is on: a colour's components become
** c^(1/g) (the inverse c^g), computed in double precision; an image is
** re-encoded to g (the inverse to 1/g). Off, nothing changes and 0.
*/
#include <cmath>

#include "ki/image.h"
#include "opengl/core/gl_module.h"

namespace {

bool correcting(const KtGLModule *g) noexcept { return g && g->gamma_correction; }

void power(KtFloat *colour, double exponent) noexcept {
  for (int i = 0; i < 3; ++i) colour[i] = KtFloat(std::pow(double(colour[i]), exponent));
}

}  // namespace

extern "C" KtStatus KvGLApplyGamma(KtFloat *colour) noexcept {
  const KtGLModule *g = kv_gl();
  if (correcting(g) && colour) power(colour, 1.0 / double(g->gamma));
  return KI_STATUS_OK;
}

extern "C" KtStatus KvGLApplyInverseGamma(KtFloat *colour) noexcept {
  const KtGLModule *g = kv_gl();
  if (correcting(g) && colour) power(colour, double(g->gamma));
  return KI_STATUS_OK;
}

extern "C" KtStatus KvGLApplyGammaToImage(KtImage *image) noexcept {
  const KtGLModule *g = kv_gl();
  return correcting(g) ? KiImageApplyGamma(image, double(g->gamma)) : KtStatus(KI_STATUS_OK);
}

extern "C" KtStatus KvGLApplyInverseGammaToImage(KtImage *image) noexcept {
  const KtGLModule *g = kv_gl();
  return correcting(g) ? KiImageApplyGamma(image, 1.0 / double(g->gamma)) : KtStatus(KI_STATUS_OK);
}
