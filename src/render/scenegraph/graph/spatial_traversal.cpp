// The traversal context, the culling traversal and the prioritised
// traversal with its frame-time budget and screen-area estimate. One
// traversal per graph, driven once per frame from the OpenGL thread.
#include "render/scenegraph/graph/spatial_traversal.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <new>
#include <numbers>

RcTraversalContext::RcTraversalContext() : m_timer(std::make_unique<RcMCTimer>()) { m_timer->Initialise(); }
RcTraversalContext::~RcTraversalContext() = default;
void RcTraversalContext::PostRedrawRequest(RcTraversalContext::RedrawType) {}
bool RcTraversalContext::IsInteractionPending() { return false; }

void RcTraversalContext::SetView(RcView *view) {
  m_view = view;
  if (!view) return;
  double eye[3], target[3];
  view->GetViewData(eye, target, nullptr, nullptr);
  for (int a = 0; a < 3; ++a) m_viewDirection[a] = static_cast<float>(target[a] - eye[a]);
}

RcTraversalContext *RiTraversalContextCreate(RcStatusType *status) {
  RcTraversalContext *context = nullptr;
  try {
    context = new RcTraversalContext;
  } catch (const std::bad_alloc &) {
  }
  if (status) status->code = context ? kRcStatusSuccess : kRcStatusNoMemory;
  return context;
}

RcSpatialTraversal::~RcSpatialTraversal() = default;
RcSpatialTraversalCull::~RcSpatialTraversalCull() = default;

void RcSpatialTraversalCull::Traverse(RcTraversalContext *context, RcSpatialTraversable *node) {
  if (!node) {
    node = m_start;
    m_inside = false;
  }
  if (!node) return;
  const RcFrustrum &frustrum = context->GetView()->GetFrustrum();
  bool setHere = false;
  if (m_inside) {
    node->SetCullState(RcFrustrum::kInside);
  } else {
    int32_t state = frustrum.ContainsAABB(node->GetMin(), node->GetMax());
    node->SetCullState(state);
    if (state == RcFrustrum::kOutside) return;
    if (state == RcFrustrum::kInside) m_inside = setHere = true;
  }
  if (node->HasFlag(RcSpatialTraversable::kHasLeaves))
    for (size_t i = 0; RcLeaf *leaf = node->GetLeafChild(i); ++i)
      if (m_inside || frustrum.ContainsAABB(leaf->GetMin(), leaf->GetMax()) != RcFrustrum::kOutside)
        leaf->SetVisibleFrame(context->m_frameNumber);
  for (size_t i = 0; RcSpatialTraversable *child = node->GetTraversableChild(i); ++i)
    if (child->HasFlag(RcSpatialTraversable::kNotEmpty)) Traverse(context, child);
  if (setHere) m_inside = false;
}

RcPrioritizationStopCondition::~RcPrioritizationStopCondition() = default;

bool RcPriorStopCndInteraction::StopProcessing() {
  if (m_interval <= 0 || m_count % m_interval != 0) return false;
  return m_context && m_context->IsInteractionPending();
}

void RcPriorStopCndTime::BeginTraversal() {
  m_stop = false;
  m_count = 0;
  m_achieved = m_expected;
  m_firstLate = -1;
}

void RcPriorStopCndTime::CountLeaf(RcTraversalContext *context, RcLeaf *) {
  double t = context->GetTimer()->GetMiliseconds() - (context->m_frameStart + m_preprocessing);
  ++m_count;
  if (m_firstLate < 0 && t > m_target) m_firstLate = m_count;
  if (m_count < m_expected && t >= m_maximum) {
    m_stop = true;
    m_achieved = m_firstLate >= 0 ? m_firstLate : m_count;  // never a negative count for the next frame
  } else if (m_count > m_expected && t >= m_target) {
    m_stop = true;
    m_achieved = m_count;
  } else if (m_count == m_expected && t >= m_minimum && t <= m_maximum) {
    m_stop = true;
  }
}

void RcPrioritizedLeavesBuffer::Add(RcLeaf *leaf) {
  if (m_leaves.size() > m_used)
    m_leaves[m_used] = leaf;
  else
    m_leaves.push_back(leaf);
  ++m_used;
}

void RcPrioritizedLeavesBuffer::Sort() {
  std::sort(m_leaves.begin(), m_leaves.begin() + static_cast<std::ptrdiff_t>(m_used),
            [](const RcLeaf *a, const RcLeaf *b) { return a->GetPriority() > b->GetPriority(); });
}

void RcPrioritizedLeavesBuffer::MarkForRender(RcTraversalContext *context, RcPrioritizationStopCondition *condition) {
  bool stopped = false;
  for (size_t i = 0; i < m_used; ++i) {
    RcLeaf *leaf = m_leaves[i];
    if (!stopped && condition && condition->StopProcessing()) stopped = true;
    if (stopped)
      leaf->SetVisibleFrame(0);
    else if (condition)
      condition->CountLeaf(context, leaf);
  }
}

RcSpatialTraversalPrioritize::RcSpatialTraversalPrioritize(RcSpatialTraversable *start)
    : m_buffer(std::make_unique<RcPrioritizedLeavesBuffer>()),
      m_interaction(std::make_unique<RcPriorStopCndInteraction>()) {
  m_current = start;
  InitBudgetSettings();
  CreateStopCondition();
  m_exponent = CalcExponentFromInfluence(m_influence);
}

RcSpatialTraversalPrioritize::~RcSpatialTraversalPrioritize() = default;

void RcSpatialTraversalPrioritize::Traverse(RcTraversalContext *context, RcSpatialTraversable *node) {
  BeginTraversal(context, node);
  m_priorityTime = 0;
  m_buffer->Clear();
  if (RcSpatialTraversable *start = node ? node : m_current) TraverseRec(context, start);
  m_buffer->Sort();
  m_buffer->MarkForRender(context, m_stopCondition.get());
  EndTraversal(context, node);
}

void RcSpatialTraversalPrioritize::TraverseRec(RcTraversalContext *context, RcSpatialTraversable *node) {
  if (node->GetCullState() == RcFrustrum::kOutside) return;
  if (node->HasFlag(RcSpatialTraversable::kHasLeaves))
    for (size_t i = 0; RcLeaf *leaf = node->GetLeafChild(i); ++i)
      if (leaf->GetVisibleFrame() == context->m_frameNumber) ProcessLeaf(context, leaf);
  for (size_t i = 0; RcSpatialTraversable *child = node->GetTraversableChild(i); ++i)
    if (child->HasFlag(RcSpatialTraversable::kNotEmpty)) TraverseRec(context, child);
}

void RcSpatialTraversalPrioritize::ProcessLeaf(RcTraversalContext *context, RcLeaf *leaf) {
  CalculateLeafPriority(context, leaf);
  m_buffer->Add(leaf);
}

void RcSpatialTraversalPrioritize::CalculateLeafPriority(RcTraversalContext *context, RcLeaf *leaf) {
  double before = context->GetTimer()->GetMiliseconds();
  leaf->SetPriority(static_cast<float>(leaf->GetUserPriority() * EstimateScreenArea(leaf->GetCentre(), leaf->GetRadius())));
  m_priorityTime += context->GetTimer()->GetMiliseconds() - before;
}

double RcSpatialTraversalPrioritize::EstimateScreenArea(const float *centre, float radius) {
  double a = std::numbers::pi * double(radius) * radius;
  if (m_orthographic) return a;
  double d2 = 0;
  for (int i = 0; i < 3; ++i) d2 += (m_eye[i] - centre[i]) * (m_eye[i] - centre[i]);
  if (d2 > 1e-5) return m_perspectiveScale * a / (m_exponent == 1 ? d2 : std::pow(d2, m_exponent));
  return m_perspectiveScale * a / 1e-5;
}

void RcSpatialTraversalPrioritize::BeginTraversal(RcTraversalContext *context, RcSpatialTraversable *) {
  RcView *view = context->GetView();
  assert(view);  // the owner sets the frame's view before traversing
  m_orthographic = view->GetProjectionType();
  if (!m_orthographic) {
    double fov = 0;
    view->GetViewData(m_eye, nullptr, nullptr, &fov);
    double f = 1 / std::tan(0.5 * fov * std::numbers::pi / 180);
    m_perspectiveScale = static_cast<float>(f * f);
  }
  if (m_firstTraversal) {
    m_primitiveBudget = context->m_statistics[2] / 20;
  } else if (m_frameType == kNewFrame) {
    SetFrameDuration(context->m_lastFrameDuration);
    UpdatePrimitivesBudget();
  }
  SetupStopCondition();
  m_interaction->m_context = context;
  m_interaction->m_interval = std::max(1, m_primitiveBudget / 4);
  m_interaction->BeginTraversal();
}

void RcSpatialTraversalPrioritize::EndTraversal(RcTraversalContext *, RcSpatialTraversable *) {
  m_firstTraversal = false;
}

void RcSpatialTraversalPrioritize::CreateStopCondition() {
  if (m_stopKind == kStopPrimitives) {
    m_stopCondition = std::make_unique<RcPriorStopCndPrimitives>();
  } else if (m_stopKind == kStopTime) {
    m_stopCondition = std::make_unique<RcPriorStopCndTime>();
  } else {
    m_stopCondition.reset();
  }
}

void RcSpatialTraversalPrioritize::SetStopKind(int32_t kind) {
  m_stopKind = kind;
  CreateStopCondition();
}

void RcSpatialTraversalPrioritize::SetupStopCondition() {
  if (!m_stopCondition) return;
  if (m_stopKind == kStopPrimitives) {
    static_cast<RcPriorStopCndPrimitives *>(m_stopCondition.get())->m_limit = m_primitiveBudget;
  } else if (m_stopKind == kStopTime) {
    auto *time = static_cast<RcPriorStopCndTime *>(m_stopCondition.get());
    time->m_expected = m_firstTraversal ? m_primitiveBudget : time->m_achieved;
    time->m_target = m_targetDuration;
    time->m_minimum = m_minimumDuration;
    time->m_maximum = m_maximumDuration;
    time->m_preprocessing = 0;
  }
  m_stopCondition->BeginTraversal();
}

RcPrioritizationStopCondition *RcSpatialTraversalPrioritize::GetStopCondition() {
  if (m_frameType != kNewFrame) return m_interaction.get();
  return m_stopCondition.get();
}

void RcSpatialTraversalPrioritize::SetPreprocessingTime(int32_t ms) {
  if (m_stopKind == kStopTime && m_stopCondition) static_cast<RcPriorStopCndTime *>(m_stopCondition.get())->m_preprocessing = ms;
}

void RcSpatialTraversalPrioritize::SetTargetFPS(uint32_t rate) {
  m_targetRate = static_cast<float>(rate);
  InitBudgetSettings();
}

void RcSpatialTraversalPrioritize::InitBudgetSettings() {
  m_samplesValid = false;
  m_durationIndex = m_triangleIndex = m_primitiveIndex = 0;
  m_averageDuration = 0;
  m_averageTriangles = m_averagePrimitives = 0;
  if (m_targetRate > 0) {
    m_targetDuration = static_cast<int32_t>(1000 / m_targetRate);
    CalcExtremeDuration(m_targetDuration, &m_minimumDuration, &m_maximumDuration);
  } else {
    m_targetDuration = m_minimumDuration = m_maximumDuration = 0;
  }
}

void RcSpatialTraversalPrioritize::CalcExtremeDuration(int32_t ms, int32_t *minimum, int32_t *maximum) {
  *minimum = static_cast<int32_t>(static_cast<float>(ms) * 0.9f);
  *maximum = static_cast<int32_t>(static_cast<float>(ms) * 1.2f);
}

void RcSpatialTraversalPrioritize::SetFrameDuration(double ms) {
  m_averageDuration = ms;
  m_samplesValid = true;
}

namespace {

template <typename T> T RingPut(T *ring, int *index, T value, bool fill) {
  if (fill)
    ring[0] = ring[1] = ring[2] = value;
  else
    ring[*index] = value;
  *index = (*index + 1) % 3;
  return static_cast<T>((ring[0] + ring[1] + ring[2]) / 3);
}

}  // namespace

void RcSpatialTraversalPrioritize::AddSample(double duration, int32_t triangles, int32_t primitives) {
  bool fill = !m_samplesValid;
  m_averageDuration = RingPut(m_durations, &m_durationIndex, duration, fill);
  m_averageTriangles = RingPut(m_triangles, &m_triangleIndex, triangles, fill);
  m_averagePrimitives = RingPut(m_primitives, &m_primitiveIndex, primitives, fill);
  m_samplesValid = true;
}

namespace {

// Frames far shorter than the target grow the budget each frame: the
// product is formed in floating point and the result held to int32.
int32_t ScaleBudget(int32_t budget, int32_t target, double average) {
  const double scaled = static_cast<double>(static_cast<float>(double(budget) * target)) / average;
  return scaled >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(scaled);
}

}  // namespace

void RcSpatialTraversalPrioritize::UpdatePrimitivesBudget() {
  if (!m_samplesValid) return;
  if (!(m_averageDuration > 0)) m_averageDuration = 1.0;
  m_primitiveBudget = std::max(1, m_primitiveBudget);
  if (m_averageDuration < m_minimumDuration || m_averageDuration > m_maximumDuration)
    m_primitiveBudget = ScaleBudget(m_primitiveBudget, m_targetDuration, m_averageDuration);
}

void RcSpatialTraversalPrioritize::UpdateTrianglesBudget() {
  if (!m_samplesValid) return;
  if (!(m_averageDuration > 0)) m_averageDuration = 1.0;
  m_averageTriangles = std::max(1, m_averageTriangles);
  m_triangleBudget = std::max(1, m_triangleBudget);
  m_primitiveBudget = std::max(1, m_primitiveBudget);
  if (m_averageDuration < m_minimumDuration) {
    if (m_averageTriangles >= m_triangleBudget)
      m_triangleBudget = ScaleBudget(m_triangleBudget, m_targetDuration, m_averageDuration);
    if (m_averagePrimitives >= m_primitiveBudget)
      m_primitiveBudget = ScaleBudget(m_primitiveBudget, m_targetDuration, m_averageDuration);
  } else if (m_averageDuration > m_maximumDuration) {
    m_triangleBudget = ScaleBudget(m_triangleBudget, m_targetDuration, m_averageDuration);
    m_primitiveBudget = ScaleBudget(m_primitiveBudget, m_targetDuration, m_averageDuration);
  }
}

float RcSpatialTraversalPrioritize::CalcExponentFromInfluence(float x) {
  if (x >= 0.5f) return std::clamp(16 * (2 * (x - 0.5f)), 1.0f, 16.0f);
  return std::clamp(2 * x, 0.0625f, 1.0f);
}

uint32_t RcSpatialTraversalPrioritize::GetData(int32_t kind) {
  switch (kind) {
    case 0: return m_targetRate > 0 ? static_cast<uint32_t>(m_targetRate) : 0;
    case 1: return static_cast<uint32_t>(GetFrameType());
    case 2: return std::bit_cast<uint32_t>(m_influence);
    default: return 0;
  }
}

void RcSpatialTraversalPrioritize::SetData(int32_t kind, uint32_t value) {
  switch (kind) {
    case 0: SetTargetFPS(value); break;
    case 1:
      if (static_cast<int32_t>(value) != GetFrameType()) SetFrameType(static_cast<RcSpatialTraversal::FrameType>(value));
      break;
    case 2:
      m_influence = std::bit_cast<float>(value);
      m_exponent = CalcExponentFromInfluence(m_influence);
      break;
    default: break;
  }
}
