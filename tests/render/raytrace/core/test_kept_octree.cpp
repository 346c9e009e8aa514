// The octree kept from one render to the next: an unchanged scene's next
// render answers every ray as a fresh octree does, bit for bit, and each
// kind of change (a corner moved in place, the primitive
// list, each octree control), a purge and the memory-exhaustion handler
// drop it (a transformed mesh, expanded for each render, is never kept);
// a frame's workers park theirs for the next frame's. A depth
// past the deepest grid warns once per build, which tells a build from a
// render that took a kept octree over; the core's refinement counter
// shows a render on a kept octree met by the same rays refines nothing.
#include <cstring>
#include <functional>

#include "ki/context.h"
#include "ki/ray_trace_frame.h"
#include "ki/module.h"
#include "raycore_fixture.h"
#include "render/raytrace/core/raycore_private.h"
#include "support/diagnostics_support.h"
#include "support/sanitizers.h"
#include "support/threads_support.h"

namespace raycore_test {
namespace {

constexpr size_t kRays = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 2000 : 20000;

struct Answer {
  KtPoly polygon;
  KtDouble t;
  KtFloat point[3];
  bool operator==(const Answer &o) const {
    return polygon == o.polygon && t == o.t && point[0] == o.point[0] && point[1] == o.point[1] &&
           point[2] == o.point[2];
  }
};

class KeptOctreeTest : public RayCoreTest {
 protected:
  void SetUp() override {
    RayCoreTest::SetUp();
    mesh_ = Add(Sphere(40, 80, 1, 0.05f, 7));
    ASSERT_NE(mesh_, nullptr);
    SetNat(KI_CONTROL_RAY_CORE_DEPTH, 16);  // clamped with a warning at each build
    rays_ = RandomRays(kRays, 11);
  }

  std::vector<Answer> TraceAll() const {
    std::vector<Answer> out;
    out.reserve(rays_.size());
    for (const Ray &r : rays_) {
      Answer a{KiRayTraceVisibility(r.origin.data(), r.direction.data(), 0, 1e20, nullptr), 0, {0, 0, 0}};
      if (a.polygon) {
        a.t = KiRayTraceIntersectDistance();
        KiRayTraceIntersect(nullptr, nullptr, a.point);
      }
      out.push_back(a);
    }
    return out;
  }
  // One render: Initialise, every ray, Terminate; the answers, and
  // whether the render built its octree.
  std::vector<Answer> Render(bool *built) {
    velum_test::DiagnosticRecorder log;
    const uint64_t before = kv_rt_refinements();
    EXPECT_EQ(KiRayTraceInitialise(), 0u);
    const std::vector<Answer> out = TraceAll();
    KiRayTraceTerminate();
    refined_ = kv_rt_refinements() - before;
    *built = log.With(1401).size() == 1;
    EXPECT_LE(log.With(1401).size(), 1u);
    return out;
  }
  static void Keep(bool on) {
    KtData d = Cell(KI_TYPE_BOOLEAN, on);
    ASSERT_EQ(KiControlSet(KI_CONTROL_RAY_CORE_KEEP_OCTREE, &d), 0u);
  }
  static size_t Hits(const std::vector<Answer> &a) {
    size_t n = 0;
    for (const Answer &x : a) n += x.polygon != nullptr;
    return n;
  }

  KtPrim mesh_ = nullptr;
  std::vector<Ray> rays_;
  uint64_t refined_ = 0;  // by the last Render
};

// With the octree kept, the second render builds nothing and answers as
// the first; after each change the next render builds again and answers
// as a render with keeping off, and the one after takes that octree over.
TEST_F(KeptOctreeTest, EachChangeDropsTheKeptOctreeAndKeepingChangesNoHit) {
  bool built = false;
  std::vector<Answer> last = Render(&built);
  EXPECT_TRUE(built);
  ASSERT_GT(Hits(last), rays_.size() / 4);
  EXPECT_GT(refined_, OnOctree() ? 100u : 0u);  // the accelerator's build enters the mesh once
  const std::vector<Answer> again = Render(&built);
  EXPECT_FALSE(built) << "an unchanged scene's render takes the kept octree over";
  EXPECT_EQ(refined_, 0u) << "the same rays on the kept octree refine nothing";
  EXPECT_TRUE(again == last);

  KtPrim quad = nullptr;
  auto corner = [&](KtNat32 k) {  // the world position of corner 0 of triangle k, in the record
    KtData ring{}, world{};
    KiPolygonGetProperty(mesh_, Polygons(mesh_)[k], KI_PROP_POLY_VREFS, &ring);
    KtVref r = *static_cast<KtVref *>(ring.value.ptr);
    KiVertexGetProperty(mesh_, r->next->vertex, KI_PROP_VERT_WORLD, &world);
    return static_cast<KtFloat *>(world.value.ptr);
  };
  // Hits depend on the octree's shape where two polygons tie (the one
  // tested first wins), so a control that reshapes it may move a few.
  enum Hits { kSame, kDiffer, kEither };
  const struct {
    const char *what;
    std::function<void()> change;
    Hits hits;
    bool moved;  // polygons changed in place
  } changes[] = {
      {"a corner moved in place", [&] { for (KtNat32 k : {100u, 2000u, 4000u}) for (int a = 0; a < 3; ++a) corner(k)[a] *= 0.5f; }, kDiffer, true},
      {"a primitive added to the list", [&] { quad = Add(Quad3()); }, kDiffer, false},
      {"the depth control", [&] { SetNat(KI_CONTROL_RAY_CORE_DEPTH, 17); }, kEither, false},
      {"the leaf limit", [&] { SetNat(KI_CONTROL_RAY_CORE_LEAF_LIMIT, 3); }, kEither, false},
      {"the memory budget", [&] { SetNat(KI_CONTROL_RAY_CORE_MEMORY_BUDGET, 0x8000000); }, kSame, false},
      {"a system purge", [&] { EXPECT_EQ(KiSystemPurge(), 0u); }, kSame, false},
      {"the memory-exhaustion handler", [&] { kv_rc_handle_memory_exhaustion(0, nullptr, 0); }, kSame, false},
  };
  for (const auto &c : changes) {
    SCOPED_TRACE(c.what);
    c.change();
    const std::vector<Answer> after = Render(&built);
    if (!OnOctree() && c.moved) {  // the accelerator enters the moved mesh again and builds its part alone
      EXPECT_FALSE(built);
      EXPECT_EQ(refined_, 1u);
    } else {
      EXPECT_TRUE(built) << "the change drops the kept octree";
    }
    if (c.hits != kEither) {
      EXPECT_EQ(after == last, c.hits == kSame);
    }
    Keep(false);
    const std::vector<Answer> fresh = Render(&built);
    EXPECT_TRUE(built);
    EXPECT_TRUE(fresh == after) << "a fresh octree answers as the rebuilt one";
    const std::vector<Answer> fresh_again = Render(&built);
    EXPECT_TRUE(built) << "with keeping off every render builds";
    Keep(true);
    Render(&built);
    EXPECT_TRUE(built);
    const std::vector<Answer> taken_over = Render(&built);
    EXPECT_FALSE(built);
    EXPECT_EQ(refined_, 0u);
    EXPECT_TRUE(taken_over == fresh) << "the kept octree answers as a fresh one";
    last = after;
  }
  EXPECT_NE(quad, nullptr);
}

// A transformed mesh goes through the model's expansion, whose copies go
// with each frame: every render builds, and hits the copy where the mesh
// is (here the identity, no transform being set). Once the flag is gone
// the octree is kept again.
TEST_F(KeptOctreeTest, ATransformedMeshIsExpandedForEachRenderAndItsOctreeNeverKept) {
  bool built = false;
  const std::vector<Answer> plain = Render(&built);
  auto same_places = [&](const std::vector<Answer> &a) {
    size_t differ = 0;
    for (size_t k = 0; k < a.size(); ++k)
      differ += (a[k].polygon != nullptr) != (plain[k].polygon != nullptr) || a[k].t != plain[k].t ||
                std::memcmp(a[k].point, plain[k].point, sizeof a[k].point) != 0;
    return differ;
  };
  KiPrimitiveSetFlags(mesh_, KiPrimitiveGetFlags(mesh_) | KI_PRIM_FLAG_TRANSFORMED);
  for (int frame = 0; frame < 2; ++frame) {
    const std::vector<Answer> moved = Render(&built);
    EXPECT_TRUE(built) << "frame " << frame;
    EXPECT_EQ(same_places(moved), 0u) << "frame " << frame;
    EXPECT_FALSE(moved == plain) << "the hits are the copy's polygons";
    EXPECT_EQ(KiPrimitiveGetFlags(mesh_) & KI_PRIM_FLAG_RETAINED, 0u) << "the copy went with the frame";
  }
  KiPrimitiveSetFlags(mesh_, KiPrimitiveGetFlags(mesh_) & ~KI_PRIM_FLAG_TRANSFORMED);
  const std::vector<Answer> back = Render(&built);
  EXPECT_TRUE(built);
  EXPECT_TRUE(back == plain);
  EXPECT_TRUE(Render(&built) == plain);
  EXPECT_FALSE(built) << "kept again";
}

// A kept octree that a render goes on refining (rays it never met, a
// deeper tree) still answers as a fresh one; the second set of rays on the
// kept tree, and on a fresh one, bit for bit.
TEST_F(KeptOctreeTest, RefiningAKeptOctreeFurtherChangesNoHit) {
  bool built = false;
  Render(&built);
  rays_ = RandomRays(kRays, 12, 0.9f);
  const std::vector<Answer> kept = Render(&built);
  EXPECT_FALSE(built);
  Keep(false);
  const std::vector<Answer> fresh = Render(&built);
  EXPECT_TRUE(built);
  EXPECT_TRUE(kept == fresh);
  Keep(true);
}

// A frame's workers, each on a copy of the context, between the frame
// thread's Initialise and Terminate, borrow the frame thread's octree (one
// build a frame, the frame thread's): kept when the frame ends, the next
// frame's workers refine it on (no build), answering as before; a change,
// or a purge, makes the frame's thread build again, its workers answering
// as it does.
TEST_F(KeptOctreeTest, TheNextFramesWorkersBorrowTheKeptOctree) {
  constexpr int kWorkers = 4;
  rays_.resize(rays_.size() / 4);
  {  // and one ray at the middle of the triangle whose corner moves below, from outside
    KtData ring{};
    KiPolygonGetProperty(mesh_, Polygons(mesh_)[1000], KI_PROP_POLY_VREFS, &ring);
    const KtVref first = *static_cast<KtVref *>(ring.value.ptr);
    double m[3] = {0, 0, 0};
    KtVref v = first;
    do {
      KtData world{};
      KiVertexGetProperty(mesh_, v->vertex, KI_PROP_VERT_WORLD, &world);
      for (int a = 0; a < 3; ++a) m[a] += static_cast<KtFloat *>(world.value.ptr)[a] / 3.0;
      v = v->next;
    } while (v != first);
    rays_.push_back({{KtFloat(3 * m[0]), KtFloat(3 * m[1]), KtFloat(3 * m[2])}, Unit({KtFloat(-m[0]), KtFloat(-m[1]), KtFloat(-m[2])})});
  }
  std::vector<Answer> framer;
  auto frame = [&](std::vector<std::vector<Answer>> *got) {  // the frame's builds
    velum_test::DiagnosticRecorder log;
    const uint64_t before = kv_rt_refinements();
    EXPECT_EQ(KiRayTraceInitialise(), 0u);  // the frame's thread expands the scene
    framer = TraceAll();
    got->assign(kWorkers, {});
    std::vector<velum_test::EngineThread> threads(kWorkers);
    for (int w = 0; w < kWorkers; ++w)
      EXPECT_TRUE(threads[w].Start([&, w] {
        if (KiContextCopy() != 0) return;
        (*got)[w] = TraceAll();
        KiRayTraceTerminate();
        KiContextDestroy();
      }));
    for (auto &t : threads) t.Join("ray-trace worker");
    KiRayTraceTerminate();
    refined_ = kv_rt_refinements() - before;
    return log.With(1401).size();
  };
  std::vector<std::vector<Answer>> got;
  EXPECT_EQ(frame(&got), 1u) << "the frame's thread builds, its workers borrow";
  const std::vector<Answer> expected = framer;
  for (int w = 0; w < kWorkers; ++w) EXPECT_TRUE(got[w] == expected) << "worker " << w;
  EXPECT_GT(refined_, OnOctree() ? 100u : 0u);  // the accelerator's build enters the mesh once
  EXPECT_EQ(frame(&got), 0u) << "the frame's thread and every worker take a kept octree over";
  EXPECT_EQ(refined_, 0u) << "the second frame refines nothing";
  EXPECT_TRUE(framer == expected);
  for (int w = 0; w < kWorkers; ++w) EXPECT_TRUE(got[w] == expected) << "worker " << w;

  KtData ring{}, world{};  // a corner moved in place
  KiPolygonGetProperty(mesh_, Polygons(mesh_)[1000], KI_PROP_POLY_VREFS, &ring);
  KiVertexGetProperty(mesh_, (*static_cast<KtVref *>(ring.value.ptr))->next->vertex, KI_PROP_VERT_WORLD, &world);
  for (int a = 0; a < 3; ++a) static_cast<KtFloat *>(world.value.ptr)[a] *= 0.5f;
  EXPECT_EQ(frame(&got), OnOctree() ? 1u : 0u) << "the accelerator builds the moved mesh's part alone";
  if (!OnOctree()) {
    EXPECT_EQ(refined_, 1u);
  }
  const std::vector<Answer> moved = framer;
  EXPECT_FALSE(moved == expected);
  for (int w = 0; w < kWorkers; ++w) EXPECT_TRUE(got[w] == moved) << "worker " << w;
  EXPECT_EQ(KiSystemPurge(), 0u);
  EXPECT_EQ(frame(&got), 1u) << "a purge frees every kept octree";
  for (int w = 0; w < kWorkers; ++w) EXPECT_TRUE(got[w] == moved) << "worker " << w;
}

}  // namespace
}  // namespace raycore_test
