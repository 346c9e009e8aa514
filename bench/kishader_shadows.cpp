// Shadow maps: a 4 x 4 percentage-closer lookup against a hand 16-tap
// loop over the same depth block at the same points, in shading order
// (target at most 1.5); an omni map of a
// 10^4-triangle scene at 1024 against six depth renders of the same views
// alone, rows collected by a plain hook (target at most 1.2); the depth
// block's bytes before and after cropping. Prints the ratios (our time
// over the peer's).
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/shading_shadows.h"
#include "ki/standard_renderer_ids.h"
#include "scanline_scene.h"

namespace {

constexpr KtInt32 kRes = 512;
constexpr int kLookups = 1 << 20;

// A hemisphere of rings x segments quads (two triangles each) around the
// origin, below it: the upper faces of an omni map there see nothing.
bool Hemisphere(float radius, int rings, int segments) {
  std::vector<float> xyz;
  const double pi = std::acos(-1.0);
  auto at = [&](int j, int i) {
    const double a = 0.5 * pi + 0.5 * pi * j / rings, b = 2 * pi * i / segments;
    return std::array<float, 3>{float(radius * std::sin(a) * std::cos(b)), float(radius * std::sin(a) * std::sin(b)),
                                float(radius * std::cos(a))};
  };
  for (int j = 0; j < rings; ++j)
    for (int i = 0; i < segments; ++i) {
      const auto p = at(j, i), q = at(j + 1, i), r = at(j + 1, i + 1), s = at(j, i + 1);
      for (const auto &c : {p, q, r, p, r, s}) xyz.insert(xyz.end(), c.begin(), c.end());
    }
  return scanline_bench::EngineScene(xyz);
}

std::vector<KtFloat> g_face;
size_t g_rows = 0;
KtStatus Collect(KtNat32, const KtFloat *depths) noexcept {
  std::memcpy(&g_face[(g_rows++ % 1024) * 1024], depths, 1024 * sizeof(KtFloat));
  return 0;
}

}  // namespace

int main() {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  scanline_bench::Picture picture;
  if (!picture.ok) return 1;

  // ---- 4 x 4 lookups over one block ----
  std::vector<KtFloat> block(size_t(kRes) * kRes);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> depth(1, 3), at(0.05f, 0.95f);
  for (KtFloat &d : block) d = depth(random);
  KtShadowMap map{};
  map.kind = KI_SHADOW_MAP_SPOT;
  map.valid = 1;
  map.resolution = map.requested_resolution = kRes;
  map.regions[0] = {block.data(), 0, kRes - 1, 0, kRes - 1};
  KiLightShadowMapSetSampling(&map, 0, 4, 1, 0);
  // Points in shading order: along rows of a picture whose pixels fall a
  // cell or so apart on the map, as neighbouring shading points do.
  std::vector<std::array<double, 2>> points(4096);
  for (size_t i = 0; i < points.size(); ++i)
    points[i] = {0.05 + 0.9 * double(i % 256) / 256 + 0.001 * at(random), 0.3 + 0.4 * double(i / 256) / 16};
  double sum_ours = 0, sum_hand = 0;
  const double ours = scanline_bench::median_seconds([&] {
    for (int k = 0; k < kLookups; ++k) {
      const auto &p = points[size_t(k) & 4095];
      sum_ours += KiLightSampleShadow(p[0], p[1], 2.0, &map, &map.regions[0]);
    }
  });
  const double hand = scanline_bench::median_seconds([&] {
    for (int k = 0; k < kLookups; ++k) {
      const auto &p = points[size_t(k) & 4095];
      const int x = int(p[0] * kRes) - 2, y = int(p[1] * kRes) - 2;
      int hits = 0;
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) hits += 2.0 > block[size_t(y + j) * kRes + size_t(x + i)];
      sum_hand += 1.0 - hits / 16.0;
    }
  });
  std::printf("kishader.shadows.pcf 4x4: velum %.1f ns, hand 16-tap loop %.1f ns, ratio %.2f (target <= 1.5) "
              "[lit %.3f / %.3f]\n",
              1e9 * ours / kLookups, 1e9 * hand / kLookups, ours / hand, sum_ours / (5.0 * kLookups),
              sum_hand / (5.0 * kLookups));

  // ---- an omni map against six depth renders ----
  if (!Hemisphere(5, 50, 100)) return 1;  // 10^4 triangles
  const KtFloat light[3] = {0, 0, 0};
  KtShadowMap *omni = nullptr;
  KtStatus status = 0;
  size_t kept = 0;
  const double map_time = scanline_bench::median_seconds([&] {
    KiLightShadowMapDestroy(omni);
    omni = nullptr;
    status |= KiLightOmniShadowMapCreate(1024, light, &omni);
  });
  if (status || !omni) {
    std::printf("kishader.shadows: the omni map failed with 0x%08x\n", unsigned(status));
    return 1;
  }
  for (const KiShadowMapRegion &r : omni->regions)
    if (r.last_column || r.last_row)
      kept += size_t(r.last_column - r.first_column + 1) * size_t(r.last_row - r.first_row + 1) * sizeof(KtFloat);
  KiLightShadowMapDestroy(omni);
  g_face.assign(size_t(1024) * 1024, 0);
  const double renders = scanline_bench::median_seconds([&] {
    KiViewPush();
    KiViewSetResolution(KiViewGet(), 1024, 1024, 1.0);
    KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, reinterpret_cast<void *>(&Collect));
    const KtFloat directions[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const KtFloat ups[6][3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}};
    for (int f = 0; f < 6; ++f) {
      KiViewSetPinhole(KiViewGet(), light, directions[f], ups[f], KI_VIEW_PROJECTION_PERSPECTIVE, 90.0);
      KiViewAutoClipping(KiViewGet());
      status |= KiExecute(KI_EXECUTE_ADVANCED_SHADOW_MAP);
    }
    KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, nullptr);
    KiViewPop();
  });
  if (status) {
    std::printf("kishader.shadows: a depth render failed with 0x%08x\n", unsigned(status));
    return 1;
  }
  std::printf("kishader.shadows.omni 1024, 10000 triangles: velum map %.1f ms, six depth renders %.1f ms, "
              "ratio %.2f (target <= 1.2)\n",
              1e3 * map_time, 1e3 * renders, map_time / renders);
  const size_t whole = size_t(1024) * 1024 * 6 * sizeof(KtFloat);
  std::printf("kishader.shadows.crop omni 1024 over a hemisphere: depth block %.1f MB before cropping, %.1f MB after "
              "(%.0f %%)\n",
              whole / 1048576.0, kept / 1048576.0, 100.0 * double(kept) / double(whole));
  return 0;
}
