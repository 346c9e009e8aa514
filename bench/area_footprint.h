// C++ only.
// The footprint the texture benchmarks hand the shading module's area
// samplers: while an AreaFootprint lives, the range slots answer
// `FootprintSlots::box` (slate_footprint.h) and the calling thread shades
// an eye sample whose anti-aliasing context decomposes every footprint
// into that one box, which is what the full samplers filter over; all is
// put back when it goes. Single-threaded, on the thread that made it.
#ifndef VELUM_BENCH_AREA_FOOTPRINT_H
#define VELUM_BENCH_AREA_FOOTPRINT_H

#include <cstring>

#include "ki/shading_antialias.h"
#include "slate_footprint.h"

namespace velum_bench {

class AreaFootprint {
 public:
  // Outside a render no sample is being shaded: the set is made to shade
  // an eye sample, through a context of its own.
  AreaFootprint() {
    if (!slots_.ok()) return;
    set_ = kv_si_aa_set(static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING)));
    if (!set_ || !(mine_ = KiAAContextCreate())) return;
    on_ = set_->on, kind_ = set_->ray_kind, held_ = set_->contexts[KI_AA_RAY_PRIMARY];
    mine_->decomposed_st_area = Decompose;
    set_->on = 1, set_->ray_kind = KI_AA_RAY_PRIMARY, set_->contexts[KI_AA_RAY_PRIMARY] = mine_;
  }
  ~AreaFootprint() {
    if (set_ && mine_) set_->on = on_, set_->ray_kind = kind_, set_->contexts[KI_AA_RAY_PRIMARY] = held_;
    if (mine_) KiAAContextDestroy(mine_);
  }
  AreaFootprint(const AreaFootprint &) = delete;
  AreaFootprint &operator=(const AreaFootprint &) = delete;
  bool ok() const { return set_ && mine_; }

 private:
  static KtStatus Decompose(KtAAContext *, KtInt32, KtDouble, KtInt32, KtNat32 *count, KtFloat **rectangles) {
    static thread_local KtFloat box[KV_AA_RECTANGLE_FLOATS];
    for (int i = 0; i < 4; ++i) box[i] = KtFloat(FootprintSlots::box[i]);
    *count = 1, *rectangles = box;
    return KI_STATUS_OK;
  }
  FootprintSlots slots_;
  KtAAContextSet *set_ = nullptr;
  KtAAContext *mine_ = nullptr, *held_ = nullptr;
  KtInt32 on_ = 0, kind_ = 0;
};

}  // namespace velum_bench

#endif
