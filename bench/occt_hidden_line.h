// C++ only. Open CASCADE's polygonal hidden-line algorithm as a peer of
// the engine's hidden-line renderer: the same polygons as planar faces of
// one compound, meshed once, and whole drawings of it seen orthographically
// from an eye toward the origin.
#ifndef VELUM_BENCH_OCCT_HIDDEN_LINE_H
#define VELUM_BENCH_OCCT_HIDDEN_LINE_H

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <HLRAlgo_Projector.hxx>
#include <HLRBRep_PolyAlgo.hxx>
#include <HLRBRep_PolyHLRToShape.hxx>
#include <TopoDS_Builder.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Ax2.hxx>

#include <cstddef>

#include "bench_support.h"
#include "ki/types.h"

namespace velum_bench::occt {

// Faces of sizes[f] corners each, the corners indexing points (3 floats a point).
inline TopoDS_Compound PolygonFaces(const float *points, const KtNat32 *sizes, const KtNat32 *corners, size_t faces) {
  TopoDS_Compound shape;
  TopoDS_Builder b;  // BRep_Builder's header is incomplete in Debian 12's package
  b.MakeCompound(shape);
  for (size_t f = 0, at = 0; f < faces; at += sizes[f++]) {
    BRepBuilderAPI_MakePolygon polygon;
    for (KtNat32 k = 0; k < sizes[f]; ++k) {
      const float *p = points + 3 * size_t(corners[at + k]);
      polygon.Add(gp_Pnt(p[0], p[1], p[2]));
    }
    polygon.Close();
    BRepBuilderAPI_MakeFace face(polygon.Wire(), Standard_True);
    if (face.IsDone()) b.Add(shape, face.Face());
  }
  BRepMesh_IncrementalMesh(shape, 0.1);
  return shape;
}

// Hidden-line passes over the shape from the eye toward the origin (y up),
// each making the visible compound and, unless visible_only, the hidden one.
inline void HiddenLinePasses(benchmark::State &state, const TopoDS_Compound &shape, const double eye[3],
                             bool visible_only) {
  const gp_Dir toward(-eye[0], -eye[1], -eye[2]);
  const gp_Dir x = gp_Dir(0, 1, 0).Crossed(toward.Reversed());
  const HLRAlgo_Projector projector(gp_Ax2(gp_Pnt(eye[0], eye[1], eye[2]), toward.Reversed(), x));
  for (auto _ : state) {
    Handle(HLRBRep_PolyAlgo) algo = new HLRBRep_PolyAlgo();
    algo->Load(shape);
    algo->Projector(projector);
    algo->Update();
    HLRBRep_PolyHLRToShape out;
    out.Update(algo);
    TopoDS_Shape visible = out.VCompound();
    benchmark::DoNotOptimize(visible);
    if (visible_only) continue;
    TopoDS_Shape hidden = out.HCompound();
    benchmark::DoNotOptimize(hidden);
  }
}

}  // namespace velum_bench::occt

#endif
