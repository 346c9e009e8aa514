// The about panel's texts and the scrolling timer's rule.
#include "hostplugin/core/about_model.h"

#include <cmath>

namespace fastglow {

AboutModel::AboutModel(std::string shortVersion, std::string build, std::string copyright, std::string credits)
    : mVersion("Version " + shortVersion + " (build " + build + ")"), mCopyright(std::move(copyright)),
      mScroll(std::string(kLeadingBreaks, '\n') + credits + std::string(kTrailingBreaks, '\n')) {}

void AboutModel::StartScrolling() noexcept {
  if (mScrolling) return;
  mScrolling = true;
  mTicks = 0;
}

void AboutModel::StopScrolling() noexcept {
  mScrolling = false;
  mTicks = 0;
}

float AboutModel::Tick(const Geometry &geometry) noexcept {
  float amount = -1;
  if (mTicks > 0) {
    const float limit = std::trunc(geometry.textHeight - geometry.visibleHeight);
    if (geometry.visibleTop < limit) {
      amount = geometry.visibleTop + 1;  // one point a tick
    } else {
      mTicks = 0;  // back to the top
      amount = 0;
    }
  }
  ++mTicks;
  return amount;
}

bool AboutModel::Dismiss() noexcept {
  StopScrolling();
  return true;
}

}  // namespace fastglow
