// Nodes of the loose octree: children (owned), leaves (not owned), the box,
// the subtree's leaf count and the flags traversals skip by. Counts follow
// the parent chain eagerly (ChildBlossoms/ChildSheds) or are recomputed in
// one bottom-up pass (UpdateFlags). Every structural change is told to the
// graph's listeners, in the order they were added.
#include <algorithm>
#include <cassert>

#include "render/scenegraph/graph/spatial_graph.h"

RcTraversalData::~RcTraversalData() = default;

RcSpatialTraversable::RcSpatialTraversable() : m_parent(nullptr), m_graph(nullptr), m_flags(kIsRoot) {}

RcSpatialTraversable::RcSpatialTraversable(RcSpatialTraversable *parent)
    : m_parent(parent), m_graph(parent->m_graph), m_flags(0) {}

RcSpatialTraversable::~RcSpatialTraversable() {
  delete m_data;
  for (auto *child : m_children) delete child;
}

void RcSpatialTraversable::SetTraversalData(RcTraversalData *data) {
  if (data == m_data) return;
  delete m_data;
  m_data = data;
}

void RcSpatialTraversable::SetAABB(float minX, float minY, float minZ, float maxX, float maxY, float maxZ) {
  m_min[0] = minX, m_min[1] = minY, m_min[2] = minZ;
  m_max[0] = maxX, m_max[1] = maxY, m_max[2] = maxZ;
}

void RcSpatialTraversable::ChildHasAABB(const float *min, const float *max) {
  for (RcSpatialTraversable *n = this; n; n = n->m_parent) {
    for (int a = 0; a < 3; ++a) {
      n->m_min[a] = std::min(n->m_min[a], min[a]);
      n->m_max[a] = std::max(n->m_max[a], max[a]);
    }
    min = n->m_min, max = n->m_max;
  }
}

template <typename F> void RcSpatialTraversable::EachListener(F f) {
  if (!m_graph) return;
  // A listener may not add or remove listeners while it is told.
  for (auto *listener : m_graph->GetListeners()) f(listener);
}

RcSpatialTraversable *RcSpatialTraversable::CreateTraversableChild() {
  auto *child = new RcSpatialTraversable(this);
  NotifyTraversableCreated(child);
  m_children.push_back(child);
  SetFlag(kHasChildren, true);
  NotifyTraversableAdded(this, child);
  return child;
}

void RcSpatialTraversable::DestroyTraversableChildren() {
  for (auto *child : m_children) delete child;
  m_children.clear();
  SetFlag(kHasChildren, false);
}

void RcSpatialTraversable::AddLeafChild(RcLeaf *leaf, bool propagate) {
  leaf->SetSpatialParent(this);
  m_leaves.push_back(leaf);
  SetFlag(kHasLeaves | kNotEmpty, true);
  ++m_leafCount;
  if (m_parent && propagate) m_parent->ChildBlossoms(1, true);
  NotifyLeafAdded(this, leaf);
}

bool RcSpatialTraversable::RemoveLeafChild(RcLeaf *leaf) {
  auto it = std::find(m_leaves.begin(), m_leaves.end(), leaf);
  if (it == m_leaves.end()) return false;
  m_leaves.erase(it);
  --m_leafCount;
  SetFlag(kHasLeaves, !m_leaves.empty());
  SetFlag(kNotEmpty, m_leafCount != 0);
  if (m_parent) m_parent->ChildSheds(1, true);
  NotifyLeafRemoved(this, leaf);
  return true;
}

bool RcSpatialTraversable::RemoveLeafChildById(size_t i, bool propagate) {
  if (i >= m_leaves.size()) return false;
  RcLeaf *leaf = m_leaves[i];
  m_leaves[i] = m_leaves.back();
  m_leaves.pop_back();
  --m_leafCount;
  SetFlag(kHasLeaves, !m_leaves.empty());
  SetFlag(kNotEmpty, m_leafCount != 0);
  if (m_parent && propagate) m_parent->ChildSheds(1, true);
  NotifyLeafRemoved(this, leaf);
  return true;
}

bool RcSpatialTraversable::RemoveLeaves(bool propagate) {
  if (m_leaves.empty()) return false;
  auto n = static_cast<int32_t>(m_leaves.size());
  m_leafCount -= n;
  SetFlag(kHasLeaves, false);
  SetFlag(kNotEmpty, m_leafCount != 0);
  if (m_parent && propagate) m_parent->ChildSheds(n, true);
  std::vector<RcLeaf *> gone;
  gone.swap(m_leaves);  // listeners see the node without them
  for (auto *leaf : gone) NotifyLeafRemoved(this, leaf);
  return true;
}

void RcSpatialTraversable::ChildBlossoms(int32_t n, bool recursive) {
  for (RcSpatialTraversable *p = this; p; p = recursive ? p->m_parent : nullptr) {
    p->SetFlag(kNotEmpty, true);
    p->m_leafCount += n;
  }
}

void RcSpatialTraversable::ChildSheds(int32_t n, bool recursive) {
  for (RcSpatialTraversable *p = this; p; p = recursive ? p->m_parent : nullptr) {
    p->m_leafCount -= n;
    assert(p->m_leafCount >= 0);
    p->SetFlag(kNotEmpty, p->m_leafCount != 0);
  }
}

void RcSpatialTraversable::UpdateFlags(bool recursive) {
  SetFlag(kHasChildren, !m_children.empty());
  SetFlag(kHasLeaves, !m_leaves.empty());
  SetFlag(kIsRoot, m_parent == nullptr);
  m_leafCount = static_cast<int32_t>(m_leaves.size());
  for (auto *child : m_children) {
    if (recursive) child->UpdateFlags(true);
    m_leafCount += child->m_leafCount;
  }
  SetFlag(kNotEmpty, m_leafCount != 0);
}

void RcSpatialTraversable::NotifyTraversableCreated(RcSpatialTraversable *node) {
  EachListener([&](RcSpatialGraphListener *l) { l->TraversableCreated(node); });
}

void RcSpatialTraversable::NotifyTraversableAdded(RcSpatialTraversable *parent, RcSpatialTraversable *node) {
  EachListener([&](RcSpatialGraphListener *l) { l->TraversableAdded(parent, node); });
}

void RcSpatialTraversable::NotifyLeafAdded(RcSpatialTraversable *node, RcLeaf *leaf) {
  EachListener([&](RcSpatialGraphListener *l) { l->LeafAdded(node, leaf); });
}

void RcSpatialTraversable::NotifyLeafRemoved(RcSpatialTraversable *node, RcLeaf *leaf) {
  EachListener([&](RcSpatialGraphListener *l) { l->LeafRemoved(node, leaf); });
}
