// C++ only.
/*
** Colour spaces: the xy chromaticities of three primaries and a white
** point, and the row-vector matrices between linear RGB and CIE XYZ that
** they imply. A space owns nothing but its fields; it is made with
** KiAllocate by KvColourSpaceCreate and read without a lock by every
** thread that has it installed. Private to the colour utilities (module
** 81) and the "colour space" interface shader.
*/
#ifndef KV_CL_COLOUR_SPACE_H
#define KV_CL_COLOUR_SPACE_H

#include "ki/colour.h"

// A pair of doubles: here a chromaticity (x, y).
struct Complex {
  double first = 0, second = 0;
  constexpr Complex() = default;
  constexpr Complex(double a, double b) : first(a), second(b) {}
  constexpr Complex(const Complex &) = default;  // declared beside the assignment
  constexpr double operator[](unsigned i) const { return i == 0 ? first : second; }
  Complex &operator=(const Complex &o) = default;
};

// A 3 x 3 matrix of doubles, m[row][column]; the identity by default.
// Exported with ColourSpace: shaders and plug-ins work with spaces too.
struct KI_API Matrix33 {
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  constexpr Matrix33() = default;
  constexpr Matrix33(double a, double b, double c, double d, double e, double f, double g, double h, double i)
      : m{{a, b, c}, {d, e, f}, {g, h, i}} {}
  constexpr Matrix33(const Matrix33 &) = default;
  Matrix33 &operator=(const Matrix33 &o) = default;
  // out[j] = sum over i of in[i] m[i][j]: the row vector times the matrix.
  void VecMatProduct(const double in[3], double out[3]) const noexcept;
  // KI_STATUS_SYSTEM_NOT_INITIALISED with out untouched when the determinant
  // lies strictly inside (-1e-12, 1e-12); else the inverse and 0.
  KtStatus Invert(Matrix33 &out) const noexcept;
  Matrix33 operator*(const Matrix33 &b) const noexcept;
};

struct KI_API ColourSpace {
  Complex red, green, blue, white;
  Matrix33 rgb_to_xyz;  // (X, Y, Z) = (r, g, b) x rgb_to_xyz
  Matrix33 xyz_to_rgb;  // its inverse

  ColourSpace() noexcept;
  ColourSpace(const Complex &r, const Complex &g, const Complex &b, const Complex &w) noexcept;
  // Rebuilds both matrices; on failure they keep their last values.
  KtStatus EvalMatrices() noexcept;
  // Each stores the chromaticity and re-evaluates; a failure puts that
  // chromaticity back to its default (not its previous value).
  KtStatus SetRed(const Complex &c) noexcept;
  KtStatus SetGreen(const Complex &c) noexcept;
  KtStatus SetBlue(const Complex &c) noexcept;
  KtStatus SetWhite(const Complex &c) noexcept;
};

// The default chromaticities.
extern const Complex dflt_red, dflt_gre, dflt_blu, dflt_whi;

// The space the RGB-XYZ conversions of the calling thread use: the
// installed one, or a fixed default one before module 81 has a space.
const ColourSpace &kv_cl_working_space() noexcept;

#endif
