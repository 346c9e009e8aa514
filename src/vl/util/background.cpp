/*
** Backgrounds: the kind number and the fixed placement a session view
** gives the hemisphere behind the model.
*/
#include "velum/vl_background.h"

namespace velum {

Background::Background(_KtEntity *entity) noexcept
    : Entity(entity), mFixed(0), mPosition{0, 0, 0}, mSize(1.0f), mHorizon(0.5f) {}

Background::~Background() = default;

int Background::GetType() { return 0; }

// Any out pointer may be null and is then skipped. Without an entity the call fails before
// anything is written.
KtStatus Background::GetFixedData(int *fixed, float position[3], float *size, float *horizon) const noexcept {
  if (!mEntity) return VL_INVALID;
  if (fixed) *fixed = mFixed;
  if (position)
    for (int i = 0; i < 3; ++i) position[i] = mPosition[i];
  if (size) *size = mSize;
  if (horizon) *horizon = mHorizon;
  return VL_OK;
}

// Both checks come before the first assignment, so a refused call leaves the former placement
// whole. The horizon is not part of this call and keeps its value.
KtStatus Background::SetAsFixed(int fixed, const float position[3], float size) noexcept {
  if (!mEntity || !position) return VL_INVALID;
  mFixed = fixed;
  for (int i = 0; i < 3; ++i) mPosition[i] = position[i];
  mSize = size;
  return VL_OK;
}

Image3DBackground::~Image3DBackground() = default;

int Image3DBackground::GetType() { return 1; }

}  // namespace velum
