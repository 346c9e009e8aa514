/*
** The configuration every Embree device of the engine is made with (the
** ray core's and the selection module's), so both cast on the same
** kernels. Embree's AVX-512 kernels find hits through other reciprocal
** approximations than its AVX2 ones, and a ray grazing a shared edge can
** then meet the neighbouring facet: the same scene drew differently with
** the processor (the first image's red sphere, a column of 56 pixels up
** to 9 levels apart). Capped at AVX2, every processor that has it draws
** the same; single rays cast as fast on both. Header only, for the
** modules that link Embree.
*/
#ifndef KV_SS_EMBREE_DEVICE_H
#define KV_SS_EMBREE_DEVICE_H

#include <cstdio>

// The device text for `threads` threads; Embree never pins them.
struct KvEmbreeConfig {
  char text[64];
  explicit KvEmbreeConfig(unsigned threads) noexcept {
    std::snprintf(text, sizeof text, "threads=%u,set_affinity=0,max_isa=avx2", threads);
  }
};

#endif
