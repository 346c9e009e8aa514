/*
** The renderer's call-backs: the API functions other modules fetch by id
** (a row whose function is not built yet answers a null cell, and its
** caller does without) and the replaceable hooks of the render loop.
** Only the hooks are settable; a set of any other id reports 1277, a get
** of an id the module does not hand out 1278, both with the status
** KI_STATUS_BAD_ARGUMENT. A hook set to null gets its default back: the
** next image calls every hook unchecked.
**
** The polygon-offset and annotation pairs stay unhanded: the session
** views call the offset disable without its kind and the annotation set
** without its append flag.
**
** The drawer and invalidator of one primitive (0x6F000C, 0x6F000D) and
** the tone-list set-up (0x6F0025) are settable too: the traversable
** module's tests draw through stand-ins of their own.
*/
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/opengl_cgfx.h"
#include "ki/opengl_programs.h"
#include "opengl/core/materials/gl_material.h"
#include "system/kit/cells.h"
#include "system/kit/function_table.h"

namespace {

// Shorthand for the rows whose id is known but whose function is not handed out. It is undefined
// right after the table, so the one-letter name cannot disturb later code.
#define U(id, name) KV_CALL_BACK_UNBUILT(id, name)
// The functions that can be fetched but not replaced. A set looks only in kSlots, so an id listed
// here alone is refused there. An id should stand in just one of the two tables: kv_gl_call_back
// asks kSlots first, and a second row here would not be consulted by its check.
const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_INITIALISE, KiOpenGLInitialise),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_TERMINATE, KiOpenGLTerminate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_RENDER, KiOpenGLRender),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_VIEW_SET, KiOpenGLViewSet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_BACKGROUND_SET, KiOpenGLBackgroundSet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_LIGHT_LIST_SET, KiOpenGLLightListSet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_LIST_INVALIDATE, KiOpenGLPrimitiveListInvalidate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_LIGHT_SET, KiOpenGLLightSet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_SHADER_INVALIDATE, KiOpenGLShaderInvalidate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_TONE_LIST_SET, KiOpenGLToneListSet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_TONE_LIST_INVALIDATE, KiOpenGLToneListInvalidate),
    U(KI_CALL_BACK_OPENGL_OFFSET_ENABLE, KiOpenGLPolygonOffsetEnable),
    U(KI_CALL_BACK_OPENGL_OFFSET_DISABLE, KiOpenGLPolygonOffsetDisable),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_VIEW_GET, KiOpenGLViewGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_SHADOW_MAP_CREATE, KiOpenGLShadowMapCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_LIGHT_LIST_SHADOW_MAP_CREATE, KiOpenGLLightListShadowMapCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_SHADOW_MAP_AVAILABLE, KiOpenGLShadowMapIsAvailable),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_SHADOW_MAP_VALID, KiOpenGLShadowMapIsValid),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_MATERIAL_INVALIDATE, KiOpenGLMaterialInvalidate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_LIGHT_GROUP_INVALIDATE, KiOpenGLLightGroupInvalidate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_LIGHT_GROUP_REFERENCE_INVALIDATE, KiOpenGLLightGroupReferenceInvalidate),
    U(KI_CALL_BACK_OPENGL_SET_ANNOTATION, KiOpenGLSetAnnotationFunction),
    U(KI_CALL_BACK_OPENGL_REMOVE_ANNOTATION, KiOpenGLRemoveAnnotationFunction),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_PROC_REN_CONTEXT_QUERY, KiOpenGLProcRenContextQuery),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_PROC_REN_CONTEXT_SET, KiOpenGLProcRenContextSet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_MATERIAL_REP_INVALIDATE, KiOpenGLMaterialRepInvalidate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_GENERAL_INVALIDATE, KiOpenGLGeneralInvalidate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_QUERY, KiOpenGLQuery),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_REFLECTOR_LIST_SET, KiOpenGLReflectorListSet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_REFLECTOR_LIST_GET, KiOpenGLReflectorListGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_CLIP_PLANE_SET, KiOpenGLClipPlaneSet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_CLIP_PLANE_GET, KiOpenGLClipPlaneGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_LINE_STIPPLE_SET, KiOpenGLLineStippleSet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_LINE_STIPPLE_GET, KiOpenGLLineStippleGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_RENDER_HIDDEN_LINE, KiOpenGLRenderHiddenLine),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_INVALIDATE, KiOpenGLInvalidate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_DECAL_INVALIDATE, KiOpenGLDecalInvalidate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_DECAL_REP_INVALIDATE, KiOpenGLDecalRepInvalidate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_MATERIAL_GET, KiOpenGLMaterialGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_MATERIAL_SET, KiOpenGLMaterialSet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_SET_CALL_BACK, KiOpenGLSetCallBack),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_BIND_CGFX_LIGHT, KiOpenGLBindCgFXLight),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_PROC_REN_CONTEXT_GET_COLOUR, KiOpenGLProcRenContextGetColour),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_PROC_REN_CONTEXT_GET_PASS, KiOpenGLProcRenContextGetPass),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_PROC_REN_EVAL_LIGHTING_ELEMENTS, KiOpenGLProcRenEvalLightingElements),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_PROC_REN_EVAL_LIGHTING, KiOpenGLProcRenEvalLighting),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_PROC_REN_EVAL_COLOUR, KiOpenGLProcRenEvalColour),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_PROC_REN_EVAL_TEX_COORDS, KiOpenGLProcRenEvalTexCoords),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_SET_TEX_COORDS, KiOpenGLSetTexCoords),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_EVALUATE_TEX_COORDS, KiOpenGLEvaluateTexCoords),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_PROCEDURAL_CLASS_SET_CALLBACK, KiOpenGLProceduralClassSetCallback),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_PROCEDURAL_CLASS_DESTROY, KiOpenGLProceduralClassDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_PROCEDURAL_CLASS_CREATE, KiOpenGLProceduralClassCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_PRIMITIVE_SET_PROCEDURAL_CLASS, KiOpenGLPrimitiveSetProceduralClass),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_SET_DRAW_BUFFER, KiOpenGLSetDrawBuffer),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_GET_DRAW_BUFFER, KiOpenGLGetDrawBuffer),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENGL_EXPORT_MATERIAL_TO_RENDER_MONKEY, KvExportMaterialToRenderMonkey),
};
#undef U

using G = KtGLModule;
// The replaceable hooks, each row tying an id to the member of the module record that holds the
// pointer. A new hook that the render loop calls unchecked needs a case in default_of as well, or
// setting it to null would leave it null. The shadow clipping hook is marked set-only, so a get of
// it is refused although a set works. The three CgFX ids map to elements 0 to 2 of one array.
const KvSlotRow kSlots[] = {
    KV_SLOT(KI_CALL_BACK_OPENGL_IMAGE_BEGIN, G, image_begin),
    KV_SLOT(KI_CALL_BACK_OPENGL_IMAGE_END, G, image_end),
    KV_SLOT(KI_CALL_BACK_OPENGL_LIST_RENDER, G, list_render),
    KV_SLOT(KI_CALL_BACK_OPENGL_PASS_COUNT, G, pass_count),
    KV_SLOT(KI_CALL_BACK_OPENGL_PASS_BEGIN, G, pass_begin),
    KV_SLOT(KI_CALL_BACK_OPENGL_PASS_END, G, pass_end),
    KV_SLOT(KI_CALL_BACK_OPENGL_TEXTURE_IMAGE_GENERATE, G, texture_image_generate),
    KV_SLOT_FLAGS(KI_CALL_BACK_OPENGL_SHADOW_CLIPPING, G, shadow_clipping, KV_SLOT_SET_ONLY),
    KV_SLOT(KI_CALL_BACK_OPENGL_CGFX_HOOK_1, G, cgfx_hooks[0]),
    KV_SLOT(KI_CALL_BACK_OPENGL_CGFX_HOOK_2, G, cgfx_hooks[1]),
    KV_SLOT(KI_CALL_BACK_OPENGL_CGFX_HOOK_3, G, cgfx_hooks[2]),
    KV_SLOT(KI_CALL_BACK_OPENGL_PRIMITIVE_RENDER, G, draw),
    KV_SLOT(KI_CALL_BACK_OPENGL_PRIMITIVE_INVALIDATE, G, invalidate),
    KV_SLOT(KI_CALL_BACK_OPENGL_TONE_LIST_SETUP, G, tone_list_setup),
};
// Both gets and sets are answered through this one table. Its status for unknown ids is the same
// one kv_gl_call_back returns for the ids it turns away itself, so a caller sees one failure value
// either way.
const KvCallBackTable kCallBacks = {
    .functions = kFunctions, .slots = kSlots, .record = kv_gl_record, .unknown = KI_STATUS_BAD_ARGUMENT};

// The default a hook set to null returns to; null for hooks without one.
void *default_of(KtNat32 id) noexcept {
  // Each function here must have the signature of the hook it stands for, since the cast to void *
  // removes the type and the compiler can no longer check the match.
  switch (id) {
    case KI_CALL_BACK_OPENGL_IMAGE_BEGIN: return reinterpret_cast<void *>(&kv_gl_image_begin);
    case KI_CALL_BACK_OPENGL_IMAGE_END: return reinterpret_cast<void *>(&kv_gl_image_end);
    case KI_CALL_BACK_OPENGL_LIST_RENDER: return reinterpret_cast<void *>(&kv_gl_default_plist_render);
    case KI_CALL_BACK_OPENGL_PASS_COUNT: return reinterpret_cast<void *>(&kv_gl_pass_count);
    case KI_CALL_BACK_OPENGL_PASS_BEGIN: return reinterpret_cast<void *>(&kv_gl_pass_begin);
    case KI_CALL_BACK_OPENGL_PASS_END: return reinterpret_cast<void *>(&kv_gl_pass_end);
    case KI_CALL_BACK_OPENGL_PRIMITIVE_RENDER: return reinterpret_cast<void *>(&kv_gl_draw);
    case KI_CALL_BACK_OPENGL_PRIMITIVE_INVALIDATE: return reinterpret_cast<void *>(&kv_gl_primitive_invalidate);
    case KI_CALL_BACK_OPENGL_TONE_LIST_SETUP: return reinterpret_cast<void *>(&kv_gl_autosetup_tone_list);
    case KI_CALL_BACK_OPENGL_TEXTURE_IMAGE_GENERATE: return reinterpret_cast<void *>(&kv_gl_generate_texture_image);
    // Shadow clipping and the three CgFX hooks end here: they have no default, so setting one of
    // them to null passes null on.
    default: return nullptr;
  }
}

const KvSlotRow *slot_of(KtNat32 id) noexcept {
  // A linear search, short enough for a table of this size. The result points into the constant
  // table, so it stays valid and nobody frees it; null means that the id is not a hook, though it
  // may still be a function that can be fetched.
  for (const KvSlotRow &s : kSlots)
    if (s.id == id) return &s;
  return nullptr;
}

}  // namespace

// Sends one diagnostic under the realtime module's number, with the text as its only string. A
// null text sends the status and number alone, as the two refusals in kv_gl_call_back do. Nothing
// is returned, so a caller that has to fail must also return the status itself.
void kv_gl_report(KtStatus status, KtInt32 number, const char *text) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_REALTIME);
  if (text) KiDiagnosticString(text);
  KiDiagnosticEnd();
}

// Answers one request to set or get a call-back. Any mode other than KI_CALL_BACK_SET is checked
// as a get. The id is checked here before the request is passed on, because the two kinds of
// refusal report different diagnostic numbers.
KtStatus kv_gl_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  const KvSlotRow *slot = slot_of(id);
  if (mode == KI_CALL_BACK_SET) {
    // Ids of plain functions are refused here too: KI_CALL_BACK_OPENGL_RENDER can be fetched, but
    // it has no slot and so cannot be replaced.
    if (!slot) {
      kv_gl_report(KI_STATUS_BAD_ARGUMENT, KV_GL_DIAG_CALL_BACK_SET, nullptr);
      return KI_STATUS_BAD_ARGUMENT;
    }
    // A cell holding a null pointer is swapped for a local one holding the default, and the
    // caller's cell is not written here. Setting KI_CALL_BACK_OPENGL_IMAGE_BEGIN to null thus
    // passes on kv_gl_image_begin. A missing cell is a different case: it skips this branch and
    // goes on unchanged.
    if (cell && !cell->value.ptr) {
      KtData restored = kv_cell_pointer(KI_TYPE_FUNC, default_of(id));
      return kv_call_back_answer(kCallBacks, mode, id, &restored);
    }
    return kv_call_back_answer(kCallBacks, mode, id, cell);
  }
  // The test depends on which table knows the id. A hook is refused only if it is set-only; any
  // other id is refused if kFunctions has no row for it. So KI_CALL_BACK_OPENGL_IMAGE_END passes
  // as an ordinary hook, KI_CALL_BACK_OPENGL_SHADOW_CLIPPING is refused by its flag, and
  // KI_CALL_BACK_OPENGL_RENDER passes through its function row.
  if (slot ? (slot->flags & KV_SLOT_SET_ONLY) != 0 : !kv_function_find(kFunctions, id)) {
    kv_gl_report(KI_STATUS_BAD_ARGUMENT, KV_GL_DIAG_CALL_BACK_GET, nullptr);
    return KI_STATUS_BAD_ARGUMENT;
  }
  return kv_call_back_answer(kCallBacks, mode, id, cell);
}
