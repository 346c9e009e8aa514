/*
** The shared-exponent RGBE form: each component split by frexp into a
** 16-bit mantissa, rounded, and all three shifted to the largest
** exponent. Exponents outside the signed byte are not wrapped: below the
** form's range the colour is black, above it the colour saturates. Pure
** functions, any thread.
**
** Colours are mostly three positive normal floats whose largest exponent
** fits the byte: that case is read from the floats' bits with no branch per
** component, and everything else (zero, negative, NaN, infinite,
** subnormal, too bright) takes the general path. Both give frexp's words.
** Decoding builds the power of two from its bits: byte x 2^(e - 8) is
** exact in a float for every byte and exponent, so one multiply each.
*/
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ki/colour.h"
#include "ki/status.h"

namespace {

constexpr int kBlackExponent = -128;
constexpr KtNat32 kBlack = 0x80000000u;  // zero mantissas, exponent -128

// A 16-bit mantissa (f x 65536 truncated, f in [0.5, 1)) rounded to the
// byte it keeps; a carry to 1.0 moves into the exponent.
KtNat32 round16(KtNat32 m, int *ex) noexcept {
  m += 128;
  const KtNat32 carry = m >> 16;
  *ex += static_cast<int>(carry);
  return m >> carry;
}

// frexp of a positive normal float, read from its bits (frexp's answer
// exactly), rounded as above.
KtNat32 normal_mantissa16(uint32_t bits, int *ex) noexcept {
  *ex = static_cast<int>(bits >> 23) - 126;
  return round16(((bits & 0x7FFFFFu) | 0x800000u) >> 8, ex);
}

// The same for any positive finite float; subnormals take frexp.
KtNat32 mantissa16(KtFloat c, int *ex) noexcept {
  uint32_t bits;
  std::memcpy(&bits, &c, sizeof bits);
  if (bits >> 23 != 0) return normal_mantissa16(bits, ex);
  const double f = std::frexp(static_cast<double>(c), ex);
  return round16(static_cast<KtNat32>(f * 65536.0), ex);
}

// 2^k as a float for -149 <= k <= 127, subnormal below -126.
KtFloat power_of_two(int k) noexcept {
  const uint32_t bits = k >= -126 ? static_cast<uint32_t>(k + 127) << 23 : 1u << (k + 149);
  KtFloat f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The byte of a component with rounded mantissa m and exponent e under the
// shared exponent big >= e: m is below 2^17, so shifts from 17 up give 0.
KtNat32 shared_byte(KtNat32 m, int e, int big) noexcept {
  const int shift = big + 8 - e;
  return (m >> (shift > 31 ? 31 : shift)) & 0xFF;
}

KtNat32 pack(const KtNat32 bytes[3], int big) noexcept {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (static_cast<KtNat32>(big) & 0xFF) << 24;
}

// Any colour, component by component.
[[gnu::noinline]] KtInt32 encode_general(const KtFloat rgb[3]) noexcept {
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
    m[i] = mantissa16(c, &e[i]);
  }
  int big = e[0] > e[1] ? e[0] : e[1];
  if (e[2] > big) big = e[2];
  if (big < kBlackExponent) return static_cast<KtInt32>(kBlack);
  KtNat32 bytes[3];
  if (big > 127) {  // too bright: the brightest components saturate at exponent 127
    for (int i = 0; i < 3; ++i) {
      if (saturated[i] || e[i] > 127) {
        bytes[i] = 0xFF;
        continue;
      }
      bytes[i] = shared_byte(m[i], e[i], 127);
    }
    big = 127;
  } else {
    for (int i = 0; i < 3; ++i) bytes[i] = shared_byte(m[i], e[i], big);
  }
  return static_cast<KtInt32>(pack(bytes, big));
}

}  // namespace

KtStatus KiColourRGBFloatToRGBEInt32(const KtFloat rgb[3], KtInt32 *word) noexcept {
  if (!rgb || !word) return KI_STATUS_BAD_ARGUMENT;
  uint32_t bits[3];
  std::memcpy(bits, rgb, sizeof bits);
  // Positive normal finite: biased exponent 1 .. 254, sign clear.
  constexpr uint32_t kNormalMin = 0x00800000u, kNormalSpan = 0x7F000000u;
  if ((bits[0] - kNormalMin < kNormalSpan) & (bits[1] - kNormalMin < kNormalSpan) & (bits[2] - kNormalMin < kNormalSpan)) {
    int e0, e1, e2;
    const KtNat32 m0 = normal_mantissa16(bits[0], &e0), m1 = normal_mantissa16(bits[1], &e1),
                  m2 = normal_mantissa16(bits[2], &e2);
    const int big = std::max({e0, e1, e2});
    if (big <= 127) {  // never below the byte's range for normal floats
      const KtNat32 bytes[3] = {shared_byte(m0, e0, big), shared_byte(m1, e1, big), shared_byte(m2, e2, big)};
      *word = static_cast<KtInt32>(pack(bytes, big));
      return 0;
    }
  }
  *word = encode_general(rgb);
  return 0;
}

KtStatus KiColourRGBEInt32ToRGBFloat(KtInt32 word, KtFloat rgb[3]) noexcept {
  if (!rgb) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 w = static_cast<KtNat32>(word);
  const int e = static_cast<int8_t>(w >> 24);
  const KtFloat scale = power_of_two(e - 8);  // exact: byte x 2^(e - 8) as ldexp gives it
  for (int i = 0; i < 3; ++i) rgb[i] = static_cast<KtFloat>((w >> (8 * i)) & 0xFF) * scale;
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
