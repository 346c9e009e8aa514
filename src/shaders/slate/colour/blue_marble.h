// C++ only.
/*
** What the "blue marble" colour shares with its relief and its tests: its
** user name, the thirteen knots of its spline and the process's GPU table
** of that spline (256 entries of red, green and blue bytes, made at first
** use and read-only after).
*/
#ifndef KV_BA_BLUE_MARBLE_H
#define KV_BA_BLUE_MARBLE_H

#include <array>

#include "ki/types.h"

namespace slate {

constexpr const char *kBlueMarbleName = "blue marble";
constexpr int kMarbleKnots = 13;
constexpr int kMarbleTableSize = 256;
// Knot 0 and knot 12 only shape the ends; the curve runs from knot 1 to 11.
constexpr KtFloat kMarbleSpline[kMarbleKnots * 3] = {
    0.5f, 0.5f, 0.7f,  0.5f, 0.5f, 0.7f,  0.4f, 0.4f, 0.6f,  0.4f, 0.4f, 0.6f,  0.4f, 0.4f, 0.6f,
    0.5f, 0.5f, 0.7f,  0.5f, 0.5f, 0.7f,  0.3f, 0.3f, 0.52f, 0.3f, 0.3f, 0.52f, 0.2f, 0.2f, 0.4f,
    0.2f, 0.2f, 0.4f,  0.5f, 0.5f, 0.7f,  0.2f, 0.2f, 0.4f};

const std::array<KtNat8, kMarbleTableSize * 3> &BlueMarbleTable() noexcept;

}  // namespace slate

#endif
