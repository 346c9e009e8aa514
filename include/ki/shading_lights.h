/*
** Generic lights of the shading module (5): the record that wraps a light
** shader instance's argument data, its default light context and light
** sample, the light method ids, and the least layer the shader database
** needs (create, destroy, method table, shadow release, the default
** fall-off functions). Illumination, aliases and light groups are not here.
**
** A light-class instance's data field is its KtGenericLight; the database
** makes it at creation and ends it at teardown. Records are plain heap
** blocks; nothing here locks: a record is used by one thread at a time.
*/
#ifndef KI_SHADING_LIGHTS_H
#define KI_SHADING_LIGHTS_H

#include "ki/handles.h"
#include "ki/shader.h"
#include "ki/shader_light.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Light kinds, type bits, method ids and the records of a light instance:
   ki/shader_light.h. */

typedef struct _KtLightMedium KtLightMedium;

/* Method 6: ends the light's shadow map. */
typedef KtStatus (*KtLightShadowFunc)(KtGenericLight *light);

/* A participating medium that lights illuminate along rays. Members
   bytecode reaches by name keep this order. */
struct _KtLightMedium {
  KtNat32 mode;
  KtFunc phase_function;
  KtFunc density_function;
  void *phase_parameter;
  KtShader density_shader;
  KtFloat density;
  KtFloat attenuation;
  KtInt32 shadows;
  KtFloat colour[3];
  KtFloat box[6];             /* x min, x max, y min, y max, z min, z max */
  KtFloat box_diagonal;
};

/* A medium's scatter function: the light of colour arriving at the point
   from the light (from_light points away from it) turned into what the
   medium scatters along toward (the viewing ray reversed), into out. */
typedef KtStatus (*KtLightScatterFunc)(void *data, const KtFloat *point, const KtFloat *from_light,
                                       const KtFloat *toward, const KtFloat *colour, KtFloat *out);
/* A medium's density colour at a point. */
typedef KtStatus (*KtLightDensityFunc)(void *data, const KtFloat *point, KtFloat *colour);

/* One light's working data for illuminating ray segments of a medium
   (method 21 makes it, method 22 frees it). The profiles and their
   samples are the illumination's own records. */
typedef struct _KtLightRayData {
  KtInt32 bounded;            /* the light is negligible beyond the sphere */
  KtInt32 has_axis;           /* a spot light: the cone axis */
  KtDouble axis[3];
  KtFloat centre[3];
  KtDouble radius;
  KtFloat colour_scale[3];    /* density x (1, 1, 1) with a density function, else colour x density */
  KtDouble normaliser;        /* 3 / the sum of the colour scale; 0 for a black scale */
  KtInt32 uses_density;
  KtInt32 shadowed_samples;   /* 0 during a segment's first, unshadowed samples */
  KtDouble extinction;        /* per unit length of the current units */
  KtDouble result[3];         /* the last segment's doubled integrals, their total and error */
  KtDouble result_integral;
  KtDouble result_error;
  KtDouble colour_level;      /* twice the normalised colour already in the pixel */
  KtDouble saturation_reference;
  KtDouble a, b, length;      /* the segment */
  KtDouble origin[3], direction[3];
  KtFloat reversed[3];
  KtFloat *jitter;            /* 512 floats in [-0.35, 0.35] */
  KtInt32 jitter_index;
  KtInt32 jitter_row;         /* the pixel row the index was chosen for */
  struct _KtLightProfile *result_profile, *intensity, *spare, *density_profile;
  struct _KtLightProfile *free_profiles;
  struct _KtLightProfileSample *free_samples;
} KtLightRayData;

/* One node of a circular list of light samples. */
typedef struct _KtLightSampleRef {
  struct _KtLightSampleRef *next;
  KtLightSample *sample;
} *KtLightSampleRef;

/* Method signatures, by id. */
typedef KtStatus (*KtLightCreateContextFunc)(KtGenericLight *light, KtLightContext **context);       /* 0 */
typedef KtStatus (*KtLightReleaseContextFunc)(KtLightContext *context);                              /* 1 */
typedef KtStatus (*KtLightRefineFunc)(KtLightContext *context, KtFloat a, KtFloat b, KtFloat c, KtInt32 zero,
                                      KtInt32 *more, void *word);                                     /* 2 */
typedef KtStatus (*KtLightPowerFunc)(KtGenericLight *light, KtFloat colour[3], KtNat32 *flag);      /* 3 */
typedef KtStatus (*KtLightSampleShadowFunc)(KtGenericLight *light, KtLightContext *context, KtLightSample *sample,
                                            KtInt32 *visible);                                        /* 7-10 */
typedef KtStatus (*KtLightApproximateShadowFunc)(KtGenericLight *light, KtLightContext *context,
                                                 KtLightSample *sample, KtInt32 *visible,
                                                 KtInt32 *state);                                    /* 11, 12 */
typedef KtStatus (*KtLightPrimitiveFunc)(KtGenericLight *light, KtPrim *primitive);                  /* 18 */
typedef KtStatus (*KtLightRayDataCreateFunc)(KtGenericLight *light, KtLightMedium *medium);          /* 21 */
typedef struct _KtLightRayData *(*KtLightRayDataDestroyFunc)(KtGenericLight *light);                /* 22: null */
typedef KtStatus (*KtLightAppearanceFunc)(KtGenericLight *light, KtNat32 zero, const KtFloat *direction,
                                          KtFloat colour[3]);                                        /* 27 */
typedef KtStatus (*KtLightComponentsFunc)(KtGenericLight *light, KtNat32 *bits);                     /* 28 */
/* Method 19: illuminates a point; the visible samples (colour already
   carrying shadow and fall-off) in *out, or null. */
typedef KtStatus (*KtLightIlluminatePointFunc)(KtGenericLight *light, KtInt32 shadows, void *primitive, void *polygon,
                                               const KtFloat *point, const KtFloat *normal, KtFloat a, KtFloat b,
                                               KtFloat c, KtLightSample **out, void *word);

/* The hard shadow between two points: *factor 1 when nothing blocks the
   segment [start, end] along direction from the point (the polygon given
   is skipped), 0 when something does; 0x40 when the render has been
   interrupted, else 0. Without a ray tracer nothing blocks. */
KI_API KtStatus KiLightPointToPointHardShadow(void *polygon, const KtFloat *from, const KtFloat *direction,
                                              KtFloat start, KtFloat end, KtFloat *factor) KI_NOEXCEPT;
/* Light method 8: the hard shadow of the sample from the context's point
   toward the light over the sample's distance, into the sample's shadow
   factor; *visible when some light passes. */
KI_API KtStatus KiLightEvaluateHardShadow(KtGenericLight *light, KtLightContext *context, KtLightSample *sample,
                                          KtInt32 *visible) KI_NOEXCEPT;

/* The shadow between two points through transparent blockers: each one
   met along [start, end] is shaded (alpha, To, Co, glob_kt) and filters
   colour (three floats) in place; *factor is what reaches the far point,
   0 when an opaque blocker, or more blockers than the walk follows, stop
   it. mode: the transparent-shadow bits (0x2 interpolate vertex data at
   blockers, 0x4 run their displacement). 0x40 added when the render has
   been interrupted. */
KI_API KtStatus KiLightPointToPointTransparentHardShadow(KtNat32 mode, void *polygon, const KtFloat *from,
                                                         const KtFloat *direction, KtFloat start, KtFloat end,
                                                         KtFloat *factor, KtFloat *colour) KI_NOEXCEPT;
/* Light method 10: that shadow for the sample (its colour filtered). */
KI_API KtStatus KiLightEvaluateTransparentHardShadow(KtGenericLight *light, KtLightContext *context,
                                                     KtLightSample *sample, KtInt32 *visible) KI_NOEXCEPT;
/* Light method 9: the light's shadow-map estimate (method 12) where it
   is certain, else method 10. */
KI_API KtStatus KiLightEvaluateTransparentSoftShadow(KtGenericLight *light, KtLightContext *context,
                                                     KtLightSample *sample, KtInt32 *visible) KI_NOEXCEPT;

/* A record of that kind and type bit with the creation defaults; null without memory. */
KI_API KtGenericLight *KiLightGenericLightCreate(KtInt32 kind, KtNat32 type_bit) KI_NOEXCEPT;
/* Ends a record (its shadow map through method 6 first; not its data); null. */
KI_API KtGenericLight *KiLightGenericLightDestroy(KtGenericLight *light) KI_NOEXCEPT;
/* Sets one method; KI_STATUS_BAD_ARGUMENT for an unknown id or a null light. */
KI_API KtStatus KiLightSetMethod(KtGenericLight *light, KtNat32 id, KtFunc function) KI_NOEXCEPT;
/* The method of an id; null for an unknown id. */
KI_API KtFunc KiLightGetMethod(const KtGenericLight *light, KtNat32 id) KI_NOEXCEPT;
/* Ends the shadow map a light shader instance holds through its method 6; 0 without one. */
KI_API KtStatus KiLightDestroyShadow(KtShader light) KI_NOEXCEPT;
/* The default fall-off factor of a type at a distance (1e20 where it has no finite value). */
KI_API KtDouble KiLightFallOff(KtInt32 type, void *data, KtDouble distance, KtDouble squared) KI_NOEXCEPT;
/* The distance at which the default fall-off of a type reaches a factor
   (0 for a factor the law cannot reach, 1e20 for none). */
KI_API KtDouble KiLightInverseFallOff(KtInt32 type, void *data, KtDouble factor) KI_NOEXCEPT;
/* The fall-off with parameters {scale, range}: 1 without parameters, 0
   beyond a positive range. */
KI_API KtDouble KiLightExtendedFallOff(KtInt32 type, const KtFloat *parameters, KtDouble distance,
                                       KtDouble squared) KI_NOEXCEPT;
/* Its inverse, limited to a positive range; 1e20 without parameters or
   for a scale of 0 where the scale counts (kinds 2 and 3). */
KI_API KtDouble KiLightExtendedInverseFallOff(KtInt32 type, const KtFloat *parameters, KtDouble factor) KI_NOEXCEPT;

/* The fall-off data methods 15 and 16 are handed. */
KI_API void *KiLightGetFallOffData(const KtGenericLight *light) KI_NOEXCEPT;
KI_API KtStatus KiLightSetFallOffData(KtGenericLight *light, void *data) KI_NOEXCEPT;

/* An alias of a record for one light group: a copy with its own ray data
   (method 21 when the light has it), no render data and no link; null
   without memory. Destroying it leaves the light's shadow map alone. */
KI_API KtGenericLight *KiLightAliasCreate(KtGenericLight *light) KI_NOEXCEPT;
KI_API KtStatus KiLightAliasDestroy(KtGenericLight *alias) KI_NOEXCEPT;
/* The light's power through method 3 (0 without it), scaled by its
   group's scaled colour where the group scales its lights;
   KI_STATUS_ERROR_BAD_ARGUMENT without a record. */
KI_API KtStatus KiLightEvaluatePower(KtShader light, KtFloat colour[3], KtNat32 *flag) KI_NOEXCEPT;
/* A light's lighting-component bits, which the light sources' oracle and
   the irradiance cache read. */
typedef KtNat32 KiLightComponents;
/* The light's lighting components (method 28, else from its flags). */
KI_API KtStatus KiLightGetComponents(KtShader light, KiLightComponents *bits) KI_NOEXCEPT;
KI_API KtStatus KvLightGetComponents(const KtGenericLight *light, KiLightComponents *bits) KI_NOEXCEPT;
/* The light's emitting primitive through method 18, else null. */
KI_API KtStatus KiLightGetPrimitive(KtShader light, KtPrim *primitive) KI_NOEXCEPT;

/* Light contexts from the calling thread's free list: made (refinement
   state 171) and filled for the origin; filled for a point; given back. */
KI_API KtStatus KiLightContextCreate(KtGenericLight *light, KtLightContext **context) KI_NOEXCEPT;
KI_API KtStatus KiLightContextFill(KtGenericLight *light, void *primitive, void *polygon, const KtFloat *point,
                                   const KtFloat *normal, KtInt32 shadows, KtLightContext *context) KI_NOEXCEPT;
KI_API KtStatus KiLightContextDestroy(KtLightContext *context) KI_NOEXCEPT;
/* Light samples from the calling thread's free list, given back on the
   same thread. A copy is a one-element list with its bookkeeping cleared. */
KI_API KtLightSample *KiLightSampleCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiLightSampleDestroy(KtLightSample *sample) KI_NOEXCEPT;
KI_API KtLightSample *KiLightSampleCopy(const KtLightSample *sample) KI_NOEXCEPT;

/* Reference lists of samples (circular, named by their last node) from the
   calling thread's reference generator: a one-node list, a concatenation,
   the first node detached (the rest returned), the release of the nodes
   (and of the samples with destroy set), a list of an array's non-null
   samples. */
KI_API KtLightSampleRef KiLightSampleReferenceCreate(KtLightSample *sample) KI_NOEXCEPT;
KI_API KtLightSampleRef KiLightSampleReferenceAppend(KtLightSampleRef list, KtLightSampleRef other) KI_NOEXCEPT;
KI_API KtLightSampleRef KiLightSampleReferenceRemove(KtLightSampleRef list, KtLightSampleRef *first) KI_NOEXCEPT;
KI_API KtStatus KiLightSampleReferenceDestroy(KtLightSampleRef list, KtInt32 destroy_samples) KI_NOEXCEPT;
KI_API KtLightSampleRef KiLightSampleListCreate(KtNat32 count, KtLightSample **samples) KI_NOEXCEPT;

/* Shadow and fall-off applied to one sample of a light's context; *visible
   says whether it still lights the point. */
KI_API KtStatus KvLightTransfer(KtGenericLight *light, KtLightContext *context, KtLightSample *sample,
                                KtInt32 shadows, KtInt32 *visible) KI_NOEXCEPT;
/* The default illuminate-point methods: point-like (kind 2), extended
   (kind 4), and the dummy one that answers KI_STATUS_NOT_SUPPORTED. */
KI_API KtStatus KvLightPointIlluminate(KtGenericLight *light, KtInt32 shadows, void *primitive, void *polygon,
                                       const KtFloat *point, const KtFloat *normal, KtFloat a, KtFloat b, KtFloat c,
                                       KtLightSample **out, void *word) KI_NOEXCEPT;
KI_API KtStatus KvLightExtendedIlluminate(KtGenericLight *light, KtInt32 shadows, void *primitive, void *polygon,
                                          const KtFloat *point, const KtFloat *normal, KtFloat a, KtFloat b,
                                          KtFloat c, KtLightSample **out, void *word) KI_NOEXCEPT;
KI_API KtStatus KvLightDummyIlluminate(KtGenericLight *light, KtInt32 shadows, void *primitive, void *polygon,
                                       const KtFloat *point, const KtFloat *normal, KtFloat a, KtFloat b, KtFloat c,
                                       KtLightSample **out, void *word) KI_NOEXCEPT;

/* Visible-sample lists: the concatenation (either side null gives the
   other), the first sample detached as a one-element circle (the rest, or
   null when it was alone), and a list of an array's non-null samples in
   array order (each re-linked). */
KI_API KtLightSample *KiLightSampleVisibleAppend(KtLightSample *list, KtLightSample *other) KI_NOEXCEPT;
KI_API KtLightSample *KiLightSampleVisibleRemove(KtLightSample *list, KtLightSample **first) KI_NOEXCEPT;
KI_API KtLightSample *KiLightSampleVisibleListCreate(KtNat32 count, KtLightSample **samples) KI_NOEXCEPT;

/* Null in *list and KI_STATUS_NOT_SUPPORTED: the point's visible samples
   are in its light groups' lists. */
KI_API KtStatus KiShadingGetVisibleSamples(KtLightSample **list) KI_NOEXCEPT;

/* Intensity units (KiLightIntensityUnit) of the colour calls: 0 plain
   colour x intensity; point-like lights 1 candela, 2 kilocandela, 3
   lumen and 4 kilolumen over the light's solid angle; distant lights 5
   lux, 6 kilolux, 8 foot-candle. */
typedef KtNat32 KiLightIntensityUnit;
#define KI_LIGHT_UNIT_PLAIN 0u
#define KI_LIGHT_UNIT_CANDELA 1u
#define KI_LIGHT_UNIT_KILOCANDELA 2u
#define KI_LIGHT_UNIT_LUMEN 3u
#define KI_LIGHT_UNIT_KILOLUMEN 4u
#define KI_LIGHT_UNIT_LUX 5u
#define KI_LIGHT_UNIT_KILOLUX 6u
#define KI_LIGHT_UNIT_FOOT_CANDLE 8u
/* The solid angle of an omni-directional light, 4 pi. */
#define KI_LIGHT_SOLID_ANGLE_SPHERE 12.566371f

/* A distant light's radiometric colour: the black-body colour of the
   temperature filtered by the colour (the colour itself when no handle
   can be made) under the unit; KI_STATUS_BAD_ARGUMENT, out untouched, for
   a unit distant lights refuse. */
KI_API KtStatus KiLightDistantEvaluateColour(const KtFloat *colour, KtFloat intensity, KtFloat temperature,
                                             KiLightIntensityUnit unit, KtFloat *out) KI_NOEXCEPT;
/* The same for a point-like light of a solid angle. */
KI_API KtStatus KiLightPointEvaluateColour(const KtFloat *colour, KtFloat intensity, KtFloat temperature,
                                           KtFloat solid_angle, KiLightIntensityUnit unit, KtFloat *out) KI_NOEXCEPT;

/* Settles a light's shadow type from its shadow resolution and the one it
   saw last (*remembered, then set to resolution): 2 (shadow rays) for
   resolution 0, 1 (shadow map) for a positive one after a 0, else the
   type is left; KI_STATUS_BAD_ARGUMENT for a null pointer. */
KI_API KtStatus KiLightCalculateShadowType(KtInt32 resolution, KtInt32 *remembered, KtInt32 *shadow_type) KI_NOEXCEPT;

/* Completes a light's record before a render: default methods where
   slots are empty, the shadow and fall-off methods in effect, the default
   context reset; KI_STATUS_BAD_ARGUMENT for a light of unknown kind. */
KI_API KtStatus KiLightGenericLightInitialise(KtGenericLight *light) KI_NOEXCEPT;
/* The radiance of the extended lights toward the direction into colour:
   each light's appearance times its group's intensity and colour; with a
   non-zero mask a light counts when every bit of the mask is among its
   component bits (all_bits set) or any bit is (clear). state is a module
   context, null for the calling thread's. KI_STATUS_BAD_ARGUMENT for a
   null direction or colour; a failing light ends the sum, colour left
   unwritten. */
KI_API KtStatus KvShadingSampleExtendedLightRadiance(const KtFloat direction[3], KtNat32 mask, KtInt32 all_bits,
                                                     void *state, KtFloat colour[3]) KI_NOEXCEPT;

/* Participating media. */

/* A medium with the creation defaults (density 0.1, no extinction,
   shadowed, white, no bounds); null without memory. Destroy frees it: null. */
KI_API KtLightMedium *KiLightMediumCreate(void) KI_NOEXCEPT;
KI_API KtLightMedium *KiLightMediumDestroy(KtLightMedium *medium) KI_NOEXCEPT;
/* A density shader's "Co" at the point, the calling thread's "P" and "Co"
   kept; the shader's status. */
KI_API KtStatus KiLightMediumShaderDensity(KtShader shader, const KtFloat *point, KtFloat *colour) KI_NOEXCEPT;
/* The light's method 21 for the medium (0 without one), and its method 22
   (null). */
KI_API KtStatus KiLightRayDataCreate(KtShader light, KtLightMedium *medium) KI_NOEXCEPT;
KI_API KtLightRayData *KiLightRayDataDestroy(KtShader light) KI_NOEXCEPT;
/* The default methods 21 and 22: the record's ray data for the medium (a
   null medium has the creation defaults), KI_STATUS_NO_MEMORY with none
   made; and its release (null). */
KI_API KtStatus KiLightGenericRayDataCreate(KtGenericLight *light, KtLightMedium *medium) KI_NOEXCEPT;
KI_API KtLightRayData *KiLightGenericRayDataDestroy(KtGenericLight *light) KI_NOEXCEPT;

/* Adds to colour (three floats, the pixel's so far) the light the medium
   scatters toward the origin along [t0, t1] of the ray (unit direction):
   an adaptive integral whose first and largest sample counts grow with
   the two densities, refined until its relative error is below
   tolerance, the pixel would saturate or the counts are used up. A light
   without the method adds nothing (0). */
KI_API KtStatus KiLightIlluminateRay(KtShader light, const KtFloat *origin, const KtFloat *direction, KtFloat t0,
                                     KtFloat t1, KtLightMedium *medium, KtFloat start_density,
                                     KtFloat maximum_density, KtFloat tolerance, KtFloat *colour) KI_NOEXCEPT;
/* The default method 20 on a record with ray data (KI_STATUS_BAD_ARGUMENT
   without). */
KI_API KtStatus KiLightGenericIlluminateRay(KtGenericLight *light, const KtFloat *origin, const KtFloat *direction,
                                            KtFloat t0, KtFloat t1, KtLightMedium *medium, KtFloat start_density,
                                            KtFloat maximum_density, KtFloat tolerance, KtFloat *colour) KI_NOEXCEPT;
/* The light kinds' methods 20: a distant light (its direction unused), a
   distant light confined to a cylinder of the radius around the line
   through axis_point along the unit axis, a spot light (the cosine of its
   half cone angle) and an omni light; the spot and the omni light are
   negligible beyond a sphere whose radius the pixel's vanishing value and
   their fall-off set. */
KI_API KtStatus KiLightDistantIlluminateRay(KtGenericLight *light, const KtFloat *light_direction,
                                            const KtFloat *origin, const KtFloat *direction, KtFloat t0, KtFloat t1,
                                            KtLightMedium *medium, KtFloat start_density, KtFloat maximum_density,
                                            KtFloat tolerance, KtFloat *colour) KI_NOEXCEPT;
/* The methods of the parallel lights (the distant light and the sun),
   whose uniform slot 0 holds the unit direction the light travels in:
   0, the shared far sample with the point's cosine and the light's colour,
   the context pointer made null where the surface does not face the light;
   3, the light's colour as power per unit area (zero power and 0x10
   without a record); 6, the held shadow map ended; 20, a medium's ray lit
   by parallel light. */
KI_API KtStatus dist_create_context(KtGenericLight *light, KtLightContext **context) KI_NOEXCEPT;
KI_API KtStatus dist_eval_ppua(KtGenericLight *light, KtFloat colour[3], KtNat32 *per_unit_area) KI_NOEXCEPT;
KI_API KtStatus dist_destroy_shadow_map(KtGenericLight *light) KI_NOEXCEPT;
KI_API KtStatus dist_illuminate_ray(KtGenericLight *light, const KtFloat *origin, const KtFloat *direction, KtFloat t0,
                                    KtFloat t1, KtLightMedium *medium, KtFloat start_density,
                                    KtFloat maximum_density, KtFloat tolerance, KtFloat *colour) KI_NOEXCEPT;
KI_API KtStatus KiLightConfinedDistantIlluminateRay(KtGenericLight *light, const KtFloat *axis_point,
                                                    const KtFloat *axis, KtFloat radius, const KtFloat *origin,
                                                    const KtFloat *direction, KtFloat t0, KtFloat t1,
                                                    KtLightMedium *medium, KtFloat start_density,
                                                    KtFloat maximum_density, KtFloat tolerance,
                                                    KtFloat *colour) KI_NOEXCEPT;
KI_API KtStatus KiLightSpotIlluminateRay(KtGenericLight *light, const KtFloat *position, const KtFloat *axis,
                                         KtFloat cosine, const KtFloat *origin, const KtFloat *direction, KtFloat t0,
                                         KtFloat t1, KtLightMedium *medium, KtFloat start_density,
                                         KtFloat maximum_density, KtFloat tolerance, KtFloat *colour) KI_NOEXCEPT;
KI_API KtStatus KiLightOmniIlluminateRay(KtGenericLight *light, const KtFloat *position, const KtFloat *origin,
                                         const KtFloat *direction, KtFloat t0, KtFloat t1, KtLightMedium *medium,
                                         KtFloat start_density, KtFloat maximum_density, KtFloat tolerance,
                                         KtFloat *colour) KI_NOEXCEPT;

/* Ray clipping: [*t0, *t1] of the ray narrowed to its part inside an
   axis-aligned box (x min, x max, y min, y max, z min, z max), a sphere or
   the forward cone of a unit axis and the cosine of its half angle (unit
   direction); *inside 1 when a part remains, else 0 and the interval as
   it was. 0. */
KI_API KtStatus KiRayClipToBounds(const KtFloat *bounds, const KtFloat *origin, const KtFloat *direction, KtFloat *t0,
                                  KtFloat *t1, KtInt32 *inside) KI_NOEXCEPT;
KI_API KtStatus KiRayClipToSphere(const KtFloat *centre, KtDouble radius, const KtFloat *origin,
                                  const KtFloat *direction, KtFloat *t0, KtFloat *t1, KtInt32 *inside) KI_NOEXCEPT;
KI_API KtStatus KiRayClipToCone(const KtFloat *apex, const KtFloat *axis, KtFloat cosine, const KtFloat *origin,
                                const KtFloat *direction, KtFloat *t0, KtFloat *t1, KtInt32 *inside) KI_NOEXCEPT;

KI_END_DECLS

#endif
