// The hidden-line renderer across threads: one render at a time per
// process, so an execute from another thread while a render runs is
// refused, and the module is free again once the render ends.
#include <thread>
#include <vector>

#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/thread.h"
#include "ki/vector_ids.h"
#include "ki/view.h"
#include "support/engine_fixture.h"

namespace {

KtStatus g_other = 0;
int g_drawn = 0;

// The first piece drawn asks another thread to render meanwhile.
KtStatus RenderFromAnotherThread(KtNat32, KtNat32, const void *) noexcept {
  if (g_drawn++ == 0) {
    std::thread other([] {
      KiThreadStarting();
      g_other = KiExecute(KI_EXECUTE_VECTOR);
      KiThreadStopping();
    });
    other.join();
  }
  return 0;
}

class HiddenLineThreads : public velum_test::WholeEngineTest {};

TEST_F(HiddenLineThreads, AnExecuteFromAnotherThreadWhileOneRunsIsRefused) {
  const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  std::vector<KtFloat> square = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = square.data();
  KtPrim prim = KiPrimitiveCreatePolygon(4, 1, ids, &cell);
  ASSERT_NE(prim, nullptr);
  ASSERT_EQ(KiPrimitiveListSet(KiPrimitiveReferenceCreate(prim)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, reinterpret_cast<void *>(&RenderFromAnotherThread)), 0u);
  g_drawn = 0;
  ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
  EXPECT_EQ(g_other, KI_STATUS_REFUSED);
  EXPECT_EQ(g_drawn, 4);
  g_drawn = 1;  // no second thread now
  EXPECT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u) << "the refusal leaves the module free";
  EXPECT_EQ(g_drawn, 5);
}

}  // namespace
