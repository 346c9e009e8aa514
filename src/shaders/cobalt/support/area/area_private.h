// C++ only.
/*
** The area light's sampling, shared by the render data, the quadtree, the
** evaluation of samples, the prerender and the per-point driver: node flag
** bits, the limits of refinement, small vector helpers and the private
** steps each file offers the others.
**
** Every function here works on one render data at a time and takes no
** lock, except where a comment says so (prerender and destroy take the
** area-light lock for the expand-mode count). The free lists they draw
** from belong to module 76's shared record and lock themselves.
**
** Included by src/shaders/cobalt/support/area/, src/shaders/cobalt/lights/
** and the module's tests.
*/
#ifndef KV_CO_AREA_PRIVATE_H
#define KV_CO_AREA_PRIVATE_H

#include <cmath>

#include "ki/cobalt_calls.h"
#include "ki/cobalt_gonio.h"
#include "ki/shading_lights.h"
#include "shaders/cobalt/support/cobalt_private.h"

// ---- node flags ----
constexpr KtNat32 KV_CO_NODE_INDEX = 0x3u;  // among the parent's children
constexpr KtNat32 KV_CO_NODE_SHAPE = 0xCu;  // 0 quadrilateral, 1 and 2 the two triangle orientations
constexpr KtNat32 KV_CO_NODE_CODE = 0xFu;
constexpr KtNat32 KV_CO_NODE_NEVER_SPLIT = 0x10u;
constexpr KtNat32 KV_CO_NODE_ROOT = 0x20u;
constexpr KtNat32 KV_CO_NODE_LEAF = 0x40u;      // active leaf of the current cut
constexpr KtNat32 KV_CO_NODE_EXCLUDED = 0x80u;  // roots only
constexpr KtNat32 KV_CO_NODE_DEPTH = 0xF00u;
constexpr KtNat32 KV_CO_NODE_WORST = 0x3000u;
constexpr int KV_CO_DEPTH_SHIFT = 8, KV_CO_WORST_SHIFT = 12;
constexpr KtNat32 KV_CO_ROOT_QUAD = 0x30u, KV_CO_ROOT_TRIANGLE = 0x34u;

// ---- limits ----
constexpr int KV_CO_MAX_DEPTH = 15;
constexpr KtFloat KV_CO_MIN_SPLIT_AREA = 5e-6f;
constexpr KtFloat KV_CO_MIN_AREA = 1e-6f, KV_CO_MIN_EDGE = 1e-6f;
constexpr KtFloat KV_CO_POSITIVE_COSINE = 0.00017453292f;  // sin 0.01 degree
constexpr KtFloat KV_CO_COS_85 = 0.087155744f;
constexpr KtFloat KV_CO_INV_PI = 0.31830987f;
constexpr KtFloat KV_CO_SHADOW_SHORTEN = 0.001f;
constexpr KtFloat KV_CO_VISIBLE_WEIGHT = 1e-6f;
// Nodes one render data (one render thread's) may make: past it a leaf is
// retired instead of split, so trees that persist over a whole render stay
// bounded (a node with its sample and record is some 350 bytes: at most
// about 350 MB; a 256-gon disc at lod 1 seen from close by needs some 300k).
constexpr KtNat32 KV_CO_NODE_BUDGET = 1u << 20;

// ---- diagnostics of module 76 ----
constexpr KtInt32 KV_CO_DIAG_AREA_NO_MEMORY = 910;
constexpr KtInt32 KV_CO_DIAG_AREA_NO_PRIMITIVE = 911;
constexpr KtInt32 KV_CO_DIAG_AREA_PRERENDER = 912;
constexpr KtInt32 KV_CO_DIAG_BAD_UNITS = 943;
constexpr KtInt32 KV_CO_DIAG_BAD_UNITS_TYPE = 944;
constexpr KtInt32 KV_CO_DIAG_NO_POLYGONS = 1430;
constexpr KtStatus KV_CO_STATUS_BAD_UNITS = 258;

inline KtNat32 kv_co_code(const KtAreaQuadNode *n) { return n->flags & KV_CO_NODE_CODE; }
inline KtNat32 kv_co_shape(const KtAreaQuadNode *n) { return (n->flags & KV_CO_NODE_SHAPE) >> 2; }
inline int kv_co_depth(const KtAreaQuadNode *n) { return int((n->flags & KV_CO_NODE_DEPTH) >> KV_CO_DEPTH_SHIFT); }
inline bool kv_co_leaf(const KtAreaQuadNode *n) { return n->flags & KV_CO_NODE_LEAF; }
inline bool kv_co_split_before(const KtAreaQuadNode *n) { return !(n->flags & KV_CO_NODE_NEVER_SPLIT); }
inline KtAreaSample *kv_co_record(const KtAreaQuadNode *n) {
  return static_cast<KtAreaSample *>(n->sample->light_data);
}
inline KtAreaSample *kv_co_record(const KtLightSample *s) { return static_cast<KtAreaSample *>(s->light_data); }
inline KtAreaVertexSample *kv_co_vertex(const KtLightSample *s) {
  return static_cast<KtAreaVertexSample *>(s->light_data);
}
inline int kv_co_corner_count(const KtAreaQuadNode *n) { return kv_co_shape(n) == 0 ? 4 : 3; }

// ---- vectors ----
inline KtFloat kv_co_dot(const KtFloat *a, const KtFloat *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void kv_co_sub(const KtFloat *a, const KtFloat *b, KtFloat *out) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}
inline void kv_co_cross(const KtFloat *a, const KtFloat *b, KtFloat *out) {
  const KtFloat x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x, out[1] = y, out[2] = z;
}
inline KtFloat kv_co_length(const KtFloat *a) { return std::sqrt(kv_co_dot(a, a)); }

// ---- the module's area free lists ----
KI_API KtAreaSamplingContext *kv_co_area_context() noexcept;

// ---- the quadtree ----
KI_API KtStatus co_qtree_from_verts(KtAreaSamplingContext *c, KtLightAreaRenderData *data, KtAreaQuadNode *parent,
                                    KtLightSample *const *corners, int count, KtAreaQuadNode **out) noexcept;
KI_API KtStatus co_interpolate_vertex_props(KtLightAreaRenderData *data, KtAreaSamplingContext *c, void *primitive,
                                            void *contents, int count, KtLightSample *const *corners,
                                            KtLightSample **out) noexcept;
KI_API KtAreaQuadNode *co_area_first_leaf(KtAreaQuadNode *node) noexcept;
KI_API KtAreaQuadNode *co_area_next_leaf(KtAreaQuadNode *leaf) noexcept;
KI_API KtAreaQuadNode *co_locate_neighbour(KtAreaQuadNode *node, int direction, int *kind) noexcept;
KI_API KtStatus co_area_refine_qtree(KtLightAreaRenderData *data, KtLightContext *context, KtAreaQuadNode *node,
                                     int visibility, int *split) noexcept;
KI_API KtInt32 co_ams_eval_midpoint(KtAreaSample *record, int corners) noexcept;
KI_API KtInt32 co_ams_eval_longest(KtAreaSample *record, int corners) noexcept;
KI_API void co_eval_plane(const KtFloat *a, const KtFloat *b, const KtFloat *n, KtFloat *plane) noexcept;
KI_API void co_eval_plane2(const KtFloat *a, const KtFloat *b, const KtFloat *c, const KtFloat *d, const KtFloat *n,
                           KtFloat *plane) noexcept;
KI_API void co_all_up_from_leaves(KtAreaQuadNode *node, KtFloat *colour, KtFloat *weight, KtFloat *error) noexcept;
KI_API void co_area_defunct_qtree(KtLightAreaRenderData *data, KtAreaQuadNode *leaf) noexcept;
KI_API KtAreaQuadNode *co_area_worst_leaf(KtLightAreaRenderData *data) noexcept;
KI_API KtInt32 co_area_good_enough(KtLightAreaRenderData *data, int mode) noexcept;
KI_API KtLightSample *co_area_visible_samples(KtLightAreaRenderData *data) noexcept;
KI_API KtStatus kv_co_qtree_destroy(KtAreaSamplingContext *c, KtAreaQuadNode *node) noexcept;
// Chooses the worst root again: the not-excluded root of largest error
// among those whose weight exceeds 1e-6.
KI_API void kv_co_choose_worst_root(KtLightAreaRenderData *data) noexcept;
// A light sample with its vertex record for a vertex of a primitive,
// appended to the render data's vertex-sample ring; null without memory.
KI_API KtLightSample *co_avs_from_KtVert(KtLightAreaRenderData *data, KtAreaSamplingContext *c, void *primitive,
                                         void *vertex) noexcept;

// ---- evaluation ----
KI_API void co_area_eval_sample(KtLightSample *sample, const KtFloat *P, const KtFloat *N, int vertex) noexcept;
KI_API int co_area_sample_visibility(KtLightAreaRenderData *data, KtLightContext *context, KtLightSample *sample,
                                     int vertex, const KtFloat *noise) noexcept;
KI_API int co_area_samples_splat(KtLightSample *sample) noexcept;
KI_API KtStatus co_ams_colour_filtering(KtAreaSample *record, KtAreaPolygon *polygon, void *filter_polygon,
                                        KtNat32 mode, int corners) noexcept;

// The light's shadow functions over the sample (colour set white first,
// distance shortened by 0.001 for the while): the pre-test, then the test
// unless the pre-test's word `skip_word` (0 its first, 1 its second) is 1.
// They leave the visible fraction (and a transmitted colour) in the sample.
KI_API void kv_co_shadow_test(KtGenericLight *light, KtLightContext *context, KtLightSample *sample,
                              int skip_word) noexcept;
// The light's fall-off at the sample's distance, in scene units.
KI_API KtDouble kv_co_fall_off(const KtGenericLight *light, const KtLightSample *sample) noexcept;

// ---- the kinds that borrow the render data ----
struct _KtGonioLight;
// The sky's radiance along the sample through the area-sky type data's
// table; 1 when there is some, else 0 with black.
KI_API KtInt32 kv_co_sky_radiance(const KtLightAreaTypeData *type_data, const KtLightSample *sample,
                                  KtFloat out[3]) noexcept;
// The emission factor of one area-goniometric sample seen along its
// direction, against the emitter's unit normal.
KI_API KtFloat kv_co_gonio_scale(const KtLightAreaRenderData *data, const KtLightContext *context,
                                 const KtLightSample *sample, const KtFloat normal[3]) noexcept;
// The record as a user of it reads it: its planes' normals turned about,
// their offsets kept. A copy: the shared record is never changed.
KI_API struct _KtGonioLight kv_co_extgon_mirror_orientation(const struct _KtGonioLight &light) noexcept;
// The goniometric angles (radians) of a direction towards the light; with
// mirrored the azimuth is read from the planes' other sides. The record is
// only read: each user keeps its own mirrored flag.
KI_API void kv_co_extgon_angles_from_direction(const struct _KtGonioLight *light, KtNat32 mirrored,
                                               const KtFloat w[3], KtDouble *phi, KtDouble *gamma) noexcept;
// A new shadow map for the light made by the light the shader resolves to,
// whose own map is set aside for the while and given back; the light's
// old map goes when the new one is made. The creation's status, or with
// with_destroy_status the old map's destruction's.
KI_API KtStatus kv_co_borrow_shadow_map(KtGenericLight *light, KtShader shader, bool with_destroy_status) noexcept;
// The light's map detached and destroyed; 0 without one.
KI_API KtStatus kv_co_drop_shadow_map(KtGenericLight *light) noexcept;

// The create-context method of every area-type light: the context left
// for refinement, its type-data word set from the render data's argument
// 32, and the samples of `samples` (the kind's own initialise); without
// render data or type data the cell is null and the result `missing`
// (the kinds answer that case with different statuses).
using KvCoAreaSamplesFunc = KtStatus (*)(KtLightContext *, KtLightContext **, KtLightAreaRenderData *) noexcept;
KI_API KtStatus kv_co_area_create_context(KtGenericLight *light, KtLightContext **cell, KvCoAreaSamplesFunc samples,
                                          KtStatus missing) noexcept;
// The evaluate-power method of the area light and the area-goniometric
// light (power per unit area, *flag 1; a null light black and 0x10), and
// the refine method of every area-type light in the lighting core's form.
KI_API KtStatus kv_co_area_power_method(KtGenericLight *light, KtFloat colour[3], KtNat32 *flag) noexcept;
KI_API KtStatus kv_co_area_refine_method(KtLightContext *context, KtFloat a, KtFloat b, KtFloat c, KtInt32 zero,
                                         KtInt32 *more, void *word) noexcept;
// Frees a type data of any kind by its own kind's destroy.
KI_API void kv_co_area_type_data_destroy(KtLightAreaTypeData *type_data) noexcept;

// ---- the expand-mode count ----
// Holds bit 0x8000 of the geometry's expansion control (with the portals,
// kv_co_hold_expansion_bit) and sets *counted, once for a flag. Uncount
// lets go only when *counted is set (and clears it); the last holder of
// all restores the control. The caller holds the area-light lock.
KI_API KtStatus kv_co_area_count_expand_mode(KtNat32 *counted) noexcept;
KI_API void kv_co_area_uncount_expand_mode(KtNat32 *counted) noexcept;

#endif
