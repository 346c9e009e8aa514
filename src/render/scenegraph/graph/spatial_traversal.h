// C++ only: the traversals of the spatial scene graph.
//
// A traversal walks a graph once per frame for a traversal context (the
// renderer's view of the frame). The culling traversal marks visible
// leaves; the prioritised one sorts the marked leaves by screen area x user
// priority and unmarks those past the frame's stop condition; the default
// prioritised one draws best-first from per-node item lists whose cursors
// survive between calls, so a continuation frame resumes where the last one
// stopped. The frame-time budget and the three stop conditions live here.
// One thread; nothing is locked. Self-contained.
#ifndef VELUM_RENDER_SCENEGRAPH_GRAPH_SPATIAL_TRAVERSAL_H
#define VELUM_RENDER_SCENEGRAPH_GRAPH_SPATIAL_TRAVERSAL_H

#include <cstdint>
#include <memory>
#include <vector>

#include "render/scenegraph/graph/scene_object.h"
#include "render/scenegraph/graph/scene_view.h"
#include "render/scenegraph/graph/spatial_graph.h"

class RcTraversalContext : public RcObject {
 public:
  enum RedrawType : uint32_t { kRedrawUnfinished = 4, kRedrawDelayed = 8 };

  RcTraversalContext();
  ~RcTraversalContext() override;
  virtual void PostRedrawRequest(RedrawType type);  // a bit set of RedrawType values
  virtual bool IsInteractionPending();

  void SetView(RcView *view);
  RcView *GetView() const { return m_view; }
  const float *GetViewDirection() const { return m_viewDirection; }
  void ResetStats() { m_statistics[0] = m_statistics[1] = m_statistics[2] = 0; }
  RcTimer *GetTimer() const { return m_timer.get(); }
  void SetTimer(std::unique_ptr<RcTimer> timer) { m_timer = std::move(timer); }

  int32_t m_statistics[3] = {0, 0, 0};  // [2]: leaves in the graph
  int32_t m_frameNumber = 0;
  double m_lastFrameDuration = 0;
  double m_frameStart = 0;

 private:
  RcView *m_view = nullptr;
  float m_viewDirection[3] = {0, 0, 0};
  std::unique_ptr<RcTimer> m_timer;
};

// 0 success with the context, 3 when it could not be allocated.
RcTraversalContext *RiTraversalContextCreate(RcStatusType *status);

class RcSpatialTraversal : public RcObject {
 public:
  enum FrameType : int32_t { kNewFrame = 0, kContinuationFrame = 2 };

  ~RcSpatialTraversal() override = 0;
  virtual void Traverse(RcTraversalContext *context, RcSpatialTraversable *node) = 0;
  virtual uint32_t GetData(int32_t kind) = 0;
  virtual void SetData(int32_t kind, uint32_t value) = 0;
  virtual void SetCurrentNode(RcSpatialTraversable *node) { m_current = node; }
  virtual FrameType GetFrameType() { return m_frameType; }
  virtual void SetFrameType(FrameType type) { m_frameType = type; }
  RcSpatialTraversable *GetCurrentNode() const { return m_current; }

 protected:
  FrameType m_frameType = kNewFrame;
  RcSpatialTraversable *m_current = nullptr;
};

class RcSpatialTraversalCull : public RcSpatialTraversal {
 public:
  explicit RcSpatialTraversalCull(RcSpatialTraversable *start) : m_start(start) { m_current = start; }
  ~RcSpatialTraversalCull() override;
  void Traverse(RcTraversalContext *context, RcSpatialTraversable *node) override;
  uint32_t GetData(int32_t) override { return 0; }
  void SetData(int32_t, uint32_t) override {}

 private:
  RcSpatialTraversable *m_start;
  bool m_inside = false;
};

class RcPrioritizationStopCondition : public RcObject {
 public:
  ~RcPrioritizationStopCondition() override;
  virtual void BeginTraversal() = 0;
  virtual void CountLeaf(RcTraversalContext *context, RcLeaf *leaf) = 0;
  virtual bool StopProcessing() = 0;
};

class RcPriorStopCndPrimitives : public RcPrioritizationStopCondition {
 public:
  void BeginTraversal() override { m_count = 0; }
  void CountLeaf(RcTraversalContext *, RcLeaf *) override { ++m_count; }
  bool StopProcessing() override { return m_count >= m_limit; }
  int32_t m_limit = 20;
  int32_t m_count = 0;
};

class RcPriorStopCndInteraction : public RcPrioritizationStopCondition {
 public:
  void BeginTraversal() override { m_count = 0; }
  void CountLeaf(RcTraversalContext *, RcLeaf *) override { ++m_count; }
  bool StopProcessing() override;
  RcTraversalContext *m_context = nullptr;
  int32_t m_interval = 1;
  int32_t m_count = 0;
};

class RcPriorStopCndTime : public RcPrioritizationStopCondition {
 public:
  void BeginTraversal() override;
  void CountLeaf(RcTraversalContext *context, RcLeaf *leaf) override;
  bool StopProcessing() override { return m_stop; }
  int32_t m_count = 0;
  int32_t m_expected = 0;
  int32_t m_achieved = 0;
  int32_t m_firstLate = -1;
  int32_t m_target = 0;
  int32_t m_minimum = 0;
  int32_t m_maximum = 0;
  int32_t m_preprocessing = 0;
  bool m_stop = false;
};

// Visible leaves of a frame, sorted best first; the storage is reused.
class RcPrioritizedLeavesBuffer {
 public:
  void Add(RcLeaf *leaf);
  void Clear() { m_used = 0; }
  void Sort();
  void MarkForRender(RcTraversalContext *context, RcPrioritizationStopCondition *condition);
  size_t Used() const { return m_used; }
  RcLeaf *At(size_t i) const { return m_leaves[i]; }

 private:
  std::vector<RcLeaf *> m_leaves;
  size_t m_used = 0;
};

class RcSpatialTraversalPrioritize : public RcSpatialTraversal {
 public:
  enum StopKind : int32_t { kStopPrimitives = 1, kStopTime = 2 };

  explicit RcSpatialTraversalPrioritize(RcSpatialTraversable *start);
  ~RcSpatialTraversalPrioritize() override;
  void Traverse(RcTraversalContext *context, RcSpatialTraversable *node) override;
  uint32_t GetData(int32_t kind) override;
  void SetData(int32_t kind, uint32_t value) override;

  virtual void ProcessLeaf(RcTraversalContext *context, RcLeaf *leaf);
  virtual void CalculateLeafPriority(RcTraversalContext *context, RcLeaf *leaf);
  virtual double EstimateScreenArea(const float *centre, float radius);
  virtual void BeginTraversal(RcTraversalContext *context, RcSpatialTraversable *node);
  virtual void EndTraversal(RcTraversalContext *context, RcSpatialTraversable *node);

  void SetupStopCondition();
  void CreateStopCondition();
  RcPrioritizationStopCondition *GetStopCondition();
  void SetStopKind(int32_t kind);  // recreates the stop condition
  int32_t GetStopKind() const { return m_stopKind; }
  void SetPreprocessingTime(int32_t ms);

  void SetTargetFPS(uint32_t rate);
  void InitBudgetSettings();
  static void CalcExtremeDuration(int32_t ms, int32_t *minimum, int32_t *maximum);
  void SetFrameDuration(double ms);
  void AddSample(double duration, int32_t triangles, int32_t primitives);
  void UpdatePrimitivesBudget();
  void UpdateTrianglesBudget();
  static float CalcExponentFromInfluence(float influence);

  void SetFirstTraversal(bool first) { m_firstTraversal = first; }
  bool IsFirstTraversal() const { return m_firstTraversal; }
  int32_t GetTargetDuration() const { return m_targetDuration; }
  int32_t GetMinimumDuration() const { return m_minimumDuration; }
  int32_t GetMaximumDuration() const { return m_maximumDuration; }
  int32_t GetPrimitiveBudget() const { return m_primitiveBudget; }
  void SetPrimitiveBudget(int32_t n) { m_primitiveBudget = n; }
  int32_t GetTriangleBudget() const { return m_triangleBudget; }
  void SetTriangleBudget(int32_t n) { m_triangleBudget = n; }
  double GetAverageDuration() const { return m_averageDuration; }
  int32_t GetAverageTriangles() const { return m_averageTriangles; }
  int32_t GetAveragePrimitives() const { return m_averagePrimitives; }
  double GetExponent() const { return m_exponent; }
  double GetPriorityTime() const { return m_priorityTime; }
  const RcPrioritizedLeavesBuffer &GetLeavesBuffer() const { return *m_buffer; }
  RcPriorStopCndInteraction *GetInteractionCondition() const { return m_interaction.get(); }

 protected:
  void TraverseRec(RcTraversalContext *context, RcSpatialTraversable *node);

  std::unique_ptr<RcPrioritizedLeavesBuffer> m_buffer;
  float m_perspectiveScale = 1;
  int32_t m_orthographic = 0;
  double m_eye[3] = {0, 0, 0};
  std::unique_ptr<RcPrioritizationStopCondition> m_stopCondition;
  std::unique_ptr<RcPriorStopCndInteraction> m_interaction;
  float m_influence = 0.5f;
  double m_exponent = 1.0;
  bool m_firstTraversal = true;
  float m_targetRate = 25;
  int32_t m_targetDuration = 0;
  int32_t m_minimumDuration = 0;
  int32_t m_maximumDuration = 0;
  int32_t m_triangleBudget = 0;
  int32_t m_primitiveBudget = 0;
  double m_averageDuration = 0;
  int32_t m_averageTriangles = 0;
  int32_t m_averagePrimitives = 0;
  bool m_samplesValid = false;
  double m_durations[3] = {0, 0, 0};
  int32_t m_triangles[3] = {0, 0, 0};
  int32_t m_primitives[3] = {0, 0, 0};
  int m_durationIndex = 0, m_triangleIndex = 0, m_primitiveIndex = 0;
  double m_priorityTime = 0;
  int32_t m_stopKind = kStopTime;
};

// One entry of a node's item lists: a child node (kind 1) or a leaf (2).
struct RcSpatialTraversableSubItem {
  enum Kind : int32_t { kNode = 1, kLeaf = 2 };
  int32_t kind;
  void *object;
  double priority = 0;
  RcSpatialTraversableSubItem *next = nullptr;
  int32_t lastDrawn = 0;  // leaves: frame last drawn in a new frame; 0 never

  RcSpatialTraversableSubItem(int32_t k, void *o) : kind(k), object(o) {}
  RcSpatialTraversable *Node() const { return static_cast<RcSpatialTraversable *>(object); }
  RcLeaf *Leaf() const { return static_cast<RcLeaf *>(object); }

  static void Add(RcSpatialTraversableSubItem **list, RcSpatialTraversableSubItem *item);
  static void JoinLists(RcSpatialTraversableSubItem **first, RcSpatialTraversableSubItem **second);
  static bool Find(const void *object, RcSpatialTraversableSubItem *list, RcSpatialTraversableSubItem **predecessor,
                   RcSpatialTraversableSubItem **item);
  static void Detach(RcSpatialTraversableSubItem **list, RcSpatialTraversableSubItem *predecessor,
                     RcSpatialTraversableSubItem *item);
};

class RcPriorityTraversalData : public RcTraversalData {
 public:
  RcPriorityTraversalData() = default;
  ~RcPriorityTraversalData() override;  // the own item and the leaf items
  RcPriorityTraversalData(const RcPriorityTraversalData &) = delete;
  RcPriorityTraversalData &operator=(const RcPriorityTraversalData &) = delete;

  RcSpatialTraversableSubItem *m_active = nullptr;
  RcSpatialTraversableSubItem *m_deferred = nullptr;
  RcSpatialTraversableSubItem *m_currentItem = nullptr;
  RcSpatialTraversableSubItem *m_previousItem = nullptr;
  RcSpatialTraversableSubItem *m_ownItem = nullptr;
  float m_halfExtents[3] = {0, 0, 0};
  float m_userPriority = 1.0f;
  int32_t m_lastInitialisation = -1;
  // The leaf items made with the data sit in one block, in list order, so
  // that the walk's scans of a node's list stay in a few cache lines; items
  // of leaves added later are allocated one by one.
  std::vector<RcSpatialTraversableSubItem> m_leafBlock;
  bool InBlock(const RcSpatialTraversableSubItem *item) const {
    return !m_leafBlock.empty() && item >= m_leafBlock.data() && item < m_leafBlock.data() + m_leafBlock.size();
  }
  void Destroy(RcSpatialTraversableSubItem *item) {
    if (!InBlock(item)) delete item;
  }
};

// Keeps the default traversal's node data in step with leaves added,
// removed or re-prioritised between frames.
class RcSpatialDeferredListener : public RcSpatialGraphListener {
 public:
  void TraversableCreated(RcSpatialTraversable *) override {}
  void TraversableAdded(RcSpatialTraversable *, RcSpatialTraversable *) override {}
  void LeafRemoved(RcSpatialTraversable *node, RcLeaf *leaf) override;
  void LeafAdded(RcSpatialTraversable *node, RcLeaf *leaf) override;
  void LeafChanged(RcLeaf *leaf, uint32_t mask) override;

  static void UpdateMaxParams(RcSpatialTraversable *node, float ex, float ey, float ez, float priority);
  static void GetListMaxParams(const RcSpatialTraversableSubItem *list, float *x, float *y, float *z, float *priority);
  static bool FindSubItem(const RcLeaf *leaf, RcPriorityTraversalData *data, RcSpatialTraversableSubItem ***list,
                          RcSpatialTraversableSubItem **predecessor, RcSpatialTraversableSubItem **item);
};

struct RcPriorityStackElement {
  double priority;
  RcSpatialTraversable *node;
};

class RcSpatialTraversalDefPrioritize : public RcSpatialTraversalPrioritize {
 public:
  static constexpr int kStackSize = 13;

  explicit RcSpatialTraversalDefPrioritize(RcSpatialTraversable *start);
  ~RcSpatialTraversalDefPrioritize() override;
  void Traverse(RcTraversalContext *context, RcSpatialTraversable *node) override;
  uint32_t GetData(int32_t kind) override;
  void SetData(int32_t kind, uint32_t value) override;

  void TraverseCreateData(RcTraversalContext *context, RcSpatialTraversable *node, int depth);
  bool CreateTraversalData(RcSpatialTraversable *node);
  void InitialiseSubNode(RcTraversalContext *context, RcPriorityTraversalData *data);
  int32_t CullSubNode(RcTraversalContext *context, RcSpatialTraversableSubItem *item);
  double PrioritizeSubNode(RcTraversalContext *context, RcSpatialTraversableSubItem *item);
  static RcSpatialTraversableSubItem *SetSecondSubItem(RcPriorityTraversalData *data);  // lists as the walk keeps them
  static void PositionAABB(float *min, float *max, const float *nodeMin, const float *nodeMax, const double *eye,
                           const float *halfExtents);
  static void ConvertAABBtoSphere(float *centre, float *radius, const float *min, const float *max);
  static int VisibleSubItemsCount(const RcPriorityTraversalData *data);
  void TraverseRec(RcTraversalContext *context, RcSpatialTraversable *node);
  void TraverseUpFinishing(RcSpatialTraversable **node, RcPriorityStackElement **top);
  void TraverseUpUpdating(RcSpatialTraversable **node, RcPriorityStackElement **top);
  void DebugDump(RcSpatialTraversable *, int) {}
  float GetThreshold() const { return m_threshold; }

 private:
  void Pop(RcPriorityStackElement **top) const;

  float m_threshold = 1.1f;
  std::vector<RcSpatialTraversableSubItem *> m_sorted;  // InitialiseSubNode's scratch, kept between calls
  std::unique_ptr<RcPriorityStackElement[]> m_stack;
  RcPriorityStackElement *m_top = nullptr;
};

// The node's data of the default traversal, or null.
inline RcPriorityTraversalData *RcPriorityData(const RcSpatialTraversable *node) {
  return static_cast<RcPriorityTraversalData *>(node->GetTraversalData());
}

#endif
