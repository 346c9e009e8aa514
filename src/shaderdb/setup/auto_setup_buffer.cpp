/*
** The set-up buffer of an automatic set-up context: a screen buffer at the
** context's scale of the current view, made current, and with mode 1 the
** scene rendered into it by the context's render style or the scan-line
** renderer; optionally written out as a high-dynamic-range image. The view
** gets its resolution and its sub-image back afterwards (the resolution
** alone would leave the next render cropped to the scaled sub-image), and
** installing the context's buffer a second time keeps the buffer saved the
** first time.
**
** Screen buffers, the view's resolution and sub-image, the shading
** module's tone list and the interfaces module's render styles are reached
** by call-back number (higher areas own them), and without those modules
** the set-up fails cleanly. Runs on the calling thread's view, controls and
** tone list.
*/
#include <algorithm>
#include <atomic>
#include <cstring>

#include "ki/control.h"
#include "ki/interfaces_calls.h"
#include "ki/memory.h"
#include "ki/progressive_ids.h"
#include "ki/screen_buffer_calls.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/sesman_ids.h"
#include "ki/shading_ids.h"
#include "ki/view_ids.h"
#include "shaderdb/shaderdb_private.h"


namespace {

constexpr KtNat32 kProgressiveCapability = 260;  // a render style that renders progressively
constexpr char kFinalGather[] = "final gather";  // a style that wraps another in its "render style"

// (v as a float) x scale, clamped to the unsigned range and truncated.
KtNat32 scaled(KtNat32 v, KtDouble scale) noexcept {
  const KtDouble x = KtDouble(KtFloat(v)) * scale;
  if (!(x > 0)) return 0;
  return x >= 4294967295.0 ? 0xFFFFFFFFu : KtNat32(x);
}

// The current view's resolution and sub-image, by the views module's
// call-back numbers (the views stand above the database: their types are
// spelled here).
struct ViewCalls {
  using GetResolution = KtStatus (*)(KtView, KtNat32 *, KtNat32 *, KtDouble *) noexcept;  // KiViewGetResolution
  using SetResolution = KtStatus (*)(KtView, KtNat32, KtNat32, KtDouble) noexcept;        // KiViewSetResolution
  using GetSubImage = KtStatus (*)(KtView, KtNat32[4]) noexcept;                           // KiViewGetSubImage
  using SetSubImage = KtStatus (*)(KtView, const KtNat32[4]) noexcept;                     // KiViewSetSubImage
  GetResolution get_resolution;
  SetResolution set_resolution;
  GetSubImage get_sub_image;
  SetSubImage set_sub_image;
  bool complete() const noexcept { return get_resolution && set_resolution && get_sub_image && set_sub_image; }
  static ViewCalls fetch() noexcept {
    return {reinterpret_cast<GetResolution>(KiCallBackGet(KI_CALL_BACK_VIEW_GET_RESOLUTION)),
            reinterpret_cast<SetResolution>(KiCallBackGet(KI_CALL_BACK_VIEW_SET_RESOLUTION)),
            reinterpret_cast<GetSubImage>(KiCallBackGet(KI_CALL_BACK_VIEW_GET_SUB_IMAGE)),
            reinterpret_cast<SetSubImage>(KiCallBackGet(KI_CALL_BACK_VIEW_SET_SUB_IMAGE))};
  }
};

bool control_on(KtNat32 id) noexcept {
  KtData cell{};
  return KiControlGet(id, &cell) == KI_STATUS_OK && cell.value.n32;
}

// The background is left out of set-up buffers when asked and there is
// none or an empirical one.
bool db_autosetup_ignore_background(const KvDbState *s) noexcept {
  if (!s->setup_no_background) return false;
  KtShader b = kv_db_setup_background();
  return !b || db_background_is_empirical(b);
}

// The style whose capabilities decide: a "final gather" style stands for
// the one in its "render style" argument.
KtShader deciding_style(KtShader style) noexcept {
  const char *name = nullptr;
  if (KiShaderEnquire(style, nullptr, &name, nullptr, nullptr) != KI_STATUS_OK || !name ||
      std::strcmp(name, kFinalGather) != 0)
    return style;
  KtData inner{};
  return KiShaderGetArg(style, "render style", &inner) == KI_STATUS_OK && inner.value.ptr
             ? static_cast<KtShader>(inner.value.ptr)
             : style;
}

KtStatus render(KvDbState *s, KtAutoSetupContext c, bool no_background) noexcept {
  KtData output{};
  const bool output_read = KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &output) == KI_STATUS_OK;
  KtData mode = kv_cell_enum(no_background ? KI_SCAN_LINE_OUTPUT_SETUP_NO_BACKGROUND : KI_SCAN_LINE_OUTPUT_SETUP);
  KtStatus status = output_read ? KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &mode) : KI_STATUS_OK;
  // The tone list is set aside while the buffer renders (shading module's;
  // without it there is none).
  auto get_tones = kv_db_bound<KtShaderRef (*)() noexcept>(KV_DB_BOUND_TONE_LIST_GET);  // KiToneListGet
  auto set_tones = kv_db_bound<KtStatus (*)(KtShaderRef) noexcept>(KV_DB_BOUND_TONE_LIST_SET);  // KiToneListSet
  KtShaderRef tones = get_tones ? get_tones() : nullptr;
  if (set_tones) status |= set_tones(nullptr);
  if (KtShader style = c->render_style) {
    KtBoolean progressive = KI_FALSE;
    KiShaderHasCapability(deciding_style(style), kProgressiveCapability, &progressive);
    KtData was{};
    const bool switch_progressive = progressive &&
                                    KiControlGet(KI_CONTROL_PROGRESSIVE_SETUP_RENDER, &was) == KI_STATUS_OK &&
                                    was.value.n32 != 1;
    if (switch_progressive) {
      KtData on = kv_cell_boolean(KI_TRUE);
      status |= KiControlSet(KI_CONTROL_PROGRESSIVE_SETUP_RENDER, &on);
    }
    auto execute = KvInterfaceCalls::fetch().render_style_execute;
    status |= execute ? execute(style) : KI_STATUS_FAIL;
    if (switch_progressive) status |= KiControlSet(KI_CONTROL_PROGRESSIVE_SETUP_RENDER, &was);
  } else {
    status |= KiExecute(KI_EXECUTE_ADVANCED_FULL);  // the scan-line renderer
  }
  if (output_read) status |= KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &output);
  if (set_tones) status |= set_tones(tones);
  if (s->global_status) status |= std::atomic_ref<KtStatus>(*s->global_status).load();
  return status;
}

}  // namespace

extern "C" {

KtStatus KiShaderAutoSetupSetBuffer(KtAutoSetupContext c) noexcept {
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvDbState *s = kv_db_state();
  const KvScreenBufferCalls sb = KvScreenBufferCalls::fetch();
  const ViewCalls view = ViewCalls::fetch();
  if (!s || !sb.complete() || !view.complete()) return KI_STATUS_FAIL;
  // Installing the context's own buffer again keeps what it replaced: saving
  // the buffer itself would make the reset install a destroyed buffer.
  KtScreenBuffer current = sb.get();
  if (!c->buffer || current != c->buffer) c->saved_buffer = current;
  if (c->buffer) return sb.set(c->buffer);

  KtScreenBuffer buffer = sb.create();
  if (!buffer) return KI_STATUS_NO_MEMORY;
  KtNat32 w = 0, h = 0, sub[4] = {};
  KtDouble aspect = 1;
  KtStatus status = view.get_resolution(nullptr, &w, &h, &aspect);
  const bool whole_image = control_on(KI_CONTROL_SHADING_TONE_IGNORE_SUB_IMAGES);
  if (!whole_image) status |= view.get_sub_image(nullptr, sub);
  if (KI_FAILED(status)) {
    sb.destroy(buffer);
    return status;
  }
  KtNat32 size[2] = {scaled(w, c->scale), scaled(h, c->scale)};
  const KtData size_cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  status |= view.set_resolution(nullptr, size[0], size[1], aspect);
  status |= sb.set_control(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &size_cell);
  if (!whole_image) {
    KtNat32 part[4];
    for (int i = 0; i < 4; ++i) part[i] = scaled(sub[i], c->scale);
    part[1] = std::min(part[1], size[0] ? size[0] - 1 : 0);
    part[3] = std::min(part[3], size[1] ? size[1] - 1 : 0);
    status |= view.set_sub_image(nullptr, part);
    status |= sb.set_sub_image(buffer, part);
  }
  const bool no_background = db_autosetup_ignore_background(s);
  status |= sb.allocate_data(buffer, no_background ? KI_SCREEN_BUFFER_PLANES_SETUP_NO_BACKGROUND
                                                             : KI_SCREEN_BUFFER_PLANES_SETUP);
  status |= sb.set(buffer);
  c->buffer = buffer;
  if (c->mode == 1) status |= render(s, c, no_background);
  if (s->setup_image_path) {
    status |= sb.export_hdr ? sb.export_hdr(buffer, s->setup_image_path) : KI_STATUS_FAIL;
    KiDeallocate(s->setup_image_path);
    s->setup_image_path = nullptr;
  }
  status |= view.set_resolution(nullptr, w, h, aspect);
  if (!whole_image) status |= view.set_sub_image(nullptr, sub);  // the resolution reset it
  return status;
}

KtStatus KiShaderAutoSetupResetBuffer(KtAutoSetupContext c) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  const KvScreenBufferCalls sb = KvScreenBufferCalls::fetch();
  if (!sb.complete()) return KI_STATUS_FAIL;
  KtStatus status = KI_STATUS_OK;
  if (!c->borrowed) {
    if (c->buffer) status |= sb.destroy(c->buffer);
    c->buffer = nullptr;
  }
  return status | sb.set(c->saved_buffer);
}

}  // extern "C"
