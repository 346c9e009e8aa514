/* C++ only.
** The views module's functions that modules beside its library (the
** faceter's view snapshot, the shader kit's view frame) fetch by call-back
** number, each function's
** type paired with its number, so that those modules neither link to the
** views module nor depend on its library. A null fetch means the views
** module is absent.
*/
#ifndef KI_VIEW_CALLS_H
#define KI_VIEW_CALLS_H

#include "ki/control.h"
#include "ki/view.h"
#include "ki/view_ids.h"

namespace kv_view_call {

using Get = KvCall<decltype(&KiViewGet), KI_CALL_BACK_VIEW_GET>;
using Evaluate = KvCall<decltype(&KiViewEvaluate), KI_CALL_BACK_VIEW_EVALUATE>;
using ParamGet = KvCall<decltype(&KiViewParamGet), KI_CALL_BACK_VIEW_PARAM_GET>;
using GetParameter = KvCall<decltype(&KiViewGetParameter), KI_CALL_BACK_VIEW_GET_PARAMETER>;
using GetResolution = KvCall<decltype(&KiViewGetResolution), KI_CALL_BACK_VIEW_GET_RESOLUTION>;
using ClassifyScreenPoints = KvCall<decltype(&KiViewClassifyScreenPoints), KI_CALL_BACK_VIEW_CLASSIFY_SCREEN_POINTS>;
using ProjectScreenToImage =
    KvCall<decltype(&KiViewProjectScreenToImage), KI_CALL_BACK_VIEW_PROJECT_SCREEN_TO_IMAGE>;

constexpr KtEnum kPerspective = KI_VIEW_PROJECTION_PERSPECTIVE;

}  // namespace kv_view_call

#endif
