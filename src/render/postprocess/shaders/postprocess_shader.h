// C++ only.
/*
** The table a post-process shader is written as: what differs from one
** post-process to the next (name, parameters, uniforms, globals, two flag
** words, mode word, the shading, uniforms, load and unload functions,
** adaptors, extra capabilities), lifted by PostprocessShader into the
** ShaderSpec that RegisterShader takes. Every post-process shares the
** rest: class 0x440001, one function in the preview and full slots unless
** it gives a pair, and capability 15 (the class ordinal) before its own.
** A shader file is then:
**
**   const ShaderSpec kSpec = PostprocessShader({.name = "none", ...});
**   KV_SHADER_ENTRIES(none, kSpec)
**   KtStatus kvs_none_postprocess() noexcept { return RegisterShader(KV_SHADER(none)); }
**
** Header only; included by the post-process, tone-mapping, NPR and sketch
** shader files of the render area. Registration runs on the main thread.
*/
#ifndef KV_SP_POSTPROCESS_SHADER_H
#define KV_SP_POSTPROCESS_SHADER_H

#include <span>

#include "ki/shader_kit.h"
#include "ki/shaderdb_ids.h"
#include "ki/version.h"

struct PostprocessShaderTable {
  const char *name = nullptr;
  KtVersion version = KI_VERSION_KERO56;
  std::span<const ParamSpec> params{};
  std::span<const HistorySpec> histories{};
  std::span<const UniformSpec> uniforms{};
  std::span<const char *const> globals{};
  KtNat32 flag_word_0 = 0;   // default flags {w0, 0, 4, w3, w4, 0, ...}
  KtNat32 flag_word_3 = 19;
  KtNat32 flag_word_4 = 0;
  KtInt32 mode = 0x13;       // "KVD:default mode"
  ShadeFn shade = nullptr;   // both shading slots ...
  ShadeFn preview = nullptr;  // ... unless the pair is given
  ShadeFn full = nullptr;
  DataFn uniforms_entry = nullptr;
  DataFn load = nullptr;
  DataFn unload = nullptr;
  std::span<const AdaptorSpec> adaptors{};
  std::span<const KtNat32> features{};  // capabilities after 15
};

constexpr ShaderSpec PostprocessShader(const PostprocessShaderTable &t) {
  return ShaderSpec{
      .user_name = t.name,
      .class_id = KI_SHADER_CLASS_POSTPROCESS,
      .version = t.version,
      .params = t.params,
      .histories = t.histories,
      .uniforms = t.uniforms,
      .globals = t.globals,
      .default_flags = {t.flag_word_0, 0, 4, t.flag_word_3, t.flag_word_4, 0, 0, 0, 0, 0},
      .mode = t.mode,
      .entries = {.shade = t.shade,
                  .preview = t.preview,
                  .full = t.full,
                  .uniforms = t.uniforms_entry ? t.uniforms_entry : NothingToDo,
                  .load = t.load,
                  .unload = t.unload},
      .adaptors = t.adaptors,
      .features = t.features,
  };
}

#endif
