/*
** The plug-in light hooks of a shading point (see light_points.h); both
** are defined to do nothing and answer 0.
*/
#include "kishader/lights/light_points.h"
#include "ki/status.h"

KtStatus kv_si_plug_in_light_point_begin(KtShadingModuleContext *) noexcept { return KI_STATUS_OK; }

KtStatus kv_si_plug_in_light_point_end(KtShadingModuleContext *) noexcept { return KI_STATUS_OK; }
