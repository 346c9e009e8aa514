/*
** What a shading point asks of the lights: the end of the point's lights
** (every active light group's accumulators cleared), and the plug-in
** light hooks around the reflectance step, which do nothing. The end is
** defined with the light groups and declared weak here once, so the
** pipeline stands whether or not they are linked in.
** Included by the module's pipeline, execution and filter files.
*/
#ifndef KV_SI_LIGHT_POINTS_H
#define KV_SI_LIGHT_POINTS_H

#include "kishader/shading_private.h"
#include "ki/status.h"

KtStatus kv_si_shading_terminate_lights(KtShadingModuleContext *context) noexcept __attribute__((weak));

// Ends (and so clears) the point's lights; 0 without light groups.
inline KtStatus kv_si_end_point_lights(KtShadingModuleContext *context) noexcept {
  return kv_si_shading_terminate_lights ? kv_si_shading_terminate_lights(context) : KI_STATUS_OK;
}

KtStatus kv_si_plug_in_light_point_begin(KtShadingModuleContext *context) noexcept;
KtStatus kv_si_plug_in_light_point_end(KtShadingModuleContext *context) noexcept;

#endif
