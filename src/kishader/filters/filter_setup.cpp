/*
** Pixel filters in full shading of eye samples: the installation that the
** surface set-up asks for, which puts a filter method in a class's slot
** and the class's shader in the matching filter target, and the filter
** methods themselves, which hand the class's filter shader its sampler.
** The module's set leaves a shader that integrates its own footprint (its
** full entry differs from its preview entry) unfiltered.
**
** Filter shaders are looked up as the calling thread's duplicates. While
** a filter runs, the analytical anti-aliasing state's enable word is off.
** Per thread, on the calling thread's block; no lock.
*/
#include <cstring>

#include "kishader/filters/filters_private.h"
#include "ki/status.h"

namespace {

// One filtered class: its slot, its filter target and its filter.
struct ClassFilter {
  KvSiSlot slot;
  KtNat32 target;
  KtShader KvSiFilterSet::*filter;
  KtFunc method;
};

KtStatus run_filter(KtShaderGlobals *g, void *data, KtShader KvSiFilterSet::*which, KtShader shader,
                    KvSiSampler sampler, bool keep_normal) noexcept;

KtShader filter_of(const KtShadingModuleContext *c, KtShader KvSiFilterSet::*which, KtMaterial m) noexcept {
  return kv_si_thread_get_shader_func(&c->thread, kv_si_filter_set(c, m).*which);
}

// The per-class methods: (prototype, globals, the filter's private data).
KtStatus colour_filter_method(KtShaderPrototype, void *globals, KtShaderData *data, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  return run_filter(g, data, &KvSiFilterSet::colour, g->material ? g->material->colour : nullptr, colour_sampler, true);
}
KtStatus transparency_filter_method(KtShaderPrototype, void *globals, KtShaderData *data, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  return run_filter(g, data, &KvSiFilterSet::transparency, g->material ? g->material->transparency : nullptr,
                    transparency_sampler, true);
}
KtStatus displacement_filter_method(KtShaderPrototype, void *globals, KtShaderData *data, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  return run_filter(g, data, &KvSiFilterSet::displacement, g->material ? g->material->displacement : nullptr,
                    displacement_sampler, false);
}
KtStatus reflectance_filter_method(KtShaderPrototype, void *globals, KtShaderData *data, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  return run_filter(g, data, &KvSiFilterSet::reflectance, g->material ? g->material->reflectance : nullptr,
                    reflectance_sampler, false);
}

KtStatus run_filter(KtShaderGlobals *g, void *data, KtShader KvSiFilterSet::*which, KtShader shader,
                    KvSiSampler sampler, bool keep_normal) noexcept {
  KtShadingModuleContext *c = kv_si_owner(g);
  if (!c) return KI_STATUS_OK;
  KtFloat normal[3];
  if (keep_normal) std::memcpy(normal, g->N, sizeof normal);
  KtShader filter = filter_of(c, which, g->material);
  KtShaderExecuteMethods *pair = KvShaderGetExecuteMethods(filter);
  KtStatus status = KI_STATUS_OK;
  {
    const KvSiAAOff aa_off(c);  // the filter integrates the footprint itself
    if (pair && pair->full)
      status = reinterpret_cast<KvSiFilterEntry>(pair->full)(data, g, kv_si_thread_get_shader_func(&c->thread, shader),
                                                            sampler);
  }
  if (keep_normal) std::memcpy(g->N, normal, sizeof normal);
  return status;
}

// The "all" filter: slot 0 of the filter targets.
void setup_all_filter(KtShaderGlobals *g, KtShader all) noexcept {
  g->filter_targets[0] = {};
  if (all)
    g->filter_targets[0] = {reinterpret_cast<KtFunc>(&all_filter_method), si_filter_shader_get_data(all),
                            KvShaderPrototypeFromShader(all)};
}

// One class (the same for colour, transparency, displacement and
// reflectance): its filter method in the slot and the shader in the
// target, or the shader straight in the slot.
void setup_class_filter(KtShaderGlobals *g, const ClassFilter &k, KtShader filter, const KvSiFilterSet &set,
                        KtShaderPrototype prototype, void *data, KtShaderExecuteMethods *pair) noexcept {
  const KtFunc preview = pair ? reinterpret_cast<KtFunc>(pair->preview) : nullptr;
  const KtFunc full = pair ? reinterpret_cast<KtFunc>(pair->full) : nullptr;
  const bool all_installed = g->filter_targets[0].entry != nullptr;
  if (!filter) {
    g->slots[k.slot] = all_installed ? KtShaderSlot{preview, data, prototype} : KtShaderSlot{full, data, prototype};
  } else if (set.module && full != preview) {
    g->slots[k.slot] = {full, data, prototype};  // the shader integrates its own footprint
  } else {
    g->slots[k.slot] = {k.method, si_filter_shader_get_data(filter), nullptr};
    g->filter_targets[k.target] = {preview, data, prototype};
  }
  if (!g->slots[k.slot].entry) g->slots[k.slot] = {};
}

// In the order of the installation's arrays: colour, transparency, displacement, reflectance.
const ClassFilter kClasses[4] = {
    {KV_SI_SLOT_COLOUR, 1, &KvSiFilterSet::colour, reinterpret_cast<KtFunc>(&colour_filter_method)},
    {KV_SI_SLOT_TRANSPARENCY, 4, &KvSiFilterSet::transparency, reinterpret_cast<KtFunc>(&transparency_filter_method)},
    {KV_SI_SLOT_DISPLACEMENT, 2, &KvSiFilterSet::displacement, reinterpret_cast<KtFunc>(&displacement_filter_method)},
    {KV_SI_SLOT_REFLECTANCE, 3, &KvSiFilterSet::reflectance, reinterpret_cast<KtFunc>(&reflectance_filter_method)},
};

}  // namespace

KvSiFilterSet kv_si_filter_set(const KtShadingModuleContext *c, KtMaterial m) noexcept {
  if (m && m->any_filter)
    return {m->all_filter, m->colour_filter, m->displacement_filter, m->reflectance_filter, m->transparency_filter,
            m->filter_overrides, false};
  return {c->filters[0], c->filters[1], c->filters[2], c->filters[3], c->filters[4], c->filter_words[0], true};
}

void *si_filter_shader_get_data(KtShader filter) noexcept {
  KtData value{};
  KtBoolean found = 0;
  if (!filter || KI_FAILED(KiShaderGetPredefinedArg(filter, "shader private data", &value, &found)) || !found)
    return nullptr;
  return value.value.ptr;
}

void kv_si_install_filters(KtShadingModuleContext *c, KtShaderGlobals *g, KtMaterial m,
                           const KtShaderPrototype prototypes[4], void *const data[4],
                           KtShaderExecuteMethods *const pairs[4]) noexcept {
  const KvSiFilterSet set = kv_si_filter_set(c, m);
  setup_all_filter(g, kv_si_thread_get_shader_func(&c->thread, set.all));
  for (int i = 0; i < 4; ++i)
    setup_class_filter(g, kClasses[i], kv_si_thread_get_shader_func(&c->thread, set.*kClasses[i].filter), set,
                       prototypes[i], data[i], pairs[i]);
}
