/*
** Drop scenery: the catcher quads under the session's model and the
** soft sky shadow pre-rendered into them.
*/
#include <tuple>

#include "velum/vl_scenery.h"
#include "velum/vl_session.h"

namespace velum {

DropScenery *SessionView::CreateDropScenery(int dropSkyShadow, unsigned shadowQuality, unsigned resolutionQuality,
                                            float contrast, float baseScale, int catchSpotLights,
                                            int createNextPhotoRender, int renderInSeparateThread) noexcept {
  if (renderInSeparateThread) RenderCancel();
  if (createNextPhotoRender) {
    DeferredScenery &d = mDeferredScenery;
    std::tie(d.dropSkyShadow, d.shadowQuality, d.resolutionQuality, d.contrast, d.baseScale, d.catchSpotLights,
             d.withNextPhotoRender) =
        std::tie(dropSkyShadow, shadowQuality, resolutionQuality, contrast, baseScale, catchSpotLights,
                 createNextPhotoRender);
    return nullptr;
  }
  return nullptr;  // the immediate build lands with the catchers
}

}  // namespace velum
