// The loose octree: four levels made up front, leaves placed by size and
// centre, crowded nodes split on demand, owned listeners; and the leaf, the
// drawable item a node holds. Leaves belong to their creator; the graph
// never destroys one.
#include "render/scenegraph/graph/spatial_graph.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <new>

#include "render/scenegraph/graph/spatial_traversal.h"

namespace {

// Sorts leaves into an octree whose node boxes are twice as wide as their nominal cells.
// BuildBegin makes the nodes and SetBounds, called after it, gives them their boxes; AddLeaf then
// walks down the nominal cells to a node that suits the leaf's size and centre. A leaf keeps its
// box, matrix and inverse itself, and changing them does not move it in the tree: CheckSpatial
// takes it out and sends it through AddLeaf again. Listeners belong to the graph and are deleted
// with its contents.
constexpr int kPrebuiltLevels = 4;

// Octant i of the nominal cell [min, max]: x = 1 upper, y = 1 LOWER, z = 1 upper.
void OctantCell(const float *min, const float *max, int i, float *outMin, float *outMax) {
  // Index 0 is lower x, upper y, lower z; index 5 is upper on all three axes. FindChildNodeIndex
  // must use the same bits.
  const int upper[3] = {i & 1, (i & 2) ? 0 : 1, (i & 4) ? 1 : 0};
  for (int a = 0; a < 3; ++a) {
    // Computed before either output is written, so the outputs may be the input arrays, as AddLeaf
    // passes them.
    float c = (min[a] + max[a]) / 2;
    outMin[a] = upper[a] ? c : min[a];
    outMax[a] = upper[a] ? max[a] : c;
  }
}

// A node's nominal cell from its loose box: centre +- a quarter of the box.
void NominalCell(const RcSpatialTraversable *node, float *min, float *max) {
  for (int a = 0; a < 3; ++a) {
    // A loose box from -2 to 6 has c = 2 and q = 2, which gives back the cell from 0 to 4.
    float c = (node->GetMin()[a] + node->GetMax()[a]) / 2, q = (node->GetMax()[a] - node->GetMin()[a]) / 4;
    min[a] = c - q;
    max[a] = c + q;
  }
}

// Touching faces still count as contained.
bool Contains(const float *min, const float *max, const float *innerMin, const float *innerMax) {
  for (int a = 0; a < 3; ++a)
    if (innerMin[a] < min[a] || innerMax[a] > max[a]) return false;
  return true;
}

}  // namespace

RcSpatialGraphListener::~RcSpatialGraphListener() = default;
void RcSpatialGraphListener::TraversableCreated(RcSpatialTraversable *) {}
void RcSpatialGraphListener::TraversableAdded(RcSpatialTraversable *, RcSpatialTraversable *) {}
void RcSpatialGraphListener::LeafRemoved(RcSpatialTraversable *, RcLeaf *) {}
void RcSpatialGraphListener::LeafAdded(RcSpatialTraversable *, RcLeaf *) {}
void RcSpatialGraphListener::LeafChanged(RcLeaf *, uint32_t) {}

// Returns null when memory runs out; the status argument is not used.
RcSpatialGraph *RiSpatialGraphCreate(RcStatusType *) { return new (std::nothrow) RcSpatialGraph; }

RcSpatialGraph::~RcSpatialGraph() { Clear(); }

// Starts from nothing: the former tree and the listeners are deleted, so listeners must be added
// after this call.
void RcSpatialGraph::BuildBegin() {
  Clear();
  m_root = new RcSpatialTraversable;
  m_root->SetGraph(this);
  // Four levels below the root make 1 + 8 + 64 + 512 + 4096 = 4681 nodes.
  GenerateOctreeLevel(m_root, kPrebuiltLevels);
}

void RcSpatialGraph::GenerateOctreeLevel(RcSpatialTraversable *node, int levels) {
  if (levels <= 0) return;
  for (int i = 0; i < 8; ++i) GenerateOctreeLevel(node->CreateTraversableChild(), levels - 1);
}

void RcSpatialGraph::SetBounds(const float *min, const float *max) {
  for (int a = 0; a < 3; ++a) {
    m_min[a] = min[a];
    m_max[a] = max[a];
    m_size[a] = max[a] - min[a];
  }
  m_boundsSet = true;
  // Without a root only the numbers are kept, and no node receives a box.
  if (m_root) ResizeOctreeLevel(m_root, min, max);
}

void RcSpatialGraph::ResizeOctreeLevel(RcSpatialTraversable *node, const float *min, const float *max) {
  float h[3];
  // Half a cell is added on each side, so the cell from 0 to 4 gets the box from -2 to 6.
  for (int a = 0; a < 3; ++a) h[a] = (max[a] - min[a]) / 2;
  node->SetAABB(min[0] - h[0], min[1] - h[1], min[2] - h[2], max[0] + h[0], max[1] + h[1], max[2] + h[2]);
  if (!node->HasFlag(RcSpatialTraversable::kHasChildren)) return;
  float cmin[3], cmax[3];
  for (size_t i = 0; RcSpatialTraversable *child = node->GetTraversableChild(i); ++i) {
    // Divides the nominal cell and not the loose box, so that sibling cells meet without
    // overlapping; only their boxes overlap.
    OctantCell(min, max, static_cast<int>(i), cmin, cmax);
    ResizeOctreeLevel(child, cmin, cmax);
  }
}

// A point on a dividing plane goes to upper x, lower y and upper z. Around the centre (0, 0, 0),
// the point (1, -1, 0) gives 1 + 2 + 4 = 7.
int RcSpatialGraph::FindChildNodeIndex(float cx, float cy, float cz, float px, float py, float pz) {
  return (px >= cx ? 1 : 0) + (py <= cy ? 2 : 0) + (pz >= cz ? 4 : 0);
}

// Returns false, leaving the leaf unplaced, when the graph has no bounds or no root, or when the
// leaf's box reaches outside the scene bounds.
bool RcSpatialGraph::AddLeaf(RcLeaf *leaf, bool propagate) {
  if (!m_boundsSet || !m_root) return false;
  const float *lmin = leaf->GetMin(), *lmax = leaf->GetMax();
  if (!Contains(m_min, m_max, lmin, lmax)) return false;
  int k = 0;
  float size[3] = {m_size[0], m_size[1], m_size[2]};
  // Finds the deepest level whose nominal cell is at least as large as the leaf on every axis. In
  // a scene 16 wide, a leaf 3 wide fits 8 and 4 but not 2, so k is 2.
  for (int j = 1; j <= kPrebuiltLevels; ++j) {
    bool fits = true;
    for (int a = 0; a < 3; ++a) {
      size[a] /= 2;
      fits = fits && lmax[a] - lmin[a] <= size[a];
    }
    if (!fits) break;
    k = j;
  }
  RcSpatialTraversable *node = m_root;
  float cmin[3] = {m_min[0], m_min[1], m_min[2]}, cmax[3] = {m_max[0], m_max[1], m_max[2]};
  // Follows the leaf's centre down k levels. A leaf no larger than the cell that holds its centre
  // sticks out by at most half a cell, which the loose box covers.
  for (int j = 0; j < k; ++j) {
    float c[3], p[3];
    for (int a = 0; a < 3; ++a) {
      c[a] = (cmin[a] + cmax[a]) / 2;
      p[a] = (lmin[a] + lmax[a]) / 2;
    }
    int i = FindChildNodeIndex(c[0], c[1], c[2], p[0], p[1], p[2]);
    OctantCell(cmin, cmax, i, cmin, cmax);
    node = node->GetTraversableChild(static_cast<size_t>(i));
    assert(node);  // the prebuilt levels always exist
  }
  node->AddLeafChild(leaf, propagate);
  // CheckSpatial and NotifyLeafChanged reach the node and the graph through this pointer.
  leaf->SetSpatialParent(node);
  return true;
}

// Splits a node that has no children yet and returns false for any other. True does not promise
// that children remain, since an unhelpful split is undone at the end.
bool RcSpatialGraph::SubdivideNode(RcSpatialTraversable *node) {
  if (node->HasFlag(RcSpatialTraversable::kHasChildren) || node->NumTraversableChildren() != 0) return false;
  GenerateOctreeLevel(node, 1);
  float cmin[3], cmax[3], c[3], childSize[3];
  NominalCell(node, cmin, cmax);
  // Runs after the children were made, because it sizes the ones it finds. Passing the node's own
  // nominal cell gives the node its former box again, up to rounding.
  ResizeOctreeLevel(node, cmin, cmax);
  for (int a = 0; a < 3; ++a) {
    c[a] = (cmin[a] + cmax[a]) / 2;
    childSize[a] = (cmax[a] - cmin[a]) / 2;
  }
  for (size_t i = 0; RcLeaf *leaf = node->GetLeafChild(i);) {
    const float *lmin = leaf->GetMin(), *lmax = leaf->GetMax();
    bool smaller = true;
    // Strictly smaller, unlike the test in AddLeaf: a leaf exactly as large as a child's cell
    // stays in this node.
    for (int a = 0; a < 3; ++a) smaller = smaller && lmax[a] - lmin[a] < childSize[a];
    if (!smaller) {
      ++i;
      continue;
    }
    // i is not advanced, so the leaf that takes over the slot is examined next.
    node->RemoveLeafChildById(i, false);  // the last leaf moves into slot i
    int o = FindChildNodeIndex(c[0], c[1], c[2], (lmin[0] + lmax[0]) / 2, (lmin[1] + lmax[1]) / 2, (lmin[2] + lmax[2]) / 2);
    node->GetTraversableChild(static_cast<size_t>(o))->AddLeafChild(leaf, false);
  }
  node->UpdateFlags(false);
  // When no leaf was small enough to move down, eight empty nodes would only cost traversal time.
  if (CountNonemptyChildren(node) == 0) node->DestroyTraversableChildren();
  return true;
}

int RcSpatialGraph::CountNonemptyChildren(const RcSpatialTraversable *node) {
  int n = 0;
  for (size_t i = 0; const RcSpatialTraversable *child = node->GetTraversableChild(i); ++i)
    if (child->HasFlag(RcSpatialTraversable::kHasLeaves)) ++n;
  return n;
}

void RcSpatialGraph::UpdateGraph() {
  if (m_root) m_root->UpdateFlags(true);
}

int32_t RcSpatialGraph::GetNumLeaves() const { return m_root ? m_root->GetLeafCount() : 0; }

// The caller owns the returned object; an unknown type gives null. Create it after BuildBegin, as
// it is made on the current root.
RcSpatialTraversal *RcSpatialGraph::CreateTraversal(int32_t type) const {
  switch (type) {
    case kRcTravCull: return new RcSpatialTraversalCull(m_root);
    case kRcTravPrioritize: return new RcSpatialTraversalPrioritize(m_root);
    case kRcTravDefPrioritize: return new RcSpatialTraversalDefPrioritize(m_root);
    default: return nullptr;
  }
}

// Null and repeated listeners are ignored. A duplicate entry would be deleted twice by
// ReleaseListeners.
void RcSpatialGraph::AddListener(RcSpatialGraphListener *listener) {
  if (listener && !HasListener(listener)) m_listeners.push_back(listener);
}

// Takes the listener off the list without deleting it, so ownership goes back to the caller.
void RcSpatialGraph::RemoveListener(RcSpatialGraphListener *listener) {
  if (listener) m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

bool RcSpatialGraph::HasListener(const RcSpatialGraphListener *listener) const {
  return listener && std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end();
}

void RcSpatialGraph::ReleaseListeners() {
  std::vector<RcSpatialGraphListener *> gone;
  // Empties the member list first, so a listener whose destructor calls RemoveListener does not
  // alter the vector being walked.
  gone.swap(m_listeners);
  for (auto *l : gone) delete l;
}

void RcSpatialGraph::Clear() {
  delete m_root;
  m_root = nullptr;
  ReleaseListeners();
}

void RcSpatialGraph::DebugOutput(FILE *out) const {
  if (!out) return;
  std::fputs("Octree Debug Output\n\n", out);
  if (m_root) DebugOutputTrav(out, m_root);
}

void RcSpatialGraph::DebugOutputTrav(FILE *out, const RcSpatialTraversable *node) const {
  const float *mn = node->GetMin(), *mx = node->GetMax();
  float cmin[3], cmax[3];
  NominalCell(node, cmin, cmax);
  std::fprintf(out, "+ Traversable: Min: %f,%f,%f Max: %f,%f,%f \n", mn[0], mn[1], mn[2], mx[0], mx[1], mx[2]);
  std::fprintf(out, "               CMin: %f,%f,%f CMax: %f,%f,%f \n", cmin[0], cmin[1], cmin[2], cmax[0], cmax[1],
               cmax[2]);
  if (const RcSpatialTraversable *p = node->GetParent(); p && !Contains(p->GetMin(), p->GetMax(), mn, mx))
    std::fputs("============= TRAVERSABLE ERROR =========================== \n", out);
  for (size_t i = 0; const RcLeaf *leaf = node->GetLeafChild(i); ++i) {
    const float *lmin = leaf->GetMin(), *lmax = leaf->GetMax();
    std::fprintf(out, "LEAF: Min: %f,%f,%f Max: %f,%f,%f \n", lmin[0], lmin[1], lmin[2], lmax[0], lmax[1], lmax[2]);
    if (Contains(mn, mx, lmin, lmax)) continue;
    std::fputs("============= LEAF ERROR", out);
    bool positional = false;
    // Half the loose box is the nominal cell size. A leaf that fits it on at least one axis is
    // reported as badly positioned, one too large on all axes as placed too deep.
    for (int a = 0; a < 3; ++a) positional = positional || lmax[a] - lmin[a] <= (mx[a] - mn[a]) / 2;
    if (positional)
      std::fprintf(out, " POSITIONAL ========== \n == %f, %f, %f \n", (lmin[0] + lmax[0]) / 2, (lmin[1] + lmax[1]) / 2,
                   (lmin[2] + lmax[2]) / 2);
    else
      std::fputs(" DEPTH =============== \n", out);
  }
  for (size_t i = 0; const RcSpatialTraversable *child = node->GetTraversableChild(i); ++i) DebugOutputTrav(out, child);
  std::fputs("- Traversable \n", out);
}

RcLeaf::RcLeaf() : m_inverse(RcMatrix().Inverse()) {}

RcLeaf::~RcLeaf() { delete m_geometry; }

// The radius is half the box's diagonal, a sphere around the whole box: sides 2, 4 and 4 give
// sqrt(1 + 4 + 4) = 3.
void RcLeaf::SetBox(const float *min, const float *max) {
  float r2 = 0;
  for (int a = 0; a < 3; ++a) {
    m_min[a] = min[a];
    m_max[a] = max[a];
    m_centre[a] = (min[a] + max[a]) / 2;
    float h = (max[a] - min[a]) / 2;
    r2 += h * h;
  }
  m_radius = std::sqrt(r2);
}

// The leaf takes ownership, as its destructor deletes the geometry. A geometry that was set before
// is not deleted here. Null leaves the box unchanged.
void RcLeaf::SetGeometry(RcGeometry *geometry) {
  m_geometry = geometry;
  if (!geometry) return;
  float min[3], max[3];
  geometry->GetBounds(min, max);
  SetBox(min, max);
}

void RcLeaf::SetUserPriority(float p) {
  m_userPriority = p;
  NotifyLeafChanged(kRcLeafUserPriority);
}

void RcLeaf::NotifyLeafChanged(int32_t change) {
  // Other kinds of change are dropped, and a leaf outside a graph has no one to tell.
  if (change != kRcLeafUserPriority || !m_parent || !m_parent->GetGraph()) return;
  for (auto *l : m_parent->GetGraph()->GetListeners()) l->LeafChanged(this, kRcLeafUserPriority);
}

// Call it after the leaf's box has changed. A leaf in no node returns true at once; false means
// that the leaf was taken out and could not be placed again, for example because it left the scene
// bounds.
bool RcLeaf::CheckSpatial() {
  RcSpatialTraversable *node = m_parent;
  if (!node) return true;
  node->RemoveLeafChild(this);
  m_parent = nullptr;  // in no node unless placed again
  RcSpatialGraph *graph = node->GetGraph();
  return graph && graph->AddLeaf(this, true);
}

void RcLeaf::AddTransform(const RcMatrix &m) {
  // Multiplying on the right applies the new transform after the earlier ones.
  m_matrix = m_matrix * m;
  RcMatrix inverse(m_matrix);
  // Invert leaves a singular matrix unchanged, so after a scale by 0 m_inverse equals m_matrix
  // rather than the identity.
  inverse.Invert();
  m_inverse = inverse;
}

void RcLeaf::Translate(float tx, float ty, float tz) {
  // A zero move leaves the matrix and m_transformed alone.
  if (tx != 0 || ty != 0 || tz != 0) {
    m_transformed = true;
    RcMatrix t;
    t.At(3, 0) = tx, t.At(3, 1) = ty, t.At(3, 2) = tz;
    AddTransform(t);
  }
  const float d[3] = {tx, ty, tz};
  for (int a = 0; a < 3; ++a) {
    m_min[a] += d[a];
    m_max[a] += d[a];
    m_centre[a] += d[a];
  }
}

void RcLeaf::Scale(float sx, float sy, float sz) {
  const float s[3] = {sx, sy, sz};
  if (sx != 1 || sy != 1 || sz != 1) {
    m_transformed = true;
    RcMatrix m;
    for (int a = 0; a < 3; ++a) m.At(a, a) = s[a];
    AddTransform(m);
  }
  float r2 = 0;
  for (int a = 0; a < 3; ++a) {
    float c = (m_min[a] + m_max[a]) / 2, h = (m_max[a] - m_min[a]) / 2 * s[a];
    // A negative factor makes h negative, and fabs keeps min below max: centre 2, half size 1 and
    // factor -3 give -1 to 5.
    m_min[a] = c - std::fabs(h);
    m_max[a] = c + std::fabs(h);
    r2 += h * h;
  }
  m_radius = std::sqrt(r2);
}

// Angles are in radians and are applied about x, then y, then z.
void RcLeaf::Rotate(float ax, float ay, float az) {
  const float angles[3] = {ax, ay, az};
  // Per axis the two other axes (row, column) of the rotation's 2 x 2 block.
  static const int planes[3][2] = {{1, 2}, {2, 0}, {0, 1}};
  for (int a = 0; a < 3; ++a) {
    if (angles[a] == 0) continue;
    m_transformed = true;
    float c = std::cos(angles[a]), s = std::sin(angles[a]);
    int i = planes[a][0], j = planes[a][1];
    RcMatrix r;
    // The signs suit row vectors: a quarter turn about z takes (1, 0, 0) to (0, 1, 0).
    r.At(i, i) = c, r.At(i, j) = s, r.At(j, i) = -s, r.At(j, j) = c;
    AddTransform(r);
  }
  RcVector centre(m_centre, false);
  centre.Project(m_matrix);
  if (!m_geometry) return;
  float gmin[3], gmax[3];
  // Starts from the geometry's untransformed box and the whole matrix, so repeated rotations do
  // not inflate the box step by step.
  m_geometry->GetBounds(gmin, gmax);
  // Inverted limits, so the first corner replaces both.
  for (int a = 0; a < 3; ++a) m_min[a] = 1e30f, m_max[a] = -1e30f;
  for (int k = 0; k < 8; ++k) {
    // The bits of k pick the corner: k = 5 takes the upper x, lower y and upper z.
    RcVector p(k & 1 ? gmax[0] : gmin[0], k & 2 ? gmax[1] : gmin[1], k & 4 ? gmax[2] : gmin[2]);
    p.Project(m_matrix);
    for (int a = 0; a < 3; ++a) {
      m_min[a] = std::min(m_min[a], *p.E(a));
      m_max[a] = std::max(m_max[a], *p.E(a));
    }
  }
}
