/*
** Colour spaces: the RGB-to-XYZ matrix of three primaries and a white
** point, its inverse, the function interface a shader owns one through,
** and the RGB-XYZ conversions of the working space (and its matrices for
** callers that convert many colours themselves). Double precision
** throughout. A space is rewritten in place by its setters and read
** without a lock: whoever changes one while other threads convert
** through it accepts torn reads, as the interface shader's users do.
*/
#include "imaging/colour/colour_space.h"

#include <new>

#include "imaging/colour/colour_private.h"
#include "ki/memory.h"
#include "ki/status.h"

const Complex dflt_red{0.628131, 0.346028}, dflt_gre{0.268104, 0.588103}, dflt_blu{0.15, 0.070069},
    dflt_whi{0.313076, 0.329046};

namespace {

constexpr double kSingular = 1e-12;

}  // namespace

void Matrix33::VecMatProduct(const double in[3], double out[3]) const noexcept {
  double r[3];
  for (int j = 0; j < 3; ++j) r[j] = in[0] * m[0][j] + in[1] * m[1][j] + in[2] * m[2][j];
  for (int j = 0; j < 3; ++j) out[j] = r[j];  // in and out may be one array
}

KtStatus Matrix33::Invert(Matrix33 &out) const noexcept {
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (det > -kSingular && det < kSingular) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  const double k = 1.0 / det;
  out = Matrix33(c00 * k, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k, (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k,
                 c01 * k, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k, (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k,
                 c02 * k, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k, (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k);
  return KI_STATUS_OK;
}

Matrix33 Matrix33::operator*(const Matrix33 &b) const noexcept {
  Matrix33 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j];
  return r;
}

ColourSpace::ColourSpace() noexcept : ColourSpace(dflt_red, dflt_gre, dflt_blu, dflt_whi) {}

ColourSpace::ColourSpace(const Complex &r, const Complex &g, const Complex &b, const Complex &w) noexcept
    : red(r), green(g), blue(b), white(w) {
  (void)EvalMatrices();  // a bad set keeps the identities
}

KtStatus ColourSpace::EvalMatrices() noexcept {
  const Complex *primary[3] = {&red, &green, &blue};
  Matrix33 p, p_inverse;
  for (int i = 0; i < 3; ++i) {
    p.m[i][0] = primary[i]->first;
    p.m[i][1] = primary[i]->second;
    p.m[i][2] = 1.0 - primary[i]->first - primary[i]->second;
  }
  if (KtStatus s = p.Invert(p_inverse)) return s;
  if (white.second < kSingular) return KI_STATUS_BAD_ARGUMENT;
  const double w[3] = {white.first / white.second, 1.0, (1.0 - white.first - white.second) / white.second};
  double scale[3];
  p_inverse.VecMatProduct(w, scale);
  Matrix33 forward;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) forward.m[i][j] = scale[i] * p.m[i][j];
  Matrix33 inverse;
  const KtStatus s = forward.Invert(inverse);
  if (s) return s;  // cannot happen for an invertible P and a positive scale, but stay whole
  rgb_to_xyz = forward;
  xyz_to_rgb = inverse;
  return KI_STATUS_OK;
}

namespace {

KtStatus set_chromaticity(ColourSpace &space, Complex ColourSpace::*field, const Complex &value,
                          const Complex &fallback) noexcept {
  space.*field = value;
  const KtStatus s = space.EvalMatrices();
  if (s) space.*field = fallback;
  return s;
}

}  // namespace

KtStatus ColourSpace::SetRed(const Complex &c) noexcept { return set_chromaticity(*this, &ColourSpace::red, c, dflt_red); }
KtStatus ColourSpace::SetGreen(const Complex &c) noexcept {
  return set_chromaticity(*this, &ColourSpace::green, c, dflt_gre);
}
KtStatus ColourSpace::SetBlue(const Complex &c) noexcept { return set_chromaticity(*this, &ColourSpace::blue, c, dflt_blu); }
KtStatus ColourSpace::SetWhite(const Complex &c) noexcept {
  return set_chromaticity(*this, &ColourSpace::white, c, dflt_whi);
}

const ColourSpace &kv_cl_working_space() noexcept {
  static const ColourSpace fixed;  // immutable: the defaults, for conversions before the module's update
  const KvClContext *c = kv_cl_context();
  return c && c->space ? *c->space : fixed;
}

extern "C" {

ColourSpace *KvColourSpaceCreate(void) noexcept {
  void *memory = KiAllocate(sizeof(ColourSpace));
  return memory ? new (memory) ColourSpace() : nullptr;
}

void KvColourSpaceDestroy(ColourSpace *space) noexcept {
  if (space) KiDeallocate(space);  // trivially destructible
}

KtStatus KvColourSpaceSetArg(ColourSpace *space, KtNat32 which, const KtData *value) noexcept {
  if (!space) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  if (!value || value->type != KI_TYPE_VECTOR) return KI_STATUS_BAD_ARGUMENT;
  const Complex c(value->value.f[0], value->value.f[1]);
  switch (which) {
    case 1: return space->SetRed(c);
    case 2: return space->SetBlue(c);
    case 3: return space->SetGreen(c);
    case 4: return space->SetWhite(c);
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

void KvColourWorkingMatrices(const double **to_xyz, const double **to_rgb) noexcept {
  static_assert(sizeof(Matrix33) == 9 * sizeof(double));
  const ColourSpace &space = kv_cl_working_space();
  if (to_xyz) *to_xyz = &space.rgb_to_xyz.m[0][0];
  if (to_rgb) *to_rgb = &space.xyz_to_rgb.m[0][0];
}

void KiColourRGBFloatToXYZ(const KtFloat rgb[3], KtFloat xyz[3]) noexcept {
  const double in[3] = {rgb[0], rgb[1], rgb[2]};
  double out[3];
  kv_cl_working_space().rgb_to_xyz.VecMatProduct(in, out);
  for (int i = 0; i < 3; ++i) xyz[i] = KtFloat(out[i]);
}

void KiColourXYZToRGBFloatClampFull(const KtFloat xyz[3], KtFloat rgb[3]) noexcept {
  const double in[3] = {xyz[0], xyz[1], xyz[2]};
  double out[3];
  kv_cl_working_space().xyz_to_rgb.VecMatProduct(in, out);
  for (int i = 0; i < 3; ++i) rgb[i] = KtFloat(out[i]);
  if (rgb[0] < 0 || rgb[1] < 0 || rgb[2] < 0 || rgb[0] > 1 || rgb[1] > 1 || rgb[2] > 1) KiColourClip(rgb);
}

void KiColourXYZToRGBFloatClampNonNegative(const KtFloat xyz[3], KtFloat rgb[3]) noexcept {
  const double in[3] = {xyz[0], xyz[1], xyz[2]};
  double out[3];
  kv_cl_working_space().xyz_to_rgb.VecMatProduct(in, out);
  for (int i = 0; i < 3; ++i) rgb[i] = KtFloat(out[i]);
  if (rgb[0] < 0 || rgb[1] < 0 || rgb[2] < 0) KiColourClipNonNegative(rgb);
}

}  // extern "C"
