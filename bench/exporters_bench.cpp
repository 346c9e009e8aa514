// The VRML writer against Coin's SoWriteAction writing the same meshes
// (coordinates and one indexed face set, as VRML 1.0 and as VRML 2.0
// nodes), at 10^4, 10^5 and 10^6 triangles of a square grid: MB/s of text
// each side writes, the ratio (velum over Coin; target at least 1) and the
// engine's time per triangle, whose spread across sizes should stay near
// 1 (the corner lookup must stay linear). Then the script writer on the
// same meshes: its time per triangle at each size.
//
//   velum_bench_exporters [k]   (one k x k grid instead)
#include <Inventor/SoDB.h>
#include <Inventor/SoOutput.h>
#include <Inventor/VRMLnodes/SoVRMLCoordinate.h>
#include <Inventor/VRMLnodes/SoVRMLGroup.h>
#include <Inventor/VRMLnodes/SoVRMLIndexedFaceSet.h>
#include <Inventor/VRMLnodes/SoVRMLShape.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoIndexedFaceSet.h>
#include <Inventor/nodes/SoSeparator.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "ki/geometry.h"
#include "ki/geometry_output.h"
#include "ki/poly.h"
#include "ki/vrml.h"

namespace {

// Both writers get the same mesh from this: xyz holds three floats a point, indices three entries
// a triangle, and corners one entry a triangle, its corner count. So the size of corners is the
// number of triangles.
struct Grid {
  std::vector<float> xyz;
  std::vector<KtNat32> corners, indices;  // triangles
  size_t triangles() const { return corners.size(); }
};

// A k x k grid has (k + 1) squared points and 2k squared triangles: k = 71 gives 5,184 and 10,082.
// Points are stored row by row with i running fastest, the order at() relies on. The height varies
// in sevenths of 0.25: i = 3, j = 4 gives 12 % 7 = 5, so about 0.179.
Grid MakeGrid(int k) {
  Grid g;
  for (int j = 0; j <= k; ++j)
    for (int i = 0; i <= k; ++i) g.xyz.insert(g.xyz.end(), {float(i) / k, float(j) / k, 0.25f * float((i * j) % 7) / 7});
  auto at = [k](int i, int j) { return KtNat32(j * (k + 1) + i); };
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) {
      // The two triangles of a cell share its diagonal and turn the same way. With k = 2 the first
      // cell gives 0, 1, 4 and 0, 4, 3.
      g.indices.insert(g.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      g.corners.insert(g.corners.end(), {3, 3});
    }
  return g;
}

// The engine's run into an unbuffered sink that counts bytes.
struct Sink {
  size_t bytes = 0;
  FILE *file = nullptr;
  // The stream's cookie is this object's address, so a Sink must stay where it was made while the
  // stream is open.
  Sink() {
    cookie_io_functions_t io{};
    io.write = [](void *c, const char *, size_t n) -> ssize_t {
      static_cast<Sink *>(c)->bytes += n;
      // The full count must be returned, since stdio takes a shorter one as a write error.
      return ssize_t(n);
    };
    file = fopencookie(this, "w", io);
  }
  ~Sink() { std::fclose(file); }
};

void SetWord(KtNat32 id, KtNat32 type, KtNat32 value) {
  KtData cell{};
  cell.type = type;
  cell.value.n32 = value;
  KiControlSet(id, &cell);
}
void SetStream(KtNat32 id, FILE *f) {
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = f;
  KiControlSet(id, &cell);
}

size_t CoinWrite(const Grid &g, int version) {
  std::vector<int32_t> index;
  // Coin ends each face with -1, so a triangle takes four entries here against three in the grid.
  for (size_t t = 0; t < g.triangles(); ++t) {
    index.insert(index.end(), {int32_t(g.indices[3 * t]), int32_t(g.indices[3 * t + 1]), int32_t(g.indices[3 * t + 2]), -1});
  }
  const int points = int(g.xyz.size() / 3);
  SoNode *root;
  if (version == 1) {
    auto *sep = new SoSeparator;
    auto *coords = new SoCoordinate3;
    coords->point.setValues(0, points, reinterpret_cast<const float(*)[3]>(g.xyz.data()));
    auto *faces = new SoIndexedFaceSet;
    faces->coordIndex.setValues(0, int(index.size()), index.data());
    sep->addChild(coords);
    sep->addChild(faces);
    root = sep;
  } else {
    auto *group = new SoVRMLGroup;
    auto *shape = new SoVRMLShape;
    auto *faces = new SoVRMLIndexedFaceSet;
    auto *coords = new SoVRMLCoordinate;
    coords->point.setValues(0, points, reinterpret_cast<const float(*)[3]>(g.xyz.data()));
    faces->coord = coords;
    faces->coordIndex.setValues(0, int(index.size()), index.data());
    shape->geometry = faces;
    group->addChild(shape);
    root = group;
  }
  // Nodes start with a count of zero. Holding one reference keeps the tree alive through the
  // action, and the unref below then deletes the root and the children it holds.
  root->ref();
  SoOutput out;
  // Coin grows this buffer with realloc, which may move it. The pointer to free is therefore the
  // one getBuffer returns, not the one allocated here.
  out.setBuffer(std::malloc(1 << 20), 1 << 20, std::realloc);
  if (version == 2) out.setHeaderString("#VRML V2.0 utf8");
  SoWriteAction write(&out);
  write.apply(root);
  void *buffer = nullptr;
  size_t size = 0;
  out.getBuffer(buffer, size);
  std::free(buffer);
  root->unref();
  return size;
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  SoDB::init();
  std::vector<int> grids = {71, 224, 707};  // about 10^4, 10^5, 10^6 triangles
  if (argc > 1) grids.assign(1, std::atoi(argv[1]));
  SetWord(KI_CONTROL_VRML_CAMERA, KI_TYPE_BOOLEAN, 0);
  std::vector<double> per_triangle[2], script;
  for (int k : grids) {
    const Grid g = MakeGrid(k);
    KtData positions{};
    positions.type = KI_TYPE_GENERIC_PTR;
    positions.value.ptr = const_cast<float *>(g.xyz.data());
    const KtNat32 ids[] = {KI_PROP_VERT_WORLD};
    KtPrim mesh = KiPrimitiveCreateMesh(KtNat32(g.triangles()), nullptr, g.corners.data(), g.indices.data(), 1, ids,
                                        &positions);
    if (!mesh) return 1;
    KiPrimitiveListSet(KiPrimitiveReferenceCreate(mesh));
    const double n = double(g.triangles());
    for (int version : {1, 2}) {
      SetWord(KI_CONTROL_VRML_VERSION, KI_TYPE_ENUM, KtNat32(version));
      size_t ours_bytes = 0, theirs_bytes = 0;
      KtStatus status = 0;
      const double ours = velum_bench::MedianSeconds(
          [&] {
            // A new sink for each repetition starts the count at zero, so ours_bytes is the text
            // of one run, not of all three.
            Sink sink;
            SetStream(KI_CONTROL_VRML_FILE, sink.file);
            // Or-ing keeps a failure from any repetition until the check after the timing.
            status |= KiExecute(KI_EXECUTE_VRML_OUTPUT);
            // Stdio may still hold the end of the text, so the byte count is complete only after
            // this flush.
            std::fflush(sink.file);
            // The control must let go of the stream before the sink's destructor closes it.
            SetStream(KI_CONTROL_VRML_FILE, nullptr);
            ours_bytes = sink.bytes;
          },
          3);
      if (status) {
        std::printf("exporters.vrml%d: the run failed with 0x%08x\n", version, unsigned(status));
        return 1;
      }
      const double theirs = velum_bench::MedianSeconds([&] { theirs_bytes = CoinWrite(g, version); }, 3);
      // Comparing rates instead of times allows for the two sides writing texts of different
      // length: 50,000,000 bytes in 0.5 s is 100 MB/s.
      const double a = ours_bytes / ours / 1e6, b = theirs_bytes / theirs / 1e6;
      per_triangle[version - 1].push_back(ours / n);
      std::printf("exporters.vrml%d %.0f triangles: velum %.1f MB/s, Coin %.1f MB/s, ratio %.2f (target >= 1), %.0f ns a triangle\n",
                  version, n, a, b, a / b, 1e9 * ours / n);
    }
    // One sink serves all the script repetitions, as only the time is used.
    Sink sink;
    SetStream(KI_CONTROL_GEOMETRY_OUTPUT_FILE, sink.file);
    const double t = velum_bench::MedianSeconds([&] { KiExecute(KI_EXECUTE_GEOMETRY_OUTPUT); }, 3);
    SetStream(KI_CONTROL_GEOMETRY_OUTPUT_FILE, nullptr);
    script.push_back(t / n);
    std::printf("exporters.script %.0f triangles: %.0f ns a triangle\n", n, 1e9 * t / n);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(KiPrimitiveReferenceCreate(mesh), 1);
  }
  for (int v = 0; v < 2; ++v) {
    // Spread is the slowest size over the fastest: 200, 220 and 260 ns give 1.30. A single grid
    // from the command line gives 1.00.
    const auto [lo, hi] = std::minmax_element(per_triangle[v].begin(), per_triangle[v].end());
    std::printf("exporters.vrml%d time per triangle across sizes: spread %.2f (target <= 1.5)\n", v + 1, *hi / *lo);
  }
  const auto [lo, hi] = std::minmax_element(script.begin(), script.end());
  std::printf("exporters.script time per triangle across sizes: spread %.2f\n", *hi / *lo);
  return 0;
}
