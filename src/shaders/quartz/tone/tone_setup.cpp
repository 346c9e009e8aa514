/*
** The tones' measuring run (see tone_setup.h).
*/
#include "shaders/quartz/tone/tone_setup.h"

#include "ki/shader_setup.h"
#include "ki/shading_ids.h"
#include "ki/status.h"

namespace kv_quartz_tone {

namespace {
// The type of a tone post-process's "tone parameter get" (the tone module's
// KtToneParameterFunc, which this library stands beside, not above).
using ToneParameterFn = KtStatus (*)(KtShader shader, const char *name, KtData *value);
}  // namespace

bool MeasureThroughPostProcess(KtShader given, const char *shader_name, const char *value_name, KtData *value,
                               bool strict) noexcept {
  KtAutoSetupContext context = KiShaderAutoSetupGet();
  KtShader measure = given ? given : KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, shader_name ? shader_name : "");
  if (!measure) return false;  // the database reported the missing shader
  bool measured = false;
  const bool set_up = !KI_FAILED(KiShaderAutoSetup(measure, context)) || !strict;
  const bool buffer = set_up && !KI_FAILED(KiShaderAutoSetupSetBuffer(context));
  if (buffer) {
    if (!KI_FAILED(KiShaderAutoSetupPostProcess(measure))) {
      KtData get{};
      KtBoolean found = 0;
      if (KiShaderGetPredefinedArg(measure, "tone parameter get", &get, &found) == KI_STATUS_OK && found &&
          get.value.ptr) {
        auto fn = reinterpret_cast<ToneParameterFn>(get.value.ptr);
        measured = !KI_FAILED(fn(measure, value_name, value));
      }
    }
  }
  if (buffer || !strict) KiShaderAutoSetupResetBuffer(context);
  if (!given) KiShaderDestroy(measure);
  return measured;
}

}  // namespace kv_quartz_tone
