// C++ only: the spatial scene graph, a loose octree of drawable leaves.
//
// RcSpatialGraph owns its nodes (RcSpatialTraversable) and its listeners;
// leaves (RcLeaf) are owned by whoever made them and must be taken out of
// their node before they are destroyed. The first four levels (4681 nodes)
// are made up front by BuildBegin, so placing a leaf allocates nothing;
// deeper levels come only from SubdivideNode. A node's box is its nominal
// cell grown by half the cell on every side. Octant index = x + 2y + 4z,
// with y = 1 for the LOWER y half. One thread (the OpenGL one) uses a
// graph; nothing is locked. Self-contained.
#ifndef VELUM_RENDER_SCENEGRAPH_GRAPH_SPATIAL_GRAPH_H
#define VELUM_RENDER_SCENEGRAPH_GRAPH_SPATIAL_GRAPH_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "render/scenegraph/graph/scene_math.h"
#include "render/scenegraph/graph/scene_object.h"

class RcLeaf;
class RcSpatialGraph;
class RcSpatialTraversable;
class RcSpatialTraversal;

struct RcStatusType {
  int32_t code;  // 0 success, 3 the object could not be allocated
};
enum : int32_t { kRcStatusSuccess = 0, kRcStatusNoMemory = 3 };

enum RcLeafChanged : int32_t { kRcLeafUserPriority = 1 };

enum RcSpatialTravType : int32_t { kRcTravCull = 0, kRcTravPrioritize = 3, kRcTravDefPrioritize = 4 };

// Per-node data of a traversal, owned by the node.
class RcTraversalData : public RcObject {
 public:
  ~RcTraversalData() override;
};

// Hears every structural change of a graph; owned by the graph.
class RcSpatialGraphListener : public RcObject {
 public:
  ~RcSpatialGraphListener() override;
  virtual void TraversableCreated(RcSpatialTraversable *node);
  virtual void TraversableAdded(RcSpatialTraversable *parent, RcSpatialTraversable *node);
  virtual void LeafRemoved(RcSpatialTraversable *node, RcLeaf *leaf);
  virtual void LeafAdded(RcSpatialTraversable *node, RcLeaf *leaf);
  virtual void LeafChanged(RcLeaf *leaf, uint32_t mask);
};

class RcLeaf : public RcObject {
 public:
  RcLeaf();
  ~RcLeaf() override;  // destroys the geometry
  RcLeaf(const RcLeaf &) = delete;
  RcLeaf &operator=(const RcLeaf &) = delete;

  void SetGeometry(RcGeometry *geometry);
  RcGeometry *GetGeometry() const { return m_geometry; }
  void SetSpatialParent(RcSpatialTraversable *node) { m_parent = node; }
  RcSpatialTraversable *GetSpatialParent() const { return m_parent; }
  void SetUserPriority(float p);
  float GetUserPriority() const { return m_userPriority; }
  void NotifyLeafChanged(int32_t change);
  bool IsCulled(float value) const { return value < m_cullThreshold; }
  bool CheckSpatial();

  void AddTransform(const RcMatrix &m);
  void Translate(float tx, float ty, float tz);
  void Scale(float sx, float sy, float sz);
  void Rotate(float ax, float ay, float az);

  const float *GetMin() const { return m_min; }
  const float *GetMax() const { return m_max; }
  void SetBox(const float *min, const float *max);  // box, centre and radius
  const float *GetCentre() const { return m_centre; }
  float GetRadius() const { return m_radius; }
  bool IsTransformed() const { return m_transformed; }
  const RcMatrix &GetMatrix() const { return m_matrix; }
  const RcMatrix &GetInverse() const { return m_inverse; }
  int32_t GetVisibleFrame() const { return m_visibleFrame; }
  void SetVisibleFrame(int32_t frame) { m_visibleFrame = frame; }
  float GetPriority() const { return m_priority; }
  void SetPriority(float p) { m_priority = p; }
  // The fields a traversal reads span several cache lines.
  void Prefetch() const {
    __builtin_prefetch(m_min);
    __builtin_prefetch(&m_parent);
    __builtin_prefetch(&m_userPriority);
  }

 private:
  float m_min[3] = {1e6f, 1e6f, 1e6f};
  float m_max[3] = {-1e6f, -1e6f, -1e6f};
  float m_centre[3] = {0, 0, 0};
  float m_radius = 1e6f;
  int32_t m_visibleFrame = 0;
  float m_cullThreshold = 100.0f;
  bool m_transformed = false;
  RcSpatialTraversable *m_parent = nullptr;
  RcGeometry *m_geometry = nullptr;
  RcMatrix m_matrix;
  RcMatrix m_inverse;
  float m_userPriority = 1.0f;
  float m_priority = 0;
};

class RcSpatialTraversable : public RcObject {
 public:
  enum Flags : uint32_t { kHasChildren = 1, kHasLeaves = 2, kIsRoot = 4, kNotEmpty = 8 };

  RcSpatialTraversable();                                // the root
  explicit RcSpatialTraversable(RcSpatialTraversable *parent);
  ~RcSpatialTraversable() override;
  RcSpatialTraversable(const RcSpatialTraversable &) = delete;
  RcSpatialTraversable &operator=(const RcSpatialTraversable &) = delete;

  void SetAABB(float minX, float minY, float minZ, float maxX, float maxY, float maxZ);
  void ChildHasAABB(const float *min, const float *max);
  RcSpatialTraversable *GetTraversableChild(size_t i) const { return i < m_children.size() ? m_children[i] : nullptr; }
  RcLeaf *GetLeafChild(size_t i) const { return i < m_leaves.size() ? m_leaves[i] : nullptr; }
  size_t NumTraversableChildren() const { return m_children.size(); }
  size_t NumLeafChildren() const { return m_leaves.size(); }
  RcSpatialTraversable *CreateTraversableChild();
  void DestroyTraversableChildren();
  void AddLeafChild(RcLeaf *leaf, bool propagate);
  bool RemoveLeafChild(RcLeaf *leaf);
  bool RemoveLeafChildById(size_t i, bool propagate);
  bool RemoveLeaves(bool propagate);
  void ChildBlossoms(int32_t n, bool recursive);
  void ChildSheds(int32_t n, bool recursive);
  void UpdateFlags(bool recursive);

  void NotifyTraversableCreated(RcSpatialTraversable *node);
  void NotifyTraversableAdded(RcSpatialTraversable *parent, RcSpatialTraversable *node);
  void NotifyLeafAdded(RcSpatialTraversable *node, RcLeaf *leaf);
  void NotifyLeafRemoved(RcSpatialTraversable *node, RcLeaf *leaf);

  RcSpatialTraversable *GetParent() const { return m_parent; }
  RcSpatialGraph *GetGraph() const { return m_graph; }
  void SetGraph(RcSpatialGraph *graph) { m_graph = graph; }
  uint32_t GetFlags() const { return m_flags; }
  bool HasFlag(uint32_t f) const { return (m_flags & f) != 0; }
  int32_t GetLeafCount() const { return m_leafCount; }
  const float *GetMin() const { return m_min; }
  const float *GetMax() const { return m_max; }
  int32_t GetCullState() const { return m_cullState; }
  void SetCullState(int32_t s) { m_cullState = s; }
  RcTraversalData *GetTraversalData() const { return m_data; }
  void SetTraversalData(RcTraversalData *data);  // destroys the old data

 private:
  void SetFlag(uint32_t f, bool on) { m_flags = on ? (m_flags | f) : (m_flags & ~f); }
  template <typename F> void EachListener(F f);

  RcSpatialTraversable *m_parent;
  RcSpatialGraph *m_graph;
  std::vector<RcSpatialTraversable *> m_children;
  std::vector<RcLeaf *> m_leaves;
  RcTraversalData *m_data = nullptr;
  int32_t m_leafCount = 0;
  float m_min[3] = {1e6f, 1e6f, 1e6f};
  float m_max[3] = {-1e6f, -1e6f, -1e6f};
  int32_t m_cullState = 1;  // traversals write it before reading
  uint32_t m_flags;
};

class RcSpatialGraph : public RcObject {
 public:
  RcSpatialGraph() = default;
  ~RcSpatialGraph() override;
  RcSpatialGraph(const RcSpatialGraph &) = delete;
  RcSpatialGraph &operator=(const RcSpatialGraph &) = delete;

  void BuildBegin();
  void GenerateOctreeLevel(RcSpatialTraversable *node, int levels);
  void SetBounds(const float *min, const float *max);
  void ResizeOctreeLevel(RcSpatialTraversable *node, const float *min, const float *max);
  bool AddLeaf(RcLeaf *leaf, bool propagate);
  static int FindChildNodeIndex(float cx, float cy, float cz, float px, float py, float pz);
  bool SubdivideNode(RcSpatialTraversable *node);
  static int CountNonemptyChildren(const RcSpatialTraversable *node);
  void UpdateGraph();
  RcSpatialTraversable *GetRoot() const { return m_root; }
  int32_t GetNumLeaves() const;
  RcSpatialTraversal *CreateTraversal(int32_t type) const;

  void AddListener(RcSpatialGraphListener *listener);
  void RemoveListener(RcSpatialGraphListener *listener);
  bool HasListener(const RcSpatialGraphListener *listener) const;
  void ReleaseListeners();
  const std::vector<RcSpatialGraphListener *> &GetListeners() const { return m_listeners; }
  void Clear();

  const float *GetBoundsMin() const { return m_min; }
  const float *GetBoundsMax() const { return m_max; }
  bool BoundsSet() const { return m_boundsSet; }

  // The tree as text, to the given stream.
  void DebugOutput(FILE *out = stderr) const;
  void DebugOutputTrav(FILE *out, const RcSpatialTraversable *node) const;

 private:
  RcSpatialTraversable *m_root = nullptr;
  float m_size[3] = {0, 0, 0};
  float m_min[3] = {0, 0, 0};
  float m_max[3] = {0, 0, 0};
  bool m_boundsSet = false;
  std::vector<RcSpatialGraphListener *> m_listeners;
};

// An empty graph, or null when it cannot be allocated.
RcSpatialGraph *RiSpatialGraphCreate(RcStatusType *status);

#endif
