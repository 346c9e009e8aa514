/*
** The scan-line pass: KiScanLineExecute with its sliced passes, one pass
** over the current sub-image (line tables, interrupt countdown, the
** background, each line's expansion, update, convert and output),
** oversampled output through an accumulator, the memory-exhaustion
** policy, and the standard execute that runs a pass with one of the three
** standard classes.
**
** A pass runs on the calling thread under the module lock (a second
** render waits); the shading globals it writes are the calling thread's,
** fetched at the start of every execute. An image the pass began is
** always ended, whatever failed after.
*/
#include <cassert>
#include <cmath>
#include <cstring>
#include <iterator>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/image_driver_ext.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/ray_core_ids.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/shader.h"
#include "ki/shading_tone.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/scanline/scanline_private.h"
#include "system/kit/cells.h"

namespace {

// The same value as bit 0x40 of the global status, so an interrupt reads alike in the returned
// status and in the shared word.
constexpr KtStatus kInterrupted = 64;
constexpr KtNat32 kShadowMapExecute = KI_EXECUTE_ADVANCED_SHADOW_MAP;  // the advanced renderer's shadow-map mode
constexpr KtNat32 kParentAttributes = 0x82800u;   // members take the parent's material, texture space, shadows

// Takes the place of v.material_reset while a shadow-map pass runs. It leaves the material alone
// and answers success.
KtStatus default_material_reset(KtMaterial) { return 0; }

// Sets the bit in the global status when the driver reports an interrupt, so later checks see it
// even if the driver reports it only once. A bit that something else has set stops the lines too.
KtStatus kv_sr_check_interrupt(KtStandardRendererVars &v) noexcept {
  if (KiDriverCheckInterrupt(nullptr)) {
    *v.global_status |= 0x40u;
    return kInterrupted;
  }
  return (*v.global_status & 0x40u) ? kInterrupted : 0;
}

// Where finished rows go.
enum class Output { driver, accumulate, hook };

// Chooses the driver call by bytes per pixel: 12 is three floats, 16 is four, and any other size
// goes out as bytes. It fetches the module record itself because it is also handed to
// kv_sr_accumulate as a plain function.
KtStatus scan_driver(KtNat32 row, void *pixels) noexcept {
  const KtStandardRendererVars *v = kv_sr_vars();
  switch (kv_sr_output_size(v->pixel_format)) {
    case 12: return KiDriverScanRGBFloat(nullptr, row, static_cast<const KtFloat *>(pixels));
    case 16: return KiDriverScanRGBAFloat(nullptr, row, static_cast<const KtFloat *>(pixels));
    default: return KiDriverScanRGBNat8(nullptr, row, static_cast<const KtNat8 *>(pixels));
  }
}

// The state of one pass. The resume record and the memory flag belong to KiScanLineExecute and
// last over all slices; the rest starts afresh for each slice. The bool members note which steps
// were taken, so that the end of pass undoes only those.
struct Pass {
  KtStandardRendererVars &v;
  KtScanLineClass c;
  bool first;
  KtScanLineResume &resume;
  bool *memory_flag;
  KtNat32 factor = 1;
  Output output = Output::driver;
  KtView saved_view = nullptr, copy = nullptr;
  KvSrMaterialResetFunc saved_reset = nullptr;
  bool began_image = false, tables = false, started = false, sliced = false, expand_changed = false;
  KtData expand_mode{};  // the expansion flags before the pass, of the control's own type
  KtNat32 line = 0;
  void *buffer = nullptr;  // the rows handed to the output

  KtStatus emit(KtNat32 row, void *pixels) noexcept {
    switch (output) {
      case Output::hook: return reinterpret_cast<KtScanLineScanOutFunc>(v.scan_out)(row, pixels);
      case Output::accumulate:
        return kv_sr_accumulate(v.pixel_format, factor, row, pixels, v.width, v.accumulator, scan_driver);
      case Output::driver: break;
    }
    return scan_driver(row, pixels);
  }
};

// Keeps the pointers the view answers rather than copies, so it must run again after every
// evaluation. It fails when a parameter is missing, the resolution is zero, or the sub-image is
// inverted. The sub-image is first and last column, then first and last row, with both ends
// included.
bool take_view(KtStandardRendererVars &v) noexcept {
  KtData d{};
  auto get = [&](KtNat32 kind) -> void * { return KiViewParamGet(kind, &d) == 0 ? d.value.ptr : nullptr; };
  v.resolution = static_cast<const KtNat32 *>(get(12));
  v.sub_image = static_cast<const KtNat32 *>(get(9));
  v.eye = static_cast<const KtFloat *>(get(4));
  v.direction = static_cast<const KtFloat *>(get(19));
  v.window = static_cast<const KtFloat *>(get(1));
  v.projection = static_cast<const KtEnum *>(get(11));
  const auto *m = static_cast<const KtDouble *>(get(6));
  // The null test must come before the offset is added; otherwise a missing matrix would give a
  // non-null pointer and pass the check below.
  v.screen_matrix = m ? m + 16 : nullptr;
  return v.resolution && v.sub_image && v.eye && v.direction && v.window && v.projection && v.screen_matrix &&
         v.resolution[0] && v.resolution[1] && v.sub_image[1] >= v.sub_image[0] && v.sub_image[3] >= v.sub_image[2];
}

// The background colour of the render, once per pass.
void shade_background(KtStandardRendererVars &v) noexcept {
  // Black is set first, so the early returns, for no background or no code to run, leave a defined
  // colour in both Cb and the bytes.
  KtShaderGlobals *g = v.g;
  g->Cb[0] = g->Cb[1] = g->Cb[2] = 0;
  std::memset(v.background_bytes, 0, 3);
  if (!v.background) return;
  KtShaderPrototype proto = KiShaderGetShaderPrototype(v.background);
  auto has_code = [proto](KtNat32 kind) {
    KtData code{};
    return KiShaderPrototypeGetEntryCode(proto, KI_SHADER_ENTRY_PREVIEW, kind, &code) == 0 && code.value.ptr;
  };
  if (!proto || !(has_code(0) || has_code(1))) return;  // native code, else bytecode
  // The shader runs once for the whole image, so its raster position is fixed. A background that
  // depends on position still gives a single colour.
  kv_sr_set_float(g->xi, 0), kv_sr_set_float(g->yi, 0);
  kv_sr_set_float(g->xs, 0.5f), kv_sr_set_float(g->ys, 0.5f);
  g->xp = g->yp = 0;
  g->prim = g->poly = nullptr;
  KiShaderExecute(v.background);
  for (int i = 0; i < 3; ++i) g->Co[i] = KtFloat(g->Cb[i] * v.background_factor);
  if (!v.background_untoned && v.tone) {
    // Stepping before executing starts at the first node and ends with the one v.tone names. In a
    // list of one, next leads back to the same node and it runs once.
    KtShaderRef r = v.tone;  // circular, named by its last node
    do r = r->next, KiShaderExecute(r->shader);
    while (r != v.tone);
  }
  std::memcpy(g->Cb, g->Co, sizeof g->Cb);
  kv_sl_colour_bytes(g->Cb, v.background_bytes);
}

// A 0 answer means either that all lines are done or that a slice ended early; resume.more tells
// the two apart. s.line is kept up to date because pass clears the tables from that line on.
KtStatus run_lines(Pass &s) noexcept {
  KtStandardRendererVars &v = s.v;
  KtShaderGlobals *g = v.g;
  KtContents layout = s.c->vertex_normals ? v.layout_normals : v.layout_plain;
  KtStatus status = 0;
  KtData mode{};
  status = KiControlGet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &mode);
  // The old flags are kept with their own type so pass can write them back unchanged.
  // expand_changed is true only if the wider flags were accepted, so nothing is restored that was
  // not altered.
  if (!status) {
    s.expand_mode = mode;
    KtData wider = kv_cell_word(mode.type, mode.value.n32 | kParentAttributes);
    s.expand_changed = KiControlSet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &wider) == 0;
  }
  if (!status) status = kv_sr_sort_prims(v, KiRenderPrimitiveListGet(), 0, false);
  if (status) return status;
  shade_background(v);
  // Both start at the centre of the first row and advance by one row per line. With first row 10,
  // ys starts at 10.5, and yi at 10.5 divided by the vertical resolution.
  kv_sr_set_float(g->yi, v.first_y);
  kv_sr_set_float(g->ys, KtFloat(v.sub_image[2]) + 0.5f);
  // Reports the value already reached, so a resumed slice carries on from there instead of falling
  // back to zero.
  s.c->progress(s.resume.progress);
  for (KtNat32 i = 0; i < v.height; ++i) {
    s.line = i;
    if (v.countdown == 0) {
      if (const KtStatus t = kv_sr_check_interrupt(v)) return t;
      v.countdown = v.interval;
    } else {
      --v.countdown;
    }
    // y is the row in the image, while i indexes the line tables of this pass. Update takes i;
    // convert and emit take y.
    const KtInt32 y = KtInt32(v.sub_image[2] + i);
    g->yp = y;
    auto advance = [&] {
      kv_sr_set_float(g->yi, kv_sr_get_float(g->yi) + v.y_step);
      kv_sr_set_float(g->ys, kv_sr_get_float(g->ys) + 1.0f);
      s.resume.progress += s.resume.step;
      s.c->progress(s.resume.progress);
    };
    if (const KtStatus e = kv_sr_expand_primitives(v, i, layout, s.memory_flag)) {
      advance();
      return e;
    }
    // Update gets the address of the line's polygon list head, so it can change the list itself.
    // If it fails, convert and output are skipped, but the retained items of the line are still
    // released below.
    KtStatus line_status = s.c->update(KtInt32(i), &v.line_polygons[i]);
    if (!line_status) {
      s.c->convert(y);
      line_status = s.emit(KtNat32(y), s.buffer);
    }
    kv_sr_release_retained(v, i);
    advance();
    if (line_status) return line_status;
    auto slice = reinterpret_cast<KtInt32 (*)()>(v.slice);
    // The slice hook is asked after every completed line, and its answer is ignored on the last
    // one, where nothing is left to resume. A stop after i = 39 records 40 lines done.
    if (slice && slice() && i + 1 < v.height) {
      s.resume.more = 1;
      s.resume.lines_done = i + 1;
      s.sliced = true;
      s.line = i + 1;
      return 0;
    }
  }
  s.line = v.height;
  return 0;
}

// Each step of the set-up runs only while the status is 0. From there control falls through to the
// clean-up, which combines its own failures into the status with a bitwise or, so an earlier
// failure is not lost.
KtStatus pass(Pass &s) noexcept {
  KtStandardRendererVars &v = s.v;
  s.factor = v.oversampling;
  // Must be cleared on each pass; the value left by the previous slice would keep the loop in
  // KiScanLineExecute going.
  s.resume.more = 0;
  KtNat32 executing = 0;
  if (KiExecuteGet(&executing) == 0 && executing == kShadowMapExecute) {
    s.saved_reset = v.material_reset;
    v.material_reset = default_material_reset;
  }
  v.polylines = nullptr;
  v.background = KiBackgroundGet();
  KtStatus status = 0;
  // Oversampling works on an enlarged copy, so the caller's view keeps its size. With a scan-out
  // hook no copy is made and the rows go to the hook at the view's own resolution.
  if (s.factor >= 2 && !v.scan_out) {
    s.saved_view = KiViewGet();
    s.copy = KiViewCopy(s.saved_view);
    if (!s.copy) status = KI_STATUS_NO_MEMORY;
    else if (!(status = KiViewScaleImage(s.copy, KtInt32(s.factor)))) status = KiViewSet(s.copy);
  }
  // Comes after the copy has been made current, so that take_view reads the enlarged resolution
  // and sub-image.
  if (!status) status = KiViewEvaluate(KiViewGet());
  if (!status && !take_view(v)) status = KI_STATUS_BAD_ARGUMENT;
  if (!status) {
    v.current = s.c;
    kv_sr_image_quantization(v);
    v.countdown = s.c->interrupt_first;
    v.interval = s.c->interrupt_interval;
    // Both ends of the sub-image count: columns 0 to 639 give a width of 640.
    v.width = v.sub_image[1] - v.sub_image[0] + 1;
    v.height = v.sub_image[3] - v.sub_image[2] + 1;
    if (v.scan_out) {
      s.output = Output::hook;
    } else {
      KiDriverImageType(nullptr, 2);
      const KtNat32 f = s.factor;
      if (s.first) {
        // The driver works in output pixels, so the enlarged bounds are divided back: columns 0 to
        // 1279 at factor 2 become 0 to 639.
        status = KiDriverImageBegin(nullptr, v.sub_image[0] / f, v.sub_image[1] / f, v.sub_image[2] / f,
                                    v.sub_image[3] / f);
        s.began_image = !status;
      }
      if (!status && f >= 2) {
        s.output = Output::accumulate;
        // Byte pixels are summed in 16 bits. A sum reaches factor * factor * 255 at most, which
        // fits up to factor 16 (65280).
        const size_t cell = kv_sr_output_size(v.pixel_format) == 3 ? 3 * sizeof(KtNat16)
                            : kv_sr_output_size(v.pixel_format) == 12 ? 3 * sizeof(KtFloat) : 4 * sizeof(KtFloat);
        // Keeps at least one cell, so a width below the factor, such as 1 at factor 2, does not
        // ask for zero bytes.
        const size_t bytes = cell * (v.width / f ? v.width / f : 1);
        v.accumulator = KiAllocate(bytes);
        if (v.accumulator) std::memset(v.accumulator, 0, bytes);
        else status = KI_STATUS_NO_MEMORY;
      }
    }
  }
  if (!status) {
    v.x_step = 1.0f / KtFloat(v.resolution[0]);
    v.first_x = (KtFloat(v.sub_image[0]) + 0.5f) * v.x_step;
    v.y_step = 1.0f / KtFloat(v.resolution[1]);
    v.first_y = (KtFloat(v.sub_image[2]) + 0.5f) * v.y_step;
    // Set on the first slice only. At 200 lines each line adds 0.5 per cent, and later slices go
    // on with the same step although their own height is smaller.
    if (s.first) s.resume.progress = 0, s.resume.step = 100.0 / v.height;
    v.perspective = *v.projection == KI_VIEW_PROJECTION_PERSPECTIVE;
    status = kv_sr_tables_initialise(v);
    s.tables = !status;
    if (!status) status = s.c->init_method();
    // Set even if the tables or init_method failed, so term_method is called in those cases too.
    s.started = true;
  }
  if (s.started && !status) {
    s.buffer = s.c->scan_buffer ? *s.c->scan_buffer : v.scan_buffer;  // the class's, read once
    status = KiShadingInitialiseImage(s.c->shading_method);
    KtShaderGlobals *g = v.g;
    std::memcpy(g->E, v.eye, sizeof g->E);
    const KtFloat *d = v.direction;
    // A direction of zero length gives a zero unitI instead of a division by zero.
    const KtFloat len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; ++i) g->unitI[i] = len > 0 ? d[i] / len : 0;
    if (!status) status = run_lines(s);
    status |= s.c->term_method();
    if (s.expand_changed) {
      KiControlSet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &s.expand_mode);
    }
    KiRenderPrimitiveListRelease();
    status |= KiShadingTerminateImage();
  } else if (s.started) {
    status |= s.c->term_method();
  }
  // s.line is the first line that was not completed, or the height when all were.
  if (s.tables) kv_sr_tables_clear(v, s.line);
  // Every exit: the view, the accumulator and the material reset back.
  if (s.copy) {
    // The caller's view becomes current again before the copy is destroyed, so the current view is
    // never a destroyed one.
    KiViewSet(s.saved_view);
    KiViewDestroy(s.copy);
  }
  KiDeallocate(v.accumulator);
  // A later pass may allocate no accumulator and still reaches this clean-up, so the old pointer
  // must not remain.
  v.accumulator = nullptr;
  if (s.saved_reset) v.material_reset = s.saved_reset;
  if (s.began_image && !s.sliced) status |= KiDriverImageEnd(nullptr);  // a begun image always ends
  if (s.started) {
    kv_sr_destroy_polylines(v);
    status |= KiSystemPurge();
  }
  return status;
}

}  // namespace

// Adds one enlarged row to the sums. On the last row of each group of f it writes the means over
// the caller's pixels and delivers them: at factor 2, row 10 is only added, and row 11 completes
// output row 5. Columns beyond the last full group are dropped, so width 5 gives two pixels.
KtStatus kv_sr_accumulate(KtEnum format, KtNat32 f, KtNat32 row, void *pixels, KtNat32 width, void *accumulator,
                          KvSrOutputFunc deliver) noexcept {
  const KtNat32 out = width / f;
  const bool complete = row % f == f - 1;
  if (kv_sr_output_size(format) == 3) {
    auto *sum = static_cast<KtNat16 *>(accumulator);
    const auto *in = static_cast<const KtNat8 *>(pixels);
    for (KtNat32 p = 0; p < out; ++p)
      for (KtNat32 s = 0; s < f; ++s)
        for (int k = 0; k < 3; ++k) sum[3 * p + k] = KtNat16(sum[3 * p + k] + in[3 * (p * f + s) + k]);
    if (!complete) return 0;
    auto *o = static_cast<KtNat8 *>(pixels);
    // Integer division rounds down: samples 10, 10, 11 and 12 sum to 43 and give 10. Writing in
    // place works because the row has already been added to the sums.
    for (KtNat32 i = 0; i < 3 * out; ++i) o[i] = KtNat8(sum[i] / (f * f));
    std::memset(sum, 0, 3 * out * sizeof(KtNat16));
  } else {
    const int n = kv_sr_output_size(format) == 12 ? 3 : 4;
    auto *sum = static_cast<KtFloat *>(accumulator);
    const auto *in = static_cast<const KtFloat *>(pixels);
    for (KtNat32 p = 0; p < out; ++p)
      for (KtNat32 s = 0; s < f; ++s)
        for (int k = 0; k < n; ++k) sum[n * p + k] += in[n * (p * f + s) + k];
    if (!complete) return 0;
    const KtFloat scale = 1.0f / KtFloat(f * f);
    // The limit applies to the mean, not to the samples: 3, 0, 0 and 0 give 0.75, while four
    // samples of 2 give 1. Values below zero are left alone.
    const bool limit = format == KI_SCAN_LINE_PIXEL_RGB_FLOAT_CLAMPED || format == KI_SCAN_LINE_PIXEL_RGBA_FLOAT_CLAMPED;
    auto *o = static_cast<KtFloat *>(pixels);
    for (KtNat32 i = 0; i < n * out; ++i) {
      const KtFloat mean = sum[i] * scale;
      o[i] = limit && mean > 1.0f ? 1.0f : mean;
    }
    std::memset(sum, 0, n * out * sizeof(KtFloat));
  }
  deliver(row / f, pixels);
  return 0;
}

// True means carry on without the memory. Bit 0x2 of render_status remembers a lasting decision,
// so the policy is not asked again until KiScanLineExecute clears the word for the next render.
// The report argument silences only the stop message.
bool kv_sr_memory_continue(bool report) noexcept {
  KtStandardRendererVars &v = *kv_sr_vars();
  if (v.render_status & 0x2u) return true;
  auto diagnostic = [](KtInt32 number) {
    KiDiagnosticBegin(KI_SEVERITY_WARNING, number, KI_MODULE_STANDARD_RENDERER);
    KiDiagnosticEnd();
  };
  if (auto policy = reinterpret_cast<KtInt32 (*)()>(v.memory_policy)) {
    switch (policy()) {
      case 1: diagnostic(KV_SR_MSG_CONTINUE), v.render_status |= 0x2u; return true;
      // Unlike answer 1 this sets no bit, so the policy is asked, and the message given, at the
      // next shortage as well.
      case 2: diagnostic(KV_SR_MSG_CONTINUE); return true;
      case 0:
        v.render_status |= 0x1u;
        if (report) diagnostic(KV_SR_MSG_STOP);
        return false;
      default: break;  // as if there were none
    }
  }
  if (report) diagnostic(KV_SR_MSG_STOP);
  return false;
}

// Three ready-made policies. Their answers are the case numbers that kv_sr_memory_continue
// switches on, so the two must change together.
extern "C" KtInt32 KiRenderMemoryExhaustedStop(void) noexcept { return 0; }
extern "C" KtInt32 KiRenderMemoryExhaustedContinue(void) noexcept { return 1; }
extern "C" KtInt32 KiRenderMemoryExhaustedReleaseAndContinue(void) noexcept { return 2; }

extern "C" KtStatus KiScanLineExecute(KtScanLineClass c) noexcept {
  KtStandardRendererVars *vp = kv_sr_vars();
  if (!vp || !c) return KI_STATUS_BAD_ARGUMENT;
  KtStandardRendererVars &v = *vp;
  // The mutex has to be recursive, since kv_sr_execute already holds it on this thread when it
  // calls here.
  std::lock_guard<std::recursive_mutex> lock(v.lock);  // a second render waits
  v.g = KiShaderGetGlobals();  // this thread's, not the thread that last updated
  KtData word{};
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &word) == 0 && word.value.ptr)
    v.global_status = static_cast<KtNat32 *>(word.value.ptr);
  if (!v.g || !v.global_status) return KI_STATUS_MODULE_NOT_INITIALISED;
  v.render_status = 0;
  KtScanLineResume resume{};
  bool memory = false;
  // Paired with KvShadingToneClampTerminate after the last slice. A failure here returns before
  // any pass has begun, so there is nothing to undo.
  KtStatus status = KvShadingToneClampInitialise();
  if (KI_FAILED(status)) return status;
  Pass first{v, c, true, resume, &memory};
  status = pass(first);
  KtNat32 original[4] = {0, 0, 0, 0};
  bool moved = false;
  while (resume.more) {
    KtNat32 sub[4];
    if (KiViewGetSubImage(KiViewGet(), sub)) break;
    // Saved once, before the first move. Saving it again on a later round would keep a sub-image
    // already shortened, and the view would not get its full height back.
    if (!moved) std::memcpy(original, sub, sizeof sub), moved = true;
    sub[2] += resume.lines_done;
    if (KiViewSetSubImage(KiViewGet(), sub)) break;
    Pass next{v, c, false, resume, &memory};
    status = pass(next);
  }
  if (moved) KiViewSetSubImage(KiViewGet(), original);
  const KtStatus end = KvShadingToneClampTerminate();
  // Must come before the global status is read below, so that a shortage met while expanding
  // primitives counts in the result.
  if (memory) *v.global_status |= KI_STATUS_NO_MEMORY;
  // A failure that calls answering no status raised meanwhile (a clipped
  // ring or a reference that could not be made) is the render's too; an
  // interrupt counts only where the lines check for it.
  const KtStatus raised = *v.global_status;
  return status | end | (KI_FAILED(raised) ? raised : KI_STATUS_OK);
}

KtStatus kv_sr_execute(KtNat32 id) noexcept {
  KtStandardRendererVars *vp = kv_sr_vars();
  if (!vp) return KI_STATUS_MODULE_NOT_INITIALISED;
  KtStandardRendererVars &v = *vp;
  // The range test and the subtraction below rely on the standard renderer ids being consecutive,
  // from flat to Phong.
  if (id < KI_EXECUTE_STANDARD_RENDERER_FLAT || id > KI_EXECUTE_STANDARD_RENDERER_PHONG) return KI_STATUS_UNKNOWN_ID;
  std::lock_guard<std::recursive_mutex> lock(v.lock);  // one render at a time; a second waits
  KtData word{};
  // The word is cleared at the start so that failures left by earlier work do not count against
  // this render. KiScanLineExecute does not clear it when called directly.
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &word) == 0 && word.value.ptr) {
    v.global_status = static_cast<KtNat32 *>(word.value.ptr);
    *v.global_status = 0;
  }
  v.polylines = nullptr;
  v.background = KiBackgroundGet();
  v.tone = KiToneListGet();
  v.inverse_tone = KiToneInverseListGet();
  KtData cell{};
  v.background_factor = KiControlGet(KI_CONTROL_SHADING_BACKGROUND_SCALE, &cell) == 0 ? cell.value.f64 : 1.0;
  // The background stays untoned unless a tone list and a background exist, the control reads 2,
  // and the shader's flags have 0x4 set without 0x2. A control or flag query that fails also
  // leaves it untoned.
  v.background_untoned = true;
  if (v.tone && v.background && KiControlGet(KI_CONTROL_SHADING_TONE_BACKGROUND, &cell) == 0 && cell.value.n32 == 2) {
    KtNat32 flags = 0;
    if (KiShaderGetFlags(v.background, 4, &flags) == 0 && !(flags & 0x2u) && (flags & 0x4u))
      v.background_untoned = false;
  }
  v.ray_core_up = KiModuleIsInitialised(KI_MODULE_RAY_CORE, 0) == 0;
  KtData tracing{}, shadows{};
  // Ray tracing and shadows are switched off for the render and put back after it. Each saved flag
  // is true only if the old value was read, so a value that was not obtained is never written
  // back.
  const bool tracing_saved = v.ray_core_up && KiControlGet(KI_CONTROL_RAY_CORE_ENABLED, &tracing) == 0;
  const bool shadows_saved = KiControlGet(KI_CONTROL_SHADING_SHADOWS, &shadows) == 0;
  KtData off = kv_cell_boolean(KI_FALSE);
  if (tracing_saved) KiControlSet(KI_CONTROL_RAY_CORE_ENABLED, &off);
  if (shadows_saved) KiControlSet(KI_CONTROL_SHADING_SHADOWS, &off);
  v.execute_id = id;
  // Counts from 1, so the flat id gives kind 1 and uses v.standard[0]. The same number goes into
  // the begin, line and end progress codes.
  const KtNat32 kind = id - KI_EXECUTE_STANDARD_RENDERER_FLAT + 1;
  assert(kind >= 1 && kind <= std::size(v.standard));  // the id was range-checked on entry
  v.progress_kind = kind;
  KiProgress((kind << 8) | KI_PROGRESS_STANDARD_RENDERER_BEGIN, nullptr);
  const KtStatus status = KiScanLineExecute(v.standard[kind - 1]);
  // Sent whatever the status, so each begin report has its end. The two controls are restored on
  // failure as well.
  KiProgress((kind << 8) | KI_PROGRESS_STANDARD_RENDERER_END, nullptr);
  if (tracing_saved) KiControlSet(KI_CONTROL_RAY_CORE_ENABLED, &tracing);
  if (shadows_saved) KiControlSet(KI_CONTROL_SHADING_SHADOWS, &shadows);
  return status;
}
