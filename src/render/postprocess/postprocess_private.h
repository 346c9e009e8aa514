/*
** The post-process module's own header (68, "kishpost"): the per-thread
** context, the record its copies share, the diagnostics and the pieces of
** the list run that the module's files share.
**
** A context is one trivially copyable record per thread. A render or
** worker thread's copy is the parent copied whole, then given a random
** generator of its own and, while a shader runs, its own "Bi"/"Bo" view.
** What every copy must reach through the same handle (the locks, the
** write-back word, the main record) lives once in KvSpShared, made at
** initialise and freed at terminate; copies only point at it.
**
** Included by src/render/postprocess/ only.
*/
#ifndef KV_SP_POSTPROCESS_PRIVATE_H
#define KV_SP_POSTPROCESS_PRIVATE_H

#include <string>
#include <type_traits>

#include "ki/postprocess.h"
#include "ki/random.h"
#include "ki/status.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/screen_buffer.h"
#include "ki/thread.h"
#include "ki/view.h"
#include "ki/multi_thread.h"

// Diagnostic numbers of module 68 (and the run reports of module 69).
constexpr KtInt32 KV_SP_MSG_NO_DRIVER = 464;
constexpr KtInt32 KV_SP_MSG_ARCHIVE_OPEN = 517;
constexpr KtInt32 KV_SP_MSG_NO_SCAN_LINES = 574;
constexpr KtInt32 KV_SP_MSG_PIXEL_READ = 684;
constexpr KtInt32 KV_SP_MSG_PIXEL_WRITE = 685;
constexpr KtInt32 KV_SP_MSG_NO_COLOUR_PLANE = 695;
constexpr KtInt32 KV_SP_MSG_ROW_MEMORY = 704;
constexpr KtInt32 KV_SP_MSG_NO_ROWS = 719;
constexpr KtInt32 KV_SP_MSG_NO_COLUMNS = 720;
constexpr KtInt32 KV_SP_MSG_NO_BUFFER = 736;
constexpr KtInt32 KV_SP_MSG_NO_LIST = 737;
constexpr KtInt32 KV_SP_MSG_FILTER_MEMORY = 738;
constexpr KtInt32 KV_SP_MSG_NOTHING_TO_ARCHIVE = 752;
constexpr KtInt32 KV_SP_MSG_BUFFER_QUERY = 753;
constexpr KtInt32 KV_SP_MSG_RUN_BEGINS = 755;    // module 69, information
constexpr KtInt32 KV_SP_MSG_RUN_ENDS = 756;      // module 69, information
constexpr KtInt32 KV_SP_MSG_SHADER_BEGINS = 773; // module 69, information
constexpr KtInt32 KV_SP_MSG_WRONG_CLASS = 774;
constexpr KtInt32 KV_SP_MSG_NOT_DESCRIBED = 775;
constexpr KtInt32 KV_SP_MSG_DOF_FOCAL_LENGTH = 794;  // "depth of field": focal length not above 0
constexpr KtInt32 KV_SP_MSG_DOF_APERTURE = 795;
constexpr KtInt32 KV_SP_MSG_DOF_LIMITS = 796;        // near limit not below the far one
constexpr KtInt32 KV_SP_MSG_DOF_FAR_FOCUS = 797;
constexpr KtInt32 KV_SP_MSG_DOF_NEAR_FOCUS = 798;
constexpr KtInt32 KV_SP_MSG_DOF_FAR_BLUR = 799;
constexpr KtInt32 KV_SP_MSG_DOF_NEAR_BLUR = 800;
constexpr KtInt32 KV_SP_MSG_DOF_UNITS = 801;
constexpr KtInt32 KV_SP_MSG_DOF_NEAR_ALONE = 802;    // near limit alone, not before the focus
constexpr KtInt32 KV_SP_MSG_DOF_FAR_ALONE = 803;     // far limit alone, not behind the focus
constexpr KtInt32 KV_SP_MSG_DOF_NEAR_LENS = 804;     // focal length not below the near limit
constexpr KtInt32 KV_SP_MSG_DOF_FOCUS_LENS = 805;    // focal length not below the distance in focus
constexpr KtInt32 KV_SP_MSG_DOF_NO_BLUR = 806;       // information
constexpr KtInt32 KV_SP_MSG_DOF_NO_FAR_BLUR = 807;   // information
constexpr KtInt32 KV_SP_MSG_DOF_NO_NEAR_BLUR = 808;  // information
constexpr KtInt32 KV_SP_MSG_RUN_FAILED = 809;    // module 69, information
constexpr KtInt32 KV_SP_MSG_BUILT_IN_MATRIX = 815;  // information
constexpr KtInt32 KV_SP_MSG_MATRIX_EMPTY = 816;
constexpr KtInt32 KV_SP_MSG_MATRIX_EVEN = 817;
constexpr KtInt32 KV_SP_MSG_SCALE_RANGE = 818;
constexpr KtInt32 KV_SP_MSG_DOF_NO_DEPTH = 824;    // "depth of field" without a depth plane
constexpr KtInt32 KV_SP_MSG_NO_FIELD_1 = 859;
constexpr KtInt32 KV_SP_MSG_NO_FIELD_2 = 860;
constexpr KtInt32 KV_SP_MSG_FIELD_NO_COLOUR = 861;
constexpr KtInt32 KV_SP_MSG_FIELD_SIZES = 862;
constexpr KtInt32 KV_SP_MSG_FIELD_OUTPUT = 863;
constexpr KtInt32 KV_SP_MSG_EXECUTE_REFUSED = 864;  // "execute" of an id that is no renderer
constexpr KtInt32 KV_SP_MSG_TOO_DEEP = 865;         // executes of this module nested past the limit
constexpr KtInt32 KV_SP_MSG_BAD_ELEMENT = 992;
constexpr KtInt32 KV_SP_MSG_DOF_NEAREST = 1445;   // warning: pixels nearer than the nearest distance

// What every copy of the context shares.
struct KvSpShared {
  KtLock stencil_lock = nullptr;   // "stencil_lock"
  char archive_folder[4096] = {};  // where "archive" may write; empty: nowhere
  KtBoolean archive_overwrite = 0; // "archive" may replace an existing plain file
  KtLock global_lock = nullptr;    // "global_lock"
  KtNat32 write_back = 0;          // the write-back word, only through atomic_ref
  struct KtPostprocessContext *main = nullptr;
  struct KvSpFlares *flares = nullptr;  // the lens flares' record, made at initialise
};

using KvSpTaskFunc = KtStatus (*)(KtShader shader, KtNat32 slot, KtData *record);
using KvSpScanLine = KtStatus (*)(KtNat32 row, const KtNat8 *rgb);

// One thread's context. Field order follows the module's record; fields of
// the later render modes come with them.
struct KtPostprocessContext {
  KtFloat flare_constant;
  KtNat32 light_selection;
  KtNat32 render_execute;
  KtNat32 post_execute;
  KtBoolean batch_mode;
  KtNat32 field_order;
  KtNat32 field_mode;
  KtScreenBuffer field_buffer[2];
  KtView field_view[2];
  void *field_filter;  // a shader, null (the default) or KI_PP_NO_FIELD_FILTER
  KtShader default_filter;
  KtShader default_composer;
  KtShaderRef list;  // not owned
  KtStatus (*interrupt_test)(KtDriver) noexcept;
  KtStatus *global_status;  // the engine's word, shared by every thread
  KtStatus exec_status;
  KtInt32 phase;
  KtScreenBuffer *bi_slot;  // this thread's "Bi" and "Bo" globals
  KtScreenBuffer *bo_slot;
  KtNat32 output_kind;  // mode AND 0xF0 of the running shader
  KtShader running;
  KtNat32 sub_image[4];
  KtNat32 width, height;
  // The farmed run (filled on the main thread before workers start).
  KvSpTaskFunc task;
  KtShader task_shader;
  KtNat32 task_slot;
  KtData *task_record;
  KvSpScanLine scan_line;
  KtScreenBuffer own_bo;  // the separate output, or a worker's light view of the main thread's
  KtBoolean own_bo_view;
  KtLock spare_lock;  // made only by kv_sp_mt_init; a copy shares its parent's
  KtRandomGenerator random;
  KtBoolean copy;
  KvSpShared *shared;
  KtNat32 depth;          // list runs in progress on this thread
  KtNat32 nesting;        // executes of this module in progress on this thread
  KtBoolean bindings_registered;
  struct KvFfaaRun *ffaa_run;  // the feature-following job its workers serve
  struct KtFlarePixelBuffer *flare_pixels;  // the flare sources; the main record's is owned
  const struct KvSpFlareJob *flare_job;     // a running flare process's fields, for its workers
  KtScreenBuffer spare_bo;  // the main thread's last separate output, kept for the next one of this list
  void *spare_work;         // and the last work plane a shader gave back (kv_sp_work_give)
  size_t spare_work_size;
};
static_assert(std::is_trivially_copyable_v<KtPostprocessContext>, "thread copies copy the record whole");

// The calling thread's context; null while the module is down.
KtPostprocessContext *kv_sp_context() noexcept;
// Reports a diagnostic of module `module` with an optional text; answers status.
KtStatus kv_sp_report(KtStatus status, KtInt32 number, const char *text = nullptr,
                      KtNat32 module = KI_MODULE_POSTPROCESS) noexcept;
// The global status word, read and OR-ed atomically; 0 without one.
KtStatus kv_sp_global_status(const KtPostprocessContext *c) noexcept;
void kv_sp_global_status_or(const KtPostprocessContext *c, KtStatus bits) noexcept;
// Reports one progress event of the module (kind and value as the system takes them).
void kv_sp_progress_report(KtNat32 id, KtData value) noexcept;

// The life-cycle steps: the list set to null at both ends; the spare lock.
KtStatus kv_sp_exec_init(void) noexcept;
KtStatus kv_sp_exec_term(void) noexcept;
KtStatus kv_sp_mt_init(void) noexcept;
KtStatus kv_sp_mt_term(void) noexcept;

// A shader's work plane of size bytes, zeroed: the one the last run on this
// thread gave back when it is large enough, so that a list run again at one
// size does not fault in fresh pages each time; null without memory. What
// is given back is kept until the list changes or the module stops (the
// smaller of two is freed).
void *kv_sp_work_take(size_t size) noexcept;
void kv_sp_work_give(void *block, size_t size) noexcept;
void kv_sp_work_release(KtPostprocessContext *c) noexcept;

// The farm.
KtStatus kv_sp_mt_exec(KvSpTaskFunc function, KtShader shader, KtNat32 slot, KtData *record) noexcept;

// The methods.
KtStatus kv_sp_fixed_filter(KtPostprocessContext *c, KtShader shader, KtNat32 slot, KtData *record) noexcept;
KtStatus kv_sp_variable_filter(KtShader shader, KtNat32 slot, KtData *record) noexcept;

// A word control of buffer b (its width, its height), its status ORed into *s.
inline KtNat32 kv_sp_buffer_word(KtScreenBuffer b, KtNat32 control, KtStatus *s) noexcept {
  KtData cell{};
  *s |= KiScreenBufferGetControl(b, control, &cell);
  return cell.value.n32;
}

// Window placement around (x, y): the window {x min, x max, y min, y max},
// the kernel cell its first pixel meets, and whether it touches a border.
struct KvSpWindow {
  KtNat32 rect[4];
  KtNat32 kx0, ky0;
  bool clipped;
};
KvSpWindow kv_sp_place_filter_matrix(KtNat32 hw, KtNat32 hh, KtNat32 w, KtNat32 h, KtNat32 x, KtNat32 y) noexcept;

// The fields a render mode changes, saved and put back; owned records
// (buffers, generators, the shared record) are never among them, so a
// shader that replaces one meanwhile keeps its replacement.
struct KvSpModeSave {
  KtShaderRef list;
  KtNat32 render_execute, post_execute;
  KtInt32 phase;
  KtBoolean batch_mode;
  KtShader running;
  KtNat32 output_kind;
  KtScreenBuffer *bi_slot, *bo_slot;
  KtScreenBuffer bi, bo;
};
inline KvSpModeSave kv_sp_mode_save(const KtPostprocessContext *c) noexcept {
  return {c->list,   c->render_execute, c->post_execute, c->phase,
          c->batch_mode, c->running,    c->output_kind,  c->bi_slot,
          c->bo_slot, c->bi_slot ? *c->bi_slot : nullptr, c->bo_slot ? *c->bo_slot : nullptr};
}
inline void kv_sp_mode_restore(KtPostprocessContext *c, const KvSpModeSave &s) noexcept {
  c->list = s.list, c->render_execute = s.render_execute, c->post_execute = s.post_execute, c->phase = s.phase;
  c->batch_mode = s.batch_mode, c->running = s.running, c->output_kind = s.output_kind;
  c->bi_slot = s.bi_slot, c->bo_slot = s.bo_slot;
  if (s.bi_slot) *s.bi_slot = s.bi;
  if (s.bo_slot) *s.bo_slot = s.bo;
}

// Render and post-process (0x440004), field rendering (0x440005), and the
// default field filter and composer they use, made at initialise.
KtStatus kv_sp_exec_ren_and_post(void) noexcept;
KtStatus kv_sp_exec_field(void) noexcept;
KtShader kv_sp_ren_create_default_filter(void) noexcept;
KtShader kv_sp_ren_create_default_composer(void) noexcept;
KtStatus kv_sp_ren_init(void) noexcept;
KtStatus kv_sp_ren_term(void) noexcept;

// Writes the current buffer as 8-bit RGB through the named file driver into
// a file of the output folder (the buffer shaders' "archive").
KtStatus kv_sp_write_image(const char *driver_name, const char *file_name) noexcept;
// The output folder and the overwrite setting "archive" works under.
void kv_sp_archive_settings(std::string *folder, bool *overwrite) noexcept;
// Whether "execute" may run the id: a renderer, never this module's own.
bool kv_sp_renderer_allowed(KtNat32 id) noexcept;

// The lens flares' part of initialise and terminate (presets, globals,
// light render, the flare pixel buffer).
KtStatus kv_sp_flares_module_init(KtPostprocessContext *c) noexcept;
KtStatus kv_sp_flares_module_term(KtPostprocessContext *c) noexcept;
// The light render (execute 0x440003).
KtStatus kv_sp_light_render() noexcept;
// The current view brought up to date and the pinhole of the given one;
// always 0 (the lens flares' light render and the depth of field).
KtStatus kv_sp_get_pinhole(KtView view, KtPoint from, KtPoint to, KtVector up, KtEnum *projection,
                           KtDouble *dimension) noexcept;
// A farm task over the rectangle by the farm's method control; null when none.
KtMultiThreadTask kv_sp_exec_task_init(const KtInt32 rect[4]) noexcept;

// The "average frames" registration.
KtStatus kvs_average_frames_postprocess() noexcept;

// A function of vector lanes built twice, for AVX2 and the base set, the
// loader choosing (GCC on x86-64 outside the sanitizers). Lane arithmetic
// is IEEE single precision either way, and this area does not contract
// products into fused ones: the same bits on both.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define KV_SP_LANES __attribute__((target_clones("avx2", "default")))
#else
#define KV_SP_LANES
#endif

#endif
