/*
** The tone list of the calling thread's module context and what runs it:
** setting a list (checked: every node a tone shader) with its inverse
** list, tone-and-clamp of "Co", the inverse tone, both on shade contexts,
** scan lines of float pixels, and the per-image decision whether the
** background and foreground are toned.
**
** The module keeps the caller's list itself, not a copy, and holds no use
** of its shaders: whoever installs a list keeps it alive until another is
** installed. The inverse list is the module's own (its nodes, not the
** shaders). Runs on the calling thread's context and globals, no lock;
** set the list between renders.
*/
#include "kishader/tone/tone_private.h"
#include "ki/diagnostics.h"
#include "ki/shader.h"
#include "ki/shading_tone.h"
#include "ki/status.h"

namespace {

// Calls f(shader) for each node from the first; stops when f answers false.
template <class F>
void each_node(KtShaderRef list, F f) noexcept {
  if (!list) return;
  KtShaderRef node = list;
  do {
    node = node->next;
    if (!f(node->shader)) return;
  } while (node != list);
}

KtStatus refuse_node(KtShader shader, KtNat32 class_id) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, shader ? KV_SI_MSG_NOT_A_TONE_SHADER : KV_SI_MSG_TONE_NODE_EMPTY,
                    KI_MODULE_SHADING);
  if (shader) {
    KiDiagnosticGenericPtr(shader);
    KiDiagnosticNat32(class_id);
  }
  KiDiagnosticEnd();
  return KI_STATUS_BAD_ARGUMENT;
}

// The pixels of a scan line through tone and clamp, stride floats apart.
KtStatus si_tone_and_clamp_scan_float(KtFloat *pixels, KtNat32 count, KtNat32 stride) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->current_block) return KI_STATUS_BAD_ARGUMENT;
  if (!pixels || !count) return KI_STATUS_OK;
  // Without a saved copy the caller's globals would be lost: touch nothing.
  if (KtStatus pushed = kv_si_push_environment(c)) return pushed;
  KtShaderGlobals *g = c->current_block;
  KtStatus status = 0;
  for (KtFloat *p = pixels, *end = pixels + size_t{count} * stride; p != end; p += stride) {
    g->Co[0] = p[0], g->Co[1] = p[1], g->Co[2] = p[2];
    status |= kv_si_tone_and_clamp(c);
    p[0] = g->Co[0], p[1] = g->Co[1], p[2] = g->Co[2];
  }
  return status | kv_si_pop_environment(c);
}

// Whether a background or foreground is toned: mode 1 never, mode 2 as
// the shader's state bits say, any other mode always.
KtNat32 toned(KtNat32 mode, KtShader shader) noexcept {
  if (mode == 1) return 0;
  KtNat32 state = 0;
  if (mode == 2 && shader && !KI_FAILED(KiShaderGetFlags(shader, 4, &state)) && !(state & 0x2u))
    return (state & 0x4u) ? 0 : 1;
  return 1;
}

template <KtStatus (*Run)()>
KtStatus evaluate_on(KtShadeContext context, KtFloat *colour) noexcept {
  KtShaderGlobals *g = kv_si_thread_block();
  if (!context || !g) return KI_STATUS_BAD_ARGUMENT;
  KiShadeContextToGlobals(context, g);
  Run();
  KiShadeContextSetCo(context, g->Co);
  if (colour) colour[0] = g->Co[0], colour[1] = g->Co[1], colour[2] = g->Co[2];
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_si_tone_and_clamp(KtShadingModuleContext *c) noexcept {
  KtShaderGlobals *g = c ? c->current_block : nullptr;
  if (!g) return KI_STATUS_BAD_ARGUMENT;
  // Every member is a tone shader (the set checked it), which KiShaderExecute
  // runs as it stands: the thread's duplicate in the execution mode. Done
  // here without the class lookup, since scan lines run it per pixel.
  KtStatus status = 0;
  each_node(c->tone_list, [&](KtShader s) {
    status = KvShaderPerformExecution(kv_si_thread_get_shader_func(&c->thread, s), g, c->execution_mode);
    return status == 0;
  });
  if (c->clamp_vertex_shade) {
    const KtFloat top = static_cast<KtFloat>(c->clamp_vertex_max);
    for (KtFloat &v : g->Co) {
      if (v > top) v = top;
      else if (v < 0.0f) v = 0.0f;
    }
  }
  return status;
}

KtStatus kv_si_setup_tone() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->tone_list) return KI_STATUS_OK;
  c->tone_setup[0] = toned(c->tone_background, c->background);
  c->tone_setup[1] = toned(c->tone_foreground, c->foreground);
  return KI_STATUS_OK;
}

KtStatus kv_si_init_tone() noexcept {
  if (KtShadingModuleContext *c = kv_si_context()) c->tone_list = nullptr;  // defaults come with the context
  return KI_STATUS_OK;
}

KtStatus kv_si_term_tone() noexcept { return KI_STATUS_OK; }

extern "C" {

KtShaderRef KiToneListGet(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? c->tone_list : nullptr;
}

KtShaderRef KiToneInverseListGet(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? c->inverse_tone_list : nullptr;
}

KtStatus KiToneListSet(KtShaderRef list) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;  // the module is not running on this thread
  KtStatus refused = 0;
  each_node(list, [&](KtShader s) {
    const KtNat32 class_id = kv_si_shader_class(s);
    if (s && class_id == KI_SHADER_CLASS_TONE) return true;
    refused = refuse_node(s, class_id);
    return false;
  });
  if (refused) return refused;  // both lists stay as they were
  c->tone_list = list;
  KiShaderReferenceDestroy(c->inverse_tone_list, 0);
  c->inverse_tone_list = nullptr;
  KtShaderRef inverse = nullptr;
  bool failed = false;
  each_node(list, [&](KtShader s) {
    KtShaderRef node = KiShaderReferenceCreate(s);
    if (!node) return !(failed = true);
    KtShaderRef appended = KiShaderReferenceAppend(inverse, node);
    if (!inverse) inverse = appended;  // the handle stays the last node: node went in front
    return true;
  });
  if (failed) {
    KiShaderReferenceDestroy(inverse, 0);
    return KI_STATUS_NO_MEMORY;  // the tone list stays installed, without an inverse
  }
  c->inverse_tone_list = inverse;
  return KI_STATUS_OK;
}

KtStatus KiToneShade(void) noexcept { return kv_si_tone_and_clamp(kv_si_context()); }

KtStatus KiInverseToneShade(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KtStatus status = 0;
  each_node(c ? c->inverse_tone_list : nullptr, [&](KtShader s) {
    status = KiShaderInverse(s);
    return true;
  });
  return status;
}

KtStatus KiShaderEvaluateTone(KtShadeContext context, KtFloat *colour) noexcept {
  return evaluate_on<KiToneShade>(context, colour);
}

KtStatus KiShaderEvaluateInverseTone(KtShadeContext context, KtFloat *colour) noexcept {
  return evaluate_on<KiInverseToneShade>(context, colour);
}

KtStatus KvToneClampScanRGBA(KtFloat *pixels, KtNat32 count) noexcept {
  return si_tone_and_clamp_scan_float(pixels, count, 4);
}

KtStatus KvToneClampScanRGB(KtFloat *pixels, KtNat32 count) noexcept {
  return si_tone_and_clamp_scan_float(pixels, count, 3);
}

}  // extern "C"
