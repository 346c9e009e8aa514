// C++ only.
/*
** The tones' automatic set-up: a measuring post-process run once over the
** set-up render, and one of its values read back through its "tone
** parameter get" function. The measuring shader is the tone's "auto setup
** shader" argument when set (left alone), else one made by the tone's
** "auto setup shader name" and destroyed after. The two tones differ in
** how strict the set-up is: with `strict`, a failed set-up of the
** measuring shader stops the run and the buffer is reset only when it was
** set; otherwise the run goes on past that failure and the buffer is reset
** in every case.
**
** Runs on the thread that calls the tone's AUTOSETUP entry. Included by
** the tone shaders of this folder only.
*/
#ifndef KV_QUARTZ_TONE_SETUP_H
#define KV_QUARTZ_TONE_SETUP_H

#include "ki/shader.h"
#include "ki/types.h"

namespace kv_quartz_tone {

// Measures `value_name` into *value; true when the shader gave a value.
bool MeasureThroughPostProcess(KtShader given, const char *shader_name, const char *value_name, KtData *value,
                               bool strict) noexcept;

}  // namespace kv_quartz_tone

#endif
