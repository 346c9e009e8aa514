// C++ only. Backgrounds as the session view places them: an entity
// wrapper that reports its kind and carries the fixed (hemisphere)
// placement, and the three-dimensional image kind a view tells apart by
// its run-time type. The kinds' own colours and images join them later.
#ifndef VELUM_VL_BACKGROUND_H
#define VELUM_VL_BACKGROUND_H

#include "velum/vl_base.h"

namespace velum {

class VL_API Background : public Entity {
 public:
  explicit Background(_KtEntity *entity) noexcept;
  ~Background() override;
  // Slot 5: the kind number (0 here; 1 the three-dimensional image kind).
  virtual int GetType();

  // The fixed placement: whether it is a hemisphere, its centre, its size
  // and its horizon position (0, origin, 1 and 0.5 until set); VL_INVALID
  // without an entity. Any output may be null.
  KtStatus GetFixedData(int *fixed, float position[3], float *size, float *horizon) const noexcept;
  // Makes the background a hemisphere of that size about the centre; VL_INVALID without an entity.
  KtStatus SetAsFixed(int fixed, const float position[3], float size) noexcept;

 protected:
  int mFixed;
  float mPosition[3];
  float mSize;
  float mHorizon;
};

class VL_API Image3DBackground : public Background {
 public:
  using Background::Background;
  ~Image3DBackground() override;
  int GetType() override;  // 1
};

}  // namespace velum

#endif
