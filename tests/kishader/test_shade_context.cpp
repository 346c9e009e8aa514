// Shade contexts over the geometry model: what a getter derives and when,
// the texture-space run between a push and a pop, the displaced normal,
// the copy into the globals and the corner rings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "kishader/shading_fixture.h"
#include "ki/geometry_services.h"
#include "ki/matrix.h"
#include "ki/shading_context.h"
#include "ki/view.h"
#include "support/model_records.h"

namespace {

// The bytes of one element of a vertex property, as the model declares it.
size_t FieldSize(KtNat32 id) {
  // Every out value starts at zero, so a failed enquiry is reported by the EXPECT and then yields
  // size 0, which makes Polygon pass an empty value list instead of a garbage length.
  const char *name = nullptr;
  KtNat32 type = 0, count = 0;
  KtNat16 size = 0;
  EXPECT_EQ(KiPropertyEnquire(id, &name, &type, &count, &size), 0u) << id;
  return size;
}

using kishader_test::ShadingTest;
using Floats = std::vector<float>;

using kishader_test::Set3;

// The order is a contract with the globals: Polygon stores the offset of the k-th id in
// vertex_offsets[k], so 1030 has to stay at index 3 and 1034 at index 4.
constexpr KtNat32 kFieldIds[] = {1025, 1028, 1035, 1030, 1034, 1031, 1032, 1033};

// What the recording shaders saw while they ran.
struct Record {
  // Counts the runs of both recording shaders, so a test can tell a derived value from a cached
  // one.
  int runs = 0;
  KtShaderGlobals *saved = nullptr;  // the block's saved copy: a push happened
  // Kept as addresses, not values: the tests compare them with the context's own arrays to see
  // where the shader was pointed.
  KtFloat *N = nullptr, *dPdu = nullptr;
  KtFloat P[3] = {}, Pw[3] = {};
  // Starts at -1 so that a shader that never ran can't be mistaken for one that saw the default u
  // of 0.
  KtFloat u = -1;
};
// At namespace scope because the shaders are plain functions and can't capture the fixture. SetUp
// and every row of the case table reset it.
Record g_record;

// Records its inputs first and only then writes its outputs. The results differ from what a
// context derives without a shader: for P = (2, 3, 4) that would be s = 2 and t = -3, here it is
// 0.25 and 0.75.
KtStatus RecordingSpace(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  ++g_record.runs;
  g_record.saved = g->saved;
  g_record.N = g->N;
  g_record.dPdu = g->dPdu;
  std::memcpy(g_record.P, g->P, sizeof g_record.P);
  std::memcpy(g_record.Pw, g->Pw, sizeof g_record.Pw);
  g_record.u = g->u;
  g->s = 0.25f;
  g->t = 0.75f;
  g->ds = 2.0f;
  g->dt = 3.0f;
  Set3(g->dPds, 0, 1, 0);
  Set3(g->dPdt, 1, 0, 0);
  return 0;
}

// Changes the normal in place and leaves it unnormalised, so (0, 0, 1) becomes (1, 0, 1). A second
// run on the same storage would show as 2 in x.
KtStatus Bumpy(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  ++g_record.runs;
  g->N[0] += 1.0f;
  return 0;
}

class ShadeContextTest : public ShadingTest {
 protected:
  void InstallModules() override {
    // The row that defines a transform needs this module; it goes in ahead of the ones the base
    // class installs.
    ASSERT_EQ(KiInstallModule(KiEntryTransforms), 0u);
    ShadingTest::InstallModules();
  }
  void SetUp() override {
    ShadingTest::SetUp();
    g_record = Record{};
    // This pointer stays usable across an environment push: the block remains the current one and
    // the pushed copy is reached through its saved member.
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_TEXTURE_SPACE, "recorder", {}, RecordingSpace), 0u);
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_DISPLACEMENT, "bumpy", {}, Bumpy), 0u);
  }
  void TearDown() override {
    // Slot and Polygon fill these lists, so a test or row that returns early on a failed ASSERT
    // still has its shaders and primitives released, before the base class tears down.
    for (KtShader s : shaders) KiShaderDestroy(s);
    for (KtPrim p : prims) KiPrimitiveDestroy(p);
    ShadingTest::TearDown();
  }

 public:  // the case table's rows use these
  // A one-polygon primitive of n corners with per-vertex values for ids,
  // made the globals' current primitive with its vertex-field offsets.
  KtPrim Polygon(KtNat32 n, std::vector<KtNat32> ids, std::vector<Floats> values) {
    // ids, values and cells run in parallel: entry i of each describes the same vertex field.
    std::vector<KtData> cells(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      cells[i].type = KI_TYPE_GENERIC_PTR;
      // Brings each list to exactly n elements of the field, padding with zeros: 3 corners of a
      // 12-byte field need 3 * 12 / 4 = 9 floats. A row may therefore give values for the first
      // corner alone.
      values[i].resize(n * FieldSize(ids[i]) / sizeof(float));
      // Taken after the resize, which may move the vector's storage.
      cells[i].value.ptr = values[i].data();
    }
    KtPrim p = KiPrimitiveCreatePolygon(n, KtNat32(ids.size()), ids.data(), cells.data());
    EXPECT_NE(p, nullptr);
    prims.push_back(p);
    // Getters work from the globals' current primitive and offsets, so a context of an earlier
    // polygon has to be read before the next call of Polygon.
    g->prim = p;
    // Writes all the offsets, also for ids this primitive lacks, so none is left over from the
    // previous polygon.
    for (size_t k = 0; k < std::size(kFieldIds); ++k)
      g->vertex_offsets[k] = KtNat32(KiContentsFindOffset(KiPrimitiveGetContents(p), kFieldIds[k]));
    return p;
  }
  KtVert FirstVertex(KtPrim p) {
    // Corner 0 of the ring, which holds the first element of each value list, (2, 3, 4) for
    // kWorld3.
    return reinterpret_cast<KtVert>(velum_test::Ring(p, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT).at(0));
  }
  KtShadeContext Fresh(KtVert v) {
    // Only the vertex is set and no getter is called, so the first read in the test is what
    // triggers the derivation.
    KtShadeContext c = KiShadeContextCreate();
    EXPECT_NE(c, nullptr);
    contexts.push_back(c);
    EXPECT_EQ(KiShadeContextSetVert(c, v), 0u);
    return c;
  }
  // Fills a slot of the globals' table with a new instance's full entry.
  void Slot(KtNat32 slot, KtNat32 class_id, const char *name) {
    KtShader s = KiShaderCreate(class_id, name);
    ASSERT_NE(s, nullptr);
    // The slot keeps a pointer to the instance's data, so the instance has to live until TearDown.
    shaders.push_back(s);
    KtData entry{};
    ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_FULL, &entry), 0u);
    g->slots[slot] = {entry.value.func, KiShaderGetData(s), nullptr};
    // The globals name the texture-space shader a second time outside the slot table, and the two
    // are kept in step here.
    if (slot == 5) g->texture_space = s;
  }
  Floats Get(KtStatus (*getter)(KtShadeContext, KtFloat *), KtShadeContext c, int n = 3) {
    // The -99 filler exposes a getter that reports success without writing. n must be at least the
    // number of floats the getter writes, or it would run past the vector.
    Floats out(n, -99.0f);
    EXPECT_EQ(getter(c, out.data()), 0u);
    return out;
  }
  float One(KtStatus (*getter)(KtShadeContext, KtFloat *), KtShadeContext c) { return Get(getter, c, 1)[0]; }

  KtShaderGlobals *g = nullptr;
  std::vector<KtPrim> prims;
  std::vector<KtShader> shaders;
  std::vector<KtShadeContext> contexts;
};

}  // namespace


namespace {

// The components within each corner differ, so a swapped axis or a wrong corner shows up in the
// comparison.
const Floats kWorld3 = {2, 3, 4, 5, 6, 7, 8, 9, 1};
const Floats kNormals3 = {0, 0, 1, 0, 0, 1, 0, 0, 1};

// The edge cases of a context's derivations, one row each.
struct Case {
  const char *name;
  std::function<void(ShadeContextTest &)> run;
};

TEST_F(ShadeContextTest, DerivationEdgeCases) {
  const Case cases[] = {
      {"a cleared context derives nothing",
       [](ShadeContextTest &t) {
         // Offers everything a derivation could use, namely position, normal, texcoords, Ng and a
         // texture-space shader, so the zeros below can only mean that the cleared context counts
         // its values as present.
         KtPrim p = t.Polygon(3, {1025, 1030, 1034}, {kWorld3, kNormals3, {0.5f, 0.5f}});
         t.Slot(5, KI_SHADER_CLASS_TEXTURE_SPACE, "recorder");
         Set3(t.g->Ng, 0, 1, 0);
         _KtShadeContext mine;
         ASSERT_EQ(KiShadeContextClear(&mine), 0u);
         // Written directly and not through KiShadeContextSetVert, so the vertex is the only thing
         // that changes after the clear.
         mine.vert = t.FirstVertex(p);
         EXPECT_EQ(t.Get(KiShadeContextGetP, &mine), Floats({0, 0, 0}));
         EXPECT_EQ(t.Get(KiShadeContextGetN, &mine), Floats({0, 0, 0}));
         EXPECT_EQ(t.One(KiShadeContextGetS, &mine), 0.0f);
         EXPECT_EQ(t.One(KiShadeContextGetU, &mine), 0.0f);
         EXPECT_EQ(t.Get(KiShadeContextGetUnitI, &mine), Floats({0, 0, 0}));
         EXPECT_EQ(g_record.runs, 0);
       }},
      {"without texcoords s = P.x and t = -P.y; Pw set afterwards derives them again",
       [](ShadeContextTest &t) {
         KtShadeContext c = t.Fresh(t.FirstVertex(t.Polygon(3, {1025}, {kWorld3})));
         ASSERT_EQ(KiShadingInitialiseShadeContext(c), 0u);
         EXPECT_EQ(t.One(KiShadeContextGetS, c), 2.0f);
         EXPECT_EQ(t.One(KiShadeContextGetT, c), -3.0f);
         EXPECT_EQ(t.One(KiShadeContextGetDs, c), 1.0f);
         EXPECT_EQ(t.One(KiShadeContextGetDt, c), 1.0f);
         const KtFloat moved[3] = {5, 6, 7};
         ASSERT_EQ(KiShadeContextSetPw(c, moved), 0u);
         // No transform is set, so P equals the new Pw, and s and t follow it to 5 and -6 instead
         // of keeping the 2 and -3 already derived.
         EXPECT_EQ(t.Get(KiShadeContextGetP, c), Floats({5, 6, 7}));
         EXPECT_EQ(t.One(KiShadeContextGetS, c), 5.0f);
         EXPECT_EQ(t.One(KiShadeContextGetT, c), -6.0f);
       }},
      {"reading Dt of a fresh context derives the texcoords of the vertex",
       [](ShadeContextTest &t) {
         KtShadeContext c = t.Fresh(t.FirstVertex(t.Polygon(3, {1025, 1034}, {kWorld3, {0.125f, 0.625f}})));
         t.g->ds = 0.5f;
         t.g->dt = 0.25f;
         // Dt is asked for first on purpose: it answers the globals' dt, and the same derivation
         // has to leave the vertex's s and t for the next two reads.
         EXPECT_EQ(t.One(KiShadeContextGetDt, c), 0.25f);
         EXPECT_EQ(t.One(KiShadeContextGetS, c), 0.125f);
         EXPECT_EQ(t.One(KiShadeContextGetT, c), 0.625f);
       }},
      {"without parametric fields u, v, du, dv, dPdu and dPdv take their defaults",
       [](ShadeContextTest &t) {
         KtShadeContext c = t.Fresh(t.FirstVertex(t.Polygon(3, {1025}, {kWorld3})));
         EXPECT_EQ(t.One(KiShadeContextGetU, c), 0.0f);
         EXPECT_EQ(t.One(KiShadeContextGetV, c), 0.0f);
         EXPECT_EQ(t.One(KiShadeContextGetDu, c), 1.0f);
         EXPECT_EQ(t.One(KiShadeContextGetDv, c), 1.0f);
         EXPECT_EQ(t.Get(KiShadeContextGetdPdu, c), Floats({1, 0, 0}));
         EXPECT_EQ(t.Get(KiShadeContextGetdPdv, c), Floats({0, 1, 0}));
       }},
      {"parametric fields come from the vertex",
       [](ShadeContextTest &t) {
         KtShadeContext c = t.Fresh(t.FirstVertex(t.Polygon(
             3, {1025, 1031, 1032, 1033}, {kWorld3, {0.5f, 0.25f}, {0.125f, 2.0f}, {1, 2, 3, 4, 5, 6}})));
         // The second float of its pair, as dPdv below is the second triple of its six. Each
         // getter has to pick the right half.
         EXPECT_EQ(t.One(KiShadeContextGetDv, c), 2.0f);
         EXPECT_EQ(t.One(KiShadeContextGetU, c), 0.5f);
         EXPECT_EQ(t.Get(KiShadeContextGetdPdv, c), Floats({4, 5, 6}));
       }},
      {"alpha never set answers the thread's alpha global",
       [](ShadeContextTest &t) {
         KtShadeContext c = t.Fresh(t.FirstVertex(t.Polygon(3, {1025}, {kWorld3})));
         // Set after the context was made, so the getter has to look at the global when it is
         // called.
         t.g->alpha = 0.25f;
         EXPECT_EQ(t.One(KiShadeContextGetAlpha, c), 0.25f);
         ASSERT_EQ(KiShadeContextSetAlpha(c, 0.5f), 0u);
         EXPECT_EQ(t.One(KiShadeContextGetAlpha, c), 0.5f);
       }},
      {"the normal is the vertex's, negated under reverse, else the globals' Ng",
       [](ShadeContextTest &t) {
         Set3(t.g->Ng, 0, 1, 0);
         KtShadeContext plain = t.Fresh(t.FirstVertex(t.Polygon(3, {1025}, {kWorld3})));
         // Read before reverse is set and before the second Polygon replaces the current primitive
         // and its offsets.
         EXPECT_EQ(t.Get(KiShadeContextGetN, plain), Floats({0, 1, 0}));
         t.g->reverse = 1;
         KtShadeContext c = t.Fresh(t.FirstVertex(t.Polygon(3, {1025, 1030}, {kWorld3, kNormals3})));
         // Only the vertex normal is turned; Ng comes back as stored. A -0 from the negation still
         // compares equal to 0.
         EXPECT_EQ(t.Get(KiShadeContextGetN, c), Floats({0, 0, -1}));
         EXPECT_EQ(t.Get(KiShadeContextGetNg, c), Floats({0, 1, 0}));
       }},
      {"the displaced normal under the none displacement runs no shader",
       [](ShadeContextTest &t) {
         KtShadeContext c = t.Fresh(t.FirstVertex(t.Polygon(3, {1025, 1030}, {kWorld3, kNormals3})));
         t.Slot(3, KI_SHADER_CLASS_DISPLACEMENT, "none");
         EXPECT_EQ(t.Get(KiShadeContextGetDisplacedN, c), Floats({0, 0, 1}));
         t.Slot(3, KI_SHADER_CLASS_DISPLACEMENT, "bumpy");
         // The same context gives a new answer once the slot changes, so the displaced normal is
         // evaluated on each of these calls and not kept from the first.
         EXPECT_EQ(t.Get(KiShadeContextGetDisplacedN, c), Floats({1, 0, 1}));
         EXPECT_EQ(g_record.runs, 1);
         EXPECT_EQ(t.Get(KiShadeContextGetN, c), Floats({0, 0, 1}));  // the context keeps its own
       }},
      {"a transform takes P back from Pw",
       [](ShadeContextTest &t) {
         KtPrim p = t.Polygon(3, {1025}, {kWorld3});
         // The translation sits in the last row. Taking P back subtracts it from Pw: 2 - 10 = -8,
         // 3 - 20 = -17, 4 - 30 = -26.
         KtMatrix shift = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
         t.g->transform = KiTransformDefine(shift);
         ASSERT_NE(t.g->transform, nullptr);
         KtShadeContext c = t.Fresh(t.FirstVertex(p));
         EXPECT_EQ(t.Get(KiShadeContextGetPw, c), Floats({2, 3, 4}));
         EXPECT_EQ(t.Get(KiShadeContextGetP, c), Floats({-8, -17, -26}));
         KiTransformDestroy(t.g->transform);
         t.g->transform = nullptr;
       }},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    g_record = Record{};
    // Rows change the globals freely and this copy undoes it. It is memberwise: pointers are put
    // back, but not the data behind them. A failed ASSERT leaves only the row's lambda, so the
    // restore still happens.
    const KtShaderGlobals before = *g;
    row.run(*this);
    *g = before;
  }
}

// The texture-space shader runs on a pushed environment with the
// context's point, normal and parametric vectors, and every global is
// back after it: nothing points into the context, which may go at once.
TEST_F(ShadeContextTest, TextureSpaceRunsBetweenPushAndPop) {
  KtPrim p = Polygon(3, {1025, 1030, 1031}, {kWorld3, kNormals3, {0.5f, 0.5f}});
  Slot(5, KI_SHADER_CLASS_TEXTURE_SPACE, "recorder");
  // The block's own pointers, remembered before the push redirects them into the context.
  KtFloat *const N = g->N, *const dPdu = g->dPdu, *const dPdv = g->dPdv;
  // Made without Fresh because this test destroys the context itself, and the fixture's list would
  // be left with a dangling pointer.
  KtShadeContext c = KiShadeContextCreate();
  ASSERT_EQ(KiShadeContextSetVert(c, FirstVertex(p)), 0u);
  EXPECT_EQ(One(KiShadeContextGetS, c), 0.25f);
  EXPECT_EQ(g_record.runs, 1);
  EXPECT_NE(g_record.saved, nullptr);
  // The shader worked on the context's own arrays, not on copies of them.
  EXPECT_EQ(g_record.N, c->N);
  EXPECT_EQ(g_record.dPdu, c->dPdu);
  EXPECT_EQ(g_record.u, 0.5f);
  EXPECT_EQ(Floats(g_record.Pw, g_record.Pw + 3), Floats({2, 3, 4}));
  // The derivative transform made unit tangents in the plane of N = z.
  EXPECT_EQ(Get(KiShadeContextGetdPds, c), Floats({0, 1, 0}));
  EXPECT_EQ(Get(KiShadeContextGetdPdt, c), Floats({1, 0, 0}));
  EXPECT_EQ(One(KiShadeContextGetDs, c), 2.0f);
  EXPECT_EQ(One(KiShadeContextGetDt, c), 3.0f);
  // Checked while the context is still alive: a pointer left behind would dangle after the destroy
  // below.
  EXPECT_EQ(g->N, N);
  EXPECT_EQ(g->dPdu, dPdu);
  EXPECT_EQ(g->dPdv, dPdv);
  EXPECT_EQ(g->saved, nullptr);
  EXPECT_EQ(KiShadeContextDestroy(c), 0u);
  EXPECT_EQ(KiShadeContextGetS(c, nullptr), KI_STATUS_BAD_ARGUMENT);
  g->N[2] = 1.0f;  // the block's own storage: ASan sees no freed memory
  EXPECT_EQ(One(KiShadeContextGetS, Fresh(FirstVertex(p))), 0.25f);
  // One run per context: the reads of dPds, dPdt, Ds and Dt above reused what the first S had
  // derived.
  EXPECT_EQ(g_record.runs, 2);
}

TEST_F(ShadeContextTest, ToGlobalsCompletesEveryValue) {
  KtPrim p = Polygon(3, {1025, 1030}, {kWorld3, kNormals3});
  // With the point at (2, 3, 4) this eye gives the incident vector (0, 0, 4), hence unitI (0, 0,
  // 1) and modI 4 below.
  Set3(g->E, 2, 3, 0);
  Set3(g->To, 0.5f, 0.5f, 0.5f);
  KtShadeContext c = Fresh(FirstVertex(p));
  const KtFloat red[3] = {1, 0, 0};
  ASSERT_EQ(KiShadeContextSetCo(c, red), 0u);
  g->sample_type = 5;
  ASSERT_NE(KiShaderPushEnvironment(), KI_STATUS_NO_MEMORY);
  KtShaderGlobals *target = g->saved;  // a second block to copy into
  ASSERT_NE(target, nullptr);
  // Zeroed so that the 0.5 expected below has to be written by KiShadeContextToGlobals.
  Set3(target->To, 0, 0, 0);
  ASSERT_EQ(KiShadeContextToGlobals(c, target), 0u);
  EXPECT_EQ(Floats(target->P, target->P + 3), Floats({2, 3, 4}));
  EXPECT_EQ(Floats(target->N, target->N + 3), Floats({0, 0, 1}));
  EXPECT_EQ(Floats(target->unitI, target->unitI + 3), Floats({0, 0, 1}));
  EXPECT_EQ(target->modI, 4.0f);
  EXPECT_EQ(target->s, 2.0f);
  EXPECT_EQ(target->t, -3.0f);
  EXPECT_EQ(Floats(target->Co, target->Co + 3), Floats({1, 0, 0}));
  EXPECT_EQ(Floats(target->To, target->To + 3), Floats({0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(KiShaderDeleteEnvironment(), 0u);
}

// Corners: at most 20, each at its screen position relative to the pixel.
TEST_F(ShadeContextTest, PolygonRings) {
  g->xp = 10;
  g->yp = 20;
  // An ordinary count, the largest one accepted and the first one refused.
  for (KtNat32 n : {3u, 20u, 21u}) {
    SCOPED_TRACE(n);
    Floats world(3 * n), screen(4 * n);
    for (KtNat32 i = 0; i < n; ++i) {
      // Corners lie 0.3 radians apart on the unit circle. Even the 21st is at 6.0, short of a full
      // turn of about 6.28, so no two coincide.
      world[3 * i] = std::cos(i * 0.3f), world[3 * i + 1] = std::sin(i * 0.3f);
      screen[4 * i] = 0.5f * (i + 1), screen[4 * i + 1] = 0.25f, screen[4 * i + 3] = i == 0 ? 2.0f : 1.0f;
    }
    KtPrim p = Polygon(n, {1025, 1027}, {world, screen});
    KtPoly poly =
        reinterpret_cast<KtPoly>(velum_test::Ring(p, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT).at(0));
    KtSCref ring = KiShadeContextPolygonCreate(p, poly);
    if (n > 20) {
      EXPECT_EQ(ring, nullptr);
      continue;
    }
    ASSERT_NE(ring, nullptr);
    KtNat32 count = 0;
    // The ring is circular, so r equals ring at the start as well as at the end; the count == 0
    // test lets the first step through.
    for (KtSCref r = ring; count == 0 || r != ring; r = r->next) ++count;
    EXPECT_EQ(count, n);
    // Without a view the resolution is 0, so the offsets are minus the pixel.
    EXPECT_EQ(ring->shade->Xo, -10.0f);
    EXPECT_EQ(ring->shade->Yo, -20.0f);
    // The next entry is corner 1, at angle 1 * 0.3, which shows that the ring follows the
    // polygon's corner order.
    EXPECT_EQ(Get(KiShadeContextGetPw, ring->next->shade), Floats({std::cos(0.3f), std::sin(0.3f), 0}));
    EXPECT_EQ(KiShadeContextPolygonDestroy(ring), 0u);
  }
  EXPECT_EQ(KiShadeContextPolygonCreate(prims.back(), nullptr), nullptr);
}

}  // namespace
