/*
** The NPR module's private header: the module variables record, the view
** mapping to NPR image coordinates and the steps of the edge pipeline
** (collect, process, render) that its files share. One record per
** process, made at initialise and freed at terminate, reached through
** kv_np_vars(). The module is driven by one thread at a time (the sketch
** styles run single-threaded); debug builds assert that. C++ only,
** included by the module's own files and its tests.
*/
#ifndef KV_NP_PRIVATE_H
#define KV_NP_PRIVATE_H

#include <span>

#include "ki/image.h"
#include "ki/npr.h"
#include "ki/random.h"
#include "ki/status.h"
#include "ki/types.h"

struct KvFunctionRow;

struct kv_np_view {
  double eye[3], up[3], direction[3];
  double horizontal[3], vertical[3], corner[3];
  KtInt32 projection;  // 1 orthographic, 2 perspective
  KtInt32 width, height;
  double aspect;       // shorter side over longer side
  KtInt32 landscape;   // width at least height
  double min_half_width;
  double min_width;    // control 0x600019
};

struct kv_np_vars_t {
  KtDriver driver;
  KtFunc saved_ops[3];  // 0x1A0030, 0x1A0022, 0x1A001F
  KtBoolean continuous;
  KtPrim source;
  KtNat32 edge_flags;
  _gref *collection;
  KtContents contents;
  KtNat32 copy_edges, destroy_edges;
  // Per-edge stroke settings, refreshed for every edge drawn.
  KtFloat near_size, near_z, far_size, far_z, silhouette_mul;
  KtNat32 sketchy;
  KtFloat sketchy_thin;
  KtNat32 stroke_flags;
  KtBoolean stroke_depth;
  kv_np_view view;
  KtNat32 switches;  // KI_NPR_EDGES_ENABLED, KI_NPR_SKETCHY, KI_NPR_WOBBLE, KI_NPR_WOBBLE_OBJECT
  KtMaterial material;
  // Defaults of the per-primitive values.
  KtFloat def_near_z, def_near_size, def_far_z, def_far_size, def_silhouette_mul, def_sketchy_thin;
  KtFloat def_wobble_interval, def_noise1_amplitude, def_noise1_scale, def_noise2_amplitude, def_noise2_scale;
  KtFloat def_wobble_random;
  KtNat32 def_edge_group;
  KtFloat noise_offset;
  KtFloat hints[KI_NPR_MAX_HINT_POINTS][3];
  KtInt32 hint_count;
  KtBoolean remove_false;
  KtFloat silhouette_tolerance;
  _gref *edges;  // the current edge list
  KtBoolean held_boolean;
  KtNat32 held_bits;
  KtNat32 renderer;  // execute id drawing the strokes
  KtFreeList prim_data_list, edge_list;
  KtNat32 data_prop, prim_prop;  // the two declared properties
  KtNat32 registered;
  // Jitter's own generator, seeded and advanced as the shared one.
  KtRandomGenerator random;
  // The jitter table the "npr atmospheric" instances share, and how many
  // loaded instances use it (freed when the last one unloads).
  KtFloat *indices;
  KtNat32 ncopies;
};

// Entries of the jitter table.
constexpr KtNat32 kv_np_jitter_count = 128;

// The module record; null while the module is not up.
KI_API kv_np_vars_t *kv_np_vars() noexcept;
// Asserts in debug builds that one thread drives the module.
void kv_np_assert_one_thread() noexcept;
std::span<const KvFunctionRow> kv_np_functions() noexcept;
KtStatus kv_np_register_vm_stubs() noexcept;
// The largest "filter size" of "lowpass filter": its kernel is size squared floats.
constexpr KtInt32 kv_np_lowpass_max = 1024;

// View mapping (the parameters last refreshed).
KI_API KtStatus kv_np_update_view_parameters() noexcept;
KI_API void kv_np_world_to_image(const KtFloat world[3], double image[3]) noexcept;
void kv_np_screen_to_image(const KtFloat screen[4], double image[3]) noexcept;
KI_API void kv_np_image_to_world(const double image[3], double origin[3], double direction[3]) noexcept;
void kv_np_screen_to_world(const KtFloat screen[4], KtFloat world[3]) noexcept;
KtMaterial kv_np_get_material() noexcept;
KtInt32 kv_np_get_image_scale() noexcept;

// Properties.
KtStatus kv_np_declare_properties(kv_np_vars_t &v) noexcept;
// Whether both properties (ids 317 and 318) are declared, as an earlier
// start leaves them in the geometry module.
bool kv_np_properties_kept() noexcept;
void kv_np_set_source(KtPrim prim, KtPrim source) noexcept;
KtPrim kv_np_get_source(KtPrim prim) noexcept;

// The pipeline.
KtStatus kv_np_exec_collect_edges() noexcept;
KtStatus kv_np_collect_edges() noexcept;
KI_API _gref *kv_np_remove_false_silhouettes(_gref *list) noexcept;
KI_API bool kv_np_merge_edges(KtNPREdge *a, const KtNPREdge *b) noexcept;
KtStatus kv_np_exec_process_edges() noexcept;
KI_API _gref *kv_np_sketchify_edges(_gref *list) noexcept;
KI_API _gref *kv_np_randomise_edges(_gref *list) noexcept;
KI_API _gref *kv_np_split_edges(_gref *list) noexcept;
KI_API _gref *kv_np_wobble_edges(_gref *list) noexcept;
KtStatus kv_np_exec_render_edges() noexcept;
KtStatus kv_np_render_edges(_gref *list) noexcept;

// Stroke geometry of one edge: world positions, polygon sizes, corner
// indices and texture pairs; false when the edge gives no stroke.
struct kv_np_stroke {
  KtFloat *positions = nullptr, *texcoords = nullptr;
  KtNat32 *sizes = nullptr, *indices = nullptr;
  KtNat32 vertices = 0, polygons = 0, corners = 0;
};
KI_API bool kv_np_build_stroke(const KtNPREdge &edge, kv_np_stroke &out) noexcept;
KI_API void kv_np_free_stroke(kv_np_stroke &s) noexcept;
// The half-width at a point of an edge, as strokes use it.
KI_API double kv_np_half_width(double distance, KtNat32 index, KtNat32 count) noexcept;
// Refreshes the per-edge stroke settings from the edge's primitive.
void kv_np_stroke_settings(const KtNPREdge &edge) noexcept;

// Diagnostic numbers of the module's own (module KI_MODULE_NPR).
constexpr KtInt32 KV_NP_MSG_BACKGROUND_MODE = 2001;     // a placement mode outside the table
constexpr KtInt32 KV_NP_MSG_BACKGROUND_IMAGE = 2002;    // not an 8, 24 or 32-bit image with pixels
constexpr KtInt32 KV_NP_MSG_BACKGROUND_SIZE = 2003;     // a view or grid that holds no pixel
constexpr KtInt32 KV_NP_MSG_NO_MEMORY = 2004;           // an allocation failed
constexpr KtInt32 KV_NP_MSG_FIELD_SIZE = 2005;          // a vector field not sized as the sub-image
constexpr KtInt32 KV_NP_MSG_UNKNOWN_BACKGROUND = 2006;  // an argument that is no live background
constexpr KtInt32 KV_NP_MSG_LOWPASS_ZERO_SUM = 2007;    // a low-pass kernel whose weights sum to 0
constexpr KtInt32 KV_NP_MSG_LOWPASS_SIZE = 2008;        // a low-pass size outside 1 .. kv_np_lowpass_max
constexpr KtInt32 KV_NP_MSG_GRID_SIZE = 2009;           // a mosaic cell size that is not positive
// One diagnostic of the module with its two numbers; answers status.
KtStatus kv_np_report(KtStatus status, KtInt32 number, double a, double b) noexcept;

// The system's global status word (control 0x10007), or null; failures of
// the post-processes are ORed into it.
KtStatus *kv_np_global_status() noexcept;
void kv_np_status_or(KtStatus *word, KtStatus bits) noexcept;

// Backgrounds made by KiNPRBackgroundCreate and not yet destroyed: an
// argument is used only when it is one of them.
KI_API bool kv_np_background_known(const KtNPRBackground *background) noexcept;
// One line of n elements of k floats resampled to m elements, area-weighted
// (shrinking) or by linear steps (enlarging); scratch holds k floats.
KI_API void kv_np_resample_line(const KtFloat *src, size_t n, KtFloat *dst, size_t m, size_t k,
                                KtFloat *scratch) noexcept;

// Walk of a ring (first node = last->next).
template <class F>
void kv_np_each(_gref *list, F f) noexcept {
  if (!list) return;
  _gref *n = list->next;
  for (;;) {
    _gref *next = n->next;
    const bool last = n == list;
    f(n);
    if (last) break;
    n = next;
  }
}

#endif
