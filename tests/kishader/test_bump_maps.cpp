// Bump maps made from height images: the slope encoding against the closed
// forms of ramps and paraboloids (wrapping at the edges, 8-, 24- and 32-bit
// pixels, the alpha byte kept or used), the bent normal against the
// decoded slopes along skewed tangents, sharing by name, releases racing
// lookups on eight threads, and names from data kept under the search
// paths.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kishader/shading_fixture.h"
#include "kishader/texture/texture_cache.h"
#include "ki/shading_bump.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/shading_ids.h"
#include "ki/shading_texture.h"
#include "ki/thread.h"
#include "support/diagnostics_support.h"
#include "support/temp_folder.h"

namespace {

using kishader_test::ShadingTest;

struct Pixel {
  KtNat8 r, g, b, a;
};
using HeightFn = Pixel (*)(KtNat32 x, KtNat32 y);

char *Owned(const char *s) {
  char *p = static_cast<char *>(KiAllocate(std::strlen(s) + 1));
  std::strcpy(p, s);
  return p;
}

// A width x height image of depth bits whose pixel (x, y) is f(x, y).
KtImage *MakeHeightImage(KtNat32 width, KtNat32 height, KtNat32 depth, HeightFn f, const char *name = nullptr) {
  KtImage *im = KiImageCreate();
  if (!im) return nullptr;
  im->Width = width, im->Height = height;
  if (KI_FAILED(KiImageSetDepth(im, depth)) || KI_FAILED(KiImageAllocateData(im))) {
    KiImageDestroy(im);
    return nullptr;
  }
  if (name) im->FileName = Owned(name);
  const KtNat32 b = depth / 8;
  for (KtNat32 y = 0; y < height; ++y)
    for (KtNat32 x = 0; x < width; ++x) {
      KtNat8 *p = static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + size_t(x) * b;
      const Pixel v = f(x, y);
      const KtNat8 all[4] = {v.r, v.g, v.b, v.a};
      std::memcpy(p, all, b);
    }
  return im;
}

const KtNat8 *TexelAt(const KtImage *im, KtNat32 x, KtNat32 y) {
  return static_cast<const KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + size_t(x) * (im->Depth / 8);
}

// The encoding's closed form: 128 + floor(d / 2) for a height step d.
int Encoded(int d) { return 128 + static_cast<int>(std::floor(d / 2.0)); }

constexpr KtNat32 kW = 7, kH = 5;

// Ramps and paraboloids whose steps are known in closed form; grey in
// colour images (so the luminance is the height exactly), the alpha a
// different field.
Pixel Ramp(KtNat32 x, KtNat32 y) {  // h = 9x + 4y
  const KtNat8 h = KtNat8(9 * x + 4 * y);
  return {h, h, h, KtNat8(200 - 20 * y)};
}
Pixel Paraboloid(KtNat32 x, KtNat32 y) {  // h = x^2 + 3y^2
  const KtNat8 h = KtNat8(x * x + 3 * y * y);
  return {h, h, h, KtNat8(x * 30)};
}
Pixel AlphaParaboloid(KtNat32 x, KtNat32 y) {  // colour noise, alpha = 2x^2 + y^2
  return {KtNat8(x * 37 % 251), KtNat8(y * 91 % 253), KtNat8((x + y) * 13), KtNat8(2 * x * x + y * y)};
}

// The step of h = a x^2 + b x + c y^2 + d y along x from column x, wrapping
// from the last column to the first (and likewise along y).
int StepX(int a, int b, int x) {
  const int n = int(kW), to = (x + 1) % n;
  return a * (to * to - x * x) + b * (to - x);
}
int StepY(int c, int d, int y) {
  const int n = int(kH), to = (y + 1) % n;
  return c * (to * to - y * y) + d * (to - y);
}

struct EncodingCase {
  const char *what;
  HeightFn f;
  KtNat32 depth;
  int a, b, c, d;  // h = a x^2 + b x + c y^2 + d y
  bool alpha;
};

class BumpMapTest : public ShadingTest {
 protected:
  void InstallBeforeShading() override { ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u); }
  void SetUp() override {
    ShadingTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
  }
  KtShaderGlobals *g = nullptr;
};

TEST_F(BumpMapTest, SlopesAreEncodedAsClosedFormsSayWrappingAtTheEdges) {
  const EncodingCase cases[] = {
      {"8-bit ramp", Ramp, 8, 0, 9, 0, 4, false},
      {"8-bit paraboloid", Paraboloid, 8, 1, 0, 3, 0, false},
      {"24-bit ramp", Ramp, 24, 0, 9, 0, 4, false},
      {"24-bit paraboloid", Paraboloid, 24, 1, 0, 3, 0, false},
      {"32-bit paraboloid, luminance", Paraboloid, 32, 1, 0, 3, 0, false},
      {"32-bit paraboloid, alpha heights", AlphaParaboloid, 32, 2, 0, 1, 0, true},
  };
  for (const EncodingCase &k : cases) {
    SCOPED_TRACE(k.what);
    // KvBumpCreate converts the image itself; KvImageToBumpMap (luminance
    // only) must write the same bytes.
    KtImage *im = MakeHeightImage(kW, kH, k.depth, k.f);
    KtImage *twin = MakeHeightImage(kW, kH, k.depth, k.f);
    ASSERT_TRUE(im && twin);
    KtTexture *map = KvBumpCreate(im, k.alpha ? 1 : 0);
    ASSERT_NE(map, nullptr);
    if (!k.alpha) {
      EXPECT_EQ(KvImageToBumpMap(twin), twin);
    }
    for (KtNat32 y = 0; y < kH; ++y)
      for (KtNat32 x = 0; x < kW; ++x) {
        const KtNat8 *p = TexelAt(im, x, y);
        EXPECT_EQ(p[0], Encoded(StepX(k.a, k.b, int(x)))) << x << "," << y;
        if (k.depth >= 24) {
          EXPECT_EQ(p[1], Encoded(StepY(k.c, k.d, int(y)))) << x << "," << y;
          EXPECT_EQ(p[2], 0) << x << "," << y;
        }
        if (k.depth == 32) {
          EXPECT_EQ(p[3], k.f(x, y).a) << "the alpha byte is kept";
        }
        if (!k.alpha) {
          EXPECT_EQ(std::memcmp(p, TexelAt(twin, x, y), k.depth / 8), 0) << x << "," << y;
        }
      }
    EXPECT_EQ(KiBumpDestroy(map), 0u);
    KiImageDestroy(im);
    KiImageDestroy(twin);
  }
  EXPECT_EQ(KvImageToBumpMap(nullptr), nullptr);
  EXPECT_EQ(KvBumpCreate(nullptr, 0), nullptr);
}

// The normal at each texel is N bent by the decoded slopes along the
// (skewed, unnormalised) tangents: N - amplitude (d/255) dPds - ...
// An 8-bit map has one channel, sampled as grey: both tangents bend by the
// step along s.
TEST_F(BumpMapTest, TheNormalBendsByTheDecodedSlopesAlongTheTangents) {
  for (KtNat32 depth : {24u, 8u}) {
    SCOPED_TRACE(depth);
    KtImage *im = MakeHeightImage(kW, kH, depth, Paraboloid);
    ASSERT_NE(im, nullptr);
    KtTexture *map = KiBumpCreate(im);
    ASSERT_NE(map, nullptr);
    const double N[3] = {0.2, -0.1, 0.97}, S[3] = {1.5, 0.3, -0.2}, T[3] = {-0.4, 2.0, 0.1};
    for (int i = 0; i < 3; ++i) g->N[i] = KtFloat(N[i]), g->dPds[i] = KtFloat(S[i]), g->dPdt[i] = KtFloat(T[i]);
    for (double amplitude : {0.0, 1.0, 3.5, -2.0})
      for (KtNat32 y = 0; y < kH; ++y)
        for (KtNat32 x = 0; x < kW; ++x) {
          g->s = KtFloat((x + 0.5) / kW), g->t = KtFloat((y + 0.5) / kH);
          // decoded slope: (128 + floor(d/2) - 128) / 255 * 2, i.e. 2 floor(d/2) / 255
          const double gs = -amplitude * 2.0 * std::floor(StepX(1, 0, int(x)) / 2.0) / 255.0;
          const int step_t = depth == 8 ? StepX(1, 0, int(x)) : StepY(3, 0, int(y));
          const double gt = -amplitude * 2.0 * std::floor(step_t / 2.0) / 255.0;
          double want[3], len = 0;
          for (int i = 0; i < 3; ++i) want[i] = N[i] + gs * S[i] + gt * T[i], len += want[i] * want[i];
          len = std::sqrt(len);
          KtFloat n[3] = {9, 9, 9};
          ASSERT_EQ(KiBumpSamplePoint(n, amplitude, map), 0u);
          for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(n[i], want[i] / len, 2e-6) << x << "," << y << " amplitude " << amplitude;
        }
    // no map leaves the normal alone
    KtFloat n[3] = {9, 8, 7};
    EXPECT_EQ(KiBumpSamplePoint(n, 1.0, nullptr), 0u);
    EXPECT_EQ(n[0], 9.0f);
    EXPECT_EQ(KiBumpSamplePoint(nullptr, 1.0, map), KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(KiBumpDestroy(map), 0u);
    KiImageDestroy(im);
  }
}

// The protruded samplers first turn dPds to the side of the reference the
// derivative call-back gives, then dPdt to the side of Ng x dPds; a
// reference across dPds is degenerate (warning 1446) and turns nothing.
double g_reference[3];
KtStatus ReferenceHeight(const KtFloat *, KtData *cell) {
  for (int i = 0; i < 3; ++i) cell->value.f[i] = KtFloat(g_reference[i]);
  return KI_STATUS_OK;
}

TEST_F(BumpMapTest, ProtrudedSamplersTurnTheTangentsToTheNormalsSide) {
  KtImage *im = MakeHeightImage(kW, kH, 24, Ramp);
  ASSERT_NE(im, nullptr);
  KtTexture *map = KiBumpCreate(im);
  ASSERT_NE(map, nullptr);
  KtData on{};
  on.type = KI_TYPE_BOOLEAN;
  on.value.boolean = KI_TRUE;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_PROTRUDED_BUMP, &on), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SHADING_BUMP_DERIVATIVE, reinterpret_cast<void *>(&ReferenceHeight)), 0u);
  struct Case {
    const char *what;
    double reference[3], dpdt_y;
    double s_sign, t_sign;  // the turned tangents, against the given ones
    bool degenerate;
  };
  const Case cases[] = {
      {"both on the normal's side", {1, 0, 0}, 1, 1, 1, false},
      {"dPds against the reference", {-2, 0.5, 0}, -1, -1, 1, false},
      {"dPdt against Ng x dPds", {1, 0, 0}, -1, 1, -1, false},
      {"both turned", {-1, 0, 0}, 1, -1, -1, false},
      {"reference across dPds", {0, 1, 0}, 1, 1, 1, true},
  };
  // At texel (0, 0) the ramp's steps 9 and 4 decode to 8/255 and 4/255:
  // amplitude 255/8 bends by -1 along dPds and -1/2 along dPdt.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::memcpy(g_reference, k.reference, sizeof g_reference);
    const double S[3] = {1, 0, 0}, T[3] = {0, k.dpdt_y, 0};
    for (int i = 0; i < 3; ++i) {
      g->N[i] = g->Ng[i] = i == 2 ? 1.0f : 0.0f;
      g->dPds[i] = KtFloat(S[i]), g->dPdt[i] = KtFloat(T[i]);
    }
    g->s = 0.5f / kW, g->t = 0.5f / kH;
    velum_test::DiagnosticRecorder recorder;
    KtFloat n[3];
    ASSERT_EQ(KiBumpSamplePoint(n, 255.0 / 8, map), 0u);
    double want[3], len = 0;
    for (int i = 0; i < 3; ++i)
      want[i] = g->N[i] - 1.0 * k.s_sign * S[i] - 0.5 * k.t_sign * T[i], len += want[i] * want[i];
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(n[i], want[i] / std::sqrt(len), 1e-6) << i;
    EXPECT_EQ(recorder.With(1446).empty(), !k.degenerate);
    EXPECT_EQ(g->dPds[0], KtFloat(S[0])) << "the globals' tangents stay";
  }
  KtData off = on;
  off.value.boolean = KI_FALSE;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_PROTRUDED_BUMP, &off), 0u);
  std::memcpy(g_reference, cases[3].reference, sizeof g_reference);
  KtFloat n[3];
  ASSERT_EQ(KiBumpSamplePoint(n, 255.0 / 8, map), 0u);
  EXPECT_NEAR(n[0], -1 / 1.5, 1e-6) << "the plain samplers keep dPds as given";
  EXPECT_EQ(KiBumpDestroy(map), 0u);
  KiImageDestroy(im);
}

// Whether the image was converted tells whether the cache missed.
bool Converted(const KtImage *im, HeightFn f) {
  const Pixel v = f(0, 0);
  return TexelAt(im, 0, 0)[0] != v.r;
}

TEST_F(BumpMapTest, OneMapIsSharedPerNameAndUseAndFreedWithItsLastUse) {
  struct Step {
    const char *name;  // null: unnamed
    KtInt32 alpha;
    bool converts;
  };
  // One sequence, each create keeping its map: the first of each name (and
  // of the alpha form of it) converts, later ones find it; unnamed images
  // are never found.
  const Step steps[] = {
      {"ramp.png", 0, true},  {"ramp.png", 0, false}, {"ramp.png", 1, true}, {"ramp.png", 1, false},
      {"ramp_alpha.png", 0, false},  // the alpha form's name is the alpha map's
      {"other.png", 0, true}, {nullptr, 0, true},     {nullptr, 0, true},
  };
  std::vector<KtTexture *> maps;
  std::vector<KtImage *> images;
  for (const Step &s : steps) {
    KtImage *im = MakeHeightImage(kW, kH, 32, Ramp, s.name);
    ASSERT_NE(im, nullptr);
    images.push_back(im);
    maps.push_back(KvBumpCreate(im, s.alpha));
    ASSERT_NE(maps.back(), nullptr);
    EXPECT_EQ(Converted(im, Ramp), s.converts) << (s.name ? s.name : "unnamed") << " alpha " << s.alpha;
  }
  EXPECT_EQ(maps[0], maps[1]);
  EXPECT_EQ(maps[2], maps[3]);
  EXPECT_EQ(maps[2], maps[4]);
  EXPECT_NE(maps[0], maps[2]);
  EXPECT_NE(maps[6], maps[7]);
  // Bump maps share the cache's lists and lock but not its image lists: a
  // map is listed by its cache name in the bump list only, unnamed ones
  // nowhere, and an image texture of the same name is another texture.
  EXPECT_EQ(maps[0]->cache_list, 3u);
  EXPECT_EQ(maps[6]->prev, nullptr);
  EXPECT_EQ(maps[6]->next, nullptr);
  EXPECT_EQ(kv_si_find_texture_in_cache("ramp.png"), nullptr);
  KtTexture *hit = kv_si_find_texture_in_cache("ramp_alpha.png", true);
  EXPECT_EQ(hit, maps[2]);
  EXPECT_EQ(KiBumpDestroy(hit), 0u);
  KtImage *plain = MakeHeightImage(kW, kH, 32, Ramp, "ramp.png");
  KtTexture *image_texture = KiTextureCreate(plain, 3);
  ASSERT_NE(image_texture, nullptr);
  EXPECT_NE(image_texture, maps[0]);
  EXPECT_EQ(image_texture->cache_list, 1u);
  EXPECT_EQ(kv_si_find_texture_in_cache("ramp.png", true), maps[0]);
  EXPECT_EQ(KiBumpDestroy(maps[0]), 0u);
  EXPECT_EQ(KiTextureDestroy(image_texture), 0u);
  KiImageDestroy(plain);
  // Releasing all but one use keeps the map found; the last frees it.
  for (size_t i : {0u, 2u, 3u}) EXPECT_EQ(KiBumpDestroy(maps[i]), 0u);
  KtImage *again = MakeHeightImage(kW, kH, 32, Ramp, "ramp.png");
  KtTexture *kept = KvBumpCreate(again, 0);
  EXPECT_EQ(kept, maps[1]);
  EXPECT_FALSE(Converted(again, Ramp));
  EXPECT_EQ(KiBumpDestroy(kept), 0u);
  EXPECT_EQ(KiBumpDestroy(maps[1]), 0u);
  KtImage *fresh = MakeHeightImage(kW, kH, 32, Ramp, "ramp.png");
  KtTexture *remade = KvBumpCreate(fresh, 0);
  ASSERT_NE(remade, nullptr);
  EXPECT_TRUE(Converted(fresh, Ramp)) << "the last release took the map out of the cache";
  EXPECT_EQ(KiBumpDestroy(remade), 0u);
  for (size_t i : {4u, 5u, 6u, 7u}) EXPECT_EQ(KiBumpDestroy(maps[i]), 0u);
  for (KtImage *im : {again, fresh}) KiImageDestroy(im);
  for (KtImage *im : images) KiImageDestroy(im);
  EXPECT_EQ(KiBumpDestroy(nullptr), 0u);
}

// A tile laid with every second row (or column) shifted: the middle lines
// squeezed into N = size - 4 by linear interpolation (channel 0 only in
// 8-bit images), the two border lines on each side taken from the far
// side shifted by trunc(size x shift), then slope-encoded. The map is
// cached under the name with "S" or "T" and the shift's bit pattern.
Pixel Gradient(KtNat32 x, KtNat32 y) {  // h = 10y + 3x
  const KtNat8 h = KtNat8(10 * y + 3 * x);
  return {h, h, h, 255};
}

// Two images of one name with other heights are two maps, each its own
// image's slopes (the first's map was handed to the second before); the
// first image asked again, now encoded in place, finds its own map; and
// the tiled form keys alike.
TEST_F(BumpMapTest, TwoImagesOfOneNameAreTwoMaps) {
  KtImage *ramp = MakeHeightImage(kW, kH, 32, Ramp, "same.png");
  KtImage *bowl = MakeHeightImage(kW, kH, 32, Paraboloid, "same.png");
  ASSERT_NE(ramp, nullptr);
  ASSERT_NE(bowl, nullptr);
  KtTexture *first = KvBumpCreate(ramp, 0);
  KtTexture *second = KvBumpCreate(bowl, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(Converted(bowl, Paraboloid)) << "its own slopes, not the ramp's";
  EXPECT_EQ(TexelAt(bowl, 0, 0)[0], Encoded(StepX(1, 0, 0)));
  KtTexture *again = KvBumpCreate(ramp, 0);
  EXPECT_EQ(again, first) << "the encoded image still finds its map";
  EXPECT_EQ(TexelAt(ramp, 0, 0)[0], Encoded(StepX(0, 9, 0))) << "not encoded twice";
  KtImage *tile_a = MakeHeightImage(8, 8, 8, Gradient, "tile.png");
  KtImage *tile_b = MakeHeightImage(8, 8, 8, Ramp, "tile.png");
  KtTexture *ta = KiBumpTileCreate(tile_a, 1, 0.25f), *tb = KiBumpTileCreate(tile_b, 1, 0.25f);
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  EXPECT_NE(ta, tb);
  for (KtTexture *t : {first, second, again, ta, tb}) EXPECT_EQ(KiBumpDestroy(t), 0u);
  for (KtImage *im : {ramp, bowl, tile_a, tile_b}) KiImageDestroy(im);
}

TEST_F(BumpMapTest, TilesSqueezeTheMiddleAndShiftTheBordersBeforeEncoding) {
  constexpr KtNat32 W = 6, H = 12, N = H - 4;
  for (KtInt32 direction : {1, 2}) {
    SCOPED_TRACE(direction);
    const bool rows = direction == 1;
    const KtNat32 W2 = rows ? W : H, H2 = rows ? H : W;  // columns: the transposed field
    const auto h = [&](KtNat32 x, KtNat32 y) { return rows ? int(10 * y + 3 * x) : int(10 * x + 3 * y); };
    const char *name = rows ? "tile.png" : "tile_t.png";
    const HeightFn across = [](KtNat32 x, KtNat32 y) { return Gradient(y, x); };
    KtImage *im = MakeHeightImage(W2, H2, 8, rows ? Gradient : across, name);
    ASSERT_NE(im, nullptr);
    KtTexture *map = KiBumpTileCreate(im, direction, 0.25f);
    ASSERT_NE(map, nullptr);
    // the prepared heights, line by line along the squeezed direction (a
    // line runs across it), from the closed form
    const KtNat32 lines = rows ? H2 : W2, span = rows ? W2 : H2, k = KtNat32(float(span) * 0.25f);
    const auto field = [&](KtNat32 line, KtNat32 a) { return rows ? h(a, line) : h(line, a); };
    std::vector<std::vector<int>> prepared(lines, std::vector<int>(span));
    for (KtNat32 i = 0; i < N; ++i) {
      const float d = float(lines) / float(N) * float(i);
      const KtNat32 r0 = KtNat32(d), r1 = std::min(r0 + 1, lines - 1);
      const float w1 = d - float(r0);
      for (KtNat32 a = 0; a < span; ++a)
        prepared[i + 2][a] = int((1 - w1) * float(field(r0, a)) + w1 * float(field(r1, a)));
    }
    for (KtNat32 i = 0; i < 2; ++i)
      for (KtNat32 a = 0; a < span; ++a) {
        prepared[i][a] = prepared[N + i][(a + span - k) % span];
        prepared[N + 2 + i][a] = prepared[2 + i][(a + k) % span];
      }
    KtImage *out = KiBumpGetSourceImage(map);
    ASSERT_NE(out, nullptr);
    for (KtNat32 line = 0; line < lines; ++line)
      for (KtNat32 a = 0; a < span; ++a) {
        const KtNat32 x = rows ? a : line, y = rows ? line : a;
        const int here = prepared[line][a];
        const int right = rows ? prepared[line][(a + 1) % span] : prepared[(line + 1) % lines][a];
        EXPECT_EQ(TexelAt(out, x, y)[0], Encoded(right - here)) << x << "," << y;
      }
    KiImageDestroy(out);
    // found again under the tiled name ("S" or "T" and 0.25's bits
    // 3E800000) by an image of the same heights
    const std::string tiled = rows ? "tileS3E800000.png" : "tile_tT3E800000.png";
    KtImage *same = MakeHeightImage(W2, H2, 8, rows ? Gradient : across, tiled.c_str());
    KtTexture *found = KvBumpCreate(same, 0);
    EXPECT_EQ(found, map) << tiled;
    EXPECT_FALSE(Converted(same, rows ? Gradient : across));
    EXPECT_EQ(KiBumpDestroy(found), 0u);
    EXPECT_EQ(KiBumpDestroy(map), 0u);
    KiImageDestroy(same);
    KiImageDestroy(im);
  }
}

// An image larger than the module's largest texture side is reduced by
// the application's call-back first; without one no map is made.
int g_reduced = 0, g_released = 0;
KtImage *Halve(KtImage *im, KtNat32 width, KtNat32 height, KtInt32) {
  ++g_reduced;
  KtImage *half = MakeHeightImage(width / 2, height, im->Depth, Ramp);
  for (KtNat32 y = 0; half && y < height; ++y)
    for (KtNat32 x = 0; x < width / 2; ++x)
      std::memcpy(const_cast<KtNat8 *>(TexelAt(half, x, y)), TexelAt(im, 2 * x, y), im->Depth / 8);
  return half;
}
KtStatus ReleaseMap(KtImage *im) {
  ++g_released;
  return KiImageDestroy(im);
}

TEST_F(BumpMapTest, ImagesBeyondTheLargestSideAreReducedOrRefused) {
  KtData side{};
  side.type = KI_TYPE_NAT32;
  side.value.n32 = 8;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_MAX_SIDE, &side), 0u);
  KtImage *im = MakeHeightImage(16, 4, 24, Ramp, "wide.png");
  ASSERT_NE(im, nullptr);
  {
    velum_test::DiagnosticRecorder recorder;
    EXPECT_EQ(KiBumpCreate(im), nullptr) << "no reduction call-back";
    std::vector<KtStatus> severities;
    for (const auto &d : recorder.With(1397)) severities.push_back(d.status);
    EXPECT_EQ(severities, (std::vector<KtStatus>{KI_STATUS_WARNING, KI_STATUS_ERROR_BAD_ARGUMENT}));
    EXPECT_FALSE(Converted(im, Ramp)) << "a refused image is left alone";
  }
  g_reduced = g_released = 0;
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SHADING_TEXTURE_REDUCE, reinterpret_cast<void *>(&Halve)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SHADING_TEXTURE_REDUCE_RELEASE, reinterpret_cast<void *>(&ReleaseMap)), 0u);
  velum_test::DiagnosticRecorder recorder;
  KtTexture *map = KiBumpCreate(im);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(g_reduced, 1);
  EXPECT_EQ(g_released, 1) << "the reduced copy goes back to the application";
  EXPECT_EQ(recorder.With(1398).size(), 1u);
  KtImage *out = KiBumpGetSourceImage(map);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Width, 8u);
  // every second column of h = 9x + 4y: steps of 18 along x, wrapping by -126
  for (KtNat32 y = 0; y < 4; ++y)
    for (KtNat32 x = 0; x < 8; ++x) {
      EXPECT_EQ(TexelAt(out, x, y)[0], Encoded(x + 1 < 8 ? 18 : -126)) << x << "," << y;
      EXPECT_EQ(TexelAt(out, x, y)[1], Encoded(y + 1 < 4 ? 4 : -12)) << x << "," << y;
    }
  KiImageDestroy(out);
  EXPECT_EQ(KiBumpDestroy(map), 0u);
  KiImageDestroy(im);
}

// Eight render threads make, sample and release maps of the same two
// names at once: every lookup gets a whole map (its normals are the
// ramp's), and when all are done no map is left in the cache.
struct Racer {
  std::atomic<int> *start;
  int wrong = 0, failed = 0;
  KtStatus copy = 1, destroy = 1;
};

void *Race(void *argument) {
  auto *r = static_cast<Racer *>(argument);
  r->copy = KiContextCopy();
  KiShadingInitialiseThread();
  KtShaderGlobals *g = KiShaderGetGlobals();
  r->start->fetch_sub(1);
  while (r->start->load() > 0) {
  }
  for (int i = 0; i < 300 && g; ++i) {
    KtImage *im = MakeHeightImage(kW, kH, 24, Ramp, i % 2 ? "race_a.png" : "race_b.png");
    KtTexture *map = im ? KvBumpCreate(im, 0) : nullptr;
    if (!map) {
      ++r->failed;
      KiImageDestroy(im);
      continue;
    }
    g->N[0] = 0, g->N[1] = 0, g->N[2] = 1;
    g->dPds[0] = 1, g->dPds[1] = 0, g->dPds[2] = 0;
    g->dPdt[0] = 0, g->dPdt[1] = 1, g->dPdt[2] = 0;
    g->s = KtFloat(0.5 / kW), g->t = 0.1f;
    KtFloat n[3] = {};
    if (KI_FAILED(KiBumpSamplePoint(n, 255.0 / 8, map))) ++r->failed;
    // the ramp's steps 9 and 4 encode as 132 and 130: slopes 8/255 and
    // 4/255, so the normal is (-1, -1/2, 1) / (3/2)
    if (std::fabs(n[0] + 2 / 3.0f) > 1e-5f || std::fabs(n[1] + 1 / 3.0f) > 1e-5f || std::fabs(n[2] - 2 / 3.0f) > 1e-5f)
      ++r->wrong;
    if (KI_FAILED(KiBumpDestroy(map))) ++r->failed;
    KiImageDestroy(im);
  }
  KiShadingTerminateThread();
  r->destroy = KiContextDestroy();
  return nullptr;
}

TEST_F(BumpMapTest, ReleasesRaceLookupsOnEightThreadsSafely) {
  std::atomic<int> start{8};
  Racer racers[8];
  std::vector<KtThread> threads;
  for (Racer &r : racers) {
    r.start = &start;
    threads.push_back(KiThreadCreate(Race, &r, nullptr));
  }
  for (KtThread t : threads) {
    ASSERT_NE(t, nullptr);
    KtStatus out = 0;
    EXPECT_EQ(KiThreadJoin(t, &out), 0u);
  }
  for (const Racer &r : racers) {
    EXPECT_EQ(r.copy, 0u);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.wrong, 0);
    EXPECT_EQ(r.destroy, 0u);
  }
  for (const char *name : {"race_a.png", "race_b.png"}) {
    KtImage *im = MakeHeightImage(kW, kH, 24, Ramp, name);
    KtTexture *map = KvBumpCreate(im, 0);
    EXPECT_TRUE(Converted(im, Ramp)) << name << " was left in the cache";
    EXPECT_EQ(KiBumpDestroy(map), 0u);
    KiImageDestroy(im);
  }
}

// Names from data resolve only under the search paths. Whether the image
// reader was reached (its warning 518 naming the found file) tells whether
// the name got past the check: every file named here exists.
class BumpNameTest : public BumpMapTest {
 protected:
  void SetUp() override {
    BumpMapTest::SetUp();
    std::string pattern_in_temp = velum_test::TempName("bumpnamesXXXXXX");
    char *pattern = pattern_in_temp.data();
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "tex" / "a");
    for (const char *f : {"outside.png", "tex/inside.png", "tex/a/deeper.png", "tex/a..b.png"})
      std::ofstream(root_ / f) << "not an image";
    path_ = (root_ / "tex").string();
    KtData cell{};
    cell.type = KI_TYPE_STRING;
    cell.value.str = path_.c_str();
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &cell), 0u);
  }
  void TearDown() override {
    Trust(false);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    BumpMapTest::TearDown();
  }
  void Trust(bool on) {
    KtData cell{};
    cell.type = KI_TYPE_BOOLEAN;
    cell.value.boolean = on ? KI_TRUE : KI_FALSE;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES, &cell), 0u);
  }
  // Whether reading name reached the image reader.
  bool Reached(const std::string &name) {
    velum_test::DiagnosticRecorder recorder;
    EXPECT_EQ(KiBumpRead(name.c_str()), nullptr) << "no reader is built: " << name;
    bool reached = false;
    for (const auto &d : recorder.With(518)) reached = reached || !d.Text(0).empty();
    EXPECT_EQ(recorder.With(530).size(), 1u) << name << " is reported missing";
    return reached;
  }
  std::filesystem::path root_;
  std::string path_;
};

TEST_F(BumpNameTest, NamesLeavingTheSearchPathsAreRefusedUnlessTrusted) {
  const std::string outside = (root_ / "outside.png").string();
  struct Case {
    std::string name;
    bool reached, trusted_reached;
  };
  const Case cases[] = {
      {"inside.png", true, true},
      {"a/deeper.png", true, true},
      {"a..b.png", true, true},  // dots within a name are no parent step
      {outside, false, true},
      {"../outside.png", false, true},
      {"a/../../outside.png", false, true},
      {"a/../inside.png", false, true},
      {"/etc/passwd", false, true},
  };
  for (const Case &k : cases) EXPECT_EQ(Reached(k.name), k.reached) << k.name;
  Trust(true);
  for (const Case &k : cases) EXPECT_EQ(Reached(k.name), k.trusted_reached) << "trusted: " << k.name;
  EXPECT_EQ(KiBumpRead(""), nullptr);
  EXPECT_EQ(KiBumpRead(nullptr), nullptr);
}

}  // namespace
