/*
** The least of the session and the session view: bounds through the
** session's model-bounds variable, the manifest made on first use, the
** export through the helper, and a view's orientation (z up, y north,
** -y the front face until the view says otherwise).
*/
#include <cstring>

#include "ki/session.h"
#include "ki/sesman_session_ids.h"
#include "ki/types.h"
#include "velum/vl_export.h"
#include "velum/vl_lists.h"
#include "velum/vl_session.h"

namespace velum {

SessionView *SessionView::mActiveSessionView = nullptr;

Session::~Session() { delete mManifest; }

KtStatus Session::GetBounds(float bounds[6], int) noexcept {
  if (!mEntity || !bounds) return VL_INVALID;
  KtData cell{};
  const KtStatus status = KiEntityGetVariable(mEntity, KI_SESSION_VAR_MODEL_BOUNDS, &cell);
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

}  // namespace velum
