// C++ only.
/*
** What the progressive render module's files share: its context record,
** one per render thread (the main record made at initialise, the copies
** made by the context copy call-back as each worker starts), and the
** functions the entry, the driver handling and the passes call in one
** another. The copies share on purpose what one render owns once: the
** renderer, the progress lock, the samples counter and the images; every
** other field is the thread's own. Included by the module's own files.
*/
#ifndef KV_PX_PROGRESSIVE_PRIVATE_H
#define KV_PX_PROGRESSIVE_PRIVATE_H

#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/handles.h"
#include "ki/image.h"
#include "ki/thread.h"
#include "ki/types.h"

constexpr KtInt32 KV_PX_MSG_NO_MULTI_THREAD = 826;
constexpr KtStatus KV_PX_INTERRUPTED = 0x40u;  // in a status and in the global status word
constexpr size_t KV_PX_EXTENSION_MAX = 8;      // characters after the dot of a debug path

class KcRenderer;  // the progressive ray tracer (render/progressive/renderer/progressive_renderer.h)

struct KtProgressiveContext {
  // 1-4: the view window of the running ray trace
  KtInt32 progress_process = 1;
  KtFloat window_width = 0, window_height = 0;
  KtFloat screen_x0 = 0, screen_y0 = 0;
  KtFloat inv_x_resolution = 0, inv_y_resolution = 0;
  // 5: into the thread's evaluated view
  const KtNat32 *x_resolution = nullptr, *y_resolution = nullptr;
  const KtNat32 *window_x_min = nullptr, *window_x_max = nullptr, *window_y_min = nullptr, *window_y_max = nullptr;
  const KtDouble *u_span = nullptr, *v_span = nullptr, *image_plane_origin = nullptr;
  const KtDouble *near_distance = nullptr, *far_distance = nullptr;
  const KtDouble *eye_point = nullptr, *view_direction = nullptr, *view_axis = nullptr;
  const KtEnum *projection_kind = nullptr;
  // 6-9
  KtStatus *global_status = nullptr;
  void *renderer_state = nullptr;
  KtStatus abort_status = 0;
  KtInt32 rows_done = 0;
  // 10: into the thread's shading globals
  void *global_xi = nullptr, *global_yi = nullptr, *global_E = nullptr, *global_I = nullptr;
  void *global_Ng = nullptr, *global_unitI = nullptr, *global_modI = nullptr, *global_Co = nullptr;
  void *global_alpha = nullptr, *global_To = nullptr, *global_Pw = nullptr, *global_Cb = nullptr;
  void *global_xp = nullptr, *global_yp = nullptr, *global_poly = nullptr, *global_prim = nullptr;
  // 11: the progressive render's settings
  KtNat32 first_ratio = 8, last_ratio = 2;
  KtShader preview_interface = nullptr, final_interface = nullptr;
  KtNat32 current_ratio = 1;
  KtBoolean preview_low_quality = KI_FALSE, first_preview_interruptible = KI_TRUE;
  KtEnum final_progress_mode = 0;
  KtBoolean auto_setup_mode = KI_FALSE;
  // 12: other modules' controls while a pass runs
  KtData saved_wrapped_image_quality{}, saved_aa_mode{}, saved_thread_setting{}, saved_thread_flag{};
  KtData saved_driver_clear{}, saved_geometry_flag{}, saved_shading_flag{};
  // 13: the drivers of one render
  KtDriver image_driver = nullptr;
  KtImage *full_image = nullptr, *small_image = nullptr;
  bool drivers_changed = false;
  KtDriver saved_driver = nullptr;
  KtNat32 enabled_count = 0;
  KtDriver *enabled_drivers = nullptr;  // KiDriverGetEnabled's block, freed by the render
  KtNat32 x_res = 0, y_res = 0;
  KtDouble pixel_aspect = 0;
  bool sub_image_used = false;
  KtNat32 sub_image[4] = {0, 0, 0, 0};  // x min, x max, y min, y max
  bool image_driver_in_use = false;
  KtData saved_image{}, saved_width{}, saved_height{};
  KtFloat display_gamma = 0;
  std::vector<KtFloat> driver_gamma;  // one per saved driver, by position
  KtNat32 archive_driver_count = 0;
  // 14: progress
  KtFunc saved_interrupt_check = nullptr;
  bool multiplexed_interrupt = false;
  KtProgressFunc saved_progress_callback = nullptr;
  KtNat32 pass_count = 0, pass_index = 0;
  bool progress_suppressed = false;
  KtDouble last_percent = 0;
  // 15-16
  std::string debug_path;  // empty: no debug images
  KtFloat debug_gamma = 0;
  KtNat32 interrupt_countdown = 0, interrupt_reload = 0;
  // 17-18
  KcRenderer *renderer = nullptr;
  KtBoolean adv_material_aa = KI_TRUE;
  KtNat32 passes_done = 0;
  KtBoolean rendering = KI_FALSE;
  KtInt32 shading_method = 3;
  KtBoolean pixel_skip_final = KI_TRUE, filter_border = KI_TRUE, advanced_controls = KI_FALSE;
  // 19
  void *global_xs = nullptr, *global_ys = nullptr, *normal_global = nullptr, *pipeline_state = nullptr;
  // 20: the advanced render's own options
  KtEnum adv_filter_kind = 0;
  KtFloat adv_filter_width = 0.7f;
  KtNat32 adv_min_samples = 1, adv_max_samples = 1, adv_pass_samples = 1;
  KtFloat adv_aa_quality = 0;
  KtBoolean adv_centre_first = KI_FALSE, adv_filtered = KI_FALSE;
  KtEnum adv_sample_order = 1;
  KtBoolean adv_ignored_option = KI_FALSE, adv_pixel_centres = KI_FALSE;
  KtEnum adv_display_mode = 0;
  KtBoolean adv_adaptive = KI_TRUE;
  KtFloat adv_importance_weight = 0;
  // 21: its simple options
  KtBoolean adaptive_aa = KI_TRUE;
  KtNat32 quality = 0;
  KtFloat softness = 0.5f;
  KtBoolean single_pass = KI_FALSE;
  KtFloat workload_per_pass = 0.5f;
  KtBoolean contract_geometry = KI_TRUE;
  // 22: shared by every copy
  KtLock progress_lock = nullptr;
  KtNat32 samples_done = 0, samples_total = 0;
  KtNat32 *samples_done_counter = nullptr;  // the main record's samples_done
  KtProgressFunc saved_render_progress = nullptr;
};

// The calling thread's record; null while the module is down.
KI_API KtProgressiveContext *kv_px_context() noexcept;  // exported for the tests too

// Start-up and shut-down.
KtStatus kv_px_init_vars() noexcept;
KtStatus kv_px_term_vars() noexcept;
KtStatus kv_px_update_vars() noexcept;
KtStatus kv_px_init_control_variables() noexcept;
KtStatus kv_px_term_control_variables() noexcept;
KtStatus kv_px_control_variable(KtNat32 set, KtNat32 id, KtData *cell) noexcept;

// The drivers of one render.
KtStatus kv_px_save_drivers(KtProgressiveContext &c) noexcept;
KtStatus kv_px_clear_global_vars(KtProgressiveContext &c) noexcept;
KtStatus kv_px_restore_all_drivers(KtProgressiveContext &c) noexcept;
KtStatus kv_px_restore_non_archive_drivers(KtProgressiveContext &c, KtNat32 *count) noexcept;
KtStatus kv_px_restore_archive_drivers(KtProgressiveContext &c, KtNat32 *count) noexcept;
KtStatus px_copy_image_to_drivers(KtProgressiveContext &c, KtImage *image) noexcept;
KtStatus px_driver_get_capability(KtDriver driver, KtData *out) noexcept;

// Debug images: the driver and file names a path gives at a ratio; false
// for a path that names no safe driver (no dot, or an extension that is
// not 1-8 characters of [a-z0-9]).
bool px_debug_names(const std::string &path, KtNat32 ratio, std::string *driver, std::string *file) noexcept;
KtStatus px_debug_image(KtProgressiveContext &c, KtNat32 ratio) noexcept;
// Writes image into the named file through the named file driver; nothing
// (and 0) when either is missing. gamma: with the debug gamma.
KtStatus px_debug_write(KtProgressiveContext &c, const std::string &driver, const std::string &file, KtImage *image,
                        bool gamma) noexcept;

// Other modules' controls around a render style.
KtStatus px_preview_control_vars_push(KtProgressiveContext &c) noexcept;
KtStatus px_preview_control_vars_pop(KtProgressiveContext &c) noexcept;
KtStatus px_final_control_vars_push(KtProgressiveContext &c) noexcept;
KtStatus px_final_control_vars_pop(KtProgressiveContext &c) noexcept;

// The progressive render.
KtStatus kv_px_execute_progressive() noexcept;
// Pass k of n's percentage p on the rising scale of the whole render.
KtDouble px_pass_percent(KtNat32 k, KtNat32 n, KtDouble p) noexcept;
// Sizes a 24-bit image's pixels (kept when the size stays); binds an
// image of that size to the image driver.
KtStatus px_size_image(KtImage *image, KtNat32 w, KtNat32 h) noexcept;
KtStatus px_bind_image(KtProgressiveContext &c, KtImage *image, KtNat32 w, KtNat32 h) noexcept;
// Enlarges small into full by pixel replication; 24-bit images only.
KtStatus px_replicate(KtImage *small, KtImage *full) noexcept;

// The advanced progressive ray tracer (execute 0xAA0002) and its pass on
// each render thread.
struct px_renderer_options;
KtStatus kv_px_execute_advanced_progressive() noexcept;
KtStatus kv_px_advanced_progressive_ray_tracer() noexcept;
// The options and starting pixel skip the controls (or the quality tables)
// give, before the in-memory-image and box-filter rules; the OR of the reads.
// Exported for the tests, which check the tables through it.
KI_API KtStatus kv_px_advanced_options(px_renderer_options *options, KtNat32 *pixel_skip) noexcept;

// The renderer, only through these: each answers KI_STATUS_NO_MEMORY for an
// allocation failure inside and leaves the renderer terminated.
KtStatus kv_px_advpg_create_renderer() noexcept;
KtStatus kv_px_advpg_destroy_renderer() noexcept;
KtStatus kv_px_advpg_initialise_renderer(const px_renderer_options *options) noexcept;
KtStatus kv_px_advpg_initialise_renderer_pass() noexcept;
KtStatus kv_px_advpg_set_pixel_skip(KtNat32 skip) noexcept;
KtStatus kv_px_advpg_set_post_process(KtInt32 flag) noexcept;
KtStatus kv_px_advpg_render(KcRenderer *renderer) noexcept;
KtStatus kv_px_advpg_post_render() noexcept;
KtStatus kv_px_advpg_terminate_renderer_pass() noexcept;
KtStatus kv_px_advpg_terminate_renderer() noexcept;
KtInt32 kv_px_advpg_has_finished() noexcept;
KtStatus kv_px_advpg_copy_image_to_drivers() noexcept;
KtStatus kv_px_advpg_debug_backing_store(const char *path, KtNat32 pass) noexcept;

#endif
