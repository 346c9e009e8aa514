/*
** How a session view renders: a render method names the renderer's
** execute id, or an interface shader that a render style entity holds,
** and the execute id of a movie. The view keeps three (standard, active,
** automatic) and copies of the last one used. C++ only; included by the
** session-view files.
*/
#ifndef KV_SN_RENDER_METHOD_H
#define KV_SN_RENDER_METHOD_H

#include "ki/entity_core.h"
#include "ki/status.h"
#include "ki/types.h"

struct KtRenderMethod {
  KtNat32 execute;  // renderer's execute id; 0: none assigned
  void *shader;     // interface shader of the style, or null
  KtEntity style;   // the render-style entity, or null
  KtNat32 movie;    // execute id of a movie render; 0: none
};

// An empty method.
KtStatus kv_sn_render_method_init(KtRenderMethod *method) noexcept;
// Releases what the method holds; the style entity is destroyed only when asked.
KtStatus kv_sn_render_method_term(KtRenderMethod *method, bool destroy_style) noexcept;
// target takes source's words; with copy_style the style entity is copied, else target has none.
KtStatus kv_sn_render_method_copy(KtRenderMethod *target, const KtRenderMethod *source, bool copy_style) noexcept;
// 0 when the method can render now: it names a renderer or an interface
// shader (the indirections name neither); else KI_STATUS_BAD_ARGUMENT.
KtStatus kv_sn_render_method_update(const KtRenderMethod *method) noexcept;

#endif
