// Merging meshes for real-time display: PrimList::MergeMeshes over n
// strips of 10 quads (10^3-10^5 polygons) against a plain copy of the same
// primitives' vertices (their positions read record by record from the
// vertex rings into one array), on freshly built primitives each round
// (building is not timed). Target <= 3x; the ratio should stay level as
// the count grows. Prints ours over the peer's, medians of the rounds.
//
// Opening a session file: Session::RestoreKGA with the Plain assignment
// (read and unpacked) of a sphere of 10^3-10^5 triangles against the
// engine's reader alone (target <= 1.2) and against POV-Ray parsing the
// same triangles as mesh2 (its report's parse time, target <= 0.5) when
// the program is there.
//   velum_bench_vl_session [rounds]   (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "mesh_session.h"
#include "sesman_start.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/sesman.h"
#include "ki/entity.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_session_ids.h"
#include "support/povray_scene.h"
#include "velum/vl_prim.h"
#include "velum/vl_session.h"

namespace {

constexpr KtNat32 kQuads = 10;

KtPrim Strip(float z) {
  std::vector<float> points;
  for (KtNat32 i = 0; i <= kQuads; ++i)
    for (float y : {0.0f, 1.0f}) points.insert(points.end(), {float(i), y, z});
  std::vector<KtNat32> sizes(kQuads, 4), faces;
  for (KtNat32 i = 0; i < kQuads; ++i) faces.insert(faces.end(), {2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = points.data();
  return KiPrimitiveCreateMesh(kQuads, nullptr, sizes.data(), faces.data(), 1, ids, &cell);
}

void CopyVertices(KtPrim p, std::vector<float> &out) {
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_VERTS, &cell) != 0 || !cell.value.ptr) return;
  KtVert first;
  std::memcpy(&first, cell.value.ptr, sizeof first);
  for (KtVert v = first; v;) {
    KtData world{}, next{};
    if (KiVertexGetProperty(p, v, KI_PROP_VERT_WORLD, &world) != 0) return;
    const float *f = static_cast<const float *>(world.value.ptr);
    out.insert(out.end(), f, f + 3);
    if (KiVertexGetProperty(p, v, KI_PROP_VERT_NEXT, &next) != 0 || !next.value.ptr) return;
    std::memcpy(&v, next.value.ptr, sizeof v);
    if (v == first) return;
  }
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One round of each; false when the merge did not come down to one primitive.
bool Round(int strips, double &ours, double &theirs) {
  std::vector<KtPrim> prims;
  for (int i = 0; i < strips; ++i) prims.push_back(Strip(float(i)));
  std::vector<float> copy;
  auto start = std::chrono::steady_clock::now();
  for (KtPrim p : prims) CopyVertices(p, copy);
  theirs = Seconds(start);
  velum::PrimList list;
  for (KtPrim p : prims) list.AddPrim(new velum::Prim(p));
  start = std::chrono::steady_clock::now();
  list.MergeMeshes(0);
  ours = Seconds(start);
  const bool one = list.Length() == 1 && copy.size() == size_t(strips) * 2 * (kQuads + 1) * 3;
  for (KtPrim p : prims)
    if (!(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_MARKED)) KiPrimitiveDestroy(p);  // the emptied ones
  return one;
}

#ifndef VELUM_POVRAY
#define VELUM_POVRAY ""
#endif

namespace pov = velum_test::povray;

// POV-Ray's parse time of the mesh as mesh2, or -1 without the program.
double PeerParse(const pov::Mesh &mesh, const std::string &dir) {
  if (!*VELUM_POVRAY || access(VELUM_POVRAY, X_OK) != 0) return -1;
  std::ostringstream scene;
  scene << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n";
  pov::WriteCamera(scene, {{0, 0, 5}, {0, 0, 0}, 40, 8, 8});
  const float grey[3] = {0.5f, 0.5f, 0.5f};
  pov::WriteMesh(scene, mesh, grey, "finish { diffuse 1 }");
  std::ofstream(dir + "/mesh.pov") << scene.str();
  const std::string report =
      pov::RunPovray(VELUM_POVRAY, dir + "/mesh.pov", dir + "/mesh.ppm", "+W8 +H8 -A +WT1", dir + "/mesh.log");
  for (const char *f : {"/mesh.pov", "/mesh.ppm", "/mesh.log"}) std::remove((dir + f).c_str());
  return report.empty() ? -1 : pov::ReportSeconds(report, "Parse");
}

void Restores(int rounds) {
  char dir[] = "/tmp/velum_session_bench_XXXXXX";
  if (!mkdtemp(dir)) return;
  const std::string path = std::string(dir) + "/mesh.kga";
  for (unsigned around : {32u, 100u, 317u}) {  // about around^2 triangles: 10^3, 10^4, 10^5
    const pov::Mesh mesh = pov::Sphere(0, 0, 0, 1, around, around / 2);
    if (!velum_bench::WriteMeshSession(mesh, path)) {
      std::printf("vl session: the session file was not written\n");
      break;
    }
    std::vector<double> ours, reader;
    for (int r = 0; r < rounds; ++r) {
      auto start = std::chrono::steady_clock::now();
      KtEntity alone = KiSessionCreateFromKGA(path.c_str(), KI_SESSION_KGA_NOT_CURRENT);
      reader.push_back(Seconds(start));
      if (alone) KiEntityDestroy(alone);
      start = std::chrono::steady_clock::now();
      {
        velum::Session session;
        if (session.RestoreKGA(const_cast<char *>(path.c_str()), 1) != 0) std::printf("vl session: a restore failed\n");
        ours.push_back(Seconds(start));
      }
    }
    const double peer = PeerParse(mesh, dir);
    std::printf("RestoreKGA + unpack / the reader alone, %zu triangles: %.3f (target <= 1.2)\n", mesh.face.size(),
                Median(ours) / Median(reader));
    if (peer > 0)
      std::printf("RestoreKGA + unpack / POV-Ray's parse, %zu triangles: %.3f (target <= 0.5)\n", mesh.face.size(),
                  Median(ours) / peer);
    else
      std::printf("RestoreKGA + unpack, %zu triangles: POV-Ray not run or its parse time too short to read\n",
                  mesh.face.size());
  }
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  velum_bench::Engine engine(0);
  if (!engine.ok() || !velum_bench::StartSessionManager()) {
    std::printf("vl session: the engine did not start\n");
    return 1;
  }
  bool merged = true;
  for (int strips : {100, 1000, 10000}) {
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
      double a = 0, b = 0;
      merged &= Round(strips, a, b);
      ours.push_back(a), theirs.push_back(b);
    }
    std::printf("MergeMeshes / vertex copy, %d polygons: %.3f (target <= 3)\n", strips * int(kQuads),
                Median(ours) / Median(theirs));
  }
  if (!merged) std::printf("vl session: a merge did not give one primitive\n");
  Restores(rounds);
  return 0;
}
