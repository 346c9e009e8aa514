// C++ only.
/*
** The sky light's render data and the private steps of its models, its
** hemisphere quadtree and its per-point sampling. One render data record
** and its tree belong to the light record (and so the thread) whose
** prerender made them; what no point changes (the representative power,
** the area-sky table) is one part for all the light's aliases. Nodes and
** sample records come from the sky sub-context's shared free lists, which
** guard themselves.
**
** The float/double mix of the models and of the sampling is part of their
** contract: this folder builds without contraction of products into sums.
**
** Included by the files of this folder, the sky light shader and tests.
*/
#ifndef KV_CO_SKY_PRIVATE_H
#define KV_CO_SKY_PRIVATE_H

#include "ki/api.h"
#include "ki/cobalt_sky.h"
#include "ki/shading_lights.h"
#include "ki/transform.h"
#include "shaders/cobalt/support/cobalt_private.h"

// Diagnostics of the sky (module 76).
constexpr KtInt32 KV_CO_DIAG_SKY_ALTITUDE = 644;    // debug: a sun altitude above 90 degrees
constexpr KtInt32 KV_CO_DIAG_SKY_AZIMUTH = 645;     // debug: an azimuth outside 0 .. 360
constexpr KtInt32 KV_CO_DIAG_SKY_MODEL = 646;       // debug: an unknown sky model code
constexpr KtInt32 KV_CO_DIAG_SKY_MIN_LOD = 647;     // debug: a negative minimum level of detail
constexpr KtInt32 KV_CO_DIAG_SKY_RADIANCE_ALTITUDE = 1118;  // warning: altitude outside 0 .. pi/2
constexpr KtInt32 KV_CO_DIAG_SKY_RADIANCE_AZIMUTH = 1119;   // warning: azimuth outside 0 .. 2 pi

using KvSkyModelFunc = double (*)(double e, double s, double g);
using KvSkyZenithFunc = double (*)(double s);

struct _KtLightSkyRenderData {
  KtFloat intensity;
  KtFloat min_lod;
  KtFloat max_lod;
  KtFloat error_bound;
  KtFloat noise_factor;
  KtFloat *noise;  // the noise factor, or null: no jitter
  KtFloat temperature;
  KtFloat *colour_handle;
  KtFloat ray_length;
  KtFloat ray_length_squared;
  KtFloat inverse_ray_length;
  KtNat32 min_level;
  KtNat32 max_level;
  KtDouble sun_altitude;
  KtDouble sun_azimuth;
  KtDouble zenith_luminance;
  KtInt32 units;
  KtInt32 model;
  KtInt32 shadows;
  KtInt32 owns_handle;
  KtInt32 adaptive;
  KtBitfield transparency;
  KtFloat colour[3];
  KtFloat power[3];
  KtFloat north[3];
  KtFloat up[3];
  KtFloat east[3];
  KtFloat sun[3];
  KtTransform orientation;
  KtSkyNode *roots[4];
  KtSkyNode *worst;
  KtLightSample *vertex_ring;
  KtSkyNode *root_links[8];
  KvSkyModelFunc sky_model;
  KvSkyZenithFunc zenith_function;
  // Beyond the record's fields: the node budget of this record's tree
  // (splits stop there), and the nodes made so far.
  KtNat32 node_budget;
  KtNat32 nodes;
  // The area-sky lights' table of this sky, null until the first of them
  // makes it; this record holds one count of it, each type data one more.
  // Only for a record prepared for no light: a light's aliases keep theirs
  // in the part they share.
  struct KvCoAreaSkySet *area_sky;
  // This record's use of what the light's aliases share (the power of the
  // representative evaluation, the area-sky table), or null.
  KvCoRenderShare *fixed;
};

// What every alias of one sky light reads and none writes while it renders.
struct KvCoSkyFixed {
  KtFloat power[3];
  struct KvCoAreaSkySet *area_sky;  // one use of it, as the record's own above
};
// Where the sky's area-sky table is kept: the shared part's cell, or the
// record's own. Read and written under the sky lock.
KI_API struct KvCoAreaSkySet **kv_co_sky_area_set_cell(KtLightSkyRenderData *data) noexcept;

// The sky luminance tabulated for area-sky lights, and its users.
struct KvCoAreaSkySet {
  KtEmissionSet set;  // null when it could not be made: the lights are then dark
  KtNat32 users;
};
// Drops one use; the last frees the set. Under the sky lock.
KI_API void kv_co_area_sky_release(struct KvCoAreaSkySet *table) noexcept;

// ---- models ----

KI_API double co_sky_CIE_overcast(double e, double s, double g) noexcept;
KI_API double co_sky_CIE_intermediate(double e, double s, double g) noexcept;
KI_API double co_sky_CIE_clear(double e, double s, double g) noexcept;
KI_API double co_sky_IESNA_overcast(double e, double s, double g) noexcept;
KI_API double co_sky_IESNA_intermediate(double e, double s, double g) noexcept;
KI_API double co_sky_IESNA_clear(double e, double s, double g) noexcept;
KI_API double co_sky_CIE_overcastZenithLum(double s) noexcept;
KI_API double co_sky_CIE_intermediateZenithLum(double s) noexcept;
KI_API double co_sky_CIE_clearZenithLum(double s) noexcept;
KI_API double co_sky_IESNA_overcastZenithLum(double s) noexcept;
KI_API double co_sky_IESNA_intermediateZenithLum(double s) noexcept;
KI_API double co_sky_IESNA_clearZenithLum(double s) noexcept;
KI_API double calcZenithLum(double root, double s, double a, double b, double c) noexcept;

// The pair of a model code, or false for a code outside 1-6.
KI_API bool kv_co_sky_model_pair(KtInt32 code, KvSkyModelFunc *model, KvSkyZenithFunc *zenith) noexcept;

// Sky luminance along a unit direction (below the horizon: at the horizon).
KI_API double co_sky_luminance(const KtLightSkyRenderData *data, const KtFloat d[3]) noexcept;
// The world direction at azimuth (from north toward east) and zenith angle, in degrees.
KI_API void kv_co_angles_to_direction(const KtFloat *azimuth, const KtFloat *zenith, const KtLightSkyRenderData *data,
                               KtFloat out[3]) noexcept;

// ---- render data ----

// The depth a level of detail maps to: trunc((sqrt(2)^lod - 1) x 14.4855), saturated.
KI_API KtNat32 kv_co_sky_depth(double lod) noexcept;

// ---- quadtree ----

// Node flag bits.
constexpr KtNat32 kSkyIndexMask = 0x3u;
constexpr KtNat32 kSkyInverted = 0x4u;
constexpr KtNat32 kSkyRoot = 0x8u;
constexpr KtNat32 kSkyUnsplit = 0x10u;
constexpr KtNat32 kSkyDepthShift = 5, kSkyDepthMask = 0xFu << kSkyDepthShift;
constexpr KtNat32 kSkyActive = 0x200u;
constexpr KtNat32 kSkyWorstShift = 10, kSkyWorstMask = 0x3u << kSkyWorstShift;
constexpr KtNat32 kSkyMaxDepth = 9;
// Neighbour kinds.
constexpr KtNat32 kSkyNeighbourSplit = 1, kSkyNeighbourActive = 2, kSkyNeighbourCoarser = 4,
                  kSkyNeighbourAcrossRoots = 8;

inline KtNat32 co_sky_depth_of(const KtSkyNode *n) noexcept { return (n->flags & kSkyDepthMask) >> kSkyDepthShift; }
inline bool co_sky_is_active(const KtSkyNode *n) noexcept { return n->flags & kSkyActive; }
inline KtSkySample *co_sky_record(const KtLightSample *s) noexcept {
  return static_cast<KtSkySample *>(s->light_data);
}

KI_API KtLightSample *co_sky_light_sample(KtLightSkyRenderData *data, KtSkySamplingContext *sky, KtSkyNode *node,
                                   const KtFloat direction[3]) noexcept;
KI_API KtSkyNode *co_sky_qtree_from_verts(KtLightSkyRenderData *data, KtSkySamplingContext *sky, KtSkyNode *parent,
                                   KtLightSample *v0, KtLightSample *v1, KtLightSample *v2) noexcept;
KI_API KtSkyNode *co_sky_neighbour(KtSkyNode *node, KtNat32 edge, KtNat32 *kind) noexcept;
// Splits the node (or re-activates its children) after splitting any
// coarser neighbour; with a depth limit (adaptive refinement) the new
// samples are evaluated for the context's point. *split 0 when refused.
KI_API KtStatus co_sky_refine_qtree(KtLightSkyRenderData *data, KtLightContext *context, KtSkyNode *node,
                             const KtNat32 *limit, KtNat32 *split) noexcept;
KI_API KtStatus co_sky_init_sampling(KtLightSkyRenderData *data, KtLightContext *context, KtSkyNode *node,
                              KtNat32 level) noexcept;
KI_API KtSkyNode *co_sky_first_leaf(KtSkyNode *node) noexcept;
KI_API KtSkyNode *co_sky_next_leaf(KtSkyNode *leaf) noexcept;
KI_API void co_sky_defunct_qtree(KtLightSkyRenderData *data, KtSkyNode *leaf) noexcept;
KI_API KtSkyNode *co_sky_worst_leaf(KtLightSkyRenderData *data) noexcept;
KI_API KtLightSample *co_sky_visible_samples(KtLightSkyRenderData *data) noexcept;
KI_API KtStatus co_sky_qtree_destroy(KtSkySamplingContext *sky, KtSkyNode *node) noexcept;
// The root whose error is largest among those with centre visibility above 1e-6, or null.
KI_API KtSkyNode *co_sky_worst_root(const KtLightSkyRenderData *data) noexcept;
// A node's error: its centre record's estimate.
inline KtFloat &co_sky_error(KtSkyNode *n) noexcept { return co_sky_record(n->centre)->estimate; }
// Recomputes a split node's error and worst child from its children.
KI_API void co_sky_worst_child(KtSkyNode *node) noexcept;

// ---- sampling ----

// Edge states of a split (one per edge v0v1, v1v2, v2v0).
constexpr KtNat32 kSkyEdgeNew = 0, kSkyEdgeExisting = 1, kSkyEdgeEvaluated = 2;

KI_API void co_sky_eval_sample(const KtFloat *normal, KtLightSample *sample) noexcept;
KI_API KtStatus co_sky_eval_root_samples(KtLightSkyRenderData *data, KtLightContext *context) noexcept;
KI_API KtNat32 co_sky_visibility(KtLightSkyRenderData *data, KtLightContext *context, const KtFloat *noise,
                          KtStatus *flags) noexcept;
KI_API KtNat32 co_sky_sample_visibility(KtLightSkyRenderData *data, KtLightContext *context, KtLightSample *sample,
                                 bool corner, const KtFloat *noise, KtStatus *flags) noexcept;
KI_API KtNat32 co_sky_samples_splat(KtLightSample *centre) noexcept;
KI_API void co_skytree_up_from_leaves(KtSkyNode *node, KtFloat colour[3], KtFloat *visibility, KtFloat *error) noexcept;
KI_API KtStatus co_sky_newly_split(KtLightSkyRenderData *data, KtLightContext *context, KtSkyNode *node,
                            const KtNat32 states[3], KtLightSample *const midpoints[3], const KtFloat *noise,
                            const KtNat32 *limit) noexcept;
KI_API bool co_sky_good_enough(KtLightSkyRenderData *data, bool with_candidate) noexcept;
// The render data's worst node recomputed among the roots.
inline void co_sky_update_worst(KtLightSkyRenderData *data) noexcept { data->worst = co_sky_worst_root(data); }
// The representative evaluation of prerender and the start of every point:
// the cut reset to the roots, refined uniformly to the level.
KI_API KtStatus co_sky_reset_cut(KtLightSkyRenderData *data, KtLightContext *context, KtNat32 level) noexcept;

#endif
