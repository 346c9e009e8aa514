// A shading-point test that hands the shading module's s, t range slots a
// footprint of its own: every plain slot answers `Footprint::box`, every
// extended slot the box and `Footprint::diagonal`, or "not supported"
// while `Footprint::none` is set; the slots are put back afterwards. The
// closed-form patterns' full entries are pinned through it.
#ifndef VELUM_TEST_SLATE_FOOTPRINT_TEST_H
#define VELUM_TEST_SLATE_FOOTPRINT_TEST_H

#include <gtest/gtest.h>

#include "ki/context.h"
#include "ki/ids.h"
#include "kishader/antialias/aa_context_private.h"
#include "support/shading_point.h"

namespace velum_test {

struct Footprint {
  static inline KtDouble box[4] = {}, diagonal[4] = {};
  static inline bool none = false;
  static void Set(KtDouble s0, KtDouble s1, KtDouble t0, KtDouble t1) { box[0] = s0, box[1] = s1, box[2] = t0, box[3] = t1; }
  static KtStatus Range(KtShadingModuleContext *, KtDouble range[4]) {
    for (int i = 0; i < 4; ++i) range[i] = box[i];
    return none ? KI_STATUS_ERROR_NOT_SUPPORTED : KI_STATUS_OK;
  }
  static KtStatus RangeExtended(KtShadingModuleContext *, KtDouble range[4], KtDouble diag[4]) {
    for (int i = 0; i < 4; ++i) range[i] = box[i], diag[i] = diagonal[i];
    return none ? KI_STATUS_ERROR_NOT_SUPPORTED : KI_STATUS_OK;
  }
};

class FootprintTest : public ShadingPointTest {
 protected:
  void SetUp() override {
    ShadingPointTest::SetUp();
    ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
    set_ = kv_si_aa_set(static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING)));
    ASSERT_NE(set_, nullptr);
    for (int i = 0; i < 4; ++i) {
      saved_[i] = set_->st_range[i], set_->st_range[i] = Footprint::Range;
      saved_extended_[i] = set_->st_range_extended[i], set_->st_range_extended[i] = Footprint::RangeExtended;
    }
    Footprint::none = false;
  }
  void TearDown() override {
    if (set_)
      for (int i = 0; i < 4; ++i) set_->st_range[i] = saved_[i], set_->st_range_extended[i] = saved_extended_[i];
    KiShadingTerminateImage();
    ShadingPointTest::TearDown();
  }

 private:
  KtAAContextSet *set_ = nullptr;
  KvAARangeFunc saved_[4] = {};
  KvAARangeExtFunc saved_extended_[4] = {};
};

}  // namespace velum_test

#endif
