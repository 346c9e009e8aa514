// C++ only.
/*
** The records of the "light scattering" foreground: the per-thread state,
** its list of participating spot and projector lights and the march's
** working samples, with the calls the entries (light_scattering.cpp) and
** the volume integration (scattering_march.cpp) share.
**
** The state is the thread data of the calling thread's Cobalt context.
** The record the load entry makes refers to the cells of the instance in
** force (the one loaded last); it also owns the list of loaded instances,
** so that unloading the instance in force re-points the references at the
** one loaded before it instead of leaving them in a freed block. Render
** threads get byte copies with their own light list and march, which only
** read those cells. Nothing here locks.
**
** Included by the files of src/shaders/cobalt/foreground/ and by tests.
*/
#ifndef KV_CO_LIGHT_SCATTERING_H
#define KV_CO_LIGHT_SCATTERING_H

#include <type_traits>

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/status.h"
#include "ki/types.h"

struct KtCobaltContext;

// One march sample slot.
struct KtScatterSample {
  KtFloat colour[3];  // scattered toward the eye per unit length
  KtFloat weight;     // the light's shadow transmission
  KtFloat step;       // to the next filled sample; -1 marks an empty slot
  KtFloat offset;     // from the segment's entry
  KtFloat fraction;   // place in the light's perspective parameter
  KtInt32 index;      // the slot's own position, never changed
};

struct KtScatterMarch {
  KtNat32 count;  // N = (samples << level) + 1
  KtScatterSample *samples;
  KtScatterSample end;
  KtFloat near, far;
  KtFloat entry[3], exit[3];
  KtFloat direction[3];
  KtFloat length;
  KtFloat entry_projection[4], exit_projection[4];
  KtFloat w_span;
  KtFloat thresholds[3];
  KtFloat sum[3];
  KtFloat *fractions;  // samples + 1 entries, i / samples
  KtNat32 fraction_count;
  // The anti-aliasing level the slots were made for: the argument's, or
  // lower where that would have asked for more than kMaxMarchSlots.
  KtInt32 level;
};

struct KtScatterLight {
  KtInt32 kind;  // 0 spot, 1 projector
  KtShader light;
  KtFloat colour[3];
  KtFloat intensity;
  KtFloat location[3];
  KtFloat target[3];
  KtFloat back_axis[3];  // unit, target to location
  KtFloat axis[3];       // unit, location to target
  KtFloat cone_tangent;
  KtFloat target_radius;
  KtFloat distance;
  KtFloat fall_off_radius;  // 1e20 when the light never falls below the threshold
  KtScatterLight *next;
  // The homogeneous w of the light's pinhole view as an affine function of
  // the world point (w = w_row[3] + w_row . P), taken once per light and
  // render from the view itself; the march needs only the w of its ends.
  KtDouble w_row[4];
};

struct KtScatterLoads;  // the loaded instances, oldest first

struct KtScatterState {
  KtScatterMarch *march;
  KtScatterLight *lights;
  KtFloat box[6];
  KtInt32 box_flag;
  KtInt32 model;
  // Cells of the instance in force.
  const KtData *bounds_volume, *bounds, *falloff_threshold, *aa_level, *samples, *max_depth;
  KtFloat eye[3];
  KtFloat direction[3];
  KtFloat surface_distance;
  const KtData *fog_density, *eccentricity, *noise_amplitude, *noise_octaves;
  KtFloat noise_frequency;
  KtFloat noise_bias;
  const KtData *threshold_fraction, *source_attenuation, *surface_attenuation, *volume_attenuation;
  KtInt32 load_count;
  KtScatterLoads *loads;  // owned by the record the load entry made; copies only carry it
  KtInt32 owner;          // 1 in that record, 0 in render threads' copies
};
static_assert(std::is_trivially_copyable_v<KtScatterState>, "render threads get byte copies");

// The most sample slots one thread's march holds (2 MB of samples): a
// larger "samples" << "AA level" lowers the level, with a diagnostic.
constexpr KtNat32 kMaxMarchSlots = (1u << 16) + 1;
constexpr KtInt32 KV_CO_DIAG_MARCH_CAPPED = 1128;

// The calling thread's state, or null.
KI_API KtScatterState *kv_co_scatter_state() noexcept;

// The per-thread copy and delete call-backs of the Cobalt context.
KI_API KtStatus co_lgtsc_mt_copy(void *source, KtCobaltContext *out) noexcept;
KI_API KtStatus co_lgtsc_mt_delete(void *state) noexcept;
KI_API KtStatus co_destroy_light_list(KtScatterLight *list) noexcept;
// The distance beyond which the light's fall-off takes power below threshold.
KI_API KtFloat co_calc_fall_off_radius(KtShader light, KtFloat power, KtFloat threshold) noexcept;

// The volume integration, for one pixel whose globals are given.
KtStatus kv_co_scatter_shade(void *globals) noexcept;

// The march's pieces, exposed for the tests that pin them.
KI_API KtInt32 co_pt_inside_plane(const KtFloat point[3], const KtFloat normal[3], const KtFloat plane_point[3]) noexcept;
KI_API KtInt32 co_pt_chk_bounds(const KtFloat point[3], const KtScatterState *state) noexcept;
// The phase factor of a model at the squared cosine c2; delta < 0 scatters backwards.
KI_API KtFloat co_scatter_phase(KtInt32 model, KtFloat c2, KtFloat delta, KtFloat eccentricity) noexcept;
// The turbulence value v shaped by the noise bias.
KI_API KtFloat co_scatter_bias(KtFloat v, KtFloat bias) noexcept;
// The segment [near, far] of the ray in the light's cone before depth and
// fall-off clipping; false when the ray does not meet the cone's front.
KI_API bool co_scatter_cone_segment(const KtScatterLight &light, const KtFloat eye[3], const KtFloat direction[3],
                                    KtFloat *near, KtFloat *far) noexcept;

#endif
