// The radiosity mesh records, reached through the module's exported hooks:
// the edge ring over a subdivided quad, the longest-side rule, inverse face
// counts, the triangle-box test against a brute-force clip, the mesh-point
// table, the declared properties and the offset cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/geometry.h"
#include "ki/geomops_triangulate.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/radiosity.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_material.h"
#include "ki/status.h"
#include "render/radiosity/meshing/meshing_private.h"
#include "render/radiosity/module/radiosity_private.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/triangle_soup.h"
#include "system/kit/cells.h"
#include "radiosity_fixture.h"

namespace {

class RadiosityMesh : public velum_test::RadiosityEngineTest<KI_MODULE_RADIOSITY> {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    m_ = kv_rp_mesh_state();
    ASSERT_NE(m_, nullptr);
  }
  KtRadiosityMeshState *m_ = nullptr;
};

// An n by n grid of quads, each split into two triangles of the same
// orientation: 3n^2 + 2n sides, 4n of them on the boundary.
TEST_F(RadiosityMesh, ASubdividedQuadSharesEachInteriorSideBetweenTwoOppositeElements) {
  for (const int n : {1, 2, 5}) {
    std::vector<char> cells((n + 1) * (n + 1));  // stand-ins: the ring compares vertices only
    auto vert = [&](int i, int j) { return reinterpret_cast<KtVert>(&cells[j * (n + 1) + i]); };
    std::vector<char> polys(2 * n * n);
    KtRadiosityEntity entity{};
    const KtNat32 before = m_->edge_count;
    int element = 0, reused_same_way = 0;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        for (const auto &tri : {std::vector<KtVert>{vert(i, j), vert(i + 1, j), vert(i + 1, j + 1)},
                                std::vector<KtVert>{vert(i, j), vert(i + 1, j + 1), vert(i, j + 1)}}) {
          const auto poly = reinterpret_cast<KtPoly>(&polys[element++]);
          for (int k = 0; k < 3; ++k) {
            KtNat32 match = 99;
            KtRadiosityEdge *e = kv_rp_create_edge(&entity, tri[k], tri[(k + 1) % 3], &match, 1);
            ASSERT_NE(e, nullptr);
            if (match == 0) e->forward_element = poly;
            else if (match == 3) e->reverse_element = poly;
            else ++reused_same_way;
          }
        }
    EXPECT_EQ(reused_same_way, 0);
    int sides = 0, interior = 0;
    KtRadiosityEdge *e = entity.edges;
    do {
      e = e->next, ++sides;
      EXPECT_NE(e->forward_element, nullptr);
      if (e->reverse_element) {
        ++interior;
        EXPECT_NE(e->reverse_element, e->forward_element);
      }
    } while (e != entity.edges);
    EXPECT_EQ(sides, 3 * n * n + 2 * n) << n;
    EXPECT_EQ(interior, 3 * n * n - 2 * n) << n;
    EXPECT_EQ(m_->edge_count - before, static_cast<KtNat32>(sides));
    // The ring's head is the edge made last; its next the first.
    EXPECT_EQ(entity.edges->next->first_vertex, vert(0, 0));
    EXPECT_EQ(entity.edges->next->second_vertex, vert(1, 0));
    // Without the search a third element along a pair gets its own record.
    KtNat32 match = 99;
    KtRadiosityEdge *again = kv_rp_create_edge(&entity, vert(0, 0), vert(1, 0), &match, 0);
    EXPECT_EQ(match, 0u);
    EXPECT_NE(again, entity.edges->next);
    EXPECT_EQ(entity.edges, again);
    EXPECT_EQ(kv_rp_destroy_edge(&entity, 1), KV_RP_EDGES_KEPT);
    EXPECT_EQ(entity.edges, again) << "kept";
    EXPECT_EQ(kv_rp_destroy_edge(&entity, 0), 0u);
    EXPECT_EQ(entity.edges, nullptr);
  }
  EXPECT_EQ(kv_rp_destroy_edge(nullptr, 0), KI_STATUS_ERROR_BAD_ARGUMENT);
}

TEST_F(RadiosityMesh, TheLongestSideWinsAndTiesGoByTheEndSums) {
  struct Case {
    KtDouble p[3][3];
    KtNat32 side;
    KtDouble length;
  };
  const KtDouble r2 = std::sqrt(2.0);
  const Case cases[] = {
      {{{0, 0, 0}, {3, 0, 0}, {0, 4, 0}}, 1, 5},   // 3-4-5: the hypotenuse
      {{{0, 0, 0}, {1, 1, 0}, {1, 0, 1}}, 1, r2},  // three equal sides: side 1 has the largest x sum
      {{{0, 0, 0}, {0, 1, 1}, {1, 1, 0}}, 1, r2},  // sides 1 and 2 tie in x; 1 has the larger y sum
      {{{1, 0, 0}, {0, 0, 0}, {1, 0, 0}}, 0, 1},   // sides 0 and 1 equal in all: the lower slot
      {{{0, 1, 0}, {0, 0, 0}, {0, 0, 1}}, 2, r2},
  };
  for (const Case &c : cases) {
    KtDouble length = 0;
    EXPECT_EQ(kv_rp_longest_side(c.p, &length), c.side);
    EXPECT_NEAR(length, c.length, 1e-12);
  }
  // The rule names the same geometric side whatever corner comes first, so
  // two elements sharing their longest side agree on it.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coord(-2, 2);
  for (int trial = 0; trial < 500; ++trial) {
    KtDouble p[3][3];
    for (auto &v : p)
      for (auto &x : v) x = coord(rng);
    std::vector<std::pair<std::vector<KtDouble>, std::vector<KtDouble>>> picked;
    for (int r = 0; r < 3; ++r) {
      KtDouble q[3][3];
      for (int k = 0; k < 3; ++k) std::copy(p[(k + r) % 3], p[(k + r) % 3] + 3, q[k]);
      const KtNat32 s = kv_rp_longest_side(q, nullptr);
      std::vector<KtDouble> a(q[s], q[s] + 3), b(q[(s + 1) % 3], q[(s + 1) % 3] + 3);
      if (b < a) std::swap(a, b);
      picked.emplace_back(a, b);
    }
    // Degenerate triangles with coincident corners can tie in every way.
    const bool distinct = !std::equal(p[0], p[0] + 3, p[1]) && !std::equal(p[1], p[1] + 3, p[2]) &&
                          !std::equal(p[0], p[0] + 3, p[2]);
    if (distinct) {
      EXPECT_EQ(picked[0], picked[1]) << trial;
      EXPECT_EQ(picked[0], picked[2]) << trial;
    }
  }
}

TEST_F(RadiosityMesh, InverseFaceCountsStepByOneElement) {
  KtFloat v = 0;
  for (int n = 1; n <= 40; ++n) {
    const KtFloat next = kv_rp_ifc_add(v);
    EXPECT_NEAR(next, 1.0f / n, 1e-6f) << n;
    if (n > 1) {
      EXPECT_NEAR(kv_rp_ifc_remove(next), v, 1e-6f) << n;
    }
    v = next;
  }
  EXPECT_EQ(kv_rp_ifc_add(0), 1.0f);
  EXPECT_EQ(kv_rp_ifc_add(1), 0.5f);
  EXPECT_EQ(kv_rp_ifc_add(0.5f), 0.33333334f);
  EXPECT_EQ(kv_rp_ifc_add(0.2f), 0.16666667f);
  EXPECT_EQ(kv_rp_ifc_remove(0.5f), 1.0f);
}

// The brute-force answer: the triangle clipped by the box's six planes keeps an area or a point.
bool ClipLeavesSomething(const KtFloat t[3][3], const double box[6]) {
  double poly[12][3], out[12][3];  // six cuts add at most six corners
  int count = 3;
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) poly[k][c] = t[k][c];
  for (int plane = 0; plane < 6 && count; ++plane) {
    const int a = plane / 2;
    const double sign = plane % 2 ? -1 : 1, bound = box[plane];
    auto inside = [&](const double *p) { return sign * (p[a] - bound) >= 0; };
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      const double *p = poly[i], *q = poly[(i + 1) % count];
      if (inside(p)) std::copy(p, p + 3, out[kept++]);
      if (inside(p) != inside(q)) {
        const double s = (bound - p[a]) / (q[a] - p[a]);
        for (int c = 0; c < 3; ++c) out[kept][c] = p[c] + s * (q[c] - p[c]);
        out[kept++][a] = bound;
      }
    }
    count = kept;
    std::copy(&out[0][0], &out[0][0] + 3 * kept, &poly[0][0]);
  }
  return count > 0;
}

TEST_F(RadiosityMesh, TheTriangleBoxTestAgreesWithABruteForceClip) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-2, 2), half(0.05f, 1);
  int compared = 0, outside = 0;
  for (int trial = 0; trial < 100000; ++trial) {
    KtFloat t[3][3], box[6];
    for (auto &v : t)
      for (auto &x : v) x = u(rng);
    for (int a = 0; a < 3; ++a) {
      const float c = u(rng) / 2, h = half(rng);
      box[2 * a] = c - h, box[2 * a + 1] = c + h;
    }
    double grown[6], shrunk[6];
    for (int i = 0; i < 6; ++i) {
      const double d = i % 2 ? 1e-6 : -1e-6;
      grown[i] = box[i] + d, shrunk[i] = box[i] - d;
    }
    const bool near = ClipLeavesSomething(t, grown), far = ClipLeavesSomething(t, shrunk);
    if (near != far) continue;  // touching within 1e-6
    ++compared;
    const KtNat32 out = kv_rp_triangle_outside_box(t, box);
    outside += out;
    ASSERT_EQ(out, near ? 0u : 1u) << trial;
  }
  EXPECT_GT(compared, 99000);
  EXPECT_GT(outside, 10000);
  EXPECT_LT(outside, compared - 10000);
  // Touching a face counts as overlapping.
  const KtFloat unit[6] = {0, 1, 0, 1, 0, 1};
  const KtFloat touch[3][3] = {{1, 0.2f, 0.2f}, {2, 0.5f, 0.2f}, {2, 0.2f, 0.5f}};
  EXPECT_EQ(kv_rp_triangle_outside_box(touch, unit), 0u);
  const KtFloat apart[3][3] = {{1.01f, 0.2f, 0.2f}, {2, 0.5f, 0.2f}, {2, 0.2f, 0.5f}};
  EXPECT_EQ(kv_rp_triangle_outside_box(apart, unit), 1u);
}

TEST_F(RadiosityMesh, MeshPointIndicesRunOnFromZeroOverZeroedEntries) {
  KtRadiosityMeshState m{};
  m.accumulator_last = -1;
  for (KtInt32 i = 0; i < 3000; ++i) {
    const KtInt32 index = kv_rp_mp_new_index(&m);
    ASSERT_EQ(index, i);
    ASSERT_LT(static_cast<KtNat32>(index), m.accumulator_capacity);
    for (const KtFloat c : m.accumulator[index]) ASSERT_EQ(c, 0.0f);
    m.accumulator[index][0] = 1;  // the old entries survive each growth
  }
  for (KtInt32 i = 0; i < 3000; ++i) ASSERT_EQ(m.accumulator[i][0], 1.0f);
  EXPECT_EQ(m.kv_ra_gv_mem_out, 0u);
  EXPECT_LT(m.accumulator_capacity, 2u * 3000 + 25) << "geometric growth";
  KiDeallocate(m.accumulator);
  EXPECT_EQ(kv_rp_mp_new_index(nullptr), -1);
}

TEST_F(RadiosityMesh, EveryFixedPropertyIsDeclaredWithItsNameAndTheCacheReadsTheLayout) {
  struct Row {
    KtNat32 id;
    const char *name;
    KtNat32 type, count;
  };
  const Row rows[] = {
      {300, "kiradios:radiosity_refinement:300", 11, 1}, {320, "kiradios:rp_diffuse_factor:320", 3, 1},
      {524, "kiradios:edges:524", 11, 4},                {525, "kiradios:max_edge_len:525", 3, 1},
      {528, "kiradios:patch:528", 11, 1},                {1042, "kiradios:inverse_face_count:1042", 3, 1},
      {1041, "kiradios:delta_vrad_index:1041", 2, 1},    {535, "kiradios:delta_prad_index:535", 2, 1},
      {1038, "kiradios:delta_rad:1038", 3, 3},
  };
  for (const Row &r : rows) {
    const char *name = nullptr;
    KtNat32 type = 0, count = 0;
    KtNat16 size = 0;
    ASSERT_EQ(KiPropertyEnquire(r.id, &name, &type, &count, &size), 0u) << r.id;
    ASSERT_NE(name, nullptr);
    EXPECT_GT(std::strlen(name), 4u);
    EXPECT_NE(std::string(r.name).find(name), std::string::npos) << name;
    EXPECT_EQ(type, r.type) << r.id;
    EXPECT_EQ(count, r.count) << r.id;
  }
  // The id lists and their counts.
  const KtRadiosityPropertyLists &l = m_->lists;
  EXPECT_EQ(l.kv_ra_gv_std_prop_count, 9u);
  EXPECT_EQ(l.kv_ra_gv_rad_prop_count, 8u);
  EXPECT_EQ(l.kv_rp_gv_mprad_prop_count, 4u);
  EXPECT_EQ(l.kv_rp_gv_vrad_prop_count, 1u);
  EXPECT_EQ(m_->offsets.poly_edges.offset, -1) << "before the first primitive";
  // A mesh primitive laid out from the lists in mesh-point mode.
  std::vector<KtNat32> ids(l.standard, l.standard + l.kv_ra_gv_std_prop_count);
  ids.insert(ids.end(), l.radiosity, l.radiosity + l.kv_ra_gv_rad_prop_count);
  ids.insert(ids.end(), l.mesh_point, l.mesh_point + l.kv_rp_gv_mprad_prop_count);
  const KtContents contents = KiContentsMatch(static_cast<KtNat32>(ids.size()), ids.data());
  ASSERT_NE(contents, nullptr);
  const KtPrim prim = KiPrimitiveCreate(contents, 0);
  ASSERT_NE(prim, nullptr);
  ASSERT_EQ(kv_ra_prim_get_offset(m_, prim), 0u);
  const KtRadiosityOffsets &o = m_->offsets;
  EXPECT_EQ(o.poly_edges.size, 4 * sizeof(void *));
  EXPECT_EQ(o.poly_patch.size, sizeof(void *));
  EXPECT_EQ(o.vert_inverse_face_count.size, sizeof(KtFloat));
  EXPECT_GE(o.poly_prad_index.offset, 0);
  EXPECT_GE(o.vert_vrad_index.offset, 0);
  EXPECT_EQ(o.vert_delta_rad.offset, -1) << "vertex mode only";
  // A value written through the cache is what the geometry model reads.
  const KtPoly poly = KiPolygonCreate(prim);
  const KtVert vert = KiVertexCreate(prim);
  ASSERT_NE(poly, nullptr);
  ASSERT_NE(vert, nullptr);
  KtRadiosityPatch patch{};
  *kv_rp_field<KtRadiosityPatch *>(poly, o.poly_patch) = &patch;
  *kv_rp_field<KtFloat>(vert, o.vert_inverse_face_count) = 0.25f;
  KtData cell{};
  ASSERT_EQ(KiPolygonGetProperty(prim, poly, KI_PROP_POLY_RP_PATCH, &cell), 0u);
  void *stored = nullptr;
  std::memcpy(&stored, cell.value.ptr, sizeof stored);
  EXPECT_EQ(stored, &patch);
  ASSERT_EQ(KiVertexGetProperty(prim, vert, KI_PROP_VERT_RP_INVERSE_FACE_COUNT, &cell), 0u);
  KtFloat ifc = 0;
  std::memcpy(&ifc, cell.value.ptr, sizeof ifc);
  EXPECT_EQ(ifc, 0.25f);
  EXPECT_EQ(kv_rp_field<KtFloat>(vert, o.vert_delta_rad), nullptr);
  KiPolygonDestroy(prim, poly);
  KiVertexDestroy(prim, vert);
  KiPrimitiveDestroy(prim);
}

TEST_F(RadiosityMesh, APrimitiveHoldsOneReferenceOfItsOwnRefinement) {
  const KtNat32 ids[] = {KI_PROP_PRIM_RADIOSITY_REFINEMENT};
  const KtContents contents = KiContentsMatch(1, ids);
  ASSERT_NE(contents, nullptr);
  const KtPrim prim = KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH);
  ASSERT_NE(prim, nullptr);
  KtRadiosityModuleState *s = kv_rp_state();
  const KtNat32 per_prim = s->per_prim_refinements;
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(prim), nullptr) << "a new primitive has none";
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->ref_count, 1u);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(prim, r), 0u);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(prim), r);
  EXPECT_EQ(r->ref_count, 2u);
  EXPECT_EQ(s->per_prim_refinements, per_prim + 1);
  EXPECT_EQ(KiPrimitiveSetRadiosityRefinement(prim, r), 0u);
  EXPECT_EQ(r->ref_count, 2u) << "the same one again changes nothing";
  // A copy shares it with a reference of its own; destroying it gives that back.
  const KtPrim copy = KiPrimitiveCopy(prim, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(copy), r);
  EXPECT_EQ(r->ref_count, 3u);
  EXPECT_EQ(KiPrimitiveDestroy(copy), 0u);
  EXPECT_EQ(r->ref_count, 2u);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(prim, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(prim), nullptr);
  EXPECT_EQ(r->ref_count, 1u);
  EXPECT_EQ(s->per_prim_refinements, per_prim);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(prim, r), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(prim), 0u);
  EXPECT_EQ(r->ref_count, 1u) << "the destroyed primitive's reference is given back";
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
  // Refused: no primitive, and kinds without a refinement.
  EXPECT_EQ(KiPrimitiveSetRadiosityRefinement(nullptr, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(nullptr), nullptr);
  const KtPrim line = KiPrimitiveCreate(contents, KI_PRIM_KIND_LINE);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(KiPrimitiveSetRadiosityRefinement(line, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(line), nullptr);
  KiPrimitiveDestroy(line);
}

// One element (the right triangle (0,0,0), (1,0,0), (0,1,0)) on a mesh primitive laid out from the lists.
struct OneElement {
  explicit OneElement(KtRadiosityMeshState &m) {
    const KtRadiosityPropertyLists &l = m.lists;
    std::vector<KtNat32> ids(l.standard, l.standard + l.kv_ra_gv_std_prop_count);
    ids.insert(ids.end(), l.radiosity, l.radiosity + l.kv_ra_gv_rad_prop_count);
    ids.insert(ids.end(), l.vertex, l.vertex + l.kv_rp_gv_vrad_prop_count);
    ids.push_back(KI_PROP_PRIM_POLYS);
    prim = KiPrimitiveCreate(KiContentsMatch(static_cast<KtNat32>(ids.size()), ids.data()), KI_PRIM_KIND_MESH);
    if (!prim || kv_ra_prim_get_offset(&m, prim) != 0) return;
    const KtRadiosityOffsets &o = m.offsets;
    const KtFloat at[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int k = 0; k < 3; ++k) {
      verts[k] = KiVertexCreate(prim);
      std::copy(at[k], at[k] + 3, kv_rp_field<KtFloat>(verts[k], o.vert_world));
      ring = ring ? KiVertexReferenceAppend(ring, KiVertexReferenceCreate(verts[k])) : KiVertexReferenceCreate(verts[k]);
    }
    poly = KiPolygonCreate(prim);
    *kv_rp_field<KtVref>(poly, o.poly_vrefs) = ring;
    *kv_rp_field<KtFloat>(poly, o.poly_area) = 0.5f;
    KtData cell{};
    KiPrimitiveGetProperty(prim, KI_PROP_PRIM_POLYS, &cell);
    polys = static_cast<KtPoly *>(cell.value.ptr);
  }
  ~OneElement() {
    if (!prim) return;
    if (polys) *polys = nullptr;
    KiVertexReferenceDestroy(prim, ring, 0);
    if (poly) *kv_rp_field<KtVref>(poly, kv_rp_mesh_state()->offsets.poly_vrefs) = nullptr, KiPolygonDestroy(prim, poly);
    for (KtVert v : verts) KiVertexDestroy(prim, v);
    KiPrimitiveDestroy(prim);
  }
  KtPrim prim = nullptr;
  KtVert verts[3] = {};
  KtVref ring = nullptr;
  KtPoly poly = nullptr;
  KtPoly *polys = nullptr;
};

TEST_F(RadiosityMesh, PatchesFollowTheirElementAndTheBouncingCount) {
  OneElement one(*m_);
  ASSERT_NE(one.poly, nullptr);
  ASSERT_NE(one.polys, nullptr);
  KtRadiosityModuleState *s = kv_rp_state();
  KtRadiosityRefinement ref = s->module_default;
  ref.min_pat_area_eps = 0.25f;
  KtRadiosityRefinement *const saved = s->effective_refinement;
  s->effective_refinement = &ref;
  const KtNat32 patches = s->patch_count, bouncing = s->bouncing_patch_count;
  KtRadiosityEntity *entity = kv_rp_create_entity(nullptr, one.prim, 0);
  ASSERT_NE(entity, nullptr);
  KtRadiosityPatch *patch = kv_rp_create_patch(entity, one.poly);
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(*kv_rp_field<KtRadiosityPatch *>(one.poly, m_->offsets.poly_patch), patch);
  EXPECT_EQ(entity->patches, patch);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(patch->corners[k], one.verts[k]) << k;
  EXPECT_EQ(patch->plane, kv_rp_field<KtFloat>(one.poly, m_->offsets.poly_plane));
  EXPECT_EQ(patch->area, 0.5f);
  EXPECT_EQ(s->patch_count, patches + 1);
  EXPECT_EQ(s->bouncing_patch_count, bouncing + 1);
  // Below the minimum patch area it stops bouncing; above it again it counts again.
  *kv_rp_field<KtFloat>(one.poly, m_->offsets.poly_area) = 0.125f;
  kv_rp_patch_new_poly(s, patch, one.poly, 0);
  EXPECT_TRUE(patch->flags & KV_RP_PAT_NOT_BOUNCING);
  EXPECT_EQ(s->bouncing_patch_count, bouncing);
  *kv_rp_field<KtFloat>(one.poly, m_->offsets.poly_area) = 0.5f;
  kv_rp_patch_new_poly(s, patch, one.poly, 0);
  EXPECT_FALSE(patch->flags & KV_RP_PAT_NOT_BOUNCING);
  EXPECT_EQ(s->bouncing_patch_count, bouncing + 1);
  // The box test: only for entities with flag 0x40; touching is inside.
  const KtBounds far{{5, 6, 5, 6, 5, 6}}, touching{{1, 2, -1, 1, -1, 1}};
  EXPECT_EQ(rp_patch_outside_box(&far, patch), 0u);
  entity->flags |= KV_RP_ENT_BOUNDS_TESTED;
  EXPECT_EQ(rp_patch_outside_box(&far, patch), 1u);
  EXPECT_EQ(rp_patch_outside_box(&touching, patch), 0u);
  // A restored patch: area from its corners, no plane, on no list.
  const KtFloat unshot[3] = {1, 2, 3};
  KtRadiosityPatch *restored = kv_rp_restore_patch(entity, one.verts[0], one.verts[1], one.verts[2], unshot);
  ASSERT_NE(restored, nullptr);
  EXPECT_NEAR(restored->area, 0.5f, 1e-7f);
  EXPECT_EQ(restored->plane, nullptr);
  EXPECT_EQ(restored->next, nullptr);
  EXPECT_EQ(restored->unshot[2], 3.0f);
  EXPECT_EQ(s->bouncing_patch_count, bouncing + 2);
  EXPECT_EQ(kv_ra_deallocate_patch(entity, restored), 0u);
  EXPECT_EQ(kv_ra_deallocate_patch(entity, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  // Freeing the entity frees its patch and clears the element's.
  *one.polys = one.poly;
  KtNat32 match = 0;
  ASSERT_NE(kv_rp_create_edge(entity, one.verts[0], one.verts[1], &match, 1), nullptr);
  EXPECT_EQ(kv_rp_deallocate_entity(entity), 0u);
  EXPECT_EQ(*kv_rp_field<KtRadiosityPatch *>(one.poly, m_->offsets.poly_patch), nullptr);
  EXPECT_EQ(s->patch_count, patches);
  EXPECT_EQ(s->bouncing_patch_count, bouncing);
  s->effective_refinement = saved;
}

// Two triangles over the unit square sharing the diagonal (1,0,0)-(0,1,0),
// their four vertices made by the module and one vertex that no element uses.
struct TwoElements {
  explicit TwoElements(KtRadiosityMeshState &m) {
    const KtRadiosityPropertyLists &l = m.lists;
    std::vector<KtNat32> ids(l.standard, l.standard + l.kv_ra_gv_std_prop_count);
    ids.insert(ids.end(), l.radiosity, l.radiosity + l.kv_ra_gv_rad_prop_count);
    ids.insert(ids.end(), l.vertex, l.vertex + l.kv_rp_gv_vrad_prop_count);
    ids.insert(ids.end(), l.mesh_point, l.mesh_point + l.kv_rp_gv_mprad_prop_count);
    for (KtNat32 id : {KI_PROP_PRIM_POLYS, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT}) ids.push_back(id);
    prim = KiPrimitiveCreate(KiContentsMatch(static_cast<KtNat32>(ids.size()), ids.data()), KI_PRIM_KIND_MESH);
    if (!prim) return;
    entity = kv_rp_create_entity(nullptr, prim, 0);
    if (!entity) return;
    const KtFloat at[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 5}};
    for (int k = 0; k < 5; ++k) verts[k] = kv_ra_create_vert(entity, at[k], nullptr);
    kv_ra_prim_get_offset(&m, prim);
    const KtRadiosityOffsets &o = m.offsets;
    const int corners[2][3] = {{0, 1, 2}, {1, 3, 2}};
    for (int e = 0; e < 2; ++e) {
      KtVref ring = nullptr;
      for (int k : corners[e])
        ring = ring ? KiVertexReferenceAppend(ring, KiVertexReferenceCreate(verts[k]))
                    : KiVertexReferenceCreate(verts[k]);
      polys[e] = KiPolygonCreate(prim);
      *kv_rp_field<KtVref>(polys[e], o.poly_vrefs) = rings[e] = ring;
    }
    *kv_rp_field<KtPoly>(polys[0], o.poly_next) = polys[1];
    *kv_rp_field<KtPoly>(polys[1], o.poly_next) = polys[0];
    entity->elements = polys[0];
  }
  ~TwoElements() {
    if (!prim) return;
    KtRadiosityMeshState &m = *kv_rp_mesh_state();
    kv_ra_prim_get_offset(&m, prim);
    for (int e = 0; e < 2; ++e) {
      KiVertexReferenceDestroy(prim, rings[e], 0);
      *kv_rp_field<KtVref>(polys[e], m.offsets.poly_vrefs) = nullptr;
      KiPolygonDestroy(prim, polys[e]);
    }
    if (entity) kv_rp_deallocate_entity(entity);
    KiPrimitiveDestroy(prim);
  }
  KtPrim prim = nullptr;
  KtRadiosityEntity *entity = nullptr;
  KtVert verts[5] = {};
  KtPoly polys[2] = {};
  KtVref rings[2] = {};
};

TEST_F(RadiosityMesh, MeshVerticesJoinTheRingCountTheirElementsAndStartAgainOnAKeepMeshReset) {
  const KtNat32 made = m_->vertex_count;
  TwoElements t(*m_);
  ASSERT_NE(t.entity, nullptr);
  for (KtVert v : t.verts) ASSERT_NE(v, nullptr);
  EXPECT_EQ(m_->vertex_count, made + 5);
  const KtRadiosityOffsets &o = m_->offsets;
  // The ring: the first vertex, then the others newest first.
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(t.prim, KI_PROP_PRIM_VERTS, &cell), 0u);
  KtVert v = *static_cast<KtVert *>(cell.value.ptr);
  std::vector<KtVert> ring;
  do {
    ring.push_back(v);
    v = *kv_rp_field<KtVert>(v, o.vert_next);
  } while (v != ring.front() && ring.size() < 10);
  EXPECT_EQ(ring, (std::vector<KtVert>{t.verts[0], t.verts[4], t.verts[3], t.verts[2], t.verts[1]}));
  EXPECT_EQ(kv_rp_field<KtFloat>(t.verts[3], o.vert_world)[0], 1.0f);
  EXPECT_EQ(*kv_rp_field<KtNat32>(t.verts[3], o.vert_flags), 1u) << "seen: no view dependence";
  // Inverse face counts: the diagonal's ends are used twice, the unused vertex is reported.
  {
    velum_test::DiagnosticRecorder recorder;
    EXPECT_EQ(kv_rp_init_entity_vert_IFCs(t.entity), 0u);
    EXPECT_EQ(recorder.With(885).size(), 1u);
  }
  const float expected[5] = {1, 0.5f, 0.5f, 1, 0};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(*kv_rp_field<KtFloat>(t.verts[k], o.vert_inverse_face_count), expected[k]) << k;
  // A reset that keeps the mesh gives every vertex its start radiosity again.
  for (KtVert w : t.verts) {
    std::fill_n(kv_rp_field<KtFloat>(w, o.vert_colour), 3, 0.5f);
    std::fill_n(kv_rp_field<KtFloat>(w, o.vert_delta_rad), 3, 0.25f);
  }
  m_->entity_list = t.entity;
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH), 0u);
  kv_ra_prim_get_offset(m_, t.prim);
  for (KtVert w : t.verts)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(kv_rp_field<KtFloat>(w, o.vert_colour)[c], 0.0f);
      EXPECT_EQ(kv_rp_field<KtFloat>(w, o.vert_delta_rad)[c], 0.0f);
    }
  // An area light's own geometry starts with the light's unshot radiosity.
  KtRadiositySource *light = kv_ra_create_source(KI_RP_SOURCE_AREA);
  ASSERT_NE(light, nullptr);
  const KtData geometry = kv_cell_pointer(KI_TYPE_GENERIC_PTR, t.entity);
  KtData unshot{};
  unshot.type = KI_TYPE_COLOUR, unshot.value.f[0] = 0.1f, unshot.value.f[1] = 0.2f, unshot.value.f[2] = 0.3f;
  kv_ra_set_source_arg(light, "geometry", &geometry);
  kv_ra_set_source_arg(light, "unshot", &unshot);
  t.entity->light_source = light;
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH), 0u);
  m_->entity_list = nullptr;
  kv_ra_prim_get_offset(m_, t.prim);
  for (KtVert w : t.verts)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(kv_rp_field<KtFloat>(w, o.vert_colour)[c], unshot.value.f[c]);
  t.entity->light_source = nullptr;
  kv_ra_delete_source(light);
  EXPECT_EQ(m_->vertex_count, made + 5) << "the counters stay with the mesh";
}

TEST_F(RadiosityMesh, EdgeQueriesFindTheLongestTheSharpAndATrianglesOwn) {
  TwoElements t(*m_);
  ASSERT_NE(t.entity, nullptr);
  KtVert *v = t.verts;
  KtRadiosityEdge *a = kv_rp_create_edge(t.entity, v[0], v[1], nullptr, 0);
  KtRadiosityEdge *b = kv_rp_create_edge(t.entity, v[2], v[1], nullptr, 0);  // the diagonal, reversed
  KtRadiosityEdge *c = kv_rp_create_edge(t.entity, v[2], v[0], nullptr, 0);
  ASSERT_TRUE(a && b && c);
  KtRadiosityEdge *const sides[3] = {a, b, c};
  KtDouble length = 0;
  EXPECT_EQ(kv_rp_longest_edge(sides, &length), 1u);
  EXPECT_DOUBLE_EQ(length, std::sqrt(2.0));
  KtRadiosityEdge *found[3] = {nullptr, nullptr, nullptr};
  kv_rp_vert_find_edges(t.entity, v[0], v[1], v[2], found);
  EXPECT_EQ(found[0], a);
  EXPECT_EQ(found[1], b) << "either direction";
  EXPECT_EQ(found[2], c);
  KtRadiosityEdge *none[3] = {nullptr, nullptr, nullptr};
  kv_rp_vert_find_edges(t.entity, v[1], v[3], v[4], none);
  EXPECT_EQ(none[0], nullptr) << "slots without an edge stay";
  // Sharp above 0.1 degree between the planes of the two elements.
  b->forward_element = t.polys[0], b->reverse_element = t.polys[1];
  const KtRadiosityOffsets &o = m_->offsets;
  KtFloat *p = kv_rp_field<KtFloat>(t.polys[0], o.poly_plane), *q = kv_rp_field<KtFloat>(t.polys[1], o.poly_plane);
  ASSERT_TRUE(p && q);
  for (const double degrees : {0.05, 0.2}) {
    const double r = degrees * 3.14159265358979323846 / 180;
    p[0] = 0, p[1] = 0, p[2] = 1;
    q[0] = 0, q[1] = static_cast<KtFloat>(std::sin(r)), q[2] = static_cast<KtFloat>(std::cos(r));
    EXPECT_EQ(kv_rp_sharp_edge(b), degrees > 0.1 ? 1u : 0u) << degrees;
  }
  EXPECT_EQ(kv_rp_sharp_edge(a), 0u) << "a boundary edge is not sharp";
  b->forward_element = b->reverse_element = nullptr;
  // Property kinds and the engine's own ids.
  struct Kind {
    KtNat32 id, kind, fixed;
  };
  for (const Kind &k : {Kind{300, 1, 1}, Kind{356, 1, 0}, Kind{512, 1, 0}, Kind{513, 2, 1}, Kind{542, 2, 0},
                        Kind{768, 2, 0}, Kind{769, 3, 1}, Kind{788, 3, 0}, Kind{1041, 4, 1}, Kind{1054, 4, 0}}) {
    KtNat32 fixed = 9;
    EXPECT_EQ(kv_rp_prop_specifics(k.id, &fixed), k.kind) << k.id;
    EXPECT_EQ(fixed, k.fixed) << k.id;
  }
  const KtFloat axes[3][3] = {{0, 1, 0}, {0, 0, 2}, {3, 0, 0}}, uvw[3] = {1, 2, 3};
  KtFloat xyz[3];
  rp_xyz_from_uvw(uvw, xyz, axes);
  EXPECT_EQ(xyz[0], 9.0f);
  EXPECT_EQ(xyz[1], 1.0f);
  EXPECT_EQ(xyz[2], 4.0f);
}

// A split of the shared diagonal, seen from either element: the diagonal's
// edge ends at the midpoint and a new half edge runs on to the far end,
// with the elements on its sides as the direction says.
TEST_F(RadiosityMesh, ASplitSideShortensItsEdgeAndMakesTheOtherHalf) {
  for (const int from : {0, 1}) {
    SCOPED_TRACE(from);
    TwoElements t(*m_);
    ASSERT_NE(t.entity, nullptr);
    const KtRadiosityOffsets &o = m_->offsets;
    KtVert *v = t.verts;
    KtRadiosityEdge *diagonal = kv_rp_create_edge(t.entity, v[1], v[2], nullptr, 0);
    ASSERT_NE(diagonal, nullptr);
    diagonal->forward_element = t.polys[0], diagonal->reverse_element = t.polys[1];
    for (KtPoly p : t.polys) kv_rp_field<KtRadiosityEdge *>(p, o.poly_edges)[1] = diagonal;
    const KtFloat middle[3] = {0.5f, 0.5f, 0};
    KtVert mid = kv_ra_create_vert(t.entity, middle, nullptr);
    ASSERT_NE(mid, nullptr);
    // Element 0 runs 1 -> 2 along the diagonal, element 1 runs 2 -> 1.
    KtPoly p = t.polys[from], other = t.polys[1 - from];
    KtVref corner = t.rings[from];
    while (corner->vertex != v[from == 0 ? 1 : 2]) corner = corner->next;
    KtVref inserted = KiVertexReferenceCreate(mid);
    inserted->next = corner->next, corner->next = inserted;
    ASSERT_EQ(kv_rp_edge_split(t.entity, p, corner, other), 0u);
    KtRadiosityEdge *half = kv_rp_field<KtRadiosityEdge *>(p, o.poly_edges)[3];
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(kv_rp_field<KtRadiosityEdge *>(other, o.poly_edges)[3], half);
    EXPECT_EQ(diagonal->first_vertex, v[1]);
    EXPECT_EQ(diagonal->second_vertex, mid);
    EXPECT_EQ(half->first_vertex, mid);
    EXPECT_EQ(half->second_vertex, v[2]) << "the far end of the edge's own direction";
    EXPECT_EQ(half->forward_element, t.polys[0]);
    EXPECT_EQ(half->reverse_element, t.polys[1]);
    corner->next = inserted->next, inserted->next = inserted;
    KiVertexReferenceDestroy(t.prim, inserted, 0);
  }
}

// A patch whose material cannot be evaluated is black and reported, not
// cached; the energy of an element: its corners' mean unshot radiosity
// goes to its patch by area ratio, and into the step's sums in square units.
TEST_F(RadiosityMesh, PatchColourAndTheEnergyOfAnElement) {
  TwoElements t(*m_);
  ASSERT_NE(t.entity, nullptr);
  EXPECT_NE(t.entity->material, nullptr) << "an entity takes the module's grey material";
  t.entity->material = nullptr;
  const KtRadiosityOffsets &o = m_->offsets;
  for (KtPoly p : t.polys) *kv_rp_field<KtFloat>(p, o.poly_area) = 0.5f;
  KtRadiosityPatch *patch = kv_rp_create_patch(t.entity, t.polys[0]);
  ASSERT_NE(patch, nullptr);
  KtFloat colour[3] = {9, 9, 9};
  {
    velum_test::DiagnosticRecorder recorder;
    EXPECT_EQ(kv_rp_get_patch_colour(patch, colour), 0u);
    EXPECT_EQ(recorder.With(1272).size(), 1u) << "no material";
  }
  for (KtFloat c : colour) EXPECT_EQ(c, 0.0f);
  EXPECT_EQ(patch->flags & KV_RP_PAT_COLOUR_CACHED, 0u);
  patch->colour[0] = patch->colour[1] = patch->colour[2] = 0.5f;
  patch->flags |= KV_RP_PAT_COLOUR_CACHED;
  const KtFloat delta[3][3] = {{0.3f, 0, 0}, {0.3f, 0.6f, 0}, {0.3f, 0, 0.9f}};
  for (int k = 0; k < 3; ++k) std::copy(delta[k], delta[k] + 3, kv_rp_field<KtFloat>(t.verts[k], o.vert_delta_rad));
  const KtFloat before[3] = {patch->unshot[0], patch->unshot[1], patch->unshot[2]};
  KtRadiosityEnergySums sums{};
  ASSERT_EQ(kv_rp_patch_energy_stats(t.entity, t.polys[0], 2.0f, &sums), 0u);
  KtFloat scaled = 0.5f;
  KiUnitsSquareScale(&scaled);
  const double d[3] = {0.3, 0.2, 0.3};  // the corners' mean
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(patch->unshot[i] - before[i], d[i], 1e-6) << "ratio 1";
  const double e = 0.8 * scaled / 2, h = 0.4 * scaled;
  EXPECT_NEAR(sums.received_bouncing, e, 1e-6);
  EXPECT_NEAR(sums.absorbed_bouncing, e - h, 1e-6);
  EXPECT_EQ(sums.received_other, 0.0f);
  // A patch that does not bounce books its elements on the other side.
  patch->flags |= KV_RP_PAT_NOT_BOUNCING;
  KtRadiosityEnergySums other{};
  ASSERT_EQ(kv_rp_patch_energy_stats(t.entity, t.polys[0], 2.0f, &other), 0u);
  EXPECT_NEAR(other.received_other, e, 1e-6);
  EXPECT_NEAR(other.absorbed_other, e - h, 1e-6);
  EXPECT_EQ(other.received_bouncing, 0.0f);
  patch->flags &= ~KV_RP_PAT_NOT_BOUNCING;  // the entity frees its patches with it
}

// ---- sources ----

KtRadiositySource *LightSource(KtNat32 flags, KtFloat power) {
  KtRadiositySource *s = kv_ra_create_source(KI_RP_SOURCE_LIGHT);
  if (s) *static_cast<KtRadiosityLightSourceData *>(s->data) = {flags, power};
  return s;
}

TEST_F(RadiosityMesh, SourcesCarryTheDataOfTheirKindAndTheirArguments) {
  struct Case {
    KtNat32 kind;
    size_t zeroed;
  };
  for (const Case &c : {Case{0, sizeof(KtRadiosityPatchSourceData)}, Case{1, sizeof(KtRadiosityAreaSourceData)},
                        Case{2, sizeof(KtRadiosityLightSourceData)}, Case{3, sizeof(KtRadiosityLightSourceData)},
                        Case{4, sizeof(KtRadiosityAreaSourceData)}, Case{5, sizeof(KtRadiosityAreaSourceData)},
                        Case{6, sizeof(KtRadiosityLightSourceData)}}) {
    KtRadiositySource *s = kv_ra_create_source(c.kind);
    ASSERT_NE(s, nullptr) << c.kind;
    EXPECT_EQ(s->shadows, 1u);
    EXPECT_EQ(s->negative, 0u);
    const std::vector<unsigned char> zero(c.zeroed, 0);
    EXPECT_EQ(std::memcmp(s->data, zero.data(), c.zeroed), 0) << c.kind;
    KtRadiositySource *copy = rp_copy_source(s);
    EXPECT_EQ(copy != nullptr, c.kind != 0) << "patch sources are not copied";
    kv_ra_delete_source(copy);
    kv_ra_delete_source(s);
  }
  EXPECT_EQ(kv_ra_create_source(7), nullptr);
  // An area light's arguments: its geometry once, its unshot colour marks the entity.
  KtRadiositySource *area = kv_ra_create_source(KI_RP_SOURCE_AREA);
  KtRadiosityEntity first{}, second{};
  const KtData one = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &first), two = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &second);
  kv_ra_set_source_arg(area, "geometry", &one);
  kv_ra_set_source_arg(area, "geometry", &two);
  KtData unshot{};
  unshot.type = KI_TYPE_COLOUR, unshot.value.f[0] = 1, unshot.value.f[1] = 2, unshot.value.f[2] = 3;
  kv_ra_set_source_arg(area, "unshot", &unshot);
  const KtData off = kv_cell_nat32(0), five = kv_cell_nat32(5);
  kv_ra_set_source_arg(area, "shadows", &off);
  kv_ra_set_source_arg(area, "power", &five);  // no such argument
  const auto *d = static_cast<KtRadiosityAreaSourceData *>(area->data);
  EXPECT_EQ(d->entity, &first);
  EXPECT_EQ(d->colour[2], 3.0f);
  EXPECT_NE(first.flags & KV_RP_ENT_SHARES_SOURCE, 0);
  EXPECT_EQ(area->shadows, 0u);
  kv_ra_delete_source(area);
}

// Three lights become the primaries in ring order; the next steps shoot
// them first, then (once a step was done) the brightest patch; the energy
// of a light given per unit area follows the scene's area.
TEST_F(RadiosityMesh, PrimariesAreShotInOrderThenTheBrightestPatches) {
  KtRadiosityModuleState *s = kv_rp_state();
  TwoElements t(*m_);
  ASSERT_NE(t.entity, nullptr);
  KtRadiositySource *lights[3] = {LightSource(0, 2), LightSource(1, 5), LightSource(1, 7)};
  KtRadiositySourceRef *ring = nullptr;
  for (KtRadiositySource *l : lights) ring = kv_rp_append_sref(ring, kv_rp_create_sref(l));
  ASSERT_EQ(kv_rp_build_src_list(ring), 0u);
  kv_rp_destroy_sref(ring, 0);
  EXPECT_EQ(kv_rp_build_src_list(nullptr), KI_STATUS_RADIOSITY_NO_SOURCES);
  EXPECT_EQ(s->sources.primary_count, 3u);
  EXPECT_EQ(s->sources.primaries, lights[0]);
  EXPECT_EQ(lights[0]->next, lights[1]);
  EXPECT_EQ(kv_ra_init_source_ptr(), lights[0]);
  KtNat32 its = 0;
  EXPECT_EQ(kv_rp_its_for_all_primaries(KI_EXECUTE_RADIOSITY_PRIMARY, &its), 0u);
  EXPECT_EQ(its, 3u);
  s->surface_area = 10;
  KtFloat scale = 10;
  KiUnitsSquareScale(&scale);
  EXPECT_FLOAT_EQ(kv_rp_source_unshot(lights[0]->next->next), 7.0f) << "absolute power";
  EXPECT_FLOAT_EQ(kv_rp_source_unshot(nullptr), 2 * scale + 5 + 7) << "from the cursor";
  // A patch with energy left.
  const KtFloat bright[3] = {1, 1, 1};
  KtRadiosityPatch *patch = kv_rp_restore_patch(t.entity, t.verts[0], t.verts[1], t.verts[2], bright);
  ASSERT_NE(patch, nullptr);
  patch->colour[0] = patch->colour[1] = patch->colour[2] = 0.5f, patch->flags |= KV_RP_PAT_COLOUR_CACHED;
  t.entity->patches = patch;
  m_->entity_list = t.entity;
  s->sources_per_step = 4;
  auto kinds = [](KtRadiositySource *chain) {
    std::vector<KtNat32> v;
    for (KtRadiositySource *c = chain; c; c = c->next) v.push_back(c->kind);
    return v;
  };
  KtRadiositySource *step = nullptr;
  KtData to_go{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_RADIOS_PRIMARIES_TO_GO, &to_go), 0u);
  EXPECT_EQ(to_go.value.n32, 3u);
  s->iterations_done = 0;
  kv_ra_get_next_source(&step, KI_EXECUTE_RADIOSITY_SECONDARY, 100);
  EXPECT_EQ(kv_rp_primaries_2go(), 0u) << "all three taken";
  ASSERT_EQ(KiControlGet(KI_CONTROL_RADIOS_PRIMARIES_TO_GO, &to_go), 0u);
  EXPECT_EQ(to_go.value.n32, 0u);
  EXPECT_EQ(kinds(step), (std::vector<KtNat32>{2, 2, 2})) << "no patch before the first step";
  kv_ra_delete_source(step);
  kv_ra_init_source_ptr();
  s->iterations_done = 1;
  kv_ra_get_next_source(&step, KI_EXECUTE_RADIOSITY_SECONDARY, 100);
  ASSERT_EQ(kinds(step), (std::vector<KtNat32>{2, 2, 2, 0}));
  const auto *shot = static_cast<KtRadiosityPatchSourceData *>(step->next->next->next->data);
  EXPECT_EQ(shot->patch, patch);
  EXPECT_EQ(shot->colour[0], 0.5f) << "colour x unshot";
  EXPECT_EQ(s->sources.cursor, nullptr);
  kv_ra_delete_source(step);
  EXPECT_EQ(patch->unshot[0], 0.0f) << "what a patch source shot is gone from it";
  kv_ra_get_next_source(&step, KI_EXECUTE_RADIOSITY_PRIMARY, 100);
  EXPECT_EQ(step, nullptr) << "a primary run with every primary shot";
  {
    velum_test::DiagnosticRecorder recorder;
    s->sources_per_step = 1;
    kv_ra_get_next_source(&step, KI_EXECUTE_RADIOSITY_SECONDARY, 100);
    EXPECT_EQ(step, nullptr) << "no patch has energy left";
    EXPECT_EQ(recorder.With(508).size(), 1u);
    EXPECT_EQ(s->percent_done, 100.0f);
  }
  m_->entity_list = nullptr;
  s->percent_done = 0, s->iterations_done = 0, s->surface_area = 0;
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  EXPECT_EQ(s->sources.primaries, nullptr);
  EXPECT_EQ(s->sources.primary_count, 0u);
}

// The brightest patches are those a sort of their powers puts first, equal
// powers in the order they are met.
TEST_F(RadiosityMesh, TheBrightestPatchesAreTheTopOfASortByPower) {
  KtRadiosityModuleState *s = kv_rp_state();
  TwoElements t(*m_);
  ASSERT_NE(t.entity, nullptr);
  std::mt19937 random(141);
  std::uniform_int_distribution<int> level(0, 6);
  std::vector<std::pair<double, int>> powers;
  std::vector<KtRadiosityPatch *> made;
  for (int i = 0; i < 40; ++i) {
    const KtFloat u[3] = {0.25f * level(random), 0.25f * level(random), 0.25f * level(random)};
    KtRadiosityPatch *p = kv_rp_restore_patch(t.entity, t.verts[0], t.verts[1], t.verts[3], u);
    ASSERT_NE(p, nullptr);
    p->colour[0] = 0.5f, p->colour[1] = 0.25f, p->colour[2] = 1, p->flags |= KV_RP_PAT_COLOUR_CACHED;
    made.push_back(p);
    powers.push_back({double(p->area) * (u[0] * 0.5 + u[1] * 0.25 + u[2] * 1.0), i});
  }
  for (auto at = made.rbegin(); at != made.rend(); ++at) (*at)->next = t.entity->patches, t.entity->patches = *at;
  std::stable_sort(powers.begin(), powers.end(), [](auto &a, auto &b) { return a.first > b.first; });
  m_->entity_list = t.entity;
  s->sources_per_step = 8;
  KtRadiosityPatch **best = rp_find_brightest(8);
  ASSERT_NE(best, nullptr);
  for (int k = 0; k < 8; ++k) {
    if (powers[k].first <= 0) {
      EXPECT_EQ(best[k], nullptr) << "zero power never enters";
      continue;
    }
    EXPECT_EQ(best[k], made[powers[k].second]) << k;
  }
  KiDeallocate(best);
  m_->entity_list = nullptr;
  s->sources_per_step = 1;
}

// A saved loop position maps to the primaries by their saved counts: three
// lights of one step each, and an old area light counting its patches.
TEST_F(RadiosityMesh, ASavedPositionRestoresTheCursorByTheSavedCounts) {
  KtRadiosityModuleState *s = kv_rp_state();
  TwoElements t(*m_);
  ASSERT_NE(t.entity, nullptr);
  KtRadiositySource *area = kv_ra_create_source(KI_RP_SOURCE_AREA);
  KtRadiositySource *lights[3] = {LightSource(1, 1), LightSource(1, 1), LightSource(1, 1)};
  ASSERT_TRUE(area && lights[0] && lights[1] && lights[2]);
  KtRadiositySourceRef *ring = nullptr;
  for (KtRadiositySource *l : lights) ring = kv_rp_append_sref(ring, kv_rp_create_sref(l));
  ASSERT_EQ(kv_rp_build_src_list(ring), 0u);
  kv_rp_destroy_sref(ring, 0);
  KtNat32 index = 9;
  lights[2]->light = reinterpret_cast<KtShader>(&index);  // a light of its own; the others have none
  EXPECT_EQ(kv_rp_src_index(lights[2], &index), 0u);
  EXPECT_EQ(index, 2u) << "the two before it count one step each";
  EXPECT_EQ(kv_rp_src_index(lights[1], &index), 0u);
  EXPECT_EQ(index, 0u) << "the first primary with the same light is the first";
  ASSERT_EQ(kv_rp_restore_src_ptrs(7, 2, 3), 0u);
  EXPECT_EQ(s->sources.cursor, lights[2]);
  EXPECT_EQ(s->iterations_done, 2u);
  {
    velum_test::DiagnosticRecorder recorder;
    EXPECT_EQ(kv_rp_restore_src_ptrs(7, 5, 6), KI_STATUS_RADIOSITY_NO_SOURCES);
    EXPECT_EQ(recorder.With(1347).size(), 1u);
  }
  s->iterations_done = 10;
  EXPECT_EQ(kv_rp_restore_src_ptrs(7, 3, 3), 0u);
  EXPECT_EQ(s->sources.cursor, nullptr) << "all shot";
  EXPECT_EQ(s->iterations_done, 10u) << "one step each: nothing to take back";
  // A kind-1 light of a version-4 save counted the patches of its geometry.
  const KtFloat u[3] = {1, 1, 1};
  for (int k = 0; k < 5; ++k) {
    KtRadiosityPatch *p = kv_rp_restore_patch(t.entity, t.verts[0], t.verts[1], t.verts[2], u);
    ASSERT_NE(p, nullptr);
    p->next = t.entity->patches, t.entity->patches = p;
  }
  static_cast<KtRadiosityAreaSourceData *>(area->data)->entity = t.entity;
  t.entity->light_source = area;
  EXPECT_EQ(rp_its_per_src_at_save(area, 4), 5u);
  EXPECT_EQ(rp_its_per_src_at_save(area, 5), 1u);
  EXPECT_EQ(rp_its_per_src_at_save(lights[0], 4), 1u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);  // frees the three
  ring = kv_rp_create_sref(area);
  ASSERT_EQ(kv_rp_build_src_list(ring), 0u);
  kv_rp_destroy_sref(ring, 0);
  {
    velum_test::DiagnosticRecorder recorder;
    EXPECT_EQ(kv_rp_restore_src_ptrs(4, 3, 6), KI_STATUS_RADIOSITY_NO_SOURCES);
    EXPECT_EQ(recorder.With(1310).size(), 1u) << "index 3 falls inside the light's five";
  }
  t.entity->light_source = nullptr;
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  s->iterations_done = 0;
}

// Each light's share of the progress list by its prototype.
TEST_F(RadiosityMesh, PrimaryWeightsFollowTheLightsPrototype) {
  struct Row {
    const char *prototype;
    double weight;
  };
  for (const Row &r : {Row{"point", 0.6918}, Row{"distant", 0.6206}, Row{"spot", 0.4111}}) {
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, r.prototype);
    ASSERT_NE(light, nullptr) << r.prototype;
    EXPECT_DOUBLE_EQ(kv_rp_light_weight(light), r.weight) << r.prototype;
    KiShaderDestroy(light);
  }
  EXPECT_DOUBLE_EQ(kv_rp_light_weight(nullptr), 1.0);
  // Upcoming primaries from the cursor on; past the list a step weighs as a filler.
  KtShader point = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point"), spot = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "spot");
  ASSERT_TRUE(point && spot);
  KtRadiositySourceRef *ring = nullptr;
  for (KtShader light : {point, spot}) {
    KtRadiositySource *l = LightSource(1, 1);
    ASSERT_NE(l, nullptr);
    l->light = light;
    ring = kv_rp_append_sref(ring, kv_rp_create_sref(l));
  }
  ASSERT_EQ(kv_rp_build_src_list(ring), 0u);
  kv_rp_destroy_sref(ring, 0);
  kv_ra_init_source_ptr();
  EXPECT_DOUBLE_EQ(kv_rp_src_weight(0), 0.6918);
  EXPECT_DOUBLE_EQ(kv_rp_src_weight(1), 0.4111);
  EXPECT_DOUBLE_EQ(kv_rp_src_weight(2), 1.2173);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  KiShaderDestroy(point);
  KiShaderDestroy(spot);
}

TEST_F(RadiosityMesh, TheCountersAreWrittenWithTheirLabels) {
  velum_test::DiagnosticRecorder recorder;
  KtRadiosityEntity entity{};
  for (int i = 0; i < 3; ++i) ASSERT_NE(kv_rp_create_edge(&entity, nullptr, nullptr, nullptr, 0), nullptr);
  const KtNat32 edges = m_->edge_count;
  ASSERT_EQ(kv_ra_output_counter(), 0u);
  const auto seen = recorder.With(368);
  const char *labels[] = {"Entity   : ", "Patch      : ", "Element    : ", "Edge       : ",
                          "Vert       : ", "Vref       : ", "Rays       : "};
  ASSERT_EQ(seen.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(seen[i].Text(0), labels[i]);
    EXPECT_EQ(seen[i].cells.size(), 2u);
  }
  EXPECT_EQ(seen[3].cells[1].value.n32, edges);
  kv_rp_destroy_edge(&entity, 0);
}

// An L-shaped wall as one polygon of six corners, its first corner beside
// the notch, so that a fan from it would cover the notch: the elements
// lie inside the L and their areas sum to its area of 3.
TEST_F(RadiosityMesh, AConcavePolygonIsMeshedInsideItsOutline) {
  const KtFloat at[6][3] = {{2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0}, {2, 0, 0}};
  const KtNat32 corners[1] = {6}, indices[6] = {0, 1, 2, 3, 4, 5};
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<KtFloat *>(&at[0][0]);
  KtPrim wall = KiPrimitiveCreateMesh(1, nullptr, corners, indices, 1, &id, &cell);
  ASSERT_NE(wall, nullptr);
  KtRadiosityEntity *e = kv_rp_mesh_entity(wall, nullptr, nullptr, 0.5f, 0);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(kv_ra_prim_get_offset(m_, e->mesh_primitive), 0u);
  const KtRadiosityOffsets &o = m_->offsets;
  double area = 0;
  int elements = 0;
  KtPoly p = e->elements;
  do {
    area += *kv_rp_field<KtFloat>(p, o.poly_area);
    const KtFloat *c = kv_rp_field<KtFloat>(p, o.poly_centre);
    EXPECT_FALSE(c[0] > 1 && c[1] > 1) << "a centre in the notch: " << c[0] << ", " << c[1];
    EXPECT_TRUE(c[0] > 0 && c[0] < 2 && c[1] > 0 && c[1] < 2);
    ++elements;
    p = *kv_rp_field<KtPoly>(p, o.poly_next);
  } while (p != e->elements);
  EXPECT_NEAR(area, 3.0, 1e-5);
  EXPECT_EQ(elements, 4) << "six corners, four triangles";
  EXPECT_EQ(e->element_count, 4u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);  // the entity goes with its copy
  KiPrimitiveDestroy(wall);
}

// An L of area 12 with a square hole of area 1 as one polygon: the outer
// outline, a bridge to the hole, the hole the other way round and back.
// Ten distinct corners, twelve visits: ten triangles.
KtPrim HoledL() {
  static const KtFloat at[10][3] = {{0, 0, 0}, {4, 0, 0},     {4, 2, 0},     {2, 2, 0},     {2, 4, 0},
                                    {0, 4, 0}, {0.5f, 0.5f, 0}, {0.5f, 1.5f, 0}, {1.5f, 1.5f, 0}, {1.5f, 0.5f, 0}};
  const KtNat32 corners[1] = {12}, indices[12] = {0, 1, 2, 3, 4, 5, 0, 6, 7, 8, 9, 6};
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<KtFloat *>(&at[0][0]);
  return KiPrimitiveCreateMesh(1, nullptr, corners, indices, 1, &id, &cell);
}

bool InHoleOrNotch(const KtFloat *c) {
  return (c[0] > 0.5f && c[0] < 1.5f && c[1] > 0.5f && c[1] < 1.5f) || (c[0] > 2 && c[1] > 2);
}

// What one entity's records hold, checked against one another: every
// element a triangle of the entity's vertices whose slots are its sides in
// ring order, each side an edge naming it on the side it runs (forward
// along the corner order, reverse against it), slot 3 the longest; every
// edge of the ring a side of the elements it names, no vertex pair twice;
// stored areas those of the corners; each patch's area its elements' sum.
struct MeshFacts {
  double area = 0;
  int elements = 0, edges = 0, interior = 0;
  double longest = 0;
  std::vector<const KtRadiosityPatch *> patches;
};

// facing: the side every element must face (+z for the flat test shapes);
// null for a closed shape, where each element faces its own stored plane.
constexpr double kUp[3] = {0, 0, 1};
MeshFacts CheckEntity(KtRadiosityMeshState *m, KtRadiosityEntity *e, const double *facing = kUp) {
  MeshFacts f;
  EXPECT_EQ(kv_ra_prim_get_offset(m, e->mesh_primitive), 0u);
  const KtRadiosityOffsets &o = m->offsets;
  std::vector<KtVert> verts;
  KtData cell{};
  EXPECT_EQ(KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_VERTS, &cell), 0u);
  for (KtVert first = *static_cast<KtVert *>(cell.value.ptr), v = first; v;) {
    verts.push_back(v);
    v = *kv_rp_field<KtVert>(v, o.vert_next);
    if (v == first) break;
  }
  auto is_vertex = [&](KtVert v) { return std::find(verts.begin(), verts.end(), v) != verts.end(); };
  std::vector<std::pair<const KtRadiosityPatch *, double>> per_patch;
  std::vector<const KtRadiosityEdge *> used;
  KtPoly p = e->elements;
  EXPECT_NE(p, nullptr);
  if (!p) return f;
  do {
    ++f.elements;
    const KtVref ring = *kv_rp_field<KtVref>(p, o.poly_vrefs);
    const KtVert c[3] = {ring->next->vertex, ring->next->next->vertex, ring->next->next->next->vertex};
    EXPECT_EQ(ring->next->next->next, ring) << "three corners";
    KtRadiosityEdge *const *slots = kv_rp_field<KtRadiosityEdge *>(p, o.poly_edges);
    double longest = 0;
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(is_vertex(c[k])) << "a corner that is no vertex of the entity";
      const KtRadiosityEdge *s = slots[k];
      const KtVert a = c[k], b = c[(k + 1) % 3];
      EXPECT_NE(s, nullptr);
      if (!s) continue;
      if (s->first_vertex == a) {
        EXPECT_EQ(s->second_vertex, b);
        EXPECT_EQ(s->forward_element, p);
      } else {
        EXPECT_TRUE(s->first_vertex == b && s->second_vertex == a) << "slot " << k << " is not the side";
        EXPECT_EQ(s->reverse_element, p);
      }
      const KtFloat *pa = kv_rp_field<KtFloat>(a, o.vert_world), *pb = kv_rp_field<KtFloat>(b, o.vert_world);
      longest = std::max(longest, std::hypot(double(pa[0]) - pb[0], double(pa[1]) - pb[1], double(pa[2]) - pb[2]));
      used.push_back(s);
    }
    EXPECT_TRUE(slots[3] == slots[0] || slots[3] == slots[1] || slots[3] == slots[2]);
    EXPECT_NEAR(*kv_rp_field<KtFloat>(p, o.poly_max_edge_len), longest, 1e-5 * longest);
    f.longest = std::max(f.longest, longest);
    const KtFloat *p0 = kv_rp_field<KtFloat>(c[0], o.vert_world), *p1 = kv_rp_field<KtFloat>(c[1], o.vert_world),
                  *p2 = kv_rp_field<KtFloat>(c[2], o.vert_world);
    double u[3], v[3];
    for (int i = 0; i < 3; ++i) u[i] = double(p1[i]) - p0[i], v[i] = double(p2[i]) - p0[i];
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double area = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const KtFloat *plane = kv_rp_field<KtFloat>(p, o.poly_plane);
    const double toward[3] = {facing ? facing[0] : plane[0], facing ? facing[1] : plane[1], facing ? facing[2] : plane[2]};
    EXPECT_GT(n[0] * toward[0] + n[1] * toward[1] + n[2] * toward[2], 0) << "an element turned over";
    EXPECT_NEAR(*kv_rp_field<KtFloat>(p, o.poly_area), area, 1e-5 * area + 1e-7);
    f.area += area;
    const KtRadiosityPatch *patch = *kv_rp_field<KtRadiosityPatch *>(p, o.poly_patch);
    EXPECT_NE(patch, nullptr);
    if (patch) {
      EXPECT_EQ(patch->entity, e);
    }
    auto it = std::find_if(per_patch.begin(), per_patch.end(), [&](const auto &x) { return x.first == patch; });
    if (it == per_patch.end()) per_patch.push_back({patch, area});
    else it->second += area;
    p = *kv_rp_field<KtPoly>(p, o.poly_next);
  } while (p != e->elements && f.elements < 100000);
  EXPECT_EQ(static_cast<KtNat32>(f.elements), e->element_count);
  std::vector<std::pair<KtVert, KtVert>> pairs;
  KtRadiosityEdge *x = e->edges;
  do {
    x = x->next, ++f.edges;
    EXPECT_NE(x->forward_element, nullptr);
    EXPECT_NE(std::find(used.begin(), used.end(), x), used.end()) << "an edge no element has";
    for (KtPoly side : {x->forward_element, x->reverse_element}) {
      if (!side) continue;
      KtRadiosityEdge *const *slots = kv_rp_field<KtRadiosityEdge *>(side, o.poly_edges);
      EXPECT_TRUE(slots[0] == x || slots[1] == x || slots[2] == x) << "an element named by an edge it lacks";
    }
    f.interior += x->reverse_element != nullptr;
    pairs.push_back(std::minmax(x->first_vertex, x->second_vertex));
  } while (x != e->edges);
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(std::adjacent_find(pairs.begin(), pairs.end()), pairs.end()) << "two edges join the same vertices";
  for (const auto &[patch, area] : per_patch) {
    EXPECT_NEAR(patch->area, area, 1e-5 * area) << "a patch whose elements do not make it up";
    f.patches.push_back(patch);
  }
  return f;
}

// The L with its hole meshed through the patch call-backs, in both modes:
// ten elements, each its own patch, none in the hole or the notch.
TEST_F(RadiosityMesh, AConcavePolygonWithAHoleBecomesPatchesThroughTheCallBacks) {
  for (const KtBoolean mesh_points : {0, 1}) {
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    kv_rp_state()->mesh_points = mesh_points;
    const KtPrim wall = HoledL();
    ASSERT_NE(wall, nullptr);
    KtRadiosityEntity *e = kv_rp_mesh_entity(wall, nullptr, nullptr, 0.5f, 0);
    ASSERT_NE(e, nullptr);
    const MeshFacts f = CheckEntity(m_, e);
    EXPECT_NEAR(f.area, 11.0, 1e-5);
    EXPECT_EQ(f.elements, 10);
    EXPECT_EQ(f.patches.size(), 10u);
    EXPECT_EQ(f.edges, 20) << "V - E + F = 0 for one hole";
    EXPECT_EQ(e->flags & KV_RP_ENT_MESHED, KV_RP_ENT_MESHED);
    const KtRadiosityOffsets &o = m_->offsets;
    KtPoly p = e->elements;
    do {
      const KtFloat *c = kv_rp_field<KtFloat>(p, o.poly_centre);
      EXPECT_FALSE(InHoleOrNotch(c)) << c[0] << ", " << c[1];
      p = *kv_rp_field<KtPoly>(p, o.poly_next);
    } while (p != e->elements);
    kv_rp_state()->mesh_points = 0;
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    KiPrimitiveDestroy(wall);
  }
}

// A thin rhombus given as two triangles across its long diagonal, beside a
// square (which sends the source through the triangulator): the patch-level
// swap turns the diagonal round, and the two patches, their edges and their
// neighbours follow.
TEST_F(RadiosityMesh, APatchLevelSwapTurnsTheDiagonalAndThePatchesFollow) {
  const KtFloat at[8][3] = {{-2, 0, 0}, {0, -0.5f, 0}, {2, 0, 0}, {0, 0.5f, 0},
                            {5, 0, 0},  {6, 0, 0},     {6, 1, 0}, {5, 1, 0}};
  const KtNat32 corners[3] = {3, 3, 4}, indices[10] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 7}, id = KI_PROP_VERT_WORLD;
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<KtFloat *>(&at[0][0]);
  const KtPrim source = KiPrimitiveCreateMesh(3, nullptr, corners, indices, 1, &id, &cell);
  ASSERT_NE(source, nullptr);
  KtRadiosityEntity *e = kv_rp_mesh_entity(source, nullptr, nullptr, 0.5f, 0);
  ASSERT_NE(e, nullptr);
  const MeshFacts f = CheckEntity(m_, e);
  EXPECT_NEAR(f.area, 2 + 1, 1e-5);
  EXPECT_EQ(f.elements, 4);
  const KtRadiosityOffsets &o = m_->offsets;
  int across = 0;  // the rhombus' inner edge now joins (0, -0.5) and (0, 0.5)
  KtRadiosityEdge *x = e->edges;
  do {
    x = x->next;
    if (!x->reverse_element) continue;
    const KtFloat *a = kv_rp_field<KtFloat>(x->first_vertex, o.vert_world), *b = kv_rp_field<KtFloat>(x->second_vertex, o.vert_world);
    if (a[0] == 0 && b[0] == 0 && a[1] == -b[1]) ++across;
  } while (x != e->edges);
  EXPECT_EQ(across, 1);
  for (const KtRadiosityPatch *p = e->patches; p; p = p->next) {  // each patch's corners are its element's
    KtPoly element = e->elements;
    bool found = false;
    do {
      if (*kv_rp_field<KtRadiosityPatch *>(element, o.poly_patch) == p) {
        const KtVref r = *kv_rp_field<KtVref>(element, o.poly_vrefs);
        std::vector<KtVert> mine = {r->next->vertex, r->next->next->vertex, r->vertex};
        std::vector<KtVert> its(p->corners, p->corners + 3);
        std::sort(mine.begin(), mine.end()), std::sort(its.begin(), its.end());
        EXPECT_EQ(mine, its);
        found = true;
      }
      element = *kv_rp_field<KtPoly>(element, o.poly_next);
    } while (element != e->elements);
    EXPECT_TRUE(found);
  }
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  KiPrimitiveDestroy(source);
}

// Any allocation of the holed L's meshing may fail: no entity then, and
// the module's counts as they were (the triangles made before the refusal
// leave with the discarded mesh); or a whole, consistent mesh.
TEST_F(RadiosityMesh, EveryAllocationOfAPolygonsMeshingMayFail) {
  const KtPrim wall = HoledL();
  ASSERT_NE(wall, nullptr);
  const size_t runs = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    KtRadiosityModuleState *s = kv_rp_state();
    const KtNat32 elements = s->element_count, entities = m_->entity_count, patches = s->patch_count;
    KtRadiosityEntity *e = nullptr;
    run.Armed([&] { return (e = kv_rp_mesh_entity(wall, nullptr, nullptr, 0.5f, 0)) ? 0u : KI_STATUS_FATAL_NO_MEMORY; });
    if (e) {
      const MeshFacts f = CheckEntity(m_, e);
      EXPECT_NEAR(f.area, 11.0, 1e-5) << run.point();
      EXPECT_EQ(f.elements, 10) << run.point();
    } else {
      EXPECT_EQ(s->element_count, elements) << run.point();
      EXPECT_EQ(s->patch_count, patches) << run.point();
      EXPECT_EQ(m_->entity_count, entities) << run.point();
      EXPECT_EQ(m_->entity_list, nullptr) << run.point();
    }
  });
  EXPECT_GT(runs, 10u);
  // A reset forgets the refusals: a triangle is meshed whole again.
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  EXPECT_EQ(m_->kv_ra_gv_mem_out, 0u);
  const KtPrim source = KiPrimitiveCopy(wall, nullptr);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(KiPrimitiveTriangulate(source, KI_TRIANGULATE_ONLY), 0u);
  KtRadiosityEntity *e = kv_rp_mesh_entity(source, nullptr, nullptr, 0.5f, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->element_count, 10u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  KiPrimitiveDestroy(source);
  KiPrimitiveDestroy(wall);
}

// An entity of the L, not meshed yet: a copy with the module's layout
// (taken from a triangle's entity), last in the list.
KtRadiosityEntity *UnmeshedEntity(KtRadiosityMeshState *m, KtPrim source) {
  const KtFloat at[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const KtNat32 corners[1] = {3}, indices[3] = {0, 1, 2}, id = KI_PROP_VERT_WORLD;
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<KtFloat *>(&at[0][0]);
  const KtPrim tri = KiPrimitiveCreateMesh(1, nullptr, corners, indices, 1, &id, &cell);
  KtRadiosityEntity *layout = tri ? kv_rp_mesh_entity(tri, nullptr, nullptr, 0.5f, 0) : nullptr;
  if (!layout) return nullptr;
  const KtPrim copy = KiPrimitiveCopy(source, KiPrimitiveGetContents(layout->mesh_primitive));
  KiPrimitiveDestroy(tri);
  if (!copy) return nullptr;
  KtRadiosityEntity *e = kv_rp_create_entity(source, copy, 0);
  KtRadiosityEntity **tail = &m->entity_list;
  while (*tail) tail = &(*tail)->next;
  return *tail = e;
}

// Initial meshing by a refinement that asks for elements no longer than
// 0.45: the patches (the ten triangles, diagonals swapped where that helps)
// are split into elements through the split, bridge and swap call-backs of
// the element level. The records stay in step: the checks above, every
// element inside its patch, every side short enough, and in mesh-point mode
// the inverse face counts kept on the way equal a full recount.
TEST_F(RadiosityMesh, ElementMeshingThroughTheCallBacksKeepsEveryRecordInStep) {
  for (const KtBoolean mesh_points : {0, 1}) {
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    KtRadiosityModuleState *s = kv_rp_state();
    s->mesh_points = mesh_points;
    KtRadiosityRefinement &r = *s->default_refinement;
    r.bits = (r.bits & ~KV_RP_MESH_BITS) | (0x4u << 2);  // elements by edge length only
    r.max_elt_edge_len = 0.45f;
    const KtPrim wall = HoledL();
    ASSERT_NE(wall, nullptr);
    KtRadiosityEntity *e = UnmeshedEntity(m_, wall);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(kv_rp_initial_meshing(nullptr), 0u);
    EXPECT_EQ(s->meshing_pass, 6u);
    EXPECT_EQ(s->state, 2u);
    EXPECT_EQ(s->meshing_done, 100.0f);
    ASSERT_EQ(e->flags & KV_RP_ENT_MESHED, KV_RP_ENT_MESHED);
    const MeshFacts f = CheckEntity(m_, e);
    EXPECT_NEAR(f.area, 11.0, 1e-4);
    EXPECT_EQ(f.patches.size(), 10u) << "elements stay in the patch they split";
    EXPECT_GT(f.elements, 100);
    EXPECT_LE(f.longest, 0.45 * (1 + 1e-5));
    // Euler for a disc with one hole: V - E + F = 0.
    KtNat32 vertices = 0;
    KtData cell{};
    KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_VERTS, &cell);
    const KtRadiosityOffsets &o = m_->offsets;
    for (KtVert first = *static_cast<KtVert *>(cell.value.ptr), v = first; v;) {
      ++vertices;
      v = *kv_rp_field<KtVert>(v, o.vert_next);
      if (v == first) break;
    }
    EXPECT_EQ(static_cast<int>(vertices) - f.edges + f.elements, 0);
    if (mesh_points) {
      std::vector<KtFloat> kept;
      for (KtVert first = *static_cast<KtVert *>(cell.value.ptr), v = first; v;) {
        kept.push_back(*kv_rp_field<KtFloat>(v, o.vert_inverse_face_count));
        v = *kv_rp_field<KtVert>(v, o.vert_next);
        if (v == first) break;
      }
      ASSERT_EQ(kv_rp_init_entity_vert_IFCs(e), 0u);
      size_t i = 0;
      for (KtVert first = *static_cast<KtVert *>(cell.value.ptr), v = first; v; ++i) {
        EXPECT_FLOAT_EQ(kept[i], *kv_rp_field<KtFloat>(v, o.vert_inverse_face_count)) << "vertex " << i;
        v = *kv_rp_field<KtVert>(v, o.vert_next);
        if (v == first) break;
      }
    }
    s->mesh_points = 0;
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    KiPrimitiveDestroy(wall);
  }
}

// Resuming after an interrupt at the last entity in the first pass ends
// meshing without meshing anything; an entity left unmeshed is removed.
TEST_F(RadiosityMesh, ResumingAfterTheLastEntityInTheFirstPassMeshesNothing) {
  const KtPrim wall = HoledL();
  ASSERT_NE(wall, nullptr);
  KtRadiosityEntity *e = UnmeshedEntity(m_, wall);
  ASSERT_NE(e, nullptr);
  KtRadiosityModuleState *s = kv_rp_state();
  s->pending_entity = e, s->meshing_pass = 1;
  const KtNat32 elements = s->element_count, entities = m_->entity_count;
  ASSERT_EQ(kv_rp_initial_meshing(nullptr), 0u);
  EXPECT_EQ(s->pending_entity, nullptr);
  EXPECT_EQ(s->meshing_pass, 6u);
  EXPECT_EQ(s->state, 2u);
  EXPECT_EQ(s->element_count, elements);
  EXPECT_EQ(m_->entity_count, entities - 1);
  ASSERT_NE(m_->entity_list, nullptr);
  EXPECT_EQ(m_->entity_list->next, nullptr) << "the triangle's entity stays";
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  KiPrimitiveDestroy(wall);
}

KtStatus AlwaysInterrupt() { return 1; }

// An interrupt after an entity stores it as pending and answers the
// interrupt; the next call meshes on from the entity after it, each entity
// once, and ends meshing.
TEST_F(RadiosityMesh, AnInterruptedInitialMeshingResumesAfterItsPendingEntity) {
  KtRadiosityModuleState *s = kv_rp_state();
  s->default_refinement->bits &= ~KV_RP_MESH_BITS;  // patches as triangulated
  const KtPrim wall = HoledL();
  ASSERT_NE(wall, nullptr);
  KtRadiosityEntity *first = UnmeshedEntity(m_, wall), *second = UnmeshedEntity(m_, wall);
  ASSERT_TRUE(first && second);
  const KtNat32 interval = s->interrupt_interval;
  void *const check = s->check_interrupt;
  s->interrupt_interval = 0, s->check_interrupt = reinterpret_cast<void *>(&AlwaysInterrupt);
  const KtNat32 before = s->element_count;
  EXPECT_EQ(kv_rp_initial_meshing(nullptr), KI_STATUS_RADIOSITY_INTERRUPTED);
  EXPECT_EQ(s->pending_entity, first);
  EXPECT_EQ(s->meshing_pass, 1u);
  EXPECT_EQ(first->flags & KV_RP_ENT_MESHED, KV_RP_ENT_MESHED);
  EXPECT_EQ(second->flags & KV_RP_ENT_MESHED, 0);
  EXPECT_EQ(s->element_count, before + 10);
  s->check_interrupt = check;
  s->interrupt_interval = interval;
  EXPECT_EQ(kv_rp_initial_meshing(nullptr), 0u);
  EXPECT_EQ(s->pending_entity, nullptr);
  EXPECT_EQ(s->meshing_pass, 6u);
  EXPECT_EQ(s->element_count, before + 20);
  EXPECT_EQ(CheckEntity(m_, first).elements, 10);
  EXPECT_EQ(CheckEntity(m_, second).elements, 10);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  KiPrimitiveDestroy(wall);
}

// The call-backs refuse what they cannot do and leave the records as they
// were: a call about a primitive not being meshed, a degenerate triangle,
// a bridge across a polygon that is no split triangle.
TEST_F(RadiosityMesh, TheCallBacksRefuseWhatTheyCannotDoAndChangeNothing) {
  const KtFloat at[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const KtNat32 corners[1] = {3}, indices[3] = {0, 1, 2}, id = KI_PROP_VERT_WORLD;
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<KtFloat *>(&at[0][0]);
  const KtPrim source = KiPrimitiveCreateMesh(1, nullptr, corners, indices, 1, &id, &cell);
  ASSERT_NE(source, nullptr);
  KtRadiosityEntity *e = UnmeshedEntity(m_, source);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(kv_ra_prim_get_offset(m_, e->mesh_primitive), 0u);
  KtData polys{};
  ASSERT_EQ(KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_POLYS, &polys), 0u);
  const KtPoly good = *static_cast<KtPoly *>(polys.value.ptr);
  const KtVref ring = *kv_rp_field<KtVref>(good, m_->offsets.poly_vrefs);
  KtFloat *third = kv_rp_field<KtFloat>(ring->vertex, m_->offsets.vert_world);  // the last corner
  KtRadiosityModuleState *s = kv_rp_state();
  const KtNat32 edges = m_->edge_count, elements = s->element_count;
  m_->current_entity = nullptr;
  EXPECT_EQ(kv_rp_patch_tri_props_vtx(e->mesh_primitive, good), KI_STATUS_ERROR_BAD_ARGUMENT) << "no entity meshed";
  m_->current_entity = e;
  EXPECT_EQ(kv_rp_patch_tri_props_vtx(source, good), KI_STATUS_ERROR_BAD_ARGUMENT) << "another primitive";
  const KtFloat kept[3] = {third[0], third[1], third[2]};
  third[0] = 2, third[1] = 0;  // on the line of the other two
  EXPECT_EQ(kv_rp_patch_tri_props_mp(e->mesh_primitive, good), KI_STATUS_RADIOSITY_BAD_MESH);
  std::memcpy(third, kept, sizeof kept);
  EXPECT_EQ(m_->edge_count, edges) << "a degenerate triangle made edges";
  EXPECT_EQ(s->element_count, elements);
  EXPECT_EQ(e->patches, nullptr);
  EXPECT_EQ(kv_rp_patch_insert_bridge_vtx(e->mesh_primitive, good, ring->next, ring->next->next), nullptr);
  EXPECT_EQ(*kv_rp_field<KtVref>(good, m_->offsets.poly_vrefs), ring);
  EXPECT_EQ(ring->next->next->next, ring) << "the corners moved";
  EXPECT_EQ(kv_rp_patch_tri_props_vtx(e->mesh_primitive, good), 0u);
  EXPECT_EQ(m_->edge_count, edges + 3);
  EXPECT_EQ(s->element_count, elements + 1);
  EXPECT_EQ(e->element_count, 1u);
  ASSERT_NE(e->patches, nullptr);
  EXPECT_NEAR(e->patches->area, 0.5f, 1e-7);
  m_->current_entity = nullptr;
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  KiPrimitiveDestroy(source);
}

// A new entity keeps only the creation flags 0x20 and 0x40, takes the
// source's own material completed with a matte reflectance (else the
// module's grey one), and its copy's diffuse factor follows from it; a copy
// without that property makes no entity and leaves the count as it was.
TEST_F(RadiosityMesh, ANewEntityTakesItsSourcesMaterialAndTheDiffuseFactorFromIt) {
  const KtRadiosityPropertyLists &l = m_->lists;
  std::vector<KtNat32> ids(l.standard, l.standard + l.kv_ra_gv_std_prop_count);
  ids.insert(ids.end(), l.radiosity, l.radiosity + l.kv_ra_gv_rad_prop_count);
  const KtContents contents = KiContentsMatch(static_cast<KtNat32>(ids.size()), ids.data());
  const KtNat32 plain[] = {KI_PROP_PRIM_POLYS};
  KtPrim bare = KiPrimitiveCreate(KiContentsMatch(1, plain), KI_PRIM_KIND_MESH);
  KtPrim source = KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH), copies[2] = {};
  for (KtPrim &c : copies) c = KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH);
  ASSERT_TRUE(bare && source && copies[0] && copies[1]);
  KtMaterial own = KiMaterialCreate();
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(KiPrimitiveSetMaterial(source, own), 0u);
  const KtNat32 before = m_->entity_count;
  KtRadiosityEntity *e = kv_rp_create_entity(source, copies[0], 0xFFFF);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->flags, KV_RP_ENT_NO_BOUNCE | KV_RP_ENT_BOUNDS_TESTED);
  EXPECT_EQ(e->source_primitive, source);
  EXPECT_EQ(e->material, own);
  KtShader matte = KiMaterialGetShader(own, KI_SHADER_CLASS_REFLECTANCE);
  ASSERT_NE(matte, nullptr) << "the source's material is completed";
  KtData factor = kv_cell_float(0.25f);
  ASSERT_EQ(KiShaderSetArg(matte, "diffuse factor", &factor), 0u);
  KtRadiosityEntity *grey = kv_rp_create_entity(nullptr, copies[1], 0);
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(grey->material, kv_rp_get_material());
  EXPECT_EQ(m_->entity_count, before + 2);
  KtData c{};
  ASSERT_EQ(KiPrimitiveGetProperty(copies[1], KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &c), 0u);
  EXPECT_FLOAT_EQ(*static_cast<KtFloat *>(c.value.ptr), KiMaterialDiffuseReflectance(grey->material));
  EXPECT_FLOAT_EQ(*static_cast<KtFloat *>(c.value.ptr), 0.7f);
  ASSERT_EQ(kv_rp_deallocate_entity(e), 0u);
  e = kv_rp_create_entity(source, copies[0], 0);  // again, now with the factor set
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(KiPrimitiveGetProperty(copies[0], KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &c), 0u);
  EXPECT_FLOAT_EQ(*static_cast<KtFloat *>(c.value.ptr), KiMaterialDiffuseReflectance(own));
  EXPECT_NE(*static_cast<KtFloat *>(c.value.ptr), 0.7f);
  EXPECT_EQ(kv_rp_create_entity(source, bare, 0), nullptr) << "no diffuse factor on the copy";
  EXPECT_EQ(m_->entity_count, before + 2);
  EXPECT_EQ(kv_rp_deallocate_entity(e), 0u);
  EXPECT_EQ(kv_rp_deallocate_entity(grey), 0u);
  EXPECT_EQ(m_->entity_count, before);
  for (KtPrim p : {bare, source, copies[0], copies[1]}) KiPrimitiveDestroy(p);
  KiMaterialDestroy(own);
}

// A primitive that outlives the module keeps a pointer into a free list
// since destroyed: neither Get nor the property's copy and destroy
// call-backs may touch it (ASan decides).
// The run's meshing of each kind of scene primitive, by the default
// refinement in both modes, keeps the records in step (CheckEntity), covers
// the source's area exactly (summed here from its own triangles), closes a
// closed shape (every edge between two elements; V - E + F = 2) and keeps
// each vertex's inverse face count at one over its elements.
TEST_F(RadiosityMesh, TheRunsMeshOfEveryKindOfPrimitiveKeepsItsInvariants) {
  const velum_test::Soup ball = velum_test::Sphere(6, 12, 1.0f, 0.0f, 1);
  double ball_area = 0;
  for (size_t t = 0; t < ball.indices.size(); t += 3) {
    const auto &a = ball.vertices[ball.indices[t]], &b = ball.vertices[ball.indices[t + 1]], &c = ball.vertices[ball.indices[t + 2]];
    double u[3], v[3];
    for (int i = 0; i < 3; ++i) u[i] = double(b[i]) - a[i], v[i] = double(c[i]) - a[i];
    ball_area += 0.5 * std::hypot(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]);
  }
  velum_test::Soup square;
  square.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  square.indices = {0, 1, 2, 0, 2, 3};
  std::vector<KtPrim> made;  // destroyed at the end, the group before its members
  const auto group_of_two = [&] {
    KtPrim quad = velum_test::MeshOf(square, false);
    KtPrimRef one = KiPrimitiveReferenceCreate(quad);
    KtPrim a = KiPrimitiveCreateInstance(one), b = KiPrimitiveCreateInstance(one);
    KiPrimitiveReferenceDestroy(one, 0);
    KtPrimRef pair = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b));
    KtPrim group = KiPrimitiveCreateGroup(pair);
    KiPrimitiveReferenceDestroy(pair, 0);
    made.insert(made.end(), {group, a, b, quad});
    return group;
  };
  struct Shape {
    const char *name;
    KtPrim primitive;
    double area;
    size_t entities;
    bool closed;
  };
  const KtPrim sphere = velum_test::MeshOf(ball, false), wall = HoledL();
  made.insert(made.end(), {sphere, wall});
  const Shape shapes[] = {{"sphere", sphere, ball_area, 1, true},
                          {"holed L", wall, 11.0, 1, false},
                          {"group of two instances", group_of_two(), 2.0, 2, false}};
  for (const Shape &shape : shapes)
    for (const KtBoolean mesh_points : {0, 1}) {
      SCOPED_TRACE(std::string(shape.name) + (mesh_points ? ", mesh points" : ", vertices"));
      ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
      kv_rp_state()->mesh_points = mesh_points;
      const KtPrim p = shape.primitive;
      ASSERT_NE(p, nullptr);
      KtPrimRef list = KiPrimitiveReferenceCreate(p);
      ASSERT_EQ(KiPrimitiveListSet(list), 0u);
      ASSERT_FALSE(KI_FAILED(KiExecute(KI_EXECUTE_RADIOSITY_INITIAL_MESH)));
      EXPECT_EQ(kv_rp_state()->meshing_pass, 6u);
      double area = 0;
      size_t entities = 0;
      for (KtRadiosityEntity *e = m_->entity_list; e; e = e->next, ++entities) {
        const MeshFacts f = CheckEntity(m_, e, shape.closed ? nullptr : kUp);
        area += f.area;
        const KtRadiosityOffsets &o = m_->offsets;
        std::map<KtVert, int> uses;
        KtPoly q = e->elements;
        do {
          KtVref c = (*kv_rp_field<KtVref>(q, o.poly_vrefs))->next;
          for (int k = 0; k < 3; ++k, c = c->next) ++uses[c->vertex];
          q = *kv_rp_field<KtPoly>(q, o.poly_next);
        } while (q != e->elements);
        if (shape.closed) {
          EXPECT_EQ(f.interior, f.edges) << "an edge of a closed shape with one element";
          EXPECT_EQ(static_cast<int>(uses.size()) - f.edges + f.elements, 2);
        }
        if (mesh_points) {
          ASSERT_GE(o.vert_inverse_face_count.offset, 0);
          for (const auto &[v, n] : uses) EXPECT_FLOAT_EQ(*kv_rp_field<KtFloat>(v, o.vert_inverse_face_count), 1.0f / n);
        }
      }
      EXPECT_EQ(entities, shape.entities);
      EXPECT_NEAR(area, shape.area, 1e-5 * shape.area);
      ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
      KiPrimitiveListSet(nullptr);
      KiPrimitiveReferenceDestroy(list, 0);
    }
  kv_rp_state()->mesh_points = 0;
  for (KtPrim p : made) KiPrimitiveDestroy(p);
}

// A scene copy keeps its source's own polygon properties and vertex
// normals: the entity is smooth, lists the extra polygon property, and
// every element the run's meshing splits from a triangle carries that
// triangle's value (two squares of two triangles each, tagged 1 and 2).
TEST_F(RadiosityMesh, ElementsCarryTheirPolygonsOwnPropertiesThroughTheRunsMeshing) {
  const KtNat32 tag = KiPolygonDeclareProperty("rp test tag", 2, 1);
  ASSERT_NE(tag, 0u);
  const KtFloat at[6][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {0, 1, 0}};
  const KtFloat up[6][3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  const KtNat32 corners[4] = {3, 3, 3, 3}, indices[12] = {0, 1, 4, 0, 4, 5, 1, 2, 3, 1, 3, 4};
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
  KtData cells[2]{};
  cells[0].type = cells[1].type = KI_TYPE_FLOAT_PTR;
  cells[0].value.ptr = const_cast<KtFloat *>(&at[0][0]), cells[1].value.ptr = const_cast<KtFloat *>(&up[0][0]);
  const KtPrim strip = KiPrimitiveCreateMesh(4, nullptr, corners, indices, 2, ids, cells);
  ASSERT_NE(strip, nullptr);
  ASSERT_EQ(KiPrimitiveSetContents(strip, KiContentsUnion(KiPrimitiveGetContents(strip), 1, &tag)), 0u);
  KtData polys{};
  ASSERT_EQ(KiPrimitiveGetProperty(strip, KI_PROP_PRIM_POLYS, &polys), 0u);
  KtPoly q = *static_cast<KtPoly *>(polys.value.ptr);
  for (const KtNat32 value : {1u, 1u, 2u, 2u}) {
    KtNat32 v = value;
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR, cell.value.ptr = &v;
    ASSERT_EQ(KiPolygonSetProperty(strip, q, tag, &cell), 0u);
    KtData next{};
    ASSERT_EQ(KiPolygonGetProperty(strip, q, KI_PROP_POLY_NEXT, &next), 0u);
    q = *static_cast<KtPoly *>(next.value.ptr);
  }
  KtPrimRef list = KiPrimitiveReferenceCreate(strip);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  ASSERT_FALSE(KI_FAILED(KiExecute(KI_EXECUTE_RADIOSITY_INITIAL_MESH)));  // a warning: no light
  KtRadiosityEntity *e = m_->entity_list;
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->flags & KV_RP_ENT_SMOOTH);
  ASSERT_EQ(e->extra_poly_prop_count, 1u);
  EXPECT_EQ(e->extra_poly_props[0], tag);
  ASSERT_EQ(kv_ra_prim_get_offset(m_, e->mesh_primitive), 0u);
  const KtInt32 slot = KiContentsFindOffset(KiPrimitiveGetContents(e->mesh_primitive), tag);
  ASSERT_GE(slot, 0);
  const KtRadiosityOffsets &o = m_->offsets;
  int elements = 0;
  KtPoly p = e->elements;
  do {
    KtVref c = (*kv_rp_field<KtVref>(p, o.poly_vrefs))->next;
    double x = 0;
    for (int k = 0; k < 3; ++k, c = c->next) x += kv_rp_field<KtFloat>(c->vertex, o.vert_world)[0] / 3.0;
    KtNat32 value = 0;
    std::memcpy(&value, reinterpret_cast<const char *>(p) + slot, sizeof value);
    EXPECT_EQ(value, x < 1 ? 1u : 2u) << "an element centred at x = " << x;
    ++elements;
    p = *kv_rp_field<KtPoly>(p, o.poly_next);
  } while (p != e->elements);
  EXPECT_GT(elements, 4) << "the default refinement splits the four triangles";
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
}

}  // namespace

TEST(RadiosityMeshLifecycle, ARefinementLeftByAModuleSinceGoneIsNeitherReadNorReleased) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KvEngineInstallModules(KI_MODULE_RADIOSITY), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  const KtNat32 ids[] = {KI_PROP_PRIM_RADIOSITY_REFINEMENT};
  const KtPrim prim = KiPrimitiveCreate(KiContentsMatch(1, ids), KI_PRIM_KIND_MESH);
  ASSERT_NE(prim, nullptr);
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(prim, r), 0u);
  ASSERT_EQ(KiRadiosityRefinementDestroy(r), 0u);  // the primitive holds the last reference
  KtData term{};
  ASSERT_EQ(KiEntryRadiosity(KI_QUERY_TERMINATE, &term), 0u);
  ASSERT_EQ(reinterpret_cast<KtModuleFunc>(term.value.func)(), 0u);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(prim), nullptr) << "no module: nothing to name";
  const KtPrim copy = KiPrimitiveCopy(prim, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(copy), nullptr);
  EXPECT_EQ(KiPrimitiveDestroy(copy), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(prim), 0u);
  KiSystemTerminate();  // finds the module already terminated: its status says so
  EXPECT_EQ(kv_rp_state(), nullptr);
}

// The module ended and begun again inside one running engine, as a module
// reload does: the second initialise finds nothing of the first.
TEST(RadiosityMeshLifecycle, InitialiseAfterTerminateStartsAgain) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KvEngineInstallModules(KI_MODULE_RADIOSITY), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  KtData term{}, init{};
  ASSERT_EQ(KiEntryRadiosity(KI_QUERY_TERMINATE, &term), 0u);
  ASSERT_EQ(KiEntryRadiosity(KI_QUERY_INITIALISE, &init), 0u);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(reinterpret_cast<KtModuleFunc>(term.value.func)(), 0u) << round;
    EXPECT_EQ(kv_rp_state(), nullptr);
    EXPECT_EQ(reinterpret_cast<KtModuleFunc>(init.value.func)(), 0u) << round;
    ASSERT_NE(kv_rp_state(), nullptr);
    EXPECT_NE(kv_rp_mesh_state()->edges, nullptr);
  }
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

// Start and stop five times: each start finds fresh stores and an empty cache.
TEST(RadiosityMeshLifecycle, FiveStartsFindFreshStores) {
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(KI_MODULE_RADIOSITY), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    KtRadiosityMeshState *m = kv_rp_mesh_state();
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->edges, nullptr);
    EXPECT_NE(m->patches, nullptr);
    EXPECT_EQ(m->edge_count, 0u);
    EXPECT_EQ(m->accumulator_last, -1);
    EXPECT_EQ(m->offsets.vert_world.offset, -1);
    KtRadiosityEntity entity{};
    ASSERT_NE(kv_rp_create_edge(&entity, nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(m->edge_count, 1u);
    EXPECT_GE(kv_rp_mp_new_index(m), 0);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
    EXPECT_EQ(kv_rp_mesh_state(), nullptr);
  }
}
