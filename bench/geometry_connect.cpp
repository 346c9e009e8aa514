// Sewing a k x k grid of planar quadrilateral patches whose corners each
// patch moves by up to 1e-3 on its own: velum's surface connection
// (bilinear patches, trimmed by the automatic trim boundary, connected and
// disconnected again) against OpenCASCADE's BRepBuilderAPI_Sewing on the
// same quadrilaterals as planar faces (a peer only, linked into this
// program alone), both at tolerance 0.01. Grids of 10 x 10 (x1) and
// 30 x 30 (x9) patches; a grid whose two sides disagree on the number of
// free edges is reported as an error instead of a ratio. The work item is
// one patch, so the growth from x1 to x9 shows in the two ratios.
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <TopoDS_Face.hxx>

#include <vector>

#include "bench_support.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/geometry.h"
#include "ki/patches.h"
#include "ki/surfaces.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr double kTolerance = 0.01;

struct Grid {
  explicit Grid(int scale) {
    k = scale == 1 ? 10 : 30;
    work = double(k) * k;
    velum_bench::Lcg random;
    auto jitter = [&] { return (random.next() * 2 - 1) * 1e-3; };
    KvSetSurfaceConnectTolerance(kTolerance);
    KvSetSurfaceAddTrimBoundary(1);
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < k; ++i) {
        double c[4][3];
        const int at[4][2] = {{i, j}, {i + 1, j}, {i, j + 1}, {i + 1, j + 1}};
        for (int n = 0; n < 4; ++n) c[n][0] = at[n][0] + jitter(), c[n][1] = at[n][1] + jitter(), c[n][2] = 0;
        KtPrim p = KiPrimitiveCreateBezierPatch(0, 2, 2, &c[0][0]);
        if (!p) return;
        prims.push_back(p);
        KtPrimRef node = KiPrimitiveReferenceCreate(p);
        list = list ? KiPrimitiveReferenceAppend(list, node) : node;
        BRepBuilderAPI_MakePolygon quad(gp_Pnt(c[0][0], c[0][1], 0), gp_Pnt(c[1][0], c[1][1], 0),
                                        gp_Pnt(c[3][0], c[3][1], 0), gp_Pnt(c[2][0], c[2][1], 0), Standard_True);
        faces.push_back(BRepBuilderAPI_MakeFace(quad.Wire(), Standard_True).Face());
      }
    // both sides must agree before their times mean anything
    if (KiPrimitiveReferenceConnectSurfaces(list) != 0) return;
    const int velum_free = FreeEdges();
    KiPrimitiveReferenceDisconnectSurfaces(list, nullptr);
    BRepBuilderAPI_Sewing sewing(kTolerance);
    for (const TopoDS_Face &f : faces) sewing.Add(f);
    sewing.Perform();
    ok = velum_free == sewing.NbFreeEdges() && velum_free == 4 * k;
    if (!ok)
      std::fprintf(stderr, "connect %dx%d: velum leaves %d free edges, the peer %d\n", k, k, velum_free,
                   sewing.NbFreeEdges());
  }
  ~Grid() {
    if (list) KiPrimitiveReferenceDestroy(list, 0);
    for (KtPrim p : prims) KiPrimitiveDestroy(p);
  }
  int FreeEdges() const {
    int n = 0;
    KtPrimRef node = list;
    do {
      n += CountFree(node->primitive);
      node = node->next;
    } while (node != list);
    return n;
  }
  static int CountFree(KtPrim p);
  int k = 0;
  double work = 0;
  bool ok = false;
  std::vector<KtPrim> prims;
  KtPrimRef list = nullptr;
  std::vector<TopoDS_Face> faces;
};

// The face edges of the primitive without a companion.
int Grid::CountFree(KtPrim p) {
  KtStatus status = 0;
  KtPrimFace *face = kv_sf_prim_face(p, &status);
  int n = 0;
  for (KtFaceLoop *l = face ? face->loops : nullptr; l; l = l->next) {
    KtFaceEdge *last = kv_get_last_face_edge(l);
    for (KtFaceEdge *f = kv_get_first_face_edge(l); f; f = kv_get_next_face_edge(f)) {
      n += KvFaceEdgeNumberOfCompanions(f) < 2;
      if (f == last) break;
    }
  }
  return n;
}

void VelumConnect(benchmark::State &state, Grid &g) {
  if (!g.ok) return state.SkipWithError("the grid could not be made or the sides disagree");
  for (auto _ : state) {
    KiPrimitiveReferenceConnectSurfaces(g.list);
    KiPrimitiveReferenceDisconnectSurfaces(g.list, nullptr);
  }
}

void PeerSewing(benchmark::State &state, Grid &g) {
  if (!g.ok) return state.SkipWithError("the grid could not be made or the sides disagree");
  for (auto _ : state) {
    BRepBuilderAPI_Sewing sewing(kTolerance);
    for (const TopoDS_Face &f : g.faces) sewing.Add(f);
    sewing.Perform();
    benchmark::DoNotOptimize(sewing.NbFreeEdges());
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_PATCH);
  if (!engine.ok()) return 1;
  const Measure m{"surfaces.connect.grid_vs_occt_sewing", Unit::kItems, "patch", ">= 1.0"};
  for (int scale : {1, 9}) Compare(m, MakeData<Grid>(scale), scale, VelumConnect, PeerSewing);
  return velum_bench::Run(argc, argv, "Surface connection");
}
