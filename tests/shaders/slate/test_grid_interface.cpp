// The "grid" interface driven as the geometry model drives it: a
// procedural-geometry primitive over the shader, its bounds from the
// bounds entry, its array from the shading entry. The default cubes'
// array written as OBJ is read by closed_mesh.py (numpy, the divergence
// theorem) for closedness and volume; arrays handed out stay whole while
// later runs make new ones (ASan checks the frees), and a huge count stops
// at the model's cap with its diagnostic.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/transform.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/temp_folder.h"
#include "system/kit/cells.h"

namespace {

using B6 = std::array<KtFloat, 6>;

std::vector<KtPrim> Members(KtPrim instance) {
  std::vector<KtPrim> out;
  KtData cell{};
  if (KiPrimitiveGetProperty(instance, KI_PROP_PRIM_PREFS, &cell) != 0 || !cell.value.ptr) return out;
  const KtPrimRef list = *static_cast<const KtPrimRef *>(cell.value.ptr);
  for (KtPrimRef n = list ? list->next : nullptr; n; n = n->next) {
    out.push_back(n->primitive);
    if (n == list) break;
  }
  return out;
}

// A mesh's polygons as corner positions, through the transform.
void Polygons(KtPrim p, KtTransform t, std::vector<std::vector<std::array<KtFloat, 3>>> &out) {
  KtData polys{};
  KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &polys);
  KtPoly first = polys.value.ptr ? *static_cast<KtPoly *>(polys.value.ptr) : nullptr;
  for (KtPoly q = first; q;) {
    KtData vrefs{};
    KiPolygonGetProperty(p, q, KI_PROP_POLY_VREFS, &vrefs);
    KtVref ring = *static_cast<KtVref *>(vrefs.value.ptr), r = ring;
    std::vector<std::array<KtFloat, 3>> corners;
    do {
      KtData w{};
      KiVertexGetProperty(p, r->vertex, KI_PROP_VERT_WORLD, &w);
      std::array<KtFloat, 3> at{};
      KiTransformPoint(at.data(), static_cast<const KtFloat *>(w.value.ptr), t);
      corners.push_back(at);
      r = r->next;
    } while (r != ring);
    out.push_back(corners);
    KtData next{};
    if (KiPolygonGetProperty(p, q, KI_PROP_POLY_NEXT, &next) != 0 || !next.value.ptr) break;
    q = *static_cast<KtPoly *>(next.value.ptr);
    if (q == first) break;
  }
}

class GridInterfaceTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    shader_ = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "grid");
    ASSERT_NE(shader_, nullptr);
  }
  void TearDown() override {
    if (prim_) KiPrimitiveDestroy(prim_);  // the primitive keeps a use of its own
    if (shader_) KiShaderDestroy(shader_);
    WholeEngineTest::TearDown();
  }
  void Set(const char *name, KtData v) { ASSERT_EQ(KiShaderSetArg(shader_, name, &v), 0u) << name; }
  KtPrim Prim() {
    if (!prim_) prim_ = KiPrimitiveCreateProcGeom(shader_);
    EXPECT_NE(prim_, nullptr);
    return prim_;
  }
  B6 Bounds() {
    B6 b{};
    EXPECT_EQ(KiPrimitiveGetBounds(Prim(), b.data()), 0u);
    return b;
  }
  KtShader shader_ = nullptr;
  KtPrim prim_ = nullptr;
};

TEST_F(GridInterfaceTest, DefaultCubesFillTheirBoxAsOneClosedSolid) {
  Set("z repetitions", kv_cell_nat32(3));
  EXPECT_EQ(Bounds(), (B6{0, 3, 0, 3, 0, 3}));
  KtPrimRef made = KiPrimitiveExpand(Prim(), nullptr, 0);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->next, made) << "one top instance";
  const std::vector<KtPrim> copies = Members(made->primitive);
  ASSERT_EQ(copies.size(), 27u);
  std::vector<std::vector<std::array<KtFloat, 3>>> polygons;
  for (KtPrim c : copies) {
    const std::vector<KtPrim> inner = Members(c);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0], Members(copies[0])[0]) << "one copy shared by the array";
    EXPECT_EQ(KiPrimitiveGetSidedness(inner[0]), 1);
    Polygons(inner[0], KiPrimitiveGetTransform(c), polygons);
  }
  KiPrimitiveReferenceContract(made);
  ASSERT_EQ(polygons.size(), 27u * 6);
  const std::string obj = velum_test::TempName("cubes.obj");
  {
    std::ofstream f(obj);
    int n = 0;
    for (const auto &poly : polygons) {
      for (const auto &v : poly) f << "v " << v[0] << ' ' << v[1] << ' ' << v[2] << '\n';
      f << 'f';
      for (size_t k = 0; k < poly.size(); ++k) f << ' ' << ++n;
      f << '\n';
    }
  }
  // 27 unit cubes side by side, each closed and facing out: 27 in all.
  FILE *tool = popen(("/usr/bin/python3 " VELUM_SLATE_TEST_DIR "/closed_mesh.py " + obj).c_str(), "r");
  ASSERT_NE(tool, nullptr);
  char answer[64] = {};
  ASSERT_NE(std::fgets(answer, sizeof answer, tool), nullptr) << "numpy missing?";
  pclose(tool);
  EXPECT_STREQ(answer, "closed 27.000000\n");
}

TEST_F(GridInterfaceTest, AGivenPrimitiveIsReplicatedFromItsBoxMinimum) {
  const KtFloat corners[4][3] = {{2, -1, -1}, {3, -1, -1}, {3, 1, 1}, {2, 1, 1}};
  KtNat32 four = 4, idx[4] = {0, 1, 2, 3}, id = KI_PROP_VERT_WORLD;
  KtData cell{};
  cell.type = KI_TYPE_POINTER;
  cell.value.ptr = const_cast<KtFloat *>(&corners[0][0]);
  KtPrim quad = KiPrimitiveCreateMesh(1, nullptr, &four, idx, 1, &id, &cell);
  ASSERT_NE(quad, nullptr);
  Set("primitive", kv_cell_pointer(KI_TYPE_POINTER, quad));
  Set("x scale", kv_cell_float(2));
  Set("y repetitions", kv_cell_nat32(1));
  Set("z repetitions", kv_cell_nat32(1));
  EXPECT_EQ(Bounds(), (B6{0, 5, 0, 2, 0, 2}));
  KtPrimRef made = KiPrimitiveExpand(Prim(), nullptr, 0);
  ASSERT_NE(made, nullptr);
  std::vector<KtFloat> xs;
  for (KtPrim c : Members(made->primitive)) {
    const KtFloat o[3] = {0, 0, 0};
    KtFloat at[3];
    KiTransformPoint(at, o, KiPrimitiveGetTransform(c));
    xs.push_back(at[0]);
    EXPECT_EQ(at[1], 1.0f);
    EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(Members(c)[0])), KI_PRIM_KIND_MESH) << "the quad, not a cube";
    EXPECT_NE(Members(c)[0], quad) << "a copy";
  }
  EXPECT_EQ(xs, (std::vector<KtFloat>{-2, 0, 2}));
  KiPrimitiveReferenceContract(made);
  KiPrimitiveDestroy(prim_);  // the primitive's use of the shader goes with it
  KiShaderDestroy(shader_);
  prim_ = nullptr, shader_ = nullptr;
  EXPECT_EQ(KiPrimitiveDestroy(quad), 0u) << "the caller's primitive outlives the shader";
}

// Arrays handed out stay whole while the shader makes new ones and after
// it is gone; each goes with its top instance (ASan: nothing touched after
// its free, nothing left).
TEST_F(GridInterfaceTest, ArraysOutliveLaterRunsAndTheShader) {
  std::vector<KtPrimRef> kept;
  for (int i = 0; i < 100; ++i) {
    if (i == 50) Set("x repetitions", kv_cell_nat32(2));  // a new cube from the next uniforms
    KtPrimRef made = KiPrimitiveExpand(Prim(), nullptr, 0);
    ASSERT_NE(made, nullptr);
    kept.push_back(made);
  }
  KiPrimitiveDestroy(prim_);
  KiShaderDestroy(shader_);
  prim_ = nullptr, shader_ = nullptr;
  for (KtPrimRef made : kept) {
    KtFloat b[6];
    EXPECT_EQ(KiPrimitiveGetBounds(made->primitive, b), 0u);
    EXPECT_EQ(b[0], 0.0f);
    EXPECT_EQ(b[3], 3.0f);
    KiPrimitiveReferenceContract(made);
  }
}

TEST_F(GridInterfaceTest, HugeCountsStopAtTheCapWithADiagnostic) {
  velum_test::DiagnosticRecorder rec;
  Set("x repetitions", kv_cell_nat32(200));
  Set("y repetitions", kv_cell_nat32(100));
  Set("z repetitions", kv_cell_nat32(100));
  KtPrimRef made = KiPrimitiveExpand(Prim(), nullptr, 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Members(made->primitive).size(), KI_GEOMETRY_MOST_ARRAY_COPIES);
  EXPECT_EQ(rec.With(KI_GEOMETRY_MSG_ARRAY_CAPPED).size(), 1u);
  KiPrimitiveReferenceContract(made);
}

TEST_F(GridInterfaceTest, PlacementArgumentsAreLinkedBothWays) {
  Set("location", kv_cell_triple(KI_TYPE_POINT, 1, 2, 3));
  KtData out{};
  KtBoolean found = KI_FALSE;
  ASSERT_EQ(KiShaderGetPredefinedArg(shader_, "kilocation", &out, &found), 0u);
  EXPECT_TRUE(found);
  EXPECT_EQ(out.value.f[2], 3.0f);
  Set("kiscaling", kv_cell_float(2.5f));
  ASSERT_EQ(KiShaderGetArg(shader_, "scale", &out), 0u);
  EXPECT_EQ(out.value.f32, 2.5f);
  // A count of 0, stored past the range: no copies, one extent of bounds.
  KtShaderData *d = KvShaderGetData(shader_);
  d->args[1] = kv_cell_nat32(0);
  EXPECT_EQ(KvShaderDataMarkInvalid(d), 0u);
  EXPECT_EQ(Bounds()[1], 1 * 2.5f + 1) << "one extent, placed by the scale and location above";
  KtPrimRef made = KiPrimitiveExpand(Prim(), nullptr, 0);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(Members(made->primitive).empty());
  KiPrimitiveReferenceContract(made);
}

}  // namespace
