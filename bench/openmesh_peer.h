// What the OpenMesh peers of the geometry benchmarks share: the work the
// engine does after copying polygons that a bare TriMesh copy would leave
// out. C++ only; included by the bench/ programs with an OpenMesh peer.
#ifndef VELUM_BENCH_OPENMESH_PEER_H
#define VELUM_BENCH_OPENMESH_PEER_H

#include <OpenMesh/Core/Geometry/VectorT.hh>

namespace velum_bench {

// Every face's unit normal again from its three corners, as the engine
// computes each copied polygon's plane. A loop of its own, the stricter
// peer: OpenMesh's update_face_normals() does the same with a property
// lookup by name for every face. The mesh has face normals requested.
template <class Mesh>
void FaceNormals(Mesh &m) {
  for (auto f : m.faces()) {
    const auto h0 = m.halfedge_handle(f), h1 = m.next_halfedge_handle(h0), h2 = m.next_halfedge_handle(h1);
    const auto &a = m.point(m.to_vertex_handle(h0)), &b = m.point(m.to_vertex_handle(h1)),
               &c = m.point(m.to_vertex_handle(h2));
    m.set_normal(f, OpenMesh::cross(b - a, c - a).normalize_cond());
  }
}

}  // namespace velum_bench

#endif
