// C++ only. The least of the session and the session view that the
// layer's base calls: a session's bounds, its manifest and its export, a
// view's orientation vectors, and the process-wide active view. Both are
// entity wrappers (the five entity slots first); the rest of their
// operations joins them later.
#ifndef VELUM_VL_SESSION_H
#define VELUM_VL_SESSION_H

#include "velum/vl_base.h"

namespace velum {

class Background;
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
  static void SetActiveSessionView(SessionView *view) noexcept { mActiveSessionView = view; }
  // Asks the layer's running render to stop and joins it; 0.
  static KtStatus RenderCancel() noexcept;
  // A new three-dimensional image background on a copy of the background's
  // entity (the caller owns it); null for null, no entity or a failed copy.
  static Background *GetImage3DBackground(Background *background) noexcept;

 protected:
  float mUp[3], mNorth[3], mFrontFace[3];
  static SessionView *mActiveSessionView;
};

class VL_API SessionViewImpl : public SessionView {
 public:
  using SessionView::SessionView;
  ~SessionViewImpl() override;
  void SetAlternateRenderMode(int mode) noexcept { mAlternateRenderMode = mode; }
  int GetAlternateRenderMode() const noexcept { return mAlternateRenderMode; }

 private:
  int mAlternateRenderMode = 0;
};

// Places the background's fixed hemisphere below the session's model along
// `up` (a unit vector): centre at the bottom of the bounds along up, lowered
// by 1 % of the largest extent, size 6 x that extent (times the background's
// own size and the unit scale for the three-dimensional image kind).
// VL_INVALID without a session, background or bounds; else SetAsFixed's status.
VL_API KtStatus setUpHemiBackplates(Session *session, const float up[3], Background *background) noexcept;

}  // namespace velum

#endif
