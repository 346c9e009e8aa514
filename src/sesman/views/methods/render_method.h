/*
** How a session view renders: a render method names the renderer's
** execute id with the interface shader made for it from the engine's
** controls, or a render-style entity whose interface shader is borrowed,
** and the execute id of a movie. The view keeps three (standard, active,
** automatic) and copies of the last one used. C++ only; included by the
** session-view and radiosity files.
*/
#ifndef KV_SN_RENDER_METHOD_H
#define KV_SN_RENDER_METHOD_H

#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/handles.h"
#include "ki/status.h"
#include "ki/types.h"

struct KtRenderMethod {
  KtNat32 execute;  // renderer's execute id; 0: none assigned
  KtShader shader;  // owned when made for the execute id; borrowed from the style
  KtEntity style;   // the render-style entity (or a reference to one), or null
  KtNat32 movie;    // execute id of a panorama movie; 0: none
};

// Capabilities the method itself answers (beside its interface shader's).
constexpr KtNat32 KV_SN_METHOD_CAN_OUTPUT = 220;       // the output renderer
constexpr KtNat32 KV_SN_METHOD_CAN_MOVIE = 219;        // has a movie execute id
constexpr KtNat32 KV_SN_METHOD_ONLY_EXECUTES = 0x1000002u;

KI_BEGIN_DECLS
// All four words zero; 0.
KI_API KtStatus kv_sn_render_method_initialise(KtRenderMethod *method) KI_NOEXCEPT;
// The execute id with its interface shader and arguments from the controls; 0x8000000 for the id held.
KI_API KtStatus kv_sn_render_method_assign_execute(KtRenderMethod *method, KtNat32 execute) KI_NOEXCEPT;
KI_API KtStatus kv_sn_render_method_assign_style(KtRenderMethod *method, KtEntity style) KI_NOEXCEPT;
// The style entity the method stands for, or null.
KI_API KtEntity kv_sn_render_method_get_style(const KtRenderMethod *method) KI_NOEXCEPT;
// 0 when the method can render now (a style's shader is fetched here); else a failure.
KI_API KtStatus kv_sn_render_method_update(KtRenderMethod *method) KI_NOEXCEPT;
KI_API KtInt32 kv_sn_render_method_has_capability(KtRenderMethod *method, KtNat32 capability) KI_NOEXCEPT;
// 1 when the method's interface shader (reset first) has style flags in mask, else 0.
KI_API KtInt32 kv_sn_render_method_style_has_flags(KtRenderMethod *method, KtNat32 mask) KI_NOEXCEPT;
// 1 when a and b would render differently, else 0.
KI_API KtInt32 kv_sn_render_method_changed(const KtRenderMethod *a, const KtRenderMethod *b) KI_NOEXCEPT;
// Releases what the method holds; the style entity is destroyed only when asked.
KI_API KtStatus kv_sn_render_method_terminate(KtRenderMethod *method, KtBoolean destroy_style) KI_NOEXCEPT;
KI_API KtStatus kv_sn_render_method_store_method(KtRenderMethod *from, KtRenderMethod *to) KI_NOEXCEPT;
KI_API KtStatus kv_sn_render_method_restore_method(KtRenderMethod *to, KtRenderMethod *from) KI_NOEXCEPT;
// to is rebuilt from from: an execute id again, or a copied style when asked (else empty).
KI_API KtStatus kv_sn_render_method_copy(KtRenderMethod *to, const KtRenderMethod *from, KtBoolean copy_style) KI_NOEXCEPT;
// The legacy object-stream form: the execute id as a type-3 word, or the
// style mark followed by the style entity.
KI_API KtStatus kv_sn_render_method_save(const KtRenderMethod *method, struct _KtStream *stream) KI_NOEXCEPT;
KI_API KtStatus kv_sn_render_method_restore(KtRenderMethod *method, struct _KtStream *stream) KI_NOEXCEPT;
// Interface arguments from the engine's controls: the photorealistic ones
// (the oversampling only without capability 218), the incremental
// renderer's, and the real-time ones (with or without the material part).
KI_API KtStatus sn_interface_set_photoreal_args_from_controls(KtShader shader) KI_NOEXCEPT;
KI_API KtStatus sn_interface_set_IIR_args_from_controls(KtShader shader) KI_NOEXCEPT;
KI_API KtStatus sn_interface_set_real_time_args_from_controls(KtShader shader, KtBoolean material_part) KI_NOEXCEPT;
KI_END_DECLS

#endif
