/*
** Records of the analytical anti-aliasing contexts: a context (its
** method's data and typed method slots), the footprint record the
** project-to-image, texture-space, automatic and fixed methods keep, and
** the set one module context keeps, a context per ray kind. Fields are in
** their documented order. A set belongs to one module context and so to
** one thread; nothing here takes a lock.
** Included by the shading module's own files and their tests.
*/
#ifndef KV_SI_AA_CONTEXT_PRIVATE_H
#define KV_SI_AA_CONTEXT_PRIVATE_H

#include <cstddef>

#include "kishader/context/space.h"
#include "ki/shading_antialias.h"
#include "ki/geometry_services.h"
#include "ki/shading_context.h"
#include "ki/shading_events.h"
#include "ki/shading_lights.h"
#include "ki/types.h"

struct KtShadingModuleContext;
struct KtAAFootprint;
struct KtAAContextSet;

// Method slots, one type per signature.
using KvAAArgSet = KtStatus (*)(KtAAContext *, KtNat32, const KtData *);
using KvAAArgGet = KtStatus (*)(KtAAContext *, KtNat32, KtData *);
using KvAADestroyData = KtStatus (*)(KtAAContext *);
using KvAACopyData = void *(*)(void *);
using KvAAWorldToScreen = KtStatus (*)(const KtFloat world[3], KtFloat screen[2], KtAAFootprint *);
using KvAASTAreaPoly = KtStatus (*)(KtAAContext *, KtInt32 request, KtNat32 *count, KtFloat **points);
using KvAADecomposed = KtStatus (*)(KtAAContext *, KtInt32 shape, KtDouble tolerance, KtInt32 clamp, KtNat32 *count,
                                    KtFloat **rectangles);
using KvAANotify = KtStatus (*)(KtShadingModuleContext *, KtAAContext *, KtNat32 event, void *data, KtInt32 ray_kind);
using KvAAPPAreaPoly = KtSCref (*)(KtAAContext *, KtInt32 request);
using KvAASPPCoords = KtStatus (*)(KtAAContext *, KtNat32 *count, KtFloat **points);
using KvAASPPCoordsN = KtStatus (*)(KtAAContext *, KtNat32 *count, KtFloat **points, KtFloat **normals);

// The four pixel-projection slots, live and saved in the same order.
struct KvAAPixelSlots {
  KvAAPPAreaPoly area_polygon;
  KvAASPPCoords pw;
  KvAASPPCoords p;
  KvAASPPCoordsN pw_n;
};

struct _KtAAContext {
  KtAAContext *next;             // pushed-context list
  KtInt32 enabled;               // 0 disables every query
  void *data;                    // the method's record, owned
  KtDouble softness, working_softness;
  KtDouble derivative_step, working_derivative_step;
  KvAAArgSet pp_set_arg;
  KvAAArgSet st_set_arg;
  KvAAArgGet pp_get_arg;
  KvAAArgGet st_get_arg;
  KvAADestroyData destroy_data;
  KvAACopyData copy_data;
  KvAAWorldToScreen world_to_screen;
  KvAASTAreaPoly st_area_polygon;
  KvAADecomposed decomposed_st_area;
  KvAANotify event_notification;
  KvAAPPAreaPoly pp_area_polygon;
  KvAASPPCoords spp_pw;
  KvAASPPCoordsN spp_pw_n;
  KvAASPPCoords spp_p;
  KvAAPPAreaPoly saved_pp_area_polygon;
  KvAASPPCoords saved_spp_pw;
  KvAASPPCoords saved_spp_p;
  KvAASPPCoordsN saved_spp_pw_n;
  KtInt32 method_kind;           // KV_AA_METHOD_*
};
static_assert(offsetof(_KtAAContext, pp_set_arg) < offsetof(_KtAAContext, saved_spp_pw_n) &&
                  offsetof(_KtAAContext, saved_spp_pw_n) < offsetof(_KtAAContext, method_kind),
              "slots in their documented order");

// Method kinds of a context.
constexpr KtInt32 KV_AA_METHOD_AUTOMATIC = 3;
constexpr KtInt32 KV_AA_METHOD_FIXED = 4;
constexpr KtInt32 KV_AA_METHOD_PROJECT = 5;  // also texture space
constexpr KtInt32 KV_AA_METHOD_NONE = 9999;

constexpr KtNat32 KV_AA_POLYGON_POINTS = 20;
constexpr KtInt32 KV_AA_RAY_KINDS = 8;

// A rectangle of a decomposition: s min, s max, t min, t max and two
// floats the samplers may use.
constexpr KtNat32 KV_AA_RECTANGLE_FLOATS = 6;

// One reflection or refraction on the way of a secondary ray.
struct KtAABackwardStep {
  KtInt32 kind;                  // 0 refraction, 1 reflection
  KtTransform transform;
  KtInt32 rotation_computed;
  KtFloat point[3], normal[3], incident[3], direction[3];
  KtFloat plane_distance;
  KtFloat translation[3];
  KtPoly polygon;
  KtPrim primitive;
};

struct KtAAFootprint {
  KtFloat a[2], b[2];            // half-diagonals of the s,t parallelogram
  KtFloat centre[2];
  KtFloat polygon[KV_AA_POLYGON_POINTS][3];
  KtNat32 polygon_count;
  KtNat32 rectangle_capacity, rectangle_count;
  KtFloat *rectangles;           // rectangle_capacity × 6 floats
  KtAABackwardStep *steps;
  KtNat32 step_count, step_capacity;
  KtInt32 scale_on;
  KtDouble scale;
  KtInt32 clamp;
  // The corner polygon of the pixel projection.
  KtPrim corner_primitive;
  KtNat32 corner_record_size;
  const void *corner_primitive_tag;
  void *corner_records[4];
  KtSCref corner_ring;
  KtInt32 corner_active;
  KtFloat corner_normals[KV_AA_POLYGON_POINTS][3];
  KtFloat corner_points[KV_AA_POLYGON_POINTS][3];
  // The projection cache.
  KtPoly cache_polygon;
  KtInt32 cache_axis[2];
  KtInt32 cache_position_offset, cache_normal_offset;
  KtInt32 two_corners;
  KtFunc no_displacement_entry;
  // Projection constants of a primary sample.
  KtFloat y_axis[3], x_axis[3], eye_minus_origin[3], plane_normal[3];
  KtFloat plane_distance;
  KtFloat eye[3];
  KtFloat pixel_angle;
  // The surface's state when light evaluation begins.
  KtFloat saved_Pw[3], saved_Ng[3], saved_N[3], saved_unitI[3];
  KtFloat saved_modI, saved_ray_distance;
  KtPoly saved_polygon;
  KtPrim saved_primitive;
  KtFunc saved_displacement_entry;
  KtFloat saved_plane_distance;
  void *saved_surface;
  KtInt32 saved_derived;
  KtFloat saved_derived_point[3];
  KtAAContextSet *set;
};

// The automatic and fixed methods' record: widths and axes, then a whole
// footprint.
struct KtAAAutomaticData {
  KtFloat s_width, t_width;
  KtFloat s_half_width, t_half_width;
  KtFloat normal[3], axis_a[3], axis_b[3];
  KtAAFootprint footprint;
};

using KvAARangeFunc = KtStatus (*)(KtShadingModuleContext *, KtDouble range[4]);
using KvAARangeExtFunc = KtStatus (*)(KtShadingModuleContext *, KtDouble range[4], KtDouble diagonal[4]);
using KvAAAreaSampler = KtFunc;  // the texture samplers' own signatures

struct KtAAContextSet {
  KtAAContext *contexts[KV_AA_RAY_KINDS];  // by ray kind; slot 0 empty
  KtInt32 ray_kind;              // current; 0 while no sample is shaded
  KtEventHandler event_handler;
  KtAAContext *pushed;
  KtInt32 *ray_kind_stack;       // stack_capacity entries
  KtInt32 stack_depth;           // may pass the capacity: deeper entries are counted, not stored
  KtFloat half_pixel[2], footprint_half[2];
  KtFloat normal[3];
  KtInt32 decomposition_level;
  KtInt32 rectangle_count, square_count, third_count;
  KtInt32 st_area_valid;
  KvAARangeFunc st_range[4];     // pixel polygon, kinds 0-4 and above 7, kind 5, kinds 6 and 7
  KvAARangeExtFunc st_range_extended[4];
  KvAAAreaSampler texture_samplers[4][2];  // (mip-map, summed-area table) per group
  KtInt32 on;                    // 0: kv_si_aa_context_get answers null
  KtInt32 special_sample;
  KtFloat view_offset[3];
  KtLightSample *light_sample;
  KtFloat minimum_half_extent[2];
  // Beyond the listed fields.
  KtInt32 stack_capacity;
};

// The context of the set's current ray kind; null without a set, with
// anti-aliasing off or while no sample is shaded.
KtAAContext *kv_si_aa_context_get(KtShadingModuleContext *context) noexcept;
inline KtAAContext *kv_si_aa_current(const KtAAContextSet *set) noexcept {
  if (!set || !set->on || set->ray_kind <= 0 || set->ray_kind >= KV_AA_RAY_KINDS) return nullptr;
  return set->contexts[set->ray_kind];
}
// The automatic method's decomposition: one box of its half widths
// around the sample's s,t, whatever the count asked.
KtStatus kv_si_aa_decomp_automatic(KtAAContext *context, KtInt32 shape, KtDouble tolerance, KtInt32 clamp,
                                   KtNat32 *count, KtFloat **rectangles) noexcept;
// The automatic method's s,t area polygon (its slot): the box of the half
// widths around the globals' s,t.
KtStatus kv_si_aa_poly_automatic(KtAAContext *context, KtInt32 request, KtNat32 *count, KtFloat **points) noexcept;
// That polygon around (s, t): the corners of the box of the record's half
// widths (scaled when the footprint's scale is on) into the footprint's
// polygon, count 4; its first point.
inline KtFloat *kv_si_aa_automatic_polygon(KtAAAutomaticData *d, KtFloat s, KtFloat t) noexcept {
  const KtFloat k = d->footprint.scale_on ? KtFloat(d->footprint.scale) : 1.0f;
  const KtFloat hs = d->s_half_width * k, ht = d->t_half_width * k;
  const KtFloat corners[4][2] = {{s - hs, t - ht}, {s - hs, t + ht}, {s + hs, t + ht}, {s + hs, t - ht}};
  for (int i = 0; i < 4; ++i) d->footprint.polygon[i][0] = corners[i][0], d->footprint.polygon[i][1] = corners[i][1];
  d->footprint.polygon_count = 4;
  return &d->footprint.polygon[0][0];
}
// The module state's set, or null.
inline KtAAContextSet *kv_si_aa_set(KtShadingModuleContext *context) noexcept;

// Module start and stop, per-thread copies of a set and their release.
KtStatus kv_si_init_aacs() noexcept;
KtStatus kv_si_term_aacs() noexcept;
KtStatus kv_si_aacs_copy(const KtShadingModuleContext *source, KtShadingModuleContext *copy) noexcept;
KtStatus kv_si_aacs_destroy(KtShadingModuleContext *context) noexcept;
// The set's handler on and off the shading events (image start and end
// of the full shading method).
KtStatus kv_si_register_aa_event_handler(KtShadingModuleContext *context) noexcept;
KtStatus kv_si_unregister_aa_event_handler(KtShadingModuleContext *context) noexcept;
// Chooses the s,t range functions (and the texture area samplers) from
// the anti-aliasing mode.
KtStatus kv_si_init_image_aa_methods(KtShadingModuleContext *context) noexcept;
// Clears the s,t-area-valid flag of the context's set, when it has one.
void kv_si_starea_invalidate(KtShadingModuleContext *context) noexcept;
// The anti-aliasing mode word (control 0x5001C).
KtNat32 kv_si_get_antialiasing_mode() noexcept;
// Decomposition counts of a quality level; false (counts left) for
// another level.
bool kv_si_aa_level_counts(KtAAContextSet *set, KtInt32 level) noexcept;
// Stores the context in the slot; the set owns what its slots hold, so a
// context displaced from its last slot is destroyed.
void kv_si_aa_slot_store(KtAAContextSet *set, KtInt32 slot, KtAAContext *context) noexcept;
// Ray kinds the standard renderer may nest (control 0xC0013) plus ten.
KtNat32 kv_si_aa_nesting_capacity() noexcept;

// Method configurations (the s,t and pixel-projection calls).
KtStatus kv_si_aac_conf_st_use_texspace(KtAAContext *context, KtInt32 ray_kind) noexcept;
KtStatus kv_si_aac_conf_st_use_derivatives(KtAAContext *context, KtInt32 ray_kind) noexcept;
KtStatus kv_si_aac_conf_st_automatic(KtAAContext *context, KtInt32 ray_kind) noexcept;
KtStatus kv_si_aac_conf_st_fixed(KtAAContext *context, KtInt32 ray_kind) noexcept;
KtStatus kv_si_aac_conf_st_project_to_image(KtAAContext *context, KtInt32 ray_kind) noexcept;
KtStatus kv_si_aac_conf_pp_use_tpp(KtAAContext *context, KtInt32 ray_kind) noexcept;
KtStatus kv_si_aac_conf_pp_project_to_image(KtAAContext *context, KtInt32 ray_kind) noexcept;
KtStatus kv_si_aac_conf_pp_automatic(KtAAContext *context, KtInt32 ray_kind) noexcept;
KtStatus kv_si_aac_conf_pp_fixed(KtAAContext *context, KtInt32 ray_kind) noexcept;

// The footprint record of a context's data: the record itself for the
// project-to-image method, the embedded one for automatic and fixed;
// null for no method.
KtAAFootprint *kv_si_aa_footprint(KtAAContext *context) noexcept;
// A footprint's rectangle array grown to hold count rectangles; false
// (array kept) without memory.
bool kv_si_aa_grow_rectangles(KtAAFootprint *footprint, KtNat32 count) noexcept;
// The clamped half extent along axis (0 s, 1 t).
KtFloat kv_si_aa_clamp_extent(const KtAAFootprint *footprint, KtFloat half, int axis) noexcept;
// One rectangle of half extents hs, ht around (s, t), scaled when the
// footprint's scale is on and clamped when clamp is set: s min, s max,
// t min, t max.
struct KvAABox {
  KtFloat v[4];
};
inline KvAABox kv_si_aa_box(const KtAAFootprint *footprint, KtFloat hs, KtFloat ht, KtFloat s, KtFloat t,
                            KtInt32 clamp) noexcept;
// The same stored as the footprint's only rectangle; count 1.
inline KvAABox kv_si_aa_one_rectangle(KtAAFootprint *footprint, KtFloat hs, KtFloat ht, KtFloat s, KtFloat t,
                                      KtInt32 clamp) noexcept;
// The decomposition of the footprint's parallelogram into the asked
// number of pieces around (s, t): one rectangle of the bounding extents,
// or the rectangle (shape 1) or square approximation; the pieces made.
KtStatus kv_si_aa_decompose(KtAAFootprint *footprint, KtInt32 shape, KtDouble tolerance, KtInt32 clamp,
                            KtNat32 *count, KtFloat **rectangles, KtFloat s, KtFloat t) noexcept;
// The approximations of the footprint's parallelogram by a row of
// rectangles or squares (tolerance τ, ratio ρ); they leave the pieces made
// in the rectangle count.
void kv_si_aa_rectangular_approx(KtAAFootprint *footprint, KtDouble tolerance, KtDouble ratio) noexcept;
void kv_si_aa_square_approx(KtAAFootprint *footprint, KtDouble tolerance, KtDouble ratio) noexcept;
// The half-diagonals a, b from the screen Jacobian columns js, jt and
// the target offsets (two points); KI_STATUS_DEGENERATE with the default
// parallelogram when both columns vanish.
KtStatus kv_si_aa_solve_parallelogram(KtAAFootprint *footprint, KtDouble js[2], KtDouble jt[2], const KtDouble first[2],
                                      const KtDouble second[2]) noexcept;
// The texture-space area polygon: the s and t of the polygon under the
// pixel into the footprint's area polygon.
KtStatus kv_si_aa_pixel_area(KtAAFootprint *footprint) noexcept;
// Hands a fixed context its corners: count, s and t values, points and
// normals (arguments 3 to 7).
KtStatus kv_si_aa_set_fixed_corners(KtAAContext *context, KtNat32 count, const KtFloat *s, const KtFloat *t,
                                    const KtFloat (*points)[3], const KtFloat (*normals)[3]) noexcept;
// Frees the backward steps and their transforms; count and capacity 0.
void kv_si_aa_free_steps(KtAAFootprint *footprint) noexcept;
// Reads the displaced normal and Pw of up to 20 ring contexts (2 with the
// two-corner flag) into the corner arrays; the number read.
KtNat32 kv_si_aa_read_ring(KtAAFootprint *footprint, KtSCref ring) noexcept;
// Data copy and release of the two record kinds.
void *kv_si_aa_copy_automatic(void *data) noexcept;
void *kv_si_aa_copy_footprint(void *data) noexcept;
KtStatus kv_si_aa_destroy_footprint(KtAAContext *context) noexcept;
// A fresh corner polygon ring and its release (pixel projection).
KtStatus kv_si_aac_spp_create(KtAAFootprint *footprint) noexcept;
KtStatus kv_si_aac_spp_destroy(KtAAFootprint *footprint) noexcept;
// The pixel-projection slots of a project-to-image context for a ray
// kind (thread start), and the saved ones back (thread end).
void kv_si_aac_spp_set_mode(KtAAContext *context, KtInt32 ray_kind) noexcept;
void kv_si_aac_spp_restore_mode(KtAAContext *context, KtInt32 ray_kind) noexcept;
// The pixel's corner rays (corner 2, corner 1, centre) carried through the
// footprint's backward steps onto the sample's tangent plane.
KtStatus kv_si_aa_traced_corners(KtAAFootprint *footprint, KtFloat out[3][3]) noexcept;
// Whether the module's view is a perspective one.
bool kv_si_aa_perspective(const KtShadingModuleContext *context) noexcept;
// The corner polygon laid out for the primitive: four vertex records of
// its vertex layout (grown when it needs more), the ring marked stale
// when the primitive changed; KI_STATUS_NO_MEMORY leaves it empty.
KtStatus kv_si_spp_update(KtAAFootprint *footprint, KtPrim primitive) noexcept;
// Attaches count records to the ring's contexts, marking each stale;
// KI_STATUS_FAIL without a ring.
KtStatus kv_si_spp_context_update(KtSCref ring, void *const *records, KtNat32 count) noexcept;

// Writes the corners (and per-corner normals, when given and the layout
// has them) into the corner polygon laid out for the globals' primitive
// and attaches the first count records to the ring; null without a
// primitive or a ring.
KtSCref kv_si_aa_corner_polygon(KtAAFootprint *footprint, const kv_si::V3 *points, const kv_si::V3 *normals,
                                KtNat32 count) noexcept;
// The polygon's vertex normal at p on axes (i1, i2); false when the scan
// line through p does not cross two edges or there are no normals.
bool kv_si_aa_normal_at(KtPrim primitive, KtPoly polygon, KtInt32 i1, KtInt32 i2, kv_si::V3 p, kv_si::V3 *out) noexcept;
// The light-evaluation form of the project-to-image method (ray kind 5).
KtStatus kv_si_aac_conf_transp_shadow(KtAAContext *context) noexcept;

// Interpolation axes of a surface: the two coordinates other than the
// normal's dominant one, i1 along the scan line, i2 across it.
void kv_si_aa_axes(const KtFloat normal[3], KtInt32 *i1, KtInt32 *i2) noexcept;
// The two polygon edges the scan line through a point crosses nearest on
// either side (A to B, C to D): their corners' points and vertex normals.
struct KvAAEdges {
  const KtFloat *point[4];
  const KtFloat *normal[4];
};
// The edges around the point; false without vertex normals or when the
// scan line does not cross two edges.
bool kv_si_aa_find_edges(KtPrim primitive, KtPoly polygon, KtInt32 i1, KtInt32 i2, const KtFloat point[3],
                         KvAAEdges *edges) noexcept;
// The vertex normals of the edges interpolated bilinearly at p, normalised.
void kv_si_aa_edge_normal(const KvAAEdges &edges, KtInt32 i1, KtInt32 i2, const KtDouble p[3],
                          KtFloat out[3]) noexcept;

#include <cstring>

#include "kishader/shading_private.h"

inline KvAABox kv_si_aa_box(const KtAAFootprint *f, KtFloat hs, KtFloat ht, KtFloat s, KtFloat t,
                            KtInt32 clamp) noexcept {
  if (f->scale_on) hs *= KtFloat(f->scale), ht *= KtFloat(f->scale);
  if (clamp) hs = kv_si_aa_clamp_extent(f, hs, 0), ht = kv_si_aa_clamp_extent(f, ht, 1);
  return {{s - hs, s + hs, t - ht, t + ht}};
}

inline KvAABox kv_si_aa_one_rectangle(KtAAFootprint *f, KtFloat hs, KtFloat ht, KtFloat s, KtFloat t,
                                      KtInt32 clamp) noexcept {
  const KvAABox box = kv_si_aa_box(f, hs, ht, s, t, clamp);
  std::memcpy(f->rectangles, box.v, sizeof box.v);
  f->rectangle_count = 1;
  return box;
}

inline KtAAContextSet *kv_si_aa_set(KtShadingModuleContext *context) noexcept {
  return context ? static_cast<KtAAContextSet *>(context->aa_contexts) : nullptr;
}

#endif
