/*
** The room frame for plug-ins: from the session's bounds and the view's up
** vector, the axis closest to up (every tie for the largest component goes
** to z), the ceiling along it and the extents across it, in engine units
** and, times the unit scale, in metres. Computed once, on first use.
*/
#include <cmath>

#include "ki/control.h"
#include "ki/geometry_ids.h"
#include "velum/vl_lists.h"
#include "velum/vl_session.h"
#include "vl/internal/vl_text.h"

namespace velum {

PluginUtil::PluginUtil(Session *session, SessionView *view) noexcept
    : mSession(session), mView(view), mInitialised(0), mBoundsSize{}, mBoundsSizeInMetres{}, mBoundsCentre{},
      mUpAxis{}, mAxis(2), mCeilingHeight(0), mCeilingHeightInMetres(0), mCeilingMax(0), mCeilingMaxInMetres(0),
      mCeilingMin(0), mCeilingMinInMetres(0), mMaxDim(0), mMaxWidthDepthDim(0), mMaxDimInMetres(0),
      mMaxWidthDepthDimInMetres(0), mCameraFrom{} {}

PluginUtil::~PluginUtil() = default;

int PluginUtil::IsUnicode() const noexcept { return vl_text::IsWide() ? 1 : 0; }

// The accessors call this first, so the numbers exist before they are read. Because the result is
// kept, later changes to the session's bounds, the view or the unit scale do not show in this
// object.
void PluginUtil::Initialise() noexcept {
  if (mInitialised) return;
  // The box holds minimum and maximum in turn for each axis: x in b[0] and b[1], y in b[2] and
  // b[3], z in b[4] and b[5]. Without a session the zeros stand and the sizes come out as 0.
  float b[6] = {0, 0, 0, 0, 0, 0};
  if (mSession) mSession->GetBounds(b, 1);
  KtData cell{};
  // If the scale cannot be read it is taken as 1, and the metre values then equal the engine
  // units.
  const float scale = KiControlGet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &cell) == 0 ? cell.value.f32 : 1.0f;
  // With y running from -1 to 3 and a scale of 0.01, the size is 4, the centre 1 and the size in
  // metres 0.04.
  for (int k = 0; k < 3; ++k) {
    mBoundsSize[k] = b[2 * k + 1] - b[2 * k];
    mBoundsCentre[k] = (b[2 * k + 1] + b[2 * k]) * 0.5f;
    mBoundsSizeInMetres[k] = mBoundsSize[k] * scale;
  }
  // Without a view, up is the z axis. The north and front vectors are fetched only because the
  // call delivers all three.
  float up[3] = {0, 0, 1}, north[3], front[3];
  if (mView) mView->GetOrientationInfo(up, north, front);
  const float ax = std::fabs(up[0]), ay = std::fabs(up[1]), az = std::fabs(up[2]);
  // The comparisons are strict, which is what sends ties to z. An up of (0.1, -0.9, 0.2) gives
  // axis 1, and mUpAxis then becomes (0, -1, 0).
  mAxis = ax > ay && ax > az ? 0 : ay > ax && ay > az ? 1 : 2;
  mUpAxis[0] = mUpAxis[1] = mUpAxis[2] = 0;
  mUpAxis[mAxis] = up[mAxis] > 0 ? 1.0f : -1.0f;
  mCeilingHeight = mBoundsSize[mAxis];
  // Maximum and minimum are the box's coordinates along the axis, so they do not swap when up
  // points in the negative direction.
  mCeilingMax = b[2 * mAxis + 1];
  mCeilingMin = b[2 * mAxis];
  // Adding 1 and 2 modulo 3 names the two other axes: for axis 1 they are 2 and 0.
  const float across1 = mBoundsSize[(mAxis + 1) % 3], across2 = mBoundsSize[(mAxis + 2) % 3];
  mMaxWidthDepthDim = across1 > across2 ? across1 : across2;
  // With sizes 5, 4, 3 and axis 2, the larger extent across is 5, the ceiling height 3 and the
  // largest of all 5.
  mMaxDim = mMaxWidthDepthDim > mCeilingHeight ? mMaxWidthDepthDim : mCeilingHeight;
  mCeilingHeightInMetres = mCeilingHeight * scale;
  mCeilingMaxInMetres = mCeilingMax * scale;
  mCeilingMinInMetres = mCeilingMin * scale;
  mMaxWidthDepthDimInMetres = mMaxWidthDepthDim * scale;
  mMaxDimInMetres = mMaxDim * scale;
  // Set last, once the fields above hold their values.
  mInitialised = 1;
}

namespace {
void copy3(float *out, const float *in) noexcept {
  if (out)
    for (int k = 0; k < 3; ++k) out[k] = in[k];
}
}  // namespace

// The comma operator finishes Initialise before the copy reads the array; a null out is skipped by
// copy3. The accessors below follow the same order.
void PluginUtil::BoundsSize(float *out) noexcept { Initialise(), copy3(out, mBoundsSize); }
void PluginUtil::BoundsSizeInMetres(float *out) noexcept { Initialise(), copy3(out, mBoundsSizeInMetres); }
void PluginUtil::BoundsCentre(float *out) noexcept { Initialise(), copy3(out, mBoundsCentre); }
void PluginUtil::CameraFrom(float *out) noexcept { Initialise(), copy3(out, mCameraFrom); }
int PluginUtil::Axis() noexcept { return Initialise(), mAxis; }
float PluginUtil::CeilingHeight() noexcept { return Initialise(), mCeilingHeight; }
float PluginUtil::CeilingHeightInMetres() noexcept { return Initialise(), mCeilingHeightInMetres; }
float PluginUtil::CeilingMax() noexcept { return Initialise(), mCeilingMax; }
float PluginUtil::CeilingMaxInMetres() noexcept { return Initialise(), mCeilingMaxInMetres; }
float PluginUtil::CeilingMin() noexcept { return Initialise(), mCeilingMin; }
float PluginUtil::CeilingMinInMetres() noexcept { return Initialise(), mCeilingMinInMetres; }
float PluginUtil::MaxDim() noexcept { return Initialise(), mMaxDim; }
float PluginUtil::MaxDimInMetres() noexcept { return Initialise(), mMaxDimInMetres; }
float PluginUtil::MaxWidthDepthDim() noexcept { return Initialise(), mMaxWidthDepthDim; }
float PluginUtil::MaxWidthDepthDimInMetres() noexcept { return Initialise(), mMaxWidthDepthDimInMetres; }

}  // namespace velum
