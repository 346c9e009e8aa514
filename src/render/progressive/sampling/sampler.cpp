/*
** KcSampler: the base of the samplers; the default pattern index for the
** pixels of a buffer region, drawn from the region's own generator.
*/
#include <algorithm>

#include "ki/progressive_sampler.h"

KcSampler::~KcSampler() = default;

unsigned KcSampler::GetPatternIndex(int, int, KcRng &rng) {
  return std::min(31u, static_cast<unsigned>(rng.u24() * 32.0f));
}
