/*
** The lens flares' own header: the flare pixel buffer (sources grouped
** into runs and clusters), the parameter record and the render model of
** one "lens flares" instance, the flare globals, the preset cameras, and
** the record module 68 keeps for them (store, globals and the table that
** resolves the instances' "shader private data" handles).
**
** Layouts here are the engine's own (no file holds them) except
** KtFlareParams, the forty 32-bit words the instance's arguments convert
** to and from, asserted below.
**
** Included by src/render/postprocess/ only.
*/
#ifndef KV_SP_FLARE_PRIVATE_H
#define KV_SP_FLARE_PRIVATE_H

#include <atomic>
#include <mutex>
#include <cstddef>

#include "ki/free_list.h"
#include "ki/postprocess_flares.h"
#include "ki/postprocess_ids.h"
#include "ki/random.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "render/postprocess/postprocess_private.h"
#include "system/kit/handle_table.h"

// Diagnostic numbers of the flares (module 68).
constexpr KtInt32 KV_SP_MSG_LIGHTS_NO_BUFFER = 732;
constexpr KtInt32 KV_SP_MSG_LIGHTS_NO_LIST = 734;
constexpr KtInt32 KV_SP_MSG_LIGHTS_SIZE = 735;
constexpr KtInt32 KV_SP_MSG_LIGHTS_SELECT = 819;
constexpr KtInt32 KV_SP_MSG_NO_VISIBLE_FLARE = 820;
constexpr KtInt32 KV_SP_MSG_NO_HIDDEN_FLARE = 821;
constexpr KtInt32 KV_SP_MSG_FLARE_RANGE_INT = 845;
constexpr KtInt32 KV_SP_MSG_FLARE_RANGE = 846;
constexpr KtInt32 KV_SP_MSG_NO_PRESET = 848;

// Free-list ids.
constexpr KtNat32 KV_SP_FREE_CAMERAS = KI_FREE_LIST_POSTPROCESS_CAMERAS;
constexpr KtNat32 KV_SP_FREE_CLUSTERS = KI_FREE_LIST_POSTPROCESS_CLUSTERS;
constexpr KtNat32 KV_SP_FREE_RUNS = KI_FREE_LIST_POSTPROCESS_RUNS;
constexpr KtNat32 KV_SP_FREE_RECORDS = KI_FREE_LIST_POSTPROCESS_RECORDS;

// Lens types; 100 only inside a state (nothing loaded yet).
constexpr KtNat32 KV_SP_LENS_STANDARD = 0, KV_SP_LENS_SPARK = 8, KV_SP_LENS_UNLOADED = 100, KV_SP_LENS_CUSTOM = 101;
// Shape codes and rays types.
enum : KtInt32 { KV_SP_SHAPE_NONE = 0, KV_SP_SHAPE_CIRCLE = 1, KV_SP_SHAPE_POLYGON = 2, KV_SP_SHAPE_ARC = 3 };
enum : KtInt32 { KV_SP_RAYS_NONE = 0, KV_SP_RAYS_RANDOM, KV_SP_RAYS_REGULAR, KV_SP_RAYS_MIXED, KV_SP_RAYS_SEMI };
// Light classes of the light render.
constexpr KtNat32 KV_SP_LIGHT_VISIBLE = 1, KV_SP_LIGHT_HIDDEN = 2, KV_SP_LIGHT_OFF_SCREEN = 4;

// ---- the flare pixel buffer ----

struct KtFlarePixelRun {
  KtInt32 row;
  KtInt32 first, last;
  KtNat32 slot_count;
  KtFlarePixelInfo **slots;
  KtFlarePixelRun *next;
};

struct KtFlarePixelCluster {
  KtNat32 id;
  KtInt32 low_row, high_row;
  KtFlarePixelRun *runs;
  KtFlarePixelCluster *next;
};

struct KtFlarePixelBuffer {
  KtFlarePixelCluster *clusters;
  KtFlarePixelCluster *current;
  KtFlarePixelRun *last_run;
  KtFreeList cluster_list, run_list, record_list;
};

struct KtFlarePixelCursor {
  KtFlarePixelCluster *first;
  KtFlarePixelCluster *cluster;
  KtFlarePixelRun *run;
  KtNat32 index;
  KtFlarePixelInfo *record;
  const KtFlarePixelBuffer *buffer;
};
constexpr KtStatus KV_SP_PIXBUF_END = KI_FLARE_PIXELS_END;

// ---- the parameter record and the model ----

static_assert(sizeof(KtFlareParams) == 160, "forty 32-bit words");
static_assert(offsetof(KtFlareParams, glow_colour) == 7 * 4 && offsetof(KtFlareParams, halo_colour) == 17 * 4 &&
                  offsetof(KtFlareParams, rays_colour) == 24 * 4 && offsetof(KtFlareParams, ghosts) == 31 * 4 &&
                  offsetof(KtFlareParams, clamp_colour) == 39 * 4,
              "the words in argument order");
constexpr KtNat32 KV_SP_GLOW_ENTRIES = KI_FLARE_GLOW_ENTRIES;

// One per module, shared read-only by every thread while flares render.
struct KtFlareGlobals {
  KtBoolean full_quality;
  KtBoolean saved_forwarding;
  KtBoolean lights_only;
};

// ---- preset cameras ----

struct KtFlareCameraStore {
  KtFreeList cameras;
  KtFlareCamera *head;
};

// What module 68 keeps for the flares, made at initialise, freed at terminate.
struct KvSpFlares {
  KtFlareCameraStore *store = nullptr;
  // The preset cameras are made at the first look at the store, not at the
  // module's start: most starts never draw a flare, and the presets' copies
  // of "lens flares" were a tenth of a start.
  std::atomic<bool> presets_pending{false};
  std::mutex presets_making;
  KtFlareGlobals *globals = nullptr;
  kv::HandleTable<KtFlareState> states;  // "shader private data" handles
};

// The module's flare record; null while the module is down.
KvSpFlares *kv_sp_flares() noexcept;

// Presets.
KtStatus kv_sp_cam_init() noexcept;
KtStatus kv_sp_cam_term() noexcept;
void kv_sp_cam_purge() noexcept;
KtStatus kv_sp_cman_init() noexcept;
KtStatus kv_sp_cman_term() noexcept;

// The model.
KtStatus kv_sp_flare_init(KtPostprocessContext *context) noexcept;
KtStatus kv_sp_flare_term(KtPostprocessContext *context) noexcept;
// A new state entered in the module's table; its handle in *handle.
KtStatus kv_sp_flare_load(void **handle) noexcept;
KtStatus kv_sp_flare_unload(void *handle) noexcept;
// The state a handle names; null when unknown or stale.
KtFlareState *kv_sp_flare_state(const void *handle) noexcept;
void kv_sp_flare_free_state(KtFlareState *state) noexcept;
KtStatus kv_sp_flare_uniforms(KtFlareParams *params, KtBoolean lights_only, KtFlareState *state,
                              KtBoolean *write_back) noexcept;
KtStatus sp_load_camera_to_flare(KtFlareState *state, KtNat32 lens_type) noexcept;
KtStatus sp_flare_usr_copy(KtFlareParams *destination, const KtFlareParams *source) noexcept;
KtStatus convert_all_params(KtFlareState *state, KtPostprocessContext *context) noexcept;
KtStatus convert_shape(KtFlareState *state, KtFlareShape *shape, KtFloat rotation) noexcept;
KtStatus create_ghosts(KtFlareState *state, KtFlareGhosts *ghosts, KtPostprocessContext *context) noexcept;

// The light render's life-cycle steps (nothing to prepare).
KtStatus kv_sp_light_init() noexcept;
KtStatus kv_sp_light_term() noexcept;

// Rendering: the state a "lens flares" instance holds (null: nothing drawn).
KtStatus kv_sp_flare_full(KtFlareState *state) noexcept;
KtStatus kv_sp_flare_preview(KtFlareState *state) noexcept;
KtStatus flare_process(KtScreenBuffer buffer, KtFlareState *state) noexcept;

// The shape sample of a position.
struct KtFlareShapeSample {
  KtDouble x, y, d, d2, s, angle;
  KtNat32 seed;
};
void process_shape(KtInt32 kind, const KtFlareShape *shape, KtFlareShapeSample *sample, KtDouble x,
                   KtDouble y) noexcept;

// The rays at a sample, added into R; the two streaks.
void process_rays(const KtFlareRays *rays, KtFlareShapeSample *sample, KtFloat R[3], KtPostprocessContext *context) noexcept;
KtFloat regular_streak(const KtFlareRays *rays, KtFlareShapeSample *sample) noexcept;
KtFloat random_streak(const KtFlareRays *rays, const KtFlareShapeSample *sample, KtPostprocessContext *context) noexcept;

// The flare working fields of a running flare process, read by its workers.
struct KvSpFlareJob {
  KtScreenBuffer buffer;
  const KtFlareState *state;
  const KtFlarePixelBuffer *pixels;
  const KtFlareGlobals *globals;
  KtNat32 scan_width;
  KtInt32 centre_x, centre_y;
  KtDouble pixel_angle;
  KtDouble y_aspect;  // 1 / pixel aspect
  bool depth_test;
};

#endif
