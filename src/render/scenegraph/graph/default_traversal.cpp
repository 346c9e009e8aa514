// The default prioritised traversal: best-first drawing from per-node item
// lists, where a child's priority bounds everything below it. Each node
// keeps its best item at current and the second best right behind it; a
// stack of better alternatives passed on the way down lets the walk climb
// back. Lists, cursors and the stack survive between calls, so a
// continuation frame resumes where the last frame stopped. The deferred
// listener keeps the lists in step with leaves added, removed or
// re-prioritised between frames.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>

#include "render/scenegraph/graph/spatial_traversal.h"

using Item = RcSpatialTraversableSubItem;

namespace {

constexpr int kSplitAbove = 100;  // leaves of a node before it is split
constexpr int kDeepestSplit = 11;  // depth of the deepest node that splits
constexpr int kRecentFrames = 5;   // frames a drawn leaf stays preferred

}  // namespace

void Item::Add(Item **list, Item *item) {
  if (!*list) {
    item->next = nullptr;
    *list = item;
  } else {
    item->next = (*list)->next;
    (*list)->next = item;
  }
}

void Item::JoinLists(Item **first, Item **second) {
  if (*second) {
    Item *tail = *second;
    while (tail->next) tail = tail->next;
    tail->next = *first;
    *first = *second;
  }
  *second = nullptr;
}

bool Item::Find(const void *object, Item *list, Item **predecessor, Item **item) {
  Item *pred = nullptr;
  for (Item *it = list; it; pred = it, it = it->next)
    if (it->object == object) {
      *predecessor = pred;
      *item = it;
      return true;
    }
  return false;
}

void Item::Detach(Item **list, Item *predecessor, Item *item) {
  if (predecessor)
    predecessor->next = item->next;
  else
    *list = item->next;
  item->next = nullptr;
}

RcPriorityTraversalData::~RcPriorityTraversalData() {
  for (Item *list : {m_active, m_deferred})
    while (list) {
      Item *next = list->next;
      if (list->kind == Item::kLeaf) Destroy(list);  // node items belong to the children's data
      list = next;
    }
  delete m_ownItem;
}

// Deferred listener.

void RcSpatialDeferredListener::LeafAdded(RcSpatialTraversable *node, RcLeaf *leaf) {
  RcPriorityTraversalData *data = node ? RcPriorityData(node) : nullptr;
  if (!leaf || !data) return;
  Item::Add(&data->m_deferred, new Item(Item::kLeaf, leaf));
  UpdateMaxParams(node, leaf->GetMax()[0] - leaf->GetMin()[0], leaf->GetMax()[1] - leaf->GetMin()[1],
                  leaf->GetMax()[2] - leaf->GetMin()[2], leaf->GetUserPriority());
}

void RcSpatialDeferredListener::LeafRemoved(RcSpatialTraversable *node, RcLeaf *leaf) {
  RcPriorityTraversalData *data = node ? RcPriorityData(node) : nullptr;
  if (!leaf || !data) return;
  Item **list = nullptr, *pred = nullptr, *item = nullptr;
  if (!FindSubItem(leaf, data, &list, &pred, &item)) return;
  // The cursors may rest on the item: step them past it, so that a
  // continuation frame of this frame number goes on with the next item and
  // never reads the destroyed one (nor draws a drawn leaf again).
  if (data->m_currentItem == item) data->m_currentItem = item->next;  // the parent's bound stays an upper bound
  if (data->m_previousItem == item) data->m_previousItem = pred;
  Item::Detach(list, pred, item);
  data->Destroy(item);  // a block item stays allocated, unlinked, until the data goes
  UpdateMaxParams(node, leaf->GetMax()[0] - leaf->GetMin()[0], leaf->GetMax()[1] - leaf->GetMin()[1],
                  leaf->GetMax()[2] - leaf->GetMin()[2], leaf->GetUserPriority());
}

void RcSpatialDeferredListener::LeafChanged(RcLeaf *leaf, uint32_t mask) {
  if (!(mask & kRcLeafUserPriority) || !leaf || !leaf->GetSpatialParent()) return;
  RcSpatialTraversable *node = leaf->GetSpatialParent();
  if (!RcPriorityData(node)) return;
  UpdateMaxParams(node, leaf->GetMax()[0] - leaf->GetMin()[0], leaf->GetMax()[1] - leaf->GetMin()[1],
                  leaf->GetMax()[2] - leaf->GetMin()[2], leaf->GetUserPriority());
}

void RcSpatialDeferredListener::UpdateMaxParams(RcSpatialTraversable *node, float ex, float ey, float ez, float priority) {
  for (; node; node = node->GetParent()) {
    RcPriorityTraversalData *data = RcPriorityData(node);
    if (!data) return;
    const float *h = data->m_halfExtents;
    if (h[0] - ex > 1e-5f && h[1] - ey > 1e-5f && h[2] - ez > 1e-5f && data->m_userPriority - priority > 1e-5f) return;
    float x = 0, y = 0, z = 0, p = 0;
    GetListMaxParams(data->m_active, &x, &y, &z, &p);
    GetListMaxParams(data->m_deferred, &x, &y, &z, &p);
    data->m_halfExtents[0] = x, data->m_halfExtents[1] = y, data->m_halfExtents[2] = z;
    data->m_userPriority = p;
  }
}

void RcSpatialDeferredListener::GetListMaxParams(const Item *list, float *x, float *y, float *z, float *priority) {
  for (const Item *it = list; it; it = it->next) {
    float c[4];
    if (it->kind == Item::kLeaf) {
      const RcLeaf *leaf = it->Leaf();
      for (int a = 0; a < 3; ++a) c[a] = leaf->GetMax()[a] - leaf->GetMin()[a];
      c[3] = leaf->GetUserPriority();
    } else {
      const RcPriorityTraversalData *child = RcPriorityData(it->Node());
      if (!child) continue;
      std::copy(child->m_halfExtents, child->m_halfExtents + 3, c);
      c[3] = child->m_userPriority;
    }
    *x = std::max(*x, c[0]), *y = std::max(*y, c[1]), *z = std::max(*z, c[2]);
    *priority = std::max(*priority, c[3]);
  }
}

bool RcSpatialDeferredListener::FindSubItem(const RcLeaf *leaf, RcPriorityTraversalData *data, Item ***list,
                                            Item **predecessor, Item **item) {
  if (Item::Find(leaf, data->m_deferred, predecessor, item)) {
    *list = &data->m_deferred;
    return true;
  }
  if (Item::Find(leaf, data->m_active, predecessor, item)) {
    *list = &data->m_active;
    return true;
  }
  return false;
}

// The traversal.

RcSpatialTraversalDefPrioritize::RcSpatialTraversalDefPrioritize(RcSpatialTraversable *start)
    : RcSpatialTraversalPrioritize(start) {}

RcSpatialTraversalDefPrioritize::~RcSpatialTraversalDefPrioritize() = default;

uint32_t RcSpatialTraversalDefPrioritize::GetData(int32_t kind) {
  if (kind == 3) return std::bit_cast<uint32_t>(m_threshold);
  return RcSpatialTraversalPrioritize::GetData(kind);
}

void RcSpatialTraversalDefPrioritize::SetData(int32_t kind, uint32_t value) {
  if (kind == 3)
    m_threshold = std::bit_cast<float>(value);
  else
    RcSpatialTraversalPrioritize::SetData(kind, value);
}

void RcSpatialTraversalDefPrioritize::Traverse(RcTraversalContext *context, RcSpatialTraversable *node) {
  if (!node) node = m_current;
  if (!node) return;
  BeginTraversal(context, node);
  // Data made once per build; a graph traversed without it is built now.
  if (m_firstTraversal || !m_stack || !RcPriorityData(node)) {
    double before = context->GetTimer()->GetMiliseconds();
    m_stack = std::make_unique<RcPriorityStackElement[]>(kStackSize);
    m_top = nullptr;
    TraverseCreateData(context, node, 0);
    SetPreprocessingTime(static_cast<int32_t>(context->GetTimer()->GetMiliseconds() - before));
    // One deferred listener per graph: a second would add every new leaf twice.
    RcSpatialGraph *graph = node->GetGraph();
    if (graph && std::none_of(graph->GetListeners().begin(), graph->GetListeners().end(), [](RcSpatialGraphListener *l) {
          return dynamic_cast<RcSpatialDeferredListener *>(l) != nullptr;
        }))
      graph->AddListener(new RcSpatialDeferredListener);
  } else {
    SetPreprocessingTime(0);
  }
  TraverseRec(context, node);
  EndTraversal(context, node);
}

void RcSpatialTraversalDefPrioritize::TraverseCreateData(RcTraversalContext *context, RcSpatialTraversable *node,
                                                         int depth) {
  if (!node->HasFlag(RcSpatialTraversable::kHasChildren) && node->NumLeafChildren() > kSplitAbove &&
      depth <= kDeepestSplit && node->GetGraph())
    node->GetGraph()->SubdivideNode(node);
  CreateTraversalData(node);
  for (size_t i = 0; RcSpatialTraversable *child = node->GetTraversableChild(i); ++i)
    TraverseCreateData(context, child, depth + 1);
  RcSpatialTraversable *parent = node->GetParent();
  RcPriorityTraversalData *pd = parent ? RcPriorityData(parent) : nullptr;
  if (!pd) return;
  const RcPriorityTraversalData *d = RcPriorityData(node);
  for (int a = 0; a < 3; ++a) pd->m_halfExtents[a] = std::max(pd->m_halfExtents[a], d->m_halfExtents[a]);
  pd->m_userPriority = std::max(pd->m_userPriority, d->m_userPriority);
}

bool RcSpatialTraversalDefPrioritize::CreateTraversalData(RcSpatialTraversable *node) {
  auto *data = new RcPriorityTraversalData;
  node->SetTraversalData(data);
  data->m_ownItem = new Item(Item::kNode, node);
  data->m_leafBlock.reserve(node->NumLeafChildren());  // never grows after: the items' addresses hold
  for (size_t i = 0; RcLeaf *leaf = node->GetLeafChild(i); ++i) {
    data->m_leafBlock.emplace_back(Item::kLeaf, leaf);
    Item::Add(&data->m_active, &data->m_leafBlock.back());
    for (int a = 0; a < 3; ++a)
      data->m_halfExtents[a] = std::max(data->m_halfExtents[a], (leaf->GetMax()[a] - leaf->GetMin()[a]) / 2);
    data->m_userPriority = std::max(data->m_userPriority, leaf->GetUserPriority());
  }
  if (RcSpatialTraversable *parent = node->GetParent())
    if (RcPriorityTraversalData *pd = RcPriorityData(parent)) Item::Add(&pd->m_active, data->m_ownItem);
  data->m_deferred = data->m_currentItem = data->m_previousItem = nullptr;
  return true;
}

// The items after current are kept in non-increasing priority, ties in the
// order a list scan would meet them: InitialiseSubNode sorts them (stably),
// a climb that swaps current with the next sinks the old current into
// place, and every other change only takes items away. So the first item
// with the largest priority after current is simply the next one, and no
// step of the walk scans a list.
void RcSpatialTraversalDefPrioritize::InitialiseSubNode(RcTraversalContext *context, RcPriorityTraversalData *data) {
  if (data->m_deferred) Item::JoinLists(&data->m_active, &data->m_deferred);
  m_sorted.clear();
  // Leaves lie anywhere in memory: ask for all of them before reading one.
  for (const Item *item = data->m_active; item; item = item->next)
    if (item->kind == Item::kLeaf) item->Leaf()->Prefetch();
  for (Item *item = data->m_active; item;) {
    Item *next = item->next;
    bool hidden = (item->kind == Item::kNode && !item->Node()->HasFlag(RcSpatialTraversable::kNotEmpty)) ||
                  CullSubNode(context, item) == RcFrustrum::kOutside;
    if (hidden) {
      Item::Add(&data->m_deferred, item);
    } else {
      item->priority = PrioritizeSubNode(context, item);
      m_sorted.push_back(item);
    }
    item = next;
  }
  std::stable_sort(m_sorted.begin(), m_sorted.end(), [](const Item *a, const Item *b) { return a->priority > b->priority; });
  data->m_active = nullptr;
  for (auto it = m_sorted.rbegin(); it != m_sorted.rend(); ++it) {
    (*it)->next = data->m_active;
    data->m_active = *it;
  }
  data->m_currentItem = data->m_active;
  data->m_previousItem = nullptr;
  data->m_ownItem->priority = data->m_active ? data->m_active->priority : 0;
}

int32_t RcSpatialTraversalDefPrioritize::CullSubNode(RcTraversalContext *context, Item *item) {
  bool leaf = item->kind == Item::kLeaf;
  RcSpatialTraversable *holder = leaf ? item->Leaf()->GetSpatialParent() : item->Node()->GetParent();
  int32_t state = holder ? holder->GetCullState() : RcFrustrum::kIntersecting;
  if (state == RcFrustrum::kIntersecting) {
    const float *min = leaf ? item->Leaf()->GetMin() : item->Node()->GetMin();
    const float *max = leaf ? item->Leaf()->GetMax() : item->Node()->GetMax();
    state = context->GetView()->GetFrustrum().ContainsAABB(min, max);
  }
  if (!leaf) item->Node()->SetCullState(state);
  return state;
}

double RcSpatialTraversalDefPrioritize::PrioritizeSubNode(RcTraversalContext *context, Item *item) {
  if (item->kind == Item::kLeaf) {
    const RcLeaf *leaf = item->Leaf();
    int32_t b = context->m_frameNumber - item->lastDrawn;
    double factor = (item->lastDrawn == 0 || b > kRecentFrames || b < 1) ? 1.0 : (1 - 0.25 * (b - 1)) + 1;
    return leaf->GetUserPriority() * EstimateScreenArea(leaf->GetCentre(), leaf->GetRadius()) * factor;
  }
  const RcSpatialTraversable *node = item->Node();
  const RcPriorityTraversalData *data = RcPriorityData(node);
  float min[3], max[3], centre[3], radius;
  PositionAABB(min, max, node->GetMin(), node->GetMax(), m_eye, data->m_halfExtents);
  ConvertAABBtoSphere(centre, &radius, min, max);
  return EstimateScreenArea(centre, radius) * data->m_userPriority;
}

Item *RcSpatialTraversalDefPrioritize::SetSecondSubItem(RcPriorityTraversalData *data) {
  // Already behind current: the items after it are in order (above).
  return data->m_currentItem ? data->m_currentItem->next : nullptr;
}

void RcSpatialTraversalDefPrioritize::PositionAABB(float *min, float *max, const float *nodeMin, const float *nodeMax,
                                                   const double *eye, const float *h) {
  for (int a = 0; a < 3; ++a) {
    float lo = static_cast<float>(eye[a]) - h[a], hi = static_cast<float>(eye[a]) + h[a], shift = 0;
    if (lo < nodeMin[a])
      shift = nodeMin[a] - lo;
    else if (hi > nodeMax[a])
      shift = nodeMax[a] - hi;
    min[a] = lo + shift;
    max[a] = hi + shift;
  }
}

void RcSpatialTraversalDefPrioritize::ConvertAABBtoSphere(float *centre, float *radius, const float *min,
                                                          const float *max) {
  float r2 = 0;
  for (int a = 0; a < 3; ++a) {
    centre[a] = (min[a] + max[a]) / 2;
    float h = (max[a] - min[a]) / 2;
    r2 += h * h;
  }
  *radius = std::sqrt(r2);
}

int RcSpatialTraversalDefPrioritize::VisibleSubItemsCount(const RcPriorityTraversalData *data) {
  int n = 0;
  for (const Item *it = data->m_active; it; it = it->next) ++n;
  return n;
}

void RcSpatialTraversalDefPrioritize::Pop(RcPriorityStackElement **top) const {
  if (*top > m_stack.get()) --*top;
}

void RcSpatialTraversalDefPrioritize::TraverseRec(RcTraversalContext *context, RcSpatialTraversable *node) {
  const int32_t frame = context->m_frameNumber;
  RcPrioritizationStopCondition *condition = GetStopCondition();
  if (m_frameType == kNewFrame || !m_top) {
    node->SetCullState(RcFrustrum::kIntersecting);
    m_top = m_stack.get();
    *m_top = {0, nullptr};
  }
  bool stop = false;
  while (node && !stop) {
    RcPriorityTraversalData *data = RcPriorityData(node);
    assert(data);  // every node reached has data made by the first traversal
    if (data->m_lastInitialisation != frame) {
      InitialiseSubNode(context, data);
      data->m_lastInitialisation = frame;
    }
    Item *item = data->m_currentItem;
    if (!item) {
      TraverseUpFinishing(&node, &m_top);
      continue;
    }
    if (m_top->priority > m_threshold * item->priority) {
      TraverseUpUpdating(&node, &m_top);
      continue;
    }
    if (item->kind == Item::kLeaf) {
      RcLeaf *leaf = item->Leaf();
      if (m_frameType == kNewFrame) item->lastDrawn = frame;
      if (RcGeometry *g = leaf->GetGeometry()) g->Render();
      if (condition) {
        condition->CountLeaf(context, leaf);
        stop = condition->StopProcessing();
      }
      SetSecondSubItem(data);
      data->m_previousItem = data->m_currentItem;
      data->m_currentItem = data->m_currentItem->next;
      if (Item *next = data->m_currentItem) {
        data->m_ownItem->priority = next->priority;
        if (next->kind == Item::kLeaf) next->Leaf()->Prefetch();  // likely the next drawn
      }
      if (stop)
        while (node) TraverseUpUpdating(&node, &m_top);
    } else {
      Item *second = SetSecondSubItem(data);
      if (second && second->priority > m_top->priority && m_top + 1 < m_stack.get() + kStackSize)
        *++m_top = {second->priority, node};
      node = item->Node();
    }
  }
  if (stop)
    context->PostRedrawRequest(context->IsInteractionPending()
                                   ? RcTraversalContext::kRedrawUnfinished
                                   : RcTraversalContext::RedrawType(RcTraversalContext::kRedrawUnfinished |
                                                                    RcTraversalContext::kRedrawDelayed));
}

void RcSpatialTraversalDefPrioritize::TraverseUpFinishing(RcSpatialTraversable **node, RcPriorityStackElement **top) {
  while (RcPriorityData(*node)->m_currentItem == nullptr) {
    *node = (*node)->GetParent();
    if (!*node) return;
    RcPriorityTraversalData *pd = RcPriorityData(*node);
    if (pd->m_currentItem) {  // the exhausted child's item
      pd->m_previousItem = pd->m_currentItem;
      pd->m_currentItem = pd->m_currentItem->next;
      if (pd->m_currentItem) pd->m_ownItem->priority = pd->m_currentItem->priority;
    }
    if ((*top)->node == *node) Pop(top);
  }
}

void RcSpatialTraversalDefPrioritize::TraverseUpUpdating(RcSpatialTraversable **node, RcPriorityStackElement **top) {
  for (;;) {
    *node = (*node)->GetParent();
    if (!*node) return;
    RcPriorityTraversalData *pd = RcPriorityData(*node);
    Item *current = pd->m_currentItem, *second = current ? current->next : nullptr;
    if (second && second->priority > current->priority) {
      if (pd->m_previousItem)
        pd->m_previousItem->next = second;
      else
        pd->m_active = second;
      // The old current goes in front of the first item it does not fall below.
      Item *at = second;
      while (at->next && at->next->priority > current->priority) at = at->next;
      current->next = at->next;
      at->next = current;
      pd->m_currentItem = current = second;
    }
    if (current) pd->m_ownItem->priority = current->priority;
    if ((*top)->node == *node) {
      Pop(top);
      return;
    }
  }
}
