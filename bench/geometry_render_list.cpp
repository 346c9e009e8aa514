// The render list and mesh expansion against peers doing the same work:
//   render list: the first KiRenderPrimitiveListGet over 10^3, 10^4 and
//     10^5 placed instances of one 1,000-triangle mesh (each instance its
//     own transform), against filling a std::vector of {primitive, matrix,
//     material} over the same instances (target: within 20x, and the
//     ratio should hold to 12x per tenfold); the repeated request of a
//     list that stays valid is measured beside it;
//   mesh expansion: KiPrimitiveExpand of an instance placing a mesh of
//     10^4, 10^5 and 10^6 triangles with normals, against copying an
//     OpenMesh TriMesh and mapping its points and normals with Eigen
//     (target: within 2x). The expansion makes the copy's bounds and every
//     polygon's plane again, so the peer takes its points' box and makes
//     its face normals again (openmesh_peer.h).
// No shading module runs here, so the instances carry no materials; the
// peer copies a null material word alike.
#include <Eigen/Dense>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/transform.h"
#include "openmesh_peer.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

using PeerMesh = OpenMesh::TriMesh_ArrayKernelT<>;

// A grid of side x side squares, two triangles each, with upward normals.
struct Grid {
  explicit Grid(int triangles) {
    side = int(std::lround(std::sqrt(triangles / 2.0)));
    const int n = side + 1;
    std::vector<KtFloat> points, normals;
    std::vector<PeerMesh::VertexHandle> handles;
    peer.request_vertex_normals();
    peer.request_face_normals();
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        points.insert(points.end(), {KtFloat(x), KtFloat(y), 0});
        normals.insert(normals.end(), {0, 0, 1});
        handles.push_back(peer.add_vertex(PeerMesh::Point(x, y, 0)));
        peer.set_normal(handles.back(), PeerMesh::Normal(0, 0, 1));
      }
    std::vector<KtNat32> sizes, indices;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const KtNat32 v = KtNat32(y * n + x);
        const KtNat32 tri[2][3] = {{v, v + 1, v + KtNat32(n) + 1}, {v, v + KtNat32(n) + 1, v + KtNat32(n)}};
        for (const auto &t : tri) {
          sizes.push_back(3);
          indices.insert(indices.end(), t, t + 3);
          peer.add_face(handles[t[0]], handles[t[1]], handles[t[2]]);
        }
      }
    const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
    KtData cells[2]{};
    cells[0].type = cells[1].type = KI_TYPE_FLOAT_PTR;
    cells[0].value.ptr = points.data();
    cells[1].value.ptr = normals.data();
    mesh = KiPrimitiveCreateMesh(KtNat32(sizes.size()), nullptr, sizes.data(), indices.data(), 2, ids, cells);
    triangles_made = sizes.size();
  }
  ~Grid() { KiPrimitiveDestroy(mesh); }
  int side = 0;
  size_t triangles_made = 0;
  KtPrim mesh = nullptr;
  PeerMesh peer;
};

Eigen::Matrix4d Placement(size_t i) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.001 * double(i), Eigen::Vector3d::UnitZ()).toRotationMatrix();
  m.topRightCorner<3, 1>() = Eigen::Vector3d(double(i % 100) * 40, double(i / 100) * 40, 0);
  return m;
}

KtTransform Define(const Eigen::Matrix4d &m) {
  KtMatrix rows;
  Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>> view(rows);
  view = m.transpose();
  return KiTransformDefine(rows);
}

KtPrimRef Node(KtPrim p) { return KiPrimitiveReferenceCreate(p); }

// Placed instances of one mesh, all in the input list.
struct Scene {
  explicit Scene(int scale) : grid(1000) {
    const size_t count = 1000 * size_t(scale);
    for (size_t i = 0; i < count; ++i) {
      KtPrimRef member = Node(grid.mesh);
      KtPrim instance = KiPrimitiveCreateInstance(member);
      KiPrimitiveReferenceDestroy(member, 0);
      KtTransform t = Define(Placement(i));
      KiPrimitiveSetTransform(instance, t);
      KiTransformDestroy(t);
      instances.push_back(instance);
      input = KiPrimitiveReferenceAppend(input, Node(instance));
    }
    work = double(count);
  }
  ~Scene() {
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(input, 0);
    for (KtPrim p : instances) KiPrimitiveDestroy(p);
  }
  Grid grid;
  std::vector<KtPrim> instances;
  KtPrimRef input = nullptr;
  double work = 0;
};

struct Entry {
  KtPrim primitive;
  KtMatrix matrix;
  KtMaterial material;
};

void VelumFirstList(benchmark::State &state, Scene &s) {
  for (auto _ : state) {
    KiPrimitiveListSet(s.input);  // a fresh input: the list is built again
    if (!KiRenderPrimitiveListGet()) return state.SkipWithError("no render list");
    state.PauseTiming();
    KiRenderPrimitiveListRelease();
    state.ResumeTiming();
  }
}

void VelumRepeatedList(benchmark::State &state, Scene &s) {
  KiPrimitiveListSet(s.input);
  if (!KiRenderPrimitiveListGet()) return state.SkipWithError("no render list");
  for (auto _ : state) {
    benchmark::DoNotOptimize(KiRenderPrimitiveListGet());
    KiRenderPrimitiveListRelease();
  }
  KiRenderPrimitiveListRelease();
}

void PeerList(benchmark::State &state, Scene &s) {
  for (auto _ : state) {
    std::vector<Entry> list;
    for (KtPrim p : s.instances) {
      Entry e{s.grid.mesh, {}, nullptr};
      KiTransformGetMatrix(KiPrimitiveGetTransform(p), e.matrix);
      list.push_back(e);
    }
    benchmark::DoNotOptimize(list.data());
  }
}

// One instance placing a large mesh.
struct Placed {
  explicit Placed(int scale) : grid(10000 * scale) {
    KtPrimRef member = Node(grid.mesh);
    instance = KiPrimitiveCreateInstance(member);
    KiPrimitiveReferenceDestroy(member, 0);
    matrix = Placement(7);
    KtTransform t = Define(matrix);
    KiPrimitiveSetTransform(instance, t);
    KiTransformDestroy(t);
    work = double(grid.triangles_made);
  }
  ~Placed() { KiPrimitiveDestroy(instance); }
  Grid grid;
  KtPrim instance = nullptr;
  Eigen::Matrix4d matrix;
  double work = 0;
};

void VelumExpand(benchmark::State &state, Placed &p) {
  for (auto _ : state) {
    KtPrimRef r = KiPrimitiveExpand(p.instance, nullptr, 0);
    if (!r || !r->primitive) return state.SkipWithError("no copy");
    state.PauseTiming();
    KiPrimitiveReferenceContract(r);
    state.ResumeTiming();
  }
}

void PeerExpand(benchmark::State &state, Placed &p) {
  const Eigen::Matrix3f linear = p.matrix.topLeftCorner<3, 3>().cast<float>();
  const Eigen::Vector3f move = p.matrix.topRightCorner<3, 1>().cast<float>();
  const Eigen::Matrix3f normals = linear.inverse().transpose();
  for (auto _ : state) {
    auto copy = std::make_unique<PeerMesh>();
    *copy = p.grid.peer;
    Eigen::AlignedBox3f box;
    for (auto v : copy->vertices()) {
      Eigen::Map<Eigen::Vector3f> point(copy->point(v).data());
      point = linear * point + move;
      box.extend(point);
      const Eigen::Vector3f n = normals * Eigen::Map<const Eigen::Vector3f>(copy->normal(v).data());
      const Eigen::Vector3f unit = n.normalized();
      copy->set_normal(v, PeerMesh::Normal(unit.x(), unit.y(), unit.z()));
    }
    velum_bench::FaceNormals(*copy);
    benchmark::DoNotOptimize(box);
    benchmark::DoNotOptimize(copy->n_faces());
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_POLYGONS);
  if (!engine.ok()) return 1;
  const Measure first{"geometry.render_list.first", Unit::kItems, "instance", ">= 0.05, within 20x of a vector fill"};
  const Measure repeated{"geometry.render_list.repeated", Unit::kItems, "instance", nullptr};
  const Measure expand{"geometry.expand.mesh", Unit::kItems, "triangle", ">= 0.5, within 2x of OpenMesh and Eigen"};
  for (int scale : velum_bench::kScales) {
    auto scene = MakeData<Scene>(scale);
    Compare(first, scene, scale, VelumFirstList, PeerList);
    Compare(repeated, scene, scale, VelumRepeatedList, PeerList);
    Compare(expand, MakeData<Placed>(scale), scale, VelumExpand, PeerExpand);
  }
  return velum_bench::Run(argc, argv, "geometry_render_list");
}
