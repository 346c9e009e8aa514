// The engine up to the screen buffers (views and shading with it), a
// recording image driver, stand-ins for the standard renderer (module 12:
// oversampling, pixel format, memory record, depth rows, memory call-backs)
// and for the ray-trace core's countdown controls, and the analytic fake
// core answering the rays.
#ifndef VELUM_TEST_RAYTRACE_FRAME_FIXTURE_H
#define VELUM_TEST_RAYTRACE_FRAME_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/multi_thread.h"
#include "ki/ray_trace_frame.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "ki/view.h"
#include "support/fakes/fake_modules.h"
#include "support/fakes/fake_ray_scene.h"
#include "system/kit/cells.h"

namespace frame_test {

using Renderer = fake_modules::FakeModule<KI_MODULE_STANDARD_RENDERER>;
using Core = fake_modules::FakeModule<KI_MODULE_RAY_CORE>;

inline KtData Word(KtNat32 type, KtNat32 w) { return kv_cell_word(type, w); }

// What the recording driver was sent, in order, with the rows' bytes.
struct Sent {
  std::mutex lock;
  std::vector<std::string> events;
  std::map<KtNat32, std::vector<KtNat8>> nat8;
  std::map<KtNat32, std::vector<KtFloat>> floats;
  std::vector<long> rays_at_row;  // rays traced when each row arrived
  KtNat32 width = 0;
};
inline Sent *g_sent = nullptr;

inline KtStatus Begin(KtNat32 x0, KtNat32 x1, KtNat32 y0, KtNat32 y1) {
  g_sent->events.push_back("begin " + std::to_string(x0) + " " + std::to_string(x1) + " " + std::to_string(y0) +
                           " " + std::to_string(y1));
  g_sent->width = x1 - x0 + 1;
  return 0;
}
inline KtStatus End() {
  g_sent->events.push_back("end");
  return 0;
}
inline KtStatus Nat8(KtNat32 row, const KtNat8 *p) {
  g_sent->events.push_back("row " + std::to_string(row));
  g_sent->nat8[row].assign(p, p + 3 * g_sent->width);
  g_sent->rays_at_row.push_back(fake_ray_scene::g_rays.load());
  return 0;
}
inline KtStatus Rgb(KtNat32 row, const KtFloat *p) {
  g_sent->events.push_back("row " + std::to_string(row));
  g_sent->floats[row].assign(p, p + 3 * g_sent->width);
  return 0;
}
inline KtStatus Rgba(KtNat32 row, const KtFloat *p) {
  g_sent->events.push_back("row " + std::to_string(row));
  g_sent->floats[row].assign(p, p + 4 * g_sent->width);
  return 0;
}
inline KtStatus DriverCallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (set) return 0;
  switch (op) {
    case KI_DRIVER_OP_IMAGE_BEGIN: *f = reinterpret_cast<KtFunc>(&Begin); break;
    case KI_DRIVER_OP_IMAGE_END: *f = reinterpret_cast<KtFunc>(&End); break;
    case KI_DRIVER_OP_SCAN_RGB_NAT8: *f = reinterpret_cast<KtFunc>(&Nat8); break;
    case KI_DRIVER_OP_SCAN_RGB_FLOAT: *f = reinterpret_cast<KtFunc>(&Rgb); break;
    case KI_DRIVER_OP_SCAN_RGBA_FLOAT: *f = reinterpret_cast<KtFunc>(&Rgba); break;
    default: *f = nullptr; break;
  }
  return 0;
}
inline KtStatus DriverEntry(KtNat32 query, KtData *answer) {
  static const char name[] = "seenrt";
  if (query == KI_QUERY_NAME) {
    answer->type = KI_TYPE_STRING;
    answer->value.str = name;
  } else if (query == KI_QUERY_CALL_BACK) {
    answer->type = KI_TYPE_FUNC;
    answer->value.ptr = reinterpret_cast<void *>(&DriverCallBack);
  } else {
    return KI_STATUS_FAIL;
  }
  return 0;
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ray_scene::Reset();
    g_sent = &sent_;
    ASSERT_EQ(KiSystemInitialise(), 0u);
    // The engine up to the screen buffers, but for the standard renderer and
    // the ray-trace core, whose stand-ins come after, and the renderers over
    // the core, which a test installs when it wants them.
    KtNat32 count = 0;
    const KtEngineModule *modules = KvEngineModules(&count);
    for (KtNat32 i = 0; i < count; ++i) {
      const KtNat32 id = modules[i].id;
      // the advanced renderer rides the standard one, which a stand-in replaces here
      if (id != KI_MODULE_STANDARD_RENDERER && id != KI_MODULE_ADVANCED_RENDERER && id != KI_MODULE_RAY_CORE &&
          id != KI_MODULE_RAY_SHADOWS && id != KI_MODULE_FULL_TRACER) {
        ASSERT_EQ(KiInstallModule(modules[i].entry), 0u) << modules[i].entry_name;
      }
      if (modules[i].id == KI_MODULE_SCREEN_BUFFER) break;
    }
    Renderer::Reset();
    Core::Reset();
    auto &c = Renderer::Record().controls;
    c[KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING] = Word(KI_TYPE_NAT32, 1);
    c[KI_CONTROL_SCAN_LINE_OUTPUT] = Word(KI_TYPE_ENUM, KI_SCAN_LINE_PIXEL_RGB_NAT8);
    c[KI_CONTROL_STANDARD_RENDERER_MEMORY] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, memory_record_);
    Core::Record().controls[KI_CONTROL_RAY_CORE_COUNTDOWN_START] = Word(KI_TYPE_NAT32, 0);
    Core::Record().controls[KI_CONTROL_RAY_CORE_COUNTDOWN_PERIOD] = Word(KI_TYPE_NAT32, 1);
    ASSERT_EQ(KiInstallModule(Renderer::Entry), 0u);
    ASSERT_EQ(KiInstallModule(Core::Entry), 0u);
    InstallModules();
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    driver_ = KiDriverCreate(DriverEntry);
    ASSERT_NE(driver_, nullptr);
    ASSERT_EQ(KiDriverSet(driver_), 0u);
    KtData off = Word(KI_TYPE_BOOLEAN, KI_FALSE);
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, &off), 0u);
    Threads(-2);
  }
  void TearDown() override {
    KvSystemSetGlobalStatus(0);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
    g_sent = nullptr;
  }
  // Modules a test wants besides these, installed before the start.
  virtual void InstallModules() {}
  static void Threads(KtInt32 n) {
    KtData d = Word(KI_TYPE_INT32, static_cast<KtNat32>(n));
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &d), 0u);
  }
  // Farms every render on that many workers in stripes of that many rows,
  // however small the stripes.
  static void Farm(KtInt32 workers, KtNat32 stripe) {
    Threads(workers);
    Set(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, KI_TYPE_NAT32, stripe);
    Set(KI_CONTROL_MULTI_THREAD_MIN_STRIPE, KI_TYPE_NAT32, 1);
  }
  static void Set(KtNat32 id, KtNat32 type, KtNat32 value) {
    KtData d = Word(type, value);
    ASSERT_EQ(KiControlSet(id, &d), 0u);
  }
  static void Oversampling(KtNat32 s) {
    Renderer::Record().controls[KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING] = Word(KI_TYPE_NAT32, s);
  }
  static void Resolution(KtNat32 w, KtNat32 h) { ASSERT_EQ(KiViewSetResolution(nullptr, w, h, 1.0), 0u); }
  void Clear() {
    sent_.events.clear();
    sent_.nat8.clear();
    sent_.floats.clear();
    sent_.rays_at_row.clear();
    fake_ray_scene::g_rays = 0;
    fake_ray_scene::g_checks = 0;
  }
  static KtStatus Preview() { return KvRayTraceExecuteMultiThread(2, kv_rt_execute_preview); }

  Sent sent_;
  KtInt32 memory_record_[4] = {0, 0, 0, 0};
  KtDriver driver_ = nullptr;
};

}  // namespace frame_test

#endif
