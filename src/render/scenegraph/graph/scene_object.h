// C++ only: the root classes of the real-time scene graph.
//
// RcObject is the base of every scene-graph class; listeners, leaves and
// traversal data are destroyed through base pointers, so its destructor is
// virtual. RcGeometry is what a leaf draws; RcTimer/RcMCTimer give the
// millisecond readings that budget a frame. Used by the OpenGL thread only:
// nothing here is locked. Self-contained; included by the traversable module.
#ifndef VELUM_RENDER_SCENEGRAPH_GRAPH_SCENE_OBJECT_H
#define VELUM_RENDER_SCENEGRAPH_GRAPH_SCENE_OBJECT_H

#include <chrono>

class RcObject {
 public:
  RcObject() = default;
  RcObject(const RcObject &) = default;
  RcObject &operator=(const RcObject &) = default;
  virtual void DebugPrint(const char *text);
  virtual ~RcObject();
  static void DebugPrintStatic(const char *text);
};

// The drawable geometry of a leaf: a box, a cone record and Render().
class RcGeometry : public RcObject {
 public:
  RcGeometry() = default;
  ~RcGeometry() override;
  virtual void Render() = 0;

  void SetBounds(const float *min, const float *max);
  void GetBounds(float *min, float *max) const;
  void ResetBounds();
  void GrowBounds(const float *min, const float *max);
  void SetCone(const float *cone);
  const float *GetCone() const { return m_cone; }

 private:
  float m_min[3] = {0, 0, 0};
  float m_max[3] = {0, 0, 0};
  float m_cone[4] = {0, 0, 0, 0};
};

class RcTimer {
 public:
  virtual ~RcTimer();
  virtual bool Initialise() { return false; }
  virtual bool Terminate() { return false; }
  virtual double GetMiliseconds() = 0;
  virtual double GetMilisecondsFromStart() = 0;
};

// Wall time of the frame on the monotonic clock, in milliseconds. Processor
// time would count every thread's work and wrap its 32-bit tick count.
class RcMCTimer : public RcTimer {
 public:
  bool Initialise() override;
  double GetMiliseconds() override;
  double GetMilisecondsFromStart() override;
  bool IsStarted() const { return m_started; }

 private:
  bool m_started = false;
  std::chrono::steady_clock::time_point m_start{};
};

#endif
