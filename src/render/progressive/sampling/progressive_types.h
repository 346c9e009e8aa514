/* C++ only: the pixel rectangle every class of the progressive ray
** tracer (module 170) works in.
**
** KcRect2d is inclusive at both corners and in absolute image pixels:
** width x1 - x0 + 1, height y1 - y0 + 1.
*/
#ifndef KI_PROGRESSIVE_TYPES_H
#define KI_PROGRESSIVE_TYPES_H

#include <cstdint>

struct KcRect2d {
  int32_t x0, y0;  // minimum corner
  int32_t x1, y1;  // maximum corner

  int32_t Width() const { return x1 - x0 + 1; }
  int32_t Height() const { return y1 - y0 + 1; }
  bool operator==(const KcRect2d &) const = default;
};
static_assert(sizeof(KcRect2d) == 16, "four signed 32-bit corners");

#endif
