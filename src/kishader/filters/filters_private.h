/*
** What the filter installation and the samplers share: the filter set in
** use (the material's while its any-filter flag is set, else the
** module's), the filter protocol's call forms and the samplers the filter
** methods hand to a filter. Included by src/kishader/filters/ only, and by
** the ray shading for its anti-aliasing switch.
*/
#ifndef KV_SI_FILTERS_PRIVATE_H
#define KV_SI_FILTERS_PRIVATE_H

#include "kishader/pipeline/pipeline_steps.h"
#include "ki/shading_context.h"

// A filter shader's full entry: (private data, globals, shader filtered
// or null, sampler).
using KvSiSampler = KtStatus (*)(KtShadeContext context, KtShaderGlobals *globals);
using KvSiFilterEntry = KtStatus (*)(void *data, KtShaderGlobals *globals, KtShader shader, KvSiSampler sampler);

// The filter set in use for a material: its filter shaders (all, colour,
// displacement, reflectance, transparency) and overrides word.
struct KvSiFilterSet {
  KtShader all, colour, displacement, reflectance, transparency;
  KtNat32 overrides;
  bool module;  // the module's set
};
KvSiFilterSet kv_si_filter_set(const KtShadingModuleContext *c, KtMaterial m) noexcept;

// The filter shader's "shader private data" argument, null when missing
// or unreadable.
void *si_filter_shader_get_data(KtShader filter) noexcept;

// Switches the analytical anti-aliasing state's enable word off for its
// scope and puts the old value back; nothing without a state.
class KvSiAAOff {
 public:
  explicit KvSiAAOff(const KtShadingModuleContext *c) noexcept : set_(kv_si_aa_set(c)) {
    if (set_) {
      saved_ = set_->on;
      set_->on = 0;
    }
  }
  ~KvSiAAOff() {
    if (set_) set_->on = saved_;
  }
  KvSiAAOff(const KvSiAAOff &) = delete;
  KvSiAAOff &operator=(const KvSiAAOff &) = delete;

 private:
  KtAAContextSet *set_;
  KtInt32 saved_ = 0;
};

KtStatus colour_sampler(KtShadeContext context, KtShaderGlobals *g) noexcept;
KtStatus transparency_sampler(KtShadeContext context, KtShaderGlobals *g) noexcept;
KtStatus displacement_sampler(KtShadeContext context, KtShaderGlobals *g) noexcept;
KtStatus reflectance_sampler(KtShadeContext context, KtShaderGlobals *g) noexcept;
KtStatus all_sampler(KtShadeContext context, KtShaderGlobals *g) noexcept;
KtStatus all_overridden_sampler(KtShadeContext context, KtShaderGlobals *g) noexcept;

#endif
