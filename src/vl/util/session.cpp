/*
** The least of the session and the session view: bounds through the
** session's model-bounds variable, the manifest made on first use, the
** export through the helper, and a view's orientation (z up, y north,
** -y the front face until the view says otherwise).
*/
#include <algorithm>
#include <cstring>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/geometry_ids.h"
#include "ki/session.h"
#include "ki/sesman_session_ids.h"
#include "ki/types.h"
#include "velum/vl_background.h"
#include "velum/vl_export.h"
#include "velum/vl_lists.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_session.h"

namespace velum {

// Answers for a session from its entity and places a background under its model. GetBounds reads
// six floats, a minimum and a maximum per axis, which setUpHemiBackplates turns into a position
// and a size. The manifest is made by GetManifest and deleted with its session; the static
// active-view pointer is cleared when that view is destroyed.
SessionView *SessionView::mActiveSessionView = nullptr;

Session::~Session() { delete mManifest; }

KtStatus Session::GetBounds(float bounds[6], int) noexcept {
  if (!mEntity || !bounds) return VL_INVALID;
  KtData cell{};
  const KtStatus status = KiEntityGetVariable(mEntity, KI_SESSION_VAR_MODEL_BOUNDS, &cell);
  // The caller's array is written only on VL_OK; after a failed read it keeps what it held.
  if (status == VL_OK) std::memcpy(bounds, cell.value.bytes, 6 * sizeof(float));
  return status;
}

KtStatus Session::ExportSession(ExportHelper &helper) noexcept {
  if (!mEntity) return VL_FAIL;
  helper.SetSession(this);
  return helper.DoExport();
}

Manifest *Session::GetManifest() noexcept {
  if (!mManifest) mManifest = new Manifest(this);
  return mManifest;
}

SessionView::SessionView(_KtEntity *entity) noexcept
    : Entity(entity), mUp{0, 0, 1}, mNorth{0, 1, 0}, mFrontFace{0, -1, 0} {}

SessionView::~SessionView() {
  if (mActiveSessionView == this) mActiveSessionView = nullptr;
}

KtStatus SessionView::GetOrientationInfo(float *up, float *north, float *frontFace) const noexcept {
  if (up) std::memcpy(up, mUp, sizeof mUp);
  if (north) std::memcpy(north, mNorth, sizeof mNorth);
  if (frontFace) std::memcpy(frontFace, mFrontFace, sizeof mFrontFace);
  return VL_OK;
}

SessionViewImpl::~SessionViewImpl() = default;

KtStatus SessionView::RenderCancel() noexcept { return RenderHelper::RenderCancel(); }

Background *SessionView::GetImage3DBackground(Background *background) noexcept {
  if (!background || !background->GetEntity()) return nullptr;
  // The new background wraps a copy, so it does not share the entity held by the one passed in.
  _KtEntity *copy = KiEntityCopy(background->GetEntity(), nullptr);
  if (!copy) return nullptr;
  Background *made = new Image3DBackgroundImpl(copy);
  if (!made) KiEntityDestroy(copy);
  return made;
}

KtStatus setUpHemiBackplates(Session *session, const float up[3], Background *background) noexcept {
  if (!session || !up || !background) return VL_INVALID;
  float b[6];
  const KtStatus read = session->GetBounds(b, 1);
  if (read != VL_OK) return read;
  const float d[3] = {b[1] - b[0], b[3] - b[2], b[5] - b[4]};
  const float c[3] = {0.5f * (b[0] + b[1]), 0.5f * (b[2] + b[3]), 0.5f * (b[4] + b[5])};
  const float m = std::max({d[0], d[1], d[2]});
  float f = 1.0f;
  if (background->GetType() == 1) {
    int hemisphere = 0;
    float centre[3], size = 1.0f, horizon = 0.5f;
    background->GetFixedData(&hemisphere, centre, &size, &horizon);
    KtData scale{};
    // For type 1 the size is multiplied by the background's present size and the engine's length
    // scale, or 1 when that control cannot be read; other types keep f = 1.
    f = size * (KiControlGet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &scale) == VL_OK ? scale.value.f32 : 1.0f);
  }
  float p[3];
  // Half the extent along up reaches the bottom of the box, and 1% of the largest extent goes just
  // below it. Bounds 0..10, 0..4, 0..6 with up (0, 0, 1) give c = (5, 2, 3), m = 10 and p = (5, 2,
  // -0.1); with f = 1 the size passed is 60.
  for (int i = 0; i < 3; ++i) p[i] = c[i] - 0.5f * d[i] * up[i] - 0.01f * m * up[i];
  return background->SetAsFixed(1, p, 6.0f * m * f);
}

}  // namespace velum
