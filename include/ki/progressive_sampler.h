/* C++ only: the samplers of the progressive ray tracer (module 170).
**
** A sampler tells a strip where the next sample of a pixel goes and how
** much it weighs, or that the pixel needs no more; the buffer asks it for
** each pixel's pattern index while it allocates pixel data. One sampler
** serves the whole image and is shared read-only by the worker threads.
** Construction raises std::bad_alloc when memory runs out.
*/
#ifndef KI_PROGRESSIVE_SAMPLER_H
#define KI_PROGRESSIVE_SAMPLER_H

#include "ki/progressive_buffer.h"
#include "ki/progressive_filter.h"
#include "ki/progressive_random.h"
#include "ki/progressive_types.h"

// Where a sample of a pixel goes; the buffer asks only for pattern indices.
class KI_API KcSampler {
 public:
  virtual ~KcSampler();
  // 1 with (x, y, distance, weight) in sample, 0 when the pixel needs no more.
  virtual int GetSample(KcBufferRegion *region, int x, int y, float *sample) = 0;
  // The pixel's pattern 0-31, drawn from the region's generator.
  virtual unsigned GetPatternIndex(int x, int y, KcRng &rng);
};

#endif
