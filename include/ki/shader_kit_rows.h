// C++ only.
/*
** A shader's description as a row, in the form of the real-time libraries'
** table (one maker, a row a shader): ShaderRow takes what sets a shader
** apart (name, class, release word, default flags, tables, entries, GPU
** texts, capabilities) and leaves every other field of the description
** (ki/shader_kit.h) at its default; a shader that sets more writes its
** description out.
** LightRow is the same for a light: the light class, no shading slots, its
** light words, and the adaptors and capabilities it has.
**
** Shading and PreviewAndFull make a row's entries from its typed
** functions.
**
** KV_GPU, KV_GPU_UTILITY and KV_GPU_CG_ONLY name a shader's GPU texts in
** the tables the build generates, by the texts' file stem, so a row names
** the stem once.
**
** Included by the shader files of the engine's libraries.
*/
#ifndef KI_SHADER_KIT_ROWS_H
#define KI_SHADER_KIT_ROWS_H

#include <span>

#include "ki/shader_kit.h"

constexpr ShaderSpec ShaderRow(const char *name, KtNat32 class_id, KtVersion v, const DefaultFlagWords &flags,
                               std::span<const ParamSpec> params, std::span<const HistorySpec> histories,
                               std::span<const UniformSpec> uniforms, std::span<const char *const> globals,
                               const EntryTable &entries, GpuCode gpu = {},
                               std::span<const KtNat32> features = {}) {
  return {.user_name = name,
          .class_id = class_id,
          .version = v,
          .params = params,
          .histories = histories,
          .uniforms = uniforms,
          .globals = globals,
          .default_flags = flags,
          .entries = entries,
          .gpu = gpu,
          .features = features};
}

constexpr ShaderSpec LightRow(const char *name, KtVersion v, const DefaultFlagWords &flags, LightDataWords light,
                              std::span<const ParamSpec> params, std::span<const HistorySpec> histories,
                              std::span<const UniformSpec> uniforms, std::span<const char *const> globals,
                              const EntryTable &entries, GpuCode gpu = {}, std::span<const AdaptorSpec> adaptors = {},
                              std::span<const KtNat32> features = {}) {
  ShaderSpec s = ShaderRow(name, KI_SHADER_CLASS_LIGHT, v, flags, params, histories, uniforms, globals, entries, gpu,
                           features);
  s.light_data = light;
  s.shading = ShadingSlots::kNone;
  s.adaptors = adaptors;
  return s;
}

// A row's entries from its typed functions (the adapters of
// ki/shader_kit.h): one shading function, or a preview and a full one (M's
// own where M is given), the uniforms entry and, for a shader that keeps a
// record, its load and unload.
using TypedShadeFn = KtStatus (*)(ShadeContext &);
using TypedDataFn = KtStatus (*)(KtShaderData &);
template <TypedDataFn Load, TypedDataFn Unload>
constexpr void SetRecordEntries(EntryTable &e) {
  if constexpr (Load != nullptr) e.load = DataEntry<Load>;
  if constexpr (Unload != nullptr) e.unload = DataEntry<Unload>;
}
template <TypedShadeFn Shade, TypedDataFn Uniforms, TypedDataFn Load = nullptr, TypedDataFn Unload = nullptr>
constexpr EntryTable Shading() {
  EntryTable e{.shade = ShadeEntry<Shade>, .uniforms = DataEntry<Uniforms>};
  SetRecordEntries<Load, Unload>(e);
  return e;
}
template <TypedShadeFn Preview, TypedShadeFn Full, TypedDataFn Uniforms, TypedDataFn Load = nullptr,
          TypedDataFn Unload = nullptr>
constexpr EntryTable PreviewAndFull() {
  EntryTable e{.preview = ShadeEntry<Preview>, .full = ShadeEntry<Full>, .uniforms = DataEntry<Uniforms>};
  SetRecordEntries<Load, Unload>(e);
  return e;
}
template <class M>
constexpr EntryTable PreviewAndFull() {
  return PreviewAndFull<M::preview, M::full, M::uniforms>();
}

// A Cg and a GLSL text with the libraries they call (none given: none).
#define KV_GPU(stem, ...)                                                                                     \
  GpuCode {                                                                                                   \
    .kind = GpuKind::kShader, .cg = cgki_shader_function_##stem, .glsl = openglki_shader_function_##stem,     \
    .libraries = {__VA_ARGS__}                                                                                \
  }
// The same with the stem's utility texts.
#define KV_GPU_UTILITY(stem, ...)                                                                             \
  GpuCode {                                                                                                   \
    .kind = GpuKind::kShader, .cg = cgki_shader_function_##stem, .glsl = openglki_shader_function_##stem,     \
    .libraries = {__VA_ARGS__}, .cg_utility = cg_utilski_shader_function_##stem,                              \
    .glsl_utility = opengl_utilski_shader_function_##stem                                                     \
  }
// One text that serves both languages: the stem's Cg text.
#define KV_GPU_CG_ONLY(stem) \
  GpuCode { .kind = GpuKind::kShader, .cg = cgki_shader_function_##stem, .glsl = cgki_shader_function_##stem }

#endif
