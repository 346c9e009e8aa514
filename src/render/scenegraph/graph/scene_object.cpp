// The root classes of the scene graph: debug text, leaf geometry bounds and
// the frame timer. Called from the OpenGL thread only.
#include "render/scenegraph/graph/scene_object.h"

#include <algorithm>
#include <cstdio>

// Provides debug printing to standard output, the stored box and cone of a leaf's geometry, and a
// steady-clock timer whose readings are 0 until Initialise has run.
void RcObject::DebugPrint(const char *text) { DebugPrintStatic(text); }
RcObject::~RcObject() = default;
void RcObject::DebugPrintStatic(const char *text) { std::fputs(text, stdout); }

RcGeometry::~RcGeometry() = default;

void RcGeometry::SetBounds(const float *min, const float *max) {
  std::copy(min, min + 3, m_min);
  std::copy(max, max + 3, m_max);
}

void RcGeometry::GetBounds(float *min, float *max) const {
  std::copy(m_min, m_min + 3, min);
  std::copy(m_max, m_max + 3, max);
}

void RcGeometry::ResetBounds() {
  std::fill(m_min, m_min + 3, 0.0f);
  std::fill(m_max, m_max + 3, 0.0f);
}

// Widens the stored box and never shrinks it. After ResetBounds that box is the single point at
// the origin, which the grown box then still covers.
void RcGeometry::GrowBounds(const float *min, const float *max) {
  for (int a = 0; a < 3; ++a) {
    m_min[a] = std::min(m_min[a], min[a]);
    m_max[a] = std::max(m_max[a], max[a]);
  }
}

void RcGeometry::SetCone(const float *cone) { std::copy(cone, cone + 4, m_cone); }

RcTimer::~RcTimer() = default;

bool RcMCTimer::Initialise() {
  m_start = std::chrono::steady_clock::now();
  m_started = true;
  return true;
}

// Counts from the clock's own epoch, so only the difference of two readings has a meaning.
double RcMCTimer::GetMiliseconds() {
  if (!m_started) return 0;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Counts from the latest Initialise; calling that again restarts the measurement.
double RcMCTimer::GetMilisecondsFromStart() {
  if (!m_started) return 0;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
}
