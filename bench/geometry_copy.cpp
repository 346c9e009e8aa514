// Copies and interpolation of the geometry model against peers doing the
// same work:
//   mesh copy: KiPrimitiveCopy of a mesh of 10^4, 10^5 and 10^6 triangles
//     (a grid, built through the record calls: vertex ring, polygons with
//     corner rings) against copy-assigning an OpenMesh TriMesh of the same
//     faces (target: within 1.5x; the rate should hold as the mesh grows).
//     KiPrimitiveCopy computes every copied polygon's plane again, so the
//     peer computes its copy's face normals again (openmesh_peer.h);
//   interpolation: KiVertexInterpolate of two vertices of a layout of
//     positions and normals through the fast path the layout gets, and of
//     a layout with colour through the general table, against a plain loop
//     over the same fields (targets: within 2x and 4x).
// Memory: the bytes per triangle KvGetPrimitiveMemory counts are printed
// beside the heap growth measured while the mesh was built (before the
// peer's); the count leaves the corner nodes out.
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "ki/geometry.h"
#include "openmesh_peer.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

using PeerMesh = OpenMesh::TriMesh_ArrayKernelT<>;

KtData Cell(void *p) {
  KtData c{};
  c.type = KI_TYPE_GENERIC_PTR;
  c.value.ptr = p;
  return c;
}

// A grid of side x side squares, two triangles each.
struct MeshData {
  explicit MeshData(int scale) {
    const int triangles = 10000 * scale;
    side = int(std::lround(std::sqrt(triangles / 2.0)));
    const int n = side + 1;
    const KtNat32 ids[] = {KI_PROP_PRIM_NPOLYS, KI_PROP_PRIM_NVERTS};
    KtContents contents = KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_MESH), 2, ids);
    const size_t heap_before = velum_bench::HeapInUse();
    prim = KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH);
    std::vector<KtVert> verts(size_t(n) * n);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        KtFloat w[3] = {KtFloat(x), KtFloat(y), 0};
        KtData c = Cell(w);
        verts[size_t(y) * n + x] = KiVertexCreate(prim);
        KiVertexSetProperty(prim, verts[size_t(y) * n + x], KI_PROP_VERT_WORLD, &c);
      }
    for (size_t i = 0; i < verts.size(); ++i) {
      KtData c = Cell(&verts[(i + 1) % verts.size()]);
      KiVertexSetProperty(prim, verts[i], KI_PROP_VERT_NEXT, &c);
    }
    std::vector<KtPoly> polys;
    polys.reserve(size_t(side) * side * 2);
    auto triangle = [&](size_t a, size_t b, size_t c) {
      KtPoly poly = KiPolygonCreate(prim);
      KtVref ring = nullptr;
      for (size_t v : {a, b, c}) ring = KiVertexReferenceAppend(ring, KiVertexReferenceCreate(verts[v]));
      KtData r = Cell(&ring);
      KiPolygonSetProperty(prim, poly, KI_PROP_POLY_VREFS, &r);
      polys.push_back(poly);
    };
    ForEachTriangle(triangle);
    for (size_t i = 0; i < polys.size(); ++i) {
      KtData c = Cell(&polys[(i + 1) % polys.size()]);
      KiPolygonSetProperty(prim, polys[i], KI_PROP_POLY_NEXT, &c);
    }
    KtData first_vertex = Cell(&verts[0]), first_polygon = Cell(&polys[0]);
    KiPrimitiveSetProperty(prim, KI_PROP_PRIM_VERTS, &first_vertex);
    KiPrimitiveSetProperty(prim, KI_PROP_PRIM_POLYS, &first_polygon);
    KiPrimitiveResetProperty(prim, KI_PROP_PRIM_NPOLYS);
    KiPrimitiveResetProperty(prim, KI_PROP_PRIM_NVERTS);
    // The heap grew by the engine's blocks and the two handle arrays, which
    // are taken off; the peer is built afterwards.
    heap_growth = double(velum_bench::HeapInUse() - heap_before) - double(verts.capacity() * sizeof(KtVert)) -
                  double(polys.capacity() * sizeof(KtPoly));
    count = polys.size();
    work = double(count);
    peer.request_face_normals();
    std::vector<PeerMesh::VertexHandle> handles;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) handles.push_back(peer.add_vertex(PeerMesh::Point(KtFloat(x), KtFloat(y), 0)));
    ForEachTriangle([&](size_t a, size_t b, size_t c) { peer.add_face(handles[a], handles[b], handles[c]); });
  }
  // Two triangles of each square, corners counter-clockwise.
  template <class F>
  void ForEachTriangle(F &&triangle) const {
    const size_t n = size_t(side) + 1;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const size_t v = size_t(y) * n + x;
        triangle(v, v + 1, v + n + 1);
        triangle(v, v + n + 1, v + n);
      }
  }
  ~MeshData() { KiPrimitiveDestroy(prim); }
  int side = 0;
  size_t count = 0;
  double work = 0, heap_growth = 0;
  KtPrim prim = nullptr;
  PeerMesh peer;
};

void VelumCopy(benchmark::State &state, MeshData &data) {
  for (auto _ : state) {
    KtPrim copy = KiPrimitiveCopy(data.prim, nullptr);
    if (!copy) return state.SkipWithError("copy failed");
    state.PauseTiming();
    KiPrimitiveDestroy(copy);
    state.ResumeTiming();
  }
}

void PeerCopy(benchmark::State &state, MeshData &data) {
  for (auto _ : state) {
    auto copy = std::make_unique<PeerMesh>();
    *copy = data.peer;
    velum_bench::FaceNormals(*copy);
    benchmark::DoNotOptimize(copy->n_faces());
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
}

// Two source vertices and an out vertex of a layout, blended many times.
template <bool Colour>
struct BlendData {
  explicit BlendData(int scale) {
    std::vector<KtNat32> ids = {KI_PROP_VERT_NORMAL};
    if (Colour) ids.push_back(KI_PROP_VERT_COLOUR);
    prim = KiPrimitiveCreate(KiContentsUnion(KiContentsGetDefault(), KtNat32(ids.size()), ids.data()), KI_PRIM_KIND_MESH);
    for (KtVert &v : sources) v = KiVertexCreate(prim);
    out = KiVertexCreate(prim);
    world = KiContentsFindOffset(KiPrimitiveGetContents(prim), KI_PROP_VERT_WORLD);
    normal = KiContentsFindOffset(KiPrimitiveGetContents(prim), KI_PROP_VERT_NORMAL);
    colour = KiContentsFindOffset(KiPrimitiveGetContents(prim), KI_PROP_VERT_COLOUR);
    KtFloat *n = reinterpret_cast<KtFloat *>(reinterpret_cast<char *>(sources[1]) + normal);
    n[0] = 1, n[2] = 0;
    rounds = 100000 * size_t(scale);
    work = double(rounds);
  }
  ~BlendData() { KiPrimitiveDestroy(prim); }
  KtPrim prim;
  KtVert sources[2], out;
  KtInt32 world, normal, colour;
  size_t rounds;
  double work;
};

template <bool Colour>
void VelumBlend(benchmark::State &state, BlendData<Colour> &d) {
  KtVertexInterpolateFunc chosen = KiContentsGetVertexInterpolateFunc(KiPrimitiveGetContents(d.prim));
  for (auto _ : state)
    for (size_t i = 0; i < d.rounds; ++i) {
      const KtFloat w[2] = {KtFloat(i & 7) / 8, 1 - KtFloat(i & 7) / 8};
      if (Colour) KiVertexInterpolate(d.prim, nullptr, 2, d.sources, w, d.out);
      else chosen(d.prim, nullptr, 2, w, d.sources, d.out);
      benchmark::DoNotOptimize(d.out);
    }
}

// The same fields blended by hand: positions, normals renormalised, colour.
template <bool Colour>
void PeerBlend(benchmark::State &state, BlendData<Colour> &d) {
  auto at = [](KtVert v, KtInt32 offset) { return reinterpret_cast<KtFloat *>(reinterpret_cast<char *>(v) + offset); };
  for (auto _ : state)
    for (size_t i = 0; i < d.rounds; ++i) {
      const double w0 = double(i & 7) / 8, w1 = 1 - w0;
      KtFloat *o = at(d.out, d.world), *a = at(d.sources[0], d.world), *b = at(d.sources[1], d.world);
      for (int k = 0; k < 3; ++k) o[k] = KtFloat(w0 * a[k] + w1 * b[k]);
      o = at(d.out, d.normal), a = at(d.sources[0], d.normal), b = at(d.sources[1], d.normal);
      double n[3], l = 0;
      for (int k = 0; k < 3; ++k) {
        n[k] = w0 * a[k] + w1 * b[k];
        l += n[k] * n[k];
      }
      l = std::sqrt(l);
      for (int k = 0; k < 3; ++k) o[k] = KtFloat(l >= 1e-10 ? n[k] / l : a[k]);
      if (Colour) {
        o = at(d.out, d.colour), a = at(d.sources[0], d.colour), b = at(d.sources[1], d.colour);
        for (int k = 0; k < 3; ++k) o[k] = KtFloat(w0 * a[k] + w1 * b[k]);
      }
      benchmark::DoNotOptimize(d.out);
    }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_GEOMETRY);
  if (!engine.ok()) return 1;
  const Measure copy{"geometry.primitive.copy", Unit::kItems, "triangle", ">= 0.67, within 1.5x of OpenMesh"};
  const Measure fast{"geometry.vertex.interpolate.fast", Unit::kItems, "blend", ">= 0.5, within 2x of a plain loop"};
  const Measure general{"geometry.vertex.interpolate.table", Unit::kItems, "blend", ">= 0.25, within 4x of a plain loop"};
  for (int scale : velum_bench::kScales) {
    auto data = MakeData<MeshData>(scale);
    Compare(copy, data, scale, VelumCopy, PeerCopy);
    MeshData &m = data->Get();
    std::printf("geometry.primitive.memory/x%d: %.1f bytes per triangle counted, %.1f measured "
                "(the three 16-byte corner nodes of a triangle are not counted)\n",
                scale, double(KvGetPrimitiveMemory(m.prim)) / double(m.count), m.heap_growth / double(m.count));
  }
  Compare(fast, MakeData<BlendData<false>>(1), 1, VelumBlend<false>, PeerBlend<false>);
  Compare(general, MakeData<BlendData<true>>(1), 1, VelumBlend<true>, PeerBlend<true>);
  return velum_bench::Run(argc, argv, "geometry_copy");
}
