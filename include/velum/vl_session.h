// C++ only. The least of the session and the session view that the
// layer's base calls: a session's bounds, its manifest and its export, a
// view's orientation vectors, and the process-wide active view. Both are
// entity wrappers (the five entity slots first); the rest of their
// operations joins them later.
#ifndef VELUM_VL_SESSION_H
#define VELUM_VL_SESSION_H

#include "velum/vl_base.h"

namespace velum {

class ExportHelper;
class Manifest;

class VL_API Session : public Entity {
 public:
  explicit Session(_KtEntity *entity) noexcept : Entity(entity), mManifest(nullptr) {}
  ~Session() override;
  // The model's bounds (x min, x max, y min, y max, z min, z max), recomputed as needed.
  KtStatus GetBounds(float bounds[6], int recompute) noexcept;
  // VL_FAIL without an entity; else the helper's export of this session.
  KtStatus ExportSession(ExportHelper &helper) noexcept;
  // The session's manifest, made on first use; null without memory.
  Manifest *GetManifest() noexcept;

 protected:
  Manifest *mManifest;
};

class VL_API SessionView : public Entity {
 public:
  explicit SessionView(_KtEntity *entity) noexcept;
  ~SessionView() override;
  // Copies the up, north and front-face vectors; 0.
  KtStatus GetOrientationInfo(float *up, float *north, float *frontFace) const noexcept;
  // The active view of the process, or null.
  static SessionView *GetActiveSessionView() noexcept { return mActiveSessionView; }

 protected:
  float mUp[3], mNorth[3], mFrontFace[3];
  static SessionView *mActiveSessionView;
};

}  // namespace velum

#endif
