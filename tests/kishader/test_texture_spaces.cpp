// Two-dimensional texture spaces: a new space is the squares layout; the
// general transform against the closed-form inverse of its placement (the
// fast path equal to the general one where both apply), singular and
// mirrored placements; the tile shift's worked example and huge rows;
// arguments, references and copies; eight threads transforming through a
// space made on another.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "kishader/aa_fixture.h"
#include "kishader/shading_private.h"
#include "kishader/texture/space2d_private.h"
#include "kishader/texture/texture_private.h"
#include "ki/matrix.h"
#include "ki/shading_texture.h"
#include "ki/thread.h"
#include "ki/transform.h"
#include "system/kit/cells.h"

namespace {

// The placement s' = a s + b t + e, t' = c s + d t + f (row vectors).
KtTransform Placement(double a, double b, double c, double d, double e, double f) {
  KtMatrix m;
  KiMatrixSetIdentity(m);
  m[0] = a, m[4] = b, m[1] = c, m[5] = d, m[12] = e, m[13] = f;
  return KiTransformDefine(m);
}

class TextureSpaceTest : public kishader_test::AATest {
 protected:
  void TearDown() override {
    for (KtTextureSpace2D *s : spaces_) KiTextureSpace2DDestroy(s);
    AATest::TearDown();
  }
  KtTextureSpace2D *Space(KtNat32 kind) {
    KtTextureSpace2D *s = KiTextureSpace2DCreate();
    EXPECT_NE(s, nullptr);
    spaces_.push_back(s);
    const KtData k = kv_cell_enum(kind);
    EXPECT_EQ(KiTextureSpace2DSetArg(s, 1, &k), 0u);
    return s;
  }
  static void Place(KtTextureSpace2D *s, KtTransform placement) {
    const KtData p = kv_cell_pointer(KI_TYPE_POINTER, placement);
    EXPECT_EQ(KiTextureSpace2DSetArg(s, 12, &p), 0u);
    KiTransformDestroy(placement);  // the space keeps its own copy
  }
  std::vector<KtTextureSpace2D *> spaces_;
};

TEST_F(TextureSpaceTest, ANewSpaceIsTheSquaresLayout) {
  KtTextureSpace2D *s = KiTextureSpace2DCreate();
  ASSERT_NE(s, nullptr);
  spaces_.push_back(s);
  KtData kind{};
  ASSERT_EQ(KiTextureSpace2DGetArg(s, 1, &kind), 0u);
  EXPECT_EQ(kind.type, KtNat32(KI_TYPE_ENUM));
  EXPECT_EQ(kind.value.n32, 1u);
  ASSERT_EQ(KiTextureSpace2DReset(s), 0u);
  KtReplLayout *plain = kv_si_repl_create();
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(kv_si_repl_reset(plain), 0u);
  for (KtFloat x : {0.1f, 0.73f, 2.4f}) {
    KtFloat a = x, b = 0.3f * x, c = x, d = 0.3f * x, da = 1, db = 1, dc = 1, dd = 1;
    KtInt32 ea = -1, eb = -1;
    ASSERT_EQ(KiTextureSpace2DTransform(s, &a, &b, &ea, &da, &db, nullptr, nullptr), 0u);
    ASSERT_EQ(kv_si_repl_squares(plain, nullptr, &c, &d, &eb, &dc, &dd, nullptr, nullptr), 0u);
    EXPECT_EQ(a, c);
    EXPECT_EQ(b, d);
    EXPECT_EQ(ea, eb);
  }
  kv_si_repl_destroy(plain);
  const KtData bad = kv_cell_enum(7), wrong_type = kv_cell_nat32(5);
  EXPECT_EQ(KiTextureSpace2DSetArg(s, 1, &bad), kKvSiSpaceMissing);
  EXPECT_EQ(KiTextureSpace2DSetArg(s, 1, &wrong_type), kKvSiSpaceMissing);
  EXPECT_EQ(KiTextureSpace2DSetArg(s, 99, &bad), kKvSiSpaceRefused);
  EXPECT_EQ(KiTextureSpace2DTransform(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            kKvSiSpaceMissing);
}

// (s, t) -> (2s + 1, 4t): the fast path; s = 3, t = 2 go to 1, 0.5, ds = 1 to 2.
TEST_F(TextureSpaceTest, ScaleAndTranslateTakesTheFastPath) {
  KtTextureSpace2D *s = Space(5);
  Place(s, Placement(2, 0, 0, 4, 1, 0));
  ASSERT_EQ(KiTextureSpace2DReset(s), 0u);
  EXPECT_EQ(s->transform_part->map, &kv_si_tf2d_tfm_scale_and_translate);
  KtFloat u = 3, v = 2, ds = 1, dt = 1;
  KtInt32 element = 9;
  ASSERT_EQ(KiTextureSpace2DTransform(s, &u, &v, &element, &ds, &dt, nullptr, nullptr), 0u);
  EXPECT_EQ(u, 1.0f);
  EXPECT_EQ(v, 0.5f);
  EXPECT_EQ(ds, 2.0f);
  EXPECT_EQ(dt, 4.0f);
  EXPECT_EQ(element, 0);
  // The general path gives the same coordinates for the same placement.
  KtFloat gu = 3, gv = 2;
  ASSERT_EQ(kv_si_tf2d_tfm_general_transform(s->transform_part, nullptr, g, &gu, &gv, nullptr, nullptr, nullptr,
                                             nullptr),
            0u);
  EXPECT_FLOAT_EQ(gu, 1.0f);
  EXPECT_FLOAT_EQ(gv, 0.5f);
  // Read back: a new copy of the reduced placement.
  KtData p{};
  ASSERT_EQ(KiTextureSpace2DGetArg(s, 12, &p), 0u);
  ASSERT_NE(p.value.ptr, nullptr);
  KtMatrix m;
  ASSERT_EQ(KiTransformGetMatrix(static_cast<KtTransform>(p.value.ptr), m), 0u);
  EXPECT_EQ(m[0], 2.0);
  EXPECT_EQ(m[12], 1.0);
  KiTransformDestroy(static_cast<KtTransform>(p.value.ptr));
}

// The fast path's lengths are the quotients by the inverse's scales, bit
// for bit, whether a scale is a power of two (taken as a product) or not.
TEST_F(TextureSpaceTest, FastPathLengthsAreTheQuotients) {
  const double scales[][2] = {{2, 4}, {0.5, 0.125}, {3, 0.1}, {1, 1}, {-2, -4}, {0x1p-20, 0x1p30}, {1e-7, 7}};
  const KtFloat lengths[] = {1, 1.0f / 3, 0.7f, 1e-30f, 7e37f, 1e-40f, -2.5f, 0, 3.4e38f};
  for (const auto &scale : scales) {
    SCOPED_TRACE(scale[0]);
    KtTextureSpace2D *s = Space(5);
    Place(s, Placement(scale[0], 0, 0, scale[1], 0.25, 0));
    ASSERT_EQ(KiTextureSpace2DReset(s), 0u);
    ASSERT_EQ(s->transform_part->map, &kv_si_tf2d_tfm_scale_and_translate);
    const KtDouble *plane = s->transform_part->plane;
    for (KtFloat length : lengths) {
      KtFloat u = 0.3f, v = 0.6f, ds = length, dt = length;
      ASSERT_EQ(KiTextureSpace2DTransform(s, &u, &v, nullptr, &ds, &dt, nullptr, nullptr), 0u);
      const KtFloat want_s = KtFloat(length / plane[0]), want_t = KtFloat(length / plane[3]);
      EXPECT_EQ(std::memcmp(&ds, &want_s, sizeof ds), 0) << length << ": " << ds << " " << want_s;
      EXPECT_EQ(std::memcmp(&dt, &want_t, sizeof dt), 0) << length << ": " << dt << " " << want_t;
    }
  }
}

// Rotation and shear: (s, t) against the closed-form inverse of the 2 x 2
// placement; the directions through the vector map stay in the surface;
// a placement onto a line is refused; a mirrored one toggles the flag.
TEST_F(TextureSpaceTest, GeneralPlacementsInvertInThePlane) {
  const double a = 1.5, b = 0.5, c = -0.8, d = 2.0, e = 0.25, f = -1.0, det = a * d - b * c;
  KtTextureSpace2D *s = Space(5);
  Place(s, Placement(a, b, c, d, e, f));
  ASSERT_EQ(KiTextureSpace2DReset(s), 0u);
  EXPECT_EQ(s->transform_part->map, &kv_si_tf2d_tfm_general_transform);
  g->poly = reinterpret_cast<KtPoly>(this);
  g->texture_orientation = 0;
  for (double x : {-2.0, 0.3, 5.5})
    for (double y : {-1.0, 0.7, 3.0}) {
      KtFloat u = KtFloat(x), v = KtFloat(y), ds = 0.5f, dt = 0.25f;
      KtFloat dPds[3] = {1, 0, 0}, dPdt[3] = {0, 1, 0};
      ASSERT_EQ(KiTextureSpace2DTransform(s, &u, &v, nullptr, &ds, &dt, dPds, dPdt), 0u);
      // x = a s' + b t' + e, y = c s' + d t' + f solved for (s', t').
      const double xs = x - e, yt = y - f;
      EXPECT_NEAR(u, (d * xs - b * yt) / det, 1e-5) << x << " " << y;
      EXPECT_NEAR(v, (a * yt - c * xs) / det, 1e-5) << x << " " << y;
      EXPECT_NEAR(dPds[2], 0.0, 1e-6);
      EXPECT_NEAR(std::hypot(dPds[0], dPds[1]), 1.0, 1e-5);
      EXPECT_GT(ds, 0.0f);
      EXPECT_EQ(g->texture_orientation, 0u) << "not mirrored";
    }
  // The second call on the same polygon and directions is served from the
  // thread's cache: the same answer.
  std::array<KtFloat, 8> first{}, second{};
  for (std::array<KtFloat, 8> *out : {&first, &second}) {
    KtFloat u = 0.4f, v = 0.6f, ds = 0.5f, dt = 0.25f, dPds[3] = {0.6f, 0.8f, 0}, dPdt[3] = {-0.8f, 0.6f, 0};
    ASSERT_EQ(KiTextureSpace2DTransform(s, &u, &v, nullptr, &ds, &dt, dPds, dPdt), 0u);
    *out = {ds, dt, dPds[0], dPds[1], dPds[2], dPdt[0], dPdt[1], dPdt[2]};
  }
  EXPECT_EQ(first, second);
  // Onto a line in the plane (the whole matrix stays invertible through z).
  KtTextureSpace2D *line = Space(5);
  KtMatrix m;
  KiMatrixSetIdentity(m);
  m[0] = 1, m[1] = 2, m[4] = 2, m[5] = 4, m[6] = 1, m[9] = 1, m[10] = 0;
  KtTransform onto_line = KiTransformDefine(m);
  ASSERT_NE(onto_line, nullptr);
  Place(line, onto_line);
  EXPECT_EQ(KiTextureSpace2DReset(line), kKvSiSpaceSingular);
  KtFloat u = 1, v = 1;
  EXPECT_EQ(KiTextureSpace2DTransform(line, &u, &v, nullptr, nullptr, nullptr, nullptr, nullptr), kKvSiSpaceRefused);
  // Mirrored: s' = -s.
  KtTextureSpace2D *mirror = Space(5);
  Place(mirror, Placement(-1, 0, 0, 1, 0, 0));
  ASSERT_EQ(KiTextureSpace2DReset(mirror), 0u);
  g->texture_orientation = 0;
  for (KtNat32 expected : {1u, 0u, 1u}) {
    u = 0.5f, v = 0.5f;
    ASSERT_EQ(KiTextureSpace2DTransform(mirror, &u, &v, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(u, -0.5f);
    EXPECT_EQ(g->texture_orientation, expected);
  }
  g->texture_orientation = 0;
}

// Scale 2, aspect 1, rows shifted by 0.5 along s, 64 texels high: (0.4,
// 2.2) scales to (0.2, 1.1), k = 1, and becomes (0.7, 1.125); the row
// centre stays; a huge t keeps a finite whole row number.
TEST_F(TextureSpaceTest, TilesShiftTheirRows) {
  std::vector<KtNat8> pixels(16 * 64 * 3, 100);
  KtTexture *texture = kv_si_create_texture_map(0, nullptr, pixels.data(), 2, 3, 24, 16, 64, 0, 1.0, nullptr, 0,
                                                nullptr, nullptr);
  ASSERT_NE(texture, nullptr);
  KtTextureSpace2D *s = Space(6);
  const KtData tex = kv_cell_pointer(KI_TYPE_POINTER, texture), dir = kv_cell_enum(1), shift = kv_cell_float(0.5f),
               scale = kv_cell_float(2.0f), aspect = kv_cell_float(1.0f), zero = kv_cell_float(0.0f);
  for (auto [id, cell] : {std::pair<KtNat32, const KtData *>{13, &tex}, {14, &dir}, {15, &shift}, {16, &scale},
                          {17, &aspect}})
    ASSERT_EQ(KiTextureSpace2DSetArg(s, id, cell), 0u) << id;
  KtData back{};
  ASSERT_EQ(KiTextureSpace2DGetArg(s, 16, &back), 0u);
  EXPECT_EQ(back.value.f32, 0.5f);
  EXPECT_EQ(kv_si_tile_set_arg(s->tile_part, 16, &zero), KI_STATUS_DEGENERATE);
  EXPECT_EQ(KiTextureSpace2DSetArg(s, 16, &zero), kKvSiSpaceRefused) << "no part took it";
  ASSERT_EQ(KiTextureSpace2DGetArg(s, 16, &back), 0u);
  EXPECT_EQ(back.value.f32, 0.5f) << "the previous value kept";
  ASSERT_EQ(KiTextureSpace2DReset(s), 0u);
  EXPECT_EQ(s->tile_part->margin, 2.0f / 64);
  KtFloat u = 0.4f, v = 2.2f, ds = 1, dt = 1;
  ASSERT_EQ(KiTextureSpace2DTransform(s, &u, &v, nullptr, &ds, &dt, nullptr, nullptr), 0u);
  EXPECT_FLOAT_EQ(u, 0.7f);
  EXPECT_FLOAT_EQ(v, 1.125f);
  EXPECT_EQ(ds, 2.0f);
  u = 0.0f, v = 3.0f;  // the row centre t = 1.5 before scaling
  ASSERT_EQ(KiTextureSpace2DTransform(s, &u, &v, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_FLOAT_EQ(v, 1.5f);
  for (KtFloat huge : {1e12f, -1e12f}) {
    u = 0.25f, v = huge;
    ASSERT_EQ(KiTextureSpace2DTransform(s, &u, &v, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_TRUE(std::isfinite(u) && std::isfinite(v)) << huge;
    EXPECT_NEAR(v, huge / 2, 1e-6 * 1e12);
  }
  // A copy transforms on its own tile part.
  KtTextureSpace2D *copy = KiTextureSpace2DCopy(s);
  ASSERT_NE(copy, nullptr);
  spaces_.push_back(copy);
  EXPECT_NE(copy->tile_part, s->tile_part);
  EXPECT_EQ(copy->current, static_cast<void *>(copy->tile_part));
  u = 0.4f, v = 2.2f;
  ASSERT_EQ(KiTextureSpace2DTransform(copy, &u, &v, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_FLOAT_EQ(u, 0.7f);
  EXPECT_EQ(kv_si_destroy_texture_map(texture, 0), 0u);
}

TEST_F(TextureSpaceTest, ExtraReferencesKeepTheSpace) {
  KtTextureSpace2D *s = KiTextureSpace2DCreate();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(kv_si_increment_texturespace2d_ref_count(s), 1);
  EXPECT_EQ(kv_si_increment_texturespace2d_ref_count(s), 2);
  EXPECT_EQ(KiTextureSpace2DDestroy(s), 0u);
  EXPECT_EQ(KiTextureSpace2DDestroy(s), 0u);
  EXPECT_EQ(s->extra_references, 0);
  EXPECT_EQ(KiTextureSpace2DDestroy(s), 0u);  // freed (ASan sees the rest)
  EXPECT_EQ(KiTextureSpace2DDestroy(nullptr), 0u);
  EXPECT_EQ(kv_si_increment_texturespace2d_ref_count(nullptr), 0);
}

class TextureSpaceThreadsTest : public TextureSpaceTest {};

struct SpaceWorker {
  KtTextureSpace2D *space;
  std::array<KtFloat, 5> want;
  int mismatches = -1;
  KtStatus status = 1;
};

std::array<KtFloat, 5> Sample(KtTextureSpace2D *space, KtShaderGlobals *g, int i, KtStatus *status) {
  g->poly = reinterpret_cast<KtPoly>(uintptr_t(1 + i % 3));  // polygons change: the cache refills
  KtFloat u = 0.3f, v = 0.8f, ds = 0.5f, dt = 0.5f, dPds[3] = {1, 0, 0}, dPdt[3] = {0, 1, 0};
  *status |= KiTextureSpace2DTransform(space, &u, &v, nullptr, &ds, &dt, dPds, dPdt);
  return {u, v, ds, dt, dPds[0]};
}

void *RunSpace(void *argument) {
  auto *w = static_cast<SpaceWorker *>(argument);
  w->status = KiContextCopy() | KiShadingInitialiseThread();
  KtShaderGlobals *g = KiShaderGetGlobals();
  w->mismatches = g ? 0 : 1;
  for (int i = 0; g && i < 2000; ++i) w->mismatches += Sample(w->space, g, i, &w->status) != w->want;
  KiShadingTerminateThread();
  w->status |= KiContextDestroy();
  return nullptr;
}

// A general-transform part made on this thread has its cache slot on every
// render thread: each makes its own cache on first use.
TEST_F(TextureSpaceThreadsTest, ASpaceMadeOnOneThreadServesEight) {
  KtTextureSpace2D *s = Space(5);
  Place(s, Placement(1.5, 0.5, -0.8, 2.0, 0.25, -1.0));
  ASSERT_EQ(KiTextureSpace2DReset(s), 0u);
  KtStatus status = 0;
  const std::array<KtFloat, 5> want = Sample(s, g, 0, &status);
  ASSERT_EQ(status, 0u);
  std::vector<SpaceWorker> workers(8, SpaceWorker{s, want});
  std::vector<KtThread> threads;
  for (SpaceWorker &w : workers) threads.push_back(KiThreadCreate(RunSpace, &w, nullptr));
  for (KtThread th : threads) {
    ASSERT_NE(th, nullptr);
    KtStatus out = 0;
    EXPECT_EQ(KiThreadJoin(th, &out), 0u);
  }
  for (const SpaceWorker &w : workers) {
    EXPECT_EQ(w.status, 0u);
    EXPECT_EQ(w.mismatches, 0);
  }
  // A part destroyed and another made in its slot: this thread's cache of
  // the old part is not served to the new one.
  const KtNat32 slot = s->transform_part->cache_slot;
  KtTextureSpace2D *other = Space(5);
  EXPECT_NE(other->transform_part->cache_slot, slot);
  KtTransformCache2D *mine = kv_si_thread_tf2d_cache(&Module()->thread, slot, s->transform_part->generation);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->stamp, g->poly);
  EXPECT_NE(kv_si_thread_tf2d_cache(&Module()->thread, slot, s->transform_part->generation + 1000)->stamp, g->poly);
}

}  // namespace
