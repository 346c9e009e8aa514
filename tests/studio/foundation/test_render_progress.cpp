// A render through the studio stack: the foundation started on a fixture
// data folder, the driver's relay handed a recording receiver, and the
// first-image scene rendered small by its view. The receiver sees every
// progress display it was opened closed again, values that rise within
// each (the render's phases report one after another) and end at 100;
// with the bar's second half given to a render again, its values land in
// 50..100 and no display is opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/pelorin_impl.h"
#include "ki/control.h"
#include "ki/entity.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/multi_thread_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/sesman_kga.h"
#include "ki/session.h"
#include "ki/status.h"
#include "ki/types.h"
#include "snapshot_driver/vl_driver.h"
#include "studio/foundation/foundation_fixture.h"
#include "support/temp_folder.h"

namespace {

using velum_test::Foundation;

// Each progress bracket's values rise from where the last Begin left them.
struct Progress : tessera::BaseRenderInfo {
  int begun = 0, ended = 0, falls = 0;
  bool fresh = false;  // a Begin since the last value
  std::vector<float> values;
  int ProgressBegin() override { return fresh = true, ++begun, 0; }
  int ProgressPercent(float p) override {
    falls += !fresh && !values.empty() && p < values.back();
    fresh = false;
    return values.push_back(p), 0;
  }
  int ProgressEnd() override { return ++ended, 0; }
  int Diagnostic(void *, unsigned) override { return 0; }
  int ImageBegin(unsigned, unsigned, unsigned, unsigned) override { return 2; }
  int ImageScanline(float *, unsigned) override { return 2; }
  int ImageEnd() override { return 2; }
  int RealTimeImageEnd() override { return 2; }
  void *Filename(void *) override { return nullptr; }
};

// The scene's view, set to render at 64 x 48 by the full tracer on this thread.
KtEntity FirstImageView(KtEntity session) {
  KtData cell{};
  if (KiEntityGetVariable(session, KI_SESSION_VAR_CURRENT + KI_ENTITY_TYPE_VIEW, &cell) != 0) return nullptr;
  KtEntity view = static_cast<KtEntity>(cell.value.ptr);
  if (!view || KI_FAILED(KiSessionViewSetSession(view, session))) return nullptr;
  for (auto [variable, value] : {std::pair{KI_SESSION_VIEW_VAR_WIDTH, 64u}, {KI_SESSION_VIEW_VAR_HEIGHT, 48u}}) {
    KtData n{};
    n.type = KI_TYPE_NAT32;
    n.value.n32 = value;
    if (KI_FAILED(KiEntitySetVariable(view, variable, &n))) return nullptr;
  }
  KtData execute{};
  execute.type = KI_TYPE_ENUM;
  KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_EXECUTE, &execute);
  execute.value.n32 = KI_EXECUTE_FULL_TRACER;
  if (KI_FAILED(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_EXECUTE, &execute))) return nullptr;
  KtData threads{};
  threads.type = KI_TYPE_INT32;
  threads.value.i32 = -2;  // on this thread
  KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads);
  return view;
}

void Render(KtEntity view, const std::string &png) {
  FILE *file = std::fopen(png.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  KtData pointer{};
  pointer.type = KI_TYPE_GENERIC_PTR;
  pointer.value.ptr = KiDriverFindFromName("kidrvpng");
  EXPECT_FALSE(KI_FAILED(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_DRIVER, &pointer)));
  pointer.value.ptr = file;
  EXPECT_FALSE(KI_FAILED(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_DEVICE, &pointer)));
  EXPECT_FALSE(KI_FAILED(KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, KtNat32{0})));
  EXPECT_EQ(std::fclose(file), 0);
}

TEST_F(Foundation, ARenderRelaysRisingProgressThroughTheDriver) {
  const std::string root = velum_test::FoundationFixtureRoot();
  ASSERT_EQ(foundation_->Initialise(const_cast<char *>(root.c_str()), nullptr, pelorin::Pelorin::kWide, 6, nullptr), 0u);
  KtEntity session = KiSessionCreateFromKGA(VELUM_DATA_DIR "/scenes/first-image.kga", 0);
  ASSERT_NE(session, nullptr);
  KtEntity view = FirstImageView(session);
  ASSERT_NE(view, nullptr);

  Progress whole;
  ASSERT_EQ(tessera::TesseraDriver::AppSetRenderInfo(&whole), 0u);
  Render(view, velum_test::TempName("first.png"));
  ASSERT_FALSE(whole.values.empty());
  EXPECT_GE(whole.begun, 1);
  EXPECT_EQ(whole.ended, whole.begun);
  EXPECT_EQ(whole.falls, 0);
  EXPECT_GE(*std::min_element(whole.values.begin(), whole.values.end()), 0.0f);
  EXPECT_FLOAT_EQ(whole.values.back(), 100.0f);

  // The bar's second half: a render again (its one-time phases done), then
  // the same with the mapping; the values move into 50..100 and no display opens.
  Progress again;
  ASSERT_EQ(tessera::TesseraDriver::AppSetRenderInfo(&again), 0u);
  Render(view, velum_test::TempName("again.png"));
  EXPECT_EQ(again.falls, 0);
  Progress second;
  ASSERT_EQ(tessera::TesseraDriver::AppSetRenderInfo(&second), 0u);
  tessera::TesseraDriver::SetProgressStart(50.0f);
  tessera::TesseraDriver::SetProgressWeight(0.5f);
  Render(view, velum_test::TempName("second.png"));
  EXPECT_EQ(second.begun, 0);
  EXPECT_EQ(second.ended, again.ended);
  ASSERT_EQ(second.values.size(), again.values.size());
  for (size_t i = 0; i < again.values.size(); ++i)
    ASSERT_FLOAT_EQ(second.values[i], again.values[i] * 0.5f + 50.0f) << i;
  EXPECT_EQ(KiEntityDestroy(session), 0u);
  EXPECT_EQ(foundation_->Terminate(), 0u);
}

}  // namespace
