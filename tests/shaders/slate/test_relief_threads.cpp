// Eight render threads evaluate the relief of one instance of each relief
// displacement at once, on the records the instances' uniforms filled;
// each gets what one thread got (TSan checks that the reliefs only read
// their records and the noise tables). The shading entries add only the
// core's normal, which reads the render thread's own globals block: a
// block the render farm gives its workers, not reachable from a bare
// test thread, so the normals are checked on the main thread elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ki/thread.h"
#include "shaders/slate/relief_test.h"

namespace {

class ReliefThreads : public relief_test::ReliefTest {};

TEST_F(ReliefThreads, EightWorkersEvaluateOneOfEach) {
  struct Relief {
    const char *name;
    KtNat32 slot;
    KtHeight2D st;
    KtHeight3D p;
  } reliefs[] = {{"wrapped knurl", 0, knurl_st_func, nullptr},   {"rough", 1, nullptr, rough_P_func},
                 {"wrapped rough", 0, rough_st_func, nullptr},   {"wrapped tread plate", 0, tread_st_func, nullptr},
                 {"cubes", 1, nullptr, cubes_P_func},             {"wrapped roof tiles", 0, roof_tiles_st_func, nullptr}};
  std::vector<void *> records;
  for (const Relief &r : reliefs) {
    KtShader s = Make(KI_SHADER_CLASS_DISPLACEMENT, r.name);
    ASSERT_NE(s, nullptr) << r.name;
    SetFloat(s, "scale", 0.37f);
    records.push_back(Record(s, r.slot));
    ASSERT_NE(records.back(), nullptr) << r.name;
  }
  constexpr int kPoints = 2000;
  auto height = [&](size_t k, int i) {
    const KtFloat p[3] = {0.0031f * i - 2, 1.3f - 0.0017f * i, 0.002f * i};
    return reliefs[k].st ? reliefs[k].st(p[0], p[1], records[k]) : reliefs[k].p(p, records[k]);
  };
  std::vector<KtFloat> expected;
  for (int i = 0; i < kPoints; ++i)
    for (size_t k = 0; k < std::size(reliefs); ++k) expected.push_back(height(k, i));
  std::atomic<int> bad{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&] {
      KiThreadStarting();
      size_t n = 0;
      for (int i = 0; i < kPoints; ++i)
        for (size_t k = 0; k < std::size(reliefs); ++k) bad += height(k, i) != expected[n++];
      KiThreadStopping();
    });
  for (auto &w : workers) w.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
