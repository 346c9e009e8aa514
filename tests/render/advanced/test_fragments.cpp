// The fragment list: linking (coplanar overlaps, merging) and the
// resolution under a mask against closed forms of the composition.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "render/advanced/advanced_fixture.h"

namespace {

using advanced_test::AdvancedTest;
using FragmentRgb = std::array<KtFloat, 3>;

int g_shaded = 0;
KtStatus CountShade(KtABufferPolygon *f, KtInt32) noexcept {
  ++g_shaded;
  f->colour[0] = f->colour[1] = f->colour[2] = 0.5f;
  f->opacity = 1;
  return 0;
}
KtStatus Ambient(KtInt32, KtInt32, KtDouble, KtFloat *c) noexcept {
  c[0] = 0.2f, c[1] = 0.3f, c[2] = 0.4f;
  return 0;
}

class ResolutionTest : public AdvancedTest {
 protected:
  void SetUp() override {
    AdvancedTest::SetUp();
    saved_ = {v_->shade, v_->ray_ambient, v_->hook, v_->plane_offset, v_->merge_threshold};
    v_->shade = CountShade;
    v_->ray_ambient = Ambient;
    v_->hook = nullptr;
    for (int k = 0; k < 6; ++k) v_->depth[k] = 10, v_->contribution[k] = 0.05f;
    g_shaded = 0;
  }
  void TearDown() override {
    v_->shade = saved_.shade, v_->ray_ambient = saved_.ambient, v_->hook = saved_.hook;
    v_->plane_offset = saved_.plane, v_->merge_threshold = saved_.threshold;
    init_fragment_list();
    AdvancedTest::TearDown();
  }
  // A shaded fragment.
  KtABufferPolygon &Fragment(KtInt32 zmin, KtInt32 zmax, FragmentRgb colour, KtFloat opacity, FragmentRgb transparency = {0, 0, 0},
                             KtCoverageMask mask = 0xFFFFFFFFu, int primitive = 0) {
    auto &f = *pool_.emplace_back(std::make_unique<KtABufferPolygon>());
    f = KtABufferPolygon{};
    f.min_depth = zmin, f.max_depth = zmax;
    std::copy(colour.begin(), colour.end(), f.colour);
    std::copy(transparency.begin(), transparency.end(), f.transparency);
    f.opacity = opacity;
    f.mask = mask;
    kv_ar_areaof(&f.area, mask);
    f.flags = KI_AR_FRAG_SHADED;
    f.common.primitive = reinterpret_cast<KtPrim>(intptr_t(0x1000 + primitive * 0x100));
    f.common.polygon = reinterpret_cast<KtPoly>(planes_.emplace_back(std::make_unique<std::array<KtFloat, 4>>(
                                                                        std::array<KtFloat, 4>{0, 0, 1, 5}))->data());
    f.plane = 0;  // the test's polygons are their planes
    f.serial = ++serial_;
    return f;
  }
  static void Chain(std::initializer_list<KtABufferPolygon *> list) {
    KtABufferPolygon *prev = nullptr;
    for (KtABufferPolygon *f : list) {
      if (prev) prev->next_fragment = f;
      f->next_fragment = nullptr;
      prev = f;
    }
  }
  struct Result {
    FragmentRgb c;
    KtFloat k, o;
  };
  static Result Pack(KtABufferPolygon &head, KtFloat area = 1.0f, KtCoverageMask mask = 0xFFFFFFFFu) {
    Result r{};
    kv_ar_pack_under_mask(&head, mask, r.c.data(), &r.k, area, &r.o, 0, 1.0);
    return r;
  }
  static void ExpectRgb(const FragmentRgb &got, const FragmentRgb &want) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << "channel " << i;
  }
  std::vector<std::unique_ptr<KtABufferPolygon>> pool_;
  std::vector<std::unique_ptr<std::array<KtFloat, 4>>> planes_;
  uint64_t serial_ = 0;
  struct {
    KvArShadeFragment shade;
    KvArRayAmbient ambient;
    KvArHook hook;
    KtInt32 plane;
    KtFloat threshold;
  } saved_{};
};

TEST_F(ResolutionTest, OpaqueFrontHidesWhatIsBehind) {
  KtABufferPolygon &f = Fragment(0, 10, {1, 0, 0}, 1);
  KtABufferPolygon &n = Fragment(20, 30, {0, 1, 0}, 1);
  n.flags = 0;  // not shaded yet: it must stay so
  Chain({&f, &n});
  const Result r = Pack(f);
  ExpectRgb(r.c, {1, 0, 0});
  EXPECT_FLOAT_EQ(r.k, 1);
  EXPECT_FLOAT_EQ(r.o, 1);
  EXPECT_EQ(g_shaded, 0);
}

TEST_F(ResolutionTest, HalfCoverageWithNothingBehind) {
  KtABufferPolygon &f = Fragment(0, 10, {0.8f, 0.6f, 0.4f}, 1, {0, 0, 0}, 0xF0F0F0F0u);
  const Result r = Pack(f, f.area);
  EXPECT_FLOAT_EQ(r.k, 0.5f);
  EXPECT_FLOAT_EQ(r.o, 0.5f);
  ExpectRgb(r.c, {0.8f, 0.6f, 0.4f});  // the caller scales by the coverage
}

TEST_F(ResolutionTest, TwoTransparentLayersOverABackground) {
  const FragmentRgb c1 = {0.1f, 0.2f, 0.3f}, c2 = {0.3f, 0.1f, 0.05f}, cb = {0.9f, 0.8f, 0.7f};
  const FragmentRgb t1 = {0.5f, 0.25f, 0.5f}, t2 = {0.2f, 0.4f, 0.1f};
  KtABufferPolygon &f1 = Fragment(0, 10, c1, 1, t1);
  KtABufferPolygon &f2 = Fragment(20, 30, c2, 1, t2);
  KtABufferPolygon &bg = Fragment(kKvArDepthFar, kKvArDepthFar, cb, 0);
  Chain({&f1, &f2, &bg});
  const Result r = Pack(f1);
  // C = C1 + T1 (C2 + T2 Cb) with opacity 1; the background adds no opacity.
  FragmentRgb want;
  for (int i = 0; i < 3; ++i) want[i] = c1[i] + t1[i] * (c2[i] + t2[i] * cb[i]);
  ExpectRgb(r.c, want);
  EXPECT_FLOAT_EQ(r.k, 1);
  const KtFloat o1 = 1 - 0.5f, o2 = 1 - 0.4f;  // (1 - max T) alpha
  EXPECT_NEAR(r.o, o1 + (1 - o1) * o2, 1e-6f);
}

TEST_F(ResolutionTest, InterpenetrationBlendsByTheFrontShare) {
  const FragmentRgb cf = {1, 0, 0}, cn = {0, 0, 1};
  KtABufferPolygon &f = Fragment(0, 10, cf, 1, {0, 0, 0}, 0xFFFFFFFFu, 0);
  KtABufferPolygon &n = Fragment(5, 15, cn, 1, {0, 0, 0}, 0xFFFFFFFFu, 1);
  Chain({&f, &n});
  const Result r = Pack(f);
  // tau = (15 - 0) / ((15 - 5) + (10 - 0)) = 0.75 of the nearer one.
  ExpectRgb(r.c, {0.75f, 0, 0.25f});
  EXPECT_FLOAT_EQ(r.k, 1);
}

TEST_F(ResolutionTest, RenderDepthOneGivesTheAmbientColourBehind) {
  v_->depth[0] = 1;
  const FragmentRgb cf = {0.1f, 0.1f, 0.1f}, t = {0.5f, 0.5f, 0.5f};
  KtABufferPolygon &f = Fragment(0, 10, cf, 1, t);
  KtABufferPolygon &n = Fragment(20, 30, {0, 1, 0}, 1);
  n.flags = 0;  // shaded (0.5 grey) on first use
  Chain({&f, &n});
  const Result r = Pack(f);
  // The layer behind counts as the ambient colour, whatever its shading gave.
  ExpectRgb(r.c, {0.1f + 0.5f * 0.2f, 0.1f + 0.5f * 0.3f, 0.1f + 0.5f * 0.4f});
}

TEST_F(ResolutionTest, FailedShadingCoversNothing) {
  v_->shade = nullptr;  // no shading at all: every unshaded fragment fails
  KtABufferPolygon &f = Fragment(0, 10, {1, 1, 1}, 1);
  f.flags = 0;
  KtABufferPolygon &n = Fragment(20, 30, {0, 0.5f, 0}, 1);
  Chain({&f, &n});
  const Result r = Pack(f);
  ExpectRgb(r.c, {0, 0.5f, 0});
}

// Many fragments over one sample each: the uncovered rest walks all of
// them; on a worker's stack a descent per fragment would overflow.
TEST_F(ResolutionTest, ManyFragmentsOnAWorker) {
  constexpr int kCount = 100000;
  std::vector<KtABufferPolygon> many(kCount);
  for (int k = 0; k < kCount; ++k) {
    KtABufferPolygon &f = many[size_t(k)];
    f.min_depth = f.max_depth = k;
    f.colour[0] = k == 0 ? 1.0f : 0.25f;
    f.opacity = 1;
    f.mask = 0x1u;
    f.area = 0.03125f;
    f.flags = KI_AR_FRAG_SHADED;
    f.common.primitive = reinterpret_cast<KtPrim>(intptr_t(0x1000 + k));
    f.next_fragment = k + 1 < kCount ? &many[size_t(k) + 1] : nullptr;
  }
  Result r{};
  std::thread worker([&] { kv_ar_pack_under_mask(&many[0], 0xFFFFFFFFu, r.c.data(), &r.k, 0.03125f, &r.o, 0, 1.0); });
  worker.join();
  EXPECT_FLOAT_EQ(r.k, 0.03125f);
  EXPECT_FLOAT_EQ(r.c[0], 1.0f);
}

class LinkTest : public ResolutionTest {
 protected:
  std::vector<KtABufferPolygon *> Link(std::initializer_list<KtABufferPolygon *> sorted, bool merge) {
    init_fragment_list();
    for (KtABufferPolygon *f : sorted) insert_fragment(f);
    ar_sort_fragments();
    ar_link_fragment_list(merge);
    std::vector<KtABufferPolygon *> out;
    for (KtABufferPolygon *f = v_->head; f; f = f->next_fragment) out.push_back(f);
    EXPECT_EQ(KtInt32(out.size()), v_->fragment_count);
    return out;
  }
};

TEST_F(LinkTest, TheEarlierCoplanarPolygonKeepsSharedSamples) {
  // Created in this order: a, then b; b's record may lie anywhere.
  KtABufferPolygon &a = Fragment(0, 10, {1, 0, 0}, 1, {0, 0, 0}, 0xFFFF0000u, 0);
  KtABufferPolygon &b = Fragment(0, 10, {0, 1, 0}, 1, {0, 0, 0}, 0x00FFFF00u, 1);
  for (auto order : {std::vector<KtABufferPolygon *>{&a, &b}, std::vector<KtABufferPolygon *>{&b, &a}}) {
    a.mask = 0xFFFF0000u, b.mask = 0x00FFFF00u;
    init_fragment_list();
    for (KtABufferPolygon *f : order) insert_fragment(f);
    ar_link_fragment_list(true);
    EXPECT_EQ(a.mask, 0xFFFF0000u);
    EXPECT_EQ(b.mask, 0x0000FF00u);
  }
  // Left with nothing, the later one leaves the list.
  a.mask = 0xFFFF0000u, b.mask = 0x00FF0000u;
  const auto kept = Link({&b, &a}, true);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], &a);
}

// Two primitives of different layouts in one pixel: each fragment's plane
// is read where its own layout keeps it, whichever primitive came last.
TEST_F(LinkTest, CoplanarPolygonsOfTwoLayoutsAreTold) {
  KtABufferPolygon &a = Fragment(0, 10, {1, 0, 0}, 1, {0, 0, 0}, 0xFFFF0000u, 0);
  KtABufferPolygon &b = Fragment(0, 10, {0, 1, 0}, 1, {0, 0, 0}, 0x00FFFF00u, 1);
  // b's record keeps the same plane as a's 16 bytes in, after other data.
  std::array<KtFloat, 8> record{9, -9, 9, -9, 0, 0, 1, 5};
  b.common.polygon = reinterpret_cast<KtPoly>(record.data());
  b.plane = 4 * sizeof(KtFloat);
  v_->plane_offset = 0;  // the module's offset is the last layout set up: a's
  init_fragment_list();
  insert_fragment(&a), insert_fragment(&b);
  ar_link_fragment_list(true);
  EXPECT_EQ(a.mask, 0xFFFF0000u);
  EXPECT_EQ(b.mask, 0x0000FF00u);  // the shared samples are the earlier one's
}

TEST_F(LinkTest, MergingOneSurfaceAtTheThreshold) {
  struct {
    KtFloat threshold;
    size_t fragments;
  } cases[] = {{0.8f, 1}, {0.81f, 2}, {-1.0f, 2}};
  for (const auto &c : cases) {
    v_->merge_threshold = c.threshold;
    KtABufferPolygon &p = Fragment(0, 10, {1, 0, 0}, 1, {0, 0, 0}, 0xFF000000u, 7);
    KtABufferPolygon &n = Fragment(5, 12, {1, 0, 0}, 1, {0, 0, 0}, 0x00FFFF00u, 7);
    // Normals 0.8 apart in cosine.
    auto *plane = reinterpret_cast<KtFloat *>(n.common.polygon);
    plane[0] = 0, plane[1] = 0.6f, plane[2] = 0.8f;
    p.flags |= KI_AR_FRAG_MERGEABLE, n.flags |= KI_AR_FRAG_MERGEABLE;
    const auto kept = Link({&p, &n}, true);
    ASSERT_EQ(kept.size(), c.fragments) << c.threshold;
    if (c.fragments == 1) {
      EXPECT_EQ(kept[0], &n);  // the larger absorbs the smaller
      EXPECT_EQ(n.mask, 0xFFFFFF00u);
      EXPECT_FLOAT_EQ(n.area, 0.75f);
      EXPECT_EQ(n.min_depth, 0);
      EXPECT_EQ(n.max_depth, 12);
    }
  }
}

TEST_F(LinkTest, ArrayGrowsByAboutTwoPercent) {
  struct {
    KtInt32 size, step, increment;
  } cases[] = {{0, 32, 32}, {1599, 32, 32}, {1600, 32, 64}, {3200, 32, 96}, {1000000, 32, 1600}};
  for (const auto &c : cases) EXPECT_EQ(kv_ar_dynarray_inc(c.size, c.step), c.increment) << c.size;
  std::vector<KtABufferPolygon> many(100);
  init_fragment_list();
  for (auto &f : many) insert_fragment(&f);
  EXPECT_EQ(v_->fragment_count, 100);
  EXPECT_GE(v_->fragment_capacity, 100);
  for (int k = 0; k < 100; ++k) EXPECT_EQ(v_->fragments[k], &many[size_t(k)]);
}

}  // namespace
