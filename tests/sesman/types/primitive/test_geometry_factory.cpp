// The predefined geometry factory on the real geometry model: vertex
// positions against numpy's own evaluation of the shapes, grid counts,
// poles and seams, and the topology that the covert links close (every
// edge between two faces, Euler characteristic 2 or 0).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sesman/core/sesman_fixture.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "support/shell_support.h"

namespace {

// The vectors run parallel: entry k of covert, world and uv belongs to vertices[k], and faces hold
// the same numbers. Numbers follow the order of the primitive's vertex ring, which the sphere test
// relies on when it takes k / 32 as the row of a vertex.
struct Mesh {
  std::vector<KtVert> vertices;
  std::vector<std::vector<size_t>> faces;  // vertex numbers
  std::vector<long> covert;                // vertex number or -1
  std::vector<std::array<float, 3>> world;
  std::vector<std::array<float, 2>> uv;
};

// A property cell carries a pointer to the value, not the value itself. A null pointer gives T{},
// so for a handle the result is null and the ring loops in Read do not start.
template <class T>
T Word(const KtData &cell) {
  return cell.value.ptr ? *static_cast<T *>(cell.value.ptr) : T{};
}

// The primitive read back through the model's own records.
Mesh Read(KtPrim p) {
  Mesh m;
  KtData cell{};
  EXPECT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_VERTS, &cell), 0u);
  const KtVert first = Word<KtVert>(cell);
  // Turns a vertex handle into its number. Links and face corners are looked up with at(), which
  // throws for a handle that is not in the vertex ring instead of quietly adding it.
  std::map<KtVert, size_t> number;
  for (KtVert v = first; v;) {
    number[v] = m.vertices.size();
    m.vertices.push_back(v);
    EXPECT_EQ(KiVertexGetProperty(p, v, KI_PROP_VERT_WORLD, &cell), 0u);
    const auto *w = static_cast<const KtFloat *>(cell.value.ptr);
    m.world.push_back({w[0], w[1], w[2]});
    // Every vertex gets a uv entry, even when the layout has no parametric property, so that uv
    // stays as long as world.
    m.uv.push_back({0, 0});
    if (KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_VERT_PARAMETRIC) >= 0 &&
        KiVertexGetProperty(p, v, KI_PROP_VERT_PARAMETRIC, &cell) == 0) {
      const auto *t = static_cast<const KtFloat *>(cell.value.ptr);
      m.uv.back() = {t[0], t[1]};
    }
    KiVertexGetProperty(p, v, KI_PROP_VERT_NEXT, &cell);
    v = Word<KtVert>(cell);
    // The vertices form a closed ring, so coming back to the first one ends the walk; a null link
    // ends it too.
    if (v == first) break;
  }
  // A second pass is needed because a link may lead to a vertex further along the ring, which has
  // no number until the first pass is done.
  for (KtVert v : m.vertices) {
    long c = -1;
    if (KiContentsFindOffset(KiPrimitiveGetContents(p), 1029) >= 0 && KiVertexGetProperty(p, v, 1029, &cell) == 0)
      if (KtVert to = Word<KtVert>(cell); to && to != v) c = long(number.at(to));  // its own original: none
    m.covert.push_back(c);
  }
  EXPECT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &cell), 0u);
  const KtPoly head = Word<KtPoly>(cell);
  for (KtPoly poly = head; poly;) {
    KiPolygonGetProperty(p, poly, KI_PROP_POLY_VREFS, &cell);
    const KtVref ring = Word<KtVref>(cell);
    std::vector<size_t> face;
    // The ring's handle is its last corner.
    for (KtVref r = ring ? ring->next : nullptr; r;) {
      face.push_back(number.at(r->vertex));
      // The check comes after the push so that the handle's own corner is still taken, as the last
      // of the face.
      if (r == ring) break;
      r = r->next;
    }
    m.faces.push_back(face);
    KiPolygonGetProperty(p, poly, KI_PROP_POLY_NEXT, &cell);
    poly = Word<KtPoly>(cell);
    if (poly == head) break;
  }
  return m;
}

// Follows the links from vertex k to the one that has none, so all duplicates of a point share one
// number. A chain without a ring has fewer links than there are vertices; reaching that many steps
// fails the expectation and leaves the loop instead of hanging.
size_t Root(const Mesh &m, size_t k) {
  for (size_t steps = 0; m.covert[k] >= 0; ++steps) {
    EXPECT_LT(steps, m.covert.size()) << "covert links form a ring";
    if (steps >= m.covert.size()) break;
    k = size_t(m.covert[k]);
  }
  return k;
}

// Every edge (between covert roots) shared by exactly two faces; V - E + F.
long Euler(const Mesh &m, bool *closed) {
  std::map<std::pair<size_t, size_t>, int> edges;
  // Only roots that some face uses count as V, so neither duplicates nor unused vertices change
  // the sum. For the level four sphere that is 14 * 31 + 2 = 436 vertices, 14 * 31 + 15 * 31 = 899
  // edges and 403 + 62 = 465 faces: 436 - 899 + 465 = 2.
  std::set<size_t> used;
  for (const auto &f : m.faces)
    for (size_t i = 0; i < f.size(); ++i) {
      size_t a = Root(m, f[i]), b = Root(m, f[(i + 1) % f.size()]);
      used.insert(a);
      // An edge between two duplicates of one point has no length and is left out.
      if (a == b) continue;
      // The smaller root goes first, so two faces that run along an edge in opposite directions
      // count under the same key.
      ++edges[{std::min(a, b), std::max(a, b)}];
    }
  *closed = true;
  for (const auto &[e, n] : edges)
    if (n != 2) *closed = false;
  return long(used.size()) - long(edges.size()) + long(m.faces.size());
}

class Factory : public velum_test::SesmanTest {
 protected:
  // The positions of a shape against numpy's: the script evaluates the
  // shape's formula on the uv read from each vertex.
  static std::string AgainstNumpy(const Mesh &m, const std::string &formula) {
    static int calls = 0;  // each test runs in a process of its own; each call its own file
    const std::string path = ::testing::TempDir() + "factory_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                             std::to_string(getpid()) + "_" + std::to_string(++calls) + ".txt";
    {
      std::ofstream out(path);
      // Nine significant digits bring a 32-bit float back exactly, so the text file adds no error
      // of its own to the comparison.
      out.precision(9);
      for (size_t k = 0; k < m.world.size(); ++k)
        out << m.uv[k][0] << ' ' << m.uv[k][1] << ' ' << m.world[k][0] << ' ' << m.world[k][1] << ' '
            << m.world[k][2] << '\n';
    }
    // The formula is pasted in as whole lines, so it must end with a newline and set x, y and z as
    // arrays of one length for np.stack. That is why the disk's constant height is written with +
    // 0 * v.
    const std::string script =
        "import numpy as np\n"
        "d = np.loadtxt('" + path + "', ndmin=2)\n"
        "u, v, P = d[:, 0], d[:, 1], d[:, 2:5]\n"
        "th = 2 * np.pi * u\n" + formula +
        "err = np.abs(P - np.stack([x, y, z], axis=1)).max()\n"
        "assert err < 2e-6, err\n";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before python3 starts.
    std::ofstream(path + ".py") << script;
    return velum_test::Shell("/usr/bin/python3 " + path + ".py");
  }
};

TEST_F(Factory, ALevelFourSphereHasPolesAndSeamsClosedByCovertLinks) {
  KtPrim p = kv_sn_geometry_create(KI_GEOMETRY_KIND_SPHERE, 0, 0.5, 0, 0, 0.25, nullptr);
  ASSERT_NE(p, nullptr);
  const Mesh m = Read(p);
  ASSERT_EQ(m.vertices.size(), 32u * 16u);
  size_t quads = 0, triangles = 0;
  for (const auto &f : m.faces) {
    if (f.size() == 4) {
      ++quads;
      for (size_t k : f) {
        // k / 32 is the row: quads may touch rows 1 to 14 only, as rows 0 and 15 are the poles.
        EXPECT_GE(k / 32, 1u);
        EXPECT_LE(k / 32, 14u);
      }
    } else {
      ASSERT_EQ(f.size(), 3u);
      ++triangles;
    }
  }
  // 32 columns leave 31 strips and 16 rows leave 15 bands. The 13 inner bands are quads, and the
  // two at the poles are fans of 31 triangles each.
  EXPECT_EQ(quads, 31u * 13u);
  EXPECT_EQ(triangles, 2u * 31u);
  // Pole duplicates link to the first pole vertex.
  for (size_t c = 1; c < 32; ++c) {
    EXPECT_EQ(m.covert[c], 0);
    EXPECT_EQ(m.covert[15 * 32 + c], long(15 * 32));
  }
  bool closed = false;
  EXPECT_EQ(Euler(m, &closed), 2);
  EXPECT_TRUE(closed);
  EXPECT_EQ(AgainstNumpy(m, "ph = np.pi * v\n"
                            "x = 0.5 * np.sin(ph) * np.cos(th)\n"
                            "y = 0.5 * np.sin(ph) * np.sin(th)\n"
                            "z = 0.25 - 0.5 * np.cos(ph)\n"),
            "");
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(Factory, BoxAndTorusAreClosedSurfaces) {
  struct Case {
    KtNat32 kind;
    double a, b, c;
    long euler;
    size_t vertices;
  } const cases[] = {
      {KI_GEOMETRY_KIND_BOX, 1, 2, 3, 2, 8},
      {KI_GEOMETRY_KIND_TORUS, 0.25, 1, 0, 0, 32 * 32},
  };
  for (const Case &k : cases) {
    KtPrim p = kv_sn_geometry_create(k.kind, 0, k.a, k.b, k.c, 0, nullptr);
    ASSERT_NE(p, nullptr) << k.kind;
    const Mesh m = Read(p);
    EXPECT_EQ(m.vertices.size(), k.vertices) << k.kind;
    bool closed = false;
    EXPECT_EQ(Euler(m, &closed), k.euler) << k.kind;
    EXPECT_TRUE(closed) << k.kind;
    EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  }
}

TEST_F(Factory, TorusCylinderDiskAndConeFollowTheirFormulas) {
  // The fields go to the factory as its first, second and fourth measures; the third is 0 for
  // these shapes. The last one shifts the shape along z: the cylinder of length 2 moved by -1
  // spans z from -1 to 1.
  struct Case {
    KtNat32 kind;
    double a, b, d;
    const char *formula;
  } const cases[] = {
      {KI_GEOMETRY_KIND_TORUS, 0.25, 1, 0.5,
       "ps = 2 * np.pi * v\nr = 1 + 0.25 * np.cos(ps)\nx = r * np.cos(th)\ny = r * np.sin(th)\n"
       "z = 0.5 + 0.25 * np.sin(ps)\n"},
      {KI_GEOMETRY_KIND_CYLINDER, 0.5, 2, -1,
       "x = 0.5 * np.cos(th)\ny = 0.5 * np.sin(th)\nz = 2 * v - 1\n"},
      {KI_GEOMETRY_KIND_DISK, 0.2, 0.7, 0.3,
       "r = 0.7 + v * (0.2 - 0.7)\nx = r * np.cos(th)\ny = r * np.sin(th)\nz = 0.3 + 0 * v\n"},
      {KI_GEOMETRY_KIND_CONE, std::atan(0.5), 1, -0.5,
       "a = np.arctan(0.5)\nt = np.tan(a)\nx = t * v * np.cos(th)\ny = t * v * np.sin(th)\n"
       "z = v * np.cos(a) - 0.5\n"},
  };
  for (const Case &k : cases) {
    KtPrim p = kv_sn_geometry_create(k.kind, 0, k.a, k.b, 0, k.d, nullptr);
    ASSERT_NE(p, nullptr) << k.kind;
    EXPECT_EQ(AgainstNumpy(Read(p), k.formula), "") << k.kind;
    EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  }
}

TEST_F(Factory, ADiskClosesAtItsCentreOnlyWithoutAnInnerRadius) {
  for (double a : {0.0, 0.2}) {
    KtPrim p = kv_sn_geometry_create(KI_GEOMETRY_KIND_DISK, 0, a, 0.5, 0, 0, nullptr);
    ASSERT_NE(p, nullptr);
    const Mesh m = Read(p);
    // The centre row keeps its 32 vertices even when they coincide; only the faces change, from 31
    // quads to 31 triangles.
    EXPECT_EQ(m.vertices.size(), 32u * 2u);
    for (const auto &f : m.faces) EXPECT_EQ(f.size(), a == 0 ? 3u : 4u) << a;
    EXPECT_EQ(m.faces.size(), 31u) << a;
    EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  }
}

// The winding of a face as the sign of its normal's z against +z.
double FaceZ(const Mesh &m, const std::vector<size_t> &f) {
  // The sum is twice the signed area of the face seen along z, positive when its corners run
  // counterclockwise. The unit square (0,0), (1,0), (1,1), (0,1) gives 0 + 1 + 1 + 0 = 2.
  double z = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    const auto &p = m.world[f[i]], &q = m.world[f[(i + 1) % f.size()]];
    z += double(p[0]) * q[1] - double(q[0]) * p[1];
  }
  return z;
}

TEST_F(Factory, TheReversedFlagTurnsFacesAndMirrorsU) {
  KtPrim up = kv_sn_geometry_create(KI_GEOMETRY_KIND_DISK, 0, 0.2, 0.5, 0, 0, nullptr);
  KtPrim down = kv_sn_geometry_create(KI_GEOMETRY_KIND_DISK, KI_GEOMETRY_REVERSED, 0.2, 0.5, 0, 0, nullptr);
  ASSERT_NE(up, nullptr);
  ASSERT_NE(down, nullptr);
  const Mesh a = Read(up), b = Read(down);
  ASSERT_EQ(a.faces.size(), b.faces.size());
  for (size_t k = 0; k < a.faces.size(); ++k) {
    EXPECT_GT(FaceZ(a, a.faces[k]), 0);
    EXPECT_LT(FaceZ(b, b.faces[k]), 0);
  }
  // Vertex k is the same grid point in both disks, so a u of 0.25 in one must be 0.75 in the
  // other.
  for (size_t k = 0; k < a.uv.size(); ++k) EXPECT_NEAR(b.uv[k][0], 1 - a.uv[k][0], 1e-6);
  KtData cell{};
  ASSERT_EQ(KiVertexGetProperty(down, b.vertices[1], KI_PROP_VERT_NORMAL, &cell), 0u);
  EXPECT_FLOAT_EQ(static_cast<const KtFloat *>(cell.value.ptr)[2], -1);
  EXPECT_EQ(KiPrimitiveDestroy(up), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(down), 0u);
}

TEST_F(Factory, TheLevelSetsTheGridAndARangeCutsIt) {
  ASSERT_EQ(kv_sn_geometry_level(), KI_GEOMETRY_DEFAULT_LEVEL);
  // The level is shared state that later creations read. Going from four to two halves both counts
  // twice, 32 by 16 to 8 by 4; it is set back before the cut sphere, whose 31 triangles need the
  // full 32 columns.
  ASSERT_EQ(kv_sn_geometry_set_level(2), 0u);
  KtPrim small = kv_sn_geometry_create(KI_GEOMETRY_KIND_SPHERE, 0, 1, 0, 0, 0, nullptr);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(Read(small).vertices.size(), 8u * 4u);
  EXPECT_EQ(KiPrimitiveDestroy(small), 0u);
  ASSERT_EQ(kv_sn_geometry_set_level(KI_GEOMETRY_DEFAULT_LEVEL), 0u);
  // The lower half: no upper pole fan, last row at v = 0.5.
  const KvSnRange half{0, 1, 0, 0.5};
  KtPrim p = kv_sn_geometry_create(KI_GEOMETRY_KIND_SPHERE, 0, 1, 0, 0, 0, &half);
  ASSERT_NE(p, nullptr);
  const Mesh m = Read(p);
  EXPECT_FLOAT_EQ(m.uv.back()[1], 0.5f);
  size_t triangles = 0;
  for (const auto &f : m.faces) triangles += f.size() == 3;
  EXPECT_EQ(triangles, 31u);  // the lower fan alone
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(Factory, OutlinesAreOpenLineSetsAndBadKindsGiveNothing) {
  KtPrim lines = kv_sn_geometry_create(KI_GEOMETRY_KIND_CYLINDER, KI_GEOMETRY_OUTLINE | KI_GEOMETRY_ALL_COLUMNS, 0.5,
                                       1, 0, 0, nullptr);
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(lines)), KI_PRIM_KIND_LINE_SET);
  EXPECT_TRUE(KiPrimitiveGetFlags(lines) & KI_PRIM_FLAG_OPEN);
  // Read returns each line of the set as one face, so this counts lines: 2 + 32 = 34.
  EXPECT_EQ(Read(lines).faces.size(), 2u + 32u);  // two rows, every column
  EXPECT_EQ(KiPrimitiveDestroy(lines), 0u);
  KtPrim sided = kv_sn_geometry_create(KI_GEOMETRY_KIND_RECTANGLE, KI_GEOMETRY_TWO_SIDED, 1, 1, 0, 0, nullptr);
  ASSERT_NE(sided, nullptr);
  EXPECT_EQ(KiPrimitiveGetSidedness(sided), 1);
  EXPECT_EQ(KiPrimitiveDestroy(sided), 0u);
  // The sizes are ordinary ones, so the kind alone is what gets refused here.
  EXPECT_EQ(kv_sn_geometry_create(7, 0, 1, 1, 1, 0, nullptr), nullptr);
}

}  // namespace
