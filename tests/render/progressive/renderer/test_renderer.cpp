// The progressive renderer and its tasks: what Initialise makes of its
// options and strip height, the multi-thread controls it holds for the
// render and gives back, progress weights, tasks found again by their
// exact rectangle, strips cut at the strip height, and the work-load
// ratios PostRender hands to the next pass.
#include <typeinfo>

#include "ki/multi_thread_ids.h"
#include "render/progressive/renderer/renderer_fixture.h"

namespace {

using renderer_test::RendererTest;

px_renderer_options Options(int w, int h) {
  px_renderer_options o{};
  // Both ranges are inclusive, so Options(16, 48) covers columns 0 to 15 and rows 0 to 47. Only x
  // is given high to low.
  o.x_min = w - 1, o.x_max = 0, o.y_min = 0, o.y_max = h - 1;  // either order of the bounds
  o.sampler_kind = 1, o.filter_kind = 0, o.filter_width = 1.0f;
  o.min_samples = 1, o.max_samples = 4, o.pass_samples = 2;
  o.aa_quality = 0.5f, o.sample_order = 2, o.adaptive = 1;
  return o;
}

// A failed read is reported with EXPECT because ASSERT macros need a void function. Enum controls
// are read through n32 as well.
KtNat32 Control(KtNat32 id) {
  KtData d{};
  EXPECT_EQ(KiControlGet(id, &d), 0u);
  return d.value.n32;
}

class KcRendererTest : public RendererTest {};

TEST_F(KcRendererTest, InitialiseClampsTheStripHeightAndSampleCounts) {
  struct Case {
    KtInt32 threads;
    // The expected heights fit a range of 4 to 64 and a cap of rows per thread: 100 drops to 64, 2
    // rises to 4, 20 rows over 4 threads give 5, and 8 rows over 4 threads give 2, which rises to
    // 4. With one thread, 20 rows leave the 8 as asked.
    int rows;
    unsigned asked, height;
  } cases[] = {{1, 48, 100, 64}, {1, 48, 2, 4}, {4, 20, 8, 5}, {4, 8, 8, 4}, {1, 20, 8, 8}};
  // One renderer serves every case, so Terminate must leave it fit for another Initialise.
  KcRenderer r;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asked);
    Threads(c.threads);
    ASSERT_EQ(r.Initialise(Options(16, c.rows), c.asked), 0u);
    EXPECT_EQ(r.GetStripHeight(), c.height);
    EXPECT_EQ(Control(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT), c.height);
    EXPECT_EQ(Control(KI_CONTROL_MULTI_THREAD_METHOD), 0u);
    EXPECT_EQ(r.Terminate(), 0u);
  }
  px_renderer_options o = Options(8, 8);
  // All three counts exceed 256 and must end there, the minimum included, so it does not pass the
  // maximum.
  o.max_samples = 1000, o.min_samples = 300, o.pass_samples = 500;
  o.filter_kind = 7, o.filter_width = 3.0f;
  ASSERT_EQ(r.Initialise(o, 8), 0u);
  EXPECT_EQ(r.GetData().maxSamples, 256u);
  EXPECT_EQ(r.GetData().minSamples, 256u);
  EXPECT_EQ(r.GetData().passSamples, 256u);
  // This has to stop the test on null, since typeid on a dereferenced null pointer to a
  // polymorphic type throws.
  ASSERT_NE(r.GetData().filter, nullptr);
  EXPECT_EQ(typeid(*r.GetData().filter), typeid(KcBoxFilter));
  EXPECT_FLOAT_EQ(r.GetData().filter->GetSize(), 0.7f);
  const KcRect2d rect{0, 0, 7, 7};
  EXPECT_EQ(r.GetData().rect, rect);
  r.Terminate();
}

TEST_F(KcRendererTest, TheMultiThreadControlsComeBackAtTerminate) {
  // 1 and 23 differ from the 0 and 8 that Initialise sets, so a control that was not restored
  // shows up.
  Set(KI_CONTROL_MULTI_THREAD_METHOD, KI_TYPE_ENUM, 1);
  Set(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, KI_TYPE_NAT32, 23);
  {
    KcRenderer r;
    ASSERT_EQ(r.Initialise(Options(32, 32), 8), 0u);
    EXPECT_EQ(Control(KI_CONTROL_MULTI_THREAD_METHOD), 0u);
    EXPECT_EQ(Control(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT), 8u);
    EXPECT_EQ(r.Terminate(), 0u);
    EXPECT_EQ(Control(KI_CONTROL_MULTI_THREAD_METHOD), 1u);
    EXPECT_EQ(Control(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT), 23u);
    // The second Initialise has to save the restored values afresh; this time no Terminate call
    // precedes the end of the scope.
    ASSERT_EQ(r.Initialise(Options(32, 32), 8), 0u);
  }  // the destructor terminates too
  EXPECT_EQ(Control(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT), 23u);
}

TEST_F(KcRendererTest, ProgressWeightsByQualityLevel) {
  const float f[] = {1, 1.6f, 2.2f, 3.2f, 4.4f, 5.2f, 6.8f, 8, 9.2f, 10.4f, 12};
  for (unsigned level = 0; level <= 10; ++level)
    EXPECT_FLOAT_EQ(KcRenderer::GetProgressWeight(level, 64, 2), 64.0f / (2.0f * f[level])) << level;
  // A level past the table gets the weight of level 0, 64 / 2 = 32, not that of level 10.
  EXPECT_FLOAT_EQ(KcRenderer::GetProgressWeight(12, 64, 2), KcRenderer::GetProgressWeight(0, 64, 2));
}

TEST_F(KcRendererTest, TasksAreFoundByTheirExactRectangle) {
  Data({0, 0, 15, 23}, 8, 1, 4, 1);
  // Both tasks draw strip ids from this one counter: the first takes 0, the second 1 and 2.
  unsigned counter = 0;
  KcTaskList list;
  EXPECT_EQ(list.Add(nullptr), 0x40000012u);
  auto *a = new KcTask(counter, {0, 0, 15, 7}, data_, 8);
  auto *b = new KcTask(counter, {0, 8, 15, 23}, data_, 8);
  ASSERT_EQ(list.Add(a), 0u);
  ASSERT_EQ(list.Add(b), 0u);
  EXPECT_EQ(counter, 3u) << "one strip, then two";
  EXPECT_EQ(b->GetStripCount(), 2u);
  EXPECT_EQ(b->GetStrip(1)->GetRect(), (KcRect2d{0, 16, 15, 23}));
  EXPECT_EQ(b->GetStrip(1)->GetId(), 2u);
  // Starting at -1 proves that Find writes the flag even when it returns an exact match.
  int overlap = -1;
  EXPECT_EQ(list.Find({0, 8, 15, 23}, overlap), b);
  EXPECT_EQ(overlap, 0);
  // Rows 4 to 11 cut across both tasks, which gives no match but sets the flag; rows 24 to 31
  // start just below the last task and leave it at 0.
  EXPECT_EQ(list.Find({0, 4, 15, 11}, overlap), nullptr);
  EXPECT_EQ(overlap, 1);
  EXPECT_EQ(list.Find({0, 24, 15, 31}, overlap), nullptr);
  EXPECT_EQ(overlap, 0);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(list.Add(new KcTask(counter, {0, 32 + 8 * i, 15, 39 + 8 * i}, data_, 8)), 0u);
  EXPECT_EQ(list.GetTaskCount(), 9u) << "the list grows past its first four";
  EXPECT_EQ(list.GetTask(9), nullptr);
}

TEST_F(KcRendererTest, PassesOnTheCallingThreadAndTheRatiosTheyLeave) {
  fake_ray_scene::g_scene.background[0] = 0.2f, fake_ray_scene::g_scene.background[2] = 1.0f;
  Resolution(8, 8);
  ASSERT_EQ(KiViewEvaluate(KiViewGet()), 0u);
  KcRenderer r;
  EXPECT_TRUE(r.HasFinished()) << "no tasks: nothing left to do";
  EXPECT_EQ(r.GetBackingStoreImage(), nullptr);
  px_renderer_options o = Options(8, 8);
  o.max_samples = 1;
  ASSERT_EQ(r.Initialise(o, 8), 0u);
  r.SetPixelSkip(1);
  ASSERT_EQ(r.Render(), 0u);
  r.PostRender();
  ASSERT_EQ(r.GetTasks().GetTaskCount(), 1u);
  // This pointer is used again after the second Render, which works only because that pass finds
  // the same task instead of replacing it.
  const KcTask *task = r.GetTasks().GetTask(0);
  EXPECT_FLOAT_EQ(task->GetStrip(0)->GetWorkLoadRatio(), 1.0f) << "after a pixel-skip pass";
  EXPECT_EQ(r.GetTotalSampleCount(), 64u);
  EXPECT_TRUE(r.HasFinished()) << "one sample per pixel is all";
  r.TerminatePass();

  // With the single sample per pixel already taken, this pass adds none, and the ratio falls from
  // 1.0 to 0.8.
  r.SetPixelSkip(0);
  ASSERT_EQ(r.Render(), 0u);
  EXPECT_EQ(r.GetTasks().GetTaskCount(), 1u) << "the task is found again";
  r.PostRender();
  EXPECT_EQ(r.GetSampleCount(), 0u);
  EXPECT_FLOAT_EQ(task->GetStrip(0)->GetWorkLoadRatio(), 0.8f) << "a pass without samples";
  EXPECT_EQ(r.GetPassCount(), 2u);

  KtImage *image = r.GetBackingStoreImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width, 8u);
  EXPECT_EQ(image->Depth, 24u);
  // Indexing by 3 * i treats the rows as contiguous: 8 pixels of 3 bytes fill 24 bytes with no
  // padding between rows.
  const KtNat8 *p = static_cast<const KtNat8 *>(image->Data);
  for (KtNat32 i = 0; i < 64; ++i) {
    EXPECT_EQ(p[3 * i], 51) << i;  // truncate(0.2 x 255)
    EXPECT_EQ(p[3 * i + 1], 0);
    EXPECT_EQ(p[3 * i + 2], 255);
  }
  KiImageDestroy(image);
  // Terminate empties the task list, so task must not be used from here on.
  r.Terminate();
  EXPECT_EQ(r.GetTasks().GetTaskCount(), 0u) << "the next render starts without tasks";
}

}  // namespace
