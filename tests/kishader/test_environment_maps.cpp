// Environment maps: the faces cut from crosses and strips against the
// layout table, the border exchange against the cube's geometry, the
// layout detection on generated images, the creators' resolutions and
// placements, the global map across threads, and lookups of maps whose
// texels encode their own direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <functional>
#include <utility>
#include <vector>

#include "kishader/environment/environment_map.h"
#include "kishader/environment_fixture.h"
#include "kishader/shading_fixture.h"
#include "kishader/shading_private.h"
#include "ki/shading_antialias.h"
#include "ki/geometry.h"
#include "ki/view.h"
#include "render/scanline/scene_fixture.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/data.h"
#include "ki/engine_modules.h"
#include "ki/exr_driver.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/png_driver.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/thread.h"
#include "support/diagnostics_support.h"
#include "support/files_support.h"
#include "support/float_image_support.h"

namespace {

using namespace environment_test;

KtImage *Flat(KtNat32 w, KtNat32 h, KtNat8 v = 40, const char *name = nullptr) {
  return FilledImage(w, h, 24, v, name);
}

void FacePixel(const KtImage *im, KtNat32 x, KtNat32 y, KtNat8 out[3]) {
  const auto *p = static_cast<const KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + size_t(x) * (im->Depth / 8);
  std::memcpy(out, p, 3);
}

// Every face pixel shows the block pixel the layout table names: cells
// (column, row) in units of n and the turns, written here from the table.
TEST_F(EnvironmentMapTest, CrossesAndStripsCutIntoTheTablesFaces) {
  struct Layout {
    KtInt32 code;
    KtNat32 w, h;  // in units of n
    int cells[6][3];  // column, row, turn: 0 none, 1 by 180, 2 clockwise, 3 counter-clockwise
  };
  const Layout layouts[] = {
      {KI_ENVIRONMENT_LAYOUT_VERTICAL_CROSS, 3, 4, {{1, 1, 0}, {1, 3, 1}, {0, 1, 0}, {2, 1, 0}, {1, 0, 0}, {1, 2, 0}}},
      {KI_ENVIRONMENT_LAYOUT_HORIZONTAL_CROSS, 4, 3, {{1, 1, 0}, {3, 1, 0}, {0, 1, 0}, {2, 1, 0}, {1, 0, 0}, {1, 2, 0}}},
      {KI_ENVIRONMENT_LAYOUT_VERTICAL_STRIP, 1, 6, {{0, 0, 0}, {0, 1, 0}, {0, 5, 0}, {0, 4, 0}, {0, 2, 2}, {0, 3, 3}}},
  };
  constexpr KtNat32 n = 5;
  for (const Layout &l : layouts) {
    KtImage *im = MakeImage(l.w * n, l.h * n, 24, [](KtNat32 x, KtNat32 y, KtNat8 rgb[3]) {
      rgb[0] = KtNat8(x), rgb[1] = KtNat8(y), rgb[2] = 7;
    });
    KtImage *faces[6];
    ASSERT_EQ(kv_si_cut_cube_faces(im, l.code, faces, 0), 0u) << l.code;
    for (int f = 0; f < 6; ++f) {
      ASSERT_EQ(faces[f]->Width, n);
      ASSERT_EQ(faces[f]->Depth, 24u);
      for (KtNat32 r = 0; r < n; ++r)
        for (KtNat32 c = 0; c < n; ++c) {
          KtNat32 br = r, bc = c;
          if (l.cells[f][2] == 1) br = n - 1 - r, bc = n - 1 - c;
          if (l.cells[f][2] == 2) br = n - 1 - c, bc = r;
          if (l.cells[f][2] == 3) br = c, bc = n - 1 - r;
          KtNat8 p[3];
          FacePixel(faces[f], c, r, p);
          EXPECT_EQ(p[0], l.cells[f][0] * n + bc) << "layout " << l.code << " face " << f;
          EXPECT_EQ(p[1], l.cells[f][1] * n + br) << "layout " << l.code << " face " << f;
        }
      KiImageDestroy(faces[f]);
    }
    KiImageDestroy(im);
  }
}

TEST_F(EnvironmentMapTest, CrossProportionsFollowIntegerDivision) {
  struct Case {
    KtNat32 w, h;
    bool accepted;
  };
  for (const Case &c : {Case{12, 16 + 3, true}, Case{13, 16, true}, Case{12, 20, false}, Case{2, 3, false}}) {
    KtImage *im = Flat(c.w, c.h);
    KtImage *faces[6];
    const KtStatus s = kv_si_cut_cube_faces(im, KI_ENVIRONMENT_LAYOUT_VERTICAL_CROSS, faces, 1);
    EXPECT_EQ(!KI_FAILED(s), c.accepted) << c.w << " x " << c.h;
    if (!KI_FAILED(s)) {
      EXPECT_EQ(faces[0]->Width, 4u);
      EXPECT_EQ(faces[0]->Depth, 32u) << "with alpha";
      KtNat8 alpha = static_cast<KtNat8 *>(faces[0]->Data)[3];
      EXPECT_EQ(alpha, 255);
      for (KtImage *f : faces) KiImageDestroy(f);
    } else {
      for (KtImage *f : faces) EXPECT_EQ(f, nullptr);
    }
    KiImageDestroy(im);
  }
  KtImage *faces[6];
  EXPECT_EQ(kv_si_cut_cube_faces(nullptr, KI_ENVIRONMENT_LAYOUT_VERTICAL_CROSS, faces, 0), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(EnvironmentMapTest, DirectionsFindTheFaceTheyMeet) {
  // Directions through texel centres of each face come back to that texel.
  for (int f = 0; f < 6; ++f)
    for (double u : {0.05, 0.3, 0.5, 0.81, 0.97})
      for (double v : {0.02, 0.4, 0.66, 0.99}) {
        KtFloat d[3], uu, vv;
        FacePoint(f, u, v, d);
        ASSERT_EQ(kv_si_direction_face(d), f) << u << ", " << v;
        kv_si_face_uv(f, d, &uu, &vv);
        EXPECT_NEAR(uu, u, 1e-6) << "face " << f;
        EXPECT_NEAR(vv, v, 1e-6) << "face " << f;
        for (KtFloat &c : d) c *= 3.5f;  // any length
        kv_si_cube_point_uv(f, d, &uu, &vv);  // not on the cube any more
        kv_si_face_uv(f, d, &uu, &vv);
        EXPECT_NEAR(uu, u, 1e-6);
      }
  // Ties go to x before y before z.
  const KtFloat tie[3] = {1, 1, 1};
  EXPECT_EQ(kv_si_direction_face(tie), 0);
  const KtFloat down[3] = {0, 0, -2};
  EXPECT_EQ(kv_si_direction_face(down), 5);
}

// Each border texel of a bordered level holds the neighbouring face's inner
// texel that lies beyond that edge on the cube; corners are the integer
// mean of their two border neighbours.
TEST_F(EnvironmentMapTest, BordersAreTheNeighbouringFacesTexels) {
  constexpr KtNat32 n = 4, s = n + 2;
  std::vector<KtNat8> blocks[6];
  KvSiBorderedLevel level{{}, n, 3, false};
  for (int f = 0; f < 6; ++f) {
    blocks[f].assign(s * s * 3, 0);
    for (KtNat32 y = 1; y <= n; ++y)
      for (KtNat32 x = 1; x <= n; ++x) {
        KtNat8 *p = &blocks[f][(y * s + x) * 3];
        p[0] = KtNat8(f * 10), p[1] = KtNat8(x * 20), p[2] = KtNat8(y * 20);
      }
    level.texels[f] = blocks[f].data();
  }
  kv_si_exchange_cube_borders(&level);
  for (int f = 0; f < 6; ++f)
    for (KtNat32 y = 0; y < s; ++y)
      for (KtNat32 x = 0; x < s; ++x) {
        const bool xb = x == 0 || x == s - 1, yb = y == 0 || y == s - 1;
        if (xb == yb) continue;  // inner texels and corners
        KtFloat d[3], u, v;
        FacePoint(f, (double(x) - 0.5) / n, (double(y) - 0.5) / n, d);
        const int g = kv_si_direction_face(d);
        ASSERT_NE(g, f);
        kv_si_face_uv(g, d, &u, &v);
        const KtNat8 *p = &blocks[f][(y * s + x) * 3];
        EXPECT_EQ(p[0], g * 10) << "face " << f << " border " << x << ", " << y;
        EXPECT_EQ(p[1], (1 + KtNat32(u * n)) * 20) << "face " << f << " border " << x << ", " << y;
        EXPECT_EQ(p[2], (1 + KtNat32(v * n)) * 20) << "face " << f << " border " << x << ", " << y;
      }
  for (int f = 0; f < 6; ++f) {
    auto at = [&](KtNat32 x, KtNat32 y, int k) { return KtNat32(blocks[f][(y * s + x) * 3 + k]); };
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(at(0, 0, k), (at(1, 0, k) + at(0, 1, k)) >> 1);
      EXPECT_EQ(at(s - 1, s - 1, k), (at(s - 1, s - 2, k) + at(s - 2, s - 1, k)) >> 1);
    }
  }
}

TEST_F(EnvironmentMapTest, FloatBordersTakeTheHalfSumAtCorners) {
  constexpr KtNat32 n = 2, s = n + 2;
  std::vector<KtFloat> blocks[6];
  KvSiBorderedLevel level{{}, n, 3, true};
  for (int f = 0; f < 6; ++f) {
    blocks[f].assign(s * s * 3, 0.0f);
    for (KtNat32 i = 0; i < s * s * 3; ++i) blocks[f][i] = KtFloat(f) + 0.25f * KtFloat(i % 3);
    level.texels[f] = blocks[f].data();
  }
  kv_si_exchange_cube_borders(&level);
  // +y's right border is +x's left inner column: +x's values.
  EXPECT_FLOAT_EQ(blocks[2][(1 * s + 3) * 3 + 1], 0.25f);
  EXPECT_FLOAT_EQ(blocks[2][(0 * s + 0) * 3], 0.5f * (blocks[2][(0 * s + 1) * 3] + blocks[2][(1 * s + 0) * 3]));
}

TEST(EnvironmentLevelTest, LevelIsTheLogOfQuarterTurnsPerSpread) {
  const KtFloat q = KtFloat(kPi / 2);
  EXPECT_EQ(kv_si_environment_level(q), 0.0f);
  EXPECT_EQ(kv_si_environment_level(4.0f), 0.0f);
  EXPECT_NEAR(kv_si_environment_level(q / 8), 3.0f, 1e-5);
  EXPECT_NEAR(kv_si_environment_level(q / 512), 9.0f, 1e-5);
  EXPECT_NEAR(kv_si_environment_level(q / std::sqrt(8.0f) / 4), 3.5f, 1e-5);
  EXPECT_EQ(kv_si_environment_level(0.0f), 0.0f);
}

// ---- detection

KtImage *Noise(KtNat32 w, KtNat32 h, KtNat32 depth = 24) {
  return MakeImage(w, h, depth, [](KtNat32 x, KtNat32 y, KtNat8 rgb[3]) {
    const KtNat32 k = (x * 2654435761u) ^ (y * 40503u + 977u);
    rgb[0] = KtNat8(k >> 3), rgb[1] = KtNat8(k >> 11), rgb[2] = KtNat8(k >> 19);
  });
}

// A cross of faces n: unused cells the top-left colour except a fraction of their pixels.
KtImage *Cross(KtNat32 n, bool vertical, double deviating, KtNat32 depth = 24) {
  const KtNat32 w = vertical ? 3 * n : 4 * n, h = vertical ? 4 * n : 3 * n;
  return MakeImage(w, h, depth, [=](KtNat32 x, KtNat32 y, KtNat8 rgb[3]) {
    const KtNat32 cx = x / n, cy = y / n;
    const bool used = vertical ? cx == 1 || cy == 1 : cy == 1 || cx == 1;
    const bool dev = (x % n) + (y % n) * n < KtNat32(deviating * n * n);
    rgb[0] = rgb[1] = rgb[2] = used || (dev && !(x == 0 && y == 0)) ? KtNat8(100 + (x + y) % 50) : 9;
  });
}

TEST_F(EnvironmentMapTest, DetectionFollowsProportionsAndUnusedCells) {
  struct Case {
    const char *what;
    KtImage *image;
    KtInt32 expected;
  };
  KtImage *angular = MakeImage(64, 64, 24, [](KtNat32 x, KtNat32 y, KtNat8 rgb[3]) {
    const double dx = x - 32.0, dy = y - 32.0;
    rgb[0] = rgb[1] = rgb[2] = dx * dx + dy * dy < 31.0 * 31.0 ? KtNat8(60 + (x * 7 + y * 13) % 120) : 0;
  });
  const Case cases[] = {
      {"vertical cross", Cross(16, true, 0.0), KI_ENVIRONMENT_LAYOUT_VERTICAL_CROSS},
      {"vertical cross, 19 % off", Cross(20, true, 0.19), KI_ENVIRONMENT_LAYOUT_VERTICAL_CROSS},
      {"vertical cross, 21 % off", Cross(20, true, 0.21), KI_ENVIRONMENT_LAYOUT_LATITUDE_LONGITUDE},
      {"horizontal cross", Cross(16, false, 0.0), KI_ENVIRONMENT_LAYOUT_HORIZONTAL_CROSS},
      {"angular", angular, KI_ENVIRONMENT_LAYOUT_ANGULAR},
      {"square noise", Noise(64, 64), KI_ENVIRONMENT_LAYOUT_LATITUDE_LONGITUDE},
      {"strip", Noise(60, 360), KI_ENVIRONMENT_LAYOUT_VERTICAL_STRIP},
      {"latitude-longitude", Noise(120, 60), KI_ENVIRONMENT_LAYOUT_LATITUDE_LONGITUDE},
      {"2 x 3", Flat(2, 3), KI_ENVIRONMENT_LAYOUT_LATITUDE_LONGITUDE},
      {"8-bit cross", Cross(8, true, 0.0, 8), KI_ENVIRONMENT_LAYOUT_VERTICAL_CROSS},
  };
  for (const Case &c : cases) {
    ASSERT_NE(c.image, nullptr) << c.what;
    EXPECT_EQ(KiEnvironmentDetectMapType(c.image), c.expected) << c.what;
    KiImageDestroy(c.image);
  }
  EXPECT_EQ(KiEnvironmentDetectMapType(nullptr), KI_ENVIRONMENT_LAYOUT_UNKNOWN);
  KtImage *im = Noise(64, 64);
  KtData v{};
  v.type = KI_TYPE_INT32, v.value.i32 = KI_ENVIRONMENT_LAYOUT_SPHERE;
  ASSERT_EQ(KiImageSetAttribute(im, "EnvironmentLayout", &v), 0u);
  EXPECT_EQ(KiEnvironmentDetectMapType(im), KI_ENVIRONMENT_LAYOUT_SPHERE) << "the attribute decides";
  v.value.i32 = KI_ENVIRONMENT_LAYOUT_DETECT;
  ASSERT_EQ(KiImageSetAttribute(im, "EnvironmentLayout", &v), 0u);
  KtImage *one[1] = {im};
  EXPECT_EQ(KiEnvironmentCreate(one, KI_ENVIRONMENT_LAYOUT_DETECT), nullptr) << "detected once only";
  KiImageDestroy(im);
}

// 6,000 pixels wide: 24 million unused pixels, all differing. Counting
// differing x 100 in 32 bits would wrap and call this a cross.
TEST_F(EnvironmentMapTest, DetectionCountsWideCrossesExactly) {
  KtImage *im = FilledImage(6000, 8000, 8, 200);
  ASSERT_NE(im, nullptr);
  static_cast<KtNat8 *>(im->Data)[0] = 0;
  EXPECT_EQ(KiEnvironmentDetectMapType(im), KI_ENVIRONMENT_LAYOUT_LATITUDE_LONGITUDE);
  KiImageDestroy(im);
}

// ---- creators

TEST_F(EnvironmentMapTest, CubeFacesShareTheLargestResolution) {
  KtImage *faces[6];
  for (KtImage *&f : faces) f = Flat(100, 100);
  KtEnvironment e = KiEnvironmentCreateCube(faces);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(KvEnvironmentMapGetType(e), KI_ENVIRONMENT_TYPE_CUBE);
  EXPECT_EQ(e->resolution, 128);
  EXPECT_FLOAT_EQ(e->minimum_spread, KtFloat(kPi / 2 / 128));
  EXPECT_FLOAT_EQ(e->cached_spread, KtFloat(kPi / 2));
  EXPECT_EQ(KvEnvironmentMapGetKind(e), 1);
  EXPECT_EQ(KiEnvironmentDestroy(e), 0u);
  KiImageDestroy(faces[3]);
  faces[3] = Flat(200, 200);
  e = KiEnvironmentCreateCube(faces);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->resolution, 256);
  EXPECT_EQ(KiEnvironmentDestroy(e), 0u);
  KtImage *missing = faces[5];
  faces[5] = nullptr;
  EXPECT_EQ(KiEnvironmentCreateCube(faces), nullptr);
  faces[5] = missing;
  for (KtImage *f : faces) KiImageDestroy(f);
}

TEST_F(EnvironmentMapTest, FixedMapsArePlacedAndClamped) {
  KtImage *im = Flat(24, 32);
  const KtFloat centre[3] = {1, 2, 3};
  KtEnvironment box = KiEnvironmentCreateFixedCross(im, centre, 0.0);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->size, 1e-6);
  EXPECT_EQ(box->inverse_size, 1000000.0f);
  EXPECT_EQ(KvEnvironmentMapGetKind(box), 0);
  KtEnvironment wide = KiEnvironmentCreateFixedCross(im, centre, 4.0);
  ASSERT_NE(wide, nullptr);
  const KtFloat bounds[6] = {-1, 3, 0, 4, 1, 5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(wide->bounds[i], bounds[i]);
  KtFloat c[3];
  EXPECT_EQ(KvEnvironmentMapGetCentre(wide, c), 0u);
  EXPECT_EQ(c[2], 3.0f);
  EXPECT_EQ(KvEnvironmentMapGetCentre(nullptr, c), KI_STATUS_UNKNOWN_ID);
  KtEnvironment dome = KiEnvironmentCreateFixedHemisphereLatitudeLongitude(im, centre, 10, 1.2);
  ASSERT_NE(dome, nullptr);
  EXPECT_EQ(KvEnvironmentMapGetHorizonPosition(dome), 0.999);
  EXPECT_EQ(KvEnvironmentMapGetKind(dome), 2);
  EXPECT_EQ(dome->resolution, 32) << "the larger image side";
  EXPECT_LT(KiEnvironmentTimestampGet(box), KiEnvironmentTimestampGet(wide));
  EXPECT_LT(KiEnvironmentTimestampGet(wide), KiEnvironmentTimestampGet(dome));
  for (KtEnvironment e : {box, wide, dome}) EXPECT_EQ(KiEnvironmentDestroy(e), 0u);
  KiImageDestroy(im);
}

TEST_F(EnvironmentMapTest, UnusableImagesAreNamedAndGiveNoMap) {
  velum_test::DiagnosticRecorder recorder;
  KtImage *odd = Flat(10, 10, 5, "odd.png");
  EXPECT_EQ(KiEnvironmentCreateCross(odd), nullptr);
  EXPECT_EQ(KiEnvironmentCreateAngular(nullptr), nullptr);
  const auto warnings = recorder.With(1394);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].Text(0), "odd.png");
  EXPECT_EQ(warnings[1].Text(0), "?");
  KtImage *faces[6];
  EXPECT_EQ(KvImageToCubeMapImages(odd, faces, 0), KI_STATUS_NOT_SUPPORTED & ~KI_STATUS_WARNING) << "not a cube layout";
  for (KtImage *f : faces) EXPECT_EQ(f, nullptr);
  KiImageDestroy(odd);
  KtImage *one[1] = {nullptr};
  EXPECT_EQ(KiEnvironmentCreate(one, 99), nullptr);
}

// ---- the global map

TEST_F(EnvironmentMapTest, DestroyingTheGlobalMapClearsItEverywhere) {
  KtEnvironment e = KvEnvironmentCreate();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(KvEnvironmentMapGetType(e), 0);
  ASSERT_EQ(KiEnvironmentSet(e), 0u);
  struct Seen {
    std::atomic<int> step{0};
    KtEnvironment before = nullptr, after = reinterpret_cast<KtEnvironment>(1);
  } seen;
  auto reader = [](void *a) -> void * {
    auto *s = static_cast<Seen *>(a);
    KiContextCopy();
    KiShadingInitialiseThread();
    s->before = KiEnvironmentGet();
    s->step = 1;
    while (s->step.load() != 2) {
    }
    s->after = KiEnvironmentGet();
    KiShadingTerminateThread();
    KiContextDestroy();
    return nullptr;
  };
  KtThread t = KiThreadCreate(reader, &seen, nullptr);
  ASSERT_NE(t, nullptr);
  while (seen.step.load() != 1) {
  }
  EXPECT_EQ(KiEnvironmentDestroy(e), 0u);
  seen.step = 2;
  KtStatus out = 0;
  EXPECT_EQ(KiThreadJoin(t, &out), 0u);
  EXPECT_EQ(seen.before, e);
  EXPECT_EQ(seen.after, nullptr) << "the render thread's state sees the same global map";
  EXPECT_EQ(KiEnvironmentGet(), nullptr);
}

TEST_F(EnvironmentMapTest, TheGlobalMapOutlivesAnImageBeingRendered) {
  KtEnvironment e = KvEnvironmentCreate();
  ASSERT_EQ(KiEnvironmentSet(e), 0u);
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  EXPECT_EQ(KiEnvironmentDestroy(e), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiEnvironmentGet(), e);
  KtEnvironment other = KvEnvironmentCreate();
  EXPECT_EQ(KiEnvironmentDestroy(other), 0u) << "only the global map is held";
  EXPECT_EQ(KiShadingTerminateImage(), 0u);
  EXPECT_EQ(KiEnvironmentDestroy(e), 0u);
  EXPECT_EQ(KiEnvironmentGet(), nullptr);
  EXPECT_EQ(KiEnvironmentDestroy(nullptr), 0u);
}

// ---- lookups

using Direction = std::function<void(double u, double v, double d[3])>;

KtNat8 Encode(double c) { return KtNat8(std::lround(127.5 + 127.0 * c)); }

// A face image whose texel centres hold their own unit direction.
KtImage *Encoding(KtNat32 w, KtNat32 h, const Direction &dir) {
  return MakeImage(w, h, 24, [&](KtNat32 x, KtNat32 y, KtNat8 rgb[3]) {
    double d[3];
    dir((x + 0.5) / w, (y + 0.5) / h, d);
    const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; ++k) rgb[k] = Encode(d[k] / l);
  });
}

// The angle between the asked direction and the one the colour encodes.
double Error(const KtFloat colour[3], const double d[3]) {
  double e[3], l = 0, dl = 0, dot = 0;
  for (int k = 0; k < 3; ++k) e[k] = (colour[k] * 255.0 - 127.5) / 127.0, l += e[k] * e[k], dl += d[k] * d[k];
  for (int k = 0; k < 3; ++k) dot += e[k] * d[k];
  return std::acos(std::clamp(dot / std::sqrt(l * dl), -1.0, 1.0));
}

std::vector<std::array<double, 3>> Directions() {
  std::vector<std::array<double, 3>> v;
  KtNat32 k = 12345;
  auto next = [&] { return (k = k * 1103515245u + 12345u, double(k >> 8) / double(1u << 24)) * 2 - 1; };
  while (v.size() < 400) {
    std::array<double, 3> d = {next(), next(), next()};
    const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (l > 0.1 && l < 1) v.push_back({d[0] / l, d[1] / l, d[2] / l});
  }
  return v;
}

void ExpectEncodes(KtEnvironment e, double texel, const char *what) {
  double worst = 0;
  for (const auto &d : Directions()) {
    const KtFloat dir[3] = {KtFloat(d[0]), KtFloat(d[1]), KtFloat(d[2])};
    KtFloat colour[3] = {-1, -1, -1};
    KiEnvironmentSample(colour, e, nullptr, dir, 0.0);
    worst = std::max(worst, Error(colour, d.data()));
  }
  // bilinear reads within a texel and a half of the centre; 8-bit directions add 1/127
  EXPECT_LT(worst, 1.5 * texel + 2.0 / 127) << what;
}

// Six n x n cube faces whose texels hold their own direction.
void EncodingFaces(KtNat32 n, KtImage *faces[6]) {
  for (int f = 0; f < 6; ++f)
    faces[f] = Encoding(n, n, [f](double u, double v, double d[3]) {
      KtFloat p[3];
      FacePoint(f, u, v, p);
      for (int k = 0; k < 3; ++k) d[k] = p[k];
    });
}

// A latitude-longitude map of w x h texels holding their own direction;
// the image is the caller's.
KtEnvironment EncodingLatLong(KtNat32 w, KtNat32 h, KtImage **image) {
  *image = Encoding(w, h, [](double u, double v, double d[3]) {
    const double lat = (1 - v) * kPi - kPi / 2, lon = (1 - u) * 2 * kPi - kPi;
    d[0] = std::cos(lat) * std::cos(lon), d[1] = std::cos(lat) * std::sin(lon), d[2] = std::sin(lat);
  });
  return KiEnvironmentCreateLatitudeLongitude(*image);
}

TEST_F(EnvironmentMapTest, LookupsReturnTheAskedDirection) {
  constexpr KtNat32 n = 64;
  KtImage *faces[6];
  EncodingFaces(n, faces);
  KtEnvironment cube = KiEnvironmentCreateCube(faces);
  ASSERT_NE(cube, nullptr);
  ExpectEncodes(cube, kPi / 2 / n, "cube");
  for (KtImage *f : faces) KiImageDestroy(f);

  constexpr KtNat32 H = 128;
  KtImage *ll = nullptr;
  KtEnvironment lat_long = EncodingLatLong(2 * H, H, &ll);
  ASSERT_NE(lat_long, nullptr);
  ExpectEncodes(lat_long, kPi / H, "latitude-longitude");

  KtImage *probe = Encoding(128, 128, [](double u, double v, double d[3]) {
    const double a = 0.5 - u, b = 0.5 - v, s = std::sqrt(a * a + b * b);  // y r, z r
    const double theta = std::min(s, 0.5) * 2 * kPi;  // r s = acos(x) / (2 pi)
    d[0] = std::cos(theta);
    d[1] = s > 0 ? std::sin(theta) * a / s : 0, d[2] = s > 0 ? std::sin(theta) * b / s : 0;
  });
  KtEnvironment angular = KiEnvironmentCreateAngular(probe);
  ASSERT_NE(angular, nullptr);
  // near -x the rim squeezes a whole circle of directions into a texel ring: keep to x > -0.7
  double worst = 0;
  for (const auto &d : Directions()) {
    if (d[0] < -0.7) continue;
    const KtFloat dir[3] = {KtFloat(d[0]), KtFloat(d[1]), KtFloat(d[2])};
    KtFloat colour[3];
    KiEnvironmentSample(colour, angular, nullptr, dir, 0.0);
    worst = std::max(worst, Error(colour, d.data()));
  }
  EXPECT_LT(worst, 1.5 * (2 * kPi / 128) * 1.5 + 2.0 / 127) << "angular";

  ASSERT_EQ(KiEnvironmentSet(lat_long), 0u);
  const double up[3] = {0, 0, 1};
  const KtFloat dir[3] = {0, 0, 1};
  KtFloat colour[3];
  KiEnvironmentSample(colour, nullptr, nullptr, dir, 0.0);
  EXPECT_LT(Error(colour, up), kPi / H * 1.5 + 2.0 / 127) << "a null map is the global one";
  KiSampleGlobalEnvironment(colour, dir, 0.0);
  EXPECT_LT(Error(colour, up), kPi / H * 1.5 + 2.0 / 127);
  for (KtEnvironment e : {cube, lat_long, angular}) EXPECT_EQ(KiEnvironmentDestroy(e), 0u);
  EXPECT_EQ(KiEnvironmentGet(), nullptr);
  KiSampleGlobalEnvironment(colour, dir, 0.0);
  EXPECT_EQ(colour[0] + colour[1] + colour[2], 0.0f) << "no map: black";
  KiImageDestroy(ll);
  KiImageDestroy(probe);
}

TEST_F(EnvironmentMapTest, FixedBoxesAreSeenFromInside) {
  // Faces of one colour each: 10, 20, ... 60.
  KtImage *faces[6];
  for (int f = 0; f < 6; ++f) faces[f] = Flat(8, 8, KtNat8(10 * (f + 1)));
  const KtFloat centre[3] = {10, 0, 0};
  KtEnvironment box = KiEnvironmentCreateFixedCube(faces, centre, 2.0);
  ASSERT_NE(box, nullptr);
  struct Ray {
    KtFloat P[3], D[3];
    int face;  // -1: black
  };
  const Ray rays[] = {
      {{10, 0, 0}, {0, 0, 1}, 4},
      {{10.9f, 0, 0}, {-1, 0, 0}, 1},   // from near +x across the box
      {{10, 0.5f, 0.5f}, {0, 1, 0.2f}, 2},
      {{10, 0, 0.9f}, {0.3f, 0, -1}, 5},
      {{15, 0, 0}, {1, 0, 0}, -1},      // outside, pointing away
      {{10, 5, 0}, {1, 0, 0}, -1},      // outside beside it: no face within the square
  };
  for (const Ray &r : rays) {
    KtFloat colour[3] = {-1, -1, -1};
    KiEnvironmentSample(colour, box, r.P, r.D, 0.0);
    const KtFloat want = r.face < 0 ? 0.0f : KtFloat(10 * (r.face + 1)) / 255.0f;
    EXPECT_NEAR(colour[0], want, 1e-5) << "face " << r.face;
  }
  EXPECT_EQ(KiEnvironmentDestroy(box), 0u);
  for (KtImage *f : faces) KiImageDestroy(f);
}

TEST_F(EnvironmentMapTest, DomesShowTheGroundBelowTheHorizon) {
  // Rows above the horizon (at 0.25) 200, below it 50.
  KtImage *im = MakeImage(64, 64, 24, [](KtNat32, KtNat32 y, KtNat8 rgb[3]) {
    rgb[0] = rgb[1] = rgb[2] = y < 16 ? 200 : 50;
  });
  const KtFloat centre[3] = {0, 0, 0};
  KtEnvironment dome = KiEnvironmentCreateFixedHemisphereLatitudeLongitude(im, centre, 20, 0.25);
  ASSERT_NE(dome, nullptr);
  const KtFloat P[3] = {1, 2, 3};
  const KtFloat sky[3] = {0.2f, 0.1f, 1}, ground[3] = {0.1f, 0.2f, -1};
  KtFloat colour[3];
  KiEnvironmentSample(colour, dome, P, sky, 0.0);
  EXPECT_NEAR(colour[0], 200 / 255.0f, 1e-4);
  KiEnvironmentSample(colour, dome, P, ground, 0.0);
  EXPECT_NEAR(colour[0], 50 / 255.0f, 1e-4);
  const KtFloat below[3] = {0, 0, -3}, away[3] = {0, 0, -1};
  KiEnvironmentSample(colour, dome, below, away, 0.0);
  EXPECT_EQ(colour[0], 0.0f) << "under the ground disc";
  EXPECT_EQ(KiEnvironmentDestroy(dome), 0u);
  KiImageDestroy(im);
}

// A face of 8 x 8 texels in 2 x 2 blocks of 0 and 255 (all six alike).
// Mip-maps: level 2 is a checkerboard of single cells, levels 1 and 0 the
// mean 510 >> 2 = 127, borders included; L = log2((pi/2) / spread) picks
// and blends them, and level 2's cell middles are read exactly. Summed
// areas: the mean over the texel around (u, v) up to the minimum spread,
// else over u, v +- spread / pi, clamped to the face, in whole texels once
// it spans more than four.
TEST_F(EnvironmentMapTest, SpreadsChooseAndBlendTheLevels) {
  auto spread_of = [](double level) { return (kPi / 2) / std::pow(2.0, level); };
  // On +x, (u, v) = (0.5 - y / 2, 0.5 - z / 2): level 2's cells (1, 0) and (0, 0).
  const KtFloat white[3] = {1, 0.25f, 0.75f}, black[3] = {1, 0.75f, 0.75f};
  struct {
    const char *what;
    KtNat32 mode;
    double spread;
    float white, black;
  } cases[] = {
      {"the minimum spread: the finest level", kMipMaps, (kPi / 2) / 8, 1, 0},
      {"narrower still", kMipMaps, (kPi / 2) / 64, 1, 0},
      {"L = 2", kMipMaps, spread_of(2), 1, 0},
      {"L = 1.0004: level 1 alone", kMipMaps, spread_of(1.0004), 127 / 255.0f, 127 / 255.0f},
      {"L = 1.5: levels 1 and 2 equally", kMipMaps, spread_of(1.5), (127 + 255) / 2 / 255.0f, 63.5f / 255},
      {"pi/2: level 0", kMipMaps, kPi / 2, 127 / 255.0f, 127 / 255.0f},
      {"wider: level 0", kMipMaps, 3.0, 127 / 255.0f, 127 / 255.0f},
      {"the minimum spread: one texel", kSummedAreas, (kPi / 2) / 8, 1, 0},
      {"narrower still: one texel", kSummedAreas, (kPi / 2) / 64, 1, 0},
      {"pi/8: a 2 x 2 block", kSummedAreas, kPi / 8, 1, 0},
      {"pi/2: 8 x 6 and 6 x 6 whole texels", kSummedAreas, kPi / 2, 0.5f, 16 / 36.0f},
      {"wider: the whole face", kSummedAreas, 3.0, 0.5f, 0.5f},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    SetAAMode(k.mode);
    KtImage *faces[6];
    for (KtImage *&f : faces)
      f = MakeImage(8, 8, 24, [](KtNat32 x, KtNat32 y, KtNat8 rgb[3]) {
        rgb[0] = rgb[1] = rgb[2] = (x / 2 + y / 2) % 2 ? 255 : 0;
      });
    KtEnvironment cube = KiEnvironmentCreateCube(faces);
    for (KtImage *f : faces) KiImageDestroy(f);
    ASSERT_NE(cube, nullptr);
    KtFloat colour[3];
    KiEnvironmentSample(colour, cube, nullptr, white, k.spread);
    EXPECT_NEAR(colour[0], k.white, 1e-5f);
    KiEnvironmentSample(colour, cube, nullptr, black, k.spread);
    EXPECT_NEAR(colour[0], k.black, 1e-5f);
    EXPECT_EQ(KiEnvironmentDestroy(cube), 0u);
  }
  SetAAMode(kSummedAreas);
}

// Mip-mapped faces of one colour each: at level 0 a lookup at a face's
// edge reads half its own cell and half the border, which holds the
// neighbour's colour, so both sides of an edge agree.
TEST_F(EnvironmentMapTest, CoarseLevelsAgreeAcrossCubeEdges) {
  SetAAMode(kMipMaps);
  KtImage *faces[6];
  for (int f = 0; f < 6; ++f)
    faces[f] = Flat(16, 16, KtNat8(20 + 40 * f));
  KtEnvironment cube = KiEnvironmentCreateCube(faces);
  for (KtImage *f : faces) KiImageDestroy(f);
  ASSERT_NE(cube, nullptr);
  struct {
    const char *what;
    KtFloat a[3], b[3];
    int fa, fb;
  } edges[] = {{"+x | +y", {1, 0.999f, 0}, {0.999f, 1, 0}, 0, 2},
               {"+x | -z", {1, 0, -0.999f}, {0.999f, 0, -1}, 0, 5},
               {"-y | +z", {0, -1, 0.999f}, {0, -0.999f, 1}, 3, 4}};
  for (const auto &e : edges) {
    KtFloat a[3], b[3];
    KiEnvironmentSample(a, cube, nullptr, e.a, kPi / 2);
    KiEnvironmentSample(b, cube, nullptr, e.b, kPi / 2);
    const float mean = (40.0f + 40.0f * KtFloat(e.fa + e.fb)) / 2 / 255;
    EXPECT_NEAR(a[0], mean, 1.0f / 255) << e.what;
    EXPECT_NEAR(b[0], a[0], 1.0f / 255) << e.what;
  }
  EXPECT_EQ(KiEnvironmentDestroy(cube), 0u);
  SetAAMode(kSummedAreas);
}

// ---- lookups of the point being shaded

// The shading point's state that the lookups read, set by hand and given
// back: the view set-up's pointers and values and the anti-aliasing mode.
class ShadingPointTest : public EnvironmentMapTest {
 protected:
  void InstallBeforeShading() override {
    EnvironmentMapTest::InstallBeforeShading();
    ASSERT_EQ(velum_test::InstallViews(), 0u);
  }
  void SetUp() override {
    EnvironmentMapTest::SetUp();
    c_ = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
    g_ = KiShaderGetGlobals();
    ASSERT_TRUE(c_ && g_);
    std::memcpy(view_, c_->view, sizeof view_);
    perspective_ = c_->pixel_ray_direction, aa_mode_ = c_->aa_mode;
    std::memcpy(ray_setup_, c_->ray_setup, sizeof ray_setup_);
    scanline_test::Mesh m;
    m.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    m.Face({0, 1, 2, 3});
    prim_ = m.Make();
    ASSERT_NE(prim_, nullptr);
    Surface(0, 1, {0, 0, -1});  // the layout's widening for one property resets the other
  }
  void TearDown() override {
    std::memcpy(c_->view, view_, sizeof view_);
    c_->pixel_ray_direction = perspective_, c_->aa_mode = aa_mode_;
    std::memcpy(c_->ray_setup, ray_setup_, sizeof ray_setup_);
    g_->prim = g_->poly = nullptr;
    g_->N = g_->Pw = nullptr;
    KiPrimitiveDestroy(prim_);
    EnvironmentMapTest::TearDown();
  }
  // The polygon's "angle" and "sqrtarea", and the shading point on it.
  // Setting a property the layout lacks moves every record, so the polygon
  // is looked up again after each set.
  void Surface(KtFloat angle, KtFloat root_area, std::array<KtFloat, 3> unit_i) {
    for (const auto &[id, value] : {std::pair<KtNat32, KtFloat *>{534, &angle}, {533, &root_area}}) {
      ASSERT_NO_FATAL_FAILURE(FindPolygon());
      KtData cell{};
      cell.type = KI_TYPE_GENERIC_PTR;
      cell.value.ptr = value;
      ASSERT_EQ(KiPolygonSetProperty(prim_, poly_, id, &cell), 0u);
    }
    ASSERT_NO_FATAL_FAILURE(FindPolygon());
    g_->prim = prim_, g_->poly = poly_;
    g_->Ng[0] = g_->Ng[1] = 0, g_->Ng[2] = 1;
    std::copy(unit_i.begin(), unit_i.end(), g_->unitI);
    g_->N = normal_, g_->Pw = point_;
  }
  void FindPolygon() {
    KtData cell{};
    ASSERT_EQ(KiPrimitiveGetProperty(prim_, KI_PROP_PRIM_POLYS, &cell), 0u);
    poly_ = *static_cast<KtPoly *>(cell.value.ptr);
    ASSERT_NE(poly_, nullptr);
  }
  KtShadingModuleContext *c_ = nullptr;
  KtShaderGlobals *g_ = nullptr;
  void *view_[KV_SI_VIEW_SLOTS] = {};
  KtNat32 perspective_ = 0, aa_mode_ = 0;
  KtDouble ray_setup_[9] = {};
  KtPrim prim_ = nullptr;
  KtPoly poly_ = nullptr;
  KtFloat normal_[3] = {0, 0, 1}, point_[3] = {0.5f, 0.5f, 0};
};

// spread = f / |Ng . unitI| x angle / sqrtarea, f the pixel's footprint:
// the per-pixel step's length in parallel views, the pixel tangent times
// the ray's length in perspective ones; at most pi.
TEST_F(ShadingPointTest, CurvatureSpreadsThePixelsFootprint) {
  EXPECT_EQ(KiSurfaceCurvature(), 0.0f) << "no polygon";
  KtFloat tangent = 0.002f;
  const KtFloat s = std::sqrt(0.75f);
  struct {
    const char *what;
    bool perspective;
    KtFloat angle;
    std::array<KtFloat, 3> unit_i;
    KtFloat expected;
  } cases[] = {
      {"parallel, head on", false, 0.2f, {0, 0, -1}, 0.01f * 0.2f / 0.5f},
      {"perspective, head on", true, 0.2f, {0, 0, -1}, 0.01f * 0.2f / 0.5f},
      {"perspective, at 60 degrees", true, 0.2f, {s, 0, -0.5f}, 0.02f * 0.2f / 0.5f},
      {"seen from behind", false, 0.2f, {0, 0, 1}, 0.01f * 0.2f / 0.5f},
      {"grazing", false, 0.2f, {1, 0, 0}, 3.1415927f},
      {"wide", false, 500, {0, 0, -1}, 3.1415927f},
      {"flat", false, 0, {0, 0, -1}, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    c_->pixel_ray_direction = k.perspective;
    c_->view[KV_SI_VIEW_PIXEL_TANGENT] = &tangent;
    g_->ray_length = 5;
    c_->ray_setup[0] = 0.006, c_->ray_setup[1] = 0.008, c_->ray_setup[2] = 0;
    Surface(k.angle, 0.5f, k.unit_i);
    EXPECT_NEAR(KiSurfaceCurvature(), k.expected, 1e-6f);
  }
}

// Without the footprint mode, and for maps other than cubes with it, the
// reflection is the area lookup along unitI reflected about N; a cube map
// with the mode needs the pixel's anti-aliasing context, and none is black.
TEST_F(ShadingPointTest, ReflectionsLookAlongTheReflectedRay) {
  KtImage *ll = nullptr;
  KtEnvironment map = EncodingLatLong(128, 64, &ll);
  ASSERT_NE(map, nullptr);
  KtImage *faces[6];
  EncodingFaces(16, faces);
  KtEnvironment cube = KiEnvironmentCreateCube(faces);
  for (KtImage *f : faces) KiImageDestroy(f);
  ASSERT_NE(cube, nullptr);
  const KtFloat s = std::sqrt(0.5f);
  Surface(0, 1, {s, 0, -s});
  const double reflected[3] = {s, 0, s};
  for (KtNat32 mode : {0u, KI_AA_MODE_ENVIRONMENT_FOOTPRINT}) {
    c_->aa_mode = mode;
    KtFloat colour[3] = {-1, -1, -1};
    KiAAEnvironmentSample(colour, map, 1.0);
    EXPECT_LT(Error(colour, reflected), 1.5 * kPi / 64 + 2.0 / 127) << "mode " << mode;
    ASSERT_EQ(KiEnvironmentSet(map), 0u);
    KtFloat global[3] = {-1, -1, -1};
    KiAASampleGlobalEnvironment(global, 1.0);
    EXPECT_EQ(std::memcmp(global, colour, sizeof colour), 0) << "the global map";
    ASSERT_EQ(KiEnvironmentSet(nullptr), 0u);
  }
  c_->aa_mode = 0;
  KtFloat colour[3] = {-1, -1, -1};
  KiAAEnvironmentSample(colour, cube, 1.0);
  EXPECT_LT(Error(colour, reflected), 1.5 * kPi / 2 / 16 + 2.0 / 127) << "a cube without the mode";
  c_->aa_mode = KI_AA_MODE_ENVIRONMENT_FOOTPRINT;
  ASSERT_EQ(KiAAContextGet(), nullptr) << "no sample is being shaded";
  KiAAEnvironmentSample(colour, cube, 1.0);
  EXPECT_EQ(colour[0] + colour[1] + colour[2], 0.0f) << "a cube with the mode but no context";
  KiAAEnvironmentSample(colour, nullptr, 1.0);
  EXPECT_EQ(colour[0] + colour[1] + colour[2], 0.0f) << "no map at all";
  EXPECT_EQ(KiEnvironmentDestroy(map), 0u);
  EXPECT_EQ(KiEnvironmentDestroy(cube), 0u);
  KiImageDestroy(ll);
}

// An eye sample of an orthographic view looks an infinite map up towards
// where its ray leaves the sphere around the eye (radius W sqrt((max /
// min)^2 + 1) / 2), so the background changes across the image; other
// views, samples and fixed maps look along the ray itself.
TEST_F(ShadingPointTest, OrthographicBackgroundsLeaveTheSphereAroundTheEye) {
  KtImage *ll = nullptr;
  KtEnvironment map = EncodingLatLong(256, 128, &ll);
  ASSERT_NE(map, nullptr);
  KtInt32 projection = 1;
  KtFloat eye[3] = {0, 0, 10}, width = 4;
  KtNat32 columns = 16, rows = 8;
  c_->view[KV_SI_VIEW_PROJECTION] = &projection;
  c_->view[KV_SI_VIEW_EYE] = eye;
  c_->view[KV_SI_VIEW_DIMENSION] = &width;
  c_->view[KV_SI_VIEW_RESOLUTION] = &columns;
  c_->view[KV_SI_VIEW_HEIGHT] = &rows;
  const double r = 4 * std::sqrt(4.0 + 1) / 2;
  const KtFloat down[3] = {0, 0, -1};
  auto background = [&](KtFloat x) {
    const KtFloat from[3] = {x, 0, 10};
    KtFloat colour[3] = {-1, -1, -1};
    KvBackgroundSampleEnvironment(colour, map, from, down, 0.0);
    return std::array<KtFloat, 3>{colour[0], colour[1], colour[2]};
  };
  g_->sample_type = 5;
  for (KtFloat x : {0.0f, 1.5f, 3.0f}) {
    const double d[3] = {x / r, 0, -std::sqrt(r * r - x * x) / r};
    EXPECT_LT(Error(background(x).data(), d), 1.5 * kPi / 128 + 2.0 / 127) << x;
  }
  EXPECT_EQ(background(5).data()[0] + background(5)[1] + background(5)[2], 0.0f) << "outside the sphere: black";
  const double straight[3] = {0, 0, -1};
  struct {
    const char *what;
    KtInt32 projection, sample_type;
  } plain[] = {{"perspective", 2, 5}, {"not an eye sample", 1, 1}};
  for (const auto &k : plain) {
    projection = k.projection, g_->sample_type = k.sample_type;
    EXPECT_LT(Error(background(3).data(), straight), 1.5 * kPi / 128 + 2.0 / 127) << k.what;
  }
  projection = 1, g_->sample_type = 5;
  KtFloat colour[3] = {-1, -1, -1};
  KvBackgroundSampleEnvironment(colour, nullptr, eye, down, 0.0);
  EXPECT_EQ(colour[0] + colour[1] + colour[2], 0.0f) << "no map at all";
  EXPECT_EQ(KiEnvironmentDestroy(map), 0u);
  KiImageDestroy(ll);
}

// A mirror ball's texel (u, v) holds the eye-space direction whose sphere
// coordinates are s = R_x / m + 0.5, t = -(R_y / m + 0.5) (t wraps to
// 0.5 - R_y / m), written here from the ball's normal n = (2 (u - 0.5),
// 2 (0.5 - v), ...): R = 2 n_z n - z. The view looks down -z, so eye space
// turns no direction; the shading point's s and t come back.
TEST_F(ShadingPointTest, SphereMapsLookUpTheEyeSpaceReflection) {
  constexpr KtNat32 n = 256;
  KtImage *ball = Encoding(n, n, [](double u, double v, double d[3]) {
    const double p = 2 * (u - 0.5), q = 2 * (0.5 - v), z2 = std::max(0.0, 1 - p * p - q * q), z = std::sqrt(z2);
    d[0] = 2 * z * p, d[1] = 2 * z * q, d[2] = 2 * z2 - 1;
  });
  KtEnvironment sphere = KiEnvironmentCreateSphere(ball);
  ASSERT_NE(sphere, nullptr);
  KtView view = KiViewCreate();
  ASSERT_NE(view, nullptr);
  const KtPoint from = {3, -2, 5}, to = {3, -2, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);
  ASSERT_EQ(KiViewSet(view), 0u);
  g_->s = 0.25f, g_->t = 0.75f;
  double worst = 0;
  for (const auto &d : Directions()) {
    if (d[2] < -0.5) continue;  // towards the rim a texel spans ever more directions
    const KtFloat dir[3] = {KtFloat(d[0]), KtFloat(d[1]), KtFloat(d[2])};
    KtFloat colour[3];
    KiEnvironmentSample(colour, sphere, point_, dir, 0.0);
    worst = std::max(worst, Error(colour, d.data()));
  }
  EXPECT_LT(worst, 4 * kPi / n + 2.0 / 127);  // the nearest texel, up to 4 / n radians away at z = -0.5
  EXPECT_EQ(g_->s, 0.25f);
  EXPECT_EQ(g_->t, 0.75f);
  const KtFloat none[3] = {0, 0, 0};
  KtFloat colour[3] = {-1, -1, -1};
  KiEnvironmentSample(colour, sphere, point_, none, 0.0);
  EXPECT_EQ(colour[0] + colour[1] + colour[2], 0.0f) << "no direction";
  KiViewSet(nullptr);
  KiViewDestroy(view);
  EXPECT_EQ(KiEnvironmentDestroy(sphere), 0u);
  KiImageDestroy(ball);
}

// ---- saving

// The pixels of an image file as another program reads them: OpenImageIO's
// oiiotool converts it to binary PPM; false when the tool is missing.
bool ReadPng(const std::string &file, KtNat32 *w, KtNat32 *h, std::vector<KtNat8> *rgb) {
  if (std::system("command -v oiiotool > /dev/null 2>&1") != 0) return false;
  const std::string ppm = file + ".ppm";
  if (std::system(("oiiotool " + file + " -d uint8 -o " + ppm + " > /dev/null 2>&1").c_str()) != 0) return false;
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> *w >> *h >> maxval;
  in.get();
  rgb->resize(size_t(*w) * *h * 3);
  in.read(reinterpret_cast<char *>(rgb->data()), std::streamsize(rgb->size()));
  return magic == "P6" && maxval == 255 && in.good();
}

TEST_F(EnvironmentMapTest, ACubeIsSavedAsAVerticalCross) {
  constexpr KtNat32 n = 8;
  KtImage *faces[6];
  for (int f = 0; f < 6; ++f)
    faces[f] = MakeImage(n, n, 24, [f](KtNat32 x, KtNat32 y, KtNat8 rgb[3]) {
      rgb[0] = KtNat8(30 * (f + 1)), rgb[1] = KtNat8(x * 16), rgb[2] = KtNat8(y * 16);
    });
  KtEnvironment cube = KiEnvironmentCreateCube(faces);
  ASSERT_NE(cube, nullptr);
  velum_test::ScratchFolder folder;
  const std::string file = folder / "cube.png";
  ASSERT_EQ(KiEnvironmentSave(cube, file.c_str()), 0u);
  KtNat32 w = 0, h = 0;
  std::vector<KtNat8> rgb;
  if (!ReadPng(file, &w, &h, &rgb)) GTEST_SKIP() << "no oiiotool";
  ASSERT_EQ(w, 3 * n);
  ASSERT_EQ(h, 4 * n);
  // Cells (column, row) of +x, -x, +y, -y, +z, -z; the six others black.
  const int cells[6][2] = {{1, 1}, {1, 3}, {0, 1}, {2, 1}, {1, 0}, {1, 2}};
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      const KtNat8 *p = &rgb[(size_t(y) * w + x) * 3];
      int face = -1;
      for (int f = 0; f < 6; ++f)
        if (KtNat32(cells[f][0]) == x / n && KtNat32(cells[f][1]) == y / n) face = f;
      if (face < 0) {
        ASSERT_EQ(p[0] + p[1] + p[2], 0) << "unused cell at " << x << ", " << y;
        continue;
      }
      KtNat32 fx = x % n, fy = y % n;
      if (face == 1) fx = n - 1 - fx, fy = n - 1 - fy;  // -x turned by 180 degrees
      ASSERT_EQ(p[0], 30 * (face + 1)) << x << ", " << y;
      ASSERT_EQ(p[1], fx * 16) << x << ", " << y;
      ASSERT_EQ(p[2], fy * 16) << x << ", " << y;
    }
  EXPECT_EQ(KiEnvironmentDestroy(cube), 0u);
  for (KtImage *f : faces) KiImageDestroy(f);
}

TEST_F(EnvironmentMapTest, SavesNameTheirDriverByExtension) {
  KtImage *im = Flat(16, 8, 90);
  KtEnvironment e = KiEnvironmentCreateLatitudeLongitude(im);
  ASSERT_NE(e, nullptr);
  velum_test::ScratchFolder folder;
  EXPECT_EQ(KiEnvironmentSave(e, (folder / "plain").c_str()), KI_STATUS_FAIL) << "kidrvexr is not installed";
  EXPECT_EQ(KiEnvironmentSave(e, (folder / "probe.hdr").c_str()), KI_STATUS_FAIL);
  EXPECT_EQ(KiEnvironmentSave(e, std::string(1024, 'a').c_str()), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiEnvironmentSave(e, (folder / std::string(250, 'b') + ".png").c_str()), KI_STATUS_FAIL);
  EXPECT_EQ(KiEnvironmentSave(nullptr, "x.png"), KI_STATUS_BAD_ARGUMENT);
  KtEnvironment empty = KvEnvironmentCreate();
  EXPECT_EQ(KiEnvironmentSave(empty, "x.png"), KI_STATUS_BAD_ARGUMENT);
  KtImage *images[6] = {};
  EXPECT_EQ(KvEnvironmentCreateImages(empty, 4, 4, images), 0u);
  EXPECT_EQ(images[0], nullptr) << "an empty map writes nothing";
  const std::string file = folder / "map.png";
  ASSERT_EQ(KiEnvironmentSave(e, file.c_str()), 0u);
  KtNat32 w = 0, h = 0;
  std::vector<KtNat8> rgb;
  if (ReadPng(file, &w, &h, &rgb)) {
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(h, 8u);
    EXPECT_EQ(rgb[0], 90);
  }
  KtInt32 hdr = -1;
  EXPECT_EQ(KvEnvironmentIsHDRI(e, &hdr), 0u);
  EXPECT_EQ(hdr, 0);
  for (KtEnvironment m : {e, empty}) EXPECT_EQ(KiEnvironmentDestroy(m), 0u);
  KiImageDestroy(im);
}

// The exported image's texel (row, column) looks along the latitude and
// longitude its position names; the lower half is black when only the
// upper one is asked for; a height below 2 has no elevation step.
TEST_F(EnvironmentMapTest, TheLatitudeLongitudeExportFollowsItsDirections) {
  KtImage *faces[6];
  EncodingFaces(64, faces);
  KtEnvironment cube = KiEnvironmentCreateCube(faces);
  for (KtImage *f : faces) KiImageDestroy(f);
  ASSERT_NE(cube, nullptr);
  constexpr KtNat32 W = 48, H = 24;
  for (bool upper : {false, true}) {
    KtImage *ll = KvEnvironmentCreateLatLongMap(cube, W, H, upper);
    ASSERT_NE(ll, nullptr);
    EXPECT_EQ(ll->Format, 3u);
    for (KtNat32 row = 0; row < H; ++row)
      for (KtNat32 col = 0; col < W; ++col) {
        const KtNat32 k = H - 1 - row, i = W - 1 - col;
        const double el = (k - H / 2.0) * (kPi / 2) / (H / 2.0), az = 2 * kPi * i / W - kPi;
        const double d[3] = {std::cos(az) * std::cos(el), std::sin(az) * std::cos(el), std::sin(el)};
        KtFloat px[3];
        KiImageGetPixelRGBFloat(ll, KtInt32(col), KtInt32(row), px);
        if (upper && std::sin(el) < 0) {
          EXPECT_EQ(px[0] + px[1] + px[2], 0.0f) << row << ", " << col;
          continue;
        }
        EXPECT_LT(Error(px, d), 1.5 * kPi / 2 / 64 + 2.0 / 127) << row << ", " << col;
      }
    KiImageDestroy(ll);
  }
  velum_test::DiagnosticRecorder recorder;
  EXPECT_EQ(KvEnvironmentCreateLatLongMap(cube, W, 1, 0), nullptr);
  EXPECT_EQ(KvEnvironmentCreateLatLongMap(cube, 0, H, 0), nullptr);
  EXPECT_EQ(KvEnvironmentCreateLatLongMap(nullptr, W, H, 0), nullptr) << "no global map";
  EXPECT_EQ(recorder.With(1412).size(), 3u);
  EXPECT_EQ(KiEnvironmentDestroy(cube), 0u);
}

// ---- layouts against exrenvmap

// OpenEXR's exrenvmap makes a cube strip (+X, -X, +Y, -Y, +Z, -Z from the
// top, y up) of a latitude-longitude image whose pixel (x, y) holds its own
// direction as OpenEXR reads it: longitude (0.5 - x / (w - 1)) 2 pi about
// +y from +z, latitude (0.5 - y / (h - 1)) pi. Cut by the strip layout,
// the lookup along d then finds the direction d has with y up: (d_x, d_z,
// -d_y).
TEST_F(EnvironmentMapTest, AStripFromExrenvmapLooksUpItsOwnDirections) {
  if (std::system("command -v exrenvmap > /dev/null 2>&1 && command -v oiiotool > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "exrenvmap or oiiotool is missing";
  velum_test::ScratchFolder folder;
  constexpr KtNat32 W = 128, H = 64, n = 32;
  {
    std::ofstream out(folder / "ll.ppm", std::ios::binary);
    out << "P6\n" << W << " " << H << "\n255\n";
    for (KtNat32 y = 0; y < H; ++y)
      for (KtNat32 x = 0; x < W; ++x) {
        const double lon = (0.5 - double(x) / (W - 1)) * 2 * kPi, lat = (0.5 - double(y) / (H - 1)) * kPi;
        const double d[3] = {std::sin(lon) * std::cos(lat), std::sin(lat), std::cos(lon) * std::cos(lat)};
        for (double c : d) out.put(char(Encode(c)));
      }
  }
  const std::string ll = folder / "ll.exr", strip = folder / "strip.exr";
  ASSERT_EQ(std::system(("oiiotool " + folder / "ll.ppm" + " -o " + ll + " > /dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system(("exrenvmap -li -c -w " + std::to_string(n) + " " + ll + " " + strip + " > /dev/null 2>&1").c_str()),
            0);
  KtNat32 w = 0, h = 0;
  std::vector<KtNat8> rgb;
  ASSERT_TRUE(ReadPng(strip, &w, &h, &rgb));
  ASSERT_EQ(w, n);
  ASSERT_EQ(h, 6 * n);
  KtImage *image = MakeImage(w, h, 24, [&](KtNat32 x, KtNat32 y, KtNat8 out[3]) {
    std::memcpy(out, &rgb[(size_t(y) * w + x) * 3], 3);
  });
  ASSERT_EQ(KiEnvironmentDetectMapType(image), KI_ENVIRONMENT_LAYOUT_VERTICAL_STRIP);
  KtEnvironment cube = KiEnvironmentCreateVerticalStrip(image);
  KiImageDestroy(image);
  ASSERT_NE(cube, nullptr);
  double worst = 0;
  for (const auto &d : Directions()) {
    const KtFloat dir[3] = {KtFloat(d[0]), KtFloat(d[1]), KtFloat(d[2])};
    KtFloat colour[3];
    KiEnvironmentSample(colour, cube, nullptr, dir, 0.0);
    const double y_up[3] = {d[0], d[2], -d[1]};
    worst = std::max(worst, Error(colour, y_up));
  }
  // within a face texel (0.05 radians) and the 8-bit directions; a face
  // cut turned or from another cell is off by far more
  EXPECT_LT(worst, 0.06);
  EXPECT_EQ(KiEnvironmentDestroy(cube), 0u);
}

// ---- float maps

// A latitude-longitude sky read from an EXR file keeps its values as
// stored, above 1 included, at the finest level, through the reduced
// levels and through the summed-area table; the same sky as a PNG gives
// its bytes over 255.
class FloatEnvironmentTest : public EnvironmentMapTest {
 protected:
  void InstallBeforeShading() override {
    EnvironmentMapTest::InstallBeforeShading();
    ASSERT_EQ(KiInstallModule(KiEntryDriverExr), 0u);
  }
};

// Upper half one colour, lower half another; float or 8-bit by `depth`.
KtImage *TwoHalves(KtNat32 w, KtNat32 h, KtNat32 depth, const KtFloat top[3], const KtFloat bottom[3]) {
  KtImage *im = KiImageCreate();
  im->Width = w, im->Height = h;
  const bool floats = depth == 96;
  if (KI_FAILED(KiImageSetDepth(im, depth)) || (floats && KI_FAILED(KiImageSetFormat(im, KI_IMAGE_KIND_HDR))) ||
      KI_FAILED(KiImageAllocateData(im))) {
    KiImageDestroy(im);
    return nullptr;
  }
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      const KtFloat *c = y < h / 2 ? top : bottom;
      auto *p = static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + size_t(x) * (depth / 8);
      for (int k = 0; k < 3; ++k) {
        if (floats) std::memcpy(p + 4 * k, &c[k], 4);
        else p[k] = KtNat8(c[k]);
      }
    }
  return im;
}

TEST_F(FloatEnvironmentTest, FloatLatitudeLongitudeMapsGiveTheirStoredValues) {
  // halves store exactly (powers of two and small integers)
  const KtFloat sky[3] = {4.0f, 0.5f, 12.0f}, ground[3] = {0.25f, 2.0f, 0.125f};
  const KtFloat sky_bytes[3] = {200, 100, 50}, ground_bytes[3] = {10, 20, 250};
  velum_test::ScratchFolder folder;
  KtImage *hdr = TwoHalves(32, 16, 96, sky, ground), *ldr = TwoHalves(32, 16, 24, sky_bytes, ground_bytes);
  ASSERT_NE(hdr, nullptr);
  ASSERT_NE(ldr, nullptr);
  const std::string exr = folder / "sky.exr", png = folder / "sky.png";
  ASSERT_EQ(kv_si_image_save(exr.c_str(), hdr), 0u);
  ASSERT_EQ(kv_si_image_save(png.c_str(), ldr), 0u);
  KiImageDestroy(hdr);
  KiImageDestroy(ldr);
  if (std::system("command -v exrheader > /dev/null 2>&1") == 0) {
    const std::string header = velum_test::ToolText("exrheader " + exr);
    EXPECT_NE(header.find("dataWindow (type box2i): (0 0) - (31 15)"), std::string::npos) << header;
    EXPECT_NE(header.find("floating-point"), std::string::npos) << header;
  }
  struct Case {
    const char *file;
    KtNat32 mode;
    KtFloat scale;  // stored value to sample
    bool floats;
  };
  const Case cases[] = {{exr.c_str(), kMipMaps, 1, true},
                        {exr.c_str(), kSummedAreas, 1, true},
                        {png.c_str(), kMipMaps, 1 / 255.0f, false},
                        {png.c_str(), kSummedAreas, 1 / 255.0f, false}};
  // halfway to the poles: the wide lookups' reduced levels stay within one half
  const KtFloat up[3] = {0.70710678f, 0, 0.70710678f}, down[3] = {0.70710678f, 0, -0.70710678f};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.mode == kMipMaps ? " mip-maps" : " summed areas"));
    SetAAMode(c.mode);
    KtImage *read = KiImageRead(c.file);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Format == KI_IMAGE_KIND_HDR, c.floats);
    KtEnvironment e = KiEnvironmentCreateLatitudeLongitude(read);
    KiImageDestroy(read);
    ASSERT_NE(e, nullptr);
    KtInt32 is_hdr = -1;
    EXPECT_EQ(KvEnvironmentIsHDRI(e, &is_hdr), 0u);
    EXPECT_EQ(is_hdr, c.floats ? 1 : 0);
    const KtFloat *top = c.floats ? sky : sky_bytes, *bottom = c.floats ? ground : ground_bytes;
    // the 8-bit square pyramid enlarges the image, blending a little across the halves' edge
    auto tolerance = [&](KtFloat v) { return c.floats ? 1e-4 * v : 1.5 / 255; };
    // no spread, then one of a sixth of a quarter turn (levels 2 and 3 of the 32 x 16 pyramid)
    for (double spread : {0.0, kPi / 2 / 6}) {
      KtFloat colour[3] = {-1, -1, -1};
      KiEnvironmentSample(colour, e, nullptr, up, spread);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(colour[k], top[k] * c.scale, tolerance(top[k])) << "up " << spread;
      KiEnvironmentSample(colour, e, nullptr, down, spread);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(colour[k], bottom[k] * c.scale, tolerance(bottom[k])) << "down " << spread;
    }
    EXPECT_EQ(KiEnvironmentDestroy(e), 0u);
  }
}

}  // namespace
