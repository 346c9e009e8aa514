// A render thread's contexts in the whole engine: the shading context's
// copy asks the thread's own view for its values, which evaluates that view
// (a copy of the parent's current view, so marked modified) by running its
// interface shader through the shading context being made. The thread must
// start with every context whole, its view evaluated and nothing reported.
#include <gtest/gtest.h>

#include "support/engine_fixture.h"

#include <cstring>

#include "support/diagnostics_support.h"
#include "ki/context.h"
#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/thread.h"
#include "ki/view.h"

namespace {

constexpr KtNat32 kDirection = 12;  // the evaluated line of sight, three floats

struct Worker {
  KtStatus copied = 1, read = 1;
  KtFloat direction[3] = {};
};

void *Work(void *argument) {
  auto *w = static_cast<Worker *>(argument);
  w->copied = KiContextCopy();
  KtData own{};
  w->read = KiViewParamGet(kDirection, &own);
  if (w->read == 0) std::memcpy(w->direction, own.value.ptr, sizeof w->direction);
  KiContextDestroy();
  return nullptr;
}

class ThreadView : public velum_test::WholeEngineTest {};

TEST_F(ThreadView, AWorkerStartsWithItsViewEvaluatedAndNothingReported) {
  velum_test::DiagnosticRecorder recorder;
  KtView view = KiViewCreate();
  ASSERT_NE(view, nullptr);
  const KtPoint from = {3, 4, 12}, to = {0, 1, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0), 0u);
  ASSERT_EQ(KiViewSetResolution(view, 64, 48, 1.0), 0u);
  ASSERT_EQ(KiViewSet(view), 0u);
  KtData cell{};
  ASSERT_EQ(KiViewParamGet(kDirection, &cell), 0u);
  KtFloat main_direction[3];
  std::memcpy(main_direction, cell.value.ptr, sizeof main_direction);

  recorder.Seen().clear();  // from here on, only what the thread reports
  Worker w;
  KtThread thread = KiThreadCreate(Work, &w, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(KiThreadJoin(thread, nullptr), 0u);
  EXPECT_EQ(w.copied, 0u);
  ASSERT_EQ(w.read, 0u);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(w.direction[i], main_direction[i]);
  EXPECT_TRUE(recorder.Seen().empty()) << "first: module " << recorder.Seen()[0].module << ", "
                                       << recorder.Seen()[0].number;
  KiViewDestroy(view);
}

}  // namespace
