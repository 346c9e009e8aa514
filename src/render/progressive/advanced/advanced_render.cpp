/*
** The advanced progressive ray tracer (execute 0xAA0002): coarse passes
** at pixel skips halving to 1, adaptive sample passes until the renderer
** has finished, then a post-process pass when the samples were splatted
** through a filter that still has to be merged. Every pass goes to the
** display drivers; the file drivers get only the finished image (or every
** pass of a render that is finished after its first). Without a display
** the render lands in the module's in-memory image. Runs on the caller's
** thread; each pass farms kv_px_advanced_progressive_ray_tracer over the
** render threads, each with its own record copy and the one renderer.
** Only this thread clears the global status word: strips and workers OR
** into it, so an interrupt raised in one strip survives the others.
*/
#include <algorithm>
#include <atomic>
#include <cstring>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/progressive_ids.h"
#include "render/progressive/renderer/progressive_renderer.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "render/progressive/module/progressive_private.h"
#include "system/kit/cells.h"

namespace {

// Passed to KiShaderGlobalGetOffset by each worker to find where its pipeline state lies within
// the shader globals.
constexpr KtNat32 kPipelineStateGlobal = 264;
// Bits of the low part of a progress message's flags; px_render_progress_callback tests them to
// tell a begin or end message from the rest.
constexpr KtNat32 kKindBegin = 0x2u, kKindEnd = 0x8u;
constexpr KtNat32 kMultiThreadModule = 82;

// One row of a quality table: samples a (minimum) and b (maximum) and the
// settings that go with them.
struct QualityRow {
  // In the adaptive table a and b differ from row 1 on, which leaves the renderer room to stop
  // early on a pixel; in the other table they are equal in every row.
  KtNat32 a, b;
  KtFloat aa_quality;
  KtNat32 filter_kind;
  KtInt32 filtered, centre_first;
  KtNat32 sample_order;
};
// Indexed by the quality control, with anything above 10 using the last row. Quality 3, for
// example, gives 1 to 16 samples, aa_quality 0.5 and filter kind 1.
constexpr QualityRow px_render_params[11] = {
    {1, 1, 0.0f, 0, 0, 1, 2},   {1, 3, 0.76f, 0, 1, 1, 2},  {1, 10, 0.44f, 0, 1, 1, 2}, {1, 16, 0.5f, 1, 1, 1, 2},
    {2, 24, 0.55f, 1, 1, 0, 2}, {2, 30, 0.62f, 1, 1, 0, 1}, {2, 36, 0.65f, 1, 1, 0, 1}, {3, 40, 0.7f, 1, 1, 0, 1},
    {3, 48, 0.73f, 1, 1, 0, 1}, {3, 56, 0.75f, 1, 1, 0, 1}, {3, 64, 0.78f, 1, 1, 0, 1}};
// Without adaptive anti-aliasing every pixel takes b samples.
constexpr QualityRow px_render_params_no_adaptive[11] = {
    {1, 1, 0.0f, 0, 0, 1, 2},     {16, 16, 0.0f, 0, 0, 1, 2},  {20, 20, 0.1f, 0, 0, 1, 2},
    {24, 24, 0.25f, 1, 1, 1, 2},  {32, 32, 0.35f, 1, 1, 0, 2}, {40, 40, 0.45f, 1, 1, 0, 1},
    {48, 48, 0.55f, 1, 1, 0, 1},  {56, 56, 0.65f, 1, 1, 0, 1}, {64, 64, 0.75f, 1, 1, 0, 1},
    {80, 80, 0.85f, 1, 1, 0, 1},  {96, 96, 0.92f, 1, 1, 0, 1}};

// What one render switches on other modules and puts back.
struct RenderSettings {
  // A cell whose type is still 0 was never read, and px_restore_render_settings leaves that
  // control alone.
  KtData wrapped_quality{}, aa_mode{}, material_aa{}, driver_clear{};
  bool advanced = false;
};

KtStatus read(KtNat32 id, KtData *cell) noexcept { return KiControlGet(id, cell); }

// Reads a chain of controls, stopping at the first failure.
struct Chain {
  // The first failure sticks: later calls in the chain do nothing, and their outputs keep the
  // values they had. Callers therefore set defaults first and check status once at the end.
  KtStatus status = KI_STATUS_OK;
  template <class T>
  Chain &operator()(KtNat32 id, T *out) {
    if (status) return *this;
    KtData d{};
    status = read(id, &d);
    if (status) return *this;
    // Only a KtFloat output takes the cell's float member; the other types are converted from its
    // 32-bit integer.
    if constexpr (std::is_same_v<T, KtFloat>) *out = d.value.f32;
    else *out = static_cast<T>(d.value.n32);
    return *this;
  }
};

// These values remain wherever a control is not read, for instance after a failed chain.
px_renderer_options defaults() noexcept {
  px_renderer_options o{};
  o.sampler_kind = 1, o.filter_kind = 0, o.filter_width = 1.0f;
  o.min_samples = 1, o.max_samples = 1, o.pass_samples = 1;
  o.aa_quality = 0.5f, o.centre_first = 0, o.filtered = 0, o.sample_order = 2;
  o.material_aa = 0, o.pixel_centres = 0, o.display_mode = 0, o.adaptive = 1, o.importance_weight = 0;
  return o;
}

// The render region, scaled by the standard renderer's oversampling.
KtStatus px_get_sub_image(px_renderer_options &o) noexcept {
  // The view is evaluated before its sub-image is asked for. Only a status with KI_STATUS_FAIL set
  // ends the function here; other bits are carried into the result.
  KtStatus s = KiViewEvaluate(nullptr);
  if (s & KI_STATUS_FAIL) return s;
  KtNat32 sub[4] = {0, 0, 0, 0};
  s |= KiViewGetSubImage(nullptr, sub);
  KtData factor{};
  if (KiModuleIsInitialised(KI_MODULE_STANDARD_RENDERER, 0) == KI_STATUS_OK &&
      KiControlGet(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, &factor) == KI_STATUS_OK && factor.value.n32 > 1) {
    // Scaling is done on a copy, so the current view is not changed. If scaling or reading the
    // copy fails, the unscaled region stays in use, because sub is overwritten only after both
    // have succeeded.
    if (KtView copy = KiViewCopy(KiViewGet())) {
      KtNat32 scaled[4];
      if (KiViewScaleImage(copy, static_cast<KtInt32>(factor.value.n32)) == KI_STATUS_OK &&
          KiViewGetSubImage(copy, scaled) == KI_STATUS_OK)
        std::memcpy(sub, scaled, sizeof sub);
      KiViewDestroy(copy);
    }
  }
  o.x_min = static_cast<KtInt32>(sub[0]), o.x_max = static_cast<KtInt32>(sub[1]);
  o.y_min = static_cast<KtInt32>(sub[2]), o.y_max = static_cast<KtInt32>(sub[3]);
  return s;
}

KtStatus set_control(KtNat32 id, KtData value) noexcept { return KiControlSet(id, &value); }

KtStatus px_set_material_aa_quality(KtNat32 wrapped, KtNat32 mode) noexcept {
  return set_control(KI_CONTROL_SHADING_WRAPPED_QUALITY, kv_cell_enum(wrapped)) |
         set_control(KI_CONTROL_SHADING_AA_MODE, kv_cell_word(KI_TYPE_BITFIELD, mode));
}

// Can be called twice without harm: the flag and the driver_clear cell are reset once used, so a
// second call writes nothing back.
KtStatus px_restore_render_settings(RenderSettings &s) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (s.advanced) {
    if (s.wrapped_quality.type) KiControlSet(KI_CONTROL_SHADING_WRAPPED_QUALITY, &s.wrapped_quality);
    if (s.aa_mode.type) KiControlSet(KI_CONTROL_SHADING_AA_MODE, &s.aa_mode);
    if (s.material_aa.type) status |= KiControlSet(KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, &s.material_aa);
    s.advanced = false;
  }
  if (s.driver_clear.type) status |= KiControlSet(KI_CONTROL_DRIVER_CLEAR, &s.driver_clear);
  s.driver_clear = KtData{};
  return status;
}

// Puts back the contraction control that was switched off for the passes, then contracts the
// retained geometry once, if the context asks for it. It runs after the last pass, on the normal
// and the failing way out alike.
KtStatus px_contract_geometry(KtProgressiveContext &c) noexcept {
  KtStatus s = c.saved_geometry_flag.type ? KiControlSet(KI_CONTROL_CONTRACT_GEOMETRY, &c.saved_geometry_flag) : 0;
  if (c.contract_geometry) {
    if (KtPrimRef render = KiRenderPrimitiveListGet()) s |= KiPrimitiveReferenceContractRetained(render);
    if (KtPrimRef input = KiPrimitiveListGet()) {
      s |= KiPrimitiveReferenceContractRetained(input);
      s |= KiPrimitiveListSet(input);
    }
  }
  return s;
}

KtStatus px_end_advanced_progressive(KtProgressiveContext &c) noexcept {
  const KtStatus s = KvRayTraceEnd();
  if (!KI_FAILED(s)) c.progress_process = 1;
  return s;
}

// Stands in for the caller's progress call-back during the render. Messages of the multi-thread
// module are dropped, those of other modules pass unchanged, and this module's begin and end
// messages are accompanied by a value of 0 or 100 per cent.
KtStatus px_render_progress_callback(KtNat32 flags, KtData *value) noexcept {
  const KtProgressiveContext *c = kv_px_context();
  const KtProgressFunc S = c ? c->saved_render_progress : nullptr;
  if (!S) return KI_STATUS_OK;
  const KtNat32 module = flags >> 16;
  if (module == kMultiThreadModule) return KI_STATUS_OK;
  if (module != KI_MODULE_PROGRESSIVE) return S(flags, value);
  // The module sits in the upper 16 bits and the process number starts at bit 8. With
  // progress_process 1 the lower half is 0x0105.
  const KtNat32 value_flags = (KI_MODULE_PROGRESSIVE << 16) | (static_cast<KtNat32>(c->progress_process) << 8) | 5u;
  if (flags & kKindBegin) {
    // The begin message goes out with its original value first; only then is that value
    // overwritten with 0 for the second message. A null value is replaced by the local zero cell.
    KtStatus s = S(flags, value);
    KtData zero = kv_cell_double(0.0);
    if (value) *value = zero;
    return s | S(value_flags, value ? value : &zero);
  }
  if (flags & kKindEnd) {
    // The order is the reverse of the begin case: 100 per cent is sent before the end message
    // closes the process.
    KtData full = kv_cell_double(100.0);
    KtStatus s = S(value_flags, &full);
    return s | S(flags, value);
  }
  return S(flags, value);
}

bool interrupted() noexcept { return (KvSystemGetGlobalStatus() & KV_PX_INTERRUPTED) != 0; }

// The display drivers again after a pass, else the in-memory image.
KtStatus show_displays(KtProgressiveContext &c) noexcept {
  // The count n tells whether any display driver was selected. When none was, the image driver is
  // selected again and full_image bound to it, which relies on kv_px_execute_advanced_progressive
  // having created that image.
  KtNat32 n = 0;
  KtStatus s = kv_px_restore_non_archive_drivers(c, &n);
  if (!n && c.image_driver) {
    c.drivers_changed = true;
    s |= KiDriverSet(c.image_driver);
    s |= px_bind_image(c, c.full_image, c.full_image->Width, c.full_image->Height);
  }
  return s;
}

KtStatus trace_pass(KtProgressiveContext &c) noexcept {
  // The post-render step runs even when the trace failed, and both statuses are combined.
  KtStatus s = KvRayTraceExecuteMultiThread(static_cast<KtNat32>(c.shading_method), kv_px_advanced_progressive_ray_tracer);
  return s | kv_px_advpg_post_render();
}

KtStatus debug_pass(KtProgressiveContext &c, KtNat32 pass) noexcept {
  return c.debug_path.empty() ? KI_STATUS_OK : kv_px_advpg_debug_backing_store(c.debug_path.c_str(), pass);
}

}  // namespace

// Turns the module's controls into renderer options, by one of two routes: a quality row adjusted
// by softness and workload, or each advanced control read by itself. Automatic set-up then
// overrides either. The outputs stay untouched if the context or an argument is null, or if the
// first control cannot be read.
KtStatus kv_px_advanced_options(px_renderer_options *out, KtNat32 *pixel_skip) noexcept {
  const KtProgressiveContext *c = kv_px_context();
  if (!c || !out || !pixel_skip) return KI_STATUS_NOT_READY;
  px_renderer_options o = defaults();
  KtNat32 skip = 1;
  KtData advanced{};
  KtStatus status = read(KI_CONTROL_PROGRESSIVE_ADVANCED_CONTROLS, &advanced);
  if (status) return status;
  status = px_get_sub_image(o);
  if (!advanced.value.n32) {
    KtInt32 adaptive = 1;
    KtNat32 quality = 0, single = 0;
    KtFloat w = 0, s = 0;
    if (!status) {
      Chain chain;
      chain(KI_CONTROL_PROGRESSIVE_FIRST_RATIO, &skip)(KI_CONTROL_PROGRESSIVE_ADAPTIVE_AA, &adaptive)(
          KI_CONTROL_PROGRESSIVE_QUALITY, &quality)(KI_CONTROL_PROGRESSIVE_SINGLE_PASS, &single)(
          KI_CONTROL_PROGRESSIVE_WORKLOAD_PER_PASS, &w)(KI_CONTROL_PROGRESSIVE_SOFTNESS, &s)(
          KI_CONTROL_PROGRESSIVE_ADV_DISPLAY_MODE, &o.display_mode);
      status = chain.status;
    }
    o.pixel_centres = 0, o.adaptive = adaptive, o.sampler_kind = 1;
    const KtNat32 q = quality < 10 ? quality : 10;
    const QualityRow row = adaptive ? px_render_params[q] : px_render_params_no_adaptive[q];
    o.min_samples = row.a, o.max_samples = row.b, o.aa_quality = row.aa_quality, o.filter_kind = row.filter_kind;
    o.filtered = row.filtered, o.centre_first = row.centre_first, o.sample_order = row.sample_order;
    // Softness blends linearly between two widths. For filter kind 1, softness 0 gives 1.6, 0.5
    // gives 2.0 and 1 gives 2.4.
    o.filter_width = o.filter_kind == 1   ? (1 - s) * 1.6f + s * 2.4f
                     : o.filter_kind == 2 ? (1 - s) * 2.6f + s * 3.4f
                                          : 1.0f;
    // A single pass asks for 256 samples, above the largest maximum of either table, 96. Otherwise
    // the workload blends from 1 sample to at most 16: with a maximum of 16 and w 0.5 the sum is
    // 0.5 + 8 = 8.5, cut to 8. The floor of 0 keeps a negative sum from being converted to an
    // unsigned type.
    o.pass_samples = single ? 256u
                            : static_cast<KtNat32>(std::max(0.0f, (1 - w) + static_cast<KtFloat>(std::min(16u, o.max_samples)) * w));
  } else if (!status) {
    Chain first;
    first(KI_CONTROL_PROGRESSIVE_FIRST_RATIO, &skip)(KI_CONTROL_PROGRESSIVE_ADV_MIN_SAMPLES, &o.min_samples)(
        KI_CONTROL_PROGRESSIVE_ADV_MAX_SAMPLES, &o.max_samples)(KI_CONTROL_PROGRESSIVE_ADV_PASS_SAMPLES,
                                                                &o.pass_samples)(
        KI_CONTROL_PROGRESSIVE_ADV_FILTER_KIND, &o.filter_kind)(KI_CONTROL_PROGRESSIVE_ADV_FILTER_WIDTH,
                                                                &o.filter_width)(
        KI_CONTROL_PROGRESSIVE_ADV_MATERIAL_AA, &o.material_aa)(KI_CONTROL_PROGRESSIVE_ADV_AA_QUALITY, &o.aa_quality);
    KtNat32 ignored = 0;
    // A new chain starts with a clean status, so these controls are read even if one in the first
    // chain failed; the two statuses are merged afterwards.
    Chain second;
    second(KI_CONTROL_PROGRESSIVE_ADV_CENTRE_FIRST, &o.centre_first)(KI_CONTROL_PROGRESSIVE_ADV_FILTERED, &o.filtered)(
        KI_CONTROL_PROGRESSIVE_ADV_SAMPLE_ORDER, &o.sample_order)(KI_CONTROL_PROGRESSIVE_ADV_IGNORED_OPTION, &ignored)(
        KI_CONTROL_PROGRESSIVE_ADV_PIXEL_CENTRES, &o.pixel_centres)(KI_CONTROL_PROGRESSIVE_ADV_DISPLAY_MODE,
                                                                    &o.display_mode)(
        KI_CONTROL_PROGRESSIVE_ADV_ADAPTIVE, &o.adaptive)(KI_CONTROL_PROGRESSIVE_ADV_IMPORTANCE_WEIGHT,
                                                          &o.importance_weight);
    status = first.status | second.status;
  }
  // Automatic set-up replaces every option except the region and forces one full-resolution pass:
  // 1 sample per pixel when the glossy shadow catcher control is on, otherwise 3. It comes last so
  // that neither route above can undo it.
  if (c->auto_setup_mode) {
    KtData glossy{};
    const bool one = KiControlGet(KI_CONTROL_SHADING_GLOSSY_SHADOW_CATCHER, &glossy) == KI_STATUS_OK &&
                     glossy.value.n32;
    px_renderer_options q = o;  // the region stays
    q.min_samples = 1, q.max_samples = q.pass_samples = one ? 1 : 3;
    q.filter_kind = 0, q.filter_width = 1.0f, q.sampler_kind = one ? 1 : 3, q.material_aa = 1, q.centre_first = 1;
    q.filtered = one ? 0 : 1, q.sample_order = 2, q.aa_quality = one ? 0.5f : 0.75f;
    q.pixel_centres = 0, q.display_mode = 0, q.adaptive = 1, q.importance_weight = 0;
    o = q;
    skip = 1;
  }
  *out = o, *pixel_skip = skip;
  // By now both outputs are written even if status is not zero, so a caller must look at the
  // status before using them.
  return status;
}

// The body each render thread runs for one pass. It begins the ray trace, fills this thread's
// context with shader global addresses and window values, renders its share and ends the ray
// trace. Every return after KvRayTraceBegin goes through px_end_advanced_progressive.
KtStatus kv_px_advanced_progressive_ray_tracer() noexcept {
  KtProgressiveContext *c = kv_px_context();
  if (!c) return KI_STATUS_NOT_READY;
  c->abort_status = 0;  // the global word is the render thread's to clear
  c->progress_process = 1;
  KtStatus status = KvRayTraceBegin(static_cast<KtNat32>(c->shading_method));
  if (KI_FAILED(status)) return status | px_end_advanced_progressive(*c);
  const KtStatus update = kv_px_update_vars();
  c->global_xs = KiShaderFindGlobalAddress("xs");
  c->global_ys = KiShaderFindGlobalAddress("ys");
  void **normal = static_cast<void **>(KiShaderFindGlobalAddress("N"));
  // The address found for "N" holds a pointer itself, so it is followed once; a missing global
  // gives null.
  c->normal_global = normal ? *normal : nullptr;
  KtShaderGlobals *g = KiShaderGetGlobals();
  const KtInt32 offset = KiShaderGlobalGetOffset(kPipelineStateGlobal);
  c->pipeline_state = g && offset >= 0 ? reinterpret_cast<char *>(g) + offset : nullptr;
  if (KI_FAILED(update)) return status | update | px_end_advanced_progressive(*c);

  // The window's lower corner, or 0 where the window bounds are not available.
  const KtInt32 xp = c->window_x_min ? static_cast<KtInt32>(*c->window_x_min) : 0;
  const KtInt32 yp = c->window_y_min ? static_cast<KtInt32>(*c->window_y_min) : 0;
  if (c->global_xi) std::memcpy(c->global_xi, &c->screen_x0, sizeof(KtFloat));
  if (c->global_yi) std::memcpy(c->global_yi, &c->screen_y0, sizeof(KtFloat));
  if (c->global_xp) std::memcpy(c->global_xp, &xp, sizeof xp);
  if (c->global_yp) std::memcpy(c->global_yp, &yp, sizeof yp);
  if (c->window_x_min && c->window_x_max && c->window_y_min && c->window_y_max) {
    // Bounds are inclusive: columns 0 to 63 make a width of 64.
    c->window_width = static_cast<KtFloat>(*c->window_x_max + 1 - *c->window_x_min);
    c->window_height = static_cast<KtFloat>(*c->window_y_max + 1 - *c->window_y_min);
  }
  const KtStatus render = kv_px_advpg_render(c->renderer);
  // An atomic OR adds this worker's bits without losing those another thread sets at the same
  // moment, which a plain store could do.
  if (render && c->global_status)  // the other workers see it there and stop too
    std::atomic_ref<KtStatus>(*c->global_status).fetch_or(render, std::memory_order_relaxed);
  return status | render | px_end_advanced_progressive(*c) | c->abort_status;
}

// Runs the whole render in numbered steps. What it changes on the way (drivers, shading controls,
// progress call-back, geometry contraction) has to be undone on each way out, so early returns
// undo just what has been changed so far and later ones go through fail.
KtStatus kv_px_execute_advanced_progressive() noexcept {
  KtProgressiveContext *cp = kv_px_context();
  if (!cp) return KI_STATUS_NOT_READY;
  KtProgressiveContext &c = *cp;
  if (!c.renderer) return KI_STATUS_PROGRESSIVE_UNAVAILABLE;

  // 1. Drivers saved, the displays selected, the progress call-back kept.
  KtStatus status = kv_px_clear_global_vars(c);
  status |= kv_px_save_drivers(c);
  KtNat32 displays = 0;
  status |= kv_px_restore_non_archive_drivers(c, &displays);
  c.drivers_changed = true;
  // Kept before the replacement is installed in step 12, because px_render_progress_callback
  // forwards to it and the end of the render puts it back.
  c.saved_render_progress = reinterpret_cast<KtProgressFunc>(KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS));
  // Frees the driver list last. Callers restore the drivers in the argument or earlier, so that
  // work is done before the list goes.
  auto finish = [&c](KtStatus s) {
    KiDeallocate(c.enabled_drivers);
    c.enabled_drivers = nullptr, c.enabled_count = 0;
    return s;
  };

  // 2-6. The options.
  px_renderer_options o{};
  KtNat32 skip = 1;
  const KtStatus controls = kv_px_advanced_options(&o, &skip);
  if (controls) {
    status |= controls | kv_px_restore_all_drivers(c);
    return finish(status);
  }
  if (status) return finish(status | kv_px_restore_all_drivers(c));

  // 7. No display: the in-memory image, in one full pass.
  if (!displays) {
    // The image is created once and kept in the context, so later renders without a display use it
    // again.
    if (!c.full_image) c.full_image = KiImageCreate();
    if (!c.full_image || !c.image_driver) return finish(status | KI_STATUS_NO_MEMORY | kv_px_restore_all_drivers(c));
    // The image reaches from the origin to the region's far corner: a region of columns 100 to 199
    // needs a width of 200, and KiImageSetRegion then marks the part that is rendered.
    const KtNat32 w = static_cast<KtNat32>(o.x_max + 1), h = static_cast<KtNat32>(o.y_max + 1);
    status |= px_size_image(c.full_image, w, h);
    status |= KiImageSetRegion(c.full_image, o.x_min, o.x_max, o.y_min, o.y_max);
    status |= KiDriverSet(c.image_driver);
    status |= px_bind_image(c, c.full_image, w, h);
    o.pass_samples = o.max_samples;
    skip = 1;
    if (status) return finish(status | kv_px_restore_all_drivers(c));
  }

  // 8-9. How the archive drivers get the image.
  const bool first_complete = o.filtered && o.pass_samples >= o.max_samples && c.filter_border;
  // Two cases need no post-process pass: first_complete, where one filtered pass holds all samples
  // and a filter border is set, and single_sample, as in quality row 0 with its one unfiltered
  // sample.
  const bool single_sample = !o.filtered && o.max_samples == 1;
  if (o.filter_kind == KC_FILTER_BOX && o.filtered) o.sampler_kind = 3;

  // 10-11. Shading and driver settings, then the renderer.
  RenderSettings settings;
  KtData advanced{};
  read(KI_CONTROL_PROGRESSIVE_ADVANCED_CONTROLS, &advanced);
  if (advanced.value.n32) {
    settings.advanced = true;
    // The old values must be read before the lines below overwrite them, since settings is what
    // the restore writes back.
    read(KI_CONTROL_SHADING_WRAPPED_QUALITY, &settings.wrapped_quality);
    read(KI_CONTROL_SHADING_AA_MODE, &settings.aa_mode);
    read(KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, &settings.material_aa);
    c.shading_method = o.material_aa ? 3 : 2;
    status |= set_control(KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, kv_cell_boolean(o.material_aa ? KI_TRUE : KI_FALSE));
    status |= o.material_aa ? px_set_material_aa_quality(4, 0x77F) : px_set_material_aa_quality(1, 0);
    status |= KiShadingSetMethod(static_cast<KtNat32>(c.shading_method));
  }
  if (!status) {
    status |= read(KI_CONTROL_DRIVER_CLEAR, &settings.driver_clear);
    status |= set_control(KI_CONTROL_DRIVER_CLEAR, kv_cell_boolean(KI_FALSE));
  }
  if (!status) status |= kv_px_advpg_initialise_renderer(&o);
  // The renderer is not running and the call-back not yet replaced at this point, so only the
  // drivers and settings are undone; fail would do too much here.
  if (status) {
    status |= kv_px_restore_all_drivers(c);
    px_restore_render_settings(settings);
    return finish(status);
  }

  // 12. Progress and the global status word.
  read(KI_CONTROL_CONTRACT_GEOMETRY, &c.saved_geometry_flag);
  set_control(KI_CONTROL_CONTRACT_GEOMETRY, kv_cell_boolean(KI_FALSE));
  KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(&px_render_progress_callback));
  c.progress_process = 1;
  c.samples_done = 0;
  // Computed in 64 bits and capped: 8192 by 8192 pixels at 64 samples is exactly 2 to the power
  // 32, which would wrap to 0 in 32 bits.
  const uint64_t total = uint64_t(o.x_max + 1 - o.x_min) * uint64_t(o.y_max + 1 - o.y_min) * o.max_samples;
  c.samples_total = static_cast<KtNat32>(std::min<uint64_t>(total, 0xFFFFFFFFu));
  KiProgress(KI_PROGRESS_PROGRESSIVE_BEGIN, nullptr);
  // Cleared once before all passes and not between them, so an interrupt raised in any pass still
  // ends the loops below.
  KvSystemSetGlobalStatus(0);
  c.passes_done = 0;
  KtNat32 passes = 0;

  // The way out once the renderer is initialised: it ends the renderer, undoes settings,
  // contraction, call-back and drivers, and adds a pending interrupt to the status returned.
  auto fail = [&](KtStatus s) {
    kv_px_advpg_terminate_renderer();
    px_restore_render_settings(settings);
    s |= px_contract_geometry(c);
    KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(c.saved_render_progress));
    s |= kv_px_restore_all_drivers(c);
    return finish(s | (KvSystemGetGlobalStatus() & KV_PX_INTERRUPTED));
  };

  // 13. Pixel-skip passes.
  while (skip && !interrupted()) {
    status |= kv_px_advpg_initialise_renderer_pass() | kv_px_advpg_set_pixel_skip(skip);
    if (status) return fail(status);
    // The file drivers join before the trace when this pass yields the finished image: at skip 1
    // for a complete filtered pass, and without a test of skip for a single sample.
    if ((first_complete && c.pixel_skip_final && skip == 1) || single_sample) status |= kv_px_restore_all_drivers(c);
    status |= trace_pass(c);
    // Any bit in the global word ends the render here, not just an interrupt.
    if (status || KvSystemGetGlobalStatus()) return fail(status | KvSystemGetGlobalStatus());
    status |= kv_px_advpg_terminate_renderer_pass();
    skip /= 2;
    ++passes;
    status |= debug_pass(c, passes);
    // Goes back to the displays alone, as the file drivers may have been selected for this pass. A
    // failure here is caught at the top of the next turn or after the loop.
    status |= show_displays(c);
  }
  if (status || interrupted()) return fail(status);

  // 14. Sample passes.
  c.passes_done = passes;
  kv_px_advpg_set_pixel_skip(0);
  // If the last skip pass did not finish the image, the first sample pass will, so the file
  // drivers have to be selected before it.
  if (first_complete && !c.pixel_skip_final) status |= kv_px_restore_all_drivers(c);
  while (!kv_px_advpg_has_finished() && !interrupted()) {
    status |= kv_px_advpg_initialise_renderer_pass();
    if (status) return fail(status);
    const KtStatus t = trace_pass(c);
    // An error ends the render at once, but an interrupted pass goes on: its status is kept, the
    // pass is still shown if coarse passes ran, and fail is reached afterwards.
    if (t && !interrupted()) return fail(status | t);
    status |= t;
    // Without coarse passes, passes stays 0 and the sample passes are neither counted nor shown
    // one by one.
    if (passes > 0) {
      ++passes;
      c.passes_done = passes;
      status |= debug_pass(c, passes);
      status |= show_displays(c);
      if (status) return fail(status);
    }
    status |= kv_px_advpg_terminate_renderer_pass();
  }
  c.passes_done = passes;
  if (status || interrupted()) return fail(status);

  // 15. The post-process pass and the end.
  status |= kv_px_restore_all_drivers(c);
  // Here the accumulated samples are turned into the final image, with the file drivers already
  // selected by the restore above.
  if (!first_complete && !single_sample) {
    KtStatus p = kv_px_advpg_initialise_renderer_pass() | kv_px_advpg_set_post_process(1);
    if (p) return fail(status | p);
    p = trace_pass(c);
    // An interrupted post-process pass is still counted and handed on like a completed one; other
    // failures skip this and only add to the status.
    if (!p || interrupted()) {
      if (passes > 0) {
        c.passes_done = passes + 1;
        p |= debug_pass(c, passes + 1);
        p |= kv_px_restore_all_drivers(c);
      }
    }
    status |= p | kv_px_advpg_terminate_renderer_pass();
  }
  c.progress_process = 1;
  KiProgress(KI_PROGRESS_PROGRESSIVE_END, nullptr);
  status |= px_contract_geometry(c);
  KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(c.saved_render_progress));
  status |= kv_px_advpg_terminate_renderer();
  status |= px_restore_render_settings(settings);
  // The post-process pass may have been interrupted after the last check, so the interrupt bits
  // are read once more for the result.
  return finish(status | (KvSystemGetGlobalStatus() & KV_PX_INTERRUPTED));
}
