// Mesh making and mesh topology against peers doing the same work, on a
// grid of 10^4, 10^5 and 10^6 triangles given as flat arrays:
//   create: KiPrimitiveCreateMesh against OpenMesh TriMesh add_vertex and
//     add_face (target: within 1.5x; the rate should hold as the mesh grows),
//     and, for scale, against filling a plain std::vector mesh (positions,
//     normals, corner counts and corner indices) from the same arrays;
//   memory: the bytes per triangle of the mesh as KvGetPrimitiveMemory
//     counts them and as the heap grew while it was made, against the heap
//     growth of the OpenMesh TriMesh of the same faces, reserved to size
//     (target: within 1.5x); printed before the timed pairs;
//   edges: building the edges ("edges" reset) against pairing the same
//     half-edges in an std::unordered_map (target: within 2x);
//   normals: plain averaging of vertex normals against OpenMesh's
//     update_normals() (target: within 1.5x);
//   builder: the same triangles through the polygonal builder, every
//     vertex under a key, against OpenMesh fed through an
//     std::unordered_map of the same keys (the time per triangle should
//     hold as the mesh grows to 10^6).
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "bench_grid.h"
#include "bench_support.h"
#include "ki/module.h"
#include "ki/poly.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

using PeerMesh = OpenMesh::TriMesh_ArrayKernelT<>;

struct Arrays : velum_bench::TriangleGrid {
  explicit Arrays(int scale) : TriangleGrid(10000 * scale) {
    work = double(sizes.size());
    // The shared meshes the topology runs work on.
    prim = Create();
    const KtNat32 ids[] = {KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT, 770, 771, 772, 775, 529};
    KiPrimitiveSetContents(prim, KiContentsUnion(KiPrimitiveGetContents(prim), KtNat32(std::size(ids)), ids));
    for (size_t i = 0; i < world.size(); i += 3)
      handles.push_back(peer.add_vertex(PeerMesh::Point(world[i], world[i + 1], world[i + 2])));
    for (size_t i = 0; i < indices.size(); i += 3)
      peer.add_face(handles[indices[i]], handles[indices[i + 1]], handles[indices[i + 2]]);
    peer.request_face_normals();
    peer.request_vertex_normals();
  }
  ~Arrays() { KiPrimitiveDestroy(prim); }
  KtPrim Create() const { return Mesh(std::vector<KtFloat>(world.size())); }
  std::vector<PeerMesh::VertexHandle> handles;
  double work = 0;
  KtPrim prim = nullptr;
  PeerMesh peer;
};

void VelumCreate(benchmark::State &state, Arrays &a) {
  for (auto _ : state) {
    KtPrim p = a.Create();
    if (!p) return state.SkipWithError("create failed");
    state.PauseTiming();
    KiPrimitiveDestroy(p);
    state.ResumeTiming();
  }
}

void PeerCreate(benchmark::State &state, Arrays &a) {
  for (auto _ : state) {
    auto m = std::make_unique<PeerMesh>();
    std::vector<PeerMesh::VertexHandle> h;
    h.reserve(a.world.size() / 3);
    for (size_t i = 0; i < a.world.size(); i += 3)
      h.push_back(m->add_vertex(PeerMesh::Point(a.world[i], a.world[i + 1], a.world[i + 2])));
    for (size_t i = 0; i < a.indices.size(); i += 3) m->add_face(h[a.indices[i]], h[a.indices[i + 1]], h[a.indices[i + 2]]);
    benchmark::DoNotOptimize(m->n_faces());
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
}

// A mesh as flat arrays: what the engine's records hold, without records.
struct VectorMesh {
  std::vector<KtFloat> points, normals;
  std::vector<KtNat32> sizes, corners;
};

void PeerVectorFill(benchmark::State &state, Arrays &a) {
  for (auto _ : state) {
    auto m = std::make_unique<VectorMesh>();
    m->points.assign(a.world.begin(), a.world.end());
    m->normals.assign(a.world.size(), 0.0f);
    m->sizes.assign(a.sizes.begin(), a.sizes.end());
    m->corners.assign(a.indices.begin(), a.indices.end());
    benchmark::DoNotOptimize(m->corners.data());
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
}

// The bytes per triangle of the engine's mesh (counted, and grown on the
// heap) and of OpenMesh's. Each mesh is made from a settled heap: the
// engine's free-list pages are purged after its mesh goes, so that the
// next one grows the heap by all it takes.
void PrintMemory(int scale) {
  const velum_bench::TriangleGrid g(10000 * scale);
  const double triangles = double(g.sizes.size());
  KiSystemPurge();
  size_t before = velum_bench::HeapInUse();
  KtPrim prim = g.Mesh(std::vector<KtFloat>(g.world.size()));
  const double grown = double(velum_bench::HeapInUse() - before), counted = double(KvGetPrimitiveMemory(prim));
  KiPrimitiveDestroy(prim);
  KiSystemPurge();
  before = velum_bench::HeapInUse();
  double peer = 0;
  {
    PeerMesh m;
    m.reserve(g.world.size() / 3, g.indices.size() / 2, g.sizes.size());
    std::vector<PeerMesh::VertexHandle> h;
    h.reserve(g.world.size() / 3);
    for (size_t i = 0; i < g.world.size(); i += 3)
      h.push_back(m.add_vertex(PeerMesh::Point(g.world[i], g.world[i + 1], g.world[i + 2])));
    for (size_t i = 0; i < g.indices.size(); i += 3) m.add_face(h[g.indices[i]], h[g.indices[i + 1]], h[g.indices[i + 2]]);
    peer = double(velum_bench::HeapInUse() - before - h.capacity() * sizeof(h[0]));
  }
  std::printf("geometry.mesh.memory x%d: velum %.1f B/triangle (%.1f counted by KvGetPrimitiveMemory), peer %.1f B/triangle, "
              "ratio %.2f (target >= 0.67, within 1.5x of OpenMesh)\n",
              scale, grown / triangles, counted / triangles, peer / triangles, peer / grown);
}

void VelumEdges(benchmark::State &state, Arrays &a) {
  for (auto _ : state)
    if (KiPrimitiveResetProperty(a.prim, KI_PROP_PRIM_EDGES)) return state.SkipWithError("edge building failed");
}

// Each directed side looks for its opposite; an unmatched one waits.
void PeerEdges(benchmark::State &state, Arrays &a) {
  for (auto _ : state) {
    std::unordered_map<uint64_t, uint32_t> pending;
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    pending.reserve(a.indices.size());
    for (size_t f = 0; f < a.indices.size(); f += 3)
      for (int k = 0; k < 3; ++k) {
        const uint64_t u = a.indices[f + k], v = a.indices[f + (k + 1) % 3];
        auto it = pending.find(v << 32 | u);
        if (it != pending.end()) {
          edges[it->second].second = uint32_t(f / 3);
          pending.erase(it);
        } else {
          pending.emplace(u << 32 | v, uint32_t(edges.size()));
          edges.push_back({uint32_t(f / 3), UINT32_MAX});
        }
      }
    benchmark::DoNotOptimize(edges.data());
  }
}

void VelumBuilder(benchmark::State &state, Arrays &a) {
  auto key = [](size_t i) { return reinterpret_cast<void *>(uintptr_t(i + 1)); };
  for (auto _ : state) {
    KiPrimitiveBeginPolygonal(4);
    KiPolygonalBeginAddVertices();
    for (size_t i = 0; i < a.world.size(); i += 3) KiPolygonalAddNewVertex(key(i / 3), &a.world[i], nullptr);
    KiPolygonalEndAddVertices();
    for (KtNat32 v : a.indices) KiPolygonalAddVertexRef(key(v));
    KtPrim p = KiPrimitiveEndPolygonal();
    if (!p) return state.SkipWithError("builder failed");
    state.PauseTiming();
    KiPrimitiveDestroy(p);
    state.ResumeTiming();
  }
}

void PeerBuilder(benchmark::State &state, Arrays &a) {
  for (auto _ : state) {
    auto m = std::make_unique<PeerMesh>();
    std::unordered_map<uintptr_t, PeerMesh::VertexHandle> keys;
    for (size_t i = 0; i < a.world.size(); i += 3)
      keys[uintptr_t(i / 3 + 1)] = m->add_vertex(PeerMesh::Point(a.world[i], a.world[i + 1], a.world[i + 2]));
    for (size_t i = 0; i < a.indices.size(); i += 3)
      m->add_face(keys[a.indices[i] + 1], keys[a.indices[i + 1] + 1], keys[a.indices[i + 2] + 1]);
    benchmark::DoNotOptimize(m->n_faces());
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
}

void VelumNormals(benchmark::State &state, Arrays &a) {
  for (auto _ : state)
    if (KiVertexResetProperty(a.prim, nullptr, KI_PROP_VERT_NORMAL)) return state.SkipWithError("normals failed");
}

void PeerNormals(benchmark::State &state, Arrays &a) {
  for (auto _ : state) a.peer.update_normals();
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_POLYGONS);
  if (!engine.ok()) return 1;
  for (int scale : velum_bench::kScales) PrintMemory(scale);
  const Measure create{"geometry.mesh.create", Unit::kItems, "triangle", ">= 0.67, within 1.5x of OpenMesh"};
  const Measure vector_fill{"geometry.mesh.create.vector_fill", Unit::kItems, "triangle", nullptr};
  const Measure edges{"geometry.mesh.edges", Unit::kItems, "triangle", ">= 0.5, within 2x of a hash map"};
  const Measure normals{"geometry.mesh.normals", Unit::kItems, "triangle", ">= 0.67, within 1.5x of OpenMesh"};
  const Measure builder{"geometry.mesh.builder", Unit::kItems, "triangle", "ns/triangle flat across sizes"};
  for (int scale : velum_bench::kScales) {
    auto data = MakeData<Arrays>(scale);
    Compare(create, data, scale, VelumCreate, PeerCreate);
    Compare(vector_fill, data, scale, VelumCreate, PeerVectorFill);
    Compare(edges, data, scale, VelumEdges, PeerEdges);
    Compare(normals, data, scale, VelumNormals, PeerNormals);
    Compare(builder, data, scale, VelumBuilder, PeerBuilder);
  }
  return velum_bench::Run(argc, argv, "geometry_mesh");
}
