/*
** The render modes that post-process between passes: render and
** post-process (0x440004) renders with the render execute id into the
** current screen buffer (a temporary one at the view's size when there is
** none) and runs the post execute id over it; field rendering (0x440005)
** renders or takes two fields, post-processes and filters each, and
** composes them row by row into the current buffer through the default
** field composer. The default field filter ("matrix") and composer
** ("interlace") are made at initialise and destroyed at terminate.
**
** Both leave the thread as they found it: current buffer, view, batch
** switch, and of the context only the fields they change (list, execute
** ids, phase, batch, running shader, output kind, the "Bi"/"Bo" values), so
** a shader that replaced one of the context's owned records meanwhile
** keeps its replacement. Main or render thread, never a farm worker.
*/
#include <cstring>
#include <optional>

#include "ki/control.h"
#include "ki/multi_thread_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shaderdb_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/view.h"
#include "render/postprocess/postprocess_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_guard.h"

namespace {

// The half-height fields' kernel when no field filter is set.
constexpr KtFloat kFieldWeights[] = {1, 9.5f, 1, 13, 43, 13, 1, 9.5f, 1};
const KtPostprocessMatrix kFieldKernel = {3, 3, kFieldWeights};

void report_phase(KtNat32 kind) noexcept {
  kv_sp_progress_report(KtNat32(KI_POSTPROCESS_PHASE_FIELD) << 8 | kind, kv_cell(KI_TYPE_NULL));
}

KtStatus set_buffer_resolution(KtScreenBuffer buffer, KtNat32 width, KtNat32 height) noexcept {
  KtNat32 size[2] = {width, height};
  const KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  return KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell);
}

KtStatus create_buffer_if_needed(KtScreenBuffer *buffer, KtNat32 width, KtNat32 height, bool *created) noexcept {
  *created = false;
  if (*buffer) return KI_STATUS_OK;
  KtScreenBuffer b = KiScreenBufferCreate();
  if (!b) return KI_STATUS_NO_MEMORY;
  const KtStatus s = set_buffer_resolution(b, width, height) | KiScreenBufferAllocateData(b, KI_SCREEN_BUFFER_RGB);
  if (KI_FAILED(s)) {
    KiScreenBufferDestroy(b);
    return s;
  }
  *buffer = b;
  *created = true;
  return KI_STATUS_OK;
}

KtStatus get_buffer_resolution(KtScreenBuffer buffer, KtNat32 *width, KtNat32 *height) noexcept {
  KtStatus s = KI_STATUS_OK;
  *width = kv_sp_buffer_word(buffer, KI_CONTROL_SCREEN_BUFFER_WIDTH, &s);
  *height = kv_sp_buffer_word(buffer, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &s);
  return s;
}

KtShader create_or_none(const char *name) noexcept {
  return KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, KvShaderExists(KI_SHADER_CLASS_POSTPROCESS, name) ? name : "none");
}

// Runs one shader as the thread's whole list over buffer (full entries);
// its result is the shader's own business.
void run_alone(KtPostprocessContext *c, KtShader shader, KtScreenBuffer buffer) noexcept {
  KtShaderRef list = KiShaderListCreate(1, &shader);
  if (!list) return;
  if (KiPostprocessListSet(list) == KI_STATUS_OK) {
    KiScreenBufferSet(buffer);
    KiExecute(KI_EXECUTE_POSTPROCESS_FULL);
  }
  c->list = nullptr;
  KiShaderReferenceDestroy(list, 0);
}

// Everything the field render makes and must undo, undone on every path.
struct FieldRun {
  KtPostprocessContext *c;
  KvSpModeSave saved;
  KtScreenBuffer orig = nullptr;
  KtScreenBuffer made[3] = {nullptr, nullptr, nullptr};
  KtView copies[2] = {nullptr, nullptr};
  KtBoolean old_batch = 0;
  bool batch_switched = false;
  ~FieldRun() {
    kv_sp_mode_restore(c, saved);
    KiScreenBufferSet(orig);
    for (KtScreenBuffer b : made)
      if (b) KiScreenBufferDestroy(b);
    if (batch_switched) kv_sp_switch_batch_mode(old_batch, &old_batch);
    for (KtView v : copies)
      if (v) KiViewDestroy(v);
  }
};

}  // namespace

KtStatus kv_sp_exec_ren_and_post(void) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  KtScreenBuffer buffer = KiScreenBufferGet();
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 1;
  KiViewGetResolution(nullptr, &w, &h, &aspect);
  bool created = false;
  KtStatus s = create_buffer_if_needed(&buffer, w, h, &created);
  if (s == KI_STATUS_OK) s = set_buffer_resolution(buffer, w, h);
  if (s != KI_STATUS_OK) {
    if (created) KiScreenBufferDestroy(buffer);
    return s;
  }
  c->phase = KI_POSTPROCESS_PHASE_RENDER;
  kv_sp_progress_report(KtNat32(KI_POSTPROCESS_PHASE_RENDER) << 8 | KI_PROGRESS_POSTPROCESS_BEGIN, kv_cell(KI_TYPE_NULL));
  KiScreenBufferSet(buffer);
  KtBoolean old_batch = 0;
  s = kv_sp_switch_batch_mode(c->batch_mode, &old_batch);
  s |= KiExecute(c->render_execute);
  {
    // Outside batch mode the farmer reports progress per run, not per message.
    std::optional<kv::ControlGuard> progress;
    if (!c->batch_mode) {
      progress.emplace(KI_CONTROL_MULTI_THREAD_PROGRESS_PER_MESSAGE, kv_cell_boolean(0));
      s |= progress->set_status();
    }
    if (s == KI_STATUS_OK) s = KiExecute(c->post_execute);
    if (progress) s |= progress->restore();
  }
  KtBoolean ignored = 0;
  kv_sp_switch_batch_mode(old_batch, &ignored);
  if (!KI_FAILED(s)) KiScreenBufferDisplay(buffer);
  if (created) {
    KiScreenBufferSet(nullptr);
    KiScreenBufferDestroy(buffer);
  }
  c->phase = KI_POSTPROCESS_PHASE_RENDER;
  kv_sp_progress_report(KtNat32(KI_POSTPROCESS_PHASE_RENDER) << 8 | KI_PROGRESS_POSTPROCESS_END, kv_cell(KI_TYPE_NULL));
  return s;
}

KtStatus kv_sp_exec_field(void) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 R = c->render_execute, P = c->post_execute, M = c->field_mode;
  const bool rendered = R != KI_EXECUTE_POSTPROCESS_NONE;
  KtNat32 w[2] = {0, 0}, h[2] = {0, 0}, sub[2][4] = {};
  KtDouble aspect = 1;
  for (int i = 0; i < 2; ++i) {
    KtStatus s = rendered ? KiViewGetResolution(c->field_view[i], &w[i], &h[i], &aspect) |
                                KiViewGetSubImage(c->field_view[i], sub[i])
                          : get_buffer_resolution(c->field_buffer[i], &w[i], &h[i]) |
                                KiScreenBufferGetSubImage(c->field_buffer[i], sub[i]);
    if (s != KI_STATUS_OK) return s;
  }
  if (w[0] != w[1] || h[0] != h[1] || std::memcmp(sub[0], sub[1], sizeof sub[0]) != 0) return KI_STATUS_BAD_ARGUMENT;
  const bool half = M == KI_POSTPROCESS_FIELD_MODE_HALF;
  const KtNat32 W = w[0];
  KtNat32 fh = h[0], fsub[4] = {sub[0][0], sub[0][1], sub[0][2], sub[0][3]};

  struct EndReport {
    bool active = false;
    ~EndReport() {
      if (active) report_phase(KI_PROGRESS_POSTPROCESS_END);
    }
  } end_report;  // after the run's clean-up, on every path that began
  FieldRun run{c, kv_sp_mode_save(c)};
  run.orig = KiScreenBufferGet();
  KtStatus s = KI_STATUS_OK;
  if (half) {
    if (rendered) fsub[2] >>= 1, fsub[3] >>= 1, fh = (fh + 1) / 2;
    for (int i = 0; i < 2; ++i) {
      // A null field view stands for the current view, here as elsewhere.
      run.copies[i] = KiViewCopy(c->field_view[i] ? c->field_view[i] : KiViewGet());
      if (!run.copies[i]) return KI_STATUS_NO_MEMORY;
      if (rendered)
        s |= KiViewSetResolution(run.copies[i], W, fh, 0.5 * aspect) | KiViewSetSubImage(run.copies[i], fsub);
    }
    if (s != KI_STATUS_OK) return s;
  }
  c->phase = KI_POSTPROCESS_PHASE_FIELD;
  report_phase(KI_PROGRESS_POSTPROCESS_BEGIN);
  end_report.active = true;
  s = kv_sp_switch_batch_mode(c->batch_mode, &run.old_batch);
  run.batch_switched = true;
  KtScreenBuffer b[2] = {c->field_buffer[0], c->field_buffer[1]}, out = run.orig;
  bool created = false;
  for (int i = 0; i < 2 && s == KI_STATUS_OK; ++i) {
    s |= create_buffer_if_needed(&b[i], W, fh, &created);
    if (created) run.made[i] = b[i];
  }
  if (s == KI_STATUS_OK) {
    s |= create_buffer_if_needed(&out, W, fh, &created);
    if (created) run.made[2] = out;
  }
  if (s == KI_STATUS_OK) s |= set_buffer_resolution(out, W, half ? 2 * fh : fh);
  if (s != KI_STATUS_OK) return s;

  KtView views[2] = {half ? run.copies[0] : c->field_view[0], half ? run.copies[1] : c->field_view[1]};
  if (rendered) {
    KtView remembered = KiViewGet();
    for (int i = 0; i < 2; ++i) {
      s |= set_buffer_resolution(b[i], W, fh);
      KiScreenBufferSet(b[i]);
      s |= KiViewSet(views[i]);
      std::optional<kv::ControlGuard> field;
      if (M == KI_POSTPROCESS_FIELD_MODE_SELECTING)
        field.emplace(KI_CONTROL_STANDARD_RENDERER_SELECTOR,
                      kv_cell_enum(i ? KI_STANDARD_RENDERER_FIELD_SECOND : KI_STANDARD_RENDERER_FIELD_FIRST));
      if (s == KI_STATUS_OK) s |= KiExecute(R);
      if (field) field->restore();
      if (s != KI_STATUS_OK) break;
    }
    KiViewSet(remembered);
    if (s != KI_STATUS_OK) return s;
  }
  if (c->list && P != KI_EXECUTE_POSTPROCESS_NONE) {
    KtView remembered = KiViewGet();
    const KtShaderRef list = c->list;
    for (int i = 0; i < 2 && s == KI_STATUS_OK; ++i) {
      KiScreenBufferSet(b[i]);
      if (views[i]) s |= KiViewSet(views[i]);
      c->list = list;
      if (s == KI_STATUS_OK) s |= KiExecute(P);
    }
    KiViewSet(remembered);
    if (s != KI_STATUS_OK) return s;
  }
  if (c->field_filter != KI_PP_NO_FIELD_FILTER) {
    KtShader filter = static_cast<KtShader>(c->field_filter), made = nullptr;
    if (!filter && half) {
      made = filter = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "matrix");
      if (made) {
        KtData cell = kv_cell_int32(3);
        KiShaderSetArg(made, "rows", &cell);
        KiShaderSetArg(made, "columns", &cell);
        cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &kFieldKernel);
        KiShaderSetArg(made, "matrix", &cell);
      }
    } else if (!filter) {
      filter = c->default_filter;
    }
    if (filter)
      for (KtScreenBuffer field : b) run_alone(c, filter, field);
    if (made) KiShaderDestroy(made);
  }
  if (KtShader composer = c->default_composer) {
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, b[0]);
    KiShaderSetArg(composer, "buffer1", &cell);
    cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, b[1]);
    KiShaderSetArg(composer, "buffer2", &cell);
    cell = kv_cell_boolean(half);
    KiShaderSetArg(composer, "half resolution", &cell);
    run_alone(c, composer, out);
  }
  KtBoolean ignored = 0;
  s = kv_sp_switch_batch_mode(run.old_batch, &ignored);
  if (!KI_FAILED(s)) KiScreenBufferDisplay(out);
  return s;
}

KtShader kv_sp_ren_create_default_filter(void) noexcept { return create_or_none("matrix"); }
KtShader kv_sp_ren_create_default_composer(void) noexcept { return create_or_none("interlace"); }

KtStatus kv_sp_ren_init(void) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  if (!c->default_filter) c->default_filter = kv_sp_ren_create_default_filter();
  if (!c->default_composer) c->default_composer = kv_sp_ren_create_default_composer();
  // Either falls back to "none", so only running out of memory leaves one out.
  return c->default_filter && c->default_composer ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_sp_ren_term(void) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  if (!c) return KI_STATUS_OK;
  KtStatus s = KI_STATUS_OK;
  for (KtShader *d : {&c->default_filter, &c->default_composer}) {
    if (*d) s |= KiShaderDestroy(*d);
    *d = nullptr;
  }
  return s;
}
