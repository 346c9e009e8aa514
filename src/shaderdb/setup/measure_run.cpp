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
                                std::span<const char *const> value_names, KtData *values, bool strict,
                                KtStatus *ran_out) noexcept {
  KtAutoSetupContext context = KiShaderAutoSetupGet();
  KtStatus memory = KI_STATUS_OK;
  KtShader measure = given ? given : KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, shader_name ? shader_name : "");
  if (!measure) {  // the database reported a missing shader; nothing is rendered for none
    if (ran_out)
      *ran_out = shader_name && KvShaderExists(KI_SHADER_CLASS_POSTPROCESS, shader_name) ? KI_STATUS_NO_MEMORY : 0;
    return 0;
  }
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
  const KtStatus own = KiShaderAutoSetup(measure, context);
  memory |= KvMemoryPart(own);
  const bool set_up = !KI_FAILED(own) || !strict;
  const KtStatus bound = set_up ? KiShaderAutoSetupSetBuffer(context) : KI_STATUS_FAIL;
  if (set_up) memory |= KvMemoryPart(bound);
  const bool buffer = set_up && !KI_FAILED(bound);
  const KtStatus run = buffer ? KiShaderAutoSetupPostProcess(measure) : KI_STATUS_FAIL;
  if (buffer) memory |= KvMemoryPart(run);
  if (buffer && !KI_FAILED(run) && !value_names.empty()) {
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
  if (ran_out) *ran_out = memory;
  return measured;
}

KtNat32 MeasureThroughPostProcess(KtShader given, const char *shader_name, std::span<const char *const> value_names,
                                  KtData *values, bool strict, KtStatus *ran_out) noexcept {
  return SetUpThroughPostProcess(given, shader_name, {}, value_names, values, strict, ran_out);
}
