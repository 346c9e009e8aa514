// The session layer's material and mesh classes against the engine calls
// they make, on the same entities in one run: SetPlainColour, SetTexture
// and SetFinishPlastic 10^3-10^5 times against the component reads, shader
// selects and argument writes done directly (target <= 1.2x), and a grid
// mesh of 10^4-10^6 triangles built through velum::Mesh against the
// polygonal builder alone (target <= 1.1x). Prints ours over the peer's,
// medians of the rounds.
//   velum_bench_vl_material [rounds]   (default 5)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "sesman_start.h"
#include "ki/entity.h"
#include "ki/poly.h"
#include "ki/sesman.h"
#include "velum/vl_material.h"
#include "velum/vl_mesh.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace {

using namespace velum::st;

// The direct form of one setting: read the component, select the shader, write the arguments.
KtStatus Direct(_KtEntity *material, KtNat32 variable, KtNat32 shader, const KtNat32 *ids, const KtData *cells,
                int count) {
  _KtEntity *c = nullptr;
  // The select works on the component that the read put in c, so the read must come first; ||
  // skips the select when the read fails, and nothing is written in either case.
  if (ReadEntity(material, variable, &c) != VL_OK || Select(c, shader) != VL_OK) return VL_INVALID;
  KtStatus status = VL_OK;
  // OR-ing the results keeps the bits of a failed write while the remaining arguments are still
  // written.
  for (int i = 0; i < count; ++i) status |= Write(c, ids[i], cells[i]);
  return status;
}

// Returns the median time of n setter calls over that of n direct writes, both on m's entity. kind
// picks the setting: 0 plain colour, 1 texture, anything else plastic finish. Failures on either
// side are OR-ed into status, which the caller must have initialised.
double Settings(velum::MaterialImpl *m, int kind, int n, int rounds, KtStatus &status) {
  float colour[3] = {0.5f, 0.25f, 0.125f};
  char file[] = "brick.png";
  const double ours = velum_bench::MedianSeconds(
      [&] {
        for (int i = 0; i < n; ++i) {
          // The red value steps through 0 to 1 and wraps every 256 calls (i = 255 gives 1, i = 256
          // gives 0), so successive calls never pass the same colour. The direct loop repeats the
          // sequence to write equal values.
          colour[0] = float(i & 255) / 255;
          status |= kind == 0   ? m->SetPlainColour(colour)
                    : kind == 1 ? m->SetTexture(file, 2, 2, 0, colour)
                                : m->SetFinishPlastic(0.5f, colour[0], 0.1f, colour);
        }
      },
      rounds, true);
  const double theirs = velum_bench::MedianSeconds(
      [&] {
        for (int i = 0; i < n; ++i) {
          colour[0] = float(i & 255) / 255;
          if (kind == 0) {
            const KtNat32 ids[] = {kPlainColour};
            const KtData cells[] = {Colour(colour)};
            status |= Direct(m->GetEntity(), kMaterialColour, kPlain, ids, cells, 1);
          } else if (kind == 1) {
            // ids and cells are paired by index, so both lists need the same order and the count
            // passed to Direct must match their length.
            const KtNat32 ids[] = {kWrappedFilteredFileName, kWrappedFilteredWidth, kWrappedFilteredHeight,
                                   kWrappedFilteredColour};
            const KtData cells[] = {kv_cell_string(file), kv_cell_float(2), kv_cell_float(2), Colour(colour)};
            status |= Direct(m->GetEntity(), kMaterialColour, kWrappedFilteredImage, ids, cells, 4);
          } else {
            _KtEntity *r = nullptr;
            ReadEntity(m->GetEntity(), kMaterialReflectance, &r);
            WriteIndex(r, kPlastic);
            status |= Write(r, kPlasticDiffuse, kv_cell_float(0.5f)) |
                      Write(r, kPlasticSpecular, kv_cell_float(colour[0])) |
                      Write(r, kPlasticRoughness, kv_cell_float(0.1f)) | Write(r, kPlasticSpecularColour, Colour(colour));
          }
        }
      },
      rounds, true);
  return ours / theirs;
}

// A side x side grid of quads split into two triangles each.
template <class Builder>
KtPrim Grid(int side, Builder &&b) {
  // Keys number the vertices row by row from 1, so vertex (0, 0) does not get a null key. With
  // side 2, vertex (1, 2) gets 1 + 2 * 3 + 1 = 8. Grid uses them only as names and never
  // dereferences them.
  const auto key = [side](int x, int y) { return reinterpret_cast<void *>(intptr_t(1 + y * (side + 1) + x)); };
  b.begin();
  // A side of n quads has n + 1 vertices, hence <= here and < in the triangle loop: side 71 gives
  // 72 * 72 = 5184 vertices.
  for (int y = 0; y <= side; ++y)
    for (int x = 0; x <= side; ++x) {
      float p[3] = {float(x), float(y), 0};
      b.vertex(key(x, y), p);
    }
  b.endVertices();
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      // Both triangles share the diagonal from (x, y) to (x + 1, y + 1) and run counter-clockwise
      // seen from +z, so the grid faces one way.
      b.triangle(key(x, y), key(x + 1, y), key(x + 1, y + 1));
      b.triangle(key(x, y), key(x + 1, y + 1), key(x, y + 1));
    }
  return b.end();
}

// Feeds Grid through velum::Mesh. begin allocates the mesh and end deletes it, so each begin needs
// its end.
struct OursBuilder {
  velum::Mesh *mesh = nullptr;
  void begin() {
    mesh = new velum::Mesh();
    mesh->BeginMesh(0, 0);
    mesh->BeginVertices();
  }
  void vertex(void *k, float *p) { mesh->AddVertex(k, p, nullptr, nullptr); }
  void endVertices() { mesh->EndVertices(); }
  void triangle(void *a, void *b, void *c) {
    mesh->BeginPolygon();
    mesh->AddVertexRef(a);
    mesh->AddVertexRef(b);
    mesh->AddVertexRef(c);
    mesh->EndPolygon();
  }
  KtPrim end() {
    mesh->EndMesh();
    // Read before the delete, as the mesh is gone afterwards; Meshes only compares the result with
    // null.
    KtPrim p = mesh->GetPrim();
    delete mesh;
    return p;
  }
};

struct DirectBuilder {
  void begin() {
    KiPrimitiveBeginPolygonal(0);
    KiPolygonalBeginAddVertices();
  }
  void vertex(void *k, float *p) { KiPolygonalAddNewVertex(k, p, nullptr); }
  void endVertices() { KiPolygonalEndAddVertices(); }
  void triangle(void *a, void *b, void *c) {
    KiPolygonalBeginPolygon();
    KiPolygonalAddVertexRef(a);
    KiPolygonalAddVertexRef(b);
    KiPolygonalAddVertexRef(c);
    KiPolygonalEndPolygon();
  }
  KtPrim end() {
    KtPrim p = KiPrimitiveEndPolygonal();
    // Destroying the primitive here puts its release inside the timed build, as the mesh's delete
    // is on the other side. The returned handle is stale and serves only as a sign of success.
    KiPrimitiveDestroy(p);
    return p;
  }
};

// Returns the time ratio for one grid size. A null primitive from either builder turns built
// false, and &= keeps it so for later sizes.
double Meshes(int side, int rounds, bool &built) {
  const double ours = velum_bench::MedianSeconds([&] { built &= Grid(side, OursBuilder{}) != nullptr; }, rounds, true);
  const double theirs = velum_bench::MedianSeconds([&] { built &= Grid(side, DirectBuilder{}) != nullptr; }, rounds, true);
  return ours / theirs;
}

}  // namespace

int main(int argc, char **argv) {
  // atoi gives 0 for text that is no number, so such an argument runs one round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  velum_bench::Engine engine(0);
  if (!engine.ok() || !velum_bench::StartSessionManager()) {
    std::printf("vl material: the engine did not start\n");
    return 1;
  }
  velum::MaterialImpl *m = static_cast<velum::MaterialImpl *>(velum::Material::Copy(nullptr));
  if (!m) {
    std::printf("vl material: no material\n");
    return 1;
  }
  const char *names[] = {"SetPlainColour", "SetTexture", "SetFinishPlastic"};
  KtStatus status = VL_OK;
  // One material serves all nine runs, so each starts from what the last one left. The 100000-call
  // runs are timed once, whatever rounds says.
  for (int kind = 0; kind < 3; ++kind)
    for (int n : {1000, 10000, 100000})
      std::printf("%s / direct actions, %d calls: %.3f (target <= 1.2)\n", names[kind], n,
                  Settings(m, kind, n, n >= 100000 ? 1 : rounds, status));
  if (status != VL_OK) std::printf("vl material: a setting failed (0x%08x)\n", unsigned(status));
  delete m;
  bool built = true;
  // Each quad gives two triangles: 2 * 71 * 71 = 10082, 2 * 224 * 224 = 100352, 2 * 708 * 708 =
  // 1002528. Only side 708 exceeds 300 and is timed once.
  for (int side : {71, 224, 708})  // about 10^4, 10^5 and 10^6 triangles
    std::printf("Mesh / polygonal builder, %d triangles: %.3f (target <= 1.1)\n", 2 * side * side,
                Meshes(side, side > 300 ? 1 : rounds, built));
  if (!built) std::printf("vl material: a mesh was not built\n");
  return 0;
}
