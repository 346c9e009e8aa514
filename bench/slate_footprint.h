// C++ only.
// The footprint the Slate benchmarks hand the shading module: while a
// FootprintSlots lives, the image is set up for full shading and every
// s, t range slot answers `FootprintSlots::box` (the extended slots with
// the box's diagonals too); the slots are put back when it goes.
#ifndef VELUM_BENCH_SLATE_FOOTPRINT_H
#define VELUM_BENCH_SLATE_FOOTPRINT_H

#include "ki/context.h"
#include "ki/ids.h"
#include "ki/shading.h"
#include "kishader/antialias/aa_context_private.h"

namespace velum_bench {

class FootprintSlots {
 public:
  static inline thread_local KtDouble box[4] = {};  // s low, s high, t low, t high

  FootprintSlots() {
    if (KiShadingInitialiseImage(3) != 0) return;
    set_ = kv_si_aa_set(static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING)));
    if (set_)
      for (int i = 0; i < 4; ++i) {
        saved_[i] = set_->st_range[i], saved_ext_[i] = set_->st_range_extended[i];
        set_->st_range[i] = Range, set_->st_range_extended[i] = RangeExtended;
      }
  }
  ~FootprintSlots() {
    if (set_)
      for (int i = 0; i < 4; ++i) set_->st_range[i] = saved_[i], set_->st_range_extended[i] = saved_ext_[i];
    KiShadingTerminateImage();
  }
  FootprintSlots(const FootprintSlots &) = delete;
  FootprintSlots &operator=(const FootprintSlots &) = delete;
  bool ok() const { return set_ != nullptr; }

 private:
  static KtStatus Range(KtShadingModuleContext *, KtDouble range[4]) {
    for (int i = 0; i < 4; ++i) range[i] = box[i];
    return KI_STATUS_OK;
  }
  static KtStatus RangeExtended(KtShadingModuleContext *, KtDouble range[4], KtDouble diagonal[4]) {
    for (int i = 0; i < 4; ++i) range[i] = box[i];
    diagonal[0] = box[2] - box[1], diagonal[1] = box[3] - box[0];
    diagonal[2] = box[0] + box[2], diagonal[3] = box[1] + box[3];
    return KI_STATUS_OK;
  }
  KtAAContextSet *set_ = nullptr;
  KvAARangeFunc saved_[4] = {};
  KvAARangeExtFunc saved_ext_[4] = {};
};

}  // namespace velum_bench

#endif
