/*
** The tone clamp around a render: while a screen buffer is current and a
** tone list is set, the buffer keeps the renderer's unclamped floats and
** only the driver sees toned, clamped rows; vertex shades and empty
** pixels are then left unclamped (the buffer's forwarding clamps them).
** The standard renderer is asked for float rows meanwhile and given its
** output format back at the end. Renderers call the pair on the thread
** that drives the image; the buffer module is reached by call-back and
** may be absent (then nothing is clamped).
*/
#include "kishader/tone/tone_private.h"
#include "ki/control.h"
#include "ki/standard_renderer_ids.h"
#include "ki/screen_buffer_calls.h"
#include "ki/shading_tone.h"
#include "system/kit/cells.h"

KtStatus KvShadingToneClampInitialise(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  if (c->tone_clamp_active) return KI_STATUS_ERROR_NOT_SUPPORTED;
  const KvScreenBufferCalls buffers = KvScreenBufferCalls::fetch();
  if (!c->tone_clamp_wanted || !buffers.get || !buffers.get() || !c->tone_list) {
    c->tone_clamp_active = 0;
    return KI_STATUS_OK;
  }
  KtData output{};
  // An output format that cannot be read is not changed, so nothing is put back.
  c->tone_clamp_saved = !KI_FAILED(KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &output));
  if (c->tone_clamp_saved) {
    c->saved_renderer_control = output.value.n32;
    const bool alpha = output.value.n32 == KI_SCAN_LINE_PIXEL_RGBA_FLOAT_CLAMPED ||
                       output.value.n32 == KI_SCAN_LINE_PIXEL_RGBA_FLOAT;
    output.value.n32 = alpha ? KI_SCAN_LINE_PIXEL_RGBA_FLOAT : KI_SCAN_LINE_PIXEL_RGB_FLOAT;
    KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &output);
  }
  KtData on = kv_cell_boolean(KI_TRUE);
  KiControlSet(KI_CONTROL_SCRBUF_TONE_CLAMP, &on);
  c->tone_clamp_active = 1;
  return KI_STATUS_OK;
}

KtStatus KvShadingToneClampTerminate(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->tone_clamp_active) return KI_STATUS_OK;
  if (c->tone_clamp_saved) {
    KtData output{};
    KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &output);  // keeps the control's own type code
    output.value.n32 = c->saved_renderer_control;
    KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &output);
  }
  KtData off = kv_cell_boolean(KI_FALSE);
  KiControlSet(KI_CONTROL_SCRBUF_TONE_CLAMP, &off);
  c->tone_clamp_active = 0;
  c->tone_clamp_saved = 0;
  return KI_STATUS_OK;
}
