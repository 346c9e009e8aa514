// The filter module's tests: the engine without the A-buffer renderer,
// whose fragment call-backs (coverage area, sample hint) a stand-in answers
// from values the test sets, and one shade context. Samplers that record
// where they were called and colour the pixel by a function of position.
#ifndef VELUM_TEST_FILTER_FIXTURE_H
#define VELUM_TEST_FILTER_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ki/advanced_renderer_ids.h"
#include "ki/engine_modules.h"
#include "ki/filter.h"
#include "ki/module.h"
#include "ki/status.h"
#include "support/fakes/fake_modules.h"

namespace filter_test {

struct Fragment {
  KtFloat area = 1;
  bool hint = false;  // answer the hint with the pixel's corners
};
inline Fragment g_fragment;

inline KtFloat FragmentArea() noexcept { return g_fragment.area; }
inline KtStatus SampleHint(KtFloat *p1, KtFloat *q1, KtFloat *p2, KtFloat *q2) noexcept {
  if (!g_fragment.hint) return KI_STATUS_FAIL;
  p1[0] = 0, p1[1] = 0, q1[0] = 1, q1[1] = 0, p2[0] = 0, p2[1] = 1, q2[0] = 1, q2[1] = 1;
  return 0;
}
using RendererStandIn = fake_modules::FakeModule<KI_MODULE_ADVANCED_RENDERER>;

struct Sample {
  KtFloat x, y;
};

// What a sampler sees and does: the positions it was called at and the
// colour it gives a position (grey of that value, alpha 1).
struct Sampler {
  std::vector<Sample> trace;
  std::function<KtFloat(KtFloat, KtFloat)> value = [](KtFloat, KtFloat) { return 0.5f; };
  int fail_from = -1;  // calls from this one on fail
  size_t limit = 100000;
};

inline KtStatus Shade(KtShadeContext c, void *data) noexcept {
  auto &s = *static_cast<Sampler *>(data);
  if (s.trace.size() >= s.limit) return KI_STATUS_FAIL;  // a run that never ends
  s.trace.push_back({c->Xo, c->Yo});
  if (s.fail_from >= 0 && int(s.trace.size()) > s.fail_from) return KI_STATUS_FAIL;
  const KtFloat v = s.value(c->Xo, c->Yo);
  const KtFloat Co[3] = {v, v, v}, N[3] = {0, 0, 1};
  KiShadeContextSetCo(c, Co);
  KiShadeContextSetN(c, N);
  KiShadeContextSetAlpha(c, 1.0f);
  return 0;
}
inline KtStatus Inside(KtShadeContext, KtSCref) noexcept { return 0; }
inline KtStatus Outside(KtShadeContext, KtSCref) noexcept { return KI_STATUS_FAIL; }

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fragment = Fragment{};
    ASSERT_EQ(KiSystemInitialise(), 0u);
    KtNat32 count = 0;
    const KtEngineModule *modules = KvEngineModules(&count);
    for (KtNat32 i = 0; i < count; ++i)
      if (modules[i].id != KI_MODULE_ADVANCED_RENDERER) {
        ASSERT_EQ(KiInstallModule(modules[i].entry), 0u);
      }
    RendererStandIn::Reset();
    RendererStandIn::Record().call_backs[KI_CALL_BACK_ADVANCED_PIXEL_AREA] = reinterpret_cast<void *>(&FragmentArea);
    RendererStandIn::Record().call_backs[KI_CALL_BACK_ADVANCED_PIXEL_SAMPLE_HINT] =
        reinterpret_cast<void *>(&SampleHint);
    ASSERT_EQ(KiInstallModule(RendererStandIn::Entry), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    context_ = KiShadeContextCreate();
    ASSERT_NE(context_, nullptr);
    context_->point_present = 1;  // N as set, not derived from a vertex record
  }
  void TearDown() override {
    Release();
    KiShadeContextDestroy(context_);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }

  // A filter of a new generator of the kind and a new reconstructor.
  KtFilter *MakeFilter(KtPulseKindFunc pulse, KtReconstructorKindFunc recon) {
    generator_ = KiPulseGeneratorCreate(pulse);
    reconstructor_ = KiReconstructorCreate(recon);
    EXPECT_NE(generator_, nullptr);
    EXPECT_NE(reconstructor_, nullptr);
    generators_.push_back(generator_);
    reconstructors_.push_back(reconstructor_);
    KtFilter *f = KiFilterCreate(generator_, reconstructor_);
    filters_.push_back(f);
    return f;
  }
  // Every filter, generator and reconstructor made so far, destroyed.
  void Release() {
    for (KtFilter *f : filters_) KiFilterDestroy(f);
    for (KtPulseGenerator *g : generators_) KiPulseGeneratorDestroy(g);
    for (KtReconstructor *r : reconstructors_) KiReconstructorDestroy(r);
    filters_.clear(), generators_.clear(), reconstructors_.clear();
    generator_ = nullptr, reconstructor_ = nullptr;
  }
  void SetArg(KtNat32 index, KtNat32 type, KtNat32 word) {
    KtData cell{};
    cell.type = type;
    cell.value.n32 = word;
    ASSERT_EQ(KiPulseGeneratorSetArg(generator_, index, &cell), 0u);
  }

  KtShadeContext context_ = nullptr;
  KtPulseGenerator *generator_ = nullptr;
  KtReconstructor *reconstructor_ = nullptr;
  std::vector<KtFilter *> filters_;
  std::vector<KtPulseGenerator *> generators_;
  std::vector<KtReconstructor *> reconstructors_;
};

}  // namespace filter_test

#endif
