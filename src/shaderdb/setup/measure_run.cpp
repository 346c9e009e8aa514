/*
** The measuring run of the tones' automatic set-up (shader_kit.h): a
** measuring post-process run once over the set-up render, and the values
** it measured read back through its "tone parameter get", the native
** reader the post-process itself stores in that field; values handed to
** it first go through its "tone parameter set", the native writer beside
** it. With no post-process to be had nothing is rendered. The measuring
** shader is the tone's "auto setup shader" argument when set (left alone),
** else one made by name and destroyed after.
**
** Runs on the thread that calls a tone's AUTOSETUP entry.
*/
#include "ki/shader_kit.h"
#include "ki/shader_setup.h"
#include "ki/shading_ids.h"
#include "ki/status.h"

namespace {
// The type of a tone post-process's "tone parameter get" (the tone module's
// KtToneParameterFunc, which the shader database stands below).
using ToneParameterFn = KtStatus (*)(KtShader shader, const char *name, KtData *value);
}  // namespace

KtNat32 SetUpThroughPostProcess(KtShader given, const char *shader_name, std::span<const ToneValue> handed,
                                std::span<const char *const> value_names, KtData *values, bool strict) noexcept {
  KtAutoSetupContext context = KiShaderAutoSetupGet();
  KtShader measure = given ? given : KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, shader_name ? shader_name : "");
  if (!measure) return 0;  // the database reported the missing shader; nothing is rendered for none
  if (!handed.empty()) {
    KtData set{};
    KtBoolean found = 0;
    if (KiShaderGetPredefinedArg(measure, "tone parameter set", &set, &found) == KI_STATUS_OK && found &&
        set.value.ptr) {
      auto fn = reinterpret_cast<ToneParameterFn>(set.value.ptr);
      for (const ToneValue &v : handed) {
        KtData cell = v.value;
        fn(measure, v.name, &cell);
      }
    }
  }
  KtNat32 measured = 0;
  const bool set_up = !KI_FAILED(KiShaderAutoSetup(measure, context)) || !strict;
  const bool buffer = set_up && !KI_FAILED(KiShaderAutoSetupSetBuffer(context));
  if (buffer && !KI_FAILED(KiShaderAutoSetupPostProcess(measure)) && !value_names.empty()) {
    KtData get{};
    KtBoolean found = 0;
    if (KiShaderGetPredefinedArg(measure, "tone parameter get", &get, &found) == KI_STATUS_OK && found &&
        get.value.ptr) {
      auto fn = reinterpret_cast<ToneParameterFn>(get.value.ptr);
      for (size_t i = 0; i < value_names.size() && i < 32; ++i)
        if (!KI_FAILED(fn(measure, value_names[i], &values[i]))) measured |= 1u << i;
    }
  }
  if (buffer || !strict) KiShaderAutoSetupResetBuffer(context);
  if (!given) KiShaderDestroy(measure);
  return measured;
}

KtNat32 MeasureThroughPostProcess(KtShader given, const char *shader_name, std::span<const char *const> value_names,
                                  KtData *values, bool strict) noexcept {
  return SetUpThroughPostProcess(given, shader_name, {}, value_names, values, strict);
}
