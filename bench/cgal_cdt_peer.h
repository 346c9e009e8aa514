// CGAL's constrained Delaunay triangulation as the peer of the engine's
// loop triangulation and cove: the triangulation type with a nesting level
// per face, and the count of faces inside the constrained rings (odd
// levels), found by a flood from the infinite face.
#pragma once

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>

#include <utility>
#include <vector>

namespace velum_bench {

using CdtKernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using CdtFace = CGAL::Constrained_triangulation_face_base_2<CdtKernel, CGAL::Triangulation_face_base_with_info_2<int, CdtKernel>>;
using CdtData = CGAL::Triangulation_data_structure_2<CGAL::Triangulation_vertex_base_2<CdtKernel>, CdtFace>;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<CdtKernel, CdtData, CGAL::Exact_predicates_tag>;

inline size_t CdtInsideFaces(Cdt &cdt) {
  for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info() = -1;
  std::vector<std::pair<Cdt::Face_handle, int>> stack{{cdt.infinite_face(), 0}};
  size_t inside = 0;
  while (!stack.empty()) {
    auto [f, level] = stack.back();
    stack.pop_back();
    if (f->info() != -1) continue;
    f->info() = level;
    inside += level % 2 == 1;
    for (int i = 0; i < 3; ++i)
      if (f->neighbor(i)->info() == -1) stack.push_back({f->neighbor(i), cdt.is_constrained({f, i}) ? level + 1 : level});
  }
  return inside;
}

}  // namespace velum_bench
