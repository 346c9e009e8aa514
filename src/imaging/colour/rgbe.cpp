/*
** The shared-exponent RGBE form: each component split by frexp into a
** 16-bit mantissa, rounded, and all three shifted to the largest
** exponent. Exponents outside the signed byte are not wrapped: below the
** form's range the colour is black, above it the colour saturates. Pure
** functions, any thread.
*/
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ki/colour.h"
#include "ki/status.h"

namespace {

constexpr int kBlackExponent = -128;
constexpr KtNat32 kBlack = 0x80000000u;  // zero mantissas, exponent -128

// frexp of a positive finite float as a 16-bit mantissa (f x 65536
// truncated, f in [0.5, 1)) and its exponent. Normal floats are read from
// their bits, which gives frexp's answer exactly; subnormals take frexp.
KtNat32 mantissa16(KtFloat c, int *ex) noexcept {
  uint32_t bits;
  std::memcpy(&bits, &c, sizeof bits);
  const int biased = static_cast<int>(bits >> 23);
  if (biased == 0) {
    const double f = std::frexp(static_cast<double>(c), ex);
    return static_cast<KtNat32>(f * 65536.0);
  }
  *ex = biased - 126;
  return ((bits & 0x7FFFFFu) | 0x800000u) >> 8;
}

// 2^k as a double, for k well inside the double's normal range.
double power_of_two(int k) noexcept {
  const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace

KtStatus KiColourRGBFloatToRGBEInt32(const KtFloat rgb[3], KtInt32 *word) noexcept {
  if (!rgb || !word) return KI_STATUS_BAD_ARGUMENT;
  int e[3];
  KtNat32 m[3];
  bool saturated[3] = {};
  for (int i = 0; i < 3; ++i) {
    const KtFloat c = rgb[i];
    if (!(c > 0)) {  // negative, zero and NaN
      e[i] = kBlackExponent;
      m[i] = 0;
      continue;
    }
    if (std::isinf(c)) {
      saturated[i] = true;
      e[i] = 128;
      m[i] = 0;
      continue;
    }
    int ex = 0;
    KtNat32 mm = mantissa16(c, &ex) + 128;
    if (mm >= 65536) {
      mm >>= 1;
      ++ex;
    }
    e[i] = ex;
    m[i] = mm;
  }
  int big = e[0] > e[1] ? e[0] : e[1];
  if (e[2] > big) big = e[2];
  if (big < kBlackExponent) {
    *word = static_cast<KtInt32>(kBlack);
    return 0;
  }
  KtNat32 bytes[3];
  if (big > 127) {  // too bright: the brightest components saturate at exponent 127
    for (int i = 0; i < 3; ++i) {
      if (saturated[i] || e[i] > 127) {
        bytes[i] = 0xFF;
        continue;
      }
      const int shift = 127 + 8 - e[i];
      bytes[i] = shift > 31 ? 0 : (m[i] >> shift) & 0xFF;
    }
    big = 127;
  } else {
    for (int i = 0; i < 3; ++i) {
      const int shift = big + 8 - e[i];
      bytes[i] = shift > 31 ? 0 : (m[i] >> shift) & 0xFF;
    }
  }
  const KtNat32 w = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (static_cast<KtNat32>(big) & 0xFF) << 24;
  *word = static_cast<KtInt32>(w);
  return 0;
}

KtStatus KiColourRGBEInt32ToRGBFloat(KtInt32 word, KtFloat rgb[3]) noexcept {
  if (!rgb) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 w = static_cast<KtNat32>(word);
  const int e = static_cast<int8_t>(w >> 24);
  const double scale = power_of_two(e - 8);  // exact: byte x 2^(e - 8) as ldexp gives it
  for (int i = 0; i < 3; ++i) rgb[i] = static_cast<KtFloat>(static_cast<double>((w >> (8 * i)) & 0xFF) * scale);
  return 0;
}

KtStatus KiColourRGBEInt32ToRGBNat8(KtInt32 word, KtNat8 rgb[3]) noexcept {
  if (!rgb) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 w = static_cast<KtNat32>(word);
  const int e = static_cast<int8_t>(w >> 24);
  for (int i = 0; i < 3; ++i) {
    const KtNat32 b = (w >> (8 * i)) & 0xFF;
    if (e == 0) {
      rgb[i] = static_cast<KtNat8>(b);
    } else if (e > 0) {
      rgb[i] = static_cast<KtNat8>(e >= 8 ? (b ? 255 : 0) : (b << e > 255 ? 255 : b << e));
    } else {
      rgb[i] = static_cast<KtNat8>(-e >= 8 ? 0 : b >> -e);
    }
  }
  return 0;
}

KtStatus KiColourRGBNat8ToRGBEInt32(const KtNat8 rgb[3], KtInt32 *word) noexcept {
  if (!rgb || !word) return KI_STATUS_BAD_ARGUMENT;
  *word = static_cast<KtInt32>(KtNat32(rgb[0]) | KtNat32(rgb[1]) << 8 | KtNat32(rgb[2]) << 16);
  return 0;
}
