// Small fixtures of the scene-graph tests: a geometry that counts its
// draws, leaves made from boxes, a listener that records what it hears and
// a timer the test moves by hand.
#ifndef VELUM_TESTS_RENDER_SCENEGRAPH_GRAPH_FIXTURE_H
#define VELUM_TESTS_RENDER_SCENEGRAPH_GRAPH_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "render/scenegraph/graph/spatial_traversal.h"

namespace scenegraph_test {

// Counts its draws in a shared tally, and optionally moves a clock.
struct CountingGeometry : RcGeometry {
  // The tally is only borrowed and Render indexes it unchecked, so it must outlive the geometry
  // and already hold an element at index id.
  CountingGeometry(std::vector<int> *tally, int id, double *clock = nullptr, double cost = 0)
      : tally(tally), id(id), clock(clock), cost(cost) {}
  void Render() override {
    ++(*tally)[static_cast<size_t>(id)];
    if (order) order->push_back(id);
    // A HandTimer on the same double sees each draw take time: with cost 1, twenty draws move it
    // on by 20.
    if (clock) *clock += cost;
  }
  std::vector<int> *tally;
  int id;
  double *clock;
  double cost;
  // Set after construction. Geometries sharing one vector leave their ids in it in draw order;
  // null records nothing.
  std::vector<int> *order = nullptr;
};

// Both readings return the pointed-to value, so time stands still until someone writes to that
// double.
struct HandTimer : RcTimer {
  explicit HandTimer(double *now) : now(now) {}
  double GetMiliseconds() override { return *now; }
  double GetMilisecondsFromStart() override { return *now; }
  double *now;
};

inline std::unique_ptr<RcLeaf> MakeLeaf(const float *min, const float *max, RcGeometry *geometry = nullptr) {
  auto leaf = std::make_unique<RcLeaf>();
  if (geometry) {
    geometry->SetBounds(min, max);
    leaf->SetGeometry(geometry);
  } else {
    leaf->SetBox(min, max);
  }
  return leaf;
}

// half is half the edge length: centre 2 with half 1.5 spans 0.5 to 3.5 on that axis.
inline std::unique_ptr<RcLeaf> MakeCube(float x, float y, float z, float half, RcGeometry *geometry = nullptr) {
  const float min[3] = {x - half, y - half, z - half}, max[3] = {x + half, y + half, z + half};
  return MakeLeaf(min, max, geometry);
}

// The optional destroyed counter lives outside the listener, so a test can still read it once the
// listener is gone.
struct RecordingListener : RcSpatialGraphListener {
  explicit RecordingListener(std::vector<std::string> *log, int *destroyed = nullptr) : log(log), destroyed(destroyed) {}
  ~RecordingListener() override {
    if (destroyed) ++*destroyed;
  }
  void TraversableCreated(RcSpatialTraversable *) override { log->push_back("created"); }
  void TraversableAdded(RcSpatialTraversable *, RcSpatialTraversable *) override { log->push_back("added"); }
  void LeafRemoved(RcSpatialTraversable *, RcLeaf *) override { log->push_back("leaf removed"); }
  void LeafAdded(RcSpatialTraversable *, RcLeaf *) override { log->push_back("leaf added"); }
  void LeafChanged(RcLeaf *, uint32_t mask) override { log->push_back("leaf changed " + std::to_string(mask)); }
  std::vector<std::string> *log;
  int *destroyed;
};

// Counts parent links, so the root gives 0 and its children 1; node must not be null.
inline int Depth(const RcSpatialTraversable *node) {
  int d = 0;
  for (; node->GetParent(); node = node->GetParent()) ++d;
  return d;
}

}  // namespace scenegraph_test

#endif
