/*
** What a shading point asks of the lights: the end of the point's lights
** (every active light group's accumulators cleared), and the plug-in
** light hooks around the reflectance step, which do nothing (inline, so a
** sample pays nothing for them). The end is the light groups' own.
** Included by the module's pipeline, execution and filter files.
*/
#ifndef KV_SI_LIGHT_POINTS_H
#define KV_SI_LIGHT_POINTS_H

#include "kishader/lights/light_state.h"
#include "ki/status.h"

// Ends (and so clears) the point's lights.
inline KtStatus kv_si_end_point_lights(KtShadingModuleContext *context) noexcept {
  return kv_si_shading_terminate_lights(context);
}

inline KtStatus kv_si_plug_in_light_point_begin(KtShadingModuleContext *) noexcept { return KI_STATUS_OK; }
inline KtStatus kv_si_plug_in_light_point_end(KtShadingModuleContext *) noexcept { return KI_STATUS_OK; }

#endif
